// The PL031 driver against the kit's model of the clock
// (zelsys_hw/pl031_model.hpp), with ZelSys on the simulated platform: the clock and its
// identification, the alarm timed on the counter at the frequency the counter reports, and the
// registers the firmware owns left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pl031.h"
#include "virt_fixture.h"
#include "zelsys_hw/pl031_model.hpp"

namespace {

constexpr uint64_t kBase = 0x9010000;  // as the board's database gives it
constexpr uint32_t kBootSeconds = zelsys_hw::Pl031Model::kBootSeconds;
using zelsys_hw::Pl031Model;

struct AlarmCall {
  int Calls = 0;
  uint32_t Seconds = 0;
  uint64_t DelayTicks = 0;
  uint32_t FiredAt = 0;
};

ZelSysResult OnAlarm(uint64_t Context, uint32_t Seconds, uint64_t DelayTicks, uint32_t FiredAt) {
  auto *Call = reinterpret_cast<AlarmCall *>(Context);
  ++Call->Calls;
  Call->Seconds = Seconds;
  Call->DelayTicks = DelayTicks;
  Call->FiredAt = FiredAt;
  return RES_OK;
}

class Pl031Test : public VirtDriverTest {
 protected:
  void SetUp() override {
    VirtDriverTest::SetUp();
    /* excerpt: begin pl031-model */
    zelsys_hw::Map(kBase, 0x1000, &Rtc);  // Rtc: a zelsys_hw::Pl031Model
    // A counter that moves 1000 ticks a read keeps waits of seconds short.
    zelsys_host_set_counter(0, 1000);
    /* excerpt: end pl031-model */
    StartDriver();
  }
  ZelSysResult Attach() {
    return Funcs().AttachDeviceVersioned(0, ZELSYS_DEVICE_RTC, PL031_VERSION, &Handle);
  }

