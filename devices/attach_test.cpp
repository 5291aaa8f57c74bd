#include "devices/attach.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "common/find_string_device.h"
#include "sim/driver_fixture.h"

namespace {

// A device driver of the test: each fake device owns its handle, client and
// device contexts and counts its clients the way a real driver does (create
// counts one on, Detach counts one off). Every operation is logged with the
// device's number; an operation reached through any address other than the
// device's own handle record logs "?".
struct FakeDevice {
  DeviceHandle Handle{};
  ClientContext Client{};
  DeviceContext Device{};
  bool Tagged = false;
  ZelSysResult CreateResult = RES_OK;
  DeviceHandle *HandleLeftOnFailure = nullptr;
  ZelSysResult InitResult = RES_OK;
  ZelSysResult InfoResult = RES_OK;
  bool InfoWritesNothing = false;  // reports success without filling the record
  uint32_t Version = 0x00010003;
  // Reports success but hands back address 0: null, or the tag bit alone
  // when Tagged is set.
  bool HandsBackAddressZero = false;
};

constexpr int kDevices = 3;
FakeDevice gDevices[kDevices];
std::vector<std::string> gLog;

int DeviceIndex(const DeviceHandle *Handle) {
  for (int Index = 0; Index < kDevices; ++Index) {
    if (Handle == &gDevices[Index].Handle) {
      return Index;
    }
  }
  return -1;
}

void Log(const char *What, const DeviceHandle *Handle) {
  const int Index = DeviceIndex(Handle);
  gLog.push_back(std::string(What) + " " + (Index < 0 ? "?" : std::to_string(Index)));
}

ZelSysResult OpDetach(DeviceHandle *Handle) {
  Log("detach", Handle);
  const int Index = DeviceIndex(Handle);
  if (Index >= 0) {
    --gDevices[Index].Device.RefCount;
  }
  return RES_FAIL;  // ignored by the framework
}
ZelSysResult OpInit(DeviceHandle *Handle) {
  Log("init", Handle);
  const int Index = DeviceIndex(Handle);
  return Index < 0 ? RES_FAIL : gDevices[Index].InitResult;
}
ZelSysResult OpDeInit(DeviceHandle *Handle) {
  Log("deinit", Handle);
  return RES_FAIL;  // ignored by the framework
}
ZelSysResult OpInfo(DeviceHandle *Handle, void *Record, uint32_t Size) {
  Log("info", Handle);
  const int Index = DeviceIndex(Handle);
  if (Index < 0 || Size != DEVICE_INFO_SIZE) {
    return RES_FAIL;
  }
  if (gDevices[Index].InfoResult == RES_OK && !gDevices[Index].InfoWritesNothing) {
    static_cast<DeviceInfoRecord *>(Record)->Version = gDevices[Index].Version;
  }
  return gDevices[Index].InfoResult;
}

const DeviceOps kOps = {nullptr, OpDetach, OpInit, OpDeInit, nullptr, nullptr, OpInfo};

template <int N>
ZelSysResult Create(const char *Name, uint32_t DeviceId, DeviceHandle **HandleOut) {
  char Text[96];
  (void)std::snprintf(Text, sizeof Text, "create %d %s 0x%X%s", N,
                      Name == nullptr ? "(null)" : Name, static_cast<unsigned>(DeviceId),
                      *HandleOut == nullptr ? "" : " handle-not-null");
  gLog.push_back(Text);
  FakeDevice &Device = gDevices[N];
  if (Device.CreateResult != RES_OK) {
    *HandleOut = Device.HandleLeftOnFailure;
    return Device.CreateResult;
  }
  if (Device.HandsBackAddressZero) {
    *HandleOut = reinterpret_cast<DeviceHandle *>(Device.Tagged ? DEVICE_HANDLE_TAG : 0);
    return RES_OK;
  }
  ++Device.Device.RefCount;
  *HandleOut = reinterpret_cast<DeviceHandle *>(reinterpret_cast<uintptr_t>(&Device.Handle) |
                                                (Device.Tagged ? DEVICE_HANDLE_TAG : 0));
  return RES_OK;
}

const uint32_t kIds20[] = {0x20};
const uint32_t kIds10And20[] = {0x10, 0x20};
const DriverInfo kDriver0 = {Create<0>, 1, 0, kIds20};
const DriverInfo kDriver1 = {Create<1>, 2, 0, kIds10And20};
const DriverInfo kDriver2 = {Create<2>, 1, 0, kIds20};
const DriverInfo kNoIds = {Create<2>, 0, 0, nullptr};  // serves nothing; Ids never read

// The four attach services, each attaching device 0 (ID 0x20, "uart") with
// a client version that suits it.
struct AttachService {
  const char *Name;
  ZelSysResult (*Call)(const ZelSysFuncTable &, DeviceHandle **);
};
const AttachService kAttachServices[] = {
    {"by ID", [](const ZelSysFuncTable &F, DeviceHandle **H) { return F.AttachDevice(0x20, H); }},
    {"by name",
     [](const ZelSysFuncTable &F, DeviceHandle **H) { return F.AttachNamedDevice("uart", H); }},
    {"versioned by ID",
     [](const ZelSysFuncTable &F, DeviceHandle **H) {
       return F.AttachDeviceVersioned(0, 0x20, 0x10000, H);
     }},
    {"versioned by name",
     [](const ZelSysFuncTable &F, DeviceHandle **H) {
       return F.AttachNamedDeviceVersioned(0, "uart", 0x10000, H);
     }},
};

class Attach : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    gLog.clear();
    for (FakeDevice &Device : gDevices) {
      Device = FakeDevice();
      Device.Handle.Ops = &kOps;
      Device.Handle.ClientCtx = &Device.Client;
      Device.Client.DeviceCtx = &Device.Device;
    }
  }

  void Register(const DriverInfoList *Drivers, const StringDeviceList *Devices = nullptr) {
    ZelSysFuncTable *Table = nullptr;
    ASSERT_EQ(Protocol->RegisterModule(Drivers, Devices, &Table), RES_OK);
  }

  static DeviceHandle *HandleOf(int Index) { return &gDevices[Index].Handle; }
  static DeviceHandle *Garbage() { return reinterpret_cast<DeviceHandle *>(uintptr_t{0xBAD0}); }

  // One module that serves device 0 as ID 0x20 and as "uart".
  void RegisterDevice0() { Register(&DriverList0, &NameList0); }
  const DriverInfo *const Drivers0[1] = {&kDriver0};
  const DriverInfoList DriverList0 = {1, 0, Drivers0};
  const StringDeviceEntry Names0[1] = {{"uart", 0, 0, &kDriver0, 0, 0}};
  const StringDeviceList NameList0 = {0, 0, 1, 0, Names0};
};

