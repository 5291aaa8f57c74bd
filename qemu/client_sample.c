/*
 * The sample device driver (samples/sample_driver) as a second driver
 * beside ZelSys, loaded in both orders: after ZelSys, when it finds the
 * protocol at once, and before ZelSys, when it waits for the protocol's
 * installation. The client attaches to the sample's devices through the
 * ZelSys instance the sample registered with and checks what they report.
 *
 * Several ZelSys instances are installed by now and LocateProtocol hands
 * out the first. To load the sample "before ZelSys", the client withdraws
 * every ZelSys table, starts the sample and then a new ZelSys instance,
 * and afterwards puts the tables back in their order.
 */
#include "client.h"
#include "sample_driver.h"

/* Loads the sample driver twice from one file buffer and checks its devices, its shared context
   and its console lines through the ZelSys table it bound to. RunSampleChecks reads the file,
   CheckLoadAfter starts one copy with the tables in place, and CheckLoadBefore starts another with
   none in place, followed by a fresh ZelSys. Both hand a function table and the sample instance to
   CheckSampleDevices. The order matters: the shared context counts sample instances, so the first
   pass expects 1 and the second 2, and the second pass also compares a handle with the first
   copy's image. A failed first start skips the second pass. */
#define MAX_TABLES 8

static const EFI_GUID kZelSysGuid = ZELSYS_PROTOCOL_GUID_INIT;
/* Filled once by RunSampleChecks and used by both StartSample calls, so the buffer has to outlive
   the first load. */
static void *gSampleFile;
static uint64_t gSampleFileSize;

/* Returns the status of loading the image, not of running it: the entry point's own status goes to
   Sample->Status. Callers therefore check both, and EFI_SUCCESS here can still mean that the
   sample refused to start. */
static EFI_STATUS StartSample(QemuClient *Client, DriverInstance *Sample) {
  static const EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  EFI_BOOT_SERVICES *Boot = Client->BootServices;
  Sample->Status = DRIVER_NOT_STARTED;
  Sample->Protocol = NULL;
  /* The image comes from memory, so the device path is NULL and the buffer with its size takes its
     place. */
  EFI_STATUS Status =
      Boot->LoadImage(0, Client->ImageHandle, NULL, gSampleFile, gSampleFileSize, &Sample->Image);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  Status = Boot->HandleProtocol(Sample->Image, &LoadedImageGuid, (void **)&Loaded);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  /* The image's range is noted before the entry point runs. The callers later need it to tell
     which of two loaded sample copies a handle or an event belongs to. */
  Sample->ImageBase = (uintptr_t)Loaded->ImageBase;
  Sample->ImageSize = Loaded->ImageSize;
  Sample->Status = Boot->StartImage(Sample->Image, NULL, NULL);
  return EFI_SUCCESS;
}

/* Gives NULL when no table is installed. CheckLoadBefore counts on that to prove the withdrawal,
   and the other callers compare the result with the first instance's table. */
static const ZelSysProtocol *LocatedTable(QemuClient *Client) {
  void *Interface = NULL;
  if (EFI_ERROR(Client->BootServices->LocateProtocol(&kZelSysGuid, NULL, &Interface))) {
    return NULL;
  }
  return (const ZelSysProtocol *)Interface;
}

static void Format(char *Buffer, size_t Size, const char *Text, ...) {
  va_list Args;
  va_start(Args, Text);
  FormatText(Buffer, Size, Text, Args);
  va_end(Args);
}

/* A null handle gives 0 without reaching Ops, so a failed attach shows up as a failed check
   instead of a fault. Info may be stale when the result is 0. */
static int ReadInfo(DeviceHandle *Handle, SampleInfo *Info) {
  return Handle != NULL && Handle->Ops->Info(Handle, Info, sizeof *Info) == RES_OK;
}

/* Counts the complete message, line end included, in what the driver printed since Mark. The
   callers expect 1 when a table was there to register with and 0 when there was none. */
