// The fw_cfg driver against the kit's model of the device
// (zelsys_hw/fw_cfg_model.hpp), with ZelSys on the simulated platform. QEMU models no caches, so
// these tests are where the driver's cache maintenance is checked: every cache operation is
// recorded (the driver kit's zelsys_host_cache_op), and each DMA transfer must find its descriptor
// and buffer cleaned before the doorbell, invalidated after it, on whole lines that belong to the
// driver's own memory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fw_cfg.h"
#include "virt_fixture.h"
#include "zelsys_hw/fw_cfg_model.hpp"

namespace {

constexpr uint64_t kBase = 0x9020000;
constexpr uint16_t kBlobItem = 0x29;
constexpr uint32_t kBlobSize = 10007;  // not whole lines

std::vector<uint8_t> Pattern(size_t Size, uint32_t Seed) {
  std::vector<uint8_t> Bytes(Size);
  for (size_t I = 0; I < Size; ++I) {
    Seed = Seed * 1103515245u + 12345u;
    Bytes[I] = static_cast<uint8_t>(Seed >> 16);
  }
  return Bytes;
}

using zelsys_hw::FwCfgModel;
using Transfer = zelsys_hw::FwCfgTransfer;

class FwCfgTest : public VirtDriverTest {
 protected:
  void SetUp() override {
    VirtDriverTest::SetUp();
    /* excerpt: begin fw-cfg-model */
    Device.AddFile("bootorder", Pattern(24, 1));  // Device: a zelsys_hw::FwCfgModel
    Device.AddFile("etc/acpi/tables", Pattern(3000, 2));
    Device.AddFile("opt/zelsys/blob", Blob, kBlobItem);
    zelsys_hw::Map(kBase, 0x18, &Device);
    /* excerpt: end fw-cfg-model */
    zelsys_host_set_counter(0, 100);
    StartDriver();
  }
  void UseLine(uint32_t Bytes) {
    zelsys_hw::SetDataCacheLine(Bytes);
    Line = Bytes;
  }
  ZelSysResult Attach() {
    return Funcs().AttachDeviceVersioned(0, ZELSYS_DEVICE_FW_CFG, FW_CFG_VERSION, &Handle);
  }
  // The cache discipline of every transfer so far: clean before its
  // doorbell, invalidate after it, all on lines of the driver's own memory.
  void ExpectCacheDiscipline() {
    ASSERT_FALSE(Device.Transfers.empty());
    for (size_t K = 0; K < Device.Transfers.size(); ++K) {
      const Transfer &T = Device.Transfers[K];
      const size_t Before = K == 0 ? 0 : Device.Transfers[K - 1].CacheIndex;
      const size_t After = K + 1 < Device.Transfers.size() ? Device.Transfers[K + 1].CacheIndex
                                                           : zelsys_host_cache_ops();
      SCOPED_TRACE("transfer " + std::to_string(K) + " of " + std::to_string(T.Length) + " bytes");
      EXPECT_EQ(T.Descriptor % Line, 0u) << "descriptor not on a line";
      EXPECT_EQ(T.Target % Line, 0u) << "buffer not on a line";
      EXPECT_TRUE(T.Owned) << "a line of the descriptor or buffer reaches past the driver's memory";
      EXPECT_TRUE(LinesDone(Before, T.CacheIndex, T.Descriptor, 16, LineFate::Cleaned, Line))
          << "descriptor not cleaned before the doorbell";
      EXPECT_TRUE(LinesDone(Before, T.CacheIndex, T.Target, T.Length, LineFate::Cleaned, Line))
          << "buffer not cleaned before the doorbell";
      EXPECT_TRUE(LinesDone(T.CacheIndex, After, T.Target, T.Length, LineFate::Dropped, Line))
          << "buffer not invalidated after the transfer";
      EXPECT_TRUE(LinesDone(T.CacheIndex, After, T.Descriptor, 4, LineFate::Dropped, Line))
          << "control word read without invalidating it";
    }
  }

