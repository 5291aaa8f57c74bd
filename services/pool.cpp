#include "services/heap.h"

#include "diag/debug.h"
#include "platform/cpu.h"
#include "platform/pcd.h"
#include "platform/uefi_lib.h"

ZelSysResult ZelSysAlloc(uint32_t Size, void **BlockOut) {
  const EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, Size, BlockOut);
  return Status == EFI_SUCCESS ? RES_OK : RES_FAIL;
}

ZelSysResult ZelSysFree(void *Block) {
  const EFI_STATUS Status = gBS->FreePool(Block);
  return Status == EFI_SUCCESS ? RES_OK : RES_FAIL;
}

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

void ZelSysLog(uint32_t DeviceId, uint32_t Level, const char *Message, ...) {
  uint64_t ConsoleLevel;
  switch (Level) {
    case ZELSYS_LOG_WARNING:
      ConsoleLevel = DEBUG_WARN;
      break;
    case ZELSYS_LOG_INFO:
      ConsoleLevel = DEBUG_INFO;
      break;
    default:
      ConsoleLevel = DEBUG_ERROR;
      break;
  }
  if (DebugPrintEnabled()) {
    DebugPrint(ConsoleLevel, "ZELLOG Device [0x%x]: %a\n", DeviceId, Message);
  }
}
