/*
 * VirtProbe.efi: the qemu-virt drivers' client in their boot with
 * zelsys-run, a driver image started after them. Its entry uses the
 * devices through ZelSys as any client driver would and writes what it got
 * on its console, for the check after the run (samples/virt/virt_check.py)
 * to compare with what QEMU was given:
 *
 *   rtc <seconds> <firmware seconds>       PL031's clock (QEMU's -rtc base)
 *                                          and the firmware's GetTime
 *   alarm <seconds> <armed> <fired> <delay ticks> <frequency> <call ticks>
 *         <callbacks> <callback seconds> <callback delay> <callback fired>
 *                                          an alarm ALARM_SECONDS ahead: what
 *                                          WaitAlarm measured, the ticks the
 *                                          call took and what its callback
 *                                          event was given
 *   busywait <asked us> <returned> <ticks> <frequency>
 *                                          ZelSys's busy-wait on the counter
 *   fw_cfg <name> <size> <fnv1a> dma|bytes  the file given to -fw_cfg, read
 *                                           by DMA and byte by byte
 *   virtio <bytes> <fnv1a>                  what it wrote to the console
 *                                           (the -chardev file)
 *   disk <sectors> <block> read <lba> <bytes> <fnv1a> wrote <lba> <bytes>
 *        <seed> <in flight>                 the virtio block device's disk
 *                                           (-drive file=...): what it read,
 *                                           what it wrote and flushed (the
 *                                           bytes DiskPattern makes of the
 *                                           seed), requests held at once
 *
 * Each line starts with "probe: "; a step that fails says so and the entry
 * returns an error, which zelsys-run reports as an image that did not start.
 */
#include <stdint.h>

#include "fw_cfg.h"
#include "pl031.h"
#include "run_platform.h"
#include "target_config.h"
#include "virtio_blk.h"
#include "virtio_console.h"
#include "zelsys/uefi_boot.h"
#include "zelsys/zelsys.h"

EFI_STATUS EFIAPI VirtProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#define PROBE_FILE "opt/zelsys/blob"
/* The alarm asked of the clock and the busy-wait measured, for the check. */
#define ALARM_SECONDS 3u
#define BUSY_WAIT_MICROSECONDS 10000u

static EFI_SYSTEM_TABLE *gSystem;

static void Line(const RunText *Text) {
  CHAR16 Wide[sizeof Text->Buffer + 3];
  uint32_t Used = 0;
  for (uint32_t Index = 0; Index < Text->Used; ++Index) {
    Wide[Used++] = (CHAR16)(uint8_t)Text->Buffer[Index];
  }
  Wide[Used++] = '\r';
  Wide[Used++] = '\n';
  Wide[Used] = 0;
  gSystem->ConOut->OutputString(gSystem->ConOut, Wide);
}

static int Failed(const char *What, ZelSysResult Result) {
  RunText Text = {{0}, 0};
  RunTextAdd(&Text, "probe: FAILED ");
  RunTextAdd(&Text, What);
  RunTextAdd(&Text, ": result ");
  RunTextAddDec(&Text, Result);
  Line(&Text);
  return 0;
}

/* FNV-1a, which the check computes over QEMU's files. */
static uint32_t Fnv1a(const uint8_t *Bytes, uint64_t Length) {
  uint32_t Hash = 2166136261u;
  for (uint64_t Index = 0; Index < Length; ++Index) {
    Hash = (Hash ^ Bytes[Index]) * 16777619u;
  }
  return Hash;
}

static uint64_t CounterTicks(void) {
  uint64_t Value;
  __asm__ volatile("isb\n\tmrs %0, cntpct_el0" : "=r"(Value) : : "memory");
  return Value;
}

static uint64_t CounterFrequency(void) {
  uint64_t Value;
  __asm__ volatile("mrs %0, cntfrq_el0" : "=r"(Value));
  return Value;
}

