#include "platform/serial_port.h"

#include "platform/base.h"
#include "platform/hob.h"
#include "platform/uefi_lib.h"

namespace {

const EFI_GUID kLibraryLoaderHobGuid = LIBRARY_LOADER_HOB_GUID_INIT;

const SerialPortInterface *mSerialPort = nullptr;

bool EnsureSerialPort() {
  if (mSerialPort == nullptr) {
    GetSerialPort();
  }
  return mSerialPort != nullptr;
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

void SerialPortReset() { mSerialPort = nullptr; }
