// The virtio layer's configuration access against the kit's transport
// model with a block device behind it: fields of every width, read again
// while the device changes them (by generation on a modern device, by the
// high half on a legacy one) until they settle or the layer gives up; and
// writes to a writable field.
#include <gtest/gtest.h>

#include <string>

#include "target_config.h"
#include "zelsys_host/zelsys_host_gtest.h"
#include "zelsys_hw/models.hpp"
#include "zelsys_hw/virtio.h"
#include "zelsys_hw/virtio_devices.h"
#include "zelsys_hw/virtio_model.hpp"

#ifdef ZELSYS_DEVICE_VIRTIO_MMIO_0
namespace {

class VirtioConfigTest : public ZelSysHostTest {
 protected:
  void SetUp() override {
    ZelSysHostTest::SetUp();
    zelsys_hw::Reset();
    ASSERT_NO_FATAL_FAILURE(StartZelSys());
    Disk.Capacity = 0x123456789Aull;
    Disk.SegMax = 126;
    Disk.SizeMax = 0x10000;
    ASSERT_TRUE(zelsys_hw::Map(0xA000000, 0x200, &Transport));
  }
  void TearDown() override {
    zelsys_hw::Reset();
    ZelSysHostTest::TearDown();
  }
  void Open(uint32_t Version) {
    Transport.Version = Version;
    ASSERT_EQ(ZelHwVirtioOpen(&Funcs(), ZELSYS_DEVICE_VIRTIO_MMIO_0, ZELSYS_HW_VIRTIO_ID_BLOCK,
                              "blk", 1, &Device),
              RES_OK)
        << TakeConsole();
  }
  uint64_t Read(uint32_t Offset, uint32_t Width, ZelSysResult Expected = RES_OK) {
    uint64_t Value = 0xDEAD;
    EXPECT_EQ(ZelHwVirtioConfigRead(&Device, Offset, Width, &Value), Expected);
    return Value;
  }

  zelsys_hw::BlockDevice Disk;
  zelsys_hw::VirtioMmioModel Transport{&Disk};
  ZelHwVirtio Device{};
};

TEST_F(VirtioConfigTest, FieldsOfEveryWidthReadWhole) {
  for (uint32_t Version : {1u, 2u}) {
    SCOPED_TRACE(Version);
    ASSERT_NO_FATAL_FAILURE(Open(Version));
    EXPECT_EQ(Read(ZELSYS_HW_VIRTIO_BLK_CFG_CAPACITY, 8), 0x123456789Aull);
    EXPECT_EQ(Read(ZELSYS_HW_VIRTIO_BLK_CFG_SEG_MAX, 4), 126u);
    EXPECT_EQ(Read(ZELSYS_HW_VIRTIO_BLK_CFG_SIZE_MAX + 2, 2), 1u);
    EXPECT_EQ(Read(ZELSYS_HW_VIRTIO_BLK_CFG_WRITEBACK, 1), 1u);
    EXPECT_EQ(Read(0, 3, RES_FAIL), 0u);
    EXPECT_NE(TakeConsole().find("blk: a configuration read of 3 bytes at 0x0"), std::string::npos);
  }
}

// A device that changes the field on every read: the layer gives up
// after its tries, with a line, rather than return a torn value.
TEST_F(VirtioConfigTest, AFieldThatNeverSettlesFails) {
  Transport.AfterConfigRead = [this](uint64_t) {
    Disk.Capacity += 0x100000001ull;  // both halves move
    Disk.ConfigChanged();
  };
  for (uint32_t Version : {1u, 2u}) {
    SCOPED_TRACE(Version);
    ASSERT_NO_FATAL_FAILURE(Open(Version));
    const size_t Reads = Transport.ReadOffsets.size();
    EXPECT_EQ(Read(ZELSYS_HW_VIRTIO_BLK_CFG_CAPACITY, 8, RES_FAIL), 0u);
    EXPECT_NE(TakeConsole().find("blk: the configuration at 0x0 kept changing while it was read "
                                 "(8 tries)"),
              std::string::npos);
    EXPECT_LE(Transport.ReadOffsets.size() - Reads, 8u * 4) << "a bounded number of reads";
  }
}

TEST_F(VirtioConfigTest, WritesReachAWritableField) {
  Disk.OfferWriteCache = true;
  ASSERT_NO_FATAL_FAILURE(Open(2));
  EXPECT_EQ(ZelHwVirtioConfigWrite(&Device, ZELSYS_HW_VIRTIO_BLK_CFG_WRITEBACK, 1, 0), RES_OK);
  EXPECT_EQ(Disk.Writeback, 0u);
  EXPECT_EQ(Read(ZELSYS_HW_VIRTIO_BLK_CFG_WRITEBACK, 1), 0u);
  EXPECT_EQ(ZelHwVirtioConfigWrite(&Device, ZELSYS_HW_VIRTIO_BLK_CFG_WRITEBACK, 8, 1), RES_FAIL);
  EXPECT_EQ(Disk.Writeback, 0u);
  // A field the device does not let write is the driver's fault.
  zelsys_hw_model_on_fault([](const char *) {});
  EXPECT_EQ(ZelHwVirtioConfigWrite(&Device, ZELSYS_HW_VIRTIO_BLK_CFG_SEG_MAX, 4, 1), RES_OK);
  EXPECT_EQ(zelsys_hw_model_fault_count(), 1u);
}

}  // namespace
#endif  // ZELSYS_DEVICE_VIRTIO_MMIO_0