// ---------------------------------------------------------------------------
// Finding the driver
// ---------------------------------------------------------------------------

TEST_F(Attach, IdSearchTakesLowestSlotThenEarliestDriver) {
  // List A in slot 0 serves nothing useful (a driver without IDs, then
  // driver 1); list B, registered second, has driver 2 first.
  const DriverInfo *const DriversA[] = {&kNoIds, &kDriver1};
  const DriverInfoList ListA = {2, 0, DriversA};
  const DriverInfo *const DriversB[] = {&kDriver2, &kDriver0};
  const DriverInfoList ListB = {2, 0, DriversB};
  Register(&ListA);
  Register(&ListB);

  DeviceHandle *Handle = Garbage();
  EXPECT_EQ(Funcs().AttachDevice(0x20, &Handle), RES_OK);
  EXPECT_EQ(Handle, HandleOf(1)) << "slot 0 wins, its second driver";
  ASSERT_EQ(Funcs().DetachDevice(Handle), RES_OK);

  // Free slot 0 and refill it with a list registered last: slot order,
  // not registration order, decides.
  const DriverInfo *const DriversC[] = {&kDriver0};
  const DriverInfoList ListC = {1, 0, DriversC};
  ASSERT_EQ(Protocol->DeregisterModule(&ListA, nullptr), RES_OK);
  EXPECT_EQ(Funcs().AttachDevice(0x20, &Handle), RES_OK);
  EXPECT_EQ(Handle, HandleOf(2)) << "slot 0 is free: list B's first driver";
  ASSERT_EQ(Funcs().DetachDevice(Handle), RES_OK);
  Register(&ListC);
  EXPECT_EQ(Funcs().AttachDevice(0x20, &Handle), RES_OK);
  EXPECT_EQ(Handle, HandleOf(0)) << "list C took slot 0";

  // Every create was called with no name, the ID and a cleared variable.
  EXPECT_EQ(gLog[0], "create 1 (null) 0x20");
  EXPECT_EQ(gLog.back(), "init 0");
  EXPECT_EQ(Console(), "");
}

