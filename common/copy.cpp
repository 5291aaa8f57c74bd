/*
 * Size-limited copy and byte fill, each a thin layer over the platform's CopyMem and SetMem.
 */
#include "common/copy.h"

#include "platform/base.h"

size_t CopyBounded(void *Destination, size_t DestinationSize, const void *Source,
                   size_t SourceSize) {
  const size_t Count = DestinationSize < SourceSize ? DestinationSize : SourceSize;
  CopyMem(Destination, Source, Count);
  return Count;
}

void *FillBytes(void *Buffer, uint32_t Value, size_t Length) {
  // SetMem takes the length before the value, unlike memset.
  SetMem(Buffer, Length, static_cast<uint8_t>(Value & 0xFF));
  return Buffer;
}
