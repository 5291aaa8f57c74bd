#include "services/busy_wait.h"

#include <gtest/gtest.h>

#include "platform/cpu.h"
#include "platform/pcd.h"
#include "sim/driver_fixture.h"

namespace {

using BusyWait = DriverTest;

TEST_F(BusyWait, BusyWaitTicksAt19_2MHz) {
  // The platform's counter runs at another frequency: the fixed setting
  // wins over what the register reports.
  ASSERT_NE(ArmReadCntFrq(), 19200000u);
  struct Case {
    uint32_t Microseconds;
    uint64_t Ticks;
  };
  for (const Case &C : {Case{0, 0}, Case{1, 19}, Case{1000, 19200}, Case{7, 134}}) {
    simcpu::SetCounter(5000, 1);
    EXPECT_EQ(Funcs().BusyWait(C.Microseconds), C.Microseconds);
    // One read sets the target; the loop reads until the counter reaches it.
    EXPECT_EQ(simcpu::CounterReads(), C.Ticks + 1) << C.Microseconds;
  }
}

TEST_F(BusyWait, BusyWaitLongestDelayDoesNotOverflow) {
  // 0xFFFFFFFF us at 19.2 MHz: the product needs 64 bits.
  simcpu::SetCounter(0, 1ull << 40);
  EXPECT_EQ(Funcs().BusyWait(0xFFFFFFFFu), 0xFFFFFFFFull);
  const uint64_t Ticks = 0xFFFFFFFFull * 19200000ull / 1000000ull;
  EXPECT_EQ(simcpu::CounterReads(), 1 + (Ticks + (1ull << 40) - 1) / (1ull << 40));
}

// The board's setting: a fixed frequency, or 0 for the counter's own
// register (the qemu-virt board), read at each wait.
TEST_F(BusyWait, CounterFrequencyFixedOrReadFromTheCounter) {
  struct Case {
    uint64_t Setting;
    uint64_t Register;
    uint32_t Microseconds;
    uint64_t Ticks;
  };
  for (const Case &C : {Case{0, 62500000, 1000, 62500}, Case{0, 1000000, 7, 7}, Case{0, 0, 1000, 0},
                        Case{19200000, 62500000, 1000, 19200}, Case{0, 19200000, 1, 19}}) {
    simcpu::SetCounterFrequency(C.Register);
    simcpu::SetCounter(100, 1);
    EXPECT_EQ(CounterBusyWait(C.Microseconds, C.Setting), C.Microseconds);
    EXPECT_EQ(simcpu::CounterReads(), C.Ticks + 1)
        << "setting " << C.Setting << ", register " << C.Register;
  }
  if (ZELSYS_DEFAULT_BOARD) {
    EXPECT_EQ(PcdArmArchTimerFreqInHz, 19200000u);  // boards/target.yaml has no setting
  }
}

}  // namespace