  Pl031Model Rtc;
  DeviceHandle *Handle = nullptr;
};

TEST_F(Pl031Test, ReadsTheClockFromTheRegistersTheDatabaseGives) {
  ASSERT_EQ(Attach(), RES_OK);
  Pl031Info Info{};
  ASSERT_EQ(Handle->Ops->Info(Handle, &Info, sizeof Info), RES_OK);
  EXPECT_EQ(Info.Base, kBase);
  EXPECT_EQ(Info.Size, 0x1000u);
  EXPECT_EQ(Info.InterruptId, 34u);  // SPI 2
  EXPECT_EQ(Info.PartNumber, 0x031u);
  uint32_t Seconds = 0;
  ASSERT_EQ(PL031_OPS(Handle)->ReadTime(Handle, &Seconds), RES_OK);
  EXPECT_EQ(Seconds, kBootSeconds);
  // The APB clock through the device's clocks reference: the provider
  // /apb-pclk and its clock-frequency, as the board's tree gives them.
  EXPECT_NE(Console().find("pl031: clock at 0x9010000 (IRQ 34, polled; APB clock /apb-pclk at "
                           "24000000 Hz) reads 1709210096 s"),
            std::string::npos);
  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
  EXPECT_EQ(Rtc.OwnedRegisterWrites, 0);
}

// The alarm is timed on the counter at the frequency the counter reports,
// whatever the busy-wait's own idea of a microsecond: a driver that counted
// busy-waits or assumed a fixed rate times out, or reports a wrong delay,
// at one of these rates.
TEST_F(Pl031Test, AlarmFiresAfterItsSecondsOnTheCounter) {
  ASSERT_EQ(Attach(), RES_OK);
  EventObject Storage{};
  ZelSysHandle Event = 0;
  AlarmCall Call;
  ASSERT_EQ(Funcs().CreateEvent(EVENT_ATTR_CALLBACK, &Event, &Storage), RES_OK);
  ASSERT_EQ(Funcs().SetEventCallback(Event, OnAlarm, reinterpret_cast<uint64_t>(&Call)), RES_OK);
  for (const uint64_t Hz : {62500000ull, 19200000ull, 1000000000ull, 24000000ull}) {
    SCOPED_TRACE(Hz);
    zelsys_host_set_counter_frequency(Hz);
    zelsys_host_set_counter(0, Hz / 20000);  // a busy-wait of 10 ms is a few hundred reads
    Rtc.StartTicks = 0;
    Call = AlarmCall();
    Pl031Alarm Alarm{};
    ASSERT_EQ(PL031_OPS(Handle)->WaitAlarm(Handle, 3, Event, &Alarm), RES_OK) << Console();
    EXPECT_EQ(Alarm.Frequency, Hz);
    EXPECT_EQ(Alarm.ArmedAt, kBootSeconds);
    EXPECT_EQ(Alarm.FiredAt, kBootSeconds + 3);
    // Seen within one polling period after it was due.
    EXPECT_GE(Alarm.DelayTicks, 3 * Hz);
    EXPECT_LE(Alarm.DelayTicks, 3 * Hz + Hz / 50);
    EXPECT_EQ(Call.Calls, 1);
    EXPECT_EQ(Call.Seconds, 3u);
    EXPECT_EQ(Call.DelayTicks, Alarm.DelayTicks);
    EXPECT_EQ(Call.FiredAt, kBootSeconds + 3);
  }
  EXPECT_EQ(Rtc.OwnedRegisterWrites, 0);
  // Only the match and the interrupt clear are written, never LR or CR.
  for (const ZelHwAccess &Write : zelsys_hw::WritesTo(kBase, 0x1000)) {
    EXPECT_TRUE(Write.Address == kBase + 0x004 || Write.Address == kBase + 0x01C);
  }
}

// A status an earlier alarm left raised must not end the new wait at once.
TEST_F(Pl031Test, AStatusLeftFromAnEarlierAlarmDoesNotEndTheWait) {
  ASSERT_EQ(Attach(), RES_OK);
  const uint64_t Hz = zelsys_host_counter_frequency();
  /* excerpt: begin pl031-fault */
  Rtc.RaiseStatus();  // the match status of an earlier alarm, still raised
  Pl031Alarm Alarm{};
  ASSERT_EQ(PL031_OPS(Handle)->WaitAlarm(Handle, 2, 0, &Alarm), RES_OK) << Console();
  EXPECT_EQ(Alarm.FiredAt, Alarm.ArmedAt + 2);
  EXPECT_GE(Alarm.DelayTicks, 2 * Hz);
  EXPECT_EQ(Rtc.MatchWrites, std::vector<uint32_t>{Alarm.ArmedAt + 2});
  /* excerpt: end pl031-fault */
}

TEST_F(Pl031Test, AlarmThatNeverFiresEndsInAnErrorAfterItsGrace) {
  ASSERT_EQ(Attach(), RES_OK);
  Console();
  Rtc.AlarmWorks = false;
  zelsys_host_set_counter_frequency(62500000);
  // A counter that moves 20 ms a read: every 10 ms busy-wait lasts 40 ms,
  // as waits on a busy machine last longer than asked, so a driver that
  // timed the alarm by counting its polls would wait four times too long.
  zelsys_host_set_counter(0, 62500000 / 50);
  Pl031Alarm Alarm{};
  EXPECT_EQ(PL031_OPS(Handle)->WaitAlarm(Handle, 2, 0, &Alarm), RES_FAIL);
  // It gave up after 2 + 2 s on the counter, not much later.
  EXPECT_GE(zelsys_host_counter_value(), 4 * 62500000ull);
  EXPECT_LE(zelsys_host_counter_value(), 4 * 62500000ull + 62500000ull / 10);
  EXPECT_NE(Console().find("pl031: alarm of 2 s did not fire within 4 s"), std::string::npos);
}

TEST_F(Pl031Test, AlarmsOutsideTheRangeAreRefused) {
  ASSERT_EQ(Attach(), RES_OK);
  Pl031Alarm Alarm{};
  EXPECT_EQ(PL031_OPS(Handle)->WaitAlarm(Handle, 0, 0, &Alarm), RES_FAIL);
  EXPECT_EQ(PL031_OPS(Handle)->WaitAlarm(Handle, PL031_ALARM_MAX_SECONDS + 1, 0, &Alarm), RES_FAIL);
  EXPECT_EQ(PL031_OPS(Handle)->WaitAlarm(Handle, 1, 0, nullptr), RES_FAIL);
  EXPECT_TRUE(zelsys_hw::WritesTo(kBase, 0x1000).empty());
}

// A device that does not identify as a PL031, or a stopped clock, fails
// the attach with a line that says what was read.
TEST_F(Pl031Test, WrongIdentificationOrStoppedClockFailsTheAttach) {
  struct Case {
    const char *What;
    void (*Break)(Pl031Model &);
    const char *Line;
  };
  const Case Cases[] = {
      {"another part", [](Pl031Model &M) { M.PeriphId[0] = 0x11; },
       "pl031: no PL031 at 0x9010000: identification reads part 0x11, designer 0x41, cell "
       "0xb105f00d"},
      {"no PrimeCell", [](Pl031Model &M) { M.CellId[3] = 0x00; },
       "identification reads part 0x31, designer 0x41, cell 0x0005f00d"},
      {"all ones",
       [](Pl031Model &M) {
         for (auto &Id : M.PeriphId) Id = 0xFF;
       },
       "no PL031 at 0x9010000"},
      {"stopped", [](Pl031Model &M) { M.Control = 0; }, "pl031: the clock at 0x9010000 is stopped"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Pl031Model Healthy = Rtc;
    C.Break(Rtc);
    Console();
    EXPECT_EQ(Attach(), RES_FAIL);
    EXPECT_EQ(Handle, nullptr);
    EXPECT_NE(Console().find(C.Line), std::string::npos);
    Rtc = Healthy;
  }
  // Undone each time: the healthy clock attaches.
  ASSERT_EQ(Attach(), RES_OK);
  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
  EXPECT_EQ(Rtc.OwnedRegisterWrites, 0);
}

}  // namespace
