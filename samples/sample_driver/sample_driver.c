/*
 * A sample device driver for ZelSys, built as its own UEFI boot-service
 * driver image against the public headers only.
 *
 * It finds the ZelSys protocol, or waits for it with a protocol-install
 * notification when ZelSys has not started yet; registers a module that
 * drives the I2C controller 0x02000021 by ID and the PMIC 0 voltage ADC by
 * name; reads their configuration from the property database when their
 * first client attaches; keeps its status in a shared context; and offers
 * a doorbell, a callback event that other drivers fire.
 *
 * The comments "excerpt: begin NAME" and "excerpt: end NAME" mark the code
 * that docs/driver-guide.md quotes; a test compares the two.
 */
#include "sample_driver.h"
#include "zelsys/uefi_boot.h"
#include "zelsys/zelsys.h"

EFI_STATUS EFIAPI SampleDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/* Progress lines go out at the warning level: a default ZelSys build drops
 * information lines. */
#define SAMPLE_LOG_LEVEL ZELSYS_LOG_WARNING
#define SAMPLE_CLIENTS 4

static const EFI_GUID kZelSysGuid = ZELSYS_PROTOCOL_GUID_INIT;

static EFI_BOOT_SERVICES *gBoot;
static ZelSysFuncTable *gZelSys; /* set once the module is registered */
static EFI_EVENT gInstallEvent;
static EFI_EVENT gExitEvent;
static void *gInstallRegistration;
static SampleShared *gShared; /* null when the shared context is unavailable */
static EventObject gDoorbell;

/* ------------------------------------------------------------------ */
/* Log lines with numbers                                              */
/* ------------------------------------------------------------------ */

/* excerpt: begin log-helpers */
/* ZelSysLog prints its text as it is, so a line with numbers is put
 * together here first. */
typedef struct LogLine {
  char Text[120];
  uint32_t Used;
} LogLine;

static void AddText(LogLine *Line, const char *Text) {
  while (*Text != '\0' && Line->Used + 1 < sizeof Line->Text) {
    Line->Text[Line->Used++] = *Text++;
  }
  Line->Text[Line->Used] = '\0';
}

static void StartLine(LogLine *Line, const char *Text) {
  Line->Used = 0;
  AddText(Line, Text);
}

static void AddNumber(LogLine *Line, uint32_t Value, uint32_t Radix) {
  char Digits[12];
  uint32_t Count = 0;
  do {
    Digits[Count++] = "0123456789ABCDEF"[Value % Radix];
    Value /= Radix;
  } while (Value != 0);
  char Text[16];
  uint32_t Used = 0;
  if (Radix == 16) {
    Text[Used++] = '0';
    Text[Used++] = 'x';
  }
  while (Count > 0) {
    Text[Used++] = Digits[--Count];
  }
  Text[Used] = '\0';
  AddText(Line, Text);
}

static void Log(uint32_t DeviceId, const char *Text) {
  gZelSys->Log(DeviceId, SAMPLE_LOG_LEVEL, Text);
}
/* excerpt: end log-helpers */

/* ------------------------------------------------------------------ */
/* Devices                                                             */
/* ------------------------------------------------------------------ */

typedef struct SampleDevice SampleDevice;

/* One attachment: the handle record the client gets, with the client
 * context the framework reads through it. */
typedef struct SampleClient {
  DeviceHandle Handle; /* first: the handle's address is the record's */
  ClientContext Context;
  SampleDevice *Device;
  int InUse;
} SampleClient;

/* excerpt: begin device-record */
struct SampleDevice {
  DeviceContext Context; /* first field: the reference count */
  uint32_t DeviceId;     /* 0 for the name-addressed device */
  const char *Name;
  uint32_t Inits;
  int Started;     /* Init succeeded and DeInit has not run since */
  SampleInfo Info; /* what Info reports, filled by Init */
  SampleClient Clients[SAMPLE_CLIENTS];
};
/* excerpt: end device-record */

static SampleDevice gI2c = {.DeviceId = ZELSYS_DEVICE_I2C0, .Name = "i2c0"};
static SampleDevice gVadc = {.DeviceId = 0, .Name = ZELSYS_DEVICE_CORE_HWENGINES_ADC_PMIC_0_VADC};

