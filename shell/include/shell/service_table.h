// The driver's one service table, installed as its protocol.
#ifndef ZELSYS_SHELL_SERVICE_TABLE_H_
#define ZELSYS_SHELL_SERVICE_TABLE_H_

#include "platform/uefi.h"
#include "zelsys/zelsys.h"

// Installed in place, with const cast away for the firmware call: clients receive this object's
// own address, so it must stay valid as long as the protocol is installed.
extern const ZelSysProtocol gZelSysProtocol;
extern const EFI_GUID gZelSysProtocolGuid;

ZelSysResult ZelSysRegisterModule(const DriverInfoList *DriverList,
                                  const StringDeviceList *DeviceList, ZelSysFuncTable **TableOut);
ZelSysResult ZelSysDeregisterModule(const DriverInfoList *DriverList,
                                    const StringDeviceList *DeviceList);

#endif  // ZELSYS_SHELL_SERVICE_TABLE_H_