TEST_F(Attach, UnknownIdIsNotFound) {
  RegisterDevice0();
  DeviceHandle *Handle = Garbage();
  EXPECT_EQ(Funcs().AttachDevice(0x5A, &Handle), RES_NO_DRIVER);
  EXPECT_EQ(Handle, nullptr);
  EXPECT_EQ(Console(), "ZEL device (0x5A) not found\r\n");
  EXPECT_TRUE(gLog.empty());
}

TEST_F(Attach, NamesMatchExactlyInTheLowestSlotListHoldingThem) {
  const StringDeviceEntry Entries[] = {{"uart", 0, 0, &kDriver1, 0, 0},
                                       {"i2c", 0, 0, &kDriver2, 0, 0}};
  const StringDeviceList List = {0, 0, 2, 0, Entries};
  Register(nullptr, &List);  // slot 0
  RegisterDevice0();         // "uart" again, slot 1

  struct Case {
    const char *Name;
    ZelSysResult Result;
    int Device;  // -1: none
  };
  const Case Cases[] = {{"uart", RES_OK, 1},         {"i2c", RES_OK, 2},
                        {"uar", RES_NO_DRIVER, -1},  {"uart1", RES_NO_DRIVER, -1},
                        {"UART", RES_NO_DRIVER, -1}, {"", RES_NO_DRIVER, -1}};
  for (const Case &C : Cases) {
    gLog.clear();
    DeviceHandle *Handle = Garbage();
    EXPECT_EQ(Funcs().AttachNamedDevice(C.Name, &Handle), C.Result) << C.Name;
    if (C.Device < 0) {
      EXPECT_EQ(Handle, nullptr) << C.Name;
      EXPECT_TRUE(gLog.empty()) << C.Name;
      EXPECT_EQ(Console(), std::string("ZEL device (0x") + C.Name + ") not found\r\n");
    } else {
      EXPECT_EQ(Handle, HandleOf(C.Device)) << C.Name;
      ASSERT_FALSE(gLog.empty());
      EXPECT_EQ(gLog[0], "create " + std::to_string(C.Device) + " " + C.Name + " 0x0") << C.Name;
      EXPECT_EQ(Console(), "");
      ASSERT_EQ(Funcs().DetachDevice(Handle), RES_OK);
    }
  }

  DeviceHandle *Handle = Garbage();
  EXPECT_EQ(Funcs().AttachNamedDevice(nullptr, &Handle), RES_NO_DRIVER);
  EXPECT_EQ(Handle, nullptr);
  EXPECT_EQ(Console(), "ZEL device (0x<null string>) not found\r\n");
}

