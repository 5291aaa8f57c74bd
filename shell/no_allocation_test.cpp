// Memory objects and ZelSysAlloc are the only services that take pool.
// Start-up, property lookups, registration, attach and detach (with the
// device driver reading its configuration inside its operations), events,
// cache maintenance, busy-waits, log lines and shared contexts work in the
// callers' storage and the driver's static data, failures and their console
// messages included. Every test here counts the simulated pool's calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/lookup.h"
#include "config/property_db.h"
#include "sim/driver_fixture.h"
#include "target_config.h"

namespace {

// The driver has already started when a test body runs, and the counters are not reset in between,
// so the totals include start-up as well as the test's own calls.
class NoAllocation : public DriverTest {
 protected:
  void ExpectNoPoolCalls(const char *What) {
    EXPECT_EQ(Sim->AllocateCalls(), 0) << What;
    EXPECT_EQ(Sim->FreeCalls(), 0) << What;
  }
};

TEST_F(NoAllocation, StartUp) {
  ASSERT_EQ(StartStatus, EFI_SUCCESS);
  ASSERT_NE(Protocol, nullptr);
  ExpectNoPoolCalls("start-up");
}

// Every property of every device of the compiled-in database, by name or
// ID, through handles by ID and by name, and the failing lookups.
TEST_F(NoAllocation, PropertyLookups) {
  // Walks the raw database instead of a fixed list of names, so the test follows whatever board is
  // compiled in.
  const uint8_t *Blob = gPropertyDatabase.Blob;
  std::vector<PropertyHandle> Handles;
  const uint32_t Devices = PropertyReadWord(Blob + PROP_HDR_DEVICE_COUNT);
  for (uint32_t Index = 0; Index < Devices; ++Index) {
    PropertyHandle Handle = {};
    // Rows of the device table are 8 bytes apart and begin with the device ID: the row with index
    // 2 starts 16 bytes into the table.
    const uint32_t Id = PropertyReadWord(Blob + PROP_HDR_DEVICE_TABLE + 8 * Index);
    ASSERT_EQ(Funcs().GetPropertyHandle(Id, &Handle), RES_OK);
    Handles.push_back(Handle);
  }
  for (uint32_t Index = 0; Index < gPropertyDatabase.Count; ++Index) {
    PropertyHandle Handle = {};
    ASSERT_EQ(Funcs().GetPropertyHandleByName(gPropertyDatabase.Entries[Index].Name, &Handle),
              RES_OK);
    Handles.push_back(Handle);
  }
  int Lookups = 0;
  for (const PropertyHandle &Handle : Handles) {
    // ListOffset counts from the start of the blob, whichever way the handle was obtained.
    const uint8_t *Entry = Blob + Handle.ListOffset;
    PropertyEntry Current;
    // Entries differ in length, so each step advances by the size just read; the list ends at the
    // first entry that PropertyReadEntry does not accept.
    for (; PropertyReadEntry(Entry, &Current) == RES_OK; Entry += Current.Size) {
      // The flag in the name word tells the two kinds of key apart: when it is set, the masked
      // rest is the offset of a name; otherwise the name stays null and the word itself is the ID
      // to look up.
      const bool Named = (Current.NameWord & PROP_NAME_IS_OFFSET) != 0;
      const char *Name = Named ? PropertyNameAt(Blob, Current.NameWord & PROP_NAME_MASK) : nullptr;
      PropertyValue Value;
      ASSERT_EQ(Funcs().GetPropertyValue(&Handle, Name, Current.NameWord, &Value), RES_OK);
      ++Lookups;
    }
    PropertyValue Value;
    if (ZELSYS_DEFAULT_BOARD) {  // a key of boards/target.yaml's system list
      EXPECT_EQ(Funcs().GetPropertyValue(&Handle, "NumSysWorkLoops", 0, &Value), RES_OK);
    }
    EXPECT_EQ(Funcs().GetPropertyValue(&Handle, "NoSuchProperty", 0, &Value), RES_NOT_FOUND);
    EXPECT_EQ(Funcs().GetPropertyValue(&Handle, nullptr, 0x7FFFFFFF, &Value), RES_NOT_FOUND);
  }
  // Starts zeroed, and the two failing lookups below leave it unusable, so reading through it
  // gives RES_BAD_PROP_HANDLE rather than RES_NOT_FOUND. An unknown ID and an unknown name also
  // fail with different codes.
  PropertyHandle Cleared = {};
  PropertyValue Value;
  EXPECT_EQ(Funcs().GetPropertyHandle(0x7777, &Cleared), RES_FAIL);
  EXPECT_EQ(Funcs().GetPropertyHandleByName("/no/such/device", &Cleared), RES_NOT_FOUND);
  EXPECT_EQ(Funcs().GetPropertyValue(&Cleared, "NumSysWorkLoops", 0, &Value), RES_BAD_PROP_HANDLE);
  // Guards against an empty database, with which the loops above would pass without looking
  // anything up.
  EXPECT_GT(Lookups, 0);
  ExpectNoPoolCalls("property lookups");
}

// A device driver of the test that reads its configuration inside its
// operations, as device drivers do, and counts its clients.
struct TestDevice {
  DeviceHandle Handle;
  ClientContext Client;
  DeviceContext Context;
};
TestDevice gDevice;
// The operations are plain functions without access to the fixture, so the test stores the
// protocol here before it registers the driver.
const ZelSysProtocol *gProtocol = nullptr;
int gConfigReads = 0;

// Counts a read only when all four calls succeed, covering lookups by device ID, device name,
// property name and property ID. On a board that lacks one of these keys the count stays where it
// is.
void ReadConfiguration() {
  PropertyHandle Handle = {};
  PropertyValue Value = {};
  if (gProtocol->Funcs.GetPropertyHandle(ZELSYS_DEVICE_I2C0, &Handle) == RES_OK &&
      gProtocol->Funcs.GetPropertyValue(&Handle, "CHIP_BUS_INDEX", 0, &Value) == RES_OK &&
      gProtocol->Funcs.GetPropertyHandleByName(ZELSYS_DEVICE_PMIC_TARGET, &Handle) == RES_OK &&
      gProtocol->Funcs.GetPropertyValue(&Handle, nullptr, 102, &Value) == RES_OK) {
    ++gConfigReads;
  }
}

// Undoes the increment made by Create; the two must stay paired for the count to return to 0.
ZelSysResult OpDetach(DeviceHandle *) {
  --gDevice.Context.RefCount;
  return RES_OK;
}
ZelSysResult OpInit(DeviceHandle *) {
  ReadConfiguration();
  return RES_OK;
}
ZelSysResult OpDeInit(DeviceHandle *) { return RES_OK; }
ZelSysResult OpInfo(DeviceHandle *, void *Record, uint32_t) {
  // Reports version 1.3 with the major number in the high half: requests for 0x00010001 and
  // 0x00010002 are accepted, while 0x00020000 ends in RES_VERSION_MISMATCH.
  static_cast<DeviceInfoRecord *>(Record)->Version = 0x00010003;
  return RES_OK;
}
const DeviceOps kOps = {nullptr, OpDetach, OpInit, OpDeInit, nullptr, nullptr, OpInfo};

// Hands out the same handle each time and only raises the count, so the test driver itself needs
// no storage for a new client.
ZelSysResult Create(const char *, uint32_t, DeviceHandle **HandleOut) {
  ReadConfiguration();
  ++gDevice.Context.RefCount;
  *HandleOut = &gDevice.Handle;
  return RES_OK;
}

const uint32_t kIds[] = {ZELSYS_DEVICE_I2C0};
const DriverInfo kDriver = {Create, 1, 0, kIds};
const DriverInfo *const kDrivers[] = {&kDriver};
const DriverInfoList kDriverList = {1, 0, kDrivers};
// The name leads to the same kDriver that kIds offers by number, so attaching by ID and by name
// both end in Create.
const StringDeviceEntry kNames[] = {{"i2c0", 0, 0, &kDriver, 0, 0}};
const StringDeviceList kNameList = {0, 0, 1, 0, kNames};

TEST_F(NoAllocation, RegistrationAttachAndDetach) {
  gProtocol = Protocol;
  gConfigReads = 0;
  gDevice = TestDevice();
  gDevice.Handle.Ops = &kOps;
  gDevice.Handle.ClientCtx = &gDevice.Client;
  gDevice.Client.DeviceCtx = &gDevice.Context;

  ZelSysFuncTable *Table = nullptr;
  ASSERT_EQ(Protocol->RegisterModule(&kDriverList, &kNameList, &Table), RES_OK);
  DeviceHandle *First = nullptr;
  DeviceHandle *Second = nullptr;
  DeviceHandle *Third = nullptr;
  DeviceHandle *Fourth = nullptr;
  ASSERT_EQ(Funcs().AttachDevice(ZELSYS_DEVICE_I2C0, &First), RES_OK);
  ASSERT_EQ(Funcs().AttachDeviceVersioned(0, ZELSYS_DEVICE_I2C0, 0x00010001, &Second), RES_OK);
  ASSERT_EQ(Funcs().AttachNamedDevice("i2c0", &Third), RES_OK);
  ASSERT_EQ(Funcs().AttachNamedDeviceVersioned(0, "i2c0", 0x00010002, &Fourth), RES_OK);
  EXPECT_EQ(gDevice.Context.RefCount, 4u);
  for (DeviceHandle *Handle : {Fourth, Third, Second, First}) {
    EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
  }
  EXPECT_EQ(gDevice.Context.RefCount, 0u);

  // Failures print their messages without pool either.
  DeviceHandle *Failed = nullptr;
  EXPECT_EQ(Funcs().AttachDevice(0x5A, &Failed), RES_NO_DRIVER);
  EXPECT_EQ(Funcs().AttachNamedDevice("nothing", &Failed), RES_NO_DRIVER);
  EXPECT_EQ(Funcs().AttachDeviceVersioned(0, ZELSYS_DEVICE_I2C0, 0x00020000, &Failed),
            RES_VERSION_MISMATCH);
  // Proves that messages really were printed, so the pool check below covers the error output too.
  EXPECT_NE(Console(), "");
  ASSERT_EQ(Protocol->DeregisterModule(&kDriverList, &kNameList), RES_OK);

  if (ZELSYS_DEFAULT_BOARD) {    // the keys read are boards/target.yaml's
    // Four successful attaches give four reads in Create, and the first client's OpInit gives the
    // fifth. The bound is a minimum, because the attach refused for its version may add more.
    EXPECT_GE(gConfigReads, 5);  // each create and each first-client init
  }
  ExpectNoPoolCalls("registration, attach and detach");
}

ZelSysResult Callback(uint64_t, uint32_t, uint64_t, uint32_t) { return RES_OK; }

TEST_F(NoAllocation, EventsCacheDelayAndLog) {
  EventObject Event = {};
  ZelSysHandle Handle = 0;
  ASSERT_EQ(Funcs().CreateEvent(EVENT_ATTR_CALLBACK, &Handle, &Event), RES_OK);
  ASSERT_EQ(Funcs().SetEventCallback(Handle, Callback, 0x1234), RES_OK);
  EXPECT_EQ(Funcs().ControlEvent(Handle, EVENT_CTRL_TRIGGER, 1, 2, 3), RES_OK);
  ZelSysHandle Object = 0;
  uint64_t Storage[4] = {};
  // Object handles can be made with or without caller storage; the null case must not fall back on
  // pool.
  EXPECT_EQ(Funcs().CreateObjectHandle(0, &Object, Storage), RES_OK);
  EXPECT_EQ(Funcs().CreateObjectHandle(0, &Object, nullptr), RES_OK);

  uint8_t Buffer[256] = {};
  const auto Start = reinterpret_cast<uintptr_t>(Buffer);
  EXPECT_EQ(Funcs().CacheCommand(CACHE_CMD_CLEAN, Start, sizeof Buffer), RES_OK);
  EXPECT_EQ(Funcs().CacheCommand(CACHE_CMD_INVALIDATE, Start, sizeof Buffer), RES_OK);
  EXPECT_EQ(Funcs().CacheCommand(CACHE_CMD_CLEAN_INVALIDATE, Start, sizeof Buffer), RES_OK);

  EXPECT_EQ(Funcs().BusyWait(10), 10u);
  Funcs().Log(ZELSYS_DEVICE_I2C0, ZELSYS_LOG_ERROR, "error line");
  Funcs().Log(ZELSYS_DEVICE_I2C0, ZELSYS_LOG_WARNING, "warning line");
  Funcs().Log(ZELSYS_DEVICE_I2C0, ZELSYS_LOG_INFO, "information line");
  // Asks only that something was printed; which log levels reach the console is not checked here.
  EXPECT_NE(Console(), "");
  ExpectNoPoolCalls("events, cache maintenance, busy-wait and log");
}

TEST_F(NoAllocation, SharedContexts) {
  void *Made = nullptr;
  void *Found = nullptr;
  ASSERT_EQ(Funcs().AllocSharedContext("first", 64, 0, &Made), RES_OK);
  // Made is overwritten here, so the later comparison is with the address of "second" and would
  // fail if the search stopped at "first".
  ASSERT_EQ(Funcs().AllocSharedContext("second", 128, 0, &Made), RES_OK);
  EXPECT_EQ(Funcs().FindSharedContext("second", &Found), RES_OK);
  EXPECT_EQ(Found, Made);
  EXPECT_EQ(Funcs().FindSharedContext("nothing", &Found), RES_FAIL);
  // 0x10000 is 65536 bytes, more than the whole 8192-byte item, so this cannot fit however little
  // is in use.
  EXPECT_EQ(Funcs().AllocSharedContext("huge", 0x10000, 0, &Made), RES_FAIL);
  ExpectNoPoolCalls("shared contexts");
}

// The counter does see the two kinds of service that are owed pool.
TEST_F(NoAllocation, MemoryObjectsAndAllocTakePool) {
  void *Block = nullptr;
  ASSERT_EQ(Funcs().Alloc(64, &Block), RES_OK);
  // An exact count works because start-up took no pool. The counter records calls, not live
  // blocks, so the Free below does not lower it.
  EXPECT_EQ(Sim->AllocateCalls(), 1);
  EXPECT_EQ(Funcs().Free(Block), RES_OK);

  uint64_t Storage[8] = {};
  ZelSysHandle Handle = 0;
  ASSERT_EQ(Funcs().CreateMemObject(0, MEM_ADDR_UNSPECIFIED, MEM_ADDR_UNSPECIFIED, 100, &Handle,
                                    reinterpret_cast<MemoryObject *>(Storage)),
            RES_OK);
  // The object's record lives in the caller's Storage, and creating the object adds exactly one
  // pool call, from 1 to 2.
  EXPECT_EQ(Sim->AllocateCalls(), 2);
  MemoryObjectInfo Info = {};
  EXPECT_EQ(Funcs().GetMemObjectInfo(Handle, &Info), RES_OK);
  EXPECT_EQ(Sim->AllocateCalls(), 2) << "reading an object's description takes none";
}

}  // namespace
