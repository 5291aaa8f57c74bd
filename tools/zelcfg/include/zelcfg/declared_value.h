// Compares a value that the driver's lookup reported with the property as
// a description declares it. Used by the fuzzers of the configuration
// compiler and of the property lookup, which check lookups against the
// description they came from.
#ifndef ZELSYS_ZELCFG_DECLARED_VALUE_H_
#define ZELSYS_ZELCFG_DECLARED_VALUE_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "config/property_db.h"
#include "zelcfg/database.h"
#include "zelsys/zelsys.h"

namespace zelcfg {

// Null when Reported is exactly what a lookup of Declared must report,
// otherwise what differs. Strings, byte sequences and word arrays must lie
// wholly inside [BlobStart, BlobEnd); a structure must be Structure.
inline const char *CompareWithDeclared(const Property &Declared, const PropertyValue &Reported,
                                       const uint8_t *BlobStart, const uint8_t *BlobEnd,
                                       const void *Structure) {
  const auto Inside = [&](const void *Pointer, size_t Bytes) {
    const auto *Start = static_cast<const uint8_t *>(Pointer);
    return Start >= BlobStart && Start <= BlobEnd && Bytes <= static_cast<size_t>(BlobEnd - Start);
  };
  switch (Declared.Type) {
    case ENTRY_UINT32:
      if (Reported.Type != VALUE_UINT32 || Reported.Length != sizeof(uint32_t)) {
        return "a u32 reported with another type or length";
      }
      return Reported.Value.Raw == Declared.Integer ? nullptr : "a u32 reported another value";
    case ENTRY_STRING: {
      const size_t Length = Declared.Text.size();
      if (Reported.Type != VALUE_STRING_PTR || Reported.Length != Length) {
        return "a string reported with another type or length";
      }
      if (!Inside(Reported.Value.String, Length + 1)) {
        return "a string reported outside the blob";
      }
      return memcmp(Reported.Value.String, Declared.Text.data(), Length) == 0 &&
                     Reported.Value.String[Length] == '\0'
                 ? nullptr
                 : "a string reported another text";
    }
    case ENTRY_BYTES:
    case ENTRY_BYTES_INLINE: {
      const size_t Count = Declared.Bytes.size();
      if (Reported.Type != VALUE_BYTES_PTR || Reported.Length != Count) {
        return "a byte sequence reported with another type or length";
      }
      if (!Inside(Reported.Value.Bytes, Count)) {
        return "a byte sequence reported outside the blob";
      }
      return memcmp(Reported.Value.Bytes, Declared.Bytes.data(), Count) == 0
                 ? nullptr
                 : "a byte sequence reported other bytes";
    }
    case ENTRY_WORDS: {
      const size_t Bytes = Declared.Words.size() * sizeof(uint32_t);
      if (Reported.Type != VALUE_WORDS_PTR || Reported.Length != Declared.Words.size()) {
        return "a word array reported with another type or length";
      }
      if (!Inside(Reported.Value.Words, Bytes)) {
        return "a word array reported outside the blob";
      }
      // The blob is little-endian, as the host is.
      return memcmp(Reported.Value.Words, Declared.Words.data(), Bytes) == 0
                 ? nullptr
                 : "a word array reported other words";
    }
    case ENTRY_STRUCT:
      if (Reported.Type != VALUE_WORDS_PTR || Reported.Length != sizeof(void *)) {
        return "a structure reported with another type or length";
      }
      return Structure != nullptr && Reported.Value.Struct == Structure
                 ? nullptr
                 : "a structure reported another pointer";
    default:
      return "a property of no known stored type";
  }
}

}  // namespace zelcfg

#endif  // ZELSYS_ZELCFG_DECLARED_VALUE_H_