TEST_F(Attach, ListsWithoutEntriesAndEntriesWithoutNamesArePassedOver) {
  // A list that counts entries but has no array, then a list whose first
  // entry has no name: neither is read through null.
  const StringDeviceList NoArray = {0, 0, 2, 0, nullptr};
  const StringDeviceEntry Entries[] = {{nullptr, 0, 0, &kDriver1, 0, 0},
                                       {"uart", 0, 0, &kDriver2, 0, 0}};
  const StringDeviceList List = {0, 0, 2, 0, Entries};
  Register(nullptr, &NoArray);
  Register(nullptr, &List);
  DeviceHandle *Handle = Garbage();
  EXPECT_EQ(Funcs().AttachNamedDevice("uart", &Handle), RES_OK);
  EXPECT_EQ(Handle, HandleOf(2));
  EXPECT_EQ(Funcs().AttachNamedDevice("i2c", &Handle), RES_NO_DRIVER);
  EXPECT_EQ(Console(), "ZEL device (0xi2c) not found\r\n");

  // The search itself: every null argument is a miss that leaves the
  // variable alone.
  const StringDeviceEntry *Found = &Entries[0];
  EXPECT_EQ(FindStringDevice("uart", &Found, &NoArray), RES_NOT_FOUND);
  EXPECT_EQ(FindStringDevice("uart", &Found, nullptr), RES_NOT_FOUND);
  EXPECT_EQ(FindStringDevice(nullptr, &Found, &List), RES_NOT_FOUND);
  EXPECT_EQ(FindStringDevice("uart", nullptr, &List), RES_NOT_FOUND);
  EXPECT_EQ(FindStringDevice("nope", &Found, &List), RES_NOT_FOUND);
  EXPECT_EQ(Found, &Entries[0]);
  EXPECT_EQ(FindStringDevice("uart", &Found, &List), RES_OK);
  EXPECT_EQ(Found, &Entries[1]);
}

TEST_F(Attach, NameEntryWithoutDriverIsNotFound) {
  // The first list holding the name decides; its entry carries properties
  // only, so nothing is created even though a later list has a driver.
  const StringDeviceEntry Entries[] = {{"uart", 0, 0, nullptr, 0, 0}};
  const StringDeviceList List = {0, 0, 1, 0, Entries};
  Register(nullptr, &List);
  RegisterDevice0();
  for (bool Versioned : {false, true}) {
    DeviceHandle *Handle = Garbage();
    const ZelSysResult Result =
        Versioned ? Funcs().AttachNamedDeviceVersioned(0, "uart", 0x10000, &Handle)
                  : Funcs().AttachNamedDevice("uart", &Handle);
    EXPECT_EQ(Result, RES_NO_DRIVER);
    EXPECT_EQ(Handle, nullptr);
    EXPECT_EQ(Console(), "ZEL device (0xuart) not found\r\n");
  }
  EXPECT_TRUE(gLog.empty());
}

// ---------------------------------------------------------------------------
// First client, last client
// ---------------------------------------------------------------------------

TEST_F(Attach, InitForFirstClientOnlyAndDeInitForLastOnly) {
  RegisterDevice0();
  DeviceHandle *First = nullptr;
  DeviceHandle *Second = nullptr;
  DeviceHandle *Third = nullptr;
  ASSERT_EQ(Funcs().AttachDevice(0x20, &First), RES_OK);
  ASSERT_EQ(Funcs().AttachNamedDevice("uart", &Second), RES_OK);
  ASSERT_EQ(Funcs().AttachDeviceVersioned(0, 0x20, 0x10003, &Third), RES_OK);
  EXPECT_EQ(gDevices[0].Device.RefCount, 3u);
  EXPECT_EQ(Funcs().DetachDevice(Third), RES_OK);
  EXPECT_EQ(Funcs().DetachDevice(Second), RES_OK);
  EXPECT_EQ(Funcs().DetachDevice(First), RES_OK);
  EXPECT_EQ(gDevices[0].Device.RefCount, 0u);
  const std::vector<std::string> Expected = {"create 0 (null) 0x20",
                                             "init 0",
                                             "create 0 uart 0x0",
                                             "create 0 (null) 0x20",
                                             "info 0",
                                             "detach 0",
                                             "detach 0",
                                             "deinit 0",
                                             "detach 0"};
  EXPECT_EQ(gLog, Expected);
  EXPECT_EQ(Console(), "");
}

TEST_F(Attach, FailedInitIsUndoneAndItsResultReturned) {
  RegisterDevice0();
  gDevices[0].InitResult = -5;
  const std::vector<std::string> Undo = {"init 0", "deinit 0", "detach 0"};
  for (const AttachService &Service : kAttachServices) {
    gLog.clear();
    DeviceHandle *Handle = Garbage();
    EXPECT_EQ(Service.Call(Funcs(), &Handle), -5) << Service.Name;
    EXPECT_EQ(Handle, nullptr) << Service.Name;
    EXPECT_EQ(std::vector<std::string>(gLog.begin() + 1, gLog.end()), Undo) << Service.Name;
    EXPECT_EQ(gDevices[0].Device.RefCount, 0u) << Service.Name;
  }
  EXPECT_EQ(Console(), "");
}