/* excerpt: begin client-helpers */
static int SameText(const char *First, const char *Second) {
  while (*First != '\0' && *First == *Second) {
    ++First;
    ++Second;
  }
  return *First == *Second;
}

/* The client record behind a handle address, or null for an address this
 * driver did not hand out. */
static SampleClient *ClientOf(DeviceHandle *Handle) {
  SampleDevice *const Devices[] = {&gI2c, &gVadc};
  for (uint32_t D = 0; D < 2; ++D) {
    for (uint32_t C = 0; C < SAMPLE_CLIENTS; ++C) {
      SampleClient *Client = &Devices[D]->Clients[C];
      if (Handle == &Client->Handle && Client->InUse) {
        return Client;
      }
    }
  }
  return NULL;
}
/* excerpt: end client-helpers */

/* excerpt: begin read-i2c */
/* Each read names a constant of target_config.h: a misspelt property or a
 * read of the wrong type does not compile, and a value stored with another
 * type than the header says gives RES_BAD_PROP_TYPE, never a wrong number. */
static ZelSysResult ReadI2cConfig(SampleDevice *Device) {
  PropertyHandle Props;
  const char *Name = NULL;
  ZelSysResult Result = gZelSys->GetPropertyHandle(Device->DeviceId, &Props);
  if (Result == RES_OK) {
    Result = ZELSYS_READ_U32(gZelSys, &Props, ZELSYS_PROP_I2C0_CHIP_BUS_INDEX,
                             &Device->Info.Device.I2c.BusIndex);
  }
  if (Result == RES_OK) {
    Result = ZELSYS_READ_U32(gZelSys, &Props, ZELSYS_PROP_I2C0_CHIP_IRQ_ID,
                             &Device->Info.Device.I2c.IrqId);
  }
  if (Result == RES_OK) {
    Result = ZELSYS_READ_U32(gZelSys, &Props, ZELSYS_PROP_I2C0_CHIP_APP_CLK_FREQ_KHZ,
                             &Device->Info.Device.I2c.ClockKhz);
  }
  if (Result == RES_OK) { /* not in the device's list: the system list answers */
    Result = ZELSYS_READ_U32(gZelSys, &Props, ZELSYS_PROP_SYSTEM_ZelEnv,
                             &Device->Info.Device.I2c.Environment);
  }
  if (Result == RES_OK) {
    Result = ZELSYS_READ_STRING(gZelSys, &Props, ZELSYS_PROP_I2C0_SW_DEVICE_NAME, &Name,
                                &Device->Info.Device.I2c.NameLength);
  }
  return Result;
}
/* excerpt: end read-i2c */

/* The all-zero record that ends an array of records. */
static int IsEndRecord(const VadcChannel *Channel) {
  const uint8_t *Bytes = (const uint8_t *)Channel;
  for (uint32_t Index = 0; Index < sizeof *Channel; ++Index) {
    if (Bytes[Index] != 0) {
      return 0;
    }
  }
  return 1;
}

/* excerpt: begin read-vadc */
static ZelSysResult ReadVadcConfig(SampleDevice *Device) {
  PropertyHandle Props;
  const VadcBsp *Bsp = NULL; /* the record type the header gives VADC_BSP */
  ZelSysResult Result = gZelSys->GetPropertyHandleByName(Device->Name, &Props);
  if (Result == RES_OK) {
    Result = ZELSYS_READ_RECORD(gZelSys, &Props,
                                ZELSYS_PROP_CORE_HWENGINES_ADC_PMIC_0_VADC_VADC_BSP, &Bsp);
  }
  if (Result != RES_OK || Bsp == NULL) { /* a record read leaves Bsp set only on success */
    return Result != RES_OK ? Result : RES_BAD_PROP_TYPE;
  }
  uint32_t Channels = 0;
  while (Bsp->Channels != NULL && !IsEndRecord(&Bsp->Channels[Channels])) {
    ++Channels;
  }
  Device->Info.Device.Vadc.SlaveId = Bsp->SlaveId;
  Device->Info.Device.Vadc.PeripheralBase = Bsp->PeripheralBase;
  Device->Info.Device.Vadc.FullScaleMv = Bsp->FullScaleMv;
  Device->Info.Device.Vadc.Channels = Channels;
  return RES_OK;
}
/* excerpt: end read-vadc */

