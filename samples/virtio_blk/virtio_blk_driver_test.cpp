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
  const int Notifies = Transport().Notifies;
  EXPECT_EQ(Read(0, &Got), VIRTIO_BLK_NOT_STARTED);
  EXPECT_EQ(Transport().Notifies, Notifies);
  EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
  EXPECT_EQ(Transport().Status, 0u) << "reset";
  EXPECT_GT(zelsys_host_live_allocations(), Blocks) << "the queue's memory kept";
}

}  // namespace
