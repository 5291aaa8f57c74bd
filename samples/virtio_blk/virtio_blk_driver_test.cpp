// The virtio block driver against the kit's block device model behind one
// of the board's transports, with ZelSys on the simulated platform:
// several requests in flight, scattered up to the device's seg_max,
// returned at once or later and out of order; read-only media, device
// errors, requests never returned, and a configuration that changes while
// it is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "target_config.h"
#include "virtio_blk.h"
#include "zelsys/uefi_block_io.h"
#include "zelsys_fw/take_device.h"
#include "zelsys_hw/driver_test.hpp"

namespace {

using zelsys_hw::BlockDevice;

constexpr size_t kDiskSlot = 31;  // where QEMU puts the first -device
constexpr uint32_t kSector = 512;

// The bytes the model's disk holds in [Sector, Sector + Count) before
// anything is written.
std::vector<uint8_t> Original(uint64_t Sector, uint64_t Count) {
  std::vector<uint8_t> Bytes;
  for (uint64_t S = Sector; S < Sector + Count; ++S) {
    for (uint32_t I = 0; I < kSector; ++I) {
      Bytes.push_back(BlockDevice::Pattern(S, I));
    }
  }
  return Bytes;
}

std::vector<uint8_t> Stored(const BlockDevice &Disk, uint64_t Sector, uint64_t Count) {
  std::vector<uint8_t> Bytes;
  for (uint64_t S = Sector; S < Sector + Count; ++S) {
    const std::vector<uint8_t> One = Disk.SectorBytes(S);
    Bytes.insert(Bytes.end(), One.begin(), One.end());
  }
  return Bytes;
}

std::vector<uint8_t> Written(size_t Count, uint8_t Seed) {
  std::vector<uint8_t> Bytes(Count);
  for (size_t I = 0; I < Count; ++I) {
    Bytes[I] = static_cast<uint8_t>(Seed + I * 7 + I / 512);
  }
  return Bytes;
}

class VirtioBlkTest : public zelsys_hw::VirtioBoardTest {
 protected:
  void SetUp() override {
    VirtioBoardTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(MapTransports(ZELSYS_COMPATIBLE_VIRTIO_MMIO_DEVICES));
    ASSERT_GT(Transports.size(), kDiskSlot);
    // As the firmware leaves the others: its entropy source running, a
    // console at rest.
    Plug(30, &Rng, 1, 7);
    Plug(29, &Serial);
    Plug(kDiskSlot, &Disk);
    Disk.SegMax = 4;
    zelsys_host_set_counter(0, 100);
    ASSERT_NO_FATAL_FAILURE(LoadDriver());
  }
  int32_t Attach() {
    return Funcs().AttachNamedDeviceVersioned(0, VIRTIO_BLK_NAME, VIRTIO_BLK_VERSION, &Handle);
  }
  const VirtioBlkOps &Ops() const { return *VIRTIO_BLK_OPS(Handle); }
  int32_t Read(uint64_t Lba, std::vector<uint8_t> *Into) {
    return Ops().Read(Handle, Lba, Into->data(), Into->size());
  }
  int32_t Write(uint64_t Lba, const std::vector<uint8_t> &From) {
    return Ops().Write(Handle, Lba, From.data(), From.size());
  }
  VirtioBlkInfo Info() {
    VirtioBlkInfo Record{};
    EXPECT_EQ(Handle->Ops->Info(Handle, &Record, sizeof Record), RES_OK);
    return Record;
  }
  zelsys_hw::VirtioMmioModel &Transport() { return Transports[kDiskSlot]; }

