#include "services/busy_wait.h"

#include "platform/cpu.h"
#include "platform/pcd.h"

// Microsecond delay on the generic timer.
static uint64_t MicroSecondDelay(uint64_t MicroSeconds) {
  uint64_t Frequency = PcdArmArchTimerFreqInHz;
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

uint64_t ZelSysBusyWait(uint32_t Microseconds) { return MicroSecondDelay(Microseconds); }
