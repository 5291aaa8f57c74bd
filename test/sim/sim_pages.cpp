// The simulated firmware's page allocator (pool allocation lives with the
// platform record, sim_platform.cpp).
#include <string>
#include <utility>
#include <vector>

#include "sim/sim_platform.h"

namespace sim {

// ---- Pages ----

EFI_STATUS Platform::DoAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                     uint64_t Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  Events_.push_back("allocate-pages " + std::to_string(Pages));
  if (Memory == nullptr || MemoryType > EfiConventionalMemory) {
    return EFI_INVALID_PARAMETER;
  }
  if (Type != EfiAllocateAnyPages) {
    NotSimulated("AllocatePages at or below an address");
    return EFI_UNSUPPORTED;
  }
  // The ceiling is 2^20 pages, or 4 GiB at 4096 bytes each.
  if (Pages == 0 || Pages > (uint64_t{1} << 20)) {
    return Pages == 0 ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES;
  }
  std::vector<uint8_t> Block((Pages + 1) * EFI_PAGE_SIZE, 0xCD);
  // The spare page leaves room to round up: data at 0x10010 gives (0x10010 + 0xFFF) & ~0xFFF =
  // 0x11000. Moving the vector into the map keeps its buffer, so Start stays valid.
  const auto Start = (reinterpret_cast<uintptr_t>(Block.data()) + EFI_PAGE_SIZE - 1) &
                     ~static_cast<uintptr_t>(EFI_PAGE_SIZE - 1);
  PageBlocks_[Start] = {std::move(Block), Pages};
  *Memory = Start;
  return EFI_SUCCESS;
}

// Frees whole allocations only: the address must be the first page and the count the one asked
// for, so part of a block cannot be given back.
EFI_STATUS Platform::DoFreePages(EFI_PHYSICAL_ADDRESS Memory, uint64_t Pages) {
  Events_.push_back("free-pages " + std::to_string(Pages));
  const auto It = PageBlocks_.find(static_cast<uintptr_t>(Memory));
  if (It == PageBlocks_.end() || It->second.second != Pages) {
    return EFI_NOT_FOUND;
  }
  PageBlocks_.erase(It);
  return EFI_SUCCESS;
}
}  // namespace sim
