// Hand-off-block list access.
#ifndef ZELSYS_PLATFORM_HOB_H_
#define ZELSYS_PLATFORM_HOB_H_

#include <stddef.h>

#include "platform/uefi.h"

// The hand-off-block list kept at start-up (asserts when it is missing).
const void *GetHobList();
// First GUID extension block named Guid in the list starting at HobStart,
// or null. The walk steps by each block's length and ends at type 0xFFFF.
const EFI_HOB_GUID_TYPE *GetNextGuidHob(const EFI_GUID *Guid, const void *HobStart);
// Data of the first GUID extension block named Guid whose data (the bytes
// after its GUID, up to its length) holds at least DataSize bytes, or null.
// A block too short for that is passed over as if it were not there, so no
// byte past a block's end is ever read as its data.
const void *GetGuidHobData(const EFI_GUID *Guid, const void *HobStart, size_t DataSize);

#endif  // ZELSYS_PLATFORM_HOB_H_
