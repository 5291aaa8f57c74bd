// The virtio entropy driver against the kit's virtio-mmio model with an
// entropy device behind one of the board's 32 transports, with ZelSys on
// the simulated platform: the bytes read in the device's order, taking
// the device from a firmware that drives it, and devices that answer
// wrong or never return a request.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "firmware_take.h"
#include "target_config.h"
#include "virtio_rng.h"
#include "zelsys/uefi_boot.h"
#include "zelsys_host/zelsys_host_gtest.h"
#include "zelsys_hw/virtio_model.hpp"

namespace {

constexpr uint64_t kFirst = 0xA000000;
constexpr uint64_t kStride = 0x200;
constexpr int kTransports = 32;
constexpr int kRngSlot = 31;  // where QEMU puts the first -device

std::vector<uint8_t> KnownBytes(size_t Count) {
  std::vector<uint8_t> Bytes(Count);
  uint32_t X = 0x12345678;
  for (uint8_t &B : Bytes) {
    X = X * 1103515245u + 12345u;
    B = static_cast<uint8_t>(X >> 24);
  }
  return Bytes;
}

std::string Hex(const uint8_t *Bytes, size_t Count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string Text;
  for (size_t I = 0; I < Count; ++I) {
    Text += kDigits[Bytes[I] >> 4];
    Text += kDigits[Bytes[I] & 15];
  }
  return Text;
}

// A firmware that drives one transport: its handle carries a device path
// whose vendor node names the transport's base, and DisconnectController
// answers as the test says.
struct FakeFirmware {
  uint64_t PathBase = 0;
  EFI_STATUS DisconnectAnswer = EFI_SUCCESS;
  zelsys_hw::VirtioMmioModel *Driven = nullptr;  // reset by its driver's stop
  std::vector<EFI_HANDLE> Disconnected;
  std::array<uint8_t, 32> Path{};
  int Handle = 0;
};
FakeFirmware *gFirmware = nullptr;

constexpr EFI_GUID kDevicePathGuid = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

EFI_STATUS EFIAPI FakeLocateHandleBuffer(int SearchType, const EFI_GUID *Protocol, void *,
                                         uint64_t *Count, EFI_HANDLE **Buffer) {
  if (SearchType != EFI_LOCATE_BY_PROTOCOL ||
      std::memcmp(Protocol, &kDevicePathGuid, sizeof kDevicePathGuid) != 0) {
    return EFI_NOT_FOUND;
  }
  EFI_BOOT_SERVICES *Boot = zelsys_host_system_table()->BootServices;
  if (Boot->AllocatePool(EfiBootServicesData, sizeof(EFI_HANDLE),
                         reinterpret_cast<void **>(Buffer)) != EFI_SUCCESS) {
    return EFI_OUT_OF_RESOURCES;
  }
  (*Buffer)[0] = &gFirmware->Handle;
  *Count = 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                     void **Interface) {
  if (Handle != &gFirmware->Handle ||
      std::memcmp(Protocol, &kDevicePathGuid, sizeof kDevicePathGuid) != 0) {
    return EFI_UNSUPPORTED;
  }
  *Interface = gFirmware->Path.data();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeDisconnect(EFI_HANDLE Controller, EFI_HANDLE, EFI_HANDLE) {
  gFirmware->Disconnected.push_back(Controller);
  if (gFirmware->DisconnectAnswer == EFI_SUCCESS && gFirmware->Driven != nullptr) {
    gFirmware->Driven->Status = 0x0F;  // its driver stopped; what it leaves is the new owner's
  }
  return gFirmware->DisconnectAnswer;
}

class VirtioRngTest : public ZelSysHostTest {
 protected:
  void SetUp() override {
    ZelSysHostTest::SetUp();
    zelsys_hw::Reset();
    ASSERT_NO_FATAL_FAILURE(StartZelSys());
    /* excerpt: begin rng-model */
    for (int I = 0; I < kTransports; ++I) {
      Transports[I].Device = nullptr;
      zelsys_hw::Map(kFirst + kStride * I, kStride, &Transports[I]);
    }
    Transports[kRngSlot].Device = &Rng;
    Transports[30].Device = &Other;  // a console: read, never touched
    /* excerpt: end rng-model */
    zelsys_host_set_counter(0, 100);
    ASSERT_EQ(zelsys_host_load_driver(ZELSYS_HOST_DRIVER_MODULE, ZELSYS_HOST_DRIVER_ENTRY, nullptr),
              EFI_SUCCESS)
        << TakeConsole();
    TakeConsole();
  }
  void TearDown() override {
    gFirmware = nullptr;
    zelsys_hw::Reset();
    ZelSysHostTest::TearDown();
  }
  // The firmware drives the entropy device (status 7), its handle's path
  // naming Base.
  void FirmwareDrives(uint64_t Base, EFI_STATUS Answer) {
    Firmware.PathBase = Base;
    Firmware.DisconnectAnswer = Answer;
    Firmware.Driven = &Transports[kRngSlot];
    const uint8_t Vendor[4] = {0x01, 0x04, 28, 0};
    std::memcpy(Firmware.Path.data(), Vendor, 4);  // GUID bytes left 0: any vendor
    std::memcpy(Firmware.Path.data() + 20, &Base, 8);
    const uint8_t End[4] = {0x7F, 0xFF, 4, 0};
    std::memcpy(Firmware.Path.data() + 28, End, 4);
    gFirmware = &Firmware;
    EFI_BOOT_SERVICES *Boot = zelsys_host_system_table()->BootServices;
    Boot->LocateHandleBuffer = FakeLocateHandleBuffer;
    Boot->HandleProtocol = FakeHandleProtocol;
    Boot->DisconnectController =
        reinterpret_cast<decltype(Boot->DisconnectController)>(&FakeDisconnect);
    Transports[kRngSlot].Status = 7;
  }
  ZelSysResult Attach() {
    return Funcs().AttachNamedDeviceVersioned(0, VIRTIO_RNG_NAME, VIRTIO_RNG_VERSION, &Handle);
  }
  // Of every transport but the entropy device's, only the identification
  // registers were read, and none was written.
  void ExpectOthersUntouched() {
    for (int I = 0; I < kTransports; ++I) {
      if (I == kRngSlot) {
        continue;
      }
      SCOPED_TRACE(I);
      EXPECT_TRUE(zelsys_hw::WritesTo(kFirst + kStride * I, kStride).empty());
      for (uint64_t Offset : Transports[I].ReadOffsets) {
        EXPECT_TRUE(Offset == 0x000 || Offset == 0x004 || Offset == 0x008) << Offset;
      }
    }
  }

  std::array<zelsys_hw::VirtioMmioModel, kTransports> Transports;
  zelsys_hw::EntropyDevice Rng{KnownBytes(4096)};
  struct ConsoleDevice : zelsys_hw::VirtioDevice {
    uint32_t DeviceId() const override { return 3; }
    bool Process(uint32_t, const std::vector<zelsys_hw::VirtqSegment> &, uint32_t *) override {
      return false;
    }
  } Other;
  FakeFirmware Firmware;
  DeviceHandle *Handle = nullptr;
};

// The start's line holds the device's first bytes; reads go on where it
// stopped, across requests the device fills only partly, in its order.
TEST_F(VirtioRngTest, ReadsTheDevicesBytesInOrder) {
  Rng.PerRequest = 100;
  ASSERT_EQ(Attach(), RES_OK) << TakeConsole();
  const std::string Log = TakeConsole();
  EXPECT_NE(Log.find("virtio-rng: entropy device at 0xa003e00, status 0x0: not the firmware's"),
            std::string::npos)
      << Log;
  EXPECT_NE(Log.find("virtio-rng: first 32 bytes " + Hex(Rng.Stream.data(), 32)), std::string::npos)
      << Log;

  std::vector<uint8_t> Read(1000);
  ASSERT_EQ(VIRTIO_RNG_OPS(Handle)->Read(Handle, Read.data(), static_cast<uint32_t>(Read.size())),
            RES_OK)
      << TakeConsole();
  EXPECT_EQ(Read, std::vector<uint8_t>(Rng.Stream.begin() + 32, Rng.Stream.begin() + 1032));
  EXPECT_GE(Rng.Requests, 1 + 1000 / 100);

  VirtioRngInfo Info{};
  ASSERT_EQ(Handle->Ops->Info(Handle, &Info, sizeof Info), RES_OK);
  EXPECT_EQ(Info.TransportId, ZELSYS_DEVICE_VIRTIO_MMIO_31);
  EXPECT_EQ(Info.Base, kFirst + kRngSlot * kStride);
  EXPECT_EQ(Info.TakeResult, static_cast<uint32_t>(FIRMWARE_TAKE_NOT_OWNED));
  EXPECT_EQ(Info.BytesRead, 1032u);
  EXPECT_EQ(Transports[kRngSlot].StatusWrites, (std::vector<uint32_t>{0, 1, 3, 7}));
  ExpectOthersUntouched();
  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
  EXPECT_EQ(Transports[kRngSlot].Status, 0u);
}

// A device the firmware drives: taken when the firmware lets go of the
// transport its path names; otherwise left alone, nothing written.
TEST_F(VirtioRngTest, TakesTheDeviceFromTheFirmware) {
  struct Case {
    const char *What;
    uint64_t PathBase;
    EFI_STATUS Answer;
    FirmwareTakeResult Take;
    size_t Disconnects;
  };
  const Case Cases[] = {
      {"taken", kFirst + kRngSlot * kStride, EFI_SUCCESS, FIRMWARE_TAKE_TAKEN, 1},
      {"refused", kFirst + kRngSlot * kStride, EFI_ACCESS_DENIED, FIRMWARE_TAKE_REFUSED, 1},
      {"another transport's path", kFirst + 2 * kStride, EFI_SUCCESS, FIRMWARE_TAKE_NOT_OWNED, 0},
  };
  static const char *const kSaid[] = {"", "not the firmware's", "taken from the firmware",
                                      "refused by the firmware"};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Firmware = FakeFirmware{};
    Transports[kRngSlot].StatusWrites.clear();
    FirmwareDrives(C.PathBase, C.Answer);
    const ZelSysResult Result = Attach();
    const std::string Log = TakeConsole();
    EXPECT_EQ(Firmware.Disconnected.size(), C.Disconnects);
    EXPECT_NE(Log.find(std::string("status 0x7: ") + kSaid[C.Take]), std::string::npos) << Log;
    if (C.Take == FIRMWARE_TAKE_TAKEN) {
      ASSERT_EQ(Result, RES_OK) << Log;
      EXPECT_EQ(Firmware.Disconnected[0], &Firmware.Handle);
      // Reset first: what the firmware's driver left is not the driver's.
      EXPECT_EQ(Transports[kRngSlot].StatusWrites, (std::vector<uint32_t>{0, 0, 1, 3, 7}));
      uint8_t Byte = 0;
      EXPECT_EQ(VIRTIO_RNG_OPS(Handle)->Read(Handle, &Byte, 1), RES_OK);
      EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
    } else {
      EXPECT_NE(Result, RES_OK);
      EXPECT_NE(Log.find("is in use (status 0x7); left alone"), std::string::npos) << Log;
      EXPECT_TRUE(Transports[kRngSlot].StatusWrites.empty());
      EXPECT_EQ(Transports[kRngSlot].Status, 7u);
    }
    Handle = nullptr;
    Rng.Next = 0;
  }
  ExpectOthersUntouched();
}

// Devices that answer wrong fail the start (or the read) with a line that
// says what happened, and nothing is written past a buffer.
TEST_F(VirtioRngTest, BadAnswersFailWithALine) {
  struct Case {
    const char *What;
    void (*Break)(zelsys_hw::EntropyDevice &);
    const char *Line;
  };
  const Case Cases[] = {
      {"claims more than asked", [](zelsys_hw::EntropyDevice &D) { D.Lie = 1; },
       "virtio-rng: the device says it wrote 33 bytes into a 32-byte request"},
      {"runs dry", [](zelsys_hw::EntropyDevice &D) { D.Stream.resize(10); },
       "virtio-rng: 16 requests in a row came back empty (10 of 32 bytes read)"},
      {"never returns", [](zelsys_hw::EntropyDevice &D) { D.Returns = false; },
       "did not return a buffer within 1000000 us"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    zelsys_hw::EntropyDevice Healthy = Rng;
    C.Break(Rng);
    EXPECT_NE(Attach(), RES_OK);
    const std::string Log = TakeConsole();
    EXPECT_NE(Log.find(C.Line), std::string::npos) << Log;
    EXPECT_EQ(Transports[kRngSlot].Status, 0u) << "reset after the failed start";
    Rng = Healthy;
    Handle = nullptr;
  }
}

TEST_F(VirtioRngTest, NoEntropyDeviceFailsTheAttach) {
  Transports[kRngSlot].Device = nullptr;
  EXPECT_EQ(Attach(), RES_NOT_FOUND);
  EXPECT_NE(TakeConsole().find("virtio-rng: no entropy device among the 32 transports"),
            std::string::npos);
  ExpectOthersUntouched();
}

}  // namespace