static int RegisteredLines(size_t Mark) {
  return DriverConsoleCount(
      Mark,
      "ZELLOG Device [0x0]: sample: module registered, i2c0 by ID and the PMIC 0 vadc by name\r\n");
}

/* ------------------------------------------------------------------ */
/* The sample's devices, through the ZelSys instance it registered with */
/* ------------------------------------------------------------------ */

static void CheckI2c(const ZelSysFuncTable *Funcs, const DriverInstance *Sample, int Show) {
  /* Taken before the first attach so that Init's line falls behind it. The same mark serves the
     later counts of the shut-down line, which must go from 0 to 1. */
  size_t Mark = DriverConsoleMark();
  DeviceHandle *First = NULL;
  DeviceHandle *Second = NULL;
  SampleInfo Info = {0};
  /* The order of the three checks matters: the handle is called through only after the attach
     succeeded and the handle was found to lie in this sample copy's image. */
  if (!CHECK_EQ(Funcs->AttachDeviceVersioned(0, ZELSYS_DEVICE_I2C0, SAMPLE_VERSION, &First), RES_OK,
                "the sample's I2C controller attaches by ID with its version") ||
      !CHECK(InsideImage(Sample, First), "the handle comes from the sample driver's image") ||
      !CHECK(ReadInfo(First, &Info), "the device fills its info record")) {
    return;
  }
  CHECK(Info.DeviceId == ZELSYS_DEVICE_I2C0 && Info.Version == SAMPLE_VERSION &&
            Info.RefCount == 1 && Info.Inits == 1,
        "info: ID, version, one client, Init ran once");
  /* NameLength 9 is the length of "/dev/i2c1" without its terminator. */
  CHECK(Info.Device.I2c.BusIndex == 0 && Info.Device.I2c.IrqId == 127 &&
            Info.Device.I2c.ClockKhz == 19200 && Info.Device.I2c.NameLength == 9,
        "the driver read CHIP_BUS_INDEX 0, CHIP_IRQ_ID 127, 19200 kHz and \"/dev/i2c1\"");
  CHECK_EQ(Info.Device.I2c.Environment, 0x103, "and ZelEnv 0x103 from the system list");
  CHECK_EQ(DriverConsoleCount(
               Mark, "ZELLOG Device [0x2000021]: sample: i2c bus 0 up, IRQ 127, 19200 kHz\r\n"),
           1, "Init logged the device's start");

  /* This attach names no version, yet it must reach the same device as the versioned one above,
     which the shared count below shows. */
  CHECK_EQ(Funcs->AttachDevice(ZELSYS_DEVICE_I2C0, &Second), RES_OK, "a second client attaches");
  CHECK(Second != NULL && Second != First, "with a handle of its own");
  /* The record is read through the second handle, but its counters belong to the device: RefCount
     goes from 1 to 2 while Inits stays at 1. */
  CHECK(ReadInfo(Second, &Info) && Info.RefCount == 2 && Info.Inits == 1,
        "the count reads 2 and Init did not run again");
  /* Kept for the closing message, since the next ReadInfo overwrites Info with a count of 1. */
  const uint32_t Clients = Info.RefCount;
  CHECK_EQ(Funcs->DetachDevice(Second), RES_OK, "the second client detaches");
  /* Reading through First also proves that detaching the second handle left the first one usable. */
  CHECK(ReadInfo(First, &Info) && Info.RefCount == 1, "the first client remains");
  /* The text is shorter than the one counted below, so a shut-down line with another device prefix
     would be noticed too. It has to be counted before First is detached. */
  CHECK_EQ(DriverConsoleCount(Mark, "sample: device down"), 0, "DeInit waits for the last client");
  /* First must not be used after this. Info is a local copy, so the message at the end can still
     print from it. */
  CHECK_EQ(Funcs->DetachDevice(First), RES_OK, "the last client detaches");
  CHECK_EQ(DriverConsoleCount(Mark, "ZELLOG Device [0x2000021]: sample: device down\r\n"), 1,
           "DeInit ran for the last client");
  if (!Show) {
    return;
  }
  Say("sample i2c 0x%08x by ID: bus %u, IRQ %u, %u kHz, ZelEnv 0x%x from the system list; "
      "%u clients, Init and DeInit once",
      ZELSYS_DEVICE_I2C0, Info.Device.I2c.BusIndex, Info.Device.I2c.IrqId, Info.Device.I2c.ClockKhz,
      Info.Device.I2c.Environment, Clients);
}

