// A PL031 real-time clock for a driver's host tests, as the qemu-virt
// board has it at 0x9010000 (0x1000 bytes): a clock of whole seconds that
// runs on the host library's simulated counter, at the rate the counter
// reports, and an alarm that raises its match status once the clock
// reaches the match register.
//
//   zelsys_hw::Pl031Model Rtc;                 // 2024-02-29 12:34:56 UTC
//   zelsys_hw::Map(0x9010000, 0x1000, &Rtc);
//
// Registers: DR (0x00) reads the clock, MR (0x04) arms the alarm, LR
// (0x08) loads the clock, CR (0x0C) reads Control, IMSC (0x10) masks the
// interrupt, RIS (0x14) and MIS (0x18) read the match status, ICR (0x1C)
// clears it, and 0xFE0 to 0xFFC the identification. Accesses are 32 bits
// wide; any other width, a write to a read-only register or, while
// FirmwareOwnsClock, a write to LR, CR or IMSC is a fault
// (zelsys_hw_model_fault: with GoogleTest, the running test fails).
//
// Faults a test can inject: a match status an earlier alarm left raised
// (RaiseStatus), an alarm that never fires (AlarmWorks), another part or
// no PrimeCell (PeriphId, CellId), a stopped clock (Control 0: the count
// stops where it is).
//
// What the driver did stays visible: the match values written, the
// clears, the writes to the registers the firmware owns.
#ifndef ZELSYS_HW_PL031_MODEL_HPP_
#define ZELSYS_HW_PL031_MODEL_HPP_

#include <stdint.h>

#include <vector>

#include "zelsys_host/zelsys_host.h"
#include "zelsys_hw/models.hpp"

namespace zelsys_hw {

class Pl031Model : public DeviceModel {
 public:
  static constexpr uint32_t kBootSeconds = 1709210096;  // 2024-02-29 12:34:56 UTC

  // The clock reads BootSeconds at counter value StartTicks.
  uint32_t BootSeconds = kBootSeconds;
  uint64_t StartTicks = 0;
  uint32_t PeriphId[4] = {0x31, 0x10, 0x14, 0x00};  // part 0x031, designer 0x41
  uint32_t CellId[4] = {0x0D, 0xF0, 0x05, 0xB1};    // PrimeCell 0xB105F00D
  uint32_t Control = 1;                             // CR: bit 0, the clock runs
  bool FirmwareOwnsClock = true;  // LR, CR and IMSC are the firmware's: a write is a fault
  bool AlarmWorks = true;         // false: the match status never rises

  // Recorded.
  std::vector<uint32_t> MatchWrites;  // every MR written, in order
  int StatusClears = 0;               // ICR writes with bit 0
  int OwnedRegisterWrites = 0;        // LR, CR or IMSC written while the firmware owns them

  // A match status left raised by an earlier alarm.
  void RaiseStatus() { Raw = 1; }
  bool StatusRaised() const { return Raw != 0; }

  // The clock now, on the simulated counter.
  uint32_t Seconds() const {
    if ((Control & 1u) == 0) {
      return Frozen;
    }
    const uint64_t Hz = zelsys_host_counter_frequency();
    const uint64_t Now = zelsys_host_counter_value();
    return BootSeconds +
           static_cast<uint32_t>(Now > StartTicks && Hz != 0 ? (Now - StartTicks) / Hz : 0);
  }

  uint64_t Read(uint64_t Offset, unsigned Width) override {
    if (Width != 4) {
      zelsys_hw_model_fault("pl031: a register read that is not 32 bits wide");
      return 0;
    }
    switch (Offset) {
      case 0x000:
        return Seconds();
      case 0x004:
        return Match;
      case 0x008:
        return Seconds();  // LR reads the last value loaded; the clock is as good
      case 0x00C:
        return Control;
      case 0x010:
        return Mask;
      case 0x014:
        return Status();
      case 0x018:
        return Status() & Mask;
      default:
        if (Offset >= 0xFE0 && Offset < 0xFF0) {
          return PeriphId[(Offset - 0xFE0) / 4];
        }
        if (Offset >= 0xFF0 && Offset < 0x1000) {
          return CellId[(Offset - 0xFF0) / 4];
        }
        return 0;
    }
  }

  void Write(uint64_t Offset, uint64_t Wide, unsigned Width) override {
    const auto Value = static_cast<uint32_t>(Wide);
    if (Width != 4) {
      zelsys_hw_model_fault("pl031: a register write that is not 32 bits wide");
      return;
    }
    if ((Offset == 0x008 || Offset == 0x00C || Offset == 0x010) && FirmwareOwnsClock) {
      ++OwnedRegisterWrites;
      zelsys_hw_model_fault(Offset == 0x008 ? "pl031: the driver wrote LR, which the firmware owns"
                            : Offset == 0x00C
                                ? "pl031: the driver wrote CR, which the firmware owns"
                                : "pl031: the driver wrote IMSC, which the firmware owns");
      return;
    }
    switch (Offset) {
      case 0x004:
        Match = Value;
        Armed = true;
        MatchWrites.push_back(Value);
        break;
      case 0x008:
        BootSeconds = Value;
        StartTicks = zelsys_host_counter_value();
        Frozen = Value;
        break;
      case 0x00C:
        if ((Value & 1u) == 0 && (Control & 1u) != 0) {
          Frozen = Seconds();
        } else if ((Value & 1u) != 0 && (Control & 1u) == 0) {
          BootSeconds = Frozen;
          StartTicks = zelsys_host_counter_value();
        }
        Control = Value & 1u;
        break;
      case 0x010:
        Mask = Value & 1u;
        break;
      case 0x01C:
        if ((Value & 1u) != 0) {
          Raw = 0;
          ++StatusClears;
        }
        break;
      default:
        zelsys_hw_model_fault("pl031: a write to a register that is read-only or absent");
    }
  }

 private:
  uint32_t Status() {
    if (Armed && AlarmWorks && Seconds() >= Match) {
      Raw = 1;
      Armed = false;
    }
    return Raw;
  }

  uint32_t Match = 0;
  uint32_t Mask = 0;
  uint32_t Raw = 0;
  uint32_t Frozen = kBootSeconds;
  bool Armed = false;
};

}  // namespace zelsys_hw

#endif  // ZELSYS_HW_PL031_MODEL_HPP_
