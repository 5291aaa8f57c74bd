#include "services/cache.h"

#include "diag/debug.h"
#include "platform/cpu.h"

namespace {

using LineOperation = void (*)(uintptr_t Address);

// Line length of the level-1 data cache: 16 << CCSIDR_EL1.LineSize.
uint64_t DataCacheLineLength() { return uint64_t{16} << (ArmReadL1DataCcsidr() & 0x7u); }

// Applies Operation to every line that [Start, Start + Length) touches,
// each followed by DSB SY and ISB. A range whose end passes the top of the
// address space touches nothing.
void ForEachLine(uintptr_t Start, uint32_t Length, LineOperation Operation) {
  const uint64_t Line = DataCacheLineLength();
  uint64_t Address = Start & ~(Line - 1);
  const uint64_t End = uint64_t{Start} + Length;
  if (Address >= End) {
    return;
  }
  for (;;) {
    Operation(static_cast<uintptr_t>(Address));
    ArmDsbSy();
    ArmIsb();
    // Stop before stepping past the end, which for the last line of the
    // address space would wrap to 0.
    if (End - Address <= Line) {
      return;
    }
    Address += Line;
  }
}

}  // namespace

ZelSysResult ZelSysCacheCommand(uint32_t Command, uintptr_t Start, uint32_t Length) {
  switch (Command) {
    case CACHE_CMD_CLEAN_INVALIDATE:
      ForEachLine(Start, Length, ArmDcCivac);
      return RES_OK;
    case CACHE_CMD_CLEAN:
      ForEachLine(Start, Length, ArmDcCvac);
      return RES_OK;
    case CACHE_CMD_INVALIDATE:
      ForEachLine(Start, Length, ArmDcIvac);
      return RES_OK;
    default:
      ZELSYS_ERROR("Invalid cache command 0x%x\n", Command);
      return RES_FAIL;
  }
}
