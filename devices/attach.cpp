#include "devices/attach.h"

#include "common/find_string_device.h"
#include "devices/registry.h"
#include "diag/debug.h"

namespace {

// A handle value may carry DEVICE_HANDLE_TAG in bit 0; the record itself is
// always reached with that bit cleared.
bool IsTagged(const DeviceHandle *Handle) {
  return (reinterpret_cast<uintptr_t>(Handle) & DEVICE_HANDLE_TAG) != 0;
}

DeviceHandle *HandleAddress(DeviceHandle *Handle) {
  return reinterpret_cast<DeviceHandle *>(reinterpret_cast<uintptr_t>(Handle) & ~DEVICE_HANDLE_TAG);
}

// Reference count of an untagged handle's device, as its driver keeps it.
uint32_t ReferenceCount(const DeviceHandle *Address) {
  return Address->ClientCtx->DeviceCtx->RefCount;
}

// The driver that serves DeviceId: lowest registry slot first, then the
// earliest driver of a list, then its earliest matching ID.
const DriverInfo *FindDriver(uint32_t DeviceId) {
  for (uint32_t Slot = 0; Slot < REGISTRY_SLOTS; ++Slot) {
    const DriverInfoList *List = DriverListRegistry[Slot];
    if (List == nullptr || List->Count == 0) {
      continue;
    }
    for (uint32_t Index = 0; Index < List->Count; ++Index) {
      const DriverInfo *Driver = List->Drivers[Index];
      for (uint32_t Id = 0; Id < Driver->IdCount; ++Id) {
        if (Driver->Ids[Id] == DeviceId) {
          return Driver;
        }
      }
    }
  }
  return nullptr;
}

// After a create that reported success: runs Init for the device's first
// client and undoes the attachment when Init fails. A handle whose address
// is 0 (null, or the tag bit alone) names no device: the attach fails with
// NoDevice, the variable is cleared and nothing is called through it.
ZelSysResult InitFirstClient(DeviceHandle **HandleOut, ZelSysResult NoDevice) {
  DeviceHandle *Handle = *HandleOut;
  DeviceHandle *Address = HandleAddress(Handle);
  if (Address == nullptr) {
    *HandleOut = nullptr;
    return NoDevice;
  }
  if (IsTagged(Handle)) {
    return RES_OK;
  }
  if (ReferenceCount(Address) != 1) {
    return RES_OK;
  }
  const ZelSysResult Result = Address->Ops->Init(Address);
  if (Result == RES_OK) {
    return RES_OK;
  }
  (void)ZelSysDetachDevice(Handle);
  *HandleOut = nullptr;
  return Result;
}

// Asks the device for its info record; the interface version is its word
// at byte 4. The record starts zeroed, so an Info that reports success
// without filling it reads as version 0 rather than stale stack bytes.
ZelSysResult ReadDeviceVersion(DeviceHandle *Handle, uint32_t *VersionOut) {
  DeviceHandle *Address = HandleAddress(Handle);
  DeviceInfoRecord Record = {};
  const ZelSysResult Result = Address->Ops->Info(Address, &Record, DEVICE_INFO_SIZE);
  *VersionOut = Record.Version;
  return Result;
}

}  // namespace

ZelSysResult CreateNamedDevice(const char *Name, DeviceHandle **HandleOut) {
  const StringDeviceEntry *Entry = nullptr;
  for (uint32_t Slot = 0; Slot < REGISTRY_SLOTS && Entry == nullptr; ++Slot) {
    const StringDeviceList *List = StringDeviceRegistry[Slot];
    if (List == nullptr || List->Count == 0) {
      continue;
    }
    if (FindStringDevice(Name, &Entry, List) != RES_OK) {
      Entry = nullptr;
    }
  }
  // An entry without a driver record carries properties only: there is
  // nothing to create, so it is reported like an unknown name.
  if (Entry == nullptr || Entry->Driver == nullptr) {
    // "0x%a" before a text name is the message callers match; kept on purpose.
    ZELSYS_ERROR("ZEL device (0x%a) not found\n", Name);
    return RES_FAIL;
  }
  const DeviceCreateFn Create = *static_cast<const DeviceCreateFn *>(Entry->Driver);
  return Create(Name, 0, HandleOut);
}

