// The virtio entropy driver against the kit's virtio-mmio model with an
// entropy device behind one of the board's 32 transports, with ZelSys on
// the simulated platform: the bytes read in the device's order, taking
// the device from a firmware that drives it, and devices that answer
// wrong or never return a request.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "target_config.h"
#include "virtio_rng.h"
#include "zelsys/uefi_boot.h"
#include "zelsys/uefi_file.h"
#include "zelsys/uefi_rng.h"
#include "zelsys_fw/take_device.h"
#include "zelsys_hw/driver_test.hpp"

namespace {

constexpr uint64_t kFirst = 0xA000000;
constexpr uint64_t kStride = 0x200;
constexpr size_t kRngSlot = 31;  // where QEMU puts the first -device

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

class VirtioRngTest : public zelsys_hw::VirtioBoardTest {
 protected:
  void SetUp() override {
    VirtioBoardTest::SetUp();
    /* excerpt: begin rng-model */
    MapTransports(ZELSYS_COMPATIBLE_VIRTIO_MMIO_DEVICES);  // the board's 32, all empty
    Plug(kRngSlot, &Rng);
    Plug(30, &Other);  // a console: read, never touched
    /* excerpt: end rng-model */
    zelsys_host_set_counter(0, 100);
    ASSERT_NO_FATAL_FAILURE(LoadDriver());
  }
  // The firmware knows the transport at PathSlot by a handle whose device
  // path names it; with Bound its driver holds that handle. The entropy
  // device runs (status 7) either way: the firmware's or someone's.
  void FirmwareKnows(size_t PathSlot, bool Bound, bool Refuse) {
    ASSERT_NO_FATAL_FAILURE(FirmwareDrives(PathSlot, Refuse, Bound));
    Transports[kRngSlot].Status = 7;
  }
  ZelSysResult Attach() {
    return Funcs().AttachNamedDeviceVersioned(0, VIRTIO_RNG_NAME, VIRTIO_RNG_VERSION, &Handle);
  }
  void ExpectOthersUntouched() { VirtioBoardTest::ExpectOthersUntouched(kRngSlot); }