TEST_F(Attach, FailingCreate) {
  // By ID the create function's result passes through; by name it becomes
  // RES_NO_DRIVER. The plain services leave the variable as create left it.
  RegisterDevice0();
  gDevices[0].CreateResult = -7;
  gDevices[0].HandleLeftOnFailure = Garbage();
  DeviceHandle *Handle = nullptr;
  EXPECT_EQ(Funcs().AttachDevice(0x20, &Handle), -7);
  EXPECT_EQ(Handle, Garbage());
  EXPECT_EQ(Funcs().AttachNamedDevice("uart", &Handle), RES_NO_DRIVER);
  EXPECT_EQ(Handle, Garbage());
  EXPECT_EQ(Funcs().AttachDeviceVersioned(0, 0x20, 0x10000, &Handle), -7);
  EXPECT_EQ(Handle, nullptr);
  Handle = Garbage();
  EXPECT_EQ(Funcs().AttachNamedDeviceVersioned(0, "uart", 0x10000, &Handle), RES_NO_DRIVER);
  EXPECT_EQ(Handle, nullptr);
  const std::vector<std::string> Expected = {"create 0 (null) 0x20", "create 0 uart 0x0",
                                             "create 0 (null) 0x20", "create 0 uart 0x0"};
  EXPECT_EQ(gLog, Expected);
  EXPECT_EQ(Console(), "") << "create failures are silent";
}

TEST_F(Attach, CreateThatHandsBackAddressZeroFails) {
  // The create function reports success but hands back a null handle, or
  // the tag bit alone. The handle record would lie at address 0, where any
  // read or call faults: the attach fails, the variable is left null and
  // nothing but create is called. By ID the result is RES_FAIL (create's
  // own result, 0, cannot be passed on); by name RES_NO_DRIVER, as for any
  // create that gives no device.
  RegisterDevice0();
  gDevices[0].HandsBackAddressZero = true;
  const ZelSysResult Expected[] = {RES_FAIL, RES_NO_DRIVER, RES_FAIL, RES_NO_DRIVER};
  for (bool Tagged : {false, true}) {
    gDevices[0].Tagged = Tagged;
    for (size_t Index = 0; Index < std::size(kAttachServices); ++Index) {
      const std::string What =
          std::string(kAttachServices[Index].Name) + (Tagged ? ", tag bit alone" : ", null");
      gLog.clear();
      DeviceHandle *Handle = Garbage();
      EXPECT_EQ(kAttachServices[Index].Call(Funcs(), &Handle), Expected[Index]) << What;
      EXPECT_EQ(Handle, nullptr) << What;
      ASSERT_EQ(gLog.size(), 1u) << What;
      EXPECT_EQ(gLog[0].rfind("create 0 ", 0), 0u) << What;
    }
  }
  EXPECT_EQ(Console(), "") << "like a failing create, silent";
}

