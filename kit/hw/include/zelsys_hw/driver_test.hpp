// GoogleTest fixtures for a driver's host test, so that the test says only
// what is its own (zelsys_add_driver_test builds the driver as a module
// and hands the test its path and entry point):
//
//   DriverTest        a fresh platform and device models, ZelSys started;
//                     LoadDriver() loads the driver's module and calls its
//                     entry point as the firmware would.
//   VirtioBoardTest   and a virtio-mmio transport model at each of the
//                     board's transports, read from its database; devices
//                     plugged in by index; the firmware's own driver
//                     holding a transport (FirmwareDrives), as the take
//                     calls of zelsys_fw/ meet it.
//
//   class BlkTest : public zelsys_hw::VirtioBoardTest {
//     void SetUp() override {
//       VirtioBoardTest::SetUp();
//       MapTransports(ZELSYS_COMPATIBLE_VIRTIO_MMIO_DEVICES);   // target_config.h
//       Plug(31, &Disk);
//       LoadDriver();
//     }
//     zelsys_hw::BlockDevice Disk;
//   };
//
// LinesDone() checks ZelSys's recorded cache maintenance.
#ifndef ZELSYS_HW_DRIVER_TEST_HPP_
#define ZELSYS_HW_DRIVER_TEST_HPP_

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "zelsys/uefi_boot.h"
#include "zelsys_fw/take_device.h"
#include "zelsys_host/zelsys_host_gtest.h"
#include "zelsys_hw/models.hpp"
#include "zelsys_hw/module.h"
#include "zelsys_hw/virtio.h"
#include "zelsys_hw/virtio_model.hpp"

namespace zelsys_hw {

class DriverTest : public ZelSysHostTest {
 protected:
  void SetUp() override {
    ZelSysHostTest::SetUp();
    zelsys_hw::Reset();
    ASSERT_NO_FATAL_FAILURE(StartZelSys());
    Console();
  }
  void TearDown() override {
    zelsys_hw::Reset();
    ZelSysHostTest::TearDown();
  }
#if defined(ZELSYS_HOST_DRIVER_MODULE) && defined(ZELSYS_HOST_DRIVER_ENTRY)
  // Loads the driver's module, a fresh instance, once the test mapped its
  // models; the registration line is taken off the console.
  void LoadDriver() {
    ASSERT_EQ(zelsys_host_load_driver(ZELSYS_HOST_DRIVER_MODULE, ZELSYS_HOST_DRIVER_ENTRY, nullptr),
              EFI_SUCCESS)
        << Console();
    Console();
  }
#endif
  // What was printed since the last call.
  static std::string Console() { return TakeConsole(); }
  static EFI_BOOT_SERVICES *Boot() { return zelsys_host_system_table()->BootServices; }
};

class VirtioBoardTest : public DriverTest {
 protected:
  // A transport model at each of Ids (the board's transports, e.g.
  // ZELSYS_COMPATIBLE_VIRTIO_MMIO_DEVICES), where the database puts its
  // registers; all empty slots until devices are plugged in.
  void MapTransports(const std::vector<uint32_t> &Ids) {
    TransportIds = Ids;
    Transports = std::vector<VirtioMmioModel>(Ids.size());
    Bases.assign(Ids.size(), 0);
    for (size_t I = 0; I < Ids.size(); ++I) {
      ZelHwResources Resources{};
      ASSERT_EQ(ZelHwReadResources(&Funcs(), Ids[I], ZELSYS_HW_VIRTIO_BLOCK_SIZE, &Resources),
                RES_OK)
          << Console();
      Bases[I] = Resources.Base;
      ASSERT_TRUE(zelsys_hw::Map(Resources.Base, ZELSYS_HW_VIRTIO_BLOCK_SIZE, &Transports[I]));
    }
  }
  // Device behind transport Index (legacy: Version 1; modern: 2), found
  // at Status (0 free; 7 as a driver running it leaves it).
  VirtioMmioModel &Plug(size_t Index, VirtioDevice *Device, uint32_t Version = 1,
                        uint32_t Status = 0) {
    VirtioMmioModel &T = Transports.at(Index);
    T.Device = Device;
    T.Version = Version;
    T.Status = Status;
    return T;
  }
  uint64_t Base(size_t Index) const { return Bases.at(Index); }
  uint32_t TransportId(size_t Index) const { return TransportIds.at(Index); }

  // Of every transport but Mine, only the identification registers
  // (magic, version, device ID) were read, and none was written.
  void ExpectOthersUntouched(size_t Mine) {
    for (size_t I = 0; I < Transports.size(); ++I) {
      if (I == Mine) {
        continue;
      }
      SCOPED_TRACE(I);
      EXPECT_TRUE(zelsys_hw::WritesTo(Bases[I], ZELSYS_HW_VIRTIO_BLOCK_SIZE).empty());
      for (uint64_t Offset : Transports[I].ReadOffsets) {
        EXPECT_TRUE(Offset == 0x000 || Offset == 0x004 || Offset == 0x008) << Offset;
      }
    }
  }

