/*
 * Registers and deregisters lists through the module protocol, then reads the registry arrays
 * directly to see which slot was hit. The cases cover slot reuse, duplicates, full registries,
 * unknown lists and nulls, and pin down that the string-device list's result decides when both
 * lists are given. Console text is compared exactly, so rewording a message in the registry code
 * breaks these tests.
 */
#include "devices/registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/driver_fixture.h"

namespace {

// Keeps the low 32 bits, as DeregisterIn does before printing, so the address 0x12345ABCD gives
// "2345ABCD". Upper case matters because the console text is compared exactly.
std::string Hex32(const void *Pointer) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "%X",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(Pointer) & 0xFFFFFFFFu));
  return Text;
}

class Registry : public DriverTest {
 protected:
  // Lists with count 1, distinct addresses.
  DriverInfoList DriverLists[40] = {};
  StringDeviceList DeviceLists[40] = {};
  ZelSysFuncTable *Table = nullptr;

  void SetUp() override {
    DriverTest::SetUp();
    // RegisterModule skips a list with count 0, so without this no slot would be filled.
    for (auto &List : DriverLists) List.Count = 1;
    for (auto &List : DeviceLists) List.Count = 1;
  }
  ZelSysResult Register(const DriverInfoList *Drivers, const StringDeviceList *Devices) {
    return Protocol->RegisterModule(Drivers, Devices, &Table);
  }
};

TEST_F(Registry, TableIsHandedOutInEveryCase) {
  ASSERT_NE(Protocol, nullptr);
  // A literal byte offset, unlike the &Protocol->Funcs used further down, so a change in the size
  // of the fields before the table fails here.
  const auto *Expected = reinterpret_cast<const uint8_t *>(Protocol) + 24;
  EXPECT_EQ(Register(nullptr, nullptr), RES_OK);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(Table), Expected);

  DriverInfoList Empty{};
  StringDeviceList EmptyDevices{};
  // Cleared so that the pointer left by the first call cannot satisfy the check below.
  Table = nullptr;
  EXPECT_EQ(Register(&Empty, &EmptyDevices), RES_OK);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(Table), Expected);
  EXPECT_EQ(DriverListRegistry[0], nullptr) << "a list with count 0 is not registered";
  EXPECT_EQ(StringDeviceRegistry[0], nullptr);
}

TEST_F(Registry, LowestFreeSlotIsReused) {
  for (int Index = 0; Index < 3; ++Index) {
    ASSERT_EQ(Register(&DriverLists[Index], &DeviceLists[Index]), RES_OK);
  }
  EXPECT_EQ(Protocol->DeregisterModule(&DriverLists[1], &DeviceLists[1]), RES_OK);
  EXPECT_EQ(DriverListRegistry[1], nullptr);
  ASSERT_EQ(Register(&DriverLists[3], &DeviceLists[3]), RES_OK);
  // Slots 0 to 2 were filled and slot 1 freed, so the fourth list lands in 1, not in 3.
  EXPECT_EQ(DriverListRegistry[1], &DriverLists[3]);
  EXPECT_EQ(StringDeviceRegistry[1], &DeviceLists[3]);
  EXPECT_EQ(Console(), "");
}

TEST_F(Registry, SameListTwiceTakesTwoSlotsAndDeregistersLowerFirst) {
  ASSERT_EQ(Register(&DriverLists[0], nullptr), RES_OK);
  ASSERT_EQ(Register(&DriverLists[1], nullptr), RES_OK);
  ASSERT_EQ(Register(&DriverLists[0], nullptr), RES_OK);
  EXPECT_EQ(DriverListRegistry[2], &DriverLists[0]);
  // Deregistering the driver list alone: the device-list lookup of null
  // matches a free slot, so the call succeeds.
  EXPECT_EQ(Protocol->DeregisterModule(&DriverLists[0], nullptr), RES_OK);
  EXPECT_EQ(DriverListRegistry[0], nullptr);
  EXPECT_EQ(DriverListRegistry[2], &DriverLists[0]);
  EXPECT_EQ(Console(), "");
}

TEST_F(Registry, FullDriverRegistryShowsOnlyInItsMessage) {
  // Lists 32 and 33 serve as unregistered extras below, which holds only while REGISTRY_SLOTS is
  // at most 32.
  for (int Index = 0; Index < REGISTRY_SLOTS; ++Index) {
    ASSERT_EQ(Register(&DriverLists[Index], nullptr), RES_OK);
  }
  Table = nullptr;
  EXPECT_EQ(Register(&DriverLists[32], nullptr), RES_FAIL);
  EXPECT_EQ(Table, &Protocol->Funcs) << "the table is handed out on failure too";
  EXPECT_EQ(Console(), "Insufficient space for a new module driver list\r\n");
  // With a string-device list in the same call, that list's result wins.
  EXPECT_EQ(Register(&DriverLists[33], &DeviceLists[0]), RES_OK);
  // One line, not two: reading the console also empties it, so this is the second failure's
  // message alone.
  EXPECT_EQ(Console(), "Insufficient space for a new module driver list\r\n");
  EXPECT_EQ(StringDeviceRegistry[0], &DeviceLists[0]);
  for (int Index = 0; Index < REGISTRY_SLOTS; ++Index) {
    EXPECT_EQ(DriverListRegistry[Index], &DriverLists[Index]) << "no slot changed";
  }
}

TEST_F(Registry, FullStringDeviceRegistryFails) {
  for (int Index = 0; Index < REGISTRY_SLOTS; ++Index) {
    ASSERT_EQ(Register(nullptr, &DeviceLists[Index]), RES_OK);
  }
  Table = nullptr;
  EXPECT_EQ(Register(nullptr, &DeviceLists[32]), RES_FAIL);
  EXPECT_EQ(Table, &Protocol->Funcs);
  EXPECT_EQ(Console(), "Insufficient space for a new module driver list\r\n");
}

TEST_F(Registry, DeregisteringUnknownListsPrintsTheirAddress) {
  // The string-device list decides the result; both misses print.
  EXPECT_EQ(Protocol->DeregisterModule(&DriverLists[5], &DeviceLists[5]), RES_FAIL);
  EXPECT_EQ(Console(), "Cannot find the specified module driver list 0x" + Hex32(&DriverLists[5]) +
                           "\r\nCannot find the specified module driver list 0x" +
                           Hex32(&DeviceLists[5]) + "\r\n");

  ASSERT_EQ(Register(nullptr, &DeviceLists[0]), RES_OK);
  EXPECT_EQ(Protocol->DeregisterModule(&DriverLists[5], &DeviceLists[0]), RES_OK);
  EXPECT_EQ(Console(),
            "Cannot find the specified module driver list 0x" + Hex32(&DriverLists[5]) + "\r\n");
}

TEST_F(Registry, NullIsNotFoundOnlyWhenAllSlotsAreTaken) {
  for (int Index = 0; Index < REGISTRY_SLOTS; ++Index) {
    ASSERT_EQ(Register(nullptr, &DeviceLists[Index]), RES_OK);
  }
  // No string-device slot is null here, so the null lookup misses, prints address 0 and decides
  // the result.
  EXPECT_EQ(Protocol->DeregisterModule(nullptr, nullptr), RES_FAIL);
  // The driver registry is empty, so null matches its first free slot.
  EXPECT_EQ(Console(), "Cannot find the specified module driver list 0x0\r\n");
}

}  // namespace