ZelSysResult ZelSysAttachDevice(uint32_t DeviceId, DeviceHandle **HandleOut) {
  *HandleOut = nullptr;
  const DriverInfo *Driver = FindDriver(DeviceId);
  if (Driver == nullptr) {
    ZELSYS_ERROR("ZEL device (0x%x) not found\n", DeviceId);
    return RES_NO_DRIVER;
  }
  const ZelSysResult Result = Driver->Create(nullptr, DeviceId, HandleOut);
  if (Result != RES_OK) {
    return Result;
  }
  // The create function's own result cannot be passed on (it reported
  // success), so a create that handed back no device is a general failure.
  return InitFirstClient(HandleOut, RES_FAIL);
}

ZelSysResult ZelSysAttachNamedDevice(const char *Name, DeviceHandle **HandleOut) {
  *HandleOut = nullptr;
  if (CreateNamedDevice(Name, HandleOut) != RES_OK) {
    return RES_NO_DRIVER;
  }
  // By name every create that gives no device ends in RES_NO_DRIVER, a
  // create that handed back address 0 included.
  return InitFirstClient(HandleOut, RES_NO_DRIVER);
}

ZelSysResult ZelSysAttachDeviceVersioned(uint64_t /*Unused*/, uint32_t DeviceId,
                                         uint32_t ClientVersion, DeviceHandle **HandleOut) {
  const ZelSysResult Result = ZelSysAttachDevice(DeviceId, HandleOut);
  if (Result != RES_OK) {
    *HandleOut = nullptr;
    return Result;
  }
  uint32_t DeviceVersion = 0;
  if (ReadDeviceVersion(*HandleOut, &DeviceVersion) != RES_OK) {
    ZELSYS_ERROR("Cannot retrieve info for device 0x%x\n", DeviceId);
    return RES_FAIL;
  }
  // Same major (upper half), and the device's minor at least the client's.
  // Stricter than the by-name rule below on purpose: callers rely on both.
  if ((DeviceVersion >> 16) == (ClientVersion >> 16) && DeviceVersion >= ClientVersion) {
    return RES_OK;
  }
  (void)ZelSysDetachDevice(*HandleOut);
  *HandleOut = nullptr;
  ZELSYS_ERROR("Client version 0x%x and device version 0x%x differ; device Id 0x%x\n",
               ClientVersion, DeviceVersion, DeviceId);
  return RES_VERSION_MISMATCH;
}

ZelSysResult ZelSysAttachNamedDeviceVersioned(uint64_t /*Unused*/, const char *Name,
                                              uint32_t ClientVersion, DeviceHandle **HandleOut) {
  const ZelSysResult Result = ZelSysAttachNamedDevice(Name, HandleOut);
  if (Result != RES_OK) {
    *HandleOut = nullptr;
    return Result;
  }
  uint32_t DeviceVersion = 0;
  if (ReadDeviceVersion(*HandleOut, &DeviceVersion) != RES_OK) {
    return RES_FAIL;
  }
  // By name only the major (upper half) has to agree (not the by-ID rule;
  // kept on purpose, callers rely on the difference).
  if ((DeviceVersion ^ ClientVersion) < 0x10000u) {
    return RES_OK;
  }
  (void)ZelSysDetachDevice(*HandleOut);
  *HandleOut = nullptr;
  return RES_FAIL;
}

ZelSysResult ZelSysDetachDevice(DeviceHandle *Handle) {
  DeviceHandle *Address = HandleAddress(Handle);
  if (Address == nullptr) {
    return RES_FAIL;
  }
  if (!IsTagged(Handle) && ReferenceCount(Address) == 1) {
    (void)Address->Ops->DeInit(Address);
  }
  (void)Address->Ops->Detach(Address);
  return RES_OK;
}
