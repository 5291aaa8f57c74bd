/*
 * The PL031 real-time clock driver's interface for its clients.
 *
 * The driver serves ZELSYS_DEVICE_RTC of the qemu-virt board (its
 * registers, size and interrupt come from the board's database). A client
 * attaches it by ID and calls the operations below through the handle:
 *
 *   DeviceHandle *Rtc = NULL;
 *   Funcs->AttachDeviceVersioned(0, ZELSYS_DEVICE_RTC, PL031_VERSION, &Rtc);
 *   uint32_t Seconds = 0;
 *   PL031_OPS(Rtc)->ReadTime(Rtc, &Seconds);
 *
 * The firmware owns the clock: the driver never writes its load or control
 * register and never enables its interrupt. An alarm is polled.
 */
#ifndef ZELSYS_SAMPLES_VIRT_PL031_H_
#define ZELSYS_SAMPLES_VIRT_PL031_H_

#include <stdint.h>

#include "zelsys/zelsys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Interface 1, revision 0. */
#define PL031_VERSION 0x00010000u
/* The longest alarm the driver waits for, in seconds. */
#define PL031_ALARM_MAX_SECONDS 60u
/* An alarm that has not fired this long after it was due fails. */
#define PL031_ALARM_GRACE_SECONDS 2u
/* Polling period while waiting for an alarm. */
#define PL031_POLL_MICROSECONDS 10000u

/* What an alarm measured. */
typedef struct Pl031Alarm {
  uint32_t Seconds;    /* the alarm asked for */
  uint32_t ArmedAt;    /* the clock (seconds since 1970) when it was armed */
  uint32_t FiredAt;    /* the clock when the driver saw it fire */
  uint32_t Polls;      /* busy-waits made while waiting */
  uint64_t DelayTicks; /* counter ticks from arming to seeing it fire */
  uint64_t Frequency;  /* the counter's frequency (CNTFRQ) in Hz */
} Pl031Alarm;

/* Reads the clock: seconds since 1970-01-01 00:00:00 UTC. */
typedef ZelSysResult(ZELSYS_API *Pl031ReadTimeFn)(DeviceHandle *Handle, uint32_t *Seconds);
/* Sets the alarm Seconds ahead (1 to PL031_ALARM_MAX_SECONDS), waits for it
 * by polling the raw interrupt status with busy-waits, and when it fires
 * triggers Event (0: none) as Callback(Context, Seconds, DelayTicks,
 * FiredAt). Fails with a log line when the alarm does not fire within
 * PL031_ALARM_GRACE_SECONDS of being due, measured on the counter. */
typedef ZelSysResult(ZELSYS_API *Pl031WaitAlarmFn)(DeviceHandle *Handle, uint32_t Seconds,
                                                   ZelSysHandle Event, Pl031Alarm *Result);

/* The handle's operation table: the framework's entries, then the clock's. */
typedef struct Pl031Ops {
  DeviceOps Device;
  Pl031ReadTimeFn ReadTime;
  Pl031WaitAlarmFn WaitAlarm;
} Pl031Ops;
#define PL031_OPS(Handle) ((const Pl031Ops *)(const void *)(Handle)->Ops)

/* What Info writes into the 40-byte info record. */
typedef struct Pl031Info {
  uint32_t DeviceId;
  uint32_t Version; /* PL031_VERSION */
  uint64_t Base;    /* register block, from the database */
  uint64_t Size;
  uint32_t InterruptId; /* GIC interrupt ID, from the database (not enabled) */
  uint32_t RefCount;
  uint32_t BootSeconds; /* the clock when the device started */
  uint32_t PartNumber;  /* from the identification registers: 0x031 */
} Pl031Info;
ZELSYS_STATIC_ASSERT(sizeof(Pl031Info) <= DEVICE_INFO_SIZE, "Pl031Info fits the info record");

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_SAMPLES_VIRT_PL031_H_ */
