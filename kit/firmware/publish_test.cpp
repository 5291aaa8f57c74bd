// Publishing for the firmware, on the host platform: a disk and an entropy
// source published on handles of their own, a simulated file-system driver
// that binds the disk as the firmware's would, and their withdrawal.
#include <cstring>
#include <string>
#include <vector>

#include "zelsys_fw/block_io.h"
#include "zelsys_fw/rng.h"
#include "zelsys_host/zelsys_host_gtest.h"

namespace {

// Exercises block I/O and entropy publishing from the consumer's side, using the host's simulated
// boot services. For the disk, a fake device sits below the published protocol and a fake
// file-system driver above it; both append to one log, so tests can compare the order of device
// calls, mounting, unmounting and reset. For entropy, a counting source stands in for the device,
// so the bytes returned show which calls reached it. The fixtures own the published structures,
// and tests that publish repeatedly withdraw or clear them in between.
const EFI_GUID kBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID_INIT;
const EFI_GUID kRngGuid = EFI_RNG_PROTOCOL_GUID_INIT;
const EFI_GUID kRawAlgorithm = EFI_RNG_ALGORITHM_RAW_INIT;
const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
const EFI_GUID kBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID_INIT;

constexpr uint64_t kBase = 0x0A003E00;
constexpr uint32_t kBlock = 512;
constexpr uint64_t kBlocks = 64;

EFI_BOOT_SERVICES *Boot() { return zelsys_host_system_table()->BootServices; }
// Starting a driver with this entry does no work; it only yields an image handle, which the file
// system then uses as its agent when it opens protocols.
uint64_t EmptyEntry(void *, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

// A disk in memory behind the publisher's callbacks; every call is logged
// in Log (shared with the file system below, so that order shows).
struct FakeDisk {
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(kBlock * kBlocks);
  std::vector<std::string> *Log = nullptr;
  EFI_STATUS Fail = EFI_SUCCESS;  // what the next callbacks return
  // When set, the next read withdraws this disk from inside the callback, before the read has
  // returned to its caller.
  ZelSysFwBlockIo *WithdrawDuringRead = nullptr;
  // Reads, writes and flushes are counted; a reset appears only in Log.
  int Calls = 0;
};
FakeDisk *DiskOf(void *Context) { return static_cast<FakeDisk *>(Context); }

EFI_STATUS DiskRead(void *Context, uint64_t Lba, uint64_t Size, void *Buffer) {
  FakeDisk *Disk = DiskOf(Context);
  ++Disk->Calls;
  Disk->Log->push_back("read " + std::to_string(Lba));
  // The data is copied even when Fail is set, so an error status here does not mean an untouched
  // buffer.
  std::memcpy(Buffer, Disk->Bytes.data() + Lba * kBlock, Size);
  if (Disk->WithdrawDuringRead != nullptr) {
    // The firmware disconnects the disk while this request is in the
    // device (a higher-TPL event in between).
    (void)zelsys_fw_block_io_withdraw(Disk->WithdrawDuringRead);
  }
  return Disk->Fail;
}
EFI_STATUS DiskWrite(void *Context, uint64_t Lba, uint64_t Size, const void *Buffer) {
  FakeDisk *Disk = DiskOf(Context);
  ++Disk->Calls;
  Disk->Log->push_back("write " + std::to_string(Lba));
  std::memcpy(Disk->Bytes.data() + Lba * kBlock, Buffer, Size);
  return Disk->Fail;
}
EFI_STATUS DiskFlush(void *Context) {
  ++DiskOf(Context)->Calls;
  DiskOf(Context)->Log->push_back("flush");
  return DiskOf(Context)->Fail;
}
EFI_STATUS DiskReset(void *Context) {
  DiskOf(Context)->Log->push_back("reset");
  return EFI_SUCCESS;
}
const ZelSysFwBlockOps kDiskOps = {DiskRead, DiskWrite, DiskFlush, DiskReset};

// A file-system driver as the firmware's: binds any handle with block I/O,
// holds it BY_DRIVER, reads the first block when it mounts, writes and
// flushes when told to stop (unless it refuses to).
struct FileSystem {
  // Must stay the first member: FsOf casts the binding pointer the firmware passes back to the
  // whole FileSystem.
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  EFI_HANDLE Handle = nullptr;
  std::vector<std::string> *Log = nullptr;
  std::vector<uint8_t> FirstBlock;
  bool RefuseStop = false;
};
FileSystem *FsOf(EFI_DRIVER_BINDING_PROTOCOL *This) { return reinterpret_cast<FileSystem *>(This); }
EFI_STATUS EFIAPI FsSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                              EFI_DEVICE_PATH_PROTOCOL *) {
  // The test attribute only asks whether block I/O is present. It leaves no opening behind, so
  // nothing has to be closed.
  return Boot()->OpenProtocol(Controller, &kBlockIoGuid, nullptr, FsOf(This)->Handle, Controller,
                              EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}
EFI_STATUS EFIAPI FsStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                          EFI_DEVICE_PATH_PROTOCOL *) {
  FileSystem *Fs = FsOf(This);
  void *Interface = nullptr;
  // The BY_DRIVER opening ties this driver to the disk: disconnecting the handle calls FsStop
  // because of it, and withdrawal is refused while it lasts.
  EFI_STATUS Status = Boot()->OpenProtocol(Controller, &kBlockIoGuid, &Interface, Fs->Handle,
                                           Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Io = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface);
  Fs->FirstBlock.assign(Io->Media->BlockSize, 0);
  Status = Io->ReadBlocks(Io, Io->Media->MediaId, 0, Io->Media->BlockSize, Fs->FirstBlock.data());
  Fs->Log->push_back("mounted");
  return Status;
}
EFI_STATUS EFIAPI FsStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, uint64_t,
                         EFI_HANDLE *) {
  FileSystem *Fs = FsOf(This);
  // Returning before CloseProtocol keeps the BY_DRIVER opening alive, which is how a test gets a
  // file system that will not let go.
  if (Fs->RefuseStop) {
    return EFI_DEVICE_ERROR;
  }
  Fs->Log->push_back("unmounted");
  return Boot()->CloseProtocol(Controller, &kBlockIoGuid, Fs->Handle, Controller);
}