TEST_F(Attach, TaggedHandleNeverReachesTheClientContext) {
  RegisterDevice0();
  gDevices[0].Tagged = true;
  gDevices[0].Handle.ClientCtx = nullptr;  // any read of it would fault
  const auto Tagged = reinterpret_cast<DeviceHandle *>(reinterpret_cast<uintptr_t>(HandleOf(0)) |
                                                       DEVICE_HANDLE_TAG);

  DeviceHandle *Handles[4] = {};
  EXPECT_EQ(Funcs().AttachDevice(0x20, &Handles[0]), RES_OK);
  EXPECT_EQ(Funcs().AttachNamedDevice("uart", &Handles[1]), RES_OK);
  EXPECT_EQ(Funcs().AttachDeviceVersioned(0, 0x20, 0x10001, &Handles[2]), RES_OK);
  EXPECT_EQ(Funcs().AttachNamedDeviceVersioned(0, "uart", 0x10001, &Handles[3]), RES_OK);
  for (DeviceHandle *Handle : Handles) {
    EXPECT_EQ(Handle, Tagged);
    EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
  }
  // No Init, no DeInit; Info and Detach get the address with bit 0 cleared.
  const std::vector<std::string> Expected = {"create 0 (null) 0x20",
                                             "create 0 uart 0x0",
                                             "create 0 (null) 0x20",
                                             "info 0",
                                             "create 0 uart 0x0",
                                             "info 0",
                                             "detach 0",
                                             "detach 0",
                                             "detach 0",
                                             "detach 0"};
  EXPECT_EQ(gLog, Expected);

  // A refused version detaches a tagged handle the same way.
  gLog.clear();
  DeviceHandle *Handle = nullptr;
  EXPECT_EQ(Funcs().AttachDeviceVersioned(0, 0x20, 0x20000, &Handle), RES_VERSION_MISMATCH);
  EXPECT_EQ(gLog, (std::vector<std::string>{"create 0 (null) 0x20", "info 0", "detach 0"}));
}

// ---------------------------------------------------------------------------
// Interface versions
// ---------------------------------------------------------------------------

TEST_F(Attach, VersionRulesDifferBetweenIdAndName) {
  RegisterDevice0();
  struct Case {
    uint32_t Device;
    uint32_t Client;
    ZelSysResult ById;  // RES_VERSION_MISMATCH comes with the message
    ZelSysResult ByName;
  };
  const Case Cases[] = {
      {0x00010003, 0x00010003, RES_OK, RES_OK},  // equal
      {0x00010003, 0x00010002, RES_OK, RES_OK},
      {0x00010003, 0x00010000, RES_OK, RES_OK},
      {0x00010003, 0x00010004, RES_VERSION_MISMATCH, RES_OK},  // one above
      {0x00010003, 0x0001FFFF, RES_VERSION_MISMATCH, RES_OK},
      {0x00010003, 0x00020000, RES_VERSION_MISMATCH, RES_FAIL},
      {0x00010003, 0x00000003, RES_VERSION_MISMATCH, RES_FAIL},  // halves XOR to 0x10000
      {0x00010003, 0x00000000, RES_VERSION_MISMATCH, RES_FAIL},
      {0x00010000, 0x0000FFFF, RES_VERSION_MISMATCH, RES_FAIL},  // larger, other upper half
      // Upper halves that differ in bit 31 only: compared unsigned.
      {0x00010003, 0x80010003, RES_VERSION_MISMATCH, RES_FAIL},
      {0x80010003, 0x00010003, RES_VERSION_MISMATCH, RES_FAIL},
      {0x80000000, 0x80000001, RES_VERSION_MISMATCH, RES_OK},
      // The top and the bottom of the range.
      {0xFFFFFFFF, 0xFFFF0000, RES_OK, RES_OK},
      {0xFFFF0000, 0xFFFFFFFF, RES_VERSION_MISMATCH, RES_OK},
      {0x0000FFFF, 0x00000000, RES_OK, RES_OK},
      {0x00000000, 0x00000000, RES_OK, RES_OK},
  };
  for (const Case &C : Cases) {
    gDevices[0].Version = C.Device;
    for (bool ByName : {false, true}) {
      char What[64];
      (void)std::snprintf(What, sizeof What, "device 0x%X client 0x%X %s", C.Device, C.Client,
                          ByName ? "by name" : "by ID");
      gLog.clear();
      DeviceHandle *Handle = Garbage();
      const ZelSysResult Expected = ByName ? C.ByName : C.ById;
      const ZelSysResult Result =
          ByName ? Funcs().AttachNamedDeviceVersioned(0xFFFF, "uart", C.Client, &Handle)
                 : Funcs().AttachDeviceVersioned(0xFFFF, 0x20, C.Client, &Handle);
      EXPECT_EQ(Result, Expected) << What;
      if (Expected == RES_OK) {
        EXPECT_EQ(Handle, HandleOf(0)) << What;
        EXPECT_EQ(gDevices[0].Device.RefCount, 1u) << What;
        EXPECT_EQ(Console(), "") << What;
        ASSERT_EQ(Funcs().DetachDevice(Handle), RES_OK);
        continue;
      }
      // Refused: detached at once (DeInit, then Detach), variable null.
      EXPECT_EQ(Handle, nullptr) << What;
      EXPECT_EQ(gDevices[0].Device.RefCount, 0u) << What;
      ASSERT_EQ(gLog.size(), 5u) << What;
      EXPECT_EQ(gLog[3], "deinit 0") << What;
      EXPECT_EQ(gLog[4], "detach 0") << What;
      char Message[128] = "";
      if (Expected == RES_VERSION_MISMATCH) {
        (void)std::snprintf(
            Message, sizeof Message,
            "Client version 0x%X and device version 0x%X differ; device Id 0x20\r\n", C.Client,
            C.Device);
      }
      EXPECT_EQ(Console(), Message) << What;
    }
  }
}