static void LogDeviceUp(const SampleDevice *Device) {
  LogLine Line;
  const SampleInfo *Info = &Device->Info;
  if (Device->DeviceId != 0) {
    StartLine(&Line, "sample: i2c bus ");
    AddNumber(&Line, Info->Device.I2c.BusIndex, 10);
    AddText(&Line, " up, IRQ ");
    AddNumber(&Line, Info->Device.I2c.IrqId, 10);
    AddText(&Line, ", ");
    AddNumber(&Line, Info->Device.I2c.ClockKhz, 10);
    AddText(&Line, " kHz");
  } else {
    StartLine(&Line, "sample: vadc ");
    AddNumber(&Line, Info->Device.Vadc.PeripheralBase, 16);
    AddText(&Line, " up, ");
    AddNumber(&Line, Info->Device.Vadc.Channels, 10);
    AddText(&Line, " channels, ");
    AddNumber(&Line, Info->Device.Vadc.FullScaleMv, 10);
    AddText(&Line, " mV full scale");
  }
  Log(Device->DeviceId, Line.Text);
}

/* excerpt: begin init */
/* Runs for the first client only: the framework calls it when the
 * reference count reads 1 after create. */
static ZelSysResult ZELSYS_API SampleInit(DeviceHandle *Handle) {
  SampleClient *Client = ClientOf(Handle);
  if (Client == NULL) {
    return RES_FAIL;
  }
  SampleDevice *Device = Client->Device;
  const ZelSysResult Result =
      Device->DeviceId != 0 ? ReadI2cConfig(Device) : ReadVadcConfig(Device);
  if (Result != RES_OK) {
    Log(Device->DeviceId, "sample: configuration incomplete, device not started");
    return Result; /* the framework undoes the attach: DeInit, then Detach */
  }
  ++Device->Inits;
  Device->Started = 1;
  LogDeviceUp(Device);
  return RES_OK;
}

/* Runs when the last client detaches, before its Detach; also when Init
 * has just failed, so it stops only what Init started. */
static ZelSysResult ZELSYS_API SampleDeInit(DeviceHandle *Handle) {
  SampleClient *Client = ClientOf(Handle);
  if (Client == NULL) {
    return RES_FAIL;
  }
  if (!Client->Device->Started) {
    return RES_OK;
  }
  Client->Device->Started = 0;
  Log(Client->Device->DeviceId, "sample: device down");
  return RES_OK;
}
/* excerpt: end init */

/* excerpt: begin info */
static ZelSysResult ZELSYS_API SampleInfoOp(DeviceHandle *Handle, void *Record,
                                            uint32_t RecordSize) {
  SampleClient *Client = ClientOf(Handle);
  if (Client == NULL || Record == NULL || RecordSize < sizeof(SampleInfo)) {
    return RES_FAIL;
  }
  SampleDevice *Device = Client->Device;
  SampleInfo *Info = (SampleInfo *)Record;
  *Info = Device->Info;
  Info->DeviceId = Device->DeviceId;
  Info->Version = SAMPLE_VERSION;
  Info->RefCount = Device->Context.RefCount;
  Info->Inits = Device->Inits;
  return RES_OK;
}
/* excerpt: end info */

/* excerpt: begin detach */
/* Every detach ends here, the last client's after DeInit: the client is
 * counted off. */
static ZelSysResult ZELSYS_API SampleDetach(DeviceHandle *Handle) {
  SampleClient *Client = ClientOf(Handle);
  if (Client == NULL) {
    return RES_FAIL;
  }
  Client->InUse = 0;
  --Client->Device->Context.RefCount;
  return RES_OK;
}
/* excerpt: end detach */

/* excerpt: begin ops */
/* The framework calls entries 1 (Detach), 2 (Init), 3 (DeInit) and
 * 6 (Info); entries 0, 4 and 5 are the driver's own. */
static const DeviceOps kSampleOps = {
    NULL, SampleDetach, SampleInit, SampleDeInit, NULL, NULL, SampleInfoOp,
};
/* excerpt: end ops */

