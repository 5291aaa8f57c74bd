// Base string and memory routines of the platform layer. Each tests its
// preconditions with assertions (see diag/debug.h).
#ifndef ZELSYS_PLATFORM_BASE_H_
#define ZELSYS_PLATFORM_BASE_H_

#include <stddef.h>
#include <stdint.h>

#include "platform/uefi.h"

// Keeps the compiler from turning a copy or fill loop into a call of the
// C library routine it implements (the target image has no C library).
#if defined(__clang__)
#define ZELSYS_NO_BUILTIN __attribute__((no_builtin))
#else
#define ZELSYS_NO_BUILTIN
#endif

// Length of a NUL-terminated ASCII string. Asserts on null and on a string
// that reaches PcdMaximumAsciiStringLength characters.
size_t AsciiStrLen(const char *String);
// Length in characters of a NUL-terminated UTF-16 string.
size_t StrLen(const CHAR16 *String);
// Compares as unsigned bytes; returns the difference at the first mismatch.
int AsciiStrCmp(const char *First, const char *Second);
// As AsciiStrCmp over at most Length characters.
int AsciiStrnCmp(const char *First, const char *Second, size_t Length);
// Copies Length bytes; overlapping ranges are copied as through a temporary.
void *CopyMem(void *Destination, const void *Source, size_t Length);
// Fills Length bytes with Value.
void *SetMem(void *Buffer, size_t Length, uint8_t Value);
// True when the two GUIDs are equal.
bool CompareGuid(const EFI_GUID *First, const EFI_GUID *Second);

#endif  // ZELSYS_PLATFORM_BASE_H_