// The openings of Guid on Handle; NOT_FOUND once the handle is gone.
EFI_STATUS Openings(EFI_HANDLE Handle, const EFI_GUID &Guid, uint64_t *Count) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  *Count = 0;
  const EFI_STATUS Status = Boot()->OpenProtocolInformation(Handle, &Guid, &Entries, Count);
  if (Entries != nullptr) {
    (void)Boot()->FreePool(Entries);
  }
  return Status;
}

// A failed lookup counts as zero, because the firmware reports an error, not an empty list, when
// no handle has the protocol.
size_t HandlesWith(const EFI_GUID &Guid) {
  uint64_t Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (Boot()->LocateHandleBuffer(EFI_LOCATE_BY_PROTOCOL, &Guid, nullptr, &Count, &Handles) !=
      EFI_SUCCESS) {
    return 0;
  }
  (void)Boot()->FreePool(Handles);
  return Count;
}

class BlockIoTest : public ZelSysHostTest {
 protected:
  void SetUp() override {
    ZelSysHostTest::SetUp();
    for (size_t Index = 0; Index < Disk.Bytes.size(); ++Index) {
      // The block number is added because 512 * 7 is a multiple of 256, so without it every block
      // would hold the same bytes. With it block 0 starts with 0 and block 1 with 1, and a read
      // from the wrong block shows.
      Disk.Bytes[Index] = static_cast<uint8_t>(Index * 7 + Index / kBlock);
    }
    Disk.Log = &Log;
    Fs.Log = &Log;
    Fs.Binding = {FsSupported, FsStart, FsStop, 0x10, nullptr, nullptr};
    // The image handle has to exist before the binding can be installed on it. With both in place
    // before any test publishes, the connect step finds this file system.
    ASSERT_EQ(zelsys_host_start_driver(EmptyEntry, &Fs.Handle), EFI_SUCCESS);
    ASSERT_EQ(Boot()->InstallProtocolInterface(&Fs.Handle, &kBindingGuid, EFI_NATIVE_INTERFACE,
                                               &Fs.Binding),
              EFI_SUCCESS);
  }

  // The parameter hides the fixture's Shape, so a test can pass a changed copy and leave the
  // default alone.
  EFI_STATUS Publish(const ZelSysFwDisk &Shape) {
    return zelsys_fw_block_io_publish(&Io, Boot(), &Shape, &kDiskOps, &Disk, kBase, 0x200);
  }