/* The firmware's EFI_TIME and GetTime, as the runtime services hold them. */
typedef struct ProbeTime {
  uint16_t Year;
  uint8_t Month;
  uint8_t Day;
  uint8_t Hour;
  uint8_t Minute;
  uint8_t Second;
  uint8_t Pad1;
  uint32_t Nanosecond;
  int16_t TimeZone;
  uint8_t Daylight;
  uint8_t Pad2;
} ProbeTime;
typedef EFI_STATUS(EFIAPI *ProbeGetTime)(ProbeTime *Time, void *Capabilities);

/* Days since 1970-01-01 of a civil date (proleptic Gregorian). */
static int64_t DaysFromCivil(int64_t Year, unsigned Month, unsigned Day) {
  Year -= Month <= 2;
  const int64_t Era = (Year >= 0 ? Year : Year - 399) / 400;
  const unsigned YearOfEra = (unsigned)(Year - Era * 400);
  const unsigned DayOfYear = (153 * (Month > 2 ? Month - 3 : Month + 9) + 2) / 5 + Day - 1;
  const unsigned DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + (int64_t)DayOfEra - 719468;
}

static int64_t EpochOf(const ProbeTime *Time) {
  return DaysFromCivil(Time->Year, Time->Month, Time->Day) * 86400 + (int64_t)Time->Hour * 3600 +
         (int64_t)Time->Minute * 60 + Time->Second;
}

/* What the alarm's callback event was given. */
typedef struct AlarmSeen {
  uint32_t Calls;
  uint32_t Seconds;
  uint64_t DelayTicks;
  uint32_t FiredAt;
} AlarmSeen;
static AlarmSeen gAlarmSeen;

static ZelSysResult ZELSYS_API OnAlarm(uint64_t Context, uint32_t Seconds, uint64_t DelayTicks,
                                       uint32_t FiredAt) {
  AlarmSeen *Seen = (AlarmSeen *)(uintptr_t)Context;
  ++Seen->Calls;
  Seen->Seconds = Seconds;
  Seen->DelayTicks = DelayTicks;
  Seen->FiredAt = FiredAt;
  return RES_OK;
}

/* An alarm ALARM_SECONDS ahead with a callback event; the line says what
 * the driver measured, how long the call took and what the callback got. */
static ZelSysResult ProbeAlarm(const ZelSysFuncTable *Funcs, DeviceHandle *Rtc) {
  EventObject Storage = {0};
  ZelSysHandle Event = 0;
  Pl031Alarm Alarm = {0};
  gAlarmSeen = (AlarmSeen){0};
  ZelSysResult Result = Funcs->CreateEvent(EVENT_ATTR_CALLBACK, &Event, &Storage);
  if (Result == RES_OK) {
    Result = Funcs->SetEventCallback(Event, OnAlarm, (uint64_t)(uintptr_t)&gAlarmSeen);
  }
  if (Result != RES_OK) {
    Failed("rtc alarm event", Result);
    return Result;
  }
  const uint64_t Before = CounterTicks();
  Result = PL031_OPS(Rtc)->WaitAlarm(Rtc, ALARM_SECONDS, Event, &Alarm);
  const uint64_t Around = CounterTicks() - Before;
  if (Result != RES_OK) {
    Failed("rtc WaitAlarm", Result);
    return Result;
  }
  RunText Text = {{0}, 0};
  const uint64_t Figures[] = {Alarm.Seconds,     Alarm.ArmedAt,      Alarm.FiredAt,
                              Alarm.DelayTicks,  Alarm.Frequency,    Around,
                              gAlarmSeen.Calls,  gAlarmSeen.Seconds, gAlarmSeen.DelayTicks,
                              gAlarmSeen.FiredAt};
  RunTextAdd(&Text, "probe: alarm");
  for (uint32_t Index = 0; Index < sizeof Figures / sizeof Figures[0]; ++Index) {
    RunTextAdd(&Text, " ");
    RunTextAddDec(&Text, (int64_t)Figures[Index]);
  }
  Line(&Text);
  return RES_OK;
}

