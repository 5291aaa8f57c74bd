// Taking a device from the firmware, on the host platform: transports
// named by device paths, a firmware driver bound to one that lets go or
// refuses.
#include "zelsys_fw/take_device.h"

#include <vector>

#include "zelsys_host/zelsys_host_gtest.h"

namespace {

const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
const EFI_GUID kBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID_INIT;
const EFI_GUID kVirtioMmio = ZELSYS_FW_VIRTIO_MMIO_GUID_INIT;
// The firmware's protocol for a transport, which its device driver opens.
const EFI_GUID kTransportGuid = {
    0xA5A5A5A5u, 0x0001u, 0x0002u, {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A}};
const EFI_GUID kOtherVendor = {
    0x837DCA9Eu, 0xE874u, 0x4D82u, {0xB2, 0x9A, 0x23, 0xFE, 0x0E, 0x23, 0xD1, 0xE3}};

EFI_BOOT_SERVICES *Boot() { return zelsys_host_system_table()->BootServices; }

// A transport's device path as the firmware builds it: one hardware vendor
// node (GUID, then the base address, little-endian), the end node.
std::vector<uint8_t> TransportPath(const EFI_GUID &Vendor, uint64_t Base) {
  std::vector<uint8_t> Path = {EFI_HARDWARE_DEVICE_PATH, EFI_HW_VENDOR_DP, 28, 0};
  const auto *Guid = reinterpret_cast<const uint8_t *>(&Vendor);
  Path.insert(Path.end(), Guid, Guid + sizeof Vendor);
  for (int Byte = 0; Byte < 8; ++Byte) {
    Path.push_back(static_cast<uint8_t>(Base >> (8 * Byte)));
  }
  Path.insert(Path.end(), {EFI_END_DEVICE_PATH_TYPE, EFI_END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

// The firmware's driver for transports: holds the transport protocol
// BY_DRIVER from Start to Stop; Stop resets the device (Status 0), unless
// it refuses.
struct FirmwareDriver {
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  EFI_HANDLE Handle;
  bool Refuse;
  bool StopWithoutClosing;
  uint32_t *Status;
  bool Exclusive;  // opens BY_DRIVER | EXCLUSIVE
};
FirmwareDriver *Of(EFI_DRIVER_BINDING_PROTOCOL *This) {
  return reinterpret_cast<FirmwareDriver *>(This);
}
EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *) {
  return Boot()->OpenProtocol(Controller, &kTransportGuid, nullptr, Of(This)->Handle, Controller,
                              EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}
EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL *) {
  void *Transport = nullptr;
  const EFI_STATUS Status = Boot()->OpenProtocol(
      Controller, &kTransportGuid, &Transport, Of(This)->Handle, Controller,
      EFI_OPEN_PROTOCOL_BY_DRIVER | (Of(This)->Exclusive ? EFI_OPEN_PROTOCOL_EXCLUSIVE : 0u));
  if (Status == EFI_SUCCESS) {
    *static_cast<uint32_t *>(Transport) = 7;  // acknowledged, driver, ready
  }
  return Status;
}
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, uint64_t,
                       EFI_HANDLE *) {
  if (Of(This)->Refuse) {
    return EFI_DEVICE_ERROR;
  }
  void *Transport = nullptr;
  (void)Boot()->HandleProtocol(Controller, &kTransportGuid, &Transport);
  *static_cast<uint32_t *>(Transport) = 0;
  return Of(This)->StopWithoutClosing
             ? EFI_SUCCESS
             : Boot()->CloseProtocol(Controller, &kTransportGuid, Of(This)->Handle, Controller);
}

uint64_t EmptyEntry(void *, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

class TakeDeviceTest : public ZelSysHostTest {
 protected:
  static constexpr uint64_t kRng = 0x0A003E00;
  static constexpr uint64_t kConsole = 0x0A003C00;

  void SetUp() override {
    ZelSysHostTest::SetUp();
    Driver = FirmwareDriver{
        {Supported, Start, Stop, 0x10, nullptr, nullptr}, nullptr, false, false, nullptr, false};
    ASSERT_EQ(zelsys_host_start_driver(EmptyEntry, &Driver.Handle), EFI_SUCCESS);
    ASSERT_EQ(Boot()->InstallProtocolInterface(&Driver.Handle, &kBindingGuid, EFI_NATIVE_INTERFACE,
                                               &Driver.Binding),
              EFI_SUCCESS);
    // Two transports: the entropy device, which the firmware's driver
    // takes, and a console it leaves alone (its own protocol only).
    for (auto *T : {&Rng, &Console}) {
      T->Path = TransportPath(kVirtioMmio, T == &Rng ? kRng : kConsole);
      ASSERT_EQ(Boot()->InstallMultipleProtocolInterfaces(&T->Handle, &kDevicePathGuid,
                                                          T->Path.data(), nullptr),
                EFI_SUCCESS);
    }
    ASSERT_EQ(Boot()->InstallProtocolInterface(&Rng.Handle, &kTransportGuid, EFI_NATIVE_INTERFACE,
                                               &Rng.Status),
              EFI_SUCCESS);
    ASSERT_EQ(Boot()->ConnectController(Rng.Handle, nullptr, nullptr, 0), EFI_SUCCESS);
    ASSERT_EQ(Rng.Status, 7u);
  }

  struct Transport {
    std::vector<uint8_t> Path;
    EFI_HANDLE Handle = nullptr;
    uint32_t Status = 0;
  };
  FirmwareDriver Driver{};
  Transport Rng;
  Transport Console;
};

TEST_F(TakeDeviceTest, TakesTheDeviceTheFirmwareDrives) {
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(zelsys_fw_take_virtio_mmio(Boot(), kRng, &Handle), ZELSYS_FW_TAKEN);
  EXPECT_EQ(Handle, Rng.Handle);
  EXPECT_EQ(Rng.Status, 0u) << "the firmware's driver stopped and reset it";
  EXPECT_EQ(zelsys_fw_take_virtio_mmio(Boot(), kRng, &Handle), ZELSYS_FW_NOT_OWNED)
      << "taken once, then free";
  EXPECT_EQ(zelsys_host_live_allocations(), 0u) << "every buffer of the search freed";
}

TEST_F(TakeDeviceTest, DevicesTheFirmwareDoesNotDriveAreNotOwned) {
  struct Case {
    const char *What;
    const EFI_GUID *Vendor;
    uint64_t Base;
    bool HandleFound;
  } Cases[] = {
      {"a transport no driver holds", &kVirtioMmio, kConsole, true},
      {"a base no path names", &kVirtioMmio, 0x0A000000, false},
      {"the base under another vendor's node", &kOtherVendor, kRng, false},
  };
  for (const Case &C : Cases) {
    EFI_HANDLE Handle = &Handle;
    EXPECT_EQ(zelsys_fw_take_device(Boot(), C.Vendor, C.Base, &Handle), ZELSYS_FW_NOT_OWNED)
        << C.What;
    EXPECT_EQ(Handle, C.HandleFound ? Console.Handle : nullptr) << C.What;
  }
  EXPECT_EQ(Rng.Status, 7u) << "the driven device untouched";
}

TEST_F(TakeDeviceTest, ADriverThatDoesNotLetGoIsRefused) {
  for (bool StopWithoutClosing : {false, true}) {
    Driver.Refuse = !StopWithoutClosing;
    Driver.StopWithoutClosing = StopWithoutClosing;
    EXPECT_EQ(zelsys_fw_take_virtio_mmio(Boot(), kRng, nullptr), ZELSYS_FW_REFUSED)
        << (StopWithoutClosing ? "stopped but kept it open" : "Stop failed");
  }
  Driver.StopWithoutClosing = false;
  EXPECT_EQ(zelsys_fw_take_virtio_mmio(Boot(), kRng, nullptr), ZELSYS_FW_TAKEN);
}

TEST_F(TakeDeviceTest, BadArgumentsAndAFirmwareOutOfPoolAreErrors) {
  EFI_HANDLE Handle = &Handle;
  EXPECT_EQ(zelsys_fw_take_virtio_mmio(nullptr, kRng, &Handle), ZELSYS_FW_ERROR);
  EXPECT_EQ(Handle, nullptr);
  EXPECT_EQ(zelsys_fw_take_device(Boot(), nullptr, kRng, nullptr), ZELSYS_FW_ERROR);
  // Each of the call's pool buffers failing in turn leaves the device as
  // it was.
  for (uint32_t Nth = 1; Nth <= 3; ++Nth) {
    zelsys_host_fail_allocation(Nth);
    EXPECT_EQ(zelsys_fw_take_virtio_mmio(Boot(), kRng, nullptr), ZELSYS_FW_ERROR) << Nth;
    EXPECT_EQ(Rng.Status, 7u) << Nth;
  }
  zelsys_host_fail_allocation(0);
  EXPECT_STREQ(zelsys_fw_take_result_name(ZELSYS_FW_TAKEN), "taken");
  EXPECT_STREQ(zelsys_fw_take_result_name(ZELSYS_FW_REFUSED), "refused");
  EXPECT_EQ(zelsys_fw_take_virtio_mmio(Boot(), kRng, nullptr), ZELSYS_FW_TAKEN);
}

// Each pool buffer of the call failing in turn, those after the
// disconnect included: an error means the firmware's driver still holds
// the device; once it let go, the result says so.
TEST_F(TakeDeviceTest, APoolFailureNeverHidesADisconnect) {
  for (uint32_t Nth = 1; Nth <= 12; ++Nth) {
    SCOPED_TRACE(Nth);
    zelsys_host_fail_allocation(Nth);
    const ZelSysFwTakeResult Result = zelsys_fw_take_virtio_mmio(Boot(), kRng, nullptr);
    zelsys_host_fail_allocation(0);
    ASSERT_NE(Result, ZELSYS_FW_NOT_OWNED);
    EXPECT_EQ(Rng.Status, Result == ZELSYS_FW_TAKEN ? 0u : 7u)
        << zelsys_fw_take_result_name(Result);
    if (Rng.Status == 0) {  // the firmware's driver back for the next round
      ASSERT_EQ(Boot()->ConnectController(Rng.Handle, nullptr, nullptr, 0), EFI_SUCCESS);
    }
  }
}

// A driver that opened the transport BY_DRIVER | EXCLUSIVE holds it as
// much as one that opened it BY_DRIVER alone.
TEST_F(TakeDeviceTest, AnExclusiveOpeningIsHeldToo) {
  ASSERT_EQ(Boot()->DisconnectController(Rng.Handle, nullptr, nullptr), EFI_SUCCESS);
  Driver.Exclusive = true;
  ASSERT_EQ(Boot()->ConnectController(Rng.Handle, nullptr, nullptr, 0), EFI_SUCCESS);
  ASSERT_EQ(Rng.Status, 7u);
  EXPECT_EQ(zelsys_fw_take_virtio_mmio(Boot(), kRng, nullptr), ZELSYS_FW_TAKEN);
  EXPECT_EQ(Rng.Status, 0u);
}

}  // namespace
