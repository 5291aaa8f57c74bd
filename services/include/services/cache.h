// Data-cache maintenance over address ranges.
#ifndef ZELSYS_SERVICES_CACHE_H_
#define ZELSYS_SERVICES_CACHE_H_

#include <stdint.h>

#include "zelsys/zelsys.h"

ZelSysResult ZelSysCacheCommand(uint32_t Command, uintptr_t Start, uint32_t Length);

#endif  // ZELSYS_SERVICES_CACHE_H_
