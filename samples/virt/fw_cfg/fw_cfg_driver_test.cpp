// The fw_cfg driver against a model of the device, with ZelSys on the
// simulated platform. QEMU models no caches, so these tests are where the
// driver's cache maintenance is checked: every cache operation is recorded
// (the driver kit's zelsys_host_cache_op), and each DMA transfer must find its descriptor and
// buffer cleaned before the doorbell, invalidated after it, on whole lines
// that belong to the driver's own memory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fw_cfg.h"
#include "virt_fixture.h"

namespace {

constexpr uint64_t kBase = 0x9020000;
constexpr uint16_t kBlobItem = 0x29;
constexpr uint32_t kBlobSize = 10007;  // not whole lines

uint32_t Swap32(uint32_t V) { return __builtin_bswap32(V); }

std::vector<uint8_t> Pattern(size_t Size, uint32_t Seed) {
  std::vector<uint8_t> Bytes(Size);
  for (size_t I = 0; I < Size; ++I) {
    Seed = Seed * 1103515245u + 12345u;
    Bytes[I] = static_cast<uint8_t>(Seed >> 16);
  }
  return Bytes;
}

// One DMA transfer as the device saw it when the doorbell rang.
struct Transfer {
  uintptr_t Descriptor;
  uint32_t Control;
  uint32_t Length;
  uintptr_t Target;
  size_t CacheIndex;  // the cache log's size at the doorbell
  bool Owned;         // descriptor and target lines inside the driver's pool blocks
};

class FwCfgModel : public zelsys_hw::DeviceModel {
 public:
  enum class DmaMode { Works, ErrorBit, NeverCompletes };
  std::map<uint16_t, std::vector<uint8_t>> Items;
  uint32_t Signature = 0x554D4551;  // "QEMU" as the data register gives it
  uint32_t DmaHigh = 0x554D4551;    // "QEMU CFG" as the DMA register reads
  uint32_t DmaLow = 0x47464320;
  DmaMode Mode = DmaMode::Works;
  uint16_t ErrorItem = 0xFFFF;  // with Works: this item alone sets the error bit
  std::function<bool(const void *, uint64_t)> OwnedByDriver;
  std::vector<Transfer> Transfers;
  uint32_t Line = 64;

  void AddFiles(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &Files,
                uint32_t ClaimedCount = 0) {
    std::vector<uint8_t> Dir(4, 0);
    const uint32_t Count = ClaimedCount != 0 ? ClaimedCount : static_cast<uint32_t>(Files.size());
    for (int Shift = 24, I = 0; I < 4; ++I, Shift -= 8) {
      Dir[I] = static_cast<uint8_t>(Count >> Shift);
    }
    uint16_t Select = 0x20;
    for (const auto &File : Files) {
      const uint32_t Size = static_cast<uint32_t>(File.second.size());
      uint8_t Entry[64] = {};
      Entry[0] = static_cast<uint8_t>(Size >> 24);
      Entry[1] = static_cast<uint8_t>(Size >> 16);
      Entry[2] = static_cast<uint8_t>(Size >> 8);
      Entry[3] = static_cast<uint8_t>(Size);
      const uint16_t Item = File.first == "opt/zelsys/blob" ? kBlobItem : Select++;
      Entry[4] = static_cast<uint8_t>(Item >> 8);
      Entry[5] = static_cast<uint8_t>(Item);
      std::memcpy(Entry + 8, File.first.data(), std::min<size_t>(File.first.size(), 56));
      Dir.insert(Dir.end(), Entry, Entry + 64);
      Items[Item] = File.second;
    }
    Items[0x19] = Dir;
  }

  uint64_t Read(uint64_t Offset, unsigned Width) override {
    if (Offset == 0 && Width == 1) {
      const std::vector<uint8_t> &Item = Current();
      return Position < Item.size() ? Item[Position++] : (++Position, 0);
    }
    if (Offset == 0x10 && Width == 4) return DmaHigh;
    if (Offset == 0x14 && Width == 4) return DmaLow;
    ADD_FAILURE() << "read of 0x" << std::hex << Offset << " width " << Width;
    return 0;
  }
  void Write(uint64_t Offset, uint64_t Wide, unsigned Width) override {
    const auto Value = static_cast<uint32_t>(Wide);
    if (Offset == 0x08 && Width == 2) {
      Selected = static_cast<uint16_t>(__builtin_bswap16(static_cast<uint16_t>(Value)));
      Position = 0;
    } else if (Offset == 0x10 && Width == 4) {
      High = Swap32(Value);
    } else if (Offset == 0x14 && Width == 4) {
      Run((uint64_t{High} << 32) | Swap32(Value));
    } else {
      ADD_FAILURE() << "write of 0x" << std::hex << Offset << " width " << Width;
    }
  }