  // The firmware as the host platform plays it: a handle for transport
  // Index named by its device path (a hardware vendor node with the
  // virtio-mmio GUID and the transport's base) and the firmware's driver
  // for transports bound to it through the driver model (it holds the
  // handle's transport protocol BY_DRIVER from Start to Stop; with
  // Exclusive, BY_DRIVER | EXCLUSIVE) and runs the device (status 7).
  // Its Stop lets go and leaves the device at status 0xF, which only a
  // reset clears, or refuses (Refuse).
  struct Firmware {
    EFI_DRIVER_BINDING_PROTOCOL Binding;  // first: the calls find the rest from it
    EFI_HANDLE Image = nullptr;
    EFI_HANDLE Handle = nullptr;
    bool Refuse = false;
    bool Exclusive = false;
    int Stops = 0;
    std::vector<uint8_t> Path;
  };
  void FirmwareDrives(size_t Index, bool Refuse = false, bool Bound = true) {
    Fw.Binding = {FwSupported, FwStart, FwStop, 0x10, nullptr, nullptr};
    Fw.Refuse = Refuse;
    ASSERT_EQ(zelsys_host_start_driver(EmptyEntry, &Fw.Image), EFI_SUCCESS);
    ASSERT_EQ(Boot()->InstallProtocolInterface(&Fw.Image, &BindingGuid(), EFI_NATIVE_INTERFACE,
                                               &Fw.Binding),
              EFI_SUCCESS);
    Fw.Path = TransportPath(Base(Index));
    ASSERT_EQ(
        Boot()->InstallMultipleProtocolInterfaces(&Fw.Handle, &PathGuid(), Fw.Path.data(),
                                                  &TransportGuid(), &Transports[Index], nullptr),
        EFI_SUCCESS);
    if (Bound) {
      ASSERT_EQ(Boot()->ConnectController(Fw.Handle, nullptr, nullptr, 0), EFI_SUCCESS);
    }
    Transports[Index].Status = 7;
  }

  // A transport's device path as the firmware builds it.
  static std::vector<uint8_t> TransportPath(uint64_t TransportBase) {
    static const EFI_GUID kVirtioMmio = ZELSYS_FW_VIRTIO_MMIO_GUID_INIT;
    std::vector<uint8_t> Path = {EFI_HARDWARE_DEVICE_PATH, EFI_HW_VENDOR_DP, 28, 0};
    const auto *Guid = reinterpret_cast<const uint8_t *>(&kVirtioMmio);
    Path.insert(Path.end(), Guid, Guid + sizeof kVirtioMmio);
    for (int Byte = 0; Byte < 8; ++Byte) {
      Path.push_back(static_cast<uint8_t>(TransportBase >> (8 * Byte)));
    }
    Path.insert(Path.end(), {EFI_END_DEVICE_PATH_TYPE, EFI_END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    return Path;
  }

  std::vector<uint32_t> TransportIds;
  std::vector<VirtioMmioModel> Transports;
  std::vector<uint64_t> Bases;
  Firmware Fw{};

 private:
  static const EFI_GUID &PathGuid() {
    static const EFI_GUID kGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
    return kGuid;
  }
  static const EFI_GUID &BindingGuid() {
    static const EFI_GUID kGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID_INIT;
    return kGuid;
  }
  // The firmware's own protocol for a transport, which its driver opens.
  static const EFI_GUID &TransportGuid() {
    static const EFI_GUID kGuid = {
        0xA5A5A5A5u, 0x0001u, 0x0002u, {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A}};
    return kGuid;
  }
  static Firmware *Of(EFI_DRIVER_BINDING_PROTOCOL *This) {
    return reinterpret_cast<Firmware *>(This);
  }
  static EFI_STATUS EFIAPI FwSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                       EFI_DEVICE_PATH_PROTOCOL *) {
    return Boot()->OpenProtocol(Controller, &TransportGuid(), nullptr, Of(This)->Image, Controller,
                                EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  }
  static EFI_STATUS EFIAPI FwStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL *) {
    void *Transport = nullptr;
    const uint32_t How =
        EFI_OPEN_PROTOCOL_BY_DRIVER | (Of(This)->Exclusive ? EFI_OPEN_PROTOCOL_EXCLUSIVE : 0u);
    const EFI_STATUS Status = Boot()->OpenProtocol(Controller, &TransportGuid(), &Transport,
                                                   Of(This)->Image, Controller, How);
    if (Status == EFI_SUCCESS) {
      static_cast<VirtioMmioModel *>(Transport)->Status = 7;  // it runs the device
    }
    return Status;
  }
  static EFI_STATUS EFIAPI FwStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  uint64_t, EFI_HANDLE *) {
    ++Of(This)->Stops;
    if (Of(This)->Refuse) {
      return EFI_DEVICE_ERROR;
    }
    void *Transport = nullptr;
    if (Boot()->HandleProtocol(Controller, &TransportGuid(), &Transport) == EFI_SUCCESS) {
      static_cast<VirtioMmioModel *>(Transport)->Status = 0x0F;
    }
    return Boot()->CloseProtocol(Controller, &TransportGuid(), Of(This)->Image, Controller);
  }
  static uint64_t EmptyEntry(void *, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }
};

// What a line of ZelSys's cache maintenance went through: written back
// (clean, or clean and invalidate) or dropped (invalidate, or clean and
// invalidate).
enum class LineFate { Cleaned, Dropped };

// Whether every line (Line bytes) of [Start, Start + Length) was Fate among
// the kit's recorded cache operations [From, To).
inline bool LinesDone(size_t From, size_t To, uintptr_t Start, uint64_t Length, LineFate Fate,
                      uint32_t Line) {
  const uint32_t Either =
      Fate == LineFate::Cleaned ? ZELSYS_HOST_CACHE_CLEAN : ZELSYS_HOST_CACHE_INVALIDATE;
  for (uintptr_t L = Start & ~uintptr_t{Line - 1}; L < Start + Length; L += Line) {
    bool Seen = false;
    ZelSysHostCacheOp Op{};
    for (size_t I = From; I < To && !Seen && zelsys_host_cache_op(I, &Op); ++I) {
      Seen =
          Op.Address == L && (Op.Kind == Either || Op.Kind == ZELSYS_HOST_CACHE_CLEAN_INVALIDATE);
    }
    if (!Seen) {
      return false;
    }
  }
  return true;
}

}  // namespace zelsys_hw

#endif  // ZELSYS_HW_DRIVER_TEST_HPP_
