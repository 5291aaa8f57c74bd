/*
 * Drives the event services through the driver's function table and checks results, object
 * contents, handles and console text. The callbacks append to gFired, which SetUp empties, so a
 * test can compare the exact sequence of calls it caused. Objects are mostly filled with 0xA5
 * first, which makes a field the service left alone recognisable. Each Console() comparison
 * expects only the text printed since the previous one.
 */
#include "services/events.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/driver_fixture.h"

namespace {

struct Fired {
  uint64_t Context;
  uint32_t Value1;
  uint64_t Value2;
  uint32_t Value3;
  // Lets whole vectors of calls be compared, so a wrong order or an extra call fails as surely as
  // a wrong value.
  bool operator==(const Fired &Other) const {
    return Context == Other.Context && Value1 == Other.Value1 && Value2 == Other.Value2 &&
           Value3 == Other.Value3;
  }
};
// Global because the callbacks are plain functions with no fixture to reach.
std::vector<Fired> gFired;

// Returning RES_FAIL while the tests expect RES_OK from the trigger shows that the result is not
// passed on.
ZelSysResult Record(uint64_t Context, uint32_t Value1, uint64_t Value2, uint32_t Value3) {
  gFired.push_back({Context, Value1, Value2, Value3});
  return RES_FAIL;  // ignored by the service
}

// The service cuts pointers to 32 bits before printing them, and this does the same: a pointer
// 0x7FFF0000ABCD gives "ABCD", upper case and without leading zeros. Eight digits and the
// terminator fit in Text.
std::string Hex32(const void *Pointer) {
  char Text[16];
  (void)std::snprintf(Text, sizeof Text, "%X",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(Pointer) & 0xFFFFFFFFu));
  return Text;
}

class Events : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // gFired outlives a test, so entries of the one before would otherwise be counted here.
    gFired.clear();
  }
  // Storage as a client might hand it in: never cleared.
  static void Poison(EventObject *Object) { std::memset(Object, 0xA5, sizeof *Object); }
};

// Records a context that no test sets, so a call through a leftover pointer is told apart from a
// call to Record.
ZelSysResult Stale(uint64_t, uint32_t, uint64_t, uint32_t) {
  gFired.push_back({0x57A1E, 0, 0, 0});
  return RES_OK;
}

TEST_F(Events, CreateSetAndFire) {
  // Storage that still holds a callback pair from an earlier use.
  EventObject Object;
  Poison(&Object);
  // The leftover pointer has to be callable: if creation kept it, the trigger below would add an
  // entry to gFired instead of jumping to an address made of 0xA5 bytes.
  Object.Callback = Stale;
  ZelSysHandle Handle = 0;
  ASSERT_EQ(Funcs().CreateEvent(0x20, &Handle, &Object), RES_OK);
  EXPECT_EQ(Handle, reinterpret_cast<ZelSysHandle>(&Object));
  // The request was 0x20; creation adds bit 0.
  EXPECT_EQ(Object.Attributes, 0x21u);
  EXPECT_EQ(Object.Reserved0, 0xA5A5A5A5u) << "reserved words are not written";
  EXPECT_EQ(Object.Reserved1, 0xA5A5A5A5A5A5A5A5ull);

  // Firing before a callback is set fails cleanly, whatever the storage
  // held before creation.
  EXPECT_EQ(Funcs().ControlEvent(Handle, EVENT_CTRL_TRIGGER, 1, 2, 3), RES_FAIL);
  EXPECT_TRUE(gFired.empty());

  ASSERT_EQ(Funcs().SetEventCallback(Handle, Record, 0x1111), RES_OK);
  // The object's address is even, so adding 1 sets just bit 0, and masking it off leads back to
  // the same object.
  ASSERT_EQ(Funcs().SetEventCallback(Handle + 1, Record, 0x2222), RES_OK) << "bit 0 ignored";
  EXPECT_EQ(Funcs().ControlEvent(Handle, EVENT_CTRL_TRIGGER, 0xFFFFFFFFu, 0x123456789ABCDEF0ull, 7),
            RES_OK);
  EXPECT_EQ(Funcs().ControlEvent(Handle | 1, EVENT_CTRL_TRIGGER, 1, 2, 3), RES_OK);
  const std::vector<Fired> Expected = {{0x2222, 0xFFFFFFFFu, 0x123456789ABCDEF0ull, 7},
                                       {0x2222, 1, 2, 3}};
  EXPECT_EQ(gFired, Expected) << "the second callback pair replaced the first";

  // A null callback leaves the event without one.
  ASSERT_EQ(Funcs().SetEventCallback(Handle, nullptr, 0x3333), RES_OK);
  EXPECT_EQ(Funcs().ControlEvent(Handle, EVENT_CTRL_TRIGGER, 1, 2, 3), RES_FAIL);
  // Still the two calls from before: the refused trigger reached no callback.
  EXPECT_EQ(gFired.size(), 2u);
  EXPECT_EQ(Console(), "");
}

