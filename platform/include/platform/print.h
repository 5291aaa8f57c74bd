// Formatting of console lines.
//
// Conversions: %a (ASCII string), %s (UTF-16 string), %c, %d, %u, %x, %X,
// %p, %r (UEFI status name), %%; flags '-', '0', '+', ' ', ','; a width and
// a precision, either of which may be '*'; 'l' or 'L' selects a 64-bit
// argument. Hexadecimal digits are capitals; without 'l' an integer
// argument is taken as 32 bits. A null string prints as "<null string>". A
// line feed in the format is written as carriage return plus line feed.
#ifndef ZELSYS_PLATFORM_PRINT_H_
#define ZELSYS_PLATFORM_PRINT_H_

#include <stdarg.h>
#include <stddef.h>

#include "platform/uefi.h"

constexpr size_t PRINT_BUFFER_SIZE = 256;

// Formats into Buffer, writing at most BufferSize - 1 characters and a
// terminating 0. Returns the number of characters written, terminator
// excluded. BufferSize 0 writes nothing.
size_t AsciiVSPrint(char *Buffer, size_t BufferSize, const char *Format, va_list Marker);
size_t AsciiSPrint(char *Buffer, size_t BufferSize, const char *Format, ...);

// Name of a UEFI status as %r prints it, or null for an unnamed status.
const char *StatusName(EFI_STATUS Status);

#endif  // ZELSYS_PLATFORM_PRINT_H_