  // The 8 is the buffer alignment the medium asks for; the refusal table breaks it with a buffer
  // at offset 4.
  ZelSysFwDisk Shape{kBlock, kBlocks, 8, 0, 1};
  std::vector<std::string> Log;
  FakeDisk Disk;
  FileSystem Fs;
  ZelSysFwBlockIo Io{};
};

TEST_F(BlockIoTest, TheFirmwaresFileSystemMountsTheDiskAndReadsAndWritesThroughIt) {
  ASSERT_EQ(Publish(Shape), EFI_SUCCESS);
  EFI_HANDLE Handle = zelsys_fw_block_io_handle(&Io);
  ASSERT_NE(Handle, nullptr);
  // No test code has connected anything, so these entries can only come from publishing itself.
  // The read precedes the mount because FsStart logs after its first block arrives.
  EXPECT_EQ(Log, (std::vector<std::string>{"read 0", "mounted"})) << "connected when published";
  EXPECT_EQ(Fs.FirstBlock, std::vector<uint8_t>(Disk.Bytes.begin(), Disk.Bytes.begin() + kBlock));
  uint64_t Count = 0;
  ASSERT_EQ(Openings(Handle, kBlockIoGuid, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 1u) << "the file system holds it";

  // What a consumer finds: the handle by the transport's window, the medium.
  ZelSysFwMmioPath Wanted;
  // The path is built afresh from base and size, as a consumer that knows only the register window
  // would do. The lookup compares node contents, so a difference in any field would lose the
  // match.
  zelsys_fw_mmio_path(&Wanted, kBase, 0x200);
  auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(&Wanted);
  EFI_HANDLE Found = nullptr;
  ASSERT_EQ(Boot()->LocateDevicePath(&kBlockIoGuid, &Path, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Handle);
  void *Interface = nullptr;
  ASSERT_EQ(Boot()->HandleProtocol(Handle, &kDevicePathGuid, &Interface), EFI_SUCCESS);
  EXPECT_TRUE(
      zelsys_fw_path_names_window(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface), kBase));
  // The window right after this one must not match, which shows that the address is compared and
  // not just the kind of node.
  EXPECT_FALSE(zelsys_fw_path_names_window(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface),
                                           kBase + 0x200));
  ASSERT_EQ(Boot()->HandleProtocol(Handle, &kBlockIoGuid, &Interface), EFI_SUCCESS);
  auto *Block = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface);
  EXPECT_EQ(Block->Revision, EFI_BLOCK_IO_PROTOCOL_REVISION3);
  EXPECT_EQ(Block->Media->BlockSize, kBlock);
  // LastBlock is the number of the last block, not a count: 64 blocks give 63.
  EXPECT_EQ(Block->Media->LastBlock, kBlocks - 1);
  EXPECT_TRUE(Block->Media->MediaPresent);
  EXPECT_FALSE(Block->Media->ReadOnly);

  // Two blocks written at the disk's end, read back, flushed.
  alignas(8) uint8_t Out[2 * kBlock];
  alignas(8) uint8_t In[2 * kBlock];
  for (size_t Index = 0; Index < sizeof Out; ++Index) {
    Out[Index] = static_cast<uint8_t>(0xA5 ^ Index);
  }
  const uint32_t Id = Block->Media->MediaId;
  // Starts at block 62 and covers 62 and 63, the highest start a two-block request can have.
  EXPECT_EQ(Block->WriteBlocks(Block, Id, kBlocks - 2, sizeof Out, Out), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Disk.Bytes.data() + (kBlocks - 2) * kBlock, Out, sizeof Out), 0);
  EXPECT_EQ(Block->ReadBlocks(Block, Id, kBlocks - 2, sizeof In, In), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(In, Out, sizeof In), 0);
  EXPECT_EQ(Block->FlushBlocks(Block), EFI_SUCCESS);
  EXPECT_EQ(Log.back(), "flush");
}