TEST_F(Events, CreateStoresOnlyTheCallbackAttribute) {
  // Bit 5 alone decides the outcome. 0xFFFFFFDF has every bit but that one and is refused, while
  // 0x20 and 0xFFFFFFFF both succeed and end up with the same stored word.
  struct Case {
    uint32_t Attributes;
    ZelSysResult Result;
    const char *Message;
  };
  const Case Cases[] = {
      {0x20, RES_OK, ""},
      {0xFFFFFFFFu, RES_OK, ""},
      {0x1F, RES_FAIL, "Attempt to create a non-callback event; dwEvtAttrib 0x1F\r\n"},
      {0xFFFFFFDFu, RES_FAIL, "Attempt to create a non-callback event; dwEvtAttrib 0xFFFFFFDF\r\n"},
  };
  for (const Case &C : Cases) {
    EventObject Object;
    Poison(&Object);
    // A marker that no object address equals, so an unwanted write to the handle shows.
    ZelSysHandle Handle = 0x77;
    EXPECT_EQ(Funcs().CreateEvent(C.Attributes, &Handle, &Object), C.Result) << C.Attributes;
    EXPECT_EQ(Console(), C.Message);
    if (C.Result == RES_OK) {
      EXPECT_EQ(Object.Attributes, 0x21u);
      EXPECT_EQ(Object.Callback, nullptr);
      EXPECT_EQ(Object.Context, 0u);
    } else {
      EXPECT_EQ(Handle, 0x77u) << "nothing written";
      EXPECT_EQ(Object.Attributes, 0xA5A5A5A5u) << "nothing written";
      EXPECT_EQ(Object.Context, 0xA5A5A5A5A5A5A5A5ull);
    }
  }
}

TEST_F(Events, CreateWithNullPointersPrintsBoth) {
  EventObject Object;
  Poison(&Object);
  ZelSysHandle Handle = 0x77;
  EXPECT_EQ(Funcs().CreateEvent(0x20, &Handle, nullptr), RES_FAIL);
  // Both pointers are printed whichever is null, so the expected text needs the real address of
  // the valid one.
  EXPECT_EQ(Console(), "Event object 0x0 or Event handle 0x" + Hex32(&Handle) + " is NULL\r\n");
  EXPECT_EQ(Handle, 0x77u);
  EXPECT_EQ(Funcs().CreateEvent(0x20, nullptr, &Object), RES_FAIL);
  EXPECT_EQ(Console(), "Event object 0x" + Hex32(&Object) + " or Event handle 0x0 is NULL\r\n");
  EXPECT_EQ(Object.Attributes, 0xA5A5A5A5u);
}