  BlockDevice Disk{4096};
  zelsys_hw::IdleDevice Rng{4}, Serial{3};
  DeviceHandle *Handle = nullptr;
};

// Reads and writes of many requests, on both interfaces, returned at once
// or later in reverse order: every byte where it belongs, requests
// scattered up to seg_max and several in flight.
struct FlowCase {
  const char *What;
  uint32_t Version;
  bool Later;
};
void PrintTo(const FlowCase &Case, std::ostream *Out) { *Out << Case.What; }
const FlowCase kFlows[] = {
    {"LegacyAtOnce", 1, false},
    {"ModernAtOnce", 2, false},
    {"LegacyLaterOutOfOrder", 1, true},
    {"ModernLaterOutOfOrder", 2, true},
};

class VirtioBlkFlowTest : public VirtioBlkTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(VirtioBlkFlowTest, ManyRequestsInFlightLandWhereTheyBelong) {
  const FlowCase &C = GetParam();
  Transport().Version = C.Version;
  if (C.Later) {
    /* excerpt: begin blk-later */
    // Each request of a batch comes back before the one sent before it.
    Transport().Latency = [](uint32_t, uint64_t Nth) {
      return static_cast<uint32_t>(40 - 10 * (Nth % 4));  // counter reads
    };
    /* excerpt: end blk-later */
  }
  const size_t Blocks = zelsys_host_live_allocations();
  ASSERT_EQ(Attach(), RES_OK) << Console();
  const std::string Log = Console();
  EXPECT_NE(Log.find("virtio-blk: block device at 0xa003e00, status 0x0: not held by the "
                     "firmware; status now 0x0"),
            std::string::npos)
      << Log;
  EXPECT_NE(Log.find("virtio-blk: disk \"zelsys-model-disk\" of 4096 sectors, 4096 blocks of "
                     "512 bytes, writable, flush; 4 requests in flight of up to 4 segments"),
            std::string::npos)
      << Log;

  // 100 KiB from sector 10: seven requests of four pages, the last short.
  std::vector<uint8_t> Got(200 * kSector);
  ASSERT_EQ(Read(10, &Got), VIRTIO_BLK_OK) << Console();
  EXPECT_EQ(Got, Original(10, 200));
  EXPECT_EQ(Disk.MostSegments, 4u);
  EXPECT_GT(Info().MostInFlight, 1u);
  if (C.Later) {
    std::vector<uint16_t> Sent;
    for (const zelsys_hw::TakenChain &Chain : Transport().Taken) {
      Sent.push_back(Chain.Head);
    }
    EXPECT_NE(Transport().Returned, Sent) << "returned in another order than sent";
  }

  const std::vector<uint8_t> Data = Written(37 * kSector, 0x5A);
  ASSERT_EQ(Write(1000, Data), VIRTIO_BLK_OK) << Console();
  EXPECT_EQ(Stored(Disk, 1000, 37), Data);
  EXPECT_EQ(Stored(Disk, 999, 1), Original(999, 1)) << "nothing written before";
  EXPECT_EQ(Stored(Disk, 1037, 1), Original(1037, 1)) << "nor after";
  std::vector<uint8_t> Back(Data.size());
  ASSERT_EQ(Read(1000, &Back), VIRTIO_BLK_OK);
  EXPECT_EQ(Back, Data);
  EXPECT_TRUE(Disk.Dirty);
  ASSERT_EQ(Ops().Flush(Handle), VIRTIO_BLK_OK);
  EXPECT_EQ(Disk.Flushes, 1);
  EXPECT_FALSE(Disk.Dirty);