static int ProbeRtc(const ZelSysFuncTable *Funcs, EFI_SYSTEM_TABLE *System) {
  EFI_RUNTIME_SERVICES *Runtime = System->RuntimeServices;
  DeviceHandle *Rtc = NULL;
  uint32_t Seconds = 0;
  ProbeTime Time = {0};
  ZelSysResult Result = Funcs->AttachDeviceVersioned(0, ZELSYS_DEVICE_RTC, PL031_VERSION, &Rtc);
  if (Result != RES_OK) {
    return Failed("rtc attach", Result);
  }
  Result = PL031_OPS(Rtc)->ReadTime(Rtc, &Seconds);
  const EFI_STATUS TimeStatus = ((ProbeGetTime)Runtime->GetTime)(&Time, NULL);
  if (Result != RES_OK) {
    Funcs->DetachDevice(Rtc);
    return Failed("rtc ReadTime", Result);
  }
  if (EFI_ERROR(TimeStatus)) {
    Funcs->DetachDevice(Rtc);
    return Failed("the firmware's GetTime", RES_FAIL);
  }
  RunText Text = {{0}, 0};
  RunTextAdd(&Text, "probe: rtc ");
  RunTextAddDec(&Text, Seconds);
  RunTextAdd(&Text, " ");
  RunTextAddDec(&Text, EpochOf(&Time));
  Line(&Text);
  Result = ProbeAlarm(Funcs, Rtc);
  Funcs->DetachDevice(Rtc);
  return Result == RES_OK;
}

/* ZelSys's busy-wait against the counter: the board counts at CNTFRQ. */
static int ProbeBusyWait(const ZelSysFuncTable *Funcs, EFI_SYSTEM_TABLE *System) {
  (void)System;
  const uint64_t Before = CounterTicks();
  const uint64_t Returned = Funcs->BusyWait(BUSY_WAIT_MICROSECONDS);
  const uint64_t Elapsed = CounterTicks() - Before;
  RunText Text = {{0}, 0};
  RunTextAdd(&Text, "probe: busywait ");
  RunTextAddDec(&Text, BUSY_WAIT_MICROSECONDS);
  RunTextAdd(&Text, " ");
  RunTextAddDec(&Text, (int64_t)Returned);
  RunTextAdd(&Text, " ");
  RunTextAddDec(&Text, (int64_t)Elapsed);
  RunTextAdd(&Text, " ");
  RunTextAddDec(&Text, (int64_t)CounterFrequency());
  Line(&Text);
  return 1;
}

static void FileLine(const FwCfgFile *File, const uint8_t *Bytes, const char *How) {
  RunText Text = {{0}, 0};
  RunTextAdd(&Text, "probe: fw_cfg ");
  RunTextAdd(&Text, PROBE_FILE);
  RunTextAdd(&Text, " ");
  RunTextAddDec(&Text, File->Size);
  RunTextAdd(&Text, " ");
  RunTextAddHex(&Text, Fnv1a(Bytes, File->Size));
  RunTextAdd(&Text, " ");
  RunTextAdd(&Text, How);
  Line(&Text);
}

