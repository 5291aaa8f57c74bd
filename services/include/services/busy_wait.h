// Busy-wait service on the generic timer.
#ifndef ZELSYS_SERVICES_BUSY_WAIT_H_
#define ZELSYS_SERVICES_BUSY_WAIT_H_

#include <stdint.h>

#include "platform/cpu.h"
#include "zelsys/zelsys.h"

uint64_t ZelSysBusyWait(uint32_t Microseconds);

// Waits MicroSeconds on the generic timer counting at FrequencyHz, or at
// the frequency its register (CNTFRQ_EL0) gives when FrequencyHz is 0.
// ZelSysBusyWait passes the board's setting, PcdArmArchTimerFreqInHz; the
// host tests pass both kinds.
inline uint64_t CounterBusyWait(uint64_t MicroSeconds, uint64_t FrequencyHz) {
  uint64_t Frequency = FrequencyHz;
  if (Frequency == 0) {
    Frequency = ArmReadCntFrq();
  }
  const uint64_t Ticks = MicroSeconds * Frequency / 1000000u;
  const uint64_t Target = ArmReadCntPct() + Ticks;
  if (Ticks == 0) {
    return MicroSeconds;  // already reached: one read of the counter
  }
  while (ArmReadCntPct() < Target) {
  }
  return MicroSeconds;
}

#endif  // ZELSYS_SERVICES_BUSY_WAIT_H_
