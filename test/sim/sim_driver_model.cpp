// The simulated firmware's driver model: OpenProtocol and its bookkeeping,
// CloseProtocol, OpenProtocolInformation, and ConnectController and
// DisconnectController over the driver bindings installed.
#include <algorithm>

#include "sim/sim_platform.h"
#include "sim_services.h"

namespace sim {

using services::kDriverBindingGuid;
using services::SameGuid;

// Checks run in order: arguments, handle, attribute combination, installation, then conflicts with
// earlier openings. The opening is recorded last, so a refused call adds no record. An exclusive
// request can run driver Stop functions through DoDisconnectController before it is decided.
EFI_STATUS Platform::DoOpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, void **Interface,
                                    EFI_HANDLE Agent, EFI_HANDLE Controller, uint32_t Attributes) {
  if (Guid == nullptr || (Interface == nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL)) {
    return EFI_INVALID_PARAMETER;
  }
  // Cleared before the later checks, so an open refused further down, other than as already
  // started, leaves null in the caller's pointer.
  if (Interface != nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    *Interface = nullptr;
  }
  if (!KnownHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  const uint32_t ByDriverExclusive = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE;
  // The switch takes whole values, not single bits: BY_DRIVER with EXCLUSIVE is the one pair
  // accepted, and a mix such as BY_DRIVER with GET_PROTOCOL is refused.
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      break;
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      // Here Controller names the child, which the connect and disconnect code later reads back
      // from the record.
      if (Agent == nullptr || !KnownHandle(Controller) || Controller == Handle) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (Agent == nullptr || !KnownHandle(Controller)) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (Agent == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  Installation *Entry = FindInstallation(Handle, *Guid);
  if (Entry == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    return EFI_SUCCESS;
  }
  const bool WantsDriver = (Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
  const bool WantsExclusive = (Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0;
  if (WantsDriver || WantsExclusive) {
    // Holders are gathered first and disconnected after the loop, because a driver that closes its
    // opening erases from the list being walked.
    std::vector<EFI_HANDLE> ToDisconnect;
    for (const OpenRecord &Open : Entry->Opens) {
      const bool HeldByDriver = (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
      const bool HeldExclusive = (Open.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0;
      // An agent that asks again for what it holds still gets the interface with this status.
      // Holding BY_DRIVER with EXCLUSIVE covers a later plain BY_DRIVER request; holding plain
      // BY_DRIVER does not cover a request for both, which goes on to the disconnect below.
      if (Open.Agent == Agent && (Open.Attributes & Attributes) == Attributes &&
          (HeldByDriver || HeldExclusive)) {
        *Interface = Entry->Interface;
        return EFI_ALREADY_STARTED;
      }
      if (HeldExclusive) {
        return EFI_ACCESS_DENIED;
      }
      if (HeldByDriver) {
        if (!WantsExclusive) {
          return EFI_ACCESS_DENIED;
        }
        ToDisconnect.push_back(Open.Agent);  // an exclusive opening takes it from them
      }
    }
    for (EFI_HANDLE Holder : ToDisconnect) {
      (void)DoDisconnectController(Handle, Holder, nullptr);
    }
    // A Stop function may have removed the interface and left Entry dangling, so it is looked up
    // afresh.
    Entry = FindInstallation(Handle, *Guid);
    if (Entry == nullptr) {
      return EFI_UNSUPPORTED;
    }
    // A driver that would not let go keeps it.
    for (const OpenRecord &Open : Entry->Opens) {
      if ((Open.Attributes & ByDriverExclusive) != 0) {
        return EFI_ACCESS_DENIED;
      }
    }
  }
  // An open by handle without an agent, as DoHandleProtocol makes it, is not recorded:
  // DoCloseProtocol refuses a null agent, so nobody could close it.
  if (Attributes != EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL || Agent != nullptr) {
    bool Counted = false;
    for (OpenRecord &Open : Entry->Opens) {
      // Two opens with equal agent, controller and attributes share one record with Count 2.
      if (Open.Agent == Agent && Open.Controller == Controller && Open.Attributes == Attributes) {
        ++Open.Count;
        Counted = true;
      }
    }
    if (!Counted) {
      Entry->Opens.push_back({Agent, Controller, Attributes, 1});
    }
  }
  *Interface = Entry->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoCloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, EFI_HANDLE Agent,
                                     EFI_HANDLE Controller) {
  if (Guid == nullptr || Agent == nullptr || !KnownHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  Installation *Entry = FindInstallation(Handle, *Guid);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  const size_t Before = Entry->Opens.size();
  // Count is not stepped down: one close drops each record of this agent and controller, whatever
  // its attributes. After three equal opens the first close succeeds and the second returns
  // EFI_NOT_FOUND.
  Entry->Opens.erase(std::remove_if(Entry->Opens.begin(), Entry->Opens.end(),
                                    [&](const OpenRecord &Open) {
                                      return Open.Agent == Agent && Open.Controller == Controller;
                                    }),
                     Entry->Opens.end());
  return Entry->Opens.size() < Before ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Copies the open records into a pool block that the caller must free. An interface without
// openings also succeeds, with a count of zero and still a block to free, since DoAllocatePool
// gives one byte for size zero.
EFI_STATUS Platform::DoOpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Guid,
                                               EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **Entries,
                                               uint64_t *Count) {
  if (Guid == nullptr || Entries == nullptr || Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Entries = nullptr;
  *Count = 0;
  const Installation *Entry = FindInstallation(Handle, *Guid);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  void *Block = nullptr;
  const size_t Size = Entry->Opens.size() * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY);
  if (EFI_ERROR(DoAllocatePool(EfiBootServicesData, Size, &Block))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(Block);
  for (size_t Index = 0; Index < Entry->Opens.size(); ++Index) {
    const OpenRecord &Open = Entry->Opens[Index];
    Out[Index] = {Open.Agent, Open.Controller, Open.Attributes, Open.Count};
  }
  *Entries = Out;
  *Count = Entry->Opens.size();
  return EFI_SUCCESS;
}

// ---- The driver model ----

std::vector<EFI_HANDLE> Platform::DriversOf(EFI_HANDLE Controller) const {
  // A driver may hold several protocols of one controller. Listing it once keeps
  // DoDisconnectController from stopping it twice.
  std::vector<EFI_HANDLE> Drivers;
  for (const auto &Entry : Protocols_) {
    if (Entry->Handle != Controller) {
      continue;
    }
    for (const OpenRecord &Open : Entry->Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
          std::find(Drivers.begin(), Drivers.end(), Open.Agent) == Drivers.end()) {
        Drivers.push_back(Open.Agent);
      }
    }
  }
  return Drivers;
}

EFI_DRIVER_BINDING_PROTOCOL *Platform::BindingOf(EFI_HANDLE DriverHandle) {
  return static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(InterfaceOn(DriverHandle, kDriverBindingGuid));
}

// Offers the controller to every binding in the order, not just until one accepts. The order is
// fixed before the first Start, because Start may install protocols and so change Protocols_.
// Success means that a driver started on this controller; the results for its children are
// dropped.
EFI_STATUS Platform::DoConnectController(EFI_HANDLE Controller, EFI_HANDLE *Drivers,
                                         EFI_DEVICE_PATH_PROTOCOL *Remaining, bool Recursive) {
  if (!KnownHandle(Controller)) {
    return EFI_INVALID_PARAMETER;
  }
  Events_.push_back("connect-controller");
  // The drivers named first, then every binding by falling version.
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Order;
  for (size_t Index = 0; Drivers != nullptr && Drivers[Index] != nullptr; ++Index) {
    if (EFI_DRIVER_BINDING_PROTOCOL *Binding = BindingOf(Drivers[Index])) {
      Order.push_back(Binding);
    }
  }
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Others;
  for (const auto &Entry : Protocols_) {
    if (SameGuid(Entry->Guid, kDriverBindingGuid)) {
      Others.push_back(static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(Entry->Interface));
    }
  }
  // The stable sort keeps installation order among equal versions: 0x10, 0x20, 0x10 are tried as
  // second, first, third.
  std::stable_sort(Others.begin(), Others.end(),
                   [](const EFI_DRIVER_BINDING_PROTOCOL *A, const EFI_DRIVER_BINDING_PROTOCOL *B) {
                     return A->Version > B->Version;
                   });
  for (EFI_DRIVER_BINDING_PROTOCOL *Binding : Others) {
    if (std::find(Order.begin(), Order.end(), Binding) == Order.end()) {
      Order.push_back(Binding);
    }
  }
  bool Started = false;
  for (EFI_DRIVER_BINDING_PROTOCOL *Binding : Order) {
    if (Binding->Supported(Binding, Controller, Remaining) == EFI_SUCCESS &&
        Binding->Start(Binding, Controller, Remaining) == EFI_SUCCESS) {
      Started = true;
    }
  }
  if (Recursive) {
    // The children the drivers made, each connected in turn.
    std::vector<EFI_HANDLE> Children;
    // A driver records a child as a BY_CHILD_CONTROLLER opening on the parent. The children are
    // collected before the recursion, since connecting one can change Protocols_.
    for (const auto &Entry : Protocols_) {
      for (const OpenRecord &Open :
           Entry->Handle == Controller ? Entry->Opens : std::vector<OpenRecord>()) {
        if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) {
          Children.push_back(Open.Controller);
        }
      }
    }
    for (EFI_HANDLE Child : Children) {
      (void)DoConnectController(Child, nullptr, nullptr, true);
    }
  }
  return Started ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Each holder is asked to stop its children first and then the controller. With Child given, only
// that child is stopped and the driver stays. A failure does not end the loop, and the last one is
// returned.
EFI_STATUS Platform::DoDisconnectController(EFI_HANDLE Controller, EFI_HANDLE Driver,
                                            EFI_HANDLE Child) {
  if (!KnownHandle(Controller) || (Driver != nullptr && !KnownHandle(Driver)) ||
      (Child != nullptr && !KnownHandle(Child))) {
    return EFI_INVALID_PARAMETER;
  }
  Events_.push_back("disconnect-controller");
  std::vector<EFI_HANDLE> Holders = DriversOf(Controller);
  if (Driver != nullptr) {
    Holders.erase(std::remove_if(Holders.begin(), Holders.end(),
                                 [&](EFI_HANDLE Holder) { return Holder != Driver; }),
                  Holders.end());
  }
  EFI_STATUS Result = EFI_SUCCESS;  // no driver holds it: nothing to do
  for (EFI_HANDLE Holder : Holders) {
    EFI_DRIVER_BINDING_PROTOCOL *Binding = BindingOf(Holder);
    // An agent without a driver binding has no Stop to call; the remaining holders still get their
    // turn.
    if (Binding == nullptr) {
      Result = EFI_INVALID_PARAMETER;
      continue;
    }
    // A child may be recorded on several protocols of the controller, but Stop gets it once. The
    // list is complete before Stop runs, because closing erases records.
    std::vector<EFI_HANDLE> Children;
    for (const auto &Entry : Protocols_) {
      if (Entry->Handle != Controller) {
        continue;
      }
      for (const OpenRecord &Open : Entry->Opens) {
        if (Open.Agent == Holder &&
            (Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 &&
            (Child == nullptr || Open.Controller == Child) &&
            std::find(Children.begin(), Children.end(), Open.Controller) == Children.end()) {
          Children.push_back(Open.Controller);
        }
      }
    }
    EFI_STATUS Status = EFI_SUCCESS;
    if (!Children.empty()) {
      Status = Binding->Stop(Binding, Controller, Children.size(), Children.data());
    }
    // A count of zero asks the driver to leave the controller itself. This is skipped when the
    // children did not stop, since they still depend on it.
    if (!EFI_ERROR(Status) && Child == nullptr) {
      Status = Binding->Stop(Binding, Controller, 0, nullptr);
    }
    if (EFI_ERROR(Status)) {
      Result = Status;
    }
  }
  return Result;
}
}  // namespace sim