/* Follows CheckI2c's pattern with a single client: attach, read the record, detach, and count the
   console lines of Init and DeInit. The device is addressed by name here. */
static void CheckVadc(const ZelSysFuncTable *Funcs, const DriverInstance *Sample, int Show) {
  const size_t Mark = DriverConsoleMark();
  DeviceHandle *Handle = NULL;
  SampleInfo Info = {0};
  if (!CHECK_EQ(Funcs->AttachNamedDeviceVersioned(0, ZELSYS_DEVICE_CORE_HWENGINES_ADC_PMIC_0_VADC,
                                                  SAMPLE_VERSION, &Handle),
                RES_OK, "the sample's ADC attaches by name with its version") ||
      !CHECK(InsideImage(Sample, Handle), "from the sample driver's image") ||
      !CHECK(ReadInfo(Handle, &Info), "the device fills its info record")) {
    return;
  }
  /* A device attached by name reports ID 0, which is also why its console lines carry the prefix
     "Device [0x0]" where the I2C controller's carry its ID. */
  CHECK(Info.DeviceId == 0 && Info.RefCount == 1 && Info.Inits == 1, "info: by name, one client");
  CHECK(Info.Device.Vadc.SlaveId == 0 && Info.Device.Vadc.PeripheralBase == 0x3100 &&
            Info.Device.Vadc.FullScaleMv == 1875 && Info.Device.Vadc.Channels == 7,
        "the driver read its VADC_BSP structure: slave 0, base 0x3100, 1875 mV, 7 channels");
  CHECK_EQ(
      DriverConsoleCount(
          Mark, "ZELLOG Device [0x0]: sample: vadc 0x3100 up, 7 channels, 1875 mV full scale\r\n"),
      1, "Init logged the device's start");
  CHECK_EQ(Funcs->DetachDevice(Handle), RES_OK, "the client detaches");
  /* With one client the first detach is also the last one, so DeInit has to run at once. */
  CHECK_EQ(DriverConsoleCount(Mark, "ZELLOG Device [0x0]: sample: device down\r\n"), 1,
           "DeInit ran");
  if (!Show) {
    return;
  }
  Say("sample vadc \"%s\" by name: slave %u, base 0x%x, %u mV full scale, %u channels",
      ZELSYS_DEVICE_CORE_HWENGINES_ADC_PMIC_0_VADC, Info.Device.Vadc.SlaveId,
      Info.Device.Vadc.PeripheralBase, Info.Device.Vadc.FullScaleMv, Info.Device.Vadc.Channels);
}

/* Binds is the number of sample copies started so far. The context lives in the shared area and
   outlasts a single copy's registration, so its counters add up over both passes. */
