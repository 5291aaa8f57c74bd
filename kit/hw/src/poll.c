/* Time on the counter and polling (zelsys_hw/poll.h). */
#include "zelsys_hw/poll.h"

#include "zelsys_hw/registers.h"

#define MICROSECONDS_PER_SECOND 1000000u

/* A * B, or UINT64_MAX when it does not fit. */
static uint64_t MultiplySaturating(uint64_t A, uint64_t B) {
  return A != 0 && B > UINT64_MAX / A ? UINT64_MAX : A * B;
}
static uint64_t AddSaturating(uint64_t A, uint64_t B) {
  return B > UINT64_MAX - A ? UINT64_MAX : A + B;
}

/* Value * Numerator / Denominator, rounded down, saturating at UINT64_MAX,
 * without a 128-bit product: whole quotients first, then the remainders,
 * whose product stays below Denominator * Numerator's smaller part. */
static uint64_t Scale(uint64_t Value, uint64_t Numerator, uint64_t Denominator) {
  const uint64_t Whole = MultiplySaturating(Value / Denominator, Numerator);
  const uint64_t Rest = Value % Denominator; /* < Denominator */
  /* Rest * Numerator / Denominator, with Numerator split by Denominator
   * too: Rest * (Nq * D + Nr) / D = Rest * Nq + Rest * Nr / D. */
  const uint64_t Nq = Numerator / Denominator;
  const uint64_t Nr = Numerator % Denominator;
  uint64_t Part = MultiplySaturating(Rest, Nq);
  if (Rest != 0 && Nr > UINT64_MAX / Rest) {
    /* Both below Denominator, and their product past 64 bits: only for a
     * denominator above 2^32, a frequency no counter has. Approximate. */
    Part = AddSaturating(Part, Rest / (Denominator / Nr));
  } else {
    Part = AddSaturating(Part, Rest * Nr / Denominator);
  }
  return AddSaturating(Whole, Part);
}

uint64_t ZelHwTicksToMicroseconds(uint64_t Ticks) {
  const uint64_t Frequency = ZelHwCounterFrequency();
  if (Frequency == 0) {
    return 0;
  }
  return Scale(Ticks, MICROSECONDS_PER_SECOND, Frequency);
}

uint64_t ZelHwMicrosecondsToTicks(uint64_t Microseconds) {
  return Scale(Microseconds, ZelHwCounterFrequency(), MICROSECONDS_PER_SECOND);
}

void ZelHwDeadlineStart(ZelHwDeadline *Deadline, uint64_t Microseconds) {
  Deadline->Limit = ZelHwMicrosecondsToTicks(Microseconds);
  Deadline->Start = ZelHwCounterTicks();
}

uint64_t ZelHwDeadlineElapsed(const ZelHwDeadline *Deadline) {
  return ZelHwCounterTicks() - Deadline->Start;
}

int ZelHwDeadlinePassed(const ZelHwDeadline *Deadline) {
  return ZelHwDeadlineElapsed(Deadline) > Deadline->Limit;
}

ZelSysResult ZelHwPoll32(const ZelSysFuncTable *Funcs, uintptr_t Address, uint32_t Mask,
                         uint32_t Expected, uint32_t TimeoutMicroseconds,
                         uint32_t IntervalMicroseconds, uint32_t *Last) {
  ZelHwDeadline Deadline;
  ZelHwDeadlineStart(&Deadline, TimeoutMicroseconds);
  for (;;) {
    const int Passed = ZelHwDeadlinePassed(&Deadline);
    const uint32_t Value = ZelHwRead32(Address);
    if (Last != NULL) {
      *Last = Value;
    }
    if ((Value & Mask) == Expected) {
      return RES_OK;
    }
    if (Passed) {
      return RES_FAIL;
    }
    Funcs->BusyWait(IntervalMicroseconds);
  }
}