TEST_F(BlockIoTest, RequestsOutsideTheRulesAreRefusedBeforeTheDeviceSeesThem) {
  struct Case {
    const char *What;
    bool ReadOnlyDisk;
    bool Write;
    // Added to the medium's real ID, so 1 gives an ID that does not match whatever the published
    // value is.
    int MediaIdDelta;
    // In the wrapping case, UINT64_MAX plus two blocks comes to 1 in 64 bits. A limit check that
    // simply adds the two would let it through.
    uint64_t Lba;
    uint64_t Size;
    size_t BufferOffset;  // from an 8-aligned buffer; SIZE_MAX: null
    EFI_STATUS Expected;
    // Separates a refusal by the protocol from an answer by the device; a request for zero bytes
    // succeeds without a device call.
    bool ReachesDevice;
  } Cases[] = {
      {"the last block", false, false, 0, kBlocks - 1, kBlock, 0, EFI_SUCCESS, true},
      {"the whole disk", false, true, 0, 0, kBlock * kBlocks, 0, EFI_SUCCESS, true},
      {"nothing asked", false, false, 0, 0, 0, 0, EFI_SUCCESS, false},
      {"another medium", false, false, 1, 0, kBlock, 0, EFI_MEDIA_CHANGED, false},
      {"a write to read-only media", true, true, 0, 0, kBlock, 0, EFI_WRITE_PROTECTED, false},
      {"a read of read-only media", true, false, 0, 0, kBlock, 0, EFI_SUCCESS, true},
      {"no buffer", false, false, 0, 0, kBlock, SIZE_MAX, EFI_INVALID_PARAMETER, false},
      {"part of a block", false, false, 0, 0, kBlock + 1, 0, EFI_BAD_BUFFER_SIZE, false},
      {"a write of part of a block", false, true, 0, 0, 100, 0, EFI_BAD_BUFFER_SIZE, false},
      {"past the last block", false, false, 0, kBlocks, kBlock, 0, EFI_INVALID_PARAMETER, false},
      {"running past the end", false, true, 0, kBlocks - 1, 2 * kBlock, 0, EFI_INVALID_PARAMETER,
       false},
      {"an LBA that wraps", false, false, 0, UINT64_MAX, 2 * kBlock, 0, EFI_INVALID_PARAMETER,
       false},
      {"a buffer off its alignment", false, false, 0, 0, kBlock, 4, EFI_INVALID_PARAMETER, false},
  };
  // Eight spare bytes beyond the whole disk leave room for the shifted buffer. Being static keeps
  // these 32 KiB off the stack.
  alignas(8) static uint8_t Buffer[kBlock * kBlocks + 8];
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Io = ZelSysFwBlockIo{};
    ZelSysFwDisk Disk1 = Shape;
    Disk1.ReadOnly = C.ReadOnlyDisk;
    ASSERT_EQ(Publish(Disk1), EFI_SUCCESS);
    EFI_BLOCK_IO_PROTOCOL *Block = &Io.Protocol;
    // Taken after publishing, because the file system's mount has already read a block and raised
    // the count.
    const int Before = Disk.Calls;
    void *Where = C.BufferOffset == SIZE_MAX ? nullptr : Buffer + C.BufferOffset;
    const uint32_t Id = Block->Media->MediaId + static_cast<uint32_t>(C.MediaIdDelta);
    const EFI_STATUS Status = C.Write ? Block->WriteBlocks(Block, Id, C.Lba, C.Size, Where)
                                      : Block->ReadBlocks(Block, Id, C.Lba, C.Size, Where);
    EXPECT_EQ(Status, C.Expected);
    EXPECT_EQ(Disk.Calls > Before, C.ReachesDevice);
    // Each round ends with a withdrawal, since the next one clears Io. Clearing it while installed
    // would wipe structures the firmware still points to.
    ASSERT_EQ(zelsys_fw_block_io_withdraw(&Io), EFI_SUCCESS);
  }
}