static void CheckDoorbell(const ZelSysFuncTable *Funcs, const DriverInstance *Sample,
                          uint32_t Binds) {
  void *Context = NULL;
  if (!CHECK_EQ(Funcs->FindSharedContext(SAMPLE_CONTEXT_NAME, &Context), RES_OK,
                "the sample's shared context is found by name")) {
    return;
  }
  SampleShared *Shared = (SampleShared *)Context;
  /* Header.Size covers the header and the payload and is rounded up to a multiple of 16, as 100
     becomes 112 in client_shared.c. The equality therefore holds only while sizeof(SampleShared)
     is itself a multiple of 16. */
  CHECK(Shared->Magic == SAMPLE_CONTEXT_MAGIC && Shared->Header.Size == sizeof(SampleShared),
        "it holds the sample's status record");
  CHECK_EQ(Shared->Binds, Binds, "every sample instance counted itself in");
  /* Published while boot services run, and withdrawn as they end. */
  CHECK(InsideImage(Sample, (const void *)(uintptr_t)Shared->Doorbell),
        "the doorbell is the latest instance's event, published while boot services run");
  /* Rings is not assumed to start at 0, because the other pass rings through the same context. The
     check compares with this value plus one. */
  const uint32_t Rings = Shared->Rings;
  /* Gives 0x5A01 in the first pass and 0x5A02 in the second, so a LastRing left over from the
     first cannot satisfy the second. */
  const uint32_t Ring = 0x5A00u + Binds;
  const size_t Mark = DriverConsoleMark();
  /* The counters and the console are read right after this call, so the callback must have run by
     the time it returns. */
  CHECK_EQ(Funcs->ControlEvent(Shared->Doorbell, EVENT_CTRL_TRIGGER, Ring, 0, 0), RES_OK,
           "the client rings the doorbell");
  CHECK(Shared->Rings == Rings + 1 && Shared->LastRing == Ring,
        "the callback counted the ring in the shared context");
  /* With Ring 0x5A01 the line takes 56 characters and a terminator, which fits in 64. A longer
     message needs a larger buffer, or the count below would search for a cut-off line. */
  char Line[64];
  Format(Line, sizeof Line, "ZELLOG Device [0x0]: sample: doorbell rung with 0x%X\r\n", Ring);
  CHECK_EQ(DriverConsoleCount(Mark, Line), 1, "and logged it");
  Say("sample doorbell rung with 0x%X: \"%s\" counts %u instance(s), %u ring(s)", Ring,
      SAMPLE_CONTEXT_NAME, Shared->Binds, Shared->Rings);
}

/* Show: print what the devices report (once is enough for the demo). The
 * sample's devices and their configuration are boards/target.yaml's: on
 * another board only its shared context is checked. */
static void CheckSampleDevices(const ZelSysFuncTable *Funcs, const DriverInstance *Sample,
                               uint32_t Binds, int Show) {
  if (ZELSYS_DEFAULT_BOARD) {
    CheckI2c(Funcs, Sample, Show);
    CheckVadc(Funcs, Sample, Show);
  }
  CheckDoorbell(Funcs, Sample, Binds);
}

/* ------------------------------------------------------------------ */
/* After ZelSys                                                         */
/* ------------------------------------------------------------------ */

static int CheckLoadAfter(QemuClient *Client, DriverInstance *Sample) {
  /* The sample is expected to bind to the table LocateProtocol returns, while the device checks
     below go through Client->Funcs. Both must mean the first instance, or the devices would be
     looked for in the wrong one. */
  if (!CHECK(LocatedTable(Client) == Client->Driver.Protocol,
             "LocateProtocol hands out the first instance's table")) {
    return 0;
  }
  const size_t Mark = DriverConsoleMark();
  if (!CHECK_EQ(StartSample(Client, Sample), EFI_SUCCESS, "SampleDriver.efi loads") ||
      !CHECK_EQ(Sample->Status, EFI_SUCCESS, "its start-up status is 0")) {
    return 0;
  }
  /* Counted before the device checks and straight after the start: with a table already present,
     no later event may be needed for the registration. */
  CHECK_EQ(RegisteredLines(Mark), 1, "it registered its module at once");
  Say("SampleDriver.efi loaded after ZelSys: found the first instance's table, registered");
  CheckSampleDevices(Client->Funcs, Sample, 1, 1);
  /* Says that the sample is loaded and started, not that its device checks passed. CheckLoadBefore
     needs just that, since it uses the image range in Sample. */
  return 1;
}