  const std::vector<uint8_t> Blob = Pattern(kBlobSize, 7);
  uint32_t Line = 64;
  FwCfgModel Device;
  DeviceHandle *Handle = nullptr;
};

// The whole path on lines of several sizes: signature, features and
// directory at attach, then the file by DMA and byte by byte, each transfer
// with its cache maintenance.
TEST_F(FwCfgTest, ReadsDirectoryAndFileByDmaWithCacheMaintenance) {
  for (const uint32_t Line : {64u, 128u, 32u}) {
    SCOPED_TRACE(Line);
    UseLine(Line);
    Device.Transfers.clear();
    zelsys_host_clear_cache_ops();
    ASSERT_EQ(Attach(), RES_OK) << Console();
    FwCfgInfo Info{};
    ASSERT_EQ(Handle->Ops->Info(Handle, &Info, sizeof Info), RES_OK);
    EXPECT_EQ(Info.Base, kBase);
    EXPECT_EQ(Info.Features, 3u);
    EXPECT_EQ(Info.FileCount, 3u);
    EXPECT_EQ(Info.DmaLine, Line);

    FwCfgFile File{};
    ASSERT_EQ(FW_CFG_OPS(Handle)->FindFile(Handle, "opt/zelsys/blob", &File), RES_OK);
    EXPECT_EQ(File.Size, kBlobSize);
    EXPECT_EQ(File.Select, kBlobItem);
    EXPECT_EQ(FW_CFG_OPS(Handle)->FindFile(Handle, "opt/zelsys/blo", &File), RES_NOT_FOUND);

    std::vector<uint8_t> ByDma(kBlobSize), ByBytes(kBlobSize);
    uint64_t Ticks = 0;
    ASSERT_EQ(FW_CFG_OPS(Handle)->ReadDma(Handle, kBlobItem, ByDma.data(), kBlobSize, &Ticks),
              RES_OK);
    EXPECT_EQ(ByDma, Blob);
    EXPECT_GT(Ticks, 0u);
    ASSERT_EQ(FW_CFG_OPS(Handle)->ReadBytes(Handle, kBlobItem, ByBytes.data(), kBlobSize, &Ticks),
              RES_OK);
    EXPECT_EQ(ByBytes, Blob);
    // The directory's count, the directory, the file.
    ASSERT_EQ(Device.Transfers.size(), 3u);
    EXPECT_EQ(Device.Transfers[2].Control, (uint32_t{kBlobItem} << 16) | 0x0A);
    EXPECT_EQ(Device.Transfers[2].Length, kBlobSize);
    ExpectCacheDiscipline();
    EXPECT_EQ(Funcs().DetachDevice(Handle), RES_OK);
  }
}

TEST_F(FwCfgTest, LongReadsGoInChunksThatContinueTheItem) {
  const std::vector<uint8_t> Big = Pattern(FW_CFG_DMA_CHUNK * 2 + 100, 3);
  Device.Items[kBlobItem] = Big;
  ASSERT_EQ(Attach(), RES_OK);
  Device.Transfers.clear();
  std::vector<uint8_t> Read(Big.size());
  ASSERT_EQ(FW_CFG_OPS(Handle)->ReadDma(Handle, kBlobItem, Read.data(),
                                        static_cast<uint32_t>(Read.size()), nullptr),
            RES_OK);
  EXPECT_EQ(Read, Big);
  ASSERT_EQ(Device.Transfers.size(), 3u);
  EXPECT_EQ(Device.Transfers[0].Control, (uint32_t{kBlobItem} << 16) | 0x0A);
  EXPECT_EQ(Device.Transfers[1].Control, 0x02u);  // no select: it goes on
  ExpectCacheDiscipline();
}

// What a broken or different device answers ends the attach with a line
// that says so; nothing hangs.
TEST_F(FwCfgTest, BadAnswersFailTheAttach) {
  struct Case {
    const char *What;
    std::function<void(FwCfgModel &)> Break;
    const char *Line;
  };
  const Case Cases[] = {
      {"signature", [](FwCfgModel &M) { M.Signature = 0x554D4558; },
       "fw_cfg: no fw_cfg at 0x9020000: the signature reads 0x554d4558, not \"QEMU\""},
      {"no DMA feature", [](FwCfgModel &M) { M.Features = 1; },
       "fw_cfg: features 0x1: the device has no DMA interface"},
      {"DMA register", [](FwCfgModel &M) { M.DmaLow = 0; },
       "the DMA register reads 0x51454d5500000000, not \"QEMU CFG\""},
      {"error bit", [](FwCfgModel &M) { M.Dma = FwCfgModel::DmaMode::ErrorBit; },
       "fw_cfg: DMA read of 4 bytes of item 0x19 failed: the device set the error bit"},
      {"huge directory", [](FwCfgModel &M) { M.ClaimedFileCount = 0x10000000u; },
       "fw_cfg: the directory claims 268435456 files (at most 4096)"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    FwCfgModel Healthy = Device;
    C.Break(Device);
    Console();
    EXPECT_EQ(Attach(), RES_FAIL);
    EXPECT_EQ(Handle, nullptr);
    EXPECT_NE(Console().find(C.Line), std::string::npos);
    Device = Healthy;
  }
  ASSERT_EQ(Attach(), RES_OK);
}

// A transfer that never completes: the device may still write the
// descriptor and the buffer, so they are never given back, and the device
// is never used for DMA again, not even by the next attach, whose start
// would otherwise allocate over the kept buffers and ring the device.
TEST_F(FwCfgTest, AfterADmaTimeOutTheDeviceIsNeverUsedForDmaAgain) {
  /* excerpt: begin fw-cfg-fault */
  Device.Dma = FwCfgModel::DmaMode::NeverCompletes;  // the control word stays as written
  Console();
  EXPECT_EQ(Attach(), RES_FAIL);
  EXPECT_NE(Console().find("fw_cfg: DMA read of item 0x19 did not complete within 100000 us"),
            std::string::npos);
  ASSERT_EQ(Device.Transfers.size(), 1u);
  const Transfer Kept = Device.Transfers.back();  // the descriptor and buffer still the device's
  /* excerpt: end fw-cfg-fault */
  std::vector<uint8_t> Descriptor(16);
  std::memcpy(Descriptor.data(), reinterpret_cast<void *>(Kept.Descriptor), 16);
  const size_t Blocks = zelsys_host_live_allocations();

  Device.Dma = FwCfgModel::DmaMode::Works;  // it recovers: the driver must not trust it
  Console();
  EXPECT_EQ(Attach(), RES_FAIL);
  EXPECT_EQ(Handle, nullptr);
  EXPECT_NE(Console().find("DMA is off after a transfer that did not complete"), std::string::npos);
  EXPECT_EQ(Device.Transfers.size(), 1u) << "the device was rung again";
  EXPECT_TRUE(zelsys_host_in_pool_block(reinterpret_cast<void *>(Kept.Descriptor), 16));
  EXPECT_TRUE(zelsys_host_in_pool_block(reinterpret_cast<void *>(Kept.Target), Kept.Length));
  EXPECT_EQ(std::memcmp(Descriptor.data(), reinterpret_cast<void *>(Kept.Descriptor), 16), 0)
      << "the kept descriptor was written over";
  EXPECT_EQ(zelsys_host_live_allocations(), Blocks);
}

TEST_F(FwCfgTest, ErrorBitOnAFileFailsThatReadOnly) {
  ASSERT_EQ(Attach(), RES_OK);
  Device.ErrorItem = kBlobItem;
  std::vector<uint8_t> Read(kBlobSize);
  Console();
  EXPECT_EQ(FW_CFG_OPS(Handle)->ReadDma(Handle, kBlobItem, Read.data(), kBlobSize, nullptr),
            RES_FAIL);
  EXPECT_NE(Console().find("fw_cfg: DMA read of 10007 bytes of item 0x29 failed"),
            std::string::npos);
  Device.ErrorItem = 0xFFFF;
  EXPECT_EQ(FW_CFG_OPS(Handle)->ReadDma(Handle, kBlobItem, Read.data(), kBlobSize, nullptr),
            RES_OK);
  EXPECT_EQ(Read, Blob);
}

}  // namespace