TEST_F(Attach, InfoThatFillsNothingReadsAsVersionZero) {
  // A first versioned attach leaves the device's version in the record's
  // place on the stack; an Info that then reports success without writing
  // must still read as version 0, never as what an earlier call left.
  RegisterDevice0();
  DeviceHandle *Handle = nullptr;
  ASSERT_EQ(Funcs().AttachDeviceVersioned(0, 0x20, 0x10003, &Handle), RES_OK);
  ASSERT_EQ(Funcs().DetachDevice(Handle), RES_OK);
  ASSERT_EQ(Funcs().AttachNamedDeviceVersioned(0, "uart", 0x10003, &Handle), RES_OK);
  ASSERT_EQ(Funcs().DetachDevice(Handle), RES_OK);

  gDevices[0].InfoWritesNothing = true;
  EXPECT_EQ(Funcs().AttachDeviceVersioned(0, 0x20, 0x10000, &Handle), RES_VERSION_MISMATCH);
  EXPECT_EQ(Console(), "Client version 0x10000 and device version 0x0 differ; device Id 0x20\r\n");
  EXPECT_EQ(Funcs().AttachNamedDeviceVersioned(0, "uart", 0x10000, &Handle), RES_FAIL);
  EXPECT_EQ(Handle, nullptr);
  // Version 0 suits a client of interface 0 by name.
  EXPECT_EQ(Funcs().AttachNamedDeviceVersioned(0, "uart", 0, &Handle), RES_OK);
  EXPECT_EQ(Handle, HandleOf(0));
}

TEST_F(Attach, FailingInfoKeepsTheDeviceAttached) {
  RegisterDevice0();
  gDevices[0].InfoResult = -9;
  DeviceHandle *Handle = nullptr;
  EXPECT_EQ(Funcs().AttachDeviceVersioned(0, 0x20, 0x10003, &Handle), RES_FAIL);
  EXPECT_EQ(Handle, HandleOf(0));
  EXPECT_EQ(Console(), "Cannot retrieve info for device 0x20\r\n");

  DeviceHandle *Second = nullptr;
  EXPECT_EQ(Funcs().AttachNamedDeviceVersioned(0, "uart", 0x10003, &Second), RES_FAIL);
  EXPECT_EQ(Second, HandleOf(0));
  EXPECT_EQ(Console(), "") << "silent by name";

  EXPECT_EQ(gDevices[0].Device.RefCount, 2u);
  const std::vector<std::string> Expected = {"create 0 (null) 0x20", "init 0", "info 0",
                                             "create 0 uart 0x0", "info 0"};
  EXPECT_EQ(gLog, Expected);
}

// ---------------------------------------------------------------------------
// Detach
// ---------------------------------------------------------------------------

TEST_F(Attach, DetachOfNullAddressCallsNothing) {
  EXPECT_EQ(Funcs().DetachDevice(nullptr), RES_FAIL);
  EXPECT_EQ(Funcs().DetachDevice(reinterpret_cast<DeviceHandle *>(DEVICE_HANDLE_TAG)), RES_FAIL);
  EXPECT_TRUE(gLog.empty());
  EXPECT_EQ(Console(), "");
}

}  // namespace
