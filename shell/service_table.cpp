#include "shell/service_table.h"

#include "devices/registry.h"
#include "services/heap.h"

const EFI_GUID gZelSysProtocolGuid = ZELSYS_PROTOCOL_GUID_INIT;

// Filled at build time and never written at run time. A slot without a
// service holds 0.
const ZelSysProtocol gZelSysProtocol = {
    ZELSYS_PROTOCOL_REVISION,
    ZelSysRegisterModule,    // slot 1
    ZelSysDeregisterModule,  // slot 2
    {
        nullptr,         // slot 3
        nullptr,         // slot 4
        nullptr,         // slot 5
        nullptr,         // slot 6
        nullptr,         // slot 7
        nullptr,         // slot 8
        nullptr,         // slot 9: ZelSysCreateEvent
        nullptr,         // slot 10: ZelSysControlEvent
        nullptr,         // slot 11
        nullptr,         // slot 12
        nullptr,         // slot 13: ZelSysSetEventCallback
        nullptr,         // slot 14: ZelSysCreateObjectHandle
        nullptr,         // slot 15
        nullptr,         // slot 16
        nullptr,         // slot 17: ZelSysCreateMemObject
        nullptr,         // slot 18
        nullptr,         // slot 19: ZelSysGetMemObjectInfo
        nullptr,         // slot 20: ZelSysCacheCommand
        ZelSysAlloc,     // slot 21
        ZelSysFree,      // slot 22
        ZelSysBusyWait,  // slot 23
        nullptr,         // slot 24
        nullptr,         // slot 25
        nullptr,         // slot 26
        nullptr,         // slot 27: ZelSysGetPropertyHandle
        nullptr,         // slot 28: ZelSysGetPropertyHandleByName
        nullptr,         // slot 29: ZelSysAttachDevice
        nullptr,         // slot 30: ZelSysAttachDeviceVersioned
        nullptr,         // slot 31: ZelSysAttachNamedDevice
        nullptr,         // slot 32: ZelSysAttachNamedDeviceVersioned
        nullptr,         // slot 33
        nullptr,         // slot 34: ZelSysDetachDevice
        nullptr,         // slot 35: ZelSysGetPropertyValue
        ZelSysLog,       // slot 36
        nullptr,         // slot 37: ZelSysAllocSharedContext
        nullptr,         // slot 38: ZelSysFindSharedContext
    },
};
