// Host-test backend of virt_hw.h: device models behind the drivers'
// register accesses, the driver kit's simulated counter
// (zelsys_host_read_counter) behind their counter reads, and a line size the test chooses. An
// access that no model claims fails the test: on the board it would hit an empty slot and hang the
// firmware.
#ifndef ZELSYS_SAMPLES_VIRT_TEST_VIRT_HW_MODEL_H_
#define ZELSYS_SAMPLES_VIRT_TEST_VIRT_HW_MODEL_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace virthw {

// A device's registers. Offsets are from the start of its block.
class DeviceModel {
 public:
  virtual ~DeviceModel() = default;
  virtual uint32_t Read(uint64_t Offset, unsigned Width) = 0;
  virtual void Write(uint64_t Offset, uint32_t Value, unsigned Width) = 0;
};

struct Access {
  bool IsWrite;
  uint64_t Address;
  unsigned Width;
  uint32_t Value;
};

// Back to no devices, an empty access log and 64-byte lines.
void Reset();
// Puts Model at [Base, Base + Size); it must outlive the test.
void Map(uint64_t Base, uint64_t Size, DeviceModel *Model);
// What VirtDataCacheLine reports (also the kit's line size,
// zelsys_host_set_cache_line, so that ZelSys's cache service steps by the
// same line).
void SetDataCacheLine(uint32_t Bytes);
const std::vector<Access> &Accesses();
// The host address behind a device address that VirtBusAddress gave. On
// the host, memory lies above what a device's registers can hold (a legacy
// virtio queue takes a 32-bit page number), so the drivers' buffers are
// given device addresses in a window below 4 GiB, as an IOMMU would.
void *HostAddress(uint64_t Bus);

// The writes to [Base, Base + Size), in order.
std::vector<Access> WritesTo(uint64_t Base, uint64_t Size);

}  // namespace virthw

#endif  // ZELSYS_SAMPLES_VIRT_TEST_VIRT_HW_MODEL_H_
