// Hand-off-block list access.
#ifndef ZELSYS_PLATFORM_HOB_H_
#define ZELSYS_PLATFORM_HOB_H_

#include "platform/uefi.h"

// The hand-off-block list kept at start-up (asserts when it is missing).
const void *GetHobList();
// First GUID extension block named Guid in the list starting at HobStart,
// or null. The walk steps by each block's length and ends at type 0xFFFF.
const EFI_HOB_GUID_TYPE *GetNextGuidHob(const EFI_GUID *Guid, const void *HobStart);

#endif  // ZELSYS_PLATFORM_HOB_H_