/* excerpt: begin create */
/* Called by attach with a device ID (Name null) or a name (DeviceId 0).
 * The new client is counted here, so the count reads 1 for the first. */
static ZelSysResult ZELSYS_API SampleCreate(const char *Name, uint32_t DeviceId,
                                            DeviceHandle **HandleOut) {
  SampleDevice *Device = Name == NULL ? &gI2c : &gVadc;
  if (Name == NULL ? DeviceId != ZELSYS_DEVICE_I2C0
                   : !SameText(Name, ZELSYS_DEVICE_CORE_HWENGINES_ADC_PMIC_0_VADC)) {
    return RES_NO_DRIVER;
  }
  for (uint32_t Index = 0; Index < SAMPLE_CLIENTS; ++Index) {
    SampleClient *Client = &Device->Clients[Index];
    if (!Client->InUse) {
      Client->InUse = 1;
      Client->Device = Device;
      Client->Handle.Ops = &kSampleOps;
      Client->Handle.ClientCtx = &Client->Context;
      Client->Context.DeviceCtx = &Device->Context;
      ++Device->Context.RefCount;
      *HandleOut = &Client->Handle;
      return RES_OK;
    }
  }
  Log(Device->DeviceId, "sample: no room for another client");
  return RES_FAIL;
}
/* excerpt: end create */

/* ------------------------------------------------------------------ */
/* The module                                                          */
/* ------------------------------------------------------------------ */

/* excerpt: begin module */
/* ZelSys keeps pointers to these lists: they stay in place, unchanged, for
 * as long as they are registered. */
static const uint32_t kI2cIds[] = {ZELSYS_DEVICE_I2C0};
static const DriverInfo kSampleDriver = {SampleCreate, 1, 0, kI2cIds};
static const DriverInfo *const kDrivers[] = {&kSampleDriver};
static const DriverInfoList kDriverList = {1, 0, kDrivers};

/* Only the create function of the driver record is read for a name. */
static const StringDeviceEntry kNamedDevices[] = {
    {ZELSYS_DEVICE_CORE_HWENGINES_ADC_PMIC_0_VADC, 0, 0, &kSampleDriver, 0, 0},
};
static const StringDeviceList kDeviceList = {0, 0, 1, 0, kNamedDevices};
/* excerpt: end module */

/* ------------------------------------------------------------------ */
/* Doorbell event and shared status                                    */
/* ------------------------------------------------------------------ */

/* excerpt: begin doorbell-callback */
static ZelSysResult ZELSYS_API OnDoorbell(uint64_t Context, uint32_t Value1, uint64_t Value2,
                                          uint32_t Value3) {
  (void)Value2;
  (void)Value3;
  SampleShared *Shared = (SampleShared *)(uintptr_t)Context;
  if (Shared != NULL) {
    ++Shared->Rings;
    Shared->LastRing = Value1;
  }
  LogLine Line;
  StartLine(&Line, "sample: doorbell rung with ");
  AddNumber(&Line, Value1, 16);
  Log(0, Line.Text);
  return RES_OK;
}
/* excerpt: end doorbell-callback */

static void SetUpSharedStatus(void) {
  /* excerpt: begin shared-context */
  /* The size includes the 32-byte header; the address handed back is the
   * header's. A context of this name that another party created is found
   * and kept: the payload is set up only when its magic is missing. */
  void *Context = NULL;
  if (gZelSys->AllocSharedContext(SAMPLE_CONTEXT_NAME, sizeof(SampleShared), 0, &Context) !=
      RES_OK) {
    Log(0, "sample: shared context unavailable, status not published");
    return;
  }
  gShared = (SampleShared *)Context;
  if (gShared->Magic != SAMPLE_CONTEXT_MAGIC) {
    gShared->Binds = 0;
    gShared->Doorbell = 0;
    gShared->Rings = 0;
    gShared->LastRing = 0;
    gShared->Reserved = 0;
    gShared->Magic = SAMPLE_CONTEXT_MAGIC;
  }
  ++gShared->Binds;
  /* excerpt: end shared-context */
}

/* The doorbell event lives in this image, which does not outlast boot
 * services: at their end its handle is taken out of the shared context, so
 * that a later boot stage finds 0 rather than an address of a freed image. */
