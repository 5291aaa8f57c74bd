/*
 * Keeps two fixed tables of list pointers, one per kind of list, through shared templates that
 * scan from slot 0. A null slot is free and gaps can occur between used slots, so a reader must
 * not stop at the first null. Only the pointer is stored, so a list must outlive its registration.
 */
#include "devices/registry.h"

#include "diag/debug.h"

const DriverInfoList *DriverListRegistry[REGISTRY_SLOTS] = {};
const StringDeviceList *StringDeviceRegistry[REGISTRY_SLOTS] = {};

namespace {

template <typename List>
ZelSysResult RegisterIn(const List **Registry, const List *Entry) {
  for (uint32_t Slot = 0; Slot < REGISTRY_SLOTS; ++Slot) {
    if (Registry[Slot] == nullptr) {
      Registry[Slot] = Entry;
      return RES_OK;
    }
  }
  ZELSYS_ERROR("Insufficient space for a new module driver list\n");
  return RES_FAIL;
}

template <typename List>
ZelSysResult DeregisterIn(const List **Registry, const List *Entry) {
  for (uint32_t Slot = 0; Slot < REGISTRY_SLOTS; ++Slot) {
    // Stops at the lowest match, so a list registered twice needs two calls to vanish. A null
    // Entry matches the first free slot and succeeds without changing anything.
    if (Registry[Slot] == Entry) {
      Registry[Slot] = nullptr;
      return RES_OK;
    }
  }
  ZELSYS_ERROR("Cannot find the specified module driver list 0x%x\n",
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Entry)));
  return RES_FAIL;
}

}  // namespace

ZelSysResult RegisterDriverList(const DriverInfoList *List) {
  return RegisterIn(DriverListRegistry, List);
}

ZelSysResult RegisterStringDeviceList(const StringDeviceList *List) {
  return RegisterIn(StringDeviceRegistry, List);
}

ZelSysResult DeregisterDriverList(const DriverInfoList *List) {
  return DeregisterIn(DriverListRegistry, List);
}

ZelSysResult DeregisterStringDeviceList(const StringDeviceList *List) {
  return DeregisterIn(StringDeviceRegistry, List);
}

// Test-only (test/sim/include/sim/layer_reset.h).
void DevicesResetForTest() {
  for (uint32_t Slot = 0; Slot < REGISTRY_SLOTS; ++Slot) {
    DriverListRegistry[Slot] = nullptr;
    StringDeviceRegistry[Slot] = nullptr;
  }
}
