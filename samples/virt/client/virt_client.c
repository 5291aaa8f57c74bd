/*
 * VirtClient: the qemu-virt board's boot test. A UEFI application that
 * plays the platform for ZelSys.efi (the QEMU client's platform pieces:
 * serial capture, loader block, shared memory), starts it, loads the three
 * device drivers of samples/virt/ as images of their own, attaches their
 * devices and checks what they report against ground truth that the host
 * script (run_virt.py) put on the boot volume and on QEMU's command line:
 *
 *   busy-wait ZelSys's 10 ms busy-wait against the counter (CNTPCT at
 *             CNTFRQ): the board counts at the counter's own frequency;
 *   PL031     the clock against RTCBASE.TXT (QEMU's -rtc base) and against
 *             the firmware's GetTime; an alarm's delay on the counter;
 *   fw_cfg    the file opt/zelsys/blob, read by DMA and byte by byte,
 *             against BLOB.BIN, the same file on the boot volume;
 *   virtio    ZelSys's log lines of this run written to the console; the
 *             host compares the console's file with them.
 *
 * This is glue until the driver kit's run command boots driver images.
 */
#include "client.h"
#include "fw_cfg.h"
#include "pl031.h"
#include "target_config.h"
#include "virtio_console.h"

/* Runs one straight sequence of checks, from efi_main through RunChecks to a power-off, and
   reports totals whatever the outcome. The stages share one client record: efi_main fills in the
   firmware tables, and RunChecks adds the started driver and its function table, which the device
   checks then call through. Order matters: the service table must exist before the driver images
   start, and the log mark is taken before they load so that their lines belong to the text sent at
   the end. A failed precondition returns early from its own stage, while other failed checks let
   the stage go on. Each device stage attaches its device, compares what it reports with an
   independent source and detaches it. */
