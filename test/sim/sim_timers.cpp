// The simulated firmware's timers and events (simulated time moves only
// when a test or a wait moves it), Stall, the monotonic count, and the time
// of day.
#include <algorithm>
#include <string>

#include "platform/host/sim_cpu.h"
#include "sim/sim_platform.h"
#include "sim_services.h"

namespace sim {
namespace {

using services::kTplApplication;
using services::kUnitsPerSecond;

// WaitForEvent gives up after this much simulated time without an event
// (the firmware would wait for ever; a test must not).
constexpr uint64_t kWaitLimit = 3600 * kUnitsPerSecond;

// ---- Calendar arithmetic for GetTime ----

int64_t DaysFromCivil(int64_t Year, unsigned Month, unsigned Day) {
  Year -= Month <= 2 ? 1 : 0;
  const int64_t Era = (Year >= 0 ? Year : Year - 399) / 400;
  const auto YearOfEra = static_cast<unsigned>(Year - Era * 400);
  const unsigned DayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  const unsigned DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + static_cast<int64_t>(DayOfEra) - 719468;
}

void CivilFromDays(int64_t Days, EFI_TIME &Out) {
  Days += 719468;
  const int64_t Era = (Days >= 0 ? Days : Days - 146096) / 146097;
  const auto DayOfEra = static_cast<unsigned>(Days - Era * 146097);
  const unsigned YearOfEra =
      (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  const unsigned DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  const unsigned MonthIndex = (5 * DayOfYear + 2) / 153;
  const unsigned Day = DayOfYear - (153 * MonthIndex + 2) / 5 + 1;
  const unsigned Month = MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9;
  const int64_t Year = static_cast<int64_t>(YearOfEra) + Era * 400 + (Month <= 2 ? 1 : 0);
  Out.Year = static_cast<uint16_t>(Year);
  Out.Month = static_cast<uint8_t>(Month);
  Out.Day = static_cast<uint8_t>(Day);
}

bool ValidTime(const EFI_TIME &Time) {
  static const uint8_t kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Time.Year >= 1900 && Time.Year <= 9999 && Time.Month >= 1 && Time.Month <= 12 &&
         Time.Day >= 1 && Time.Day <= kDays[Time.Month - 1] && Time.Hour < 24 && Time.Minute < 60 &&
         Time.Second < 60 && Time.Nanosecond < 1000000000u &&
         (Time.TimeZone == 0x07FF || (Time.TimeZone >= -1440 && Time.TimeZone <= 1440));
}

}  // namespace

// ---- Timers and events ----

void Platform::AdvanceTime(uint64_t Units100ns) {
  const uint64_t Target = Now_ + Units100ns;
  // Timers expire in deadline order, each as time reaches it.
  for (;;) {
    SimEvent *Next = nullptr;
    for (const auto &Record : SimEvents_) {
      if (Record->Timer != EfiTimerCancel && Record->Deadline <= Target &&
          (Next == nullptr || Record->Deadline < Next->Deadline)) {
        Next = Record.get();
      }
    }
    if (Next == nullptr) {
      break;
    }
    Now_ = std::max(Now_, Next->Deadline);
    if (Next->Timer == EfiTimerPeriodic && Next->Period != 0) {
      Next->Deadline += Next->Period;
    } else {
      Next->Timer = EfiTimerCancel;
    }
    Signal(Next);  // its notify may close it: Next is not used after this
  }
  Now_ = Target;
}

EFI_STATUS Platform::DoSetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, uint64_t Trigger) {
  SimEvent *Record = FindEvent(Event);
  if (Record == nullptr || (Record->Type & EVT_TIMER) == 0 || Type > EfiTimerRelative) {
    return EFI_INVALID_PARAMETER;
  }
  Record->Timer = Type;
  Record->Period = Type == EfiTimerPeriodic ? Trigger : 0;
  // A trigger time of 0 expires at the next tick: here, at the next
  // passage of time.
  Record->Deadline = Now_ + (Trigger == 0 ? 1 : Trigger);
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoCheckEvent(EFI_EVENT Event) {
  SimEvent *Record = FindEvent(Event);
  if (Record == nullptr || (Record->Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Record->Signalled && (Record->Type & EVT_NOTIFY_WAIT) != 0 && !Record->Pending) {
    // A wait event's notify function runs to find out (it may signal it).
    Record->Pending = true;
    DispatchEvents();
    Record = FindEvent(Event);
    if (Record == nullptr) {
      return EFI_NOT_READY;
    }
  }
  if (Record->Signalled) {
    Record->Signalled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS Platform::DoWaitForEvent(uint64_t Count, EFI_EVENT *Events, uint64_t *Index) {
  if (Count == 0 || Events == nullptr || Index == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Tpl_ != kTplApplication) {
    return EFI_UNSUPPORTED;
  }
  const uint64_t Limit = Now_ + kWaitLimit;
  for (;;) {
    for (uint64_t Which = 0; Which < Count; ++Which) {
      const EFI_STATUS Status = DoCheckEvent(Events[Which]);
      if (Status != EFI_NOT_READY) {
        *Index = Which;
        return Status;
      }
    }
    // Time moves on to the next timer, or by a millisecond for wait
    // events whose notify function polls.
    uint64_t Next = Now_ + kUnitsPerSecond / 1000;
    for (const auto &Record : SimEvents_) {
      if (Record->Timer != EfiTimerCancel && Record->Deadline > Now_) {
        Next = std::min(Next, Record->Deadline);
      }
    }
    if (Next > Limit) {
      NotSimulated("WaitForEvent with no event ever signalled (the firmware would hang)");
      return EFI_UNSUPPORTED;
    }
    AdvanceTime(Next - Now_);
  }
}

EFI_STATUS Platform::DoStall(uint64_t Microseconds) {
  Events_.push_back("stall " + std::to_string(Microseconds));
  // Exact at any frequency: the fraction of a tick a stall leaves (32 kHz
  // moves 0.032 ticks a microsecond) is carried into the next one.
  const unsigned __int128 Millionths =
      static_cast<unsigned __int128>(Microseconds) * simcpu::CounterFrequency() + StallRemainder_;
  simcpu::AdvanceCounter(static_cast<uint64_t>(Millionths / 1000000));
  StallRemainder_ = static_cast<uint64_t>(Millionths % 1000000);
  AdvanceTime(Microseconds * 10);
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoNextMonotonicCount(uint64_t *Count) {
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = MonotonicCount_++;
  return EFI_SUCCESS;
}

// ---- Time of day ----

EFI_STATUS Platform::DoGetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  if (Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const int64_t Days = DaysFromCivil(TimeBase_.Year, TimeBase_.Month, TimeBase_.Day);
  const uint64_t Elapsed = (Now_ - TimeBaseAt_) / kUnitsPerSecond;
  const uint64_t Seconds = static_cast<uint64_t>(TimeBase_.Hour) * 3600 +
                           static_cast<uint64_t>(TimeBase_.Minute) * 60 + TimeBase_.Second +
                           Elapsed;
  *Time = TimeBase_;
  CivilFromDays(Days + static_cast<int64_t>(Seconds / 86400), *Time);
  Time->Hour = static_cast<uint8_t>(Seconds % 86400 / 3600);
  Time->Minute = static_cast<uint8_t>(Seconds % 3600 / 60);
  Time->Second = static_cast<uint8_t>(Seconds % 60);
  Time->Nanosecond = 0;
  if (Capabilities != nullptr) {
    *Capabilities = EFI_TIME_CAPABILITIES{1, 50000000, 0};  // a one-second clock
  }
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoSetTime(const EFI_TIME *Time) {
  if (Time == nullptr || !ValidTime(*Time)) {
    return EFI_INVALID_PARAMETER;
  }
  TimeBase_ = *Time;
  TimeBaseAt_ = Now_;
  return EFI_SUCCESS;
}

}  // namespace sim
