// Busy-wait service on the generic timer.
#ifndef ZELSYS_SERVICES_BUSY_WAIT_H_
#define ZELSYS_SERVICES_BUSY_WAIT_H_

#include <stdint.h>

#include "zelsys/zelsys.h"

uint64_t ZelSysBusyWait(uint32_t Microseconds);

#endif  // ZELSYS_SERVICES_BUSY_WAIT_H_
