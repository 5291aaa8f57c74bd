// Memory objects: descriptions of memory regions by address, length and
// attributes.
#ifndef ZELSYS_SERVICES_MEMOBJ_H_
#define ZELSYS_SERVICES_MEMOBJ_H_

#include <stdint.h>

#include "zelsys/zelsys.h"

ZelSysResult ZelSysCreateMemObject(uint32_t Attributes, uint64_t VirtualAddress,
                                   uint64_t PhysicalAddress, uint32_t Length,
                                   ZelSysHandle *HandleOut, MemoryObject *Object);
ZelSysResult ZelSysGetMemObjectInfo(ZelSysHandle Handle, MemoryObjectInfo *Info);

#endif  // ZELSYS_SERVICES_MEMOBJ_H_
