/*
 * PL031 real-time clock driver: a UEFI boot-service driver image that
 * registers with ZelSys for the qemu-virt board's RTC (ZELSYS_DEVICE_RTC)
 * and reads the clock and waits for alarms for its clients (pl031.h).
 *
 * The firmware owns the clock: it set it from the host's time and reads it
 * for GetTime. The driver only reads DR, RIS and the identification
 * registers, and writes MR (the match value) and ICR (clearing its own
 * alarm). It never writes LR or CR, which would move or stop the firmware's
 * clock, and never unmasks the interrupt: the firmware owns the interrupt
 * controller, so the alarm is polled.
 */
#include "pl031.h"

#include "target_config.h"
#include "zelsys/devicetree.h"
#include "zelsys_hw/dma.h"
#include "zelsys_hw/format.h"
#include "zelsys_hw/module.h"
#include "zelsys_hw/poll.h"
#include "zelsys_hw/registers.h"

/* The board stores the registers' block as ZelHwReadResources reads it. */
ZELSYS_HW_REG_RECORDS_ARE_A2S2(ZELSYS_PROP_RTC_reg);

EFI_STATUS EFIAPI Pl031DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/* Registers, as offsets into the block. */
#define PL031_DR 0x000u  /* data: the clock in seconds */
#define PL031_MR 0x004u  /* match: the alarm's second */
#define PL031_CR 0x00Cu  /* control: bit 0 set while the clock runs (read only here) */
#define PL031_RIS 0x014u /* raw interrupt status: bit 0 set once DR reached MR */
#define PL031_ICR 0x01Cu /* interrupt clear: writing 1 clears RIS */
#define PL031_PERIPH_ID0 0xFE0u
#define PL031_PCELL_ID0 0xFF0u
#define PL031_BLOCK_SIZE 0x1000u

#define PL031_PART_NUMBER 0x031u
#define PL031_DESIGNER 0x41u /* Arm */
#define PRIMECELL_ID 0xB105F00Du

#define PL031_CLIENTS 4

typedef struct Pl031Client {
  DeviceHandle Handle;
  ClientContext Context;
  int InUse;
} Pl031Client;

typedef struct Pl031Device {
  DeviceContext Context; /* first field: the reference count */
  ZelHwResources Resources;
  int Started;
  uint32_t BootSeconds;
  uint32_t PartNumber;
  uint32_t ClockHz;          /* the APB clock's rate */
  const char *ClockProvider; /* its node */
  Pl031Client Clients[PL031_CLIENTS];
} Pl031Device;

static Pl031Device gRtc;
static ZelHwModule gModule;

static const ZelSysFuncTable *Funcs(void) { return gModule.Funcs; }

static uint32_t ReadRegister(uint32_t Offset) {
  return ZelHwRead32((uintptr_t)(gRtc.Resources.Base + Offset));
}
static void WriteRegister(uint32_t Offset, uint32_t Value) {
  ZelHwWrite32((uintptr_t)(gRtc.Resources.Base + Offset), Value);
}

static Pl031Client *ClientOf(DeviceHandle *Handle) {
  for (uint32_t Index = 0; Index < PL031_CLIENTS; ++Index) {
    if (Handle == &gRtc.Clients[Index].Handle && gRtc.Clients[Index].InUse) {
      return &gRtc.Clients[Index];
    }
  }
  return NULL;
}

/* ------------------------------------------------------------------ */
/* The clock                                                           */
/* ------------------------------------------------------------------ */

/* The four 8-bit identification registers from Offset as one word. */
static uint32_t IdWord(uint32_t Offset) {
  uint32_t Word = 0;
  for (uint32_t Index = 0; Index < 4; ++Index) {
    Word |= (ReadRegister(Offset + 4 * Index) & 0xFFu) << (8 * Index);
  }
  return Word;
}

static ZelSysResult ZELSYS_API Pl031ReadTime(DeviceHandle *Handle, uint32_t *Seconds) {
  if (ClientOf(Handle) == NULL || Seconds == NULL || !gRtc.Started) {
    return RES_FAIL;
  }
  *Seconds = ReadRegister(PL031_DR);
  return RES_OK;
}