static int ProbeFwCfg(const ZelSysFuncTable *Funcs, EFI_SYSTEM_TABLE *System) {
  EFI_BOOT_SERVICES *Boot = System->BootServices;
  DeviceHandle *Cfg = NULL;
  FwCfgFile File = {0};
  uint8_t *Buffer = NULL;
  uint64_t Ticks = 0;
  ZelSysResult Result = Funcs->AttachDeviceVersioned(0, ZELSYS_DEVICE_FW_CFG, FW_CFG_VERSION, &Cfg);
  if (Result != RES_OK) {
    return Failed("fw_cfg attach", Result);
  }
  Result = FW_CFG_OPS(Cfg)->FindFile(Cfg, PROBE_FILE, &File);
  if (Result == RES_OK &&
      EFI_ERROR(Boot->AllocatePool(EfiBootServicesData, File.Size + 1u, (void **)&Buffer))) {
    Result = RES_FAIL;
  }
  if (Result == RES_OK) {
    Result = FW_CFG_OPS(Cfg)->ReadDma(Cfg, File.Select, Buffer, File.Size, &Ticks);
    if (Result == RES_OK) {
      FileLine(&File, Buffer, "dma");
      Result = FW_CFG_OPS(Cfg)->ReadBytes(Cfg, File.Select, Buffer, File.Size, &Ticks);
    }
    if (Result == RES_OK) {
      FileLine(&File, Buffer, "bytes");
    }
  }
  if (Buffer != NULL) {
    Boot->FreePool(Buffer);
  }
  Funcs->DetachDevice(Cfg);
  return Result == RES_OK ? 1 : Failed("fw_cfg " PROBE_FILE, Result);
}

static int ProbeConsole(const ZelSysFuncTable *Funcs, EFI_SYSTEM_TABLE *System) {
  (void)System;
  static const char Sent[] =
      "zelsys-run: the qemu-virt drivers' probe, through the virtio "
      "console\r\nsecond line\r\n";
  DeviceHandle *Console = NULL;
  ZelSysResult Result =
      Funcs->AttachNamedDeviceVersioned(0, VIRTIO_CONSOLE_NAME, VIRTIO_CONSOLE_VERSION, &Console);
  if (Result != RES_OK) {
    return Failed("virtio attach", Result);
  }
  Result = VIRTIO_CONSOLE_OPS(Console)->Write(Console, Sent, sizeof Sent - 1);
  Funcs->DetachDevice(Console);
  if (Result != RES_OK) {
    return Failed("virtio Write", Result);
  }
  RunText Text = {{0}, 0};
  RunTextAdd(&Text, "probe: virtio ");
  RunTextAddDec(&Text, (int64_t)(sizeof Sent - 1));
  RunTextAdd(&Text, " ");
  RunTextAddHex(&Text, Fnv1a((const uint8_t *)Sent, sizeof Sent - 1));
  Line(&Text);
  return 1;
}

/* The disk: its first DISK_READ_BYTES read, DISK_WRITE_BYTES written at
 * DISK_WRITE_SECTOR (beyond them) and flushed. The written bytes come
 * from a seed of the counter, so each boot writes other bytes than the
 * last. */
#define DISK_READ_BYTES (256u * 1024u)
#define DISK_WRITE_SECTOR 4096u
#define DISK_WRITE_BYTES 4096u

static uint8_t DiskPattern(uint32_t Seed, uint32_t Index) {
  return (uint8_t)((Seed * 2654435761u + Index * 40503u) >> 11);
}

