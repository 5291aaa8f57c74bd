// Attach and detach of devices by ID and by name.
#ifndef ZELSYS_DEVICES_ATTACH_H_
#define ZELSYS_DEVICES_ATTACH_H_

#include "zelsys/zelsys.h"

ZelSysResult ZelSysAttachDevice(uint32_t DeviceId, DeviceHandle **HandleOut);
ZelSysResult ZelSysAttachDeviceVersioned(uint64_t Unused, uint32_t DeviceId, uint32_t ClientVersion,
                                         DeviceHandle **HandleOut);
ZelSysResult ZelSysAttachNamedDevice(const char *Name, DeviceHandle **HandleOut);
ZelSysResult ZelSysAttachNamedDeviceVersioned(uint64_t Unused, const char *Name,
                                              uint32_t ClientVersion, DeviceHandle **HandleOut);
ZelSysResult ZelSysDetachDevice(DeviceHandle *Handle);

// Calls the create function that serves Name in the first registered
// string-device list holding it. Returns the create function's result, or
// RES_FAIL (with the not-found message) when no list holds the name or its
// entry names no driver.
ZelSysResult CreateNamedDevice(const char *Name, DeviceHandle **HandleOut);

#endif  // ZELSYS_DEVICES_ATTACH_H_