/* ------------------------------------------------------------------ */
/* Before ZelSys                                                        */
/* ------------------------------------------------------------------ */

typedef struct Tables {
  /* The number of valid entries in Interfaces. After a partial withdrawal it covers just the
     tables that were really removed. */
  uint64_t Count;
  void *Interfaces[MAX_TABLES];
} Tables;

/* Uninstalls every ZelSys table and notes them in their order. */
static int WithdrawTables(QemuClient *Client, Tables *Withdrawn) {
  EFI_BOOT_SERVICES *Boot = Client->BootServices;
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer = (EFI_LOCATE_HANDLE_BUFFER)Boot->LocateHandleBuffer;
  EFI_UNINSTALL_PROTOCOL_INTERFACE Uninstall =
      (EFI_UNINSTALL_PROTOCOL_INTERFACE)Boot->UninstallProtocolInterface;
  EFI_HANDLE *Handles = NULL;
  uint64_t Count = 0;
  /* Set before the first possible return, so that RestoreTables can be called after a failure and
     then finds an empty list. Finding no ZelSys table at all counts as a failure too. */
  Withdrawn->Count = 0;
  if (EFI_ERROR(LocateHandleBuffer(EFI_LOCATE_BY_PROTOCOL, &kZelSysGuid, NULL, &Count, &Handles))) {
    return 0;
  }
  /* With more than MAX_TABLES handles the loop does not start and no table is withdrawn, so none
     can be lost for want of a slot. */
  int Ok = Count <= MAX_TABLES;
  for (uint64_t Index = 0; Ok && Index < Count; ++Index) {
    void *Interface = NULL;
    /* The interface pointer is fetched first because the uninstall call must name it and because
       it is what RestoreTables later installs. The first failure ends the loop. */
    Ok = !EFI_ERROR(Boot->HandleProtocol(Handles[Index], &kZelSysGuid, &Interface)) &&
         !EFI_ERROR(Uninstall(Handles[Index], &kZelSysGuid, Interface));
    if (Ok) {
      /* Noted after the uninstall succeeded; a table that is still installed would otherwise be
         installed a second time. */
      Withdrawn->Interfaces[Withdrawn->Count++] = Interface;
    }
  }
  /* The firmware allocates the handle list and leaves it to the caller to free. It is freed
     whether or not the withdrawal succeeded. */
  Boot->FreePool(Handles);
  return Ok;
}

/* Installs the tables again, each on a new handle, in their order. */
static int RestoreTables(QemuClient *Client, const Tables *Withdrawn) {
  int Ok = 1;
  for (uint64_t Index = 0; Index < Withdrawn->Count; ++Index) {
    /* A null handle makes the firmware create a new one. Reusing the variable across rounds would
       instead try to put a second ZelSys table on the same handle, which the firmware refuses. */
    EFI_HANDLE Handle = NULL;
    /* The loop goes on after a failure, so one table that cannot be installed does not keep the
       rest away. */
    Ok &= !EFI_ERROR(Client->BootServices->InstallProtocolInterface(
        &Handle, &kZelSysGuid, EFI_NATIVE_INTERFACE, Withdrawn->Interfaces[Index]));
  }
  return Ok;
}