  EXPECT_EQ(std::count(Disk.Statuses.begin(), Disk.Statuses.end(), BlockDevice::kOk),
            static_cast<long>(Disk.Statuses.size()));
  ExpectOthersUntouched(kDiskSlot);
  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
  EXPECT_EQ(Transport().Status, 0u);
  EXPECT_EQ(zelsys_host_live_allocations(), Blocks) << "every request's memory given back";
}

INSTANTIATE_TEST_SUITE_P(Flows, VirtioBlkFlowTest, ::testing::ValuesIn(kFlows),
                         [](const ::testing::TestParamInfo<FlowCase> &Info) {
                           return Info.param.What;
                         });

// On a device that takes as many segments as QEMU's (seg_max 126), a
// 64 KiB read is one request of 16 pages, and as many requests go out at
// once as fit the 64-entry queue at that length (3 x 18 descriptors).
TEST_F(VirtioBlkTest, A64KiBReadIsOneRequest) {
  Disk.SegMax = 126;
  Transport().Latency = [](uint32_t, uint64_t) { return 30u; };
  ASSERT_EQ(Attach(), RES_OK) << Console();
  EXPECT_NE(Console().find("3 requests in flight of up to 16 segments of 4096 bytes"),
            std::string::npos);
  Transport().Taken.clear();
  std::vector<uint8_t> One(128 * kSector);
  ASSERT_EQ(Read(8, &One), VIRTIO_BLK_OK) << Console();
  EXPECT_EQ(One, Original(8, 128));
  ASSERT_EQ(Transport().Taken.size(), 1u);
  ASSERT_EQ(Transport().Taken[0].Segments.size(), 18u) << "header, 16 pages, status";
  // The board's transports are dma-coherent: the read lands in place.
  EXPECT_EQ(Transport().Taken[0].Segments[1].Data, One.data());
  EXPECT_EQ(Transport().Taken[0].Segments[16].Data, One.data() + 15 * 4096);

  Transport().Taken.clear();
  std::vector<uint8_t> Four(4 * 128 * kSector);
  ASSERT_EQ(Read(1000, &Four), VIRTIO_BLK_OK) << Console();
  EXPECT_EQ(Four, Original(1000, 4 * 128));
  EXPECT_EQ(Transport().Taken.size(), 4u);
  EXPECT_EQ(Info().MostInFlight, 3u);
  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
}

// A failed request fails the call with the sectors named; the requests
// still in flight are waited for, and the disk goes on serving.
TEST_F(VirtioBlkTest, ADeviceErrorFailsTheCallAndNamesTheSectors) {
  Transport().Latency = [](uint32_t, uint64_t Nth) {
    return static_cast<uint32_t>(5 + 10 * (3 - Nth % 4));
  };
  Disk.BadSector = 40;  // in the second of four requests (32 sectors each)
  ASSERT_EQ(Attach(), RES_OK) << Console();
  Console();
  std::vector<uint8_t> Got(128 * kSector);
  EXPECT_EQ(Read(0, &Got), VIRTIO_BLK_DEVICE_ERROR);
  const std::string Log = Console();
  EXPECT_NE(Log.find("virtio-blk: the device failed request type 0 for sectors 32 to 63: status "
                     "0x1 (I/O error)"),
            std::string::npos)
      << Log;
  EXPECT_EQ(Transport().Held(), 0u) << "nothing left in flight";

  Disk.BadSector = BlockDevice::kNoSector;
  std::vector<uint8_t> Again(8 * kSector);
  EXPECT_EQ(Read(40, &Again), VIRTIO_BLK_OK);
  EXPECT_EQ(Again, Original(40, 8));

  Disk.FailFlush = true;
  EXPECT_EQ(Ops().Flush(Handle), VIRTIO_BLK_DEVICE_ERROR);
  EXPECT_NE(Console().find("failed request type 4"), std::string::npos);
  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
}

// Read-only media: a write is refused before anything reaches the device;
// reads go on.
TEST_F(VirtioBlkTest, ReadOnlyMediaRefusesWrites) {
  Disk.ReadOnly = true;
  ASSERT_EQ(Attach(), RES_OK) << Console();
  EXPECT_NE(Console().find("read-only, flush;"), std::string::npos);
  VirtioBlkMedia Media{};
  ASSERT_EQ(Ops().Media(Handle, &Media), VIRTIO_BLK_OK);
  EXPECT_EQ(Media.ReadOnly, 1u);
  const size_t Requests = Transport().Taken.size();
  EXPECT_EQ(Write(5, Written(kSector, 1)), VIRTIO_BLK_READ_ONLY);
  EXPECT_NE(Console().find("virtio-blk: the disk is read-only; 512 bytes at block 5 not written"),
            std::string::npos);
  EXPECT_EQ(Transport().Taken.size(), Requests) << "no request sent";
  EXPECT_TRUE(Disk.Stored.empty());
  std::vector<uint8_t> Got(kSector);
  EXPECT_EQ(Read(5, &Got), VIRTIO_BLK_OK);
  EXPECT_EQ(Got, Original(5, 1));
  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
}

// Requests that do not fit the disk are refused before anything is sent.
TEST_F(VirtioBlkTest, RequestsOutsideTheDiskAreRefused) {
  ASSERT_EQ(Attach(), RES_OK) << Console();
  Console();
  std::vector<uint8_t> Buffer(4 * kSector);
  const size_t Requests = Transport().Taken.size();
  struct Case {
    const char *What;
    uint64_t Lba;
    void *Into;
    uint64_t Bytes;
  } Cases[] = {
      {"not whole blocks", 0, Buffer.data(), 100},
      {"past the end", 4094, Buffer.data(), 4 * kSector},
      {"beyond the end", ~uint64_t{0}, Buffer.data(), kSector},
      {"no buffer", 0, nullptr, kSector},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Ops().Read(Handle, C.Lba, C.Into, C.Bytes), VIRTIO_BLK_BAD_REQUEST) << C.What;
    EXPECT_EQ(Ops().Write(Handle, C.Lba, C.Into, C.Bytes), VIRTIO_BLK_BAD_REQUEST) << C.What;
  }
  EXPECT_EQ(Transport().Taken.size(), Requests);
  EXPECT_EQ(Read(4092, &Buffer), VIRTIO_BLK_OK) << "the last blocks";
  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
}

