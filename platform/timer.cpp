// The generic timer's start-up check: the board's counter frequency setting
// (board data, platform/pcd.h) and the counter's own register. Apart from
// the boot-services globals, so that a tool linking the platform layer
// needs no board.
#include "platform/assert.h"
#include "platform/cpu.h"
#include "platform/pcd.h"
#include "platform/uefi_lib.h"

EFI_STATUS TimerConstructor() {
  ZELSYS_ASSERT_TEXT(PcdArmArchTimerFreqInHz == 0 || PcdArmArchTimerFreqInHz >= 1000000,
                     "TimerFreq == 0 || TimerFreq >= 1000000");
  const uint64_t TimerFreq = ArmReadCntFrq();
  ZELSYS_ASSERT_TEXT(TimerFreq != 0, "TimerFreq != 0");
  return EFI_SUCCESS;
}
