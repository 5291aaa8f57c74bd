#include "diag/debug.h"

#include <stdarg.h>

#include "platform/base.h"
#include "platform/cpu.h"
#include "platform/print.h"
#include "platform/serial_port.h"
#include "platform/uefi_lib.h"

namespace {

const EFI_GUID kStatusCodeProtocolGuid = STATUS_CODE_PROTOCOL_GUID_INIT;
// The driver's identity in status-code reports.
const EFI_GUID kZelSysCallerGuid = {
    0x8E9BD160u, 0xB184u, 0x11DFu, {0x94, 0xE2, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};

constexpr uint32_t kRuntimeStatusCodeRevision = 0x20000;

REPORT_STATUS_CODE mReportStatusCode = nullptr;
bool mInAssertion = false;
// The level of the line whose serial write is in progress, 0 between lines
// and for the assertion path's writes; tests read it through the simulated
// serial port (sim/layer_reset.h) to tell an error line from a warning.
uint64_t mWriteLevel = 0;

// Writes one formatted line of level Level.
void WriteLine(uint64_t Level, const char *Line) {
  mWriteLevel = Level;
  SerialWrite(reinterpret_cast<const uint8_t *>(Line), AsciiStrLen(Line));
  mWriteLevel = 0;
}

}  // namespace

void DebugPrint(uint64_t Level, const char *Format, ...) {
  if (DebugAssertEnabled() && Format == nullptr) {
    // Fixed name and line on purpose: consoles and log scanners match this
    // exact text, so it must not follow edits of this file.
    ReportAssertion("DebugPrint", 77, "Format != ((void *) 0)");
  }
  if ((Level & PcdDebugPrintLevels) == 0) {
    return;
  }
  char Buffer[PRINT_BUFFER_SIZE];
  va_list Marker;
  va_start(Marker, Format);
  AsciiVSPrint(Buffer, sizeof(Buffer), Format, Marker);
  va_end(Marker);
  WriteLine(Level, Buffer);
}

EFI_STATUS ReportStatus(uint32_t Type, uint32_t Value) {
  const uint32_t Kind = Type & 0xFF;
  const bool Wanted = (Kind == STATUS_CODE_PROGRESS && (PcdStatusCodeProperties & 0x01) != 0) ||
                      (Kind == STATUS_CODE_ERROR && (PcdStatusCodeProperties & 0x02) != 0) ||
                      (Kind == STATUS_CODE_DEBUG && (PcdStatusCodeProperties & 0x04) != 0);
  if (!Wanted) {
    return EFI_UNSUPPORTED;
  }
  if (mReportStatusCode == nullptr) {
    REPORT_STATUS_CODE Found = nullptr;
    if (gRT != nullptr && gRT->Hdr.Revision < kRuntimeStatusCodeRevision) {
      Found = reinterpret_cast<REPORT_STATUS_CODE>(gRT->UpdateCapsule);
    } else if (gBS != nullptr && gBS->LocateProtocol != nullptr) {
      void *Interface = nullptr;
      const EFI_STATUS Status = gBS->LocateProtocol(&kStatusCodeProtocolGuid, nullptr, &Interface);
      if (!EFI_ERROR(Status) && Interface != nullptr) {
        Found = static_cast<const StatusCodeProtocol *>(Interface)->ReportStatusCode;
      }
    }
    if (Found == nullptr) {
      return EFI_UNSUPPORTED;
    }
    mReportStatusCode = Found;
  }
  return mReportStatusCode(Type, Value, 0, &kZelSysCallerGuid, nullptr);
}

void HaltWithProgressCode() {
  if ((PcdStatusCodeProperties & 0x01) != 0) {
    ReportStatus(STATUS_CODE_PROGRESS, STATUS_VALUE_HALT);
  }
  CpuDeadLoop();
}

void ReportAssertion(const char *FunctionName, uint64_t LineNumber, const char *Expression) {
  if (mInAssertion) {
    // An assertion raised while reporting one: stop at once.
    CpuDeadLoop();
  }
  mInAssertion = true;
  if ((PcdStatusCodeProperties & 0x02) != 0) {
    ReportStatus(STATUS_CODE_ERROR, STATUS_VALUE_ASSERT);
  }
  SerialFlush();
  SerialControl(3, 1);
  char Buffer[PRINT_BUFFER_SIZE];
  AsciiSPrint(Buffer, sizeof(Buffer), "ASSERT %a(%d): %a\n", FunctionName,
              static_cast<int>(LineNumber), Expression);
  SerialWrite(reinterpret_cast<const uint8_t *>(Buffer), AsciiStrLen(Buffer));
  SerialFlush();
  SerialWrite(reinterpret_cast<const uint8_t *>(Buffer), 1);
  SerialFlush();
  HaltWithProgressCode();
}

// Test-only (test/sim/include/sim/layer_reset.h).
uint64_t DebugWriteLevel() { return mWriteLevel; }

void DiagResetForTest() {
  mReportStatusCode = nullptr;
  mInAssertion = false;
  mWriteLevel = 0;
}
