// What the boot-services files of the simulation share: the platform in
// use, GUID comparison, the GUIDs they look for and the clock's unit. Private
// to the simulation library.
#pragma once

#include <cstring>

#include "sim/sim_platform.h"

namespace sim {
namespace services {

constexpr uint64_t kTplApplication = 4;
constexpr uint64_t kUnitsPerSecond = 10000000;  // of 100 ns

inline const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
inline const EFI_GUID kDriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID_INIT;

inline bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  return std::memcmp(&A, &B, sizeof A) == 0;
}

inline Platform &P() { return *Platform::Current(); }

}  // namespace services
}  // namespace sim