static void CheckLoadBefore(QemuClient *Client, const DriverInstance *After) {
  Tables Earlier;
  Tables Fresh;
  DriverInstance Sample;
  DriverInstance ZelSys;
  /* Even a failed withdrawal may have removed some tables, so they are put back before giving up. */
  if (!CHECK(WithdrawTables(Client, &Earlier), "every ZelSys table is withdrawn for a while")) {
    RestoreTables(Client, &Earlier);
    return;
  }
  CHECK(LocatedTable(Client) == NULL, "no ZelSys table is visible");

  size_t Mark = DriverConsoleMark();
  /* The start status is checked only if the image loaded. A success with no table present means
     that the sample is waiting, not that it has registered. */
  const int Started = CHECK_EQ(StartSample(Client, &Sample), EFI_SUCCESS,
                               "SampleDriver.efi loads a second time, before ZelSys") &&
                      CHECK_EQ(Sample.Status, EFI_SUCCESS, "its start-up status is 0");
  CHECK_EQ(RegisteredLines(Mark), 0, "it found no table and registered nothing");
  Say("SampleDriver.efi loaded before ZelSys (%llu tables withdrawn): waiting for the protocol",
      Earlier.Count);

  Mark = DriverConsoleMark();
  /* The earlier tables must still be away here: installing one of them would also signal the
     protocol's arrival, and the waiting sample could bind to an old instance. Protocol is checked
     because the code below goes through it. */
  const int ZelSysStarted =
      CHECK_EQ(StartDriverInstance(Client, &ZelSys), EFI_SUCCESS, "a new ZelSys instance loads") &&
      CHECK(ZelSys.Protocol != NULL, "and installs its table");
  if (Started && ZelSysStarted) {
    CHECK_EQ(ZelSys.Status, EFI_SUCCESS, "its start-up status is 0");
    CHECK_EQ(RegisteredLines(Mark), 1,
             "the install notification registered the waiting sample with it");
    Say("ZelSys started: the waiting sample registered with the new instance, "
        "its devices report the same");
    /* Binds is 2 because both sample copies found the same shared context, each through its own
       ZelSys instance. Show is 0, so the device details are not printed again. */
    CheckSampleDevices(&ZelSys.Protocol->Funcs, &Sample, 2, 0);
  }
  if (Started && ZelSysStarted && ZELSYS_DEFAULT_BOARD) {
    /* The first instance still routes to the sample loaded after it. */
    DeviceHandle *Handle = NULL;
    /* Client->Funcs points straight at the first instance's functions, so it works although that
       table is withdrawn at this moment. Uninstalling removes the firmware's entry, not the table. */
    CHECK_EQ(Client->Funcs->AttachDevice(ZELSYS_DEVICE_I2C0, &Handle), RES_OK,
             "the first instance attaches the I2C controller too");
    /* Both images hold the same driver, so the address range is what tells them apart. The handle
       must lie in the first copy and outside the second. */
    CHECK(InsideImage(After, Handle) && !InsideImage(&Sample, Handle),
          "through the sample instance that registered with it");
    CHECK_EQ(Client->Funcs->DetachDevice(Handle), RES_OK, "and detaches it");
    Say("the first instance still attaches 0x%08x through the sample loaded after it",
        ZELSYS_DEVICE_I2C0);
  }

  /* The new table goes behind the earlier ones, so that LocateProtocol
   * hands out the first instance's table again. */
  const int Withdrawn = WithdrawTables(Client, &Fresh);
  const int Restored = RestoreTables(Client, &Earlier) && RestoreTables(Client, &Fresh);
  CHECK(Withdrawn && Restored, "every table is installed again");
  CHECK(LocatedTable(Client) == Client->Driver.Protocol,
        "LocateProtocol hands out the first instance's table again");
  Say("tables installed again in their order, the new instance's last");
}

void RunSampleChecks(QemuClient *Client) {
  /* Firmware file paths are 16-bit strings with backslashes, hence the u literal and its cast to
     CHAR16. */
  static const CHAR16 *const Path = (const CHAR16 *)u"\\EFI\\BOOT\\SampleDriver.efi";
  if (!CHECK_EQ(ReadBootFile(Client, Path, &gSampleFile, &gSampleFileSize), EFI_SUCCESS,
                "SampleDriver.efi is read from the boot volume")) {
    return;
  }
  /* Filled in by CheckLoadAfter and kept here because the second pass compares a handle with this
     copy's image range. */
  DriverInstance After;
  if (CheckLoadAfter(Client, &After)) {
    CheckLoadBefore(Client, &After);
  }
}