static ZelSysResult ZELSYS_API Pl031WaitAlarm(DeviceHandle *Handle, uint32_t Seconds,
                                              ZelSysHandle Event, Pl031Alarm *Result) {
  if (ClientOf(Handle) == NULL || Result == NULL || !gRtc.Started || Seconds == 0 ||
      Seconds > PL031_ALARM_MAX_SECONDS) {
    return RES_FAIL;
  }
  ZelHwFillBytes(Result, 0, sizeof *Result);
  const uint64_t Frequency = ZelHwCounterFrequency();
  if (Frequency == 0) {
    ZelHwLog(Funcs(), ZELSYS_DEVICE_RTC, ZELSYS_LOG_ERROR,
             "pl031: the counter reports no frequency; cannot time the alarm");
    return RES_FAIL;
  }
  /* excerpt: begin alarm-wait */
  /* A status left from an earlier alarm would end the wait at once. */
  WriteRegister(PL031_ICR, 1);
  const uint32_t ArmedAt = ReadRegister(PL031_DR);
  WriteRegister(PL031_MR, ArmedAt + Seconds);
  const uint64_t Start = ZelHwCounterTicks();
  /* The limit is measured on the counter at the frequency it reports: a
   * busy-wait's nominal length is not a clock. */
  const uint64_t Limit = (uint64_t)(Seconds + PL031_ALARM_GRACE_SECONDS) * Frequency;
  uint32_t Polls = 0;
  while ((ReadRegister(PL031_RIS) & 1u) == 0) {
    if (ZelHwCounterTicks() - Start > Limit) {
      ZelHwLog(Funcs(), ZELSYS_DEVICE_RTC, ZELSYS_LOG_ERROR,
               "pl031: alarm of %u s did not fire within %u s (clock %u, match %u)", Seconds,
               Seconds + PL031_ALARM_GRACE_SECONDS, ReadRegister(PL031_DR), ArmedAt + Seconds);
      return RES_FAIL;
    }
    Funcs()->BusyWait(PL031_POLL_MICROSECONDS);
    ++Polls;
  }
  /* excerpt: end alarm-wait */
  const uint64_t Seen = ZelHwCounterTicks();
  const uint32_t FiredAt = ReadRegister(PL031_DR);
  WriteRegister(PL031_ICR, 1);
  Result->Seconds = Seconds;
  Result->ArmedAt = ArmedAt;
  Result->FiredAt = FiredAt;
  Result->Polls = Polls;
  Result->DelayTicks = Seen - Start;
  Result->Frequency = Frequency;
  ZelHwLog(Funcs(), ZELSYS_DEVICE_RTC, ZELSYS_HW_LOG_PROGRESS,
           "pl031: alarm of %u s fired at %u after %llu us (%u polls)", Seconds, FiredAt,
           ZelHwTicksToMicroseconds(Result->DelayTicks), Polls);
  if (Event != 0) {
    Funcs()->ControlEvent(Event, EVENT_CTRL_TRIGGER, Seconds, Result->DelayTicks, FiredAt);
  }
  return RES_OK;
}

/* ------------------------------------------------------------------ */
/* Life cycle                                                          */
/* ------------------------------------------------------------------ */

/* The APB clock, as the device tree links it: the reference named
 * "apb_pclk" in clocks/clock-names gives the provider's node, whose
 * clock-frequency is the rate (a fixed clock; the firmware keeps it
 * running). A clock a driver cannot find is an error on a real SoC too. */
static ZelSysResult ReadClock(void) {
  PropertyHandle Props;
  ZelSysReference Clock;
  ZelSysResult Result = Funcs()->GetPropertyHandle(ZELSYS_DEVICE_RTC, &Props);
  if (Result == RES_OK) {
    Result = ZelSysReadNamedReference(Funcs(), &Props, "clocks", "apb_pclk", &Clock);
  }
  if (Result != RES_OK) {
    ZelHwLog(Funcs(), ZELSYS_DEVICE_RTC, ZELSYS_LOG_ERROR,
             "pl031: no \"apb_pclk\" among the device's clocks (result %d)", (int)Result);
    return RES_FAIL;
  }
  PropertyHandle Provider;
  uint32_t Hz = 0;
  Result = Funcs()->GetPropertyHandleByName(Clock.Provider, &Provider);
  if (Result == RES_OK) {
    Result = ZelSysReadU32(Funcs(), &Provider, "clock-frequency", &Hz);
  }
  if (Result != RES_OK || Hz == 0 || Clock.Count != 0) {
    ZelHwLog(Funcs(), ZELSYS_DEVICE_RTC, ZELSYS_LOG_ERROR,
             "pl031: the clock %s gives no rate (a fixed clock's clock-frequency; result %d, %u "
             "specifier cells)",
             Clock.Provider, (int)Result, Clock.Count);
    return RES_FAIL;
  }
  gRtc.ClockHz = Hz;
  gRtc.ClockProvider = Clock.Provider;
  return RES_OK;
}