TEST_F(BlockIoTest, ADeviceErrorIsADeviceErrorAndFlushOfReadOnlyMediaAsksNothing) {
  ASSERT_EQ(Publish(Shape), EFI_SUCCESS);
  EFI_BLOCK_IO_PROTOCOL *Block = &Io.Protocol;
  alignas(8) uint8_t Buffer[kBlock];
  // Set only after publishing, so the mount succeeds. The value differs from the expected
  // EFI_DEVICE_ERROR, so a status passed through unchanged would fail the test.
  Disk.Fail = EFI_TIMEOUT;
  EXPECT_EQ(Block->ReadBlocks(Block, 0, 1, kBlock, Buffer), EFI_DEVICE_ERROR);
  EXPECT_EQ(Block->WriteBlocks(Block, 0, 1, kBlock, Buffer), EFI_DEVICE_ERROR);
  EXPECT_EQ(Block->FlushBlocks(Block), EFI_DEVICE_ERROR);
  EXPECT_EQ(Block->ReadBlocks(nullptr, 0, 1, kBlock, Buffer), EFI_INVALID_PARAMETER);
  ASSERT_EQ(zelsys_fw_block_io_withdraw(&Io), EFI_SUCCESS);

  ZelSysFwDisk ReadOnly = Shape;
  ReadOnly.ReadOnly = 1;
  // Read-only media may come without a write callback. A flush callback is supplied on purpose:
  // the unchanged call count then shows that the protocol answered by itself.
  const ZelSysFwBlockOps NoWrite = {DiskRead, nullptr, DiskFlush, DiskReset};
  Io = ZelSysFwBlockIo{};
  // Fail is still EFI_TIMEOUT here, so the file system's first read fails. Publishing must succeed
  // all the same.
  ASSERT_EQ(zelsys_fw_block_io_publish(&Io, Boot(), &ReadOnly, &NoWrite, &Disk, kBase, 0x200),
            EFI_SUCCESS);
  const int Before = Disk.Calls;
  EXPECT_EQ(Io.Protocol.FlushBlocks(&Io.Protocol), EFI_SUCCESS);
  EXPECT_EQ(Disk.Calls, Before);
}

