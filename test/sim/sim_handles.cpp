// The simulated firmware's handle database: handles, installation and
// removal of protocol interfaces, and the searches over them.
#include <algorithm>
#include <cstring>

#include "sim/sim_platform.h"
#include "sim_services.h"

namespace sim {
namespace {

using services::kDevicePathGuid;
using services::SameGuid;

// A device path longer than this is taken as malformed.
constexpr size_t kMaxPathBytes = 4096;
// {5B1B31A1-9562-11D2-8E3F-00A0C969723B}
const EFI_GUID kLoadedImageGuid = {
    0x5B1B31A1u, 0x9562u, 0x11D2u, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// The loaded-image record: 96 bytes, its revision first, the system table
// at byte 16.
constexpr size_t kLoadedImageWords = 12;
constexpr uint64_t kLoadedImageRevision = 0x1000;

// Reads a node's length; 0 for a node too short to be one.
size_t NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  // The length is little-endian: bytes 0x0C and 0x01 give 12 + 256 = 268. Anything shorter than
  // the node header becomes 0, because a walk using it would stand still or land inside the
  // header.
  const size_t Length = Node->Length[0] | (static_cast<size_t>(Node->Length[1]) << 8);
  return Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) ? 0 : Length;
}

// The bytes of Path before its end node, or SIZE_MAX when it is malformed.
size_t PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
  size_t Offset = 0;
  for (;;) {
    const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Offset);
    // An end node of any subtype stops the walk, so only the first instance of a multi-instance
    // path is measured.
    if (Node->Type == EFI_END_DEVICE_PATH_TYPE) {
      return Offset;
    }
    const size_t Length = NodeLength(Node);
    // The limit ends the walk over a path that has no end node; a node that ends exactly at byte
    // 4096 still passes.
    if (Length == 0 || Offset + Length > kMaxPathBytes) {
      return SIZE_MAX;
    }
    Offset += Length;
  }
}

}  // namespace

// ---- Handles and protocols ----

Platform::Installation *Platform::FindInstallation(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  // Protocols_ owns each installation through its own pointer, so the result stays good while
  // others are added or removed. It dies with its own installation, which is why callers search
  // again after running driver code.
  for (const auto &Entry : Protocols_) {
    if (Entry->Handle == Handle && SameGuid(Entry->Guid, Guid)) {
      return Entry.get();
    }
  }
  return nullptr;
}

// A handle is live only while a protocol is installed on it: removing the last one makes it
// unknown, though its allocation stays in Handles_. The handle is compared and not followed, so a
// stale one is simply not found.
bool Platform::KnownHandle(EFI_HANDLE Handle) const {
  if (Handle == nullptr) {
    return false;
  }
  for (const auto &Entry : Protocols_) {
    if (Entry->Handle == Handle) {
      return true;
    }
  }
  return false;
}

// Live handles in the order they were made.
std::vector<EFI_HANDLE> Platform::LiveHandles() const {
  std::vector<EFI_HANDLE> Live;
  for (const auto &Handle : Handles_) {
    if (KnownHandle(Handle.get())) {
      Live.push_back(Handle.get());
    }
  }
  return Live;
}

EFI_HANDLE Platform::NewImageHandle() {
  // make_unique zeroes the twelve words; only words 0 and 2 are then set, word 2 lying at byte 2 *
  // 8 = 16. The installation stores the bare pointer, so ImageRecords_ must go on owning the
  // record.
  ImageRecords_.push_back(std::make_unique<uint64_t[]>(kLoadedImageWords));
  uint64_t *Record = ImageRecords_.back().get();
  Record[0] = kLoadedImageRevision;
  Record[2] = reinterpret_cast<uintptr_t>(&SystemTable_);
  Handles_.push_back(std::make_unique<int>(0));
  EFI_HANDLE Handle = Handles_.back().get();
  InsertInterface(Handle, kLoadedImageGuid, Record);
  return Handle;
}

