/*
 * Busy-waits on the counter at the board's frequency setting.
 */
#include "services/busy_wait.h"

#include "platform/pcd.h"

// A setting of 0 takes the counter register's frequency.
uint64_t ZelSysBusyWait(uint32_t Microseconds) {
  return CounterBusyWait(Microseconds, PcdArmArchTimerFreqInHz);
}
