// C++ over zelsys_hw/host_model.h for a driver's host tests: a device
// model as a class, its mapping, the access log, DMA-visible memory, and
// (with GoogleTest) faults that fail the running test.
//
//   class MyClock : public zelsys_hw::DeviceModel { ... Read/Write ... };
//   MyClock Clock;
//   zelsys_hw::Reset();                      // in SetUp
//   zelsys_hw::Map(0x9010000, 0x1000, &Clock);
#ifndef ZELSYS_HW_MODELS_HPP_
#define ZELSYS_HW_MODELS_HPP_

#include <stdint.h>

#include <vector>

#include "zelsys_hw/host_model.h"

#if defined(GTEST_INCLUDE_GTEST_GTEST_H_) || defined(ZELSYS_HW_MODELS_GTEST)
#include <gtest/gtest.h>
#define ZELSYS_HW_MODELS_HAVE_GTEST 1
#endif

namespace zelsys_hw {

// A device's registers. Offsets are from the start of its mapping.
class DeviceModel {
 public:
  virtual ~DeviceModel() = default;
  virtual uint64_t Read(uint64_t Offset, unsigned Width) = 0;
  virtual void Write(uint64_t Offset, uint64_t Value, unsigned Width) = 0;

  static const ZelHwModelOps *Ops() {
    static const ZelHwModelOps kOps = {
        [](void *Context, uint64_t Offset, unsigned Width) {
          return static_cast<DeviceModel *>(Context)->Read(Offset, Width);
        },
        [](void *Context, uint64_t Offset, uint64_t Value, unsigned Width) {
          static_cast<DeviceModel *>(Context)->Write(Offset, Value, Width);
        }};
    return &kOps;
  }
};

#ifdef ZELSYS_HW_MODELS_HAVE_GTEST
inline void FailTest(const char *Message) { ADD_FAILURE() << Message; }
#endif

// No models, no DMA windows, an empty access log, 64-byte lines; with
// GoogleTest, a fault fails the running test.
inline void Reset() {
  zelsys_hw_model_reset();
#ifdef ZELSYS_HW_MODELS_HAVE_GTEST
  zelsys_hw_model_on_fault(FailTest);
#endif
}

// Puts Model at [Base, Base + Size); it must outlive the mapping.
inline bool Map(uint64_t Base, uint64_t Size, DeviceModel *Model) {
  return zelsys_hw_model_map(Base, Size, DeviceModel::Ops(), Model) == 0;
}

// The line the driver's DMA buffers use, and ZelSys's cache maintenance.
inline void SetDataCacheLine(uint32_t Bytes) { zelsys_hw_model_set_cache_line(Bytes); }

// The memory behind a device address the driver handed out.
inline void *HostAddress(uint64_t Device, uint64_t Length = 1) {
  return zelsys_hw_model_memory(Device, Length);
}

inline std::vector<ZelHwAccess> Accesses() {
  std::vector<ZelHwAccess> All(zelsys_hw_model_access_count());
  for (size_t I = 0; I < All.size(); ++I) {
    (void)zelsys_hw_model_access(I, &All[I]);
  }
  return All;
}

// The writes to [Base, Base + Size), in order.
inline std::vector<ZelHwAccess> WritesTo(uint64_t Base, uint64_t Size) {
  std::vector<ZelHwAccess> Writes;
  for (const ZelHwAccess &A : Accesses()) {
    if (A.IsWrite != 0 && A.Address >= Base && A.Address - Base < Size) {
      Writes.push_back(A);
    }
  }
  return Writes;
}

}  // namespace zelsys_hw

#endif  // ZELSYS_HW_MODELS_HPP_
