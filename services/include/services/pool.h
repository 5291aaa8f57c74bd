// Pool, busy-wait and log services, and the bounded copy and fill helpers.
#ifndef ZELSYS_SERVICES_HEAP_H_
#define ZELSYS_SERVICES_HEAP_H_

#include <stddef.h>
#include <stdint.h>

#include "zelsys/zelsys.h"

ZelSysResult ZelSysAlloc(uint32_t Size, void **BlockOut);
ZelSysResult ZelSysFree(void *Block);
uint64_t ZelSysBusyWait(uint32_t Microseconds);
void ZelSysLog(uint32_t DeviceId, uint32_t Level, const char *Message, ...);

#endif  // ZELSYS_SERVICES_HEAP_H_