// A capacity past 32 bits and 4 KiB blocks, read while the device changes
// its configuration between the two halves: the driver reads again until
// the value settled (the generation on a modern device, the high half on
// a legacy one) instead of mixing the old and the new value.
TEST_F(VirtioBlkTest, TheCapacityIsReadWholeWhileItChanges) {
  for (uint32_t Version : {1u, 2u}) {
    SCOPED_TRACE(Version);
    Disk.Capacity = 0xFFFFFFF8ull;
    Disk.BlockSize = 4096;
    Transport().Version = Version;
    int Reads = 0;
    Transport().AfterConfigRead = [&](uint64_t) {
      if (Reads++ == 0) {  // the first half of the first read
        Disk.Capacity = 0x100000010ull;
        Disk.ConfigChanged();
      }
    };
    ASSERT_EQ(Attach(), RES_OK) << Console();
    Console();
    VirtioBlkMedia Media{};
    ASSERT_EQ(Ops().Media(Handle, &Media), VIRTIO_BLK_OK);
    EXPECT_EQ(Media.Sectors, 0x100000010ull);
    EXPECT_EQ(Media.BlockSize, 4096u);
    EXPECT_EQ(Media.Blocks, 0x100000010ull / 8);
    // The last block, past 2^32 sectors.
    const std::vector<uint8_t> Data = Written(4096, 9);
    ASSERT_EQ(Write(Media.Blocks - 1, Data), VIRTIO_BLK_OK);
    EXPECT_EQ(Stored(Disk, 0x100000008ull, 8), Data);
    EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
    Transport().AfterConfigRead = nullptr;
    Handle = nullptr;
  }
}

// The firmware drives the disk: taken, then reset before anything else;
// given back to it after the last client.
TEST_F(VirtioBlkTest, TakesTheDiskFromTheFirmware) {
  ASSERT_NO_FATAL_FAILURE(FirmwareDrives(kDiskSlot));
  ASSERT_EQ(Attach(), RES_OK) << Console();
  const std::string Log = Console();
  EXPECT_NE(Log.find("status 0x7: taken from the firmware; status now 0x0"), std::string::npos)
      << Log;
  EXPECT_EQ(Fw.Stops, 1);
  EXPECT_EQ(Transport().StatusWrites, (std::vector<uint32_t>{0, 0, 1, 3, 7}));
  EXPECT_EQ(Info().TakeResult, static_cast<uint32_t>(ZELSYS_FW_TAKEN));
  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
  // Reset, then given back: the firmware's driver runs it again.
  EXPECT_EQ(Transport().StatusWrites.back(), 0u);
  EXPECT_EQ(Transport().Status, 7u);
  EXPECT_EQ(Attach(), RES_OK);
  EXPECT_NE(Console().find("status 0x7: taken from the firmware"), std::string::npos);
  EXPECT_EQ(Fw.Stops, 2);
  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
}

// A firmware that refuses keeps the disk, and nothing is written to it.
TEST_F(VirtioBlkTest, LeavesTheDiskTheFirmwareKeeps) {
  ASSERT_NO_FATAL_FAILURE(FirmwareDrives(kDiskSlot, /*Refuse=*/true));
  EXPECT_NE(Attach(), RES_OK);
  const std::string Log = Console();
  EXPECT_NE(Log.find("status 0x7: refused by the firmware; status now 0x7; left alone"),
            std::string::npos)
      << Log;
  EXPECT_TRUE(Transport().StatusWrites.empty());
  ExpectOthersUntouched(kDiskSlot);
}

