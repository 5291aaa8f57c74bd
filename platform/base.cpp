/*
 * Supplies string length and comparison, memory copy and fill, and GUID comparison as simple loops
 * that keep no state between calls. The string routines and SetMem assert their preconditions
 * before touching memory, and AsciiStrLen, StrLen and AsciiStrCmp also assert a length limit as
 * they scan. A length of 0 returns from AsciiStrnCmp, CopyMem and SetMem before any assertion, so
 * pointers are not examined then.
 */
#include "platform/base.h"

#include "platform/assert.h"
#include "platform/pcd.h"

size_t AsciiStrLen(const char *String) {
  ZELSYS_ASSERT_TEXT(String != nullptr, "String != ((void *) 0)");
  size_t Length = 0;
  while (String[Length] != '\0') {
    ++Length;
    // Checked after the increment, so the longest accepted string is one character shorter than
    // the limit.
    ZELSYS_ASSERT(Length < PcdMaximumAsciiStringLength);
  }
  return Length;
}

size_t StrLen(const CHAR16 *String) {
  ZELSYS_ASSERT_TEXT(String != nullptr, "String != ((void *) 0)");
  ZELSYS_ASSERT((reinterpret_cast<uintptr_t>(String) & 1) == 0);
  size_t Length = 0;
  while (String[Length] != 0) {
    ++Length;
    ZELSYS_ASSERT(Length < PcdMaximumUnicodeStringLength);
  }
  return Length;
}

int AsciiStrCmp(const char *First, const char *Second) {
  ZELSYS_ASSERT_TEXT(First != nullptr, "First != ((void *) 0)");
  ZELSYS_ASSERT_TEXT(Second != nullptr, "Second != ((void *) 0)");
  size_t Index = 0;
  // Testing First alone for the end is enough: if Second ends earlier, its NUL differs and stops
  // the loop. "abc" against "ab" stops at index 2 and returns 99 - 0.
  while (First[Index] != '\0' && First[Index] == Second[Index]) {
    ++Index;
    ZELSYS_ASSERT(Index < PcdMaximumAsciiStringLength);
  }
  return static_cast<int>(static_cast<uint8_t>(First[Index])) -
         static_cast<int>(static_cast<uint8_t>(Second[Index]));
}

int AsciiStrnCmp(const char *First, const char *Second, size_t Length) {
  if (Length == 0) {
    return 0;
  }
  ZELSYS_ASSERT_TEXT(First != nullptr, "First != ((void *) 0)");
  ZELSYS_ASSERT_TEXT(Second != nullptr, "Second != ((void *) 0)");
  ZELSYS_ASSERT(Length <= PcdMaximumAsciiStringLength);
  size_t Index = 0;
  // Stops on the last character to compare, not past it, because the return reads that index.
  // "uart1" and "uart2" with Length 4 stop at index 3, 't' against 't', and give 0.
  while (Index + 1 < Length && First[Index] != '\0' && First[Index] == Second[Index]) {
    ++Index;
  }
  return static_cast<int>(static_cast<uint8_t>(First[Index])) -
         static_cast<int>(static_cast<uint8_t>(Second[Index]));
}

ZELSYS_NO_BUILTIN void *CopyMem(void *Destination, const void *Source, size_t Length) {
  if (Length == 0) {
    return Destination;
  }
  // Length - 1 lets a buffer end on the very last address; Length is not 0 here, so it cannot
  // wrap.
  ZELSYS_ASSERT(Length - 1 <= UINTPTR_MAX - reinterpret_cast<uintptr_t>(Destination));
  ZELSYS_ASSERT(Length - 1 <= UINTPTR_MAX - reinterpret_cast<uintptr_t>(Source));
  if (Destination == Source) {
    return Destination;
  }
  auto *To = static_cast<uint8_t *>(Destination);
  const auto *From = static_cast<const uint8_t *>(Source);
  // Copying upwards is right when To lies below From or beyond the source's end. Otherwise the
  // copy runs downwards, so that source bytes are read before they are overwritten.
  if (reinterpret_cast<uintptr_t>(To) < reinterpret_cast<uintptr_t>(From) ||
      reinterpret_cast<uintptr_t>(To) >= reinterpret_cast<uintptr_t>(From) + Length) {
    for (size_t Index = 0; Index < Length; ++Index) {
      To[Index] = From[Index];
    }
  } else {
    for (size_t Index = Length; Index > 0; --Index) {
      To[Index - 1] = From[Index - 1];
    }
  }
  return Destination;
}

ZELSYS_NO_BUILTIN void *SetMem(void *Buffer, size_t Length, uint8_t Value) {
  if (Length == 0) {
    return Buffer;
  }
  ZELSYS_ASSERT_TEXT(Buffer != nullptr, "Buffer != ((void *) 0)");
  ZELSYS_ASSERT(Length - 1 <= UINTPTR_MAX - reinterpret_cast<uintptr_t>(Buffer));
  auto *To = static_cast<uint8_t *>(Buffer);
  for (size_t Index = 0; Index < Length; ++Index) {
    To[Index] = Value;
  }
  return Buffer;
}

bool CompareGuid(const EFI_GUID *First, const EFI_GUID *Second) {
  // Comparing bytes avoids any alignment demand on either GUID.
  const auto *A = reinterpret_cast<const uint8_t *>(First);
  const auto *B = reinterpret_cast<const uint8_t *>(Second);
  for (size_t Index = 0; Index < sizeof(EFI_GUID); ++Index) {
    if (A[Index] != B[Index]) {
      return false;
    }
  }
  return true;
}
