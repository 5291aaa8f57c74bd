// Bounded copy and fill helpers shared by the property lookup and the
// shared context area.
#ifndef ZELSYS_COMMON_COPY_H_
#define ZELSYS_COMMON_COPY_H_

#include <stddef.h>
#include <stdint.h>

// Copies min(DestinationSize, SourceSize) bytes (overlap-safe); returns
// the count copied. Never writes past DestinationSize.
size_t CopyBounded(void *Destination, size_t DestinationSize, const void *Source,
                   size_t SourceSize);
// Fills Length bytes with the low byte of Value; returns Buffer.
void *FillBytes(void *Buffer, uint32_t Value, size_t Length);

#endif  // ZELSYS_COMMON_COPY_H_