TEST_F(BlockIoTest, DisksTheProtocolCannotDescribeAreNotPublished) {
  struct Case {
    const char *What;
    ZelSysFwDisk Disk;
    const ZelSysFwBlockOps *Ops;
  };
  const ZelSysFwBlockOps NoRead = {nullptr, DiskWrite, nullptr, nullptr};
  const ZelSysFwBlockOps NoWrite = {DiskRead, nullptr, nullptr, nullptr};
  // Each case spoils one thing and keeps the rest valid, so the refusal can be traced to it. The
  // last uses writable media, because a missing write is allowed on read-only media.
  const Case Cases[] = {
      {"blocks of no bytes", {0, kBlocks, 0, 0, 0}, &kDiskOps},
      {"no blocks", {kBlock, 0, 0, 0, 0}, &kDiskOps},
      {"an alignment not a power of two", {kBlock, kBlocks, 12, 0, 0}, &kDiskOps},
      {"no read", {kBlock, kBlocks, 0, 0, 0}, &NoRead},
      {"writable media with no write", {kBlock, kBlocks, 0, 0, 0}, &NoWrite},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(zelsys_fw_block_io_publish(&Io, Boot(), &C.Disk, C.Ops, &Disk, kBase, 0x200),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(HandlesWith(kBlockIoGuid), 0u);
  }
}

TEST_F(BlockIoTest, WithdrawingStopsTheFileSystemRemovesTheHandleThenResetsTheDevice) {
  ASSERT_EQ(Publish(Shape), EFI_SUCCESS);
  EFI_HANDLE Handle = zelsys_fw_block_io_handle(&Io);
  // Drops the entries from mounting, so the comparison below sees the withdrawal alone.
  Log.clear();
  ASSERT_EQ(zelsys_fw_block_io_withdraw(&Io), EFI_SUCCESS);
  // The order is the point: the file system must be stopped while the device still works, and the
  // reset comes after it.
  EXPECT_EQ(Log, (std::vector<std::string>{"unmounted", "reset"}));
  uint64_t Count = 0;
  // Once both protocols are gone the firmware deletes the handle itself, so asking about either
  // reports that it is not found.
  EXPECT_EQ(Openings(Handle, kBlockIoGuid, &Count), EFI_NOT_FOUND);
  EXPECT_EQ(Openings(Handle, kDevicePathGuid, &Count), EFI_NOT_FOUND);
  EXPECT_EQ(HandlesWith(kBlockIoGuid), 0u);
  EXPECT_EQ(zelsys_fw_block_io_handle(&Io), nullptr);
  EXPECT_EQ(zelsys_fw_block_io_withdraw(&Io), EFI_SUCCESS) << "twice is harmless";
  // Published again, as when the device starts once more.
  ASSERT_EQ(Publish(Shape), EFI_SUCCESS);
  EXPECT_EQ(HandlesWith(kBlockIoGuid), 1u);
  EXPECT_EQ(Log.back(), "mounted");
}

TEST_F(BlockIoTest, ARequestInTheDeviceWhenTheDiskIsWithdrawnEndsWithAnError) {
  ASSERT_EQ(Publish(Shape), EFI_SUCCESS);
  EFI_BLOCK_IO_PROTOCOL *Block = &Io.Protocol;
  alignas(8) uint8_t Buffer[kBlock];
  // The fake read itself still returns success, so the error expected below has to come from the
  // protocol noticing, after the callback, that its disk was withdrawn.
  Disk.WithdrawDuringRead = &Io;
  Log.clear();
  EXPECT_EQ(Block->ReadBlocks(Block, 0, 3, kBlock, Buffer), EFI_DEVICE_ERROR);
  EXPECT_EQ(Log, (std::vector<std::string>{"read 3", "unmounted", "reset"}));
  EXPECT_EQ(HandlesWith(kBlockIoGuid), 0u);
  // Switched off so that the second error comes from the disk's withdrawn state alone.
  Disk.WithdrawDuringRead = nullptr;
  EXPECT_EQ(Block->ReadBlocks(Block, 0, 3, kBlock, Buffer), EFI_DEVICE_ERROR)
      << "a caller that kept the pointer gets nothing more";
}

TEST_F(BlockIoTest, AFileSystemThatWillNotLetGoKeepsAnEmptyDrive) {
  ASSERT_EQ(Publish(Shape), EFI_SUCCESS);
  // Refusal is turned on after the mount, so the BY_DRIVER opening already exists when withdrawal
  // tries to remove it.
  Fs.RefuseStop = true;
  Log.clear();
  EXPECT_EQ(zelsys_fw_block_io_withdraw(&Io), EFI_ACCESS_DENIED);
  EXPECT_EQ(Log, (std::vector<std::string>{"reset"})) << "the device is reset all the same";
  EXPECT_EQ(HandlesWith(kBlockIoGuid), 1u) << "still installed, so the image must stay";
  alignas(8) uint8_t Buffer[kBlock];
  // A disk that could not be removed answers with no media, unlike one fully withdrawn, which
  // gives a device error. The reset device is not read again.
  EXPECT_EQ(Io.Protocol.ReadBlocks(&Io.Protocol, 0, 0, kBlock, Buffer), EFI_NO_MEDIA);
  Fs.RefuseStop = false;
  // The refused attempt must leave enough state for a second one to finish the removal.
  EXPECT_EQ(zelsys_fw_block_io_withdraw(&Io), EFI_SUCCESS);
  EXPECT_EQ(HandlesWith(kBlockIoGuid), 0u);
}

// ---- Entropy ----

struct FakeSource {
  // Counts on across calls, so skipped or repeated bytes show. Starting at 1 keeps the first bytes
  // apart from a zeroed buffer.
  uint8_t Next = 1;
  EFI_STATUS Fail = EFI_SUCCESS;
  int Calls = 0;
};
EFI_STATUS SourceRead(void *Context, uint8_t *Out, uint64_t Length) {
  auto *Source = static_cast<FakeSource *>(Context);
  ++Source->Calls;
  for (uint64_t Index = 0; Index < Length; ++Index) {
    Out[Index] = Source->Next++;
  }
  return Source->Fail;
}

class RngTest : public ZelSysHostTest {
 protected:
  void SetUp() override {
    ZelSysHostTest::SetUp();
    ASSERT_EQ(zelsys_fw_rng_publish(&Rng, Boot(), SourceRead, &Source, kBase, 0x200), EFI_SUCCESS);
  }
  // Found as an OS loader finds it.
  EFI_RNG_PROTOCOL *Located() {
    void *Interface = nullptr;
    return Boot()->LocateProtocol(&kRngGuid, nullptr, &Interface) == EFI_SUCCESS
               ? static_cast<EFI_RNG_PROTOCOL *>(Interface)
               : nullptr;
  }
  FakeSource Source;
  ZelSysFwRng Rng{};
};

TEST_F(RngTest, ALoaderFindsTheProtocolListsRawAndGetsTheSourcesBytes) {
  EFI_RNG_PROTOCOL *Protocol = Located();
  ASSERT_NE(Protocol, nullptr);
  // Room for two entries while one is expected, so the check on Size proves that GetInfo writes
  // back the size used: 32 bytes in, 16 out.
  EFI_RNG_ALGORITHM List[2] = {};
  uint64_t Size = sizeof List;
  ASSERT_EQ(Protocol->GetInfo(Protocol, &Size, List), EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof(EFI_RNG_ALGORITHM));
  EXPECT_EQ(std::memcmp(&List[0], &kRawAlgorithm, sizeof kRawAlgorithm), 0);

  uint8_t Bytes[5] = {};
  // A null algorithm selects the default. Three bytes from it and two from the raw algorithm must
  // join up as 1 to 5, so both draw on the same source.
  ASSERT_EQ(Protocol->GetRNG(Protocol, nullptr, 3, Bytes), EFI_SUCCESS);
  ASSERT_EQ(Protocol->GetRNG(Protocol, &kRawAlgorithm, 2, Bytes + 3), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST_F(RngTest, CallsOutsideTheRulesGetTheirStatusAndTheSourceIsNotAsked) {
  EFI_RNG_PROTOCOL *Protocol = Located();
  ASSERT_NE(Protocol, nullptr);
  const EFI_GUID Other = {0x6669B6E6u, 0x1234u, 0x5678u, {1, 2, 3, 4, 5, 6, 7, 8}};
  EFI_RNG_ALGORITHM List[1];
  // One byte short, the closest size that must still be refused: 15 where 16 are needed.
  uint64_t Small = sizeof(EFI_RNG_ALGORITHM) - 1;
  EXPECT_EQ(Protocol->GetInfo(Protocol, &Small, List), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Small, sizeof(EFI_RNG_ALGORITHM)) << "the size needed";
  uint64_t Enough = sizeof List;
  EXPECT_EQ(Protocol->GetInfo(Protocol, &Enough, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol->GetInfo(Protocol, nullptr, List), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol->GetInfo(nullptr, &Enough, List), EFI_INVALID_PARAMETER);

  uint8_t Bytes[4];
  struct Case {
    const char *What;
    // Kept apart from the pointer used for the call, so a case can pass null here and still reach
    // the function.
    EFI_RNG_PROTOCOL *This;
    const EFI_GUID *Algorithm;
    uint64_t Length;
    uint8_t *Value;
    EFI_STATUS Expected;
  } Cases[] = {
      {"another algorithm", Protocol, &Other, sizeof Bytes, Bytes, EFI_UNSUPPORTED},
      {"no bytes asked", Protocol, nullptr, 0, Bytes, EFI_INVALID_PARAMETER},
      {"nowhere to put them", Protocol, &kRawAlgorithm, sizeof Bytes, nullptr,
       EFI_INVALID_PARAMETER},
      {"no protocol", nullptr, nullptr, sizeof Bytes, Bytes, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(Protocol->GetRNG(C.This, C.Algorithm, C.Length, C.Value), C.Expected);
  }
  // Checked before the next call, which does reach the source and shows that its timeout is turned
  // into a device error.
  EXPECT_EQ(Source.Calls, 0);
  Source.Fail = EFI_TIMEOUT;
  EXPECT_EQ(Protocol->GetRNG(Protocol, nullptr, sizeof Bytes, Bytes), EFI_DEVICE_ERROR);
}

TEST_F(RngTest, WithdrawnItLeavesNothingBehind) {
  void *Interface = nullptr;
  ASSERT_EQ(Boot()->LocateProtocol(&kRngGuid, nullptr, &Interface), EFI_SUCCESS);
  // Saved before the withdrawal so that the old handle can still be asked about afterwards.
  EFI_HANDLE Handle = Rng.Publication.Handle;
  ASSERT_EQ(zelsys_fw_rng_withdraw(&Rng), EFI_SUCCESS);
  EXPECT_EQ(Boot()->LocateProtocol(&kRngGuid, nullptr, &Interface), EFI_NOT_FOUND);
  uint64_t Count = 0;
  EXPECT_EQ(Openings(Handle, kDevicePathGuid, &Count), EFI_NOT_FOUND);
  uint8_t Byte = 0;
  // The structure itself still belongs to the fixture, so this call is valid C++; a consumer that
  // kept the pointer must get an error and no bytes.
  EXPECT_EQ(Rng.Protocol.GetRNG(&Rng.Protocol, nullptr, 1, &Byte), EFI_DEVICE_ERROR);
  EXPECT_EQ(zelsys_host_live_allocations(), 0u);
}

}  // namespace