static void EFIAPI OnExitBootServices(EFI_EVENT Event, void *Context) {
  (void)Event;
  (void)Context;
  gShared->Doorbell = 0;
}

static void SetUpDoorbell(void) {
  /* excerpt: begin doorbell */
  ZelSysHandle Event = 0;
  if (gZelSys->CreateEvent(EVENT_ATTR_CALLBACK, &Event, &gDoorbell) != RES_OK ||
      gZelSys->SetEventCallback(Event, OnDoorbell, (uint64_t)(uintptr_t)gShared) != RES_OK) {
    Log(0, "sample: doorbell event not created");
    return;
  }
  /* Published only while it can be rung: withdrawn at ExitBootServices. */
  if (gShared != NULL && gBoot->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY,
                                            OnExitBootServices, NULL, &gExitEvent) == EFI_SUCCESS) {
    gShared->Doorbell = Event; /* others ring it with ZelSysControlEvent */
  }
  /* excerpt: end doorbell */
}

/* excerpt: begin register */
static EFI_STATUS RegisterWithZelSys(const ZelSysProtocol *Protocol) {
  if (Protocol->Revision < ZELSYS_PROTOCOL_REVISION) {
    return EFI_UNSUPPORTED;
  }
  /* One list per call: a call with both lists registers the first even
   * when the second finds its registry full (and reports success when only
   * the first found its registry full), while a call with one list either
   * registers it or changes nothing. */
  ZelSysFuncTable *Funcs = NULL;
  if (Protocol->RegisterModule(&kDriverList, NULL, &Funcs) != RES_OK) {
    return EFI_DEVICE_ERROR; /* the registry of ID lists is full */
  }
  if (Funcs == NULL || Protocol->RegisterModule(NULL, &kDeviceList, &Funcs) != RES_OK) {
    /* Withdraw the ID list, or an attach would reach this driver without
     * a table. The null list beside it is looked up in the full registry of
     * name lists and not found, which ZelSys reports on the console. */
    (void)Protocol->DeregisterModule(&kDriverList, NULL);
    return EFI_DEVICE_ERROR;
  }
  gZelSys = Funcs;
  SetUpSharedStatus();
  SetUpDoorbell();
  Log(0, "sample: module registered, i2c0 by ID and the PMIC 0 vadc by name");
  return EFI_SUCCESS;
}
/* excerpt: end register */

/* ------------------------------------------------------------------ */
/* Finding ZelSys                                                      */
/* ------------------------------------------------------------------ */

/* excerpt: begin notify */
/* Runs at TPL_CALLBACK after interfaces of the ZelSys protocol have been
 * installed. The registration key hands out every interface installed
 * since the notification was registered, one per call, until
 * EFI_NOT_FOUND: several may arrive before this runs. An instance that
 * cannot take the module (too old, its registries full) is passed over,
 * and the notification stays until one has taken it. */
static void EFIAPI OnZelSysInstalled(EFI_EVENT Event, void *Context) {
  (void)Context;
  void *Interface = NULL;
  while (gZelSys == NULL &&
         gBoot->LocateProtocol(&kZelSysGuid, gInstallRegistration, &Interface) == EFI_SUCCESS) {
    (void)RegisterWithZelSys((const ZelSysProtocol *)Interface);
  }
  if (gZelSys != NULL) {
    gBoot->CloseEvent(Event);
  }
}
/* excerpt: end notify */

/* excerpt: begin entry */
EFI_STATUS EFIAPI SampleDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  gBoot = SystemTable->BootServices;
  void *Interface = NULL;
  if (gBoot->LocateProtocol(&kZelSysGuid, NULL, &Interface) == EFI_SUCCESS) {
    return RegisterWithZelSys((const ZelSysProtocol *)Interface);
  }
  /* ZelSys has not started yet: wait for its protocol. */
  EFI_STATUS Status =
      gBoot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnZelSysInstalled, NULL, &gInstallEvent);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gBoot->RegisterProtocolNotify(&kZelSysGuid, gInstallEvent, &gInstallRegistration);
  if (EFI_ERROR(Status)) {
    gBoot->CloseEvent(gInstallEvent);
  }
  return Status;
}
/* excerpt: end entry */