TEST_F(Events, InvalidHandlesAndNonCallbackEvents) {
  // A callback event, then its attribute word loses bit 5 (as storage that
  // was never made into an event would look).
  EventObject Object;
  Poison(&Object);
  ZelSysHandle Handle = 0;
  ASSERT_EQ(Funcs().CreateEvent(0x20, &Handle, &Object), RES_OK);
  ASSERT_EQ(Funcs().SetEventCallback(Handle, Record, 5), RES_OK);
  // Only the attribute word changes; Record and context 5 stay in place, so the refusals below
  // come from the attribute test and not from a missing callback.
  Object.Attributes = 0x1;
  const ZelSysHandle Events[] = {Handle, Handle | 1};

  const char *const kSetMessage = "Attempt to setup a callback func in a non-callback event\r\n";
  for (ZelSysHandle Invalid : {ZelSysHandle{0}, ZelSysHandle{1}}) {
    EXPECT_EQ(Funcs().ControlEvent(Invalid, EVENT_CTRL_TRIGGER, 1, 2, 3), RES_FAIL);
    EXPECT_EQ(Funcs().ControlEvent(Invalid, 0x5, 1, 2, 3), RES_FAIL) << "checked before the code";
    EXPECT_EQ(Console(), "") << "control fails silently";
    EXPECT_EQ(Funcs().SetEventCallback(Invalid, Record, 5), RES_FAIL);
    EXPECT_EQ(Console(), kSetMessage);
  }
  for (ZelSysHandle Event : Events) {
    EXPECT_EQ(Funcs().ControlEvent(Event, EVENT_CTRL_TRIGGER, 1, 2, 3), RES_FAIL);
    EXPECT_EQ(Console(), "");
    // Any other code is accepted without looking at the event.
    for (uint32_t Code : {0u, 0x1u, 0xFFu, 0x101u, 0x200u, 0xFFFFFFFFu}) {
      EXPECT_EQ(Funcs().ControlEvent(Event, Code, 1, 2, 3), RES_OK) << Code;
    }
    // Context 6 differs from the stored 5, so the check after the loop can tell whether a refused
    // set wrote anything.
    EXPECT_EQ(Funcs().SetEventCallback(Event, Record, 6), RES_FAIL);
    EXPECT_EQ(Console(), kSetMessage);
  }
  EXPECT_EQ(Object.Context, 5u) << "a refused set leaves the pair";
  EXPECT_TRUE(gFired.empty());
}

// A callback may use the services again, the same event included.
ZelSysHandle gReentrantEvent = 0;
// A callback receives only its context and three values, so FireAgain finds the services through
// this pointer.
const ZelSysFuncTable *gTable = nullptr;
// Started with context 1, it records 1, sets context 2 and fires, records 2, sets 3 and fires,
// then records 3 and stops. The nested set is harmless to the running call because Depth was
// passed by value.
ZelSysResult FireAgain(uint64_t Depth, uint32_t, uint64_t, uint32_t) {
  gFired.push_back({Depth, 0, 0, 0});
  if (Depth < 3) {
    (void)gTable->SetEventCallback(gReentrantEvent, FireAgain, Depth + 1);
    (void)gTable->ControlEvent(gReentrantEvent, EVENT_CTRL_TRIGGER, 0, 0, 0);
  }
  return RES_OK;
}

TEST_F(Events, CallbackMayFireItsOwnEvent) {
  EventObject Object{};
  ASSERT_EQ(Funcs().CreateEvent(0x20, &gReentrantEvent, &Object), RES_OK);
  // Has to be set before the trigger, since FireAgain goes through it at once.
  gTable = &Funcs();
  ASSERT_EQ(Funcs().SetEventCallback(gReentrantEvent, FireAgain, 1), RES_OK);
  EXPECT_EQ(Funcs().ControlEvent(gReentrantEvent, EVENT_CTRL_TRIGGER, 0, 0, 0), RES_OK);
  // One entry for each depth 1, 2 and 3, all made before the outer trigger returned.
  ASSERT_EQ(gFired.size(), 3u);
  EXPECT_EQ(gFired[2].Context, 3u);
}

TEST_F(Events, ObjectHandles) {
  uint8_t Storage[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ZelSysHandle Handle = 0;
  EXPECT_EQ(Funcs().CreateObjectHandle(0xDEAD, &Handle, Storage), RES_OK);
  EXPECT_EQ(Handle, reinterpret_cast<ZelSysHandle>(Storage));
  EXPECT_EQ(Storage[0], 1) << "caller storage is not touched";

  ZelSysHandle First = 0;
  ZelSysHandle Second = 0;
  EXPECT_EQ(Funcs().CreateObjectHandle(0, &First, nullptr), RES_OK);
  // The first argument differs between the two calls to show that it has no effect on the handle.
  EXPECT_EQ(Funcs().CreateObjectHandle(1, &Second, nullptr), RES_OK);
  EXPECT_EQ(First, reinterpret_cast<ZelSysHandle>(StaticObject));
  EXPECT_EQ(Second, First) << "every caller without storage shares one object";
  EXPECT_EQ(sizeof StaticObject, 32u);
  // Handing the shared object out twice has left its words at zero.
  for (uint64_t Word : StaticObject) {
    EXPECT_EQ(Word, 0u);
  }
}

}  // namespace
