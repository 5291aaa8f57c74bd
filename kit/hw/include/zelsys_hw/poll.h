/*
 * Time on the generic timer's counter, at the frequency the counter
 * reports (CNTFRQ_EL0 on the target; the host library's setting on the
 * host), and polling with a time-out measured on it.
 *
 * A busy-wait is not a clock: ZelSys counts its ticks at the board's
 * configured frequency, and a poll lasts longer than asked by the work
 * around it. Measure every time-out here; let BusyWait only space polls.
 */
#ifndef ZELSYS_HW_POLL_H_
#define ZELSYS_HW_POLL_H_

#include <stdint.h>

#include "zelsys/zelsys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* CNTPCT_EL0 and CNTFRQ_EL0 (backend). */
uint64_t ZelHwCounterTicks(void);
uint64_t ZelHwCounterFrequency(void);

/* Conversions at the counter's frequency, rounded down, without overflow
 * for any 64-bit value: a result past 64 bits reads UINT64_MAX (a
 * deadline that never passes). 0 when the counter reports no frequency. */
uint64_t ZelHwTicksToMicroseconds(uint64_t Ticks);
uint64_t ZelHwMicrosecondsToTicks(uint64_t Microseconds);

/* A time-out started now. */
typedef struct ZelHwDeadline {
  uint64_t Start; /* the counter when it started */
  uint64_t Limit; /* ticks it lasts */
} ZelHwDeadline;
void ZelHwDeadlineStart(ZelHwDeadline *Deadline, uint64_t Microseconds);
/* 1 once more than its ticks went by on the counter. */
int ZelHwDeadlinePassed(const ZelHwDeadline *Deadline);
/* Ticks since it started. */
uint64_t ZelHwDeadlineElapsed(const ZelHwDeadline *Deadline);

/* Reads the 32-bit register at Address until (value & Mask) == Expected,
 * with BusyWait(IntervalMicroseconds) between reads. RES_OK when it did;
 * RES_FAIL when TimeoutMicroseconds passed on the counter first (the
 * register is read once more at the end, so a slow poll never misses a
 * value that arrived in time). *Last (may be null) gets the last value
 * read. */
ZelSysResult ZelHwPoll32(const ZelSysFuncTable *Funcs, uintptr_t Address, uint32_t Mask,
                         uint32_t Expected, uint32_t TimeoutMicroseconds,
                         uint32_t IntervalMicroseconds, uint32_t *Last);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_HW_POLL_H_ */
