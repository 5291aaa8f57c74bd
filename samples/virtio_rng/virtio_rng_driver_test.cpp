// The virtio entropy driver against the kit's virtio-mmio model with an
// entropy device behind one of the board's 32 transports, with ZelSys on
// the simulated platform: the bytes read in the device's order, taking
// the device from a firmware that drives it, and devices that answer
// wrong or never return a request.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "target_config.h"
#include "virtio_rng.h"
#include "zelsys/uefi_boot.h"
#include "zelsys/uefi_rng.h"
#include "zelsys_fw/take_device.h"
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

// The firmware as the host platform plays it: a handle for a transport,
// named by its device path (a hardware vendor node with the virtio-mmio
// GUID and the transport's base), and the firmware's driver for
// transports, bound to that handle through the driver model: it holds the
// handle's transport protocol BY_DRIVER from Start to Stop. Its Stop lets
// go, leaving the device at a status only a reset clears, or refuses.
const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
const EFI_GUID kBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID_INIT;
const EFI_GUID kVirtioMmio = ZELSYS_FW_VIRTIO_MMIO_GUID_INIT;
const EFI_GUID kTransportGuid = {
    0xA5A5A5A5u, 0x0001u, 0x0002u, {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A}};

EFI_BOOT_SERVICES *Boot() { return zelsys_host_system_table()->BootServices; }

std::vector<uint8_t> TransportPath(uint64_t Base) {
  std::vector<uint8_t> Path = {EFI_HARDWARE_DEVICE_PATH, EFI_HW_VENDOR_DP, 28, 0};
  const auto *Guid = reinterpret_cast<const uint8_t *>(&kVirtioMmio);
  Path.insert(Path.end(), Guid, Guid + sizeof kVirtioMmio);
  for (int Byte = 0; Byte < 8; ++Byte) {
    Path.push_back(static_cast<uint8_t>(Base >> (8 * Byte)));
  }
  Path.insert(Path.end(), {EFI_END_DEVICE_PATH_TYPE, EFI_END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

struct FirmwareDriver {
  EFI_DRIVER_BINDING_PROTOCOL Binding;  // first: the calls find the rest from it
  EFI_HANDLE Image = nullptr;
  bool Refuse = false;
  int Stops = 0;
};
FirmwareDriver *Of(EFI_DRIVER_BINDING_PROTOCOL *This) {
  return reinterpret_cast<FirmwareDriver *>(This);
}
EFI_STATUS EFIAPI FirmwareSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                    EFI_DEVICE_PATH_PROTOCOL *) {
  return Boot()->OpenProtocol(Controller, &kTransportGuid, nullptr, Of(This)->Image, Controller,
                              EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}
EFI_STATUS EFIAPI FirmwareStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                EFI_DEVICE_PATH_PROTOCOL *) {
  void *Transport = nullptr;
  return Boot()->OpenProtocol(Controller, &kTransportGuid, &Transport, Of(This)->Image, Controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER);
}
EFI_STATUS EFIAPI FirmwareStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, uint64_t,
                               EFI_HANDLE *) {
  ++Of(This)->Stops;
  if (Of(This)->Refuse) {
    return EFI_DEVICE_ERROR;
  }
  void *Transport = nullptr;
  if (Boot()->HandleProtocol(Controller, &kTransportGuid, &Transport) == EFI_SUCCESS) {
    static_cast<zelsys_hw::VirtioMmioModel *>(Transport)->Status = 0x0F;
  }
  return Boot()->CloseProtocol(Controller, &kTransportGuid, Of(This)->Image, Controller);
}

uint64_t EmptyEntry(void *, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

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
    zelsys_hw::Reset();
    ZelSysHostTest::TearDown();
  }
  // The firmware knows the transport at PathSlot by a handle whose device
  // path names it; with Bound its driver holds that handle. The entropy
  // device runs (status 7) either way: the firmware's or someone's.
  void FirmwareKnows(int PathSlot, bool Bound, bool Refuse) {
    Firmware.Binding = {FirmwareSupported, FirmwareStart, FirmwareStop, 0x10, nullptr, nullptr};
    Firmware.Refuse = Refuse;
    ASSERT_EQ(zelsys_host_start_driver(EmptyEntry, &Firmware.Image), EFI_SUCCESS);
    ASSERT_EQ(Boot()->InstallProtocolInterface(&Firmware.Image, &kBindingGuid, EFI_NATIVE_INTERFACE,
                                               &Firmware.Binding),
              EFI_SUCCESS);
    Path = TransportPath(kFirst + kStride * PathSlot);
    ASSERT_EQ(
        Boot()->InstallMultipleProtocolInterfaces(&FirmwareHandle, &kDevicePathGuid, Path.data(),
                                                  &kTransportGuid, &Transports[PathSlot], nullptr),
        EFI_SUCCESS);
    if (Bound) {
      ASSERT_EQ(Boot()->ConnectController(FirmwareHandle, nullptr, nullptr, 0), EFI_SUCCESS);
    }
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
  FirmwareDriver Firmware{};
  std::vector<uint8_t> Path;
  EFI_HANDLE FirmwareHandle = nullptr;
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
  EXPECT_EQ(Info.TakeResult, static_cast<uint32_t>(ZELSYS_FW_NOT_OWNED));
  EXPECT_EQ(Info.BytesRead, 1032u);
  EXPECT_EQ(Transports[kRngSlot].StatusWrites, (std::vector<uint32_t>{0, 1, 3, 7}));
  ExpectOthersUntouched();
  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
  EXPECT_EQ(Transports[kRngSlot].Status, 0u);
}

// While the device runs, the firmware's random-number protocol serves its
// bytes to a loader that finds it by GUID; when the last client detaches,
// the protocol and its handle go before the device is reset.
TEST_F(VirtioRngTest, ServesTheFirmwareWhileItRuns) {
  const EFI_GUID kRngGuid = EFI_RNG_PROTOCOL_GUID_INIT;
  const EFI_GUID kRaw = EFI_RNG_ALGORITHM_RAW_INIT;
  void *Interface = nullptr;
  EXPECT_EQ(Boot()->LocateProtocol(&kRngGuid, nullptr, &Interface), EFI_NOT_FOUND)
      << "nothing offered before the device starts";
  ASSERT_EQ(Attach(), RES_OK) << TakeConsole();
  EXPECT_NE(TakeConsole().find("random-number protocol for the firmware: installed"),
            std::string::npos);
  ASSERT_EQ(Boot()->LocateProtocol(&kRngGuid, nullptr, &Interface), EFI_SUCCESS);
  auto *Protocol = static_cast<EFI_RNG_PROTOCOL *>(Interface);
  uint8_t Bytes[300];
  ASSERT_EQ(Protocol->GetRNG(Protocol, nullptr, 20, Bytes), EFI_SUCCESS);
  ASSERT_EQ(Protocol->GetRNG(Protocol, &kRaw, 280, Bytes + 20), EFI_SUCCESS)
      << "more than one request's worth";
  EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + sizeof Bytes),
            std::vector<uint8_t>(Rng.Stream.begin() + 32, Rng.Stream.begin() + 332))
      << "the device's bytes after the start's, in order";

  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
  EXPECT_EQ(Boot()->LocateProtocol(&kRngGuid, nullptr, &Interface), EFI_NOT_FOUND);
  EXPECT_EQ(Protocol->GetRNG(Protocol, nullptr, 1, Bytes), EFI_DEVICE_ERROR)
      << "a caller that kept the pointer gets nothing from a stopped device";
  EXPECT_EQ(Transports[kRngSlot].Status, 0u);
}

