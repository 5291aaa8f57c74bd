/*
 * hello_driver: the smallest device driver for ZelSys, a project of its own
 * built against the installed ZelSys package (docs/driver-guide.md,
 * "Building the image"). It registers a module that serves one device, reads
 * one property of the board when the device's first client attaches, and
 * logs what it does.
 *
 * It is loaded after ZelSys (a platform lists it with a dependency on the
 * ZelSys protocol); docs/driver-guide.md shows how a driver that may start
 * first waits for the protocol instead.
 */
#include <stdint.h>

#include "target_config.h" /* the board's device constants and record types */
#include "zelsys/uefi_boot.h"
#include "zelsys/zelsys.h"
#include "zelsys_hw/format.h" /* the kit's hardware layer: a log line with a value */

EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/* The device this driver serves: the system list, device 0, which every
 * board has. A driver for a device of the board uses its
 * ZELSYS_DEVICE_<SYMBOL> constant from target_config.h instead. */
#define HELLO_DEVICE_ID 0x00000000u
#define HELLO_CLIENTS 4

static ZelSysFuncTable *gZelSys;

/* One attachment: the handle the client gets and the client context the
 * framework reads through it. */
typedef struct HelloClient {
  DeviceHandle Handle; /* first: the handle's address is the record's */
  ClientContext Context;
  int InUse;
} HelloClient;

static DeviceContext gDevice; /* first client's Init and last client's DeInit */
static HelloClient gClients[HELLO_CLIENTS];
static uint32_t gEnvironment; /* read by Init: what the device would be set up with */
static int gStarted;          /* Init succeeded and DeInit has not run since */

static void Log(const char *Text) { gZelSys->Log(HELLO_DEVICE_ID, ZELSYS_LOG_WARNING, Text); }

static HelloClient *ClientOf(DeviceHandle *Handle) {
  for (uint32_t Index = 0; Index < HELLO_CLIENTS; ++Index) {
    if (Handle == &gClients[Index].Handle && gClients[Index].InUse) {
      return &gClients[Index];
    }
  }
  return NULL;
}

/* Runs for the first client: reads the board's "ZelEnv" word. */
static ZelSysResult ZELSYS_API HelloInit(DeviceHandle *Handle) {
  PropertyHandle Props;
  PropertyValue Value;
  if (ClientOf(Handle) == NULL) {
    return RES_FAIL;
  }
  ZelSysResult Result = gZelSys->GetPropertyHandle(HELLO_DEVICE_ID, &Props);
  if (Result == RES_OK) {
    Result = gZelSys->GetPropertyValue(&Props, "ZelEnv", 0, &Value);
  }
  if (Result == RES_OK && Value.Type != VALUE_UINT32) {
    Result = RES_BAD_PROP_TYPE;
  }
  if (Result != RES_OK) {
    Log("hello: no ZelEnv word, device not started");
    return Result;
  }
  gEnvironment = Value.Value.UInt32;
  gStarted = 1;
  Log("hello: device up");
  ZelHwLog(gZelSys, HELLO_DEVICE_ID, ZELSYS_LOG_WARNING, "hello: ZelEnv 0x%08x", gEnvironment);
  return RES_OK;
}

/* Runs when the last client detaches, and after a failed Init: stops only
 * what Init started. */
static ZelSysResult ZELSYS_API HelloDeInit(DeviceHandle *Handle) {
  (void)Handle;
  if (gStarted) {
    gStarted = 0;
    Log("hello: device down");
  }
  return RES_OK;
}

static ZelSysResult ZELSYS_API HelloDetach(DeviceHandle *Handle) {
  HelloClient *Client = ClientOf(Handle);
  if (Client == NULL) {
    return RES_FAIL;
  }
  Client->InUse = 0;
  --gDevice.RefCount;
  return RES_OK;
}

static const DeviceOps kHelloOps = {NULL, HelloDetach, HelloInit, HelloDeInit, NULL, NULL, NULL};

/* Called by attach: hands out a handle and counts the client in. */
static ZelSysResult ZELSYS_API HelloCreate(const char *Name, uint32_t DeviceId,
                                           DeviceHandle **HandleOut) {
  if (Name != NULL || DeviceId != HELLO_DEVICE_ID) {
    return RES_NO_DRIVER;
  }
  for (uint32_t Index = 0; Index < HELLO_CLIENTS; ++Index) {
    HelloClient *Client = &gClients[Index];
    if (!Client->InUse) {
      Client->InUse = 1;
      Client->Handle.Ops = &kHelloOps;
      Client->Handle.ClientCtx = &Client->Context;
      Client->Context.DeviceCtx = &gDevice;
      ++gDevice.RefCount;
      *HandleOut = &Client->Handle;
      return RES_OK;
    }
  }
  return RES_FAIL;
}

/* ZelSys keeps pointers to these: static, unchanged while registered. */
static const uint32_t kIds[] = {HELLO_DEVICE_ID};
static const DriverInfo kDriver = {HelloCreate, 1, 0, kIds};
static const DriverInfo *const kDrivers[] = {&kDriver};
static const DriverInfoList kDriverList = {1, 0, kDrivers};
static const StringDeviceList kNoNamedDevices = {0, 0, 0, 0, NULL};

EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  static const EFI_GUID ZelSysGuid = ZELSYS_PROTOCOL_GUID_INIT;
  void *Interface = NULL;
  if (SystemTable->BootServices->LocateProtocol(&ZelSysGuid, NULL, &Interface) != EFI_SUCCESS) {
    return EFI_NOT_READY; /* ZelSys has not started */
  }
  const ZelSysProtocol *Protocol = (const ZelSysProtocol *)Interface;
  ZelSysFuncTable *Funcs = NULL;
  if (Protocol->Revision < ZELSYS_PROTOCOL_REVISION ||
      Protocol->RegisterModule(&kDriverList, &kNoNamedDevices, &Funcs) != RES_OK || Funcs == NULL) {
    return EFI_DEVICE_ERROR;
  }
  gZelSys = Funcs;
  Log("hello: module registered");
  return EFI_SUCCESS;
}
