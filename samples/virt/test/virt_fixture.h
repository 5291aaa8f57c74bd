// A driver test through the driver kit's host library: ZelSys started on
// the simulated platform (zelsys_host/zelsys_host_gtest.h), the device
// models reset, and the driver's module loaded and its entry point called
// as the firmware would call it; then the test attaches the device as a client. What the
// tests look at besides the devices (ZelSys's cache maintenance, the
// counter, the pool blocks) comes from the kit's C interface.
#ifndef ZELSYS_SAMPLES_VIRT_TEST_VIRT_FIXTURE_H_
#define ZELSYS_SAMPLES_VIRT_TEST_VIRT_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "target_config.h"
#include "zelsys/uefi_boot.h"
#include "zelsys_host/zelsys_host_gtest.h"
#include "zelsys_hw/models.hpp"

class VirtDriverTest : public ZelSysHostTest {
 protected:
  // Loads the driver's module, a fresh instance (after the test mapped its
  // models).
  void StartDriver() {
    ASSERT_EQ(zelsys_host_load_driver(ZELSYS_HOST_DRIVER_MODULE, ZELSYS_HOST_DRIVER_ENTRY, nullptr),
              EFI_SUCCESS)
        << Console();
    Console();  // the registration line
  }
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
  // What was printed since the last call.
  static std::string Console() { return TakeConsole(); }
};

// The board's devices as if none were dma-coherent, for the drivers started
// from now on: their DMA then gets the cache maintenance a SoC whose devices
// do not snoop the caches needs, which the test can check. (QEMU's virt
// board marks its virtio transports and fw_cfg dma-coherent.)
inline ZelSysGetPropertyValueFn &RealPropertyValue() {
  static ZelSysGetPropertyValueFn Real = nullptr;
  return Real;
}
inline ZelSysResult ZELSYS_API ValueWithoutCoherence(const PropertyHandle *Handle, const char *Name,
                                                     uint32_t Id, PropertyValue *Value) {
  if (Name != nullptr && std::string(Name) == "dma-coherent") {
    return RES_NOT_FOUND;
  }
  return RealPropertyValue()(Handle, Name, Id, Value);
}
inline void TreatDmaAsNotCoherent() {
  ZelSysFuncTable *Table = zelsys_host_intercept();
  ASSERT_NE(Table, nullptr);
  if (Table->GetPropertyValue != ValueWithoutCoherence) {
    RealPropertyValue() = Table->GetPropertyValue;
    Table->GetPropertyValue = ValueWithoutCoherence;
  }
}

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

#endif  // ZELSYS_SAMPLES_VIRT_TEST_VIRT_FIXTURE_H_