size_t Platform::HandleCount() const { return LiveHandles().size(); }

void *Platform::InterfaceOn(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  const Installation *Entry = FindInstallation(Handle, Guid);
  return Entry != nullptr ? Entry->Interface : nullptr;
}

EFI_STATUS Platform::DoUninstall(EFI_HANDLE Handle, const EFI_GUID *Guid, void *Interface) {
  if (Guid == nullptr || !KnownHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  Installation *Entry = FindInstallation(Handle, *Guid);
  if (Entry == nullptr || Entry->Interface != Interface) {
    return EFI_NOT_FOUND;
  }
  // The drivers that hold it are asked to let go first.
  for (const OpenRecord &Open : std::vector<OpenRecord>(Entry->Opens)) {
    // The loop walks a copy of the open records, because a driver letting go erases from the real
    // list.
    if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      (void)DoDisconnectController(Handle, Open.Agent, nullptr);
    }
  }
  // A driver's Stop may have uninstalled this very interface, so the earlier pointer cannot be
  // used.
  Entry = FindInstallation(Handle, *Guid);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  // A driver or exclusive holder that stayed blocks the removal. Other kinds of opening do not,
  // and vanish with the installation.
  for (const OpenRecord &Open : Entry->Opens) {
    if ((Open.Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) != 0) {
      return EFI_ACCESS_DENIED;
    }
  }
  Events_.push_back("uninstall " + GuidKey(*Guid));
  EraseInstallation(Entry);
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoReinstall(EFI_HANDLE Handle, const EFI_GUID *Guid, void *Old, void *New) {
  const EFI_STATUS Status = DoUninstall(Handle, Guid, Old);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The uninstall may have taken the handle's last protocol and made it unknown, but
  // InsertInterface does not check for that. The new interface starts without open records and
  // signals registrations as a first installation does.
  InsertInterface(Handle, *Guid, New);
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, void **Interface) {
  return DoOpenProtocol(Handle, Guid, Interface, nullptr, nullptr,
                        EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

EFI_STATUS Platform::DoLocateHandle(int SearchType, const EFI_GUID *Guid, void *Key,
                                    uint64_t *BufferSize, EFI_HANDLE *Buffer) {
  // A zero size with a null buffer is a size query. It cannot reach the copy, since any result
  // needs room for at least one handle and ends in EFI_BUFFER_TOO_SMALL.
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Found;
  switch (SearchType) {
    case EFI_LOCATE_ALL_HANDLES:
      Found = LiveHandles();
      break;
    case EFI_LOCATE_BY_PROTOCOL:
      if (Guid == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      for (EFI_HANDLE Handle : LiveHandles()) {
        if (FindInstallation(Handle, *Guid) != nullptr) {
          Found.push_back(Handle);
        }
      }
      break;
    case EFI_LOCATE_BY_REGISTER_NOTIFY: {
      // One handle per call: the next installation the key has not shown.
      NotifyRegistration *Record = nullptr;
      for (const auto &Candidate : Registrations_) {
        if (Candidate.get() == Key) {
          Record = Candidate.get();
        }
      }
      if (Record == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      if (!Record->Queue.empty()) {
        // The size is checked before the queue is popped; otherwise a size query would use up the
        // entry that the next call should return.
        if (*BufferSize < sizeof(EFI_HANDLE)) {
          *BufferSize = sizeof(EFI_HANDLE);
          return EFI_BUFFER_TOO_SMALL;
        }
        Found.push_back(Record->Queue.front().Handle);
        Record->Queue.pop_front();
      }
      break;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  const uint64_t Needed = Found.size() * sizeof(EFI_HANDLE);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  *BufferSize = Needed;
  std::copy(Found.begin(), Found.end(), Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoLocateHandleBuffer(int SearchType, const EFI_GUID *Guid, void *Key,
                                          uint64_t *Count, EFI_HANDLE **Buffer) {
  if (Count == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = 0;
  *Buffer = nullptr;
  uint64_t Size = 0;
  // With size zero, EFI_BUFFER_TOO_SMALL is the one answer that means handles were found. Any
  // other status goes straight back to the caller.
  EFI_STATUS Status = DoLocateHandle(SearchType, Guid, Key, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  void *Block = nullptr;
  Status = DoAllocatePool(EfiBootServicesData, Size, &Block);
  if (EFI_ERROR(Status)) {
    return EFI_OUT_OF_RESOURCES;
  }
  // This second search copies the handles and, for a registration key, uses up the queue entry. A
  // failed pool allocation above therefore loses nothing.
  Status = DoLocateHandle(SearchType, Guid, Key, &Size, static_cast<EFI_HANDLE *>(Block));
  if (EFI_ERROR(Status)) {
    (void)DoFreePool(Block);
    return Status;
  }
  *Buffer = static_cast<EFI_HANDLE *>(Block);
  *Count = Size / sizeof(EFI_HANDLE);
  return EFI_SUCCESS;
}

// Picks the handle that has the protocol and whose device path is the longest leading part of
// *Path, then moves *Path past that part. With nodes of 12, 6 and 8 bytes, a handle owning the
// first two beats one owning the first, and *Path moves 18 bytes. On failure both outputs stay as
// they were.
EFI_STATUS Platform::DoLocateDevicePath(const EFI_GUID *Guid, EFI_DEVICE_PATH_PROTOCOL **Path,
                                        EFI_HANDLE *Device) {
  if (Guid == nullptr || Path == nullptr || *Path == nullptr || Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const size_t Size = PathBytes(*Path);
  if (Size == SIZE_MAX) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Wanted = reinterpret_cast<const uint8_t *>(*Path);
  EFI_HANDLE Best = nullptr;
  size_t BestSize = 0;
  for (EFI_HANDLE Handle : LiveHandles()) {
    const auto *Own =
        static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(InterfaceOn(Handle, kDevicePathGuid));
    if (Own == nullptr || FindInstallation(Handle, *Guid) == nullptr) {
      continue;
    }
    const size_t OwnSize = PathBytes(Own);
    // The sizes are compared first so that memcmp does not read past the wanted path. A path with
    // nothing before its end node has size 0 and matches anything, but loses to any longer match.
    if (OwnSize == SIZE_MAX || OwnSize > Size || std::memcmp(Own, Wanted, OwnSize) != 0) {
      continue;
    }
    // The match must end on a node boundary of the path asked for.
    size_t Offset = 0;
    while (Offset < OwnSize) {
      // PathBytes has already accepted the wanted path, so each node length here is nonzero and
      // the loop moves on.
      Offset += NodeLength(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Wanted + Offset));
    }
    if (Offset == OwnSize && (Best == nullptr || OwnSize > BestSize)) {
      Best = Handle;
      BestSize = OwnSize;
    }
  }
  if (Best == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Device = Best;
  *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(Wanted) + BestSize);
  return EFI_SUCCESS;
}

EFI_STATUS Platform::DoProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***Guids, uint64_t *Count) {
  if (Guids == nullptr || Count == nullptr || !KnownHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_GUID *> Found;
  for (const auto &Entry : Protocols_) {
    if (Entry->Handle == Handle) {
      // The array will point into the installations instead of holding copies. The caller frees
      // only the array, and an entry goes bad once its protocol is uninstalled.
      Found.push_back(&Entry->Guid);
    }
  }
  void *Block = nullptr;
  if (EFI_ERROR(DoAllocatePool(EfiBootServicesData, Found.size() * sizeof(EFI_GUID *), &Block))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::copy(Found.begin(), Found.end(), static_cast<EFI_GUID **>(Block));
  *Guids = static_cast<EFI_GUID **>(Block);
  *Count = Found.size();
  return EFI_SUCCESS;
}
}  // namespace sim