 private:
  const std::vector<uint8_t> &Current() {
    static const std::vector<uint8_t> kNone;
    if (Selected == 0) {
      Items[0] = {static_cast<uint8_t>(Signature), static_cast<uint8_t>(Signature >> 8),
                  static_cast<uint8_t>(Signature >> 16), static_cast<uint8_t>(Signature >> 24)};
    }
    const auto It = Items.find(Selected);
    return It == Items.end() ? kNone : It->second;
  }
  bool LinesOwned(uintptr_t Start, uint64_t Length) const {
    const uintptr_t First = Start & ~uintptr_t{Line - 1};
    const uintptr_t End = (Start + Length + Line - 1) & ~uintptr_t{Line - 1};
    return !OwnedByDriver || OwnedByDriver(reinterpret_cast<const void *>(First), End - First);
  }
  void Run(uint64_t Bus) {
    auto *Descriptor = static_cast<uint8_t *>(zelsys_hw::HostAddress(Bus));
    ASSERT_NE(Descriptor, nullptr);
    const auto Address = reinterpret_cast<uintptr_t>(Descriptor);
    uint32_t Words[2];
    uint64_t Target;
    std::memcpy(Words, Descriptor, 8);
    std::memcpy(&Target, Descriptor + 8, 8);
    const uint32_t Control = Swap32(Words[0]);
    const uint32_t Length = Swap32(Words[1]);
    auto *To = static_cast<uint8_t *>(zelsys_hw::HostAddress(__builtin_bswap64(Target)));
    ASSERT_NE(To, nullptr);
    const auto Host = reinterpret_cast<uintptr_t>(To);
    Transfers.push_back({Address, Control, Length, Host, zelsys_host_cache_ops(),
                         LinesOwned(Address, 16) && LinesOwned(Host, Length)});
    if (Mode == DmaMode::NeverCompletes) {
      return;
    }
    if ((Control & 0x08) != 0) {
      Selected = static_cast<uint16_t>(Control >> 16);
      Position = 0;
    }
    uint32_t Done = 0;
    if (Mode == DmaMode::Works && Selected != ErrorItem && (Control & 0x02) != 0) {
      const std::vector<uint8_t> &Item = Current();
      for (uint32_t I = 0; I < Length; ++I, ++Position) {
        To[I] = Position < Item.size() ? Item[Position] : 0;
      }
    } else {
      Done = Swap32(1);  // the error bit
    }
    std::memcpy(Descriptor, &Done, 4);
  }

  uint16_t Selected = 0;
  size_t Position = 0;
  uint32_t High = 0;
};

class FwCfgTest : public VirtDriverTest {
 protected:
  void SetUp() override {
    VirtDriverTest::SetUp();
    Device.OwnedByDriver = [this](const void *Start, uint64_t Length) {
      return zelsys_host_in_pool_block(Start, Length) != 0;
    };
    Device.Items[1] = {3, 0, 0, 0};  // traditional interface and DMA
    Device.AddFiles({{"bootorder", Pattern(24, 1)},
                     {"etc/acpi/tables", Pattern(3000, 2)},
                     {"opt/zelsys/blob", Blob}});
    zelsys_hw::Map(kBase, 0x18, &Device);
    zelsys_host_set_counter(0, 100);
    StartDriver();
  }
  void UseLine(uint32_t Bytes) {
    zelsys_hw::SetDataCacheLine(Bytes);
    Device.Line = Bytes;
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
      EXPECT_EQ(T.Descriptor % Device.Line, 0u) << "descriptor not on a line";
      EXPECT_EQ(T.Target % Device.Line, 0u) << "buffer not on a line";
      EXPECT_TRUE(T.Owned) << "a line of the descriptor or buffer reaches past the driver's memory";
      EXPECT_TRUE(LinesDone(Before, T.CacheIndex, T.Descriptor, 16, LineFate::Cleaned, Device.Line))
          << "descriptor not cleaned before the doorbell";
      EXPECT_TRUE(
          LinesDone(Before, T.CacheIndex, T.Target, T.Length, LineFate::Cleaned, Device.Line))
          << "buffer not cleaned before the doorbell";
      EXPECT_TRUE(
          LinesDone(T.CacheIndex, After, T.Target, T.Length, LineFate::Dropped, Device.Line))
          << "buffer not invalidated after the transfer";
      EXPECT_TRUE(LinesDone(T.CacheIndex, After, T.Descriptor, 4, LineFate::Dropped, Device.Line))
          << "control word read without invalidating it";
    }
  }

  const std::vector<uint8_t> Blob = Pattern(kBlobSize, 7);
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
      {"no DMA feature",
       [](FwCfgModel &M) {
         M.Items[1] = {1, 0, 0, 0};
       },
       "fw_cfg: features 0x1: the device has no DMA interface"},
      {"DMA register", [](FwCfgModel &M) { M.DmaLow = 0; },
       "the DMA register reads 0x51454d5500000000, not \"QEMU CFG\""},
      {"error bit", [](FwCfgModel &M) { M.Mode = FwCfgModel::DmaMode::ErrorBit; },
       "fw_cfg: DMA read of 4 bytes of item 0x19 failed: the device set the error bit"},
      {"huge directory",
       [](FwCfgModel &M) {
         M.AddFiles({{"a", {1}}}, 0x10000000u);
       },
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
  Device.Mode = FwCfgModel::DmaMode::NeverCompletes;
  Console();
  EXPECT_EQ(Attach(), RES_FAIL);
  EXPECT_NE(Console().find("fw_cfg: DMA read of item 0x19 did not complete within 100000 us"),
            std::string::npos);
  ASSERT_EQ(Device.Transfers.size(), 1u);
  const Transfer Kept = Device.Transfers.back();
  std::vector<uint8_t> Descriptor(16);
  std::memcpy(Descriptor.data(), reinterpret_cast<void *>(Kept.Descriptor), 16);
  const size_t Blocks = zelsys_host_live_allocations();

  Device.Mode = FwCfgModel::DmaMode::Works;  // it recovers: the driver must not trust it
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