// A device that keeps a request: the call ends at its deadline with a
// line, the disk is not used again, and its memory stays the device's.
TEST_F(VirtioBlkTest, ARequestNeverReturnedStopsTheDisk) {
  const size_t Blocks = zelsys_host_live_allocations();
  ASSERT_EQ(Attach(), RES_OK) << Console();
  Console();
  Disk.Returns = false;
  zelsys_host_set_counter(zelsys_host_counter_value(), 20000);  // the deadline comes sooner
  std::vector<uint8_t> Got(kSector);
  EXPECT_EQ(Read(0, &Got), VIRTIO_BLK_NO_ANSWER);
  EXPECT_NE(Console().find("did not return a request within 5000000 us; the disk is not used "
                           "again"),
            std::string::npos);
  EXPECT_EQ(Transport().Status, 0u) << "reset at once: the read was landing in Got";
  const int Notifies = Transport().Notifies;
  EXPECT_EQ(Read(0, &Got), VIRTIO_BLK_NOT_STARTED);
  EXPECT_EQ(Transport().Notifies, Notifies);
  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
  EXPECT_EQ(Transport().Status, 0u) << "reset";
  EXPECT_GT(zelsys_host_live_allocations(), Blocks) << "the queue's memory kept";
}

// ---- Served to the firmware ----

const EFI_GUID kBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID_INIT;
const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
const EFI_GUID kBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID_INIT;

EFI_BOOT_SERVICES *Boot() { return zelsys_host_system_table()->BootServices; }
uint64_t NoEntry(void *, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

// A file-system driver as the firmware's: it binds any disk, reads its
// first block when it mounts and closes the disk when told to stop.
struct FileSystem {
  EFI_DRIVER_BINDING_PROTOCOL Binding;  // first: the calls find the rest from it
  EFI_HANDLE Image = nullptr;
  std::vector<uint8_t> FirstBlock;
  int Stops = 0;
};
FileSystem *FsOf(EFI_DRIVER_BINDING_PROTOCOL *This) { return reinterpret_cast<FileSystem *>(This); }
EFI_STATUS EFIAPI FsSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                              EFI_DEVICE_PATH_PROTOCOL *) {
  return Boot()->OpenProtocol(Controller, &kBlockIoGuid, nullptr, FsOf(This)->Image, Controller,
                              EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}
EFI_STATUS EFIAPI FsStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                          EFI_DEVICE_PATH_PROTOCOL *) {
  void *Interface = nullptr;
  const EFI_STATUS Status =
      Boot()->OpenProtocol(Controller, &kBlockIoGuid, &Interface, FsOf(This)->Image, Controller,
                           EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Io = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface);
  FsOf(This)->FirstBlock.assign(Io->Media->BlockSize, 0);
  return Io->ReadBlocks(Io, Io->Media->MediaId, 0, Io->Media->BlockSize,
                        FsOf(This)->FirstBlock.data());
}
EFI_STATUS EFIAPI FsStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, uint64_t,
                         EFI_HANDLE *) {
  ++FsOf(This)->Stops;
  return Boot()->CloseProtocol(Controller, &kBlockIoGuid, FsOf(This)->Image, Controller);
}

class VirtioBlkFirmwareTest : public VirtioBlkTest {
 protected:
  void SetUp() override {
    VirtioBlkTest::SetUp();
    Fs.Binding = {FsSupported, FsStart, FsStop, 0x10, nullptr, nullptr};
    ASSERT_EQ(zelsys_host_start_driver(NoEntry, &Fs.Image), EFI_SUCCESS);
    ASSERT_EQ(Boot()->InstallProtocolInterface(&Fs.Image, &kBindingGuid, EFI_NATIVE_INTERFACE,
                                               &Fs.Binding),
              EFI_SUCCESS);
  }
  // The block I/O handles there are.
  std::vector<EFI_HANDLE> Disks() {
    uint64_t Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (Boot()->LocateHandleBuffer(EFI_LOCATE_BY_PROTOCOL, &kBlockIoGuid, nullptr, &Count,
                                   &Handles) != EFI_SUCCESS) {
      return {};
    }
    std::vector<EFI_HANDLE> Found(Handles, Handles + Count);
    (void)Boot()->FreePool(Handles);
    return Found;
  }
  FileSystem Fs;
};