  zelsys_hw::EntropyDevice Rng{KnownBytes(4096)};
  zelsys_hw::IdleDevice Other{3};
  DeviceHandle *Handle = nullptr;
};

// The start's line holds the device's first bytes; reads go on where it
// stopped, across requests the device fills only partly, in its order.
TEST_F(VirtioRngTest, ReadsTheDevicesBytesInOrder) {
  Rng.PerRequest = 100;
  ASSERT_EQ(Attach(), RES_OK) << TakeConsole();
  const std::string Log = TakeConsole();
  EXPECT_NE(
      Log.find("virtio-rng: entropy device at 0xa003e00, status 0x0: not held by the firmware"),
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

// The image's unload: refused while a client holds the device (the
// protocol stays); once it is free, nothing of the driver is left, neither
// the protocol nor its registration with ZelSys.
TEST_F(VirtioRngTest, UnloadsOnlyWhenNothingHoldsIt) {
  const EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  const EFI_GUID kRngGuid = EFI_RNG_PROTOCOL_GUID_INIT;
  // The driver's image: the one whose loaded image names an unload.
  uint64_t Count = 0;
  EFI_HANDLE *Images = nullptr;
  ASSERT_EQ(Boot()->LocateHandleBuffer(EFI_LOCATE_BY_PROTOCOL, &kLoadedImageGuid, nullptr, &Count,
                                       &Images),
            EFI_SUCCESS);
  EFI_HANDLE Image = nullptr;
  EFI_STATUS(EFIAPI * Unload)(EFI_HANDLE) = nullptr;
  for (uint64_t I = 0; I < Count; ++I) {
    void *Interface = nullptr;
    ASSERT_EQ(Boot()->HandleProtocol(Images[I], &kLoadedImageGuid, &Interface), EFI_SUCCESS);
    if (void *Named = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->Unload) {
      Image = Images[I];
      Unload = reinterpret_cast<EFI_STATUS(EFIAPI *)(EFI_HANDLE)>(Named);
    }
  }
  (void)Boot()->FreePool(Images);
  ASSERT_NE(Unload, nullptr) << "the driver names its unload";

  ASSERT_EQ(Attach(), RES_OK) << TakeConsole();
  void *Interface = nullptr;
  EXPECT_EQ(Unload(Image), EFI_ACCESS_DENIED);
  EXPECT_EQ(Boot()->LocateProtocol(&kRngGuid, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
  EXPECT_EQ(Unload(Image), EFI_SUCCESS);
  EXPECT_EQ(Boot()->LocateProtocol(&kRngGuid, nullptr, &Interface), EFI_NOT_FOUND);
  EXPECT_NE(Attach(), RES_OK) << "no longer registered with ZelSys";
  TakeConsole();
}

// A device the firmware drives, through the kit's take call on the host
// platform's handles and driver model: taken when the firmware's driver
// lets go of the transport its path names, then reset before anything
// else; otherwise left alone, nothing written.
struct TakeCase {
  const char *What;
  size_t PathSlot;  // the transport the firmware's device path names
  bool Bound;       // the firmware's driver holds that handle
  bool Refuse;      // and refuses to stop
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
    {"PathNamesAnotherTransport", 2, true, false, ZELSYS_FW_NOT_OWNED, 0,
     "not held by the firmware"},
    {"NamedNotHeld", kRngSlot, false, false, ZELSYS_FW_NOT_OWNED, 0, "not held by the firmware"},
};

class VirtioRngTakeTest : public VirtioRngTest, public ::testing::WithParamInterface<TakeCase> {};

TEST_P(VirtioRngTakeTest, TakesTheDeviceFromTheFirmware) {
  const TakeCase &C = GetParam();
  ASSERT_NO_FATAL_FAILURE(FirmwareKnows(C.PathSlot, C.Bound, C.Refuse));
  const ZelSysResult Result = Attach();
  const std::string Log = TakeConsole();
  EXPECT_EQ(Fw.Stops, C.Stops);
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
    EXPECT_NE(Log.find("status now 0x7; left alone"), std::string::npos) << Log;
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
       "claims more bytes written than the chain's writable ones (33, 32)"},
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

// A slow source: before each byte, one request short of the limit comes
// back empty. The driver gives up only on that many empty answers in a
// row, not on as many over a whole read.
TEST_F(VirtioRngTest, EmptyAnswersCountOnlyInARow) {
  struct Sparse : zelsys_hw::EntropyDevice {
    using EntropyDevice::EntropyDevice;
    bool Process(uint32_t Queue, const std::vector<zelsys_hw::VirtqSegment> &Chain,
                 uint32_t *Written) override {
      if (++Calls % VIRTIO_RNG_EMPTY_LIMIT != 0) {
        *Written = 0;
        return true;
      }
      return EntropyDevice::Process(Queue, Chain, Written);
    }
    uint32_t Calls = 0;
  } Slow{KnownBytes(64)};
  Slow.PerRequest = 1;
  Transports[kRngSlot].Device = &Slow;
  ASSERT_EQ(Attach(), RES_OK) << TakeConsole();
  uint8_t Read[8] = {};
  ASSERT_EQ(VIRTIO_RNG_OPS(Handle)->Read(Handle, Read, sizeof Read), RES_OK) << TakeConsole();
  EXPECT_EQ(std::vector<uint8_t>(Read, Read + sizeof Read),
            std::vector<uint8_t>(Slow.Stream.begin() + 32, Slow.Stream.begin() + 40));
  EXPECT_EQ(Slow.Calls, 40 * VIRTIO_RNG_EMPTY_LIMIT);
  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
}

TEST_F(VirtioRngTest, NoEntropyDeviceFailsTheAttach) {
  Transports[kRngSlot].Device = nullptr;
  EXPECT_EQ(Attach(), RES_NOT_FOUND);
  EXPECT_NE(
      TakeConsole().find("virtio-rng: no entropy device (virtio type 4) among the 32 transports"),
      std::string::npos);
  ExpectOthersUntouched();
}

}  // namespace
