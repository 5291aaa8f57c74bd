// Pool service: blocks of boot-services data.
#ifndef ZELSYS_SERVICES_POOL_H_
#define ZELSYS_SERVICES_POOL_H_

#include <stdint.h>

#include "zelsys/zelsys.h"

ZelSysResult ZelSysAlloc(uint32_t Size, void **BlockOut);
ZelSysResult ZelSysFree(void *Block);

#endif  // ZELSYS_SERVICES_POOL_H_
