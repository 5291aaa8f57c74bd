// Debug console output, assertions and status-code reports.
#ifndef ZELSYS_DIAG_DEBUG_H_
#define ZELSYS_DIAG_DEBUG_H_

#include <stdint.h>

#include "platform/assert.h"
#include "platform/pcd.h"
#include "platform/uefi.h"

constexpr uint64_t DEBUG_ERROR = 0x80000000;
constexpr uint64_t DEBUG_WARN = 0x00000002;
constexpr uint64_t DEBUG_INFO = 0x00000040;

// Status-code types and values reported by the assertion path.
constexpr uint32_t STATUS_CODE_PROGRESS = 1;
constexpr uint32_t STATUS_CODE_ERROR = 2;
constexpr uint32_t STATUS_CODE_DEBUG = 3;
constexpr uint32_t STATUS_VALUE_ASSERT = 0x03000007;
constexpr uint32_t STATUS_VALUE_HALT = 0x0310101B;

// Formats and writes one message when Level shares a bit with
// PcdDebugPrintLevels.
void DebugPrint(uint64_t Level, const char *Format, ...);
[[noreturn]] void HaltWithProgressCode();
EFI_STATUS ReportStatus(uint32_t Type, uint32_t Value);

// Prints a failure message at the error level when printing is enabled.
#define ZELSYS_ERROR(...)                   \
  do {                                      \
    if (DebugPrintEnabled()) {              \
      DebugPrint(DEBUG_ERROR, __VA_ARGS__); \
    }                                       \
  } while (0)

#endif  // ZELSYS_DIAG_DEBUG_H_
