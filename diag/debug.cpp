#include "diag/debug.h"

#include <stdarg.h>

#include "platform/base.h"
#include "platform/cpu.h"
#include "platform/hob.h"
#include "platform/print.h"
#include "platform/uefi_lib.h"

#ifdef ZELSYS_HOST
#include "diag/debug_host.h"
#endif

namespace {

const EFI_GUID kLibraryLoaderHobGuid = LIBRARY_LOADER_HOB_GUID_INIT;
const EFI_GUID kStatusCodeProtocolGuid = STATUS_CODE_PROTOCOL_GUID_INIT;
// The driver's identity in status-code reports.
const EFI_GUID kZelSysCallerGuid = {
    0x8E9BD160u, 0xB184u, 0x11DFu, {0x94, 0xE2, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};

constexpr uint32_t kRuntimeStatusCodeRevision = 0x20000;

const SerialPortInterface *mSerialPort = nullptr;
REPORT_STATUS_CODE mReportStatusCode = nullptr;
bool mInAssertion = false;
#ifdef ZELSYS_HOST
uint64_t mWriteLevel = 0;
#endif

bool EnsureSerialPort() {
  if (mSerialPort == nullptr) {
    GetSerialPort();
  }
  return mSerialPort != nullptr;
}

// Writes one formatted line of level Level. The host build lets its
// simulated serial port ask for the level meanwhile (diag/debug_host.h).
void WriteLine(uint64_t Level, const char *Line) {
#ifdef ZELSYS_HOST
  mWriteLevel = Level;
#else
  (void)Level;
#endif
  SerialWrite(reinterpret_cast<const uint8_t *>(Line), AsciiStrLen(Line));
#ifdef ZELSYS_HOST
  mWriteLevel = 0;
#endif
}

}  // namespace

const LibraryLoader *GetLibraryLoader() {
  // Without a list there is no loader; asserting here would bring the
  // assertion path straight back.
  if (mHobList == nullptr) {
    return nullptr;
  }
  // The loader's address is the block's first data word; a block too short
  // to hold it counts as no block.
  const void *Data = GetGuidHobData(&kLibraryLoaderHobGuid, GetHobList(), sizeof(uint64_t));
  if (Data == nullptr) {
    return nullptr;
  }
  uint64_t Address = 0;
  CopyMem(&Address, Data, sizeof(Address));
  return reinterpret_cast<const LibraryLoader *>(static_cast<uintptr_t>(Address));
}

EFI_STATUS GetSerialPort() {
  const LibraryLoader *Loader = GetLibraryLoader();
  if (Loader == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  void *Interface = nullptr;
  const EFI_STATUS Status = Loader->LookupLibrary("SerialPort Lib", 0, &Interface);
  mSerialPort = static_cast<const SerialPortInterface *>(Interface);
  return Status;
}

uint64_t SerialWrite(const uint8_t *Buffer, uint64_t Length) {
  if (!EnsureSerialPort()) {
    return 0;
  }
  return mSerialPort->SerialWrite(Buffer, Length);
}

uint64_t SerialFlush() {
  if (!EnsureSerialPort()) {
    return 0;
  }
  return mSerialPort->SerialFlush();
}

uint64_t SerialControl(uint32_t Arg1, uint32_t Arg2) {
  if (!EnsureSerialPort()) {
    return 0;
  }
  return mSerialPort->SerialControl(Arg1, Arg2);
}

void DebugPrint(uint64_t Level, const char *Format, ...) {
  if (DebugAssertEnabled() && Format == nullptr) {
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

#ifdef ZELSYS_HOST
uint64_t DebugWriteLevel() { return mWriteLevel; }

void DebugResetForHost() {
  mSerialPort = nullptr;
  mReportStatusCode = nullptr;
  mInAssertion = false;
  mWriteLevel = 0;
}
#endif
