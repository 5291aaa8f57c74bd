/* Time on the counter and polling (zelsys_hw/poll.h). */
#include "zelsys_hw/poll.h"

#include "zelsys_hw/registers.h"

uint64_t ZelHwTicksToMicroseconds(uint64_t Ticks) {
  const uint64_t Frequency = ZelHwCounterFrequency();
  if (Frequency == 0) {
    return 0;
  }
  /* Whole seconds first: the product of a long wait and 10^6 overflows. */
  return Ticks / Frequency * 1000000u + Ticks % Frequency * 1000000u / Frequency;
}

uint64_t ZelHwMicrosecondsToTicks(uint64_t Microseconds) {
  const uint64_t Frequency = ZelHwCounterFrequency();
  return Microseconds / 1000000u * Frequency + Microseconds % 1000000u * Frequency / 1000000u;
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
