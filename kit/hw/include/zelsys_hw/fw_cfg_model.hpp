// QEMU's firmware configuration device (fw_cfg) for a driver's host
// tests, as the qemu-virt board has it at 0x9020000 (0x18 bytes): items
// read through the byte-wide data register or by DMA, a file directory,
// and the DMA interface whose transfers the test can break.
//
//   zelsys_hw::FwCfgModel Cfg;                           // "QEMU", DMA
//   Cfg.AddFile("opt/my/blob", {1, 2, 3});               // item 0x20
//   zelsys_hw::Map(0x9020000, 0x18, &Cfg);
//
// Registers: data at 0x00 (reads of 1 to 8 bytes go on through the
// selected item; past its end, zeros), the selector at 0x08 (16 bits, big
// endian), the DMA address at 0x10 (big endian: the high half at 0x10,
// then the low half at 0x14, which starts the transfer, or one 64-bit
// write; it reads back "QEMU CFG"). Item 0 reads Signature, item 1 the
// feature word Features (bit 0 traditional, bit 1 DMA), item 0x19 the
// directory of the files added (a big-endian count, then 64-byte entries).
// A transfer runs inside the register write, as under QEMU: its descriptor
// {control, length, address}, big endian, is read from the driver's
// DMA-visible memory (zelsys_hw_model_memory) and its control word set to
// 0 when done, bit 0 on error. Reads and skips are served; a write sets
// the error bit (the items are read-only).
//
// Faults a test can inject: a DMA that never completes (the control word
// stays as written, nothing is copied) or sets the error bit (Dma), the
// error bit for one item only (ErrorItem), another signature, no DMA
// feature, a DMA register that does not read "QEMU CFG", a directory that
// claims more files than it holds (ClaimedFileCount). Any access the
// device does not have is a fault (zelsys_hw_model_fault).
//
// What the driver did stays visible: every transfer as the device saw it
// at the doorbell (Transfers): its descriptor and target in host memory,
// control and length, the position of ZelSys's cache log then (to check a
// clean before and an invalidate after), and whether both lie, on whole
// lines of the layer's cache line, inside the driver's pool blocks.
#ifndef ZELSYS_HW_FW_CFG_MODEL_HPP_
#define ZELSYS_HW_FW_CFG_MODEL_HPP_

#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "zelsys_host/zelsys_host.h"
#include "zelsys_hw/dma.h"
#include "zelsys_hw/models.hpp"

namespace zelsys_hw {

// One DMA transfer as the device saw it when the doorbell rang.
struct FwCfgTransfer {
  uintptr_t Descriptor;  // host address of the descriptor
  uint32_t Control;
  uint32_t Length;
  uintptr_t Target;   // host address of the buffer; 0 when it was never handed out
  size_t CacheIndex;  // zelsys_host_cache_ops() at the doorbell
  bool Owned;         // descriptor and target lines inside the driver's pool blocks
};

class FwCfgModel : public DeviceModel {
 public:
  enum class DmaMode { Works, ErrorBit, NeverCompletes };
  static constexpr uint16_t kSignature = 0x0000, kId = 0x0001, kFileDir = 0x0019;
  static constexpr uint16_t kFirstFile = 0x0020;

  uint32_t Signature = 0x554D4551;  // "QEMU" as the data register gives it
  uint32_t Features = 3;            // traditional interface and DMA
  uint32_t DmaHigh = 0x554D4551;    // "QEMU CFG" as the DMA register reads
  uint32_t DmaLow = 0x47464320;
  DmaMode Dma = DmaMode::Works;
  uint16_t ErrorItem = 0xFFFF;    // with Works: this item alone sets the error bit
  uint32_t ClaimedFileCount = 0;  // the directory's count; 0: the files added
  // Items by selector, besides 0, 1 and the directory (which Items may
  // override).
  std::map<uint16_t, std::vector<uint8_t>> Items;

  std::vector<FwCfgTransfer> Transfers;

  // Adds a file to the directory and its bytes as item Select (0: the next
  // free one from 0x20); returns its selector.
  uint16_t AddFile(const std::string &Name, std::vector<uint8_t> Bytes, uint16_t Select = 0) {
    if (Select == 0) {
      Select = kFirstFile;
      while (Items.count(Select) != 0) {
        ++Select;
      }
    }
    Files.push_back({Name, static_cast<uint32_t>(Bytes.size()), Select});
    Items[Select] = std::move(Bytes);
    return Select;
  }

  // The directory as item 0x19 reads.
  std::vector<uint8_t> Directory() const {
    std::vector<uint8_t> Dir;
    const uint32_t Count =
        ClaimedFileCount != 0 ? ClaimedFileCount : static_cast<uint32_t>(Files.size());
    PutBig(&Dir, Count, 4);
    for (const File &F : Files) {
      uint8_t Name[56] = {};
      PutBig(&Dir, F.Size, 4);
      PutBig(&Dir, F.Select, 2);
      PutBig(&Dir, 0, 2);
      memcpy(Name, F.Name.data(), F.Name.size() < 55 ? F.Name.size() : 55);
      Dir.insert(Dir.end(), Name, Name + sizeof Name);
    }
    return Dir;
  }