// While a client holds the disk, the firmware has it too: found by the
// transport's window, mounted by its file system, read and written
// through the protocol; after the last detach nothing of it is left and
// the device is at rest.
TEST_F(VirtioBlkFirmwareTest, ServesTheDiskToTheFirmwareWhileItRuns) {
  EXPECT_TRUE(Disks().empty());
  ASSERT_EQ(Attach(), RES_OK) << Console();
  EXPECT_NE(Console().find("block I/O for the firmware: installed (4096 blocks of 512 bytes)"),
            std::string::npos);
  const std::vector<EFI_HANDLE> Found = Disks();
  ASSERT_EQ(Found.size(), 1u);
  EFI_HANDLE Disk1 = Found[0];
  EXPECT_EQ(Fs.FirstBlock, Original(0, 1)) << "mounted when published";
  void *Interface = nullptr;
  ASSERT_EQ(Boot()->HandleProtocol(Disk1, &kDevicePathGuid, &Interface), EFI_SUCCESS);
  // One memory-mapped node with the transport's window, then the end.
  const auto *Window = static_cast<const EFI_MEMMAP_DEVICE_PATH *>(Interface);
  EXPECT_EQ(Window->Header.Type, EFI_HARDWARE_DEVICE_PATH);
  EXPECT_EQ(Window->Header.SubType, EFI_HW_MEMMAP_DP);
  EXPECT_EQ(Window->StartingAddress, Info().Base);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(Window)[sizeof *Window], EFI_END_DEVICE_PATH_TYPE);

  ASSERT_EQ(Boot()->HandleProtocol(Disk1, &kBlockIoGuid, &Interface), EFI_SUCCESS);
  auto *Io = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface);
  EXPECT_EQ(Io->Media->LastBlock, 4095u);
  EXPECT_FALSE(Io->Media->ReadOnly);
  std::vector<uint8_t> Got(40 * kSector);
  ASSERT_EQ(Io->ReadBlocks(Io, Io->Media->MediaId, 100, Got.size(), Got.data()), EFI_SUCCESS);
  EXPECT_EQ(Got, Original(100, 40)) << "more than one request's worth";
  const std::vector<uint8_t> Put = Written(3 * kSector, 9);
  ASSERT_EQ(
      Io->WriteBlocks(Io, Io->Media->MediaId, 4093, Put.size(), const_cast<uint8_t *>(Put.data())),
      EFI_SUCCESS);
  EXPECT_EQ(Stored(Disk, 4093, 3), Put);
  EXPECT_EQ(Io->FlushBlocks(Io), EFI_SUCCESS);
  EXPECT_EQ(Io->ReadBlocks(Io, Io->Media->MediaId, 4094, Put.size(), Got.data()),
            EFI_INVALID_PARAMETER)
      << "past the last block, refused before the device";

  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
  EXPECT_EQ(Fs.Stops, 1) << "the file system was told";
  EXPECT_TRUE(Disks().empty());
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  uint64_t Count = 0;
  EXPECT_EQ(Boot()->OpenProtocolInformation(Disk1, &kBlockIoGuid, &Entries, &Count), EFI_NOT_FOUND)
      << "the handle went with its protocols";
  EXPECT_EQ(Transport().Status, 0u);
}

// Read-only media are read-only for the firmware too: a write is refused
// with the protocol's status and nothing reaches the device.
TEST_F(VirtioBlkFirmwareTest, ReadOnlyMediaAreWriteProtectedForTheFirmware) {
  Disk.ReadOnly = true;
  ASSERT_EQ(Attach(), RES_OK) << Console();
  const std::vector<EFI_HANDLE> Found = Disks();
  ASSERT_EQ(Found.size(), 1u);
  void *Interface = nullptr;
  ASSERT_EQ(Boot()->HandleProtocol(Found[0], &kBlockIoGuid, &Interface), EFI_SUCCESS);
  auto *Io = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface);
  EXPECT_TRUE(Io->Media->ReadOnly);
  const size_t Requests = Transport().Taken.size();
  std::vector<uint8_t> Put = Written(kSector, 3);
  EXPECT_EQ(Io->WriteBlocks(Io, Io->Media->MediaId, 5, Put.size(), Put.data()),
            EFI_WRITE_PROTECTED);
  EXPECT_EQ(Transport().Taken.size(), Requests);
  EXPECT_TRUE(Disk.Stored.empty());
  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
}

}  // namespace