static int ProbeDisk(const ZelSysFuncTable *Funcs, EFI_SYSTEM_TABLE *System) {
  EFI_BOOT_SERVICES *Boot = System->BootServices;
  DeviceHandle *Disk = NULL;
  ZelSysResult Attached =
      Funcs->AttachNamedDeviceVersioned(0, VIRTIO_BLK_NAME, VIRTIO_BLK_VERSION, &Disk);
  if (Attached != RES_OK) {
    return Failed("disk attach", Attached);
  }
  const VirtioBlkOps *Ops = VIRTIO_BLK_OPS(Disk);
  VirtioBlkMedia Media;
  uint8_t *Buffer = NULL;
  int32_t Result = Ops->Media(Disk, &Media);
  const uint64_t WriteLba =
      Result == VIRTIO_BLK_OK ? DISK_WRITE_SECTOR * 512ull / Media.BlockSize : 0;
  if (Result == VIRTIO_BLK_OK &&
      (EFI_ERROR(Boot->AllocatePool(EfiBootServicesData, DISK_READ_BYTES, (void **)&Buffer)) ||
       Buffer == NULL)) {
    Result = VIRTIO_BLK_BAD_REQUEST;
  }
  uint32_t ReadDigest = 0;
  if (Result == VIRTIO_BLK_OK) {
    Result = Ops->Read(Disk, 0, Buffer, DISK_READ_BYTES);
    ReadDigest = Fnv1a(Buffer, DISK_READ_BYTES);
  }
  const uint32_t Seed = (uint32_t)CounterTicks() | 1u;
  if (Result == VIRTIO_BLK_OK) {
    for (uint32_t Index = 0; Index < DISK_WRITE_BYTES; ++Index) {
      Buffer[Index] = DiskPattern(Seed, Index);
    }
    Result = Ops->Write(Disk, WriteLba, Buffer, DISK_WRITE_BYTES);
  }
  if (Result == VIRTIO_BLK_OK) {
    Result = Ops->Flush(Disk);
  }
  VirtioBlkInfo Info;
  if (Result == VIRTIO_BLK_OK && Disk->Ops->Info(Disk, &Info, sizeof Info) != RES_OK) {
    Result = VIRTIO_BLK_NOT_STARTED;
  }
  if (Buffer != NULL) {
    Boot->FreePool(Buffer);
  }
  Funcs->DetachDevice(Disk);
  if (Result != VIRTIO_BLK_OK) {
    return Failed("disk", (ZelSysResult)Result);
  }
  RunText Text = {{0}, 0};
  RunTextAdd(&Text, "probe: disk ");
  RunTextAddDec(&Text, (int64_t)Media.Sectors);
  RunTextAdd(&Text, " ");
  RunTextAddDec(&Text, Media.BlockSize);
  RunTextAdd(&Text, " read 0 ");
  RunTextAddDec(&Text, DISK_READ_BYTES);
  RunTextAdd(&Text, " ");
  RunTextAddHex(&Text, ReadDigest);
  RunTextAdd(&Text, " wrote ");
  RunTextAddDec(&Text, (int64_t)WriteLba);
  RunTextAdd(&Text, " ");
  RunTextAddDec(&Text, DISK_WRITE_BYTES);
  RunTextAdd(&Text, " ");
  RunTextAddDec(&Text, Seed);
  RunTextAdd(&Text, " ");
  RunTextAddDec(&Text, Info.MostInFlight);
  Line(&Text);
  return 1;
}

/* The probe's steps in their order, the busy-wait first (nothing else
 * runs yet). A table in the image's data, as a driver's operation table is:
 * its addresses are relocated where the firmware loads the image. */
typedef int (*ProbeStep)(const ZelSysFuncTable *Funcs, EFI_SYSTEM_TABLE *System);
ProbeStep gVirtProbeSteps[] = {ProbeBusyWait, ProbeRtc, ProbeFwCfg, ProbeConsole, ProbeDisk};

EFI_STATUS EFIAPI VirtProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  static const EFI_GUID ZelSysGuid = ZELSYS_PROTOCOL_GUID_INIT;
  (void)ImageHandle;
  gSystem = SystemTable;
  EFI_BOOT_SERVICES *Boot = SystemTable->BootServices;
  ZelSysProtocol *ZelSys = NULL;
  ZelSysFuncTable *Funcs = NULL;
  if (EFI_ERROR(Boot->LocateProtocol(&ZelSysGuid, NULL, (void **)&ZelSys)) || ZelSys == NULL) {
    Failed("no ZelSys protocol", RES_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  const ZelSysResult Result = ZelSys->RegisterModule(NULL, NULL, &Funcs);
  if (Result != RES_OK || Funcs == NULL) {
    Failed("RegisterModule", Result);
    return EFI_NOT_FOUND;
  }
  int Ok = 1;
  for (uint32_t Step = 0; Step < sizeof gVirtProbeSteps / sizeof gVirtProbeSteps[0]; ++Step) {
    Ok &= gVirtProbeSteps[Step](Funcs, SystemTable);
  }
  return Ok ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