EFI_STATUS EFIAPI efi_main(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/* The alarm the client asks the clock for, in seconds. */
#define ALARM_SECONDS 3u
/* fw_cfg reads of the file each way, for their times. */
#define TIMING_ROUNDS 5

/* Static storage starts zeroed, so fields that efi_main does not set are zero or NULL until a
   later step fills them. */
static QemuClient gClient;

/* ------------------------------------------------------------------ */
/* Helpers                                                             */
/* ------------------------------------------------------------------ */

typedef struct EfiTime {
  /* The fields follow the UEFI EFI_TIME layout, 16 bytes in all, because the firmware writes
     straight into this structure. Changing a width or the order would shift the values after it. */
  uint16_t Year;
  uint8_t Month;
  uint8_t Day;
  uint8_t Hour;
  uint8_t Minute;
  uint8_t Second;
  /* Fills offset 7 so that Nanosecond lies at offset 8, on its natural alignment. */
  uint8_t Pad1;
  uint32_t Nanosecond;
  int16_t TimeZone;
  uint8_t Daylight;
  uint8_t Pad2;
} EfiTime;
typedef EFI_STATUS(EFIAPI *EfiGetTime)(EfiTime *Time, void *Capabilities);

/* The isb keeps the processor from reading the counter ahead of earlier instructions, and the
   memory clobber keeps the compiler from moving memory accesses across the read. Without them a
   measured interval could leave out part of the work it brackets. */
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
/* Multiplies before dividing to keep the fraction of a second: 187500000 ticks at 62.5 MHz give
   3000 ms. The result is rounded down. */
static uint64_t Milliseconds(uint64_t Ticks) { return Ticks * 1000u / CounterFrequency(); }

/* Days since 1970-01-01 of a civil date (proleptic Gregorian). */
static int64_t DaysFromCivil(int64_t Year, unsigned Month, unsigned Day) {
  /* Counts years from March, so that January and February belong to the year before and a leap day
     comes last in its year. */
  Year -= Month <= 2;
  /* Division truncates toward zero, so negative years are shifted by 399 to land in the 400-year
     era below. */
  const int64_t Era = (Year >= 0 ? Year : Year - 399) / 400;
  const unsigned YearOfEra = (unsigned)(Year - Era * 400);
  /* Gives the day within the March-based year, from 0. The 153 / 5 step reproduces the 31 and 30
     day months: 1 March gives 2 / 5 = 0, 1 April 155 / 5 = 31, 1 May 308 / 5 = 61. */
  const unsigned DayOfYear = (153 * (Month > 2 ? Month - 3 : Month + 9) + 2) / 5 + Day - 1;
  const unsigned DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  /* An era has 146097 days, and 719468 days lie between 0000-03-01 and the epoch. For 1970-01-01
     the year becomes 1969, era 4, year of era 369, day of year 306 and day of era 135080; 4 *
     146097 + 135080 - 719468 = 0. */
  return Era * 146097 + (int64_t)DayOfEra - 719468;
}

/* Takes the fields as UTC: TimeZone, Daylight and Nanosecond do not enter the result. Dates before
   1970 would wrap in the unsigned conversion. */
static uint64_t EpochOf(const EfiTime *Time) {
  return (uint64_t)DaysFromCivil(Time->Year, Time->Month, Time->Day) * 86400u +
         (uint64_t)Time->Hour * 3600u + (uint64_t)Time->Minute * 60u + Time->Second;
}

/* Stops at the first character that is no digit, so a line end after the number does no harm, and
   Length bounds the scan because file contents carry no terminator. Empty text gives 0. */
static uint64_t ParseDecimal(const char *Text, uint64_t Length) {
  uint64_t Value = 0;
  for (uint64_t Index = 0; Index < Length && Text[Index] >= '0' && Text[Index] <= '9'; ++Index) {
    Value = Value * 10 + (uint64_t)(Text[Index] - '0');
  }
  return Value;
}

/* FNV-1a: a digest the host script computes as well. */
static uint32_t Fnv1a(const uint8_t *Bytes, uint64_t Length) {
  uint32_t Hash = 2166136261u;
  for (uint64_t Index = 0; Index < Length; ++Index) {
    /* The product wraps modulo 2^32, which is part of the algorithm; the exclusive-or has to come
       before the multiplication. Empty input leaves the starting value. */
    Hash = (Hash ^ Bytes[Index]) * 16777619u;
  }
  return Hash;
}

/* Returns Length when the ranges are equal, so callers compare the result with the length; a
   smaller value is the index of the first mismatch. */
static uint64_t FirstDifference(const uint8_t *First, const uint8_t *Second, uint64_t Length) {
  for (uint64_t Index = 0; Index < Length; ++Index) {
    if (First[Index] != Second[Index]) {
      return Index;
    }
  }
  return Length;
}

/* Reports two outcomes apart: the return value tells whether the image was read and loaded, and
   *Status is what its entry point returned. *Status stays untouched if loading fails, so the
   caller presets it. */
static EFI_STATUS StartImageFile(QemuClient *Client, const CHAR16 *Path, EFI_STATUS *Status) {
  void *File = NULL;
  uint64_t Size = 0;
  EFI_STATUS Result = ReadBootFile(Client, Path, &File, &Size);
  if (EFI_ERROR(Result)) {
    return Result;
  }
  EFI_HANDLE Image = NULL;
  Result = Client->BootServices->LoadImage(0, Client->ImageHandle, NULL, File, Size, &Image);
  /* LoadImage has built its own copy of the image by now, so the file buffer can go, and freeing
     it before the error check covers both paths. */
  Client->BootServices->FreePool(File);
  if (EFI_ERROR(Result)) {
    return Result;
  }
  *Status = Client->BootServices->StartImage(Image, NULL, NULL);
  return EFI_SUCCESS;
}

/* The first "reg" record of a device, as the client reads the database. */
static uint64_t DatabaseBase(const ZelSysFuncTable *Funcs, uint32_t DeviceId) {
  PropertyHandle Handle;
  PropertyValue Value;
  if (Funcs->GetPropertyHandle(DeviceId, &Handle) != RES_OK ||
      Funcs->GetPropertyValue(&Handle, "reg", 0, &Value) != RES_OK) {
    return 0;
  }
  return ((const DtRegA2S2 *)Value.Value.Struct)->Address;
}

/* ------------------------------------------------------------------ */
/* Busy-wait                                                           */
/* ------------------------------------------------------------------ */

/* The board counts busy-waits at the counter's own frequency
 * (counter_frequency_hz: 0, CNTFRQ_EL0), so a wait lasts its time on
 * CNTPCT; at a fixed 19.2 MHz it would last 0.31 of it under QEMU's
 * 62.5 MHz counter. The upper bound is loose on purpose: a busy machine
 * may stop the processor's thread for a while. */
#define BUSY_WAIT_MICROSECONDS 10000u
/* Multiplies the requested time to give the upper bound: 10000 us * 10 = 100 ms. */
#define BUSY_WAIT_SLACK 10u

static void RunBusyWaitChecks(const QemuClient *Client) {
  const ZelSysFuncTable *Funcs = Client->Funcs;
  const uint64_t Before = CounterTicks();
  const uint64_t Returned = Funcs->BusyWait(BUSY_WAIT_MICROSECONDS);
  const uint64_t Elapsed = CounterTicks() - Before;
  /* At 62.5 MHz, 625000 ticks give exactly 10000 us. The division rounds down, so even one tick
     less gives 9999 and fails the lower bound. */
  const uint64_t Microseconds = Elapsed * 1000000u / CounterFrequency();
  CHECK_EQ(Returned, BUSY_WAIT_MICROSECONDS, "busy-wait: gives its count back");
  CHECK(Microseconds >= BUSY_WAIT_MICROSECONDS,
        "busy-wait: 10 ms last at least 10 ms on the counter (counted at CNTFRQ)");
  CHECK(Microseconds < (uint64_t)BUSY_WAIT_MICROSECONDS * BUSY_WAIT_SLACK,
        "busy-wait: and well under 100 ms");
  Say("busy-wait: %u us lasted %llu us on the counter (%llu ticks at %llu Hz)",
      BUSY_WAIT_MICROSECONDS, Microseconds, Elapsed, CounterFrequency());
}

/* ------------------------------------------------------------------ */
/* PL031                                                               */
/* ------------------------------------------------------------------ */

typedef struct AlarmSeen {
  /* Counted rather than flagged, so that a second signal for the same alarm shows up. */
  uint32_t Calls;
  uint32_t Seconds;
  uint64_t DelayTicks;
  uint32_t FiredAt;
} AlarmSeen;
static AlarmSeen gAlarmSeen;

/* Receives the record's address through the integer Context that SetEventCallback was given, and
   only stores the figures; the checks on them run after WaitAlarm has returned. */
static ZelSysResult ZELSYS_API OnAlarm(uint64_t Context, uint32_t Seconds, uint64_t DelayTicks,
                                       uint32_t FiredAt) {
  AlarmSeen *Seen = (AlarmSeen *)(uintptr_t)Context;
  ++Seen->Calls;
  Seen->Seconds = Seconds;
  Seen->DelayTicks = DelayTicks;
  Seen->FiredAt = FiredAt;
  return RES_OK;
}

static void RunRtcChecks(QemuClient *Client) {
  const ZelSysFuncTable *Funcs = Client->Funcs;
  void *BaseText = NULL;
  uint64_t BaseLength = 0;
  if (!CHECK_EQ(
          ReadBootFile(Client, (const CHAR16 *)u"\\EFI\\BOOT\\RTCBASE.TXT", &BaseText, &BaseLength),
          EFI_SUCCESS, "rtc: RTCBASE.TXT (QEMU's -rtc base) is on the boot volume")) {
    return;
  }
  const uint64_t Base = ParseDecimal((const char *)BaseText, BaseLength);
  Client->BootServices->FreePool(BaseText);

  DeviceHandle *Rtc = NULL;
  Pl031Info Info = {0};
  if (!CHECK_EQ(Funcs->AttachDeviceVersioned(0, ZELSYS_DEVICE_RTC, PL031_VERSION, &Rtc), RES_OK,
                "rtc: the PL031 attaches by ID") ||
      !CHECK_EQ(Rtc->Ops->Info(Rtc, &Info, sizeof Info), RES_OK, "rtc: Info")) {
    return;
  }
  CHECK_EQ(Info.Base, DatabaseBase(Funcs, ZELSYS_DEVICE_RTC),
           "rtc: the driver took its registers from the database");
  /* Shared peripheral interrupts start at GIC ID 32, hence 2 + 32 = 34. */
  CHECK_EQ(Info.InterruptId, 34, "rtc: and its interrupt (SPI 2, GIC ID 34)");
  CHECK_EQ(Info.PartNumber, 0x031, "rtc: the identification registers read part 0x031");

  uint32_t Seconds = 0;
  EfiTime Time = {0};
  /* Gives the service the signature declared above, so that the call uses the EFIAPI convention
     and a typed time structure. */
  const EfiGetTime GetTime = (EfiGetTime)Client->RuntimeServices->GetTime;
  CHECK_EQ(PL031_OPS(Rtc)->ReadTime(Rtc, &Seconds), RES_OK, "rtc: ReadTime");
  CHECK_EQ(GetTime(&Time, NULL), EFI_SUCCESS, "rtc: the firmware's GetTime");
  const uint64_t Firmware = EpochOf(&Time);
  /* The two clocks are read one after the other, so a second may tick over between them. Adding on
     either side, instead of subtracting, avoids unsigned wrap: 100 against 101 passes, 100 against
     102 fails. */
  CHECK(Seconds + 1u >= Firmware && Seconds <= Firmware + 1u,
        "rtc: the driver's clock and GetTime agree within a second");
  /* The first comparison guards the subtraction, which would wrap to a huge value if the clock
     were behind the base. */
  CHECK(Seconds >= Base && Seconds - Base < 600u,
        "rtc: the clock runs from QEMU's -rtc base (less than 10 minutes since)");
  Say("rtc: PL031 at 0x%llx reads %u s = %04u-%02u-%02u %02u:%02u:%02u UTC (GetTime agrees; "
      "-rtc base + %llu s)",
      Info.Base, Seconds, Time.Year, Time.Month, Time.Day, Time.Hour, Time.Minute, Time.Second,
      (uint64_t)Seconds - Base);

  EventObject Storage = {0};
  ZelSysHandle Event = 0;
  gAlarmSeen.Calls = 0;
  CHECK_EQ(Funcs->CreateEvent(EVENT_ATTR_CALLBACK, &Event, &Storage), RES_OK,
           "rtc: a callback event for the alarm");
  CHECK_EQ(Funcs->SetEventCallback(Event, OnAlarm, (uint64_t)(uintptr_t)&gAlarmSeen), RES_OK,
           "rtc: with its callback");
  Pl031Alarm Alarm = {0};
  /* Brackets the whole call, so Around includes the setup as well as the delay, and the driver's
     own figure may not exceed it. */
  const uint64_t Before = CounterTicks();
  const ZelSysResult Result = PL031_OPS(Rtc)->WaitAlarm(Rtc, ALARM_SECONDS, Event, &Alarm);
  const uint64_t Around = CounterTicks() - Before;
  if (CHECK_EQ(Result, RES_OK, "rtc: an alarm 3 s ahead fires")) {
    const uint64_t DelayMs = Milliseconds(Alarm.DelayTicks);
    CHECK_EQ(Alarm.Frequency, CounterFrequency(), "rtc: the alarm was timed at CNTFRQ");
    /* Accepts 2000 to 4000 ms. The clock counts whole seconds, so an alarm set late in the current
       second reaches its match up to almost a second early on the finer counter. */
    CHECK(DelayMs >= ALARM_SECONDS * 1000u - 1000u && DelayMs <= ALARM_SECONDS * 1000u + 1000u,
          "rtc: it fired 3 s (within 1 s) after it was set, on the counter");
    CHECK(Alarm.DelayTicks <= Around, "rtc: within the time the call took");
    CHECK(Alarm.FiredAt >= Alarm.ArmedAt + ALARM_SECONDS, "rtc: the clock passed the match");
    /* Compares the callback's arguments with the figures WaitAlarm returned, so both ways of
       reporting must describe the same alarm. */
    CHECK(gAlarmSeen.Calls == 1 && gAlarmSeen.Seconds == ALARM_SECONDS &&
              gAlarmSeen.DelayTicks == Alarm.DelayTicks && gAlarmSeen.FiredAt == Alarm.FiredAt,
          "rtc: the callback event was signalled once, with the alarm's figures");
    Say("rtc: alarm %u s ahead fired after %llu ms (%llu ticks at %llu Hz, %u busy-wait polls); "
        "callback event signalled",
        ALARM_SECONDS, DelayMs, Alarm.DelayTicks, Alarm.Frequency, Alarm.Polls);
  }
  CHECK_EQ(Funcs->DetachDevice(Rtc), RES_OK, "rtc: detaches");
}

/* ------------------------------------------------------------------ */
/* fw_cfg                                                              */
/* ------------------------------------------------------------------ */

static void RunFwCfgChecks(QemuClient *Client) {
  const ZelSysFuncTable *Funcs = Client->Funcs;
  void *Expected = NULL;
  uint64_t ExpectedSize = 0;
  if (!CHECK_EQ(
          ReadBootFile(Client, (const CHAR16 *)u"\\EFI\\BOOT\\BLOB.BIN", &Expected, &ExpectedSize),
          EFI_SUCCESS, "fw_cfg: BLOB.BIN (the file given to -fw_cfg) is on the boot volume")) {
    return;
  }
  DeviceHandle *Cfg = NULL;
  FwCfgInfo Info = {0};
  if (!CHECK_EQ(Funcs->AttachDeviceVersioned(0, ZELSYS_DEVICE_FW_CFG, FW_CFG_VERSION, &Cfg), RES_OK,
                "fw_cfg: attaches by ID") ||
      !CHECK_EQ(Cfg->Ops->Info(Cfg, &Info, sizeof Info), RES_OK, "fw_cfg: Info")) {
    return;
  }
  CHECK_EQ(Info.Base, DatabaseBase(Funcs, ZELSYS_DEVICE_FW_CFG),
           "fw_cfg: the driver took its registers from the database");
  CHECK((Info.Features & FW_CFG_FEATURE_DMA) != 0, "fw_cfg: the feature word offers DMA");
  CHECK(Info.FileCount > 0, "fw_cfg: the directory lists files");
  CHECK_EQ(Info.DmaLine, 64, "fw_cfg: DMA buffers on 64-byte lines (CTR_EL0)");

  FwCfgFile File = {0};
  /* The size is compared before the buffers are allocated, because later comparisons read
     File.Size bytes from Expected too and must stay inside it. */
  if (!CHECK_EQ(FW_CFG_OPS(Cfg)->FindFile(Cfg, "opt/zelsys/blob", &File), RES_OK,
                "fw_cfg: the directory has opt/zelsys/blob") ||
      !CHECK_EQ(File.Size, ExpectedSize, "fw_cfg: of BLOB.BIN's size")) {
    Funcs->DetachDevice(Cfg);
    return;
  }
  FwCfgFile Missing = {0};
  CHECK_EQ(FW_CFG_OPS(Cfg)->FindFile(Cfg, "opt/zelsys/none", &Missing), RES_NOT_FOUND,
           "fw_cfg: a file not in the directory is not found");

  uint8_t *ByDma = NULL;
  uint8_t *ByBytes = NULL;
  /* Both pointers start as NULL, and the check below judges the allocations by them. */
  Client->BootServices->AllocatePool(EfiBootServicesData, File.Size, (void **)&ByDma);
  Client->BootServices->AllocatePool(EfiBootServicesData, File.Size, (void **)&ByBytes);
  if (!CHECK(ByDma != NULL && ByBytes != NULL, "fw_cfg: buffers for the file")) {
    Funcs->DetachDevice(Cfg);
    return;
  }
  /* Best of a few reads each: the counter follows the host's clock, and a
   * busy host stretches single reads. */
  uint64_t DmaTicks = UINT64_MAX;
  /* Starts at the maximum so that the first round's time replaces it. */
  uint64_t ByteTicks = UINT64_MAX;
  /* The flags gather over all rounds through &=, so a single failed read or differing byte clears
     them for good. */
  int DmaSame = 1;
  int BytesSame = 1;
  for (int Round = 0; Round < TIMING_ROUNDS; ++Round) {
    uint64_t Ticks = 0;
    /* The contents are compared only if the read succeeded, and FirstDifference must run the full
       length to count as equal. */
    DmaSame &= FW_CFG_OPS(Cfg)->ReadDma(Cfg, File.Select, ByDma, File.Size, &Ticks) == RES_OK &&
               FirstDifference(ByDma, (const uint8_t *)Expected, File.Size) == File.Size;
    DmaTicks = Ticks < DmaTicks ? Ticks : DmaTicks;
    BytesSame &=
        FW_CFG_OPS(Cfg)->ReadBytes(Cfg, File.Select, ByBytes, File.Size, &Ticks) == RES_OK &&
        FirstDifference(ByBytes, (const uint8_t *)Expected, File.Size) == File.Size;
    ByteTicks = Ticks < ByteTicks ? Ticks : ByteTicks;
  }
  CHECK(DmaSame, "fw_cfg: the file reads by DMA, byte for byte BLOB.BIN, every time");
  CHECK(BytesSame, "fw_cfg: and through the data register, byte for byte BLOB.BIN");
  const uint32_t Digest = Fnv1a(ByDma, File.Size);
  Say("fw_cfg: QEMU fw_cfg at 0x%llx, features 0x%x, %u files; opt/zelsys/blob (item 0x%x) "
      "%u bytes, fnv1a 0x%08x = BLOB.BIN",
      Info.Base, Info.Features, Info.FileCount, File.Select, File.Size, Digest);
  /* Prints the ratio to one decimal with integers only: 1234 ticks against 100 give 1234 / 100 =
     12 and 12340 / 100 % 10 = 3, so 12.3. A DMA time of 0 prints 0.0 instead of dividing by zero. */
  Say("fw_cfg: best of %d reads: DMA %llu ticks, data register %llu ticks: DMA %llu.%llux faster",
      TIMING_ROUNDS, DmaTicks, ByteTicks, DmaTicks == 0 ? 0 : ByteTicks / DmaTicks,
      DmaTicks == 0 ? 0 : ByteTicks * 10 / DmaTicks % 10);
  Client->BootServices->FreePool(ByDma);
  Client->BootServices->FreePool(ByBytes);
  Client->BootServices->FreePool(Expected);
  CHECK_EQ(Funcs->DetachDevice(Cfg), RES_OK, "fw_cfg: detaches");
}

/* ------------------------------------------------------------------ */
/* virtio console                                                      */
/* ------------------------------------------------------------------ */

static void RunConsoleChecks(QemuClient *Client, size_t LogMark) {
  const ZelSysFuncTable *Funcs = Client->Funcs;
  DeviceHandle *Console = NULL;
  VirtioConsoleInfo Info = {0};
  if (!CHECK_EQ(Funcs->AttachNamedDeviceVersioned(0, VIRTIO_CONSOLE_NAME, VIRTIO_CONSOLE_VERSION,
                                                  &Console),
                RES_OK, "virtio: the console attaches by name") ||
      !CHECK_EQ(Console->Ops->Info(Console, &Info, sizeof Info), RES_OK, "virtio: Info")) {
    return;
  }
  /* The console was attached by name, so which transport to look up is known only from Info. */
  CHECK_EQ(Info.Base, DatabaseBase(Funcs, Info.TransportId),
           "virtio: its transport's registers come from the database");
  CHECK(Info.TransportId >= ZELSYS_DEVICE_VIRTIO_MMIO_0 &&
            Info.TransportId <= ZELSYS_DEVICE_VIRTIO_MMIO_31,
        "virtio: the console is one of the board's transports");

  /* Everything ZelSys printed since the mark: the drivers' log lines. */
  const char *Text = DriverConsoleSince(LogMark);
  /* Fixes the length before the write, so anything logged afterwards is neither sent nor part of
     the digest. */
  const uint32_t Length = (uint32_t)TextLength(Text);
  const uint32_t Digest = Fnv1a((const uint8_t *)Text, Length);
  CHECK(Length > 0, "virtio: ZelSys printed log lines to send");
  CHECK_EQ(VIRTIO_CONSOLE_OPS(Console)->Write(Console, Text, Length), RES_OK,
           "virtio: the log lines go out through the console");
  /* Info is read again because the copy from the attach predates the write. */
  CHECK(Console->Ops->Info(Console, &Info, sizeof Info) == RES_OK && Info.BytesSent == Length,
        "virtio: the device took every byte");
  Say("virtio: sent %u bytes of ZelSys's log, fnv1a 0x%08x, through the console on transport "
      "0x%x at 0x%llx (found among %u)",
      Length, Digest, Info.TransportId, Info.Base, Info.Transports);
  CHECK_EQ(Funcs->DetachDevice(Console), RES_OK, "virtio: detaches");

  /* Another transport by ID: its identification is read, nothing else. */
  const uint32_t Other = Info.TransportId == ZELSYS_DEVICE_VIRTIO_MMIO_31
                             ? ZELSYS_DEVICE_VIRTIO_MMIO_30
                             : ZELSYS_DEVICE_VIRTIO_MMIO_31;
  /* A fresh mark limits the count below to lines logged by this one attempt. */
  const size_t Mark = DriverConsoleMark();
  DeviceHandle *Wrong = NULL;
  SayDeliberate("virtio: attaching transport 0x%x, which holds no console", Other);
  CHECK(Funcs->AttachDevice(Other, &Wrong) != RES_OK && Wrong == NULL,
        "virtio: a transport without a console does not attach");
  CHECK_EQ(DriverConsoleCount(Mark, ", not 3"), 1, "virtio: and the driver says why");
}

/* ------------------------------------------------------------------ */
/* The run                                                             */
/* ------------------------------------------------------------------ */

static void RunChecks(QemuClient *Client) {
  EFI_STATUS Status = ReadDriverFile(Client);
  /* Sets the output up again, now according to Client->Demo. The read's status is held until
     afterwards so that its check is reported under that setting. */
  ClientOutputInit(Client->SystemTable, !Client->Demo);
  if (!CHECK_EQ(Status, EFI_SUCCESS, "ZelSys.efi is read from the boot volume")) {
    return;
  }
  /* The platform pieces from here to the shared-memory protocol are put in place before the driver
     starts. */
  CHECK_EQ(InstallHobListWithLoader(Client), EFI_SUCCESS,
           "hand-off-block list with the library-loader block installed");
  if (!CHECK_EQ(SharedMemoryCreateItem(Client), EFI_SUCCESS, "shared-memory item 404 created") ||
      !CHECK_EQ(SharedMemoryInstall(Client), EFI_SUCCESS, "shared-memory protocol installed")) {
    return;
  }
  Status = StartDriverInstance(Client, &Client->Driver);
  /* The order of the conditions matters: Protocol is dereferenced only once it is known not to be
     NULL. The client passes no drivers or devices of its own and registers just to obtain Funcs,
     which every later stage needs. */
  if (!CHECK_EQ(Status, EFI_SUCCESS, "ZelSys.efi loads") ||
      !CHECK(Client->Driver.Protocol != NULL, "the driver installs its service table") ||
      !CHECK_EQ(Client->Driver.Protocol->RegisterModule(NULL, NULL, &Client->Funcs), RES_OK,
                "RegisterModule hands out the function table")) {
    return;
  }
  Say("ZelSys started; loading the qemu-virt device drivers");
  /* From here on, ZelSys's console is what the virtio console sends. */
  Say("--- ZelSys log from here on goes out through the virtio console ---");
  const size_t LogMark = DriverConsoleMark();
  static const struct {
    const CHAR16 *Path;
    const char *Name;
  } kDrivers[] = {
      {(const CHAR16 *)u"\\EFI\\BOOT\\Pl031Driver.efi", "Pl031Driver.efi"},
      {(const CHAR16 *)u"\\EFI\\BOOT\\FwCfgDriver.efi", "FwCfgDriver.efi"},
      {(const CHAR16 *)u"\\EFI\\BOOT\\VirtioConsoleDriver.efi", "VirtioConsoleDriver.efi"},
  };
  /* The service table is already installed, so VirtModuleStart finds it and registers the module
     before returning. Were an image started earlier, that function would only set up a
     notification, and its success would not yet mean a registered module. */
  for (size_t Index = 0; Index < sizeof kDrivers / sizeof kDrivers[0]; ++Index) {
    EFI_STATUS Started = DRIVER_NOT_STARTED;
    if (!CHECK_EQ(StartImageFile(Client, kDrivers[Index].Path, &Started), EFI_SUCCESS,
                  kDrivers[Index].Name) ||
        !CHECK_EQ(Started, EFI_SUCCESS, "and its entry registered the module")) {
      return;
    }
  }
  RunBusyWaitChecks(Client);
  RunRtcChecks(Client);
  RunFwCfgChecks(Client);
  /* Runs last of the device stages, so the text it sends also holds what was logged during the
     others. */
  RunConsoleChecks(Client, LogMark);
  /* Checked at the end because a capture that ran full would leave the sent text and the message
     counts incomplete. */
  CHECK(!DriverConsoleOverflowed(), "the driver console capture held everything");
}

EFI_STATUS EFIAPI efi_main(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  QemuClient *Client = &gClient;
  Client->ImageHandle = ImageHandle;
  Client->SystemTable = SystemTable;
  Client->BootServices = SystemTable->BootServices;
  Client->RuntimeServices = SystemTable->RuntimeServices;
  /* Output is needed before Client->Demo is consulted, so it starts with a fixed setting that
     RunChecks replaces. */
  ClientOutputInit(SystemTable, 1);
  /* A timeout of 0 disables the firmware's watchdog, which otherwise resets the machine if a boot
     application runs for several minutes. */
  Client->BootServices->SetWatchdogTimer(0, 0, 0, NULL);
  Print("");
  Say("ZelSys QEMU client: the qemu-virt board's devices");
  RunChecks(Client);
  ReportTotals();
  Say("powering off");
  /* Reached after failed checks as well, since RunChecks returns normally. A successful shutdown
     does not come back, so the return below matters only if the firmware cannot carry it out. */
  Client->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, NULL);
  return EFI_SUCCESS;
}