static ZelSysResult ZELSYS_API Pl031Init(DeviceHandle *Handle) {
  if (ClientOf(Handle) == NULL) {
    return RES_FAIL;
  }
  const ZelSysResult Result =
      ZelHwReadResources(Funcs(), ZELSYS_DEVICE_RTC, PL031_BLOCK_SIZE, &gRtc.Resources);
  if (Result != RES_OK) {
    return Result;
  }
  if (ReadClock() != RES_OK) {
    return RES_FAIL;
  }
  const uint32_t Periph = IdWord(PL031_PERIPH_ID0);
  const uint32_t Cell = IdWord(PL031_PCELL_ID0);
  const uint32_t Part = Periph & 0xFFFu;
  const uint32_t Designer = (Periph >> 12) & 0xFFu;
  if (Part != PL031_PART_NUMBER || Designer != PL031_DESIGNER || Cell != PRIMECELL_ID) {
    ZelHwLog(Funcs(), ZELSYS_DEVICE_RTC, ZELSYS_LOG_ERROR,
             "pl031: no PL031 at 0x%llx: identification reads part 0x%x, designer 0x%x, cell "
             "0x%08x",
             gRtc.Resources.Base, Part, Designer, Cell);
    return RES_FAIL;
  }
  if ((ReadRegister(PL031_CR) & 1u) == 0) {
    ZelHwLog(Funcs(), ZELSYS_DEVICE_RTC, ZELSYS_LOG_ERROR,
             "pl031: the clock at 0x%llx is stopped; the firmware starts it, the driver does not",
             gRtc.Resources.Base);
    return RES_FAIL;
  }
  gRtc.PartNumber = Part;
  gRtc.BootSeconds = ReadRegister(PL031_DR);
  gRtc.Started = 1;
  ZelHwLog(Funcs(), ZELSYS_DEVICE_RTC, ZELSYS_HW_LOG_PROGRESS,
           "pl031: clock at 0x%llx (IRQ %u, polled; APB clock %s at %u Hz) reads %u s since 1970",
           gRtc.Resources.Base, gRtc.Resources.InterruptId, gRtc.ClockProvider, gRtc.ClockHz,
           gRtc.BootSeconds);
  return RES_OK;
}

/* Also runs right after a failed Init: it stops only what Init started. */
static ZelSysResult ZELSYS_API Pl031DeInit(DeviceHandle *Handle) {
  if (ClientOf(Handle) == NULL) {
    return RES_FAIL;
  }
  gRtc.Started = 0;
  return RES_OK;
}

static ZelSysResult ZELSYS_API Pl031Detach(DeviceHandle *Handle) {
  Pl031Client *Client = ClientOf(Handle);
  if (Client == NULL) {
    return RES_FAIL;
  }
  Client->InUse = 0;
  --gRtc.Context.RefCount;
  return RES_OK;
}

static ZelSysResult ZELSYS_API Pl031InfoOp(DeviceHandle *Handle, void *Record,
                                           uint32_t RecordSize) {
  if (ClientOf(Handle) == NULL || Record == NULL || RecordSize < sizeof(Pl031Info)) {
    return RES_FAIL;
  }
  Pl031Info *Info = (Pl031Info *)Record;
  Info->DeviceId = ZELSYS_DEVICE_RTC;
  Info->Version = PL031_VERSION;
  Info->Base = gRtc.Resources.Base;
  Info->Size = gRtc.Resources.Size;
  Info->InterruptId = gRtc.Resources.InterruptId;
  Info->RefCount = gRtc.Context.RefCount;
  Info->BootSeconds = gRtc.BootSeconds;
  Info->PartNumber = gRtc.PartNumber;
  return RES_OK;
}

static const Pl031Ops kPl031Ops = {
    {NULL, Pl031Detach, Pl031Init, Pl031DeInit, NULL, NULL, Pl031InfoOp},
    Pl031ReadTime,
    Pl031WaitAlarm,
};

static ZelSysResult ZELSYS_API Pl031Create(const char *Name, uint32_t DeviceId,
                                           DeviceHandle **HandleOut) {
  if (Name != NULL || DeviceId != ZELSYS_DEVICE_RTC) {
    return RES_NO_DRIVER;
  }
  for (uint32_t Index = 0; Index < PL031_CLIENTS; ++Index) {
    Pl031Client *Client = &gRtc.Clients[Index];
    if (!Client->InUse) {
      Client->InUse = 1;
      Client->Handle.Ops = &kPl031Ops.Device;
      Client->Handle.ClientCtx = &Client->Context;
      Client->Context.DeviceCtx = &gRtc.Context;
      ++gRtc.Context.RefCount;
      *HandleOut = &Client->Handle;
      return RES_OK;
    }
  }
  ZelHwLog(Funcs(), ZELSYS_DEVICE_RTC, ZELSYS_LOG_ERROR, "pl031: no room for another client");
  return RES_FAIL;
}

/* ZelSys keeps pointers to these lists. */
static const uint32_t kPl031Ids[] = {ZELSYS_DEVICE_RTC};
static const DriverInfo kPl031Driver = {Pl031Create, 1, 0, kPl031Ids};
static const DriverInfo *const kDrivers[] = {&kPl031Driver};
static const DriverInfoList kDriverList = {1, 0, kDrivers};

EFI_STATUS EFIAPI Pl031DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  ZelHwFillBytes(&gRtc, 0, sizeof gRtc);
  ZelHwFillBytes(&gModule, 0, sizeof gModule);
  gModule.Drivers = &kDriverList;
  gModule.Name = "pl031";
  return ZelHwModuleStart(&gModule, SystemTable);
}
