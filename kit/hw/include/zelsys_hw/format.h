/*
 * Log lines with values in them. ZelSys's Log prints its text as it is: it
 * is not a format. These format a line first, into a bounded buffer, and
 * hand Log the text.
 *
 * The format knows %s (a string; null prints nothing), %c, %d (32-bit
 * signed), %u and %x (32-bit unsigned), %lld, %llu and %llx (64-bit), %%,
 * a '0' flag and a width ("%08x", "%4u"). Anything else is printed as it
 * stands. The output is always NUL-terminated and cut, never overrun, at
 * the buffer's size.
 */
#ifndef ZELSYS_HW_FORMAT_H_
#define ZELSYS_HW_FORMAT_H_

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "zelsys/zelsys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest line ZelHwLog sends, without its NUL. */
#define ZELSYS_HW_LINE_MAX 199u
/* Progress lines go out at the warning level: a default ZelSys build
 * drops information lines. */
#define ZELSYS_HW_LOG_PROGRESS ZELSYS_LOG_WARNING

/* Formats into Buffer (Size bytes, NUL included). Returns the characters
 * written, without the NUL. */
size_t ZelHwFormatV(char *Buffer, size_t Size, const char *Format, va_list Args);
size_t ZelHwFormat(char *Buffer, size_t Size, const char *Format, ...);

/* Formats a line and hands it to Funcs->Log for DeviceId at Level. */
void ZelHwLog(const ZelSysFuncTable *Funcs, uint32_t DeviceId, uint32_t Level, const char *Format,
              ...);

/* Text and byte helpers: a driver links no C library. */
size_t ZelHwTextLength(const char *Text);
int ZelHwTextEqual(const char *First, const char *Second);
void ZelHwCopyBytes(void *Destination, const void *Source, size_t Length);
void ZelHwFillBytes(void *Destination, uint8_t Value, size_t Length);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_HW_FORMAT_H_ */
