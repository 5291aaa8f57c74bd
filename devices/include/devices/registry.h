// Registries of the driver lists and string-device lists that client
// modules register.
#ifndef ZELSYS_DEVICES_REGISTRY_H_
#define ZELSYS_DEVICES_REGISTRY_H_

#include "zelsys/zelsys.h"

extern const DriverInfoList *DriverListRegistry[REGISTRY_SLOTS];
extern const StringDeviceList *StringDeviceRegistry[REGISTRY_SLOTS];

ZelSysResult RegisterDriverList(const DriverInfoList *List);
ZelSysResult RegisterStringDeviceList(const StringDeviceList *List);
ZelSysResult DeregisterDriverList(const DriverInfoList *List);
ZelSysResult DeregisterStringDeviceList(const StringDeviceList *List);

#endif  // ZELSYS_DEVICES_REGISTRY_H_