  uint64_t Read(uint64_t Offset, unsigned Width) override {
    if (Offset == 0x00) {
      uint64_t Value = 0;
      for (unsigned I = 0; I < Width; ++I) {
        Value |= uint64_t{NextByte()} << (8 * I);
      }
      return Value;
    }
    if (Offset == 0x10 && Width == 4) return DmaHigh;
    if (Offset == 0x14 && Width == 4) return DmaLow;
    if (Offset == 0x10 && Width == 8) return DmaHigh | (uint64_t{DmaLow} << 32);
    zelsys_hw_model_fault("fw_cfg: a read of a register or width the device does not have");
    return 0;
  }

  void Write(uint64_t Offset, uint64_t Value, unsigned Width) override {
    if (Offset == 0x08 && Width == 2) {
      Select(__builtin_bswap16(static_cast<uint16_t>(Value)));
    } else if (Offset == 0x10 && Width == 4) {
      High = __builtin_bswap32(static_cast<uint32_t>(Value));
    } else if (Offset == 0x14 && Width == 4) {
      Run((uint64_t{High} << 32) | __builtin_bswap32(static_cast<uint32_t>(Value)));
    } else if (Offset == 0x10 && Width == 8) {
      Run(__builtin_bswap64(Value));
    } else {
      zelsys_hw_model_fault("fw_cfg: a write of a register or width the device does not have");
    }
  }

 private:
  struct File {
    std::string Name;
    uint32_t Size;
    uint16_t Select;
  };

  static void PutBig(std::vector<uint8_t> *Out, uint32_t Value, int Bytes) {
    for (int Shift = 8 * (Bytes - 1); Shift >= 0; Shift -= 8) {
      Out->push_back(static_cast<uint8_t>(Value >> Shift));
    }
  }

  void Select(uint16_t Item) {
    Selected = Item;
    Position = 0;
    Current.clear();
    if (Item == kSignature && Items.count(kSignature) == 0) {
      for (int Shift = 0; Shift < 32; Shift += 8) {
        Current.push_back(static_cast<uint8_t>(Signature >> Shift));
      }
    } else if (Item == kId && Items.count(kId) == 0) {
      for (int Shift = 0; Shift < 32; Shift += 8) {
        Current.push_back(static_cast<uint8_t>(Features >> Shift));
      }
    } else if (Item == kFileDir && Items.count(kFileDir) == 0) {
      Current = Directory();
    } else {
      const auto It = Items.find(Item);
      if (It != Items.end()) {
        Current = It->second;
      }
    }
  }

  uint8_t NextByte() {
    const uint8_t Byte = Position < Current.size() ? Current[Position] : 0;
    ++Position;
    return Byte;
  }

  bool LinesOwned(uintptr_t Start, uint64_t Length) const {
    const uintptr_t Line = ZelHwCacheLine();
    const uintptr_t First = Start & ~(Line - 1);
    const uintptr_t End = (Start + Length + Line - 1) & ~(Line - 1);
    return zelsys_host_in_pool_block(reinterpret_cast<const void *>(First), End - First) != 0;
  }

  void Run(uint64_t Bus) {
    auto *Descriptor = static_cast<uint8_t *>(HostAddress(Bus, 16));
    if (Descriptor == nullptr) {
      return;  // HostAddress raised the fault
    }
    uint32_t Words[2];
    uint64_t Address;
    memcpy(Words, Descriptor, 8);
    memcpy(&Address, Descriptor + 8, 8);
    const uint32_t Control = __builtin_bswap32(Words[0]);
    const uint32_t Length = __builtin_bswap32(Words[1]);
    uint8_t *To = nullptr;
    if (Length != 0 && (Control & 0x12u) != 0) {
      To = static_cast<uint8_t *>(HostAddress(__builtin_bswap64(Address), Length));
      if (To == nullptr) {
        return;
      }
    }
    const auto Host = reinterpret_cast<uintptr_t>(To);
    Transfers.push_back({reinterpret_cast<uintptr_t>(Descriptor), Control, Length, Host,
                         zelsys_host_cache_ops(),
                         LinesOwned(reinterpret_cast<uintptr_t>(Descriptor), 16) &&
                             (To == nullptr || LinesOwned(Host, Length))});
    if (Dma == DmaMode::NeverCompletes) {
      return;
    }
    if ((Control & 0x08u) != 0) {
      Select(static_cast<uint16_t>(Control >> 16));
    }
    bool Failed = Dma == DmaMode::ErrorBit || Selected == ErrorItem;
    if (!Failed && (Control & 0x10u) != 0) {
      Failed = true;  // read-only items
    } else if (!Failed && (Control & 0x02u) != 0) {
      for (uint32_t I = 0; I < Length; ++I) {
        To[I] = NextByte();
      }
    } else if (!Failed && (Control & 0x04u) != 0) {
      Position += Length;
    }
    const uint32_t Done = Failed ? __builtin_bswap32(1) : 0;
    memcpy(Descriptor, &Done, 4);
  }

  std::vector<File> Files;
  std::vector<uint8_t> Current;
  uint16_t Selected = 0;
  size_t Position = 0;
  uint32_t High = 0;
};

}  // namespace zelsys_hw

#endif  // ZELSYS_HW_FW_CFG_MODEL_HPP_
