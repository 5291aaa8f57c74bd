#include "shell/service_table.h"

#include "config/property_services.h"
#include "devices/attach.h"
#include "devices/registry.h"
#include "services/busy_wait.h"
#include "services/cache.h"
#include "services/events.h"
#include "services/log.h"
#include "services/memobj.h"
#include "services/pool.h"
#include "shared/context_area.h"

const EFI_GUID gZelSysProtocolGuid = ZELSYS_PROTOCOL_GUID_INIT;

// Filled at build time and never written at run time. A slot without a
// service holds 0.
const ZelSysProtocol gZelSysProtocol = {
    ZELSYS_PROTOCOL_REVISION,
    ZelSysRegisterModule,    // slot 1
    ZelSysDeregisterModule,  // slot 2
    {
        nullptr,                           // slot 3
        nullptr,                           // slot 4
        nullptr,                           // slot 5
        nullptr,                           // slot 6
        nullptr,                           // slot 7
        nullptr,                           // slot 8
        ZelSysCreateEvent,                 // slot 9
        ZelSysControlEvent,                // slot 10
        nullptr,                           // slot 11
        nullptr,                           // slot 12
        ZelSysSetEventCallback,            // slot 13
        ZelSysCreateObjectHandle,          // slot 14
        nullptr,                           // slot 15
        nullptr,                           // slot 16
        ZelSysCreateMemObject,             // slot 17
        nullptr,                           // slot 18
        ZelSysGetMemObjectInfo,            // slot 19
        ZelSysCacheCommand,                // slot 20
        ZelSysAlloc,                       // slot 21
        ZelSysFree,                        // slot 22
        ZelSysBusyWait,                    // slot 23
        nullptr,                           // slot 24
        nullptr,                           // slot 25
        nullptr,                           // slot 26
        ZelSysGetPropertyHandle,           // slot 27
        ZelSysGetPropertyHandleByName,     // slot 28
        ZelSysAttachDevice,                // slot 29
        ZelSysAttachDeviceVersioned,       // slot 30
        ZelSysAttachNamedDevice,           // slot 31
        ZelSysAttachNamedDeviceVersioned,  // slot 32
        nullptr,                           // slot 33
        ZelSysDetachDevice,                // slot 34
        ZelSysGetPropertyValue,            // slot 35
        ZelSysLog,                         // slot 36
        ZelSysAllocSharedContext,          // slot 37
        ZelSysFindSharedContext,           // slot 38
    },
};

// Module registration: the registries keep the lists, the caller gets this
// table.
ZelSysResult ZelSysRegisterModule(const DriverInfoList *DriverList,
                                  const StringDeviceList *DeviceList, ZelSysFuncTable **TableOut) {
  *TableOut = const_cast<ZelSysFuncTable *>(&gZelSysProtocol.Funcs);
  ZelSysResult Result = RES_OK;
  if (DriverList != nullptr && DriverList->Count != 0) {
    Result = RegisterDriverList(DriverList);
  }
  if (DeviceList != nullptr && DeviceList->Count != 0) {
    return RegisterStringDeviceList(DeviceList);
  }
  return Result;
}

ZelSysResult ZelSysDeregisterModule(const DriverInfoList *DriverList,
                                    const StringDeviceList *DeviceList) {
  (void)DeregisterDriverList(DriverList);
  return DeregisterStringDeviceList(DeviceList);
}