// A device the firmware drives, through the kit's take call on the host
// platform's handles and driver model: taken when the firmware's driver
// lets go of the transport its path names, then reset before anything
// else; otherwise left alone, nothing written.
struct TakeCase {
  const char *What;
  int PathSlot;  // the transport the firmware's device path names
  bool Bound;    // the firmware's driver holds that handle
  bool Refuse;   // and refuses to stop
  ZelSysFwTakeResult Take;
  int Stops;
  const char *Said;
};
// The case by its name in GoogleTest's listing (test names stay the same
// from one run to the next, no pointers printed).
void PrintTo(const TakeCase &Case, std::ostream *Out) { *Out << Case.What; }
const TakeCase kTakeCases[] = {
    {"Taken", kRngSlot, true, false, ZELSYS_FW_TAKEN, 1, "taken from the firmware"},
    {"Refused", kRngSlot, true, true, ZELSYS_FW_REFUSED, 1, "refused by the firmware"},
    {"PathNamesAnotherTransport", 2, true, false, ZELSYS_FW_NOT_OWNED, 0, "not the firmware's"},
    {"NamedNotHeld", kRngSlot, false, false, ZELSYS_FW_NOT_OWNED, 0, "not the firmware's"},
};

class VirtioRngTakeTest : public VirtioRngTest, public ::testing::WithParamInterface<TakeCase> {};

TEST_P(VirtioRngTakeTest, TakesTheDeviceFromTheFirmware) {
  const TakeCase &C = GetParam();
  ASSERT_NO_FATAL_FAILURE(FirmwareKnows(C.PathSlot, C.Bound, C.Refuse));
  const ZelSysResult Result = Attach();
  const std::string Log = TakeConsole();
  EXPECT_EQ(Firmware.Stops, C.Stops);
  EXPECT_NE(Log.find(std::string("status 0x7: ") + C.Said), std::string::npos) << Log;
  if (C.Take == ZELSYS_FW_TAKEN) {
    ASSERT_EQ(Result, RES_OK) << Log;
    EXPECT_NE(Log.find("taken from the firmware; status now 0x0"), std::string::npos) << Log;
    // Reset first: what the firmware's driver left is not the driver's.
    EXPECT_EQ(Transports[kRngSlot].StatusWrites, (std::vector<uint32_t>{0, 0, 1, 3, 7}));
    VirtioRngInfo Info{};
    ASSERT_EQ(Handle->Ops->Info(Handle, &Info, sizeof Info), RES_OK);
    EXPECT_EQ(Info.TakeResult, static_cast<uint32_t>(ZELSYS_FW_TAKEN));
    uint8_t Byte = 0;
    EXPECT_EQ(VIRTIO_RNG_OPS(Handle)->Read(Handle, &Byte, 1), RES_OK);
    EXPECT_EQ(Byte, Rng.Stream[32]);
    EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
  } else {
    EXPECT_NE(Result, RES_OK);
    EXPECT_NE(Log.find("is in use (status 0x7); left alone"), std::string::npos) << Log;
    EXPECT_TRUE(Transports[kRngSlot].StatusWrites.empty());
    EXPECT_EQ(Transports[kRngSlot].Status, 7u);
  }
  ExpectOthersUntouched();
}

INSTANTIATE_TEST_SUITE_P(Firmware, VirtioRngTakeTest, ::testing::ValuesIn(kTakeCases),
                         [](const ::testing::TestParamInfo<TakeCase> &Info) {
                           return Info.param.What;
                         });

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
