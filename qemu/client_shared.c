/*
 * The shared context area on the platform's item 404, through the first
 * instance; then further instances of the driver on the same item, with
 * and without the shared-memory protocol.
 */
#include "client.h"

/* Checks the shared context area both in the item's raw memory and through the driver's function
   tables. RunSharedAreaChecks has to go first: it expects a freshly set-up area and leaves two
   contexts and a byte pattern in it. RunInstanceChecks builds on them: a second instance must find
   them unchanged, a third starts with the shared-memory protocol withdrawn, and a fourth starts
   with a protocol of this client's own that returns a badly placed item. The offsets expected
   along the way add up, so a context created or resized in between shifts the later ones. */
static const EFI_GUID kZelSysGuid = ZELSYS_PROTOCOL_GUID_INIT;

/* Puts a little-endian word together from single bytes, so the address needs no alignment. The
   offset word F8 0F 00 00, for example, gives 0x0FF8, which is 4088. */
static uint32_t ReadWord(const uint8_t *Address) {
  return (uint32_t)Address[0] | ((uint32_t)Address[1] << 8) | ((uint32_t)Address[2] << 16) |
         ((uint32_t)Address[3] << 24);
}

/* The item starts 8 bytes past a multiple of 4096, so the next multiple lies 4088 bytes in. The
   constant is valid for that placement alone, which CheckPlacement verifies along with the
   driver's own offset word. */
static uint8_t *AreaOf(QemuClient *Client) { return Client->SharedItem + 4088; }

/* A count of 0 gives 1. */
static int BytesAre(const uint8_t *Bytes, size_t Count, uint8_t Value) {
  for (size_t Index = 0; Index < Count; ++Index) {
    if (Bytes[Index] != Value) {
      return 0;
    }
  }
  return 1;
}

static int SameBytes(const void *First, const void *Second, size_t Count) {
  const uint8_t *A = (const uint8_t *)First;
  const uint8_t *B = (const uint8_t *)Second;
  for (size_t Index = 0; Index < Count; ++Index) {
    if (A[Index] != B[Index]) {
      return 0;
    }
  }
  return 1;
}

/* Must run while the first instance is the only one loaded and before any context exists: it
   expects a single item request and an area that is clear behind its first header. */
static void CheckPlacement(QemuClient *Client) {
  uint8_t *Item = Client->SharedItem;
  uint8_t *Area = AreaOf(Client);
  CHECK_EQ(SharedMemoryAllocItemCalls(), 1, "the driver asked for the item once");
  CHECK_EQ(SharedMemoryLastItem(), 404, "item number 404");
  CHECK_EQ(SharedMemoryLastSize(), 8192, "item size 8192");
  CHECK_EQ((uintptr_t)Item % 4096, 8, "the item is 8 bytes past a multiple of 4096");
  CHECK_EQ(ReadWord(Item), 4088, "offset word 4088 at the item's first byte");
  /* The offset word takes 4 bytes, so 4 + 4084 reaches the area at 4088. The bytes still hold the
     0xA5 fill unless the driver wrote outside its parts. */
  CHECK(BytesAre(Item + 4, 4084, 0xA5), "bytes between the offset word and the area untouched");
  /* The area ends at 4088 + 4096 = 8184, which leaves 8 bytes of the 8192-byte item to watch. */
  CHECK(BytesAre(Item + 4088 + 4096, 8, 0xA5), "bytes after the area untouched");
  CHECK_EQ(ReadWord(Area), 32, "first header size 32");
  /* The name field follows the size word and ends where the lock word begins at 16. The explicit
     \0 makes the comparison cover the terminator: 11 letters and one zero are 12 bytes. */
  CHECK(SameBytes(Area + 4, "zelspinlock\0", 12), "first header name \"zelspinlock\"");
  CHECK_EQ(ReadWord(Area + 16), 0, "area lock free");
  /* Cleared memory is what marks the end of the contexts in a fresh area, so the first allocation
     lands directly behind the 32-byte header. */
  CHECK(BytesAre(Area + 32, 4096 - 32, 0), "rest of a fresh area cleared");
  Say("shared item at %p: offset word %u, area at %p, first header \"%s\" size %u", (void *)Item,
      ReadWord(Item), (void *)Area, (const char *)(Area + 4), ReadWord(Area));
}

/* Leaves "qemu.demo" with a byte pattern and "qemu.second" in the area. CheckSecondLoad relies on
   their names, sizes and order. */
static void CheckContexts(QemuClient *Client) {
  ZelSysFuncTable *Funcs = Client->Funcs;
  uint8_t *Area = AreaOf(Client);
  void *Context = NULL;
  CHECK_EQ(Funcs->AllocSharedContext("qemu.demo", 100, 0, &Context), RES_OK,
           "a context is created");
  /* The returned pointer is the start of the context's own header, not of its payload, which is
     why the size can be read from the same address below. */
  CHECK(Context == Area + 32, "it follows the area's own header");
  /* 100 is not a multiple of 16; the next one is 112. This is also the distance to the following
     context. */
  CHECK_EQ(ReadWord(Area + 32), 112, "its size is rounded up to 112");
  CHECK_EQ((uintptr_t)Context % 16, 0, "it is 16-byte aligned");
  Say("context \"qemu.demo\" created at %p, size %u", Context, ReadWord(Area + 32));
  /* Writes the values 32 to 111 into the payload and leaves the context's 32-byte header alone.
     CheckSecondLoad reads the same pattern back through its own load of the driver. */
  for (int Index = 32; Index < 112; ++Index) {
    Area[32 + Index] = (uint8_t)Index;
  }

  void *Found = NULL;
  CHECK_EQ(Funcs->FindSharedContext("qemu.demo", &Found), RES_OK, "it is found by name");
  CHECK(Found == Context, "found at the same address");
  /* Cleared so that the pointer from the lookup before cannot pass for the result of this one. */
  Found = NULL;
  CHECK_EQ(Funcs->FindSharedContext("qemu", &Found), RES_OK, "and by a beginning of its name");
  CHECK(Found == Context, "by prefix at the same address");
  /* Preset to a non-null address, so that the null the driver must write for a missing name can be
     seen. */
  Found = Area;
  CHECK_EQ(Funcs->FindSharedContext("absent", &Found), RES_FAIL, "a missing name is not found");
  CHECK(Found == NULL, "a missing name writes null");
  Say("context \"qemu.demo\" found by name and by prefix at %p", Context);

  SayDeliberate("context \"qemu.demo\" asked for again with another size");
  size_t Mark = DriverConsoleMark();
  /* Area serves as a marker: it is no context's address, so any write to Out by the refused call
     would show. */
  void *Out = Area;
  /* 200 rounds up to 208, which differs from the stored 112. The comparison is between rounded
     sizes, as the message below shows. */
  CHECK_EQ(Funcs->AllocSharedContext("qemu.demo", 200, 0, &Out), RES_FAIL,
           "the same name with another size is refused");
  CHECK(Out == Area, "the refused request leaves out alone");
  CHECK_EQ(DriverConsoleCount(
               Mark, "Previously allocated context size=112 different from expected size=208\r\n"),
           1, "the size mismatch is reported with both sizes");

  /* Another processor holds the area lock. */
  volatile uint32_t *Lock = (volatile uint32_t *)(Area + 16);
  *Lock = CONTEXT_LOCK_HELD;
  Mark = DriverConsoleMark();
  Out = Area;
  /* Nothing here will release the lock during the call, so the driver has to give up by itself. If
     it waited without limit, the client would hang at this point. */
  CHECK_EQ(Funcs->AllocSharedContext("qemu.locked", 32, 0, &Out), RES_FAIL,
           "allocation fails while another party holds the lock");
  /* "qemu.demo" exists, so the failure can come only from the lock. Unlike a missing name, which
     writes null, a held lock must leave Out as it was. */
  CHECK_EQ(Funcs->FindSharedContext("qemu.demo", &Out), RES_FAIL,
           "lookup fails while another party holds the lock");
  CHECK(Out == Area, "out is not written while the lock is held");
  /* The driver may clear the lock only if it took it; clearing it here would release another
     party's hold. */
  CHECK_EQ(*Lock, CONTEXT_LOCK_HELD, "the other party's lock value is kept");
  /* The mark is the fill level of the captured console, so an equal value means that not a single
     byte was printed by either call. */
  CHECK_EQ(DriverConsoleMark(), Mark, "nothing is printed for a held lock");
  *Lock = 0;

  void *Second = NULL;
  CHECK_EQ(Funcs->AllocSharedContext("qemu.second", 64, 0, &Second), RES_OK,
           "a second context is created");
  /* The first context starts at 32 and takes 112 bytes, so the second starts at 144. The refused
     requests above must not have used up any space. */
  CHECK(Second == Area + 32 + 112, "behind the first");
  CHECK_EQ(*Lock, 0, "the lock is free after every call");
}

void RunSharedAreaChecks(QemuClient *Client) {
  CheckPlacement(Client);
  CheckContexts(Client);
}

/* ------------------------------------------------------------------ */
/* Further instances                                                   */
/* ------------------------------------------------------------------ */

static void CheckSecondLoad(QemuClient *Client, DriverInstance *Second) {
  uint8_t *Area = AreaOf(Client);
  /* Compared as a difference, because the first instance has already asked for the item. */
  const int CallsBefore = SharedMemoryAllocItemCalls();
  /* Covers the area's header and both contexts, 32 + 112 + 64 = 208 bytes, and 48 free bytes
     behind them. A start-up that cleared or rebuilt the area would show in it. */
  uint8_t Before[256];
  for (size_t Index = 0; Index < sizeof Before; ++Index) {
    Before[Index] = Area[Index];
  }

  Say("loading ZelSys.efi again on the same item");
  if (!CHECK_EQ(StartDriverInstance(Client, Second), EFI_SUCCESS, "a second instance loads") ||
      !CHECK(Second->Protocol != NULL, "the second instance installs its own table")) {
    return;
  }
  CHECK_EQ(Second->Status, EFI_SUCCESS, "second start-up status is 0");
  CHECK(Second->Protocol != Client->Driver.Protocol, "the instances have separate tables");
  CHECK_EQ(SharedMemoryAllocItemCalls(), CallsBefore + 1, "the second instance asks for the item");
  /* Must be checked before this instance allocates: "qemu.third" below changes the bytes from
     offset 208 on, which lie within the copy. */
  CHECK(SameBytes(Area, Before, sizeof Before), "the marked area is left as it was");

  void *Found = NULL;
  CHECK_EQ(Second->Protocol->Funcs.FindSharedContext("qemu.demo", &Found), RES_OK,
           "the second instance finds the first one's context");
  CHECK(Found == Area + 32, "at the same address");
  int PayloadOk = 1;
  for (int Index = 32; Index < 112; ++Index) {
    /* Compares with the values CheckContexts wrote, 32 to 111, and skips the context's header. A
       single differing byte makes the result 0 for good. */
    PayloadOk &= Area[32 + Index] == (uint8_t)Index;
  }
  CHECK(PayloadOk, "its payload is intact");

  void *Third = NULL;
  CHECK_EQ(Second->Protocol->Funcs.AllocSharedContext("qemu.third", 48, 0, &Third), RES_OK,
           "the second instance creates a context");
  /* The start is 32 + 112 + 64 = 208, behind contexts that this instance did not create itself. It
     must therefore have walked the headers in the area. */
  CHECK(Third == Area + 32 + 112 + 64, "behind the existing ones");
  Found = NULL;
  /* The opposite direction: the first instance sees a context added after its own start-up, so it
     has to search the area anew at each lookup. */
  CHECK_EQ(Client->Funcs->FindSharedContext("qemu.third", &Found), RES_OK,
           "the first instance finds it");
  CHECK(Found == Third, "at the same address");
  Say("second instance: status 0x%llx, found \"qemu.demo\" at %p with its payload", Second->Status,
      (void *)(Area + 32));
}

/* Takes the protocol away for the length of one driver start and puts it back. The second instance
   is needed just to show that the third one's table is a different one. */
static void CheckLoadWithoutSharedMemory(QemuClient *Client, const DriverInstance *Second) {
  DriverInstance Third;
  if (!CHECK_EQ(SharedMemoryUninstall(Client), EFI_SUCCESS,
                "the shared-memory protocol is withdrawn")) {
    return;
  }
  const int CallsBefore = SharedMemoryAllocItemCalls();
  const size_t Mark = DriverConsoleMark();
  SayDeliberate("loading ZelSys.efi without the shared-memory protocol");
  const EFI_STATUS Status = StartDriverInstance(Client, &Third);
  if (!CHECK_EQ(Status, EFI_SUCCESS, "a third instance loads") ||
      !CHECK(Third.Protocol != NULL, "its table stays installed")) {
    /* The protocol goes back before the early return, so that the later checks find the platform
       as they expect it. */
    SharedMemoryInstall(Client);
    return;
  }
  /* On a 64-bit platform the error bit is bit 63. 0x80000000 has bit 31 set instead, so EFI_ERROR
     is false for it and the firmware keeps the image loaded. */
  CHECK_EQ(Third.Status, 0x0000000080000000ull, "start-up status 0x80000000 (a warning)");
  CHECK(Third.Protocol != Client->Driver.Protocol && Third.Protocol != Second->Protocol,
        "a table of its own");
  /* 0xE is the code of EFI_NOT_FOUND without its error bit. One failure leads to two messages,
     this one for the protocol and the next for the item. */
  CHECK_EQ(DriverConsoleCount(Mark, "Unable to locate smem protocol; status=0xE\r\n"), 1,
           "the protocol failure is printed once");
  CHECK_EQ(DriverConsoleCount(Mark, "Unable to locate shared memory; status=0xE\r\n"), 1,
           "the item failure is printed once");
  CHECK_EQ(SharedMemoryAllocItemCalls(), CallsBefore, "no item is asked for");

  const ZelSysFuncTable *Funcs = &Third.Protocol->Funcs;
  const size_t After = DriverConsoleMark();
  /* Any known address would do as a marker; the calls below must not replace it. */
  void *Out = Client->SharedItem;
  CHECK_EQ(Funcs->AllocSharedContext("qemu.demo", 100, 0, &Out), RES_FAIL, "slot 37 returns -1");
  CHECK_EQ(Funcs->FindSharedContext("qemu.demo", &Out), RES_FAIL, "slot 38 returns -1");
  CHECK(Out == Client->SharedItem, "out is left alone");
  ZelSysFuncTable *Table = NULL;
  /* Registration does not depend on the shared area, so it must succeed in an instance that
     started with the warning. */
  CHECK_EQ(Third.Protocol->RegisterModule(NULL, NULL, &Table), RES_OK, "registration still works");
  CHECK(Table == &Third.Protocol->Funcs, "with its own function table");

  /* The protocol comes back; the instance never retries. */
  CHECK_EQ(SharedMemoryInstall(Client), EFI_SUCCESS, "the shared-memory protocol is back");
  /* The context exists and the protocol is available again, so a repeated set-up would find it. A
     failure shows that the instance keeps the outcome of its start-up. */
  CHECK_EQ(Funcs->FindSharedContext("qemu.demo", &Out), RES_FAIL, "the set-up is not retried");
  /* After was taken behind the start-up messages, so the comparison covers the refused calls, the
     registration and the lookup after the protocol's return. */
  CHECK_EQ(DriverConsoleMark(), After, "the failing calls print nothing");
  Say("third instance: status 0x%llx, shared contexts refused, registration works", Third.Status);
}

static void CheckNoUnload(QemuClient *Client) {
  /* Here an error is the outcome wanted. Any error code passes, and the value is only printed. */
  const EFI_STATUS Status = Client->BootServices->UnloadImage(Client->Driver.Image);
  CHECK(EFI_ERROR(Status), "the firmware refuses to unload the driver");
  void *Located = NULL;
  CHECK_EQ(Client->BootServices->LocateProtocol(&kZelSysGuid, NULL, &Located), EFI_SUCCESS,
           "the service table stays installed");
  void *Found = NULL;
  /* Calling into the driver after the refused unload shows that the attempt did not take down its
     state either. */
  CHECK_EQ(Client->Funcs->FindSharedContext("qemu.demo", &Found), RES_OK,
           "the first instance keeps working");
  Say("unload refused with status 0x%llx; the table stays", Status);
}

/* ------------------------------------------------------------------ */
/* An item 3 bytes below a multiple of 4096                            */
/* ------------------------------------------------------------------ */

/* The offset word of such an item would overlap the area's first header,
 * so the driver refuses it as an item it could not have. The item holds
 * garbage and an area another party set up where the area would begin. */
#define MISPLACED_BELOW 3
/* The number of bytes watched on either side of the item, so that a write just outside it is
   caught too. */
#define MISPLACED_GUARD 64

/* Must be set before the protocol below is installed, since MisplacedAllocItem hands it to whoever
   asks. */
static uint8_t *gMisplacedItem;
static int gMisplacedAllocCalls;

/* Counts refused requests as well, so a call count of 1 also rules out a retry with other
   arguments. */
static EFI_STATUS EFIAPI MisplacedAllocItem(uint32_t Item, uint32_t Size, void **Address) {
  ++gMisplacedAllocCalls;
  if (Item != SHARED_AREA_ITEM_ID || Size > SHARED_AREA_ITEM_SIZE) {
    return EFI_NOT_FOUND;
  }
  *Address = gMisplacedItem;
  return EFI_SUCCESS;
}

static SharedMemoryProtocol gMisplacedMemory = {0, MisplacedAllocItem};

static void FormatLine(char *Buffer, size_t Size, const char *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  FormatText(Buffer, Size, Format, Args);
  va_end(Args);
}

static void CheckMisplacedItem(QemuClient *Client) {
  EFI_BOOT_SERVICES *Boot = Client->BootServices;
  const size_t Span = SHARED_AREA_ITEM_SIZE + 2 * MISPLACED_GUARD;
  uint8_t *Block = NULL;
  uint8_t *Copy = NULL;
  if (!CHECK_EQ(Boot->AllocatePool(EfiBootServicesData, (uint64_t)4 * SHARED_AREA_ALIGNMENT,
                                   (void **)&Block),
                EFI_SUCCESS, "memory for a misplaced item") ||
      !CHECK_EQ(Boot->AllocatePool(EfiBootServicesData, Span, (void **)&Copy), EFI_SUCCESS,
                "memory for its copy")) {
    return;
  }
  uint8_t *Boundary = (uint8_t *)(((uintptr_t)Block + (uintptr_t)2 * SHARED_AREA_ALIGNMENT - 1) &
                                  ~(uintptr_t)(SHARED_AREA_ALIGNMENT - 1));
  /* The item starts 3 bytes ahead of the boundary, but the offset word needs 4. Its last byte
     would fall on Boundary[0], the size word of the area's first header. */
  gMisplacedItem = Boundary - MISPLACED_BELOW;
  uint8_t *Watched = gMisplacedItem - MISPLACED_GUARD;
  for (size_t Index = 0; Index < Span; ++Index) {
    /* The value changes from byte to byte, so a fill with one value or a copy shifted by a few
       bytes would show in the comparison. */
    Watched[Index] = (uint8_t)(0xA5 ^ Index);
  }
  /* Another party's area at the boundary: first header, lock free, and one
   * context "peer" of 64 bytes. */
  static const uint8_t Header[16] = {32,  0,   0,   0,   'z', 'e', 'l', 's',
                                     'p', 'i', 'n', 'l', 'o', 'c', 'k', 0};
  /* The same layout as the area's header: a size word, here 64, followed by the name padded with
     zeros to 12 bytes. */
  static const uint8_t Peer[16] = {64, 0, 0, 0, 'p', 'e', 'e', 'r', 0, 0, 0, 0, 0, 0, 0, 0};
  for (size_t Index = 0; Index < 16; ++Index) {
    Boundary[Index] = Header[Index];
    Boundary[32 + Index] = Peer[Index];
  }
  /* Bytes 16 to 19 hold the lock word in the area's header. They are cleared because the pattern
     written above would otherwise read as a lock that is held. */
  for (size_t Index = 16; Index < 20; ++Index) {
    Boundary[Index] = 0;
    Boundary[32 + Index] = 0;
  }
  /* Copied after the other party's area is in place and before the driver starts, so the later
     comparison covers that area as well. */
  for (size_t Index = 0; Index < Span; ++Index) {
    Copy[Index] = Watched[Index];
  }

  /* The platform's protocol has to go first. With both installed, the driver could find the
     platform's one and never see the misplaced item. */
  if (!CHECK_EQ(SharedMemoryUninstall(Client), EFI_SUCCESS,
                "the platform's shared-memory protocol is withdrawn")) {
    return;
  }
  EFI_HANDLE Handle = NULL;
  const EFI_GUID Guid = SHARED_MEMORY_PROTOCOL_GUID_INIT;
  if (!CHECK_EQ(
          Boot->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, &gMisplacedMemory),
          EFI_SUCCESS, "a shared-memory protocol with a misplaced item is installed")) {
    SharedMemoryInstall(Client);
    return;
  }
  SayDeliberate("loading ZelSys.efi on an item %d bytes below a multiple of 4096 at %p",
                MISPLACED_BELOW, (void *)gMisplacedItem);
  const size_t Mark = DriverConsoleMark();
  DriverInstance Fourth;
  const EFI_STATUS Status = StartDriverInstance(Client, &Fourth);
  if (CHECK_EQ(Status, EFI_SUCCESS, "a fourth instance loads") &&
      CHECK(Fourth.Protocol != NULL, "its table stays installed")) {
    /* The same status as without any shared memory: a bad item costs the shared contexts but not
       the rest of the driver. */
    CHECK_EQ(Fourth.Status, 0x0000000080000000ull, "start-up status 0x80000000 (a warning)");
    CHECK_EQ(gMisplacedAllocCalls, 1, "the item is asked for once");
    char Line[128];
    /* The address depends on where the pool memory lies, so the expected line is built at run
       time. */
    FormatLine(Line, sizeof Line,
               "Shared memory item at 0x%llX leaves no room for the area offset\r\n",
               (uint64_t)(uintptr_t)gMisplacedItem);
    CHECK_EQ(DriverConsoleCount(Mark, Line), 1, "the misplaced item is reported");
    /* 0x3 is the code of EFI_UNSUPPORTED without its error bit. It sets this case apart from the
       0xE of a protocol that is not there. */
    CHECK_EQ(DriverConsoleCount(Mark, "Unable to locate shared memory; status=0x3\r\n"), 1,
             "as shared memory that could not be had");
    const ZelSysFuncTable *Funcs = &Fourth.Protocol->Funcs;
    void *Out = Client->SharedItem;
    CHECK_EQ(Funcs->AllocSharedContext("qemu.mis", 32, 0, &Out), RES_FAIL, "slot 37 returns -1");
    /* "peer" really lies in memory at the boundary. A driver that went on to use the area there
       could find it, so the failure shows that the item was given up. */
    CHECK_EQ(Funcs->FindSharedContext("peer", &Out), RES_FAIL, "slot 38 returns -1");
    CHECK(Out == Client->SharedItem, "out is left alone");
    /* Compared after both calls, so it covers them as well as the start-up. Neither the lock word
       nor the offset word may have been touched. */
    CHECK(SameBytes(Watched, Copy, Span), "not one byte of the item (or around it) is written");
    Say("fourth instance: status 0x%llx, the misplaced item refused untouched", Fourth.Status);
  }
  EFI_UNINSTALL_PROTOCOL_INTERFACE Uninstall =
      (EFI_UNINSTALL_PROTOCOL_INTERFACE)Boot->UninstallProtocolInterface;
  /* The uninstall call must name the same interface pointer that was installed, or the firmware
     does not find the entry. */
  CHECK_EQ(Uninstall(Handle, &Guid, &gMisplacedMemory), EFI_SUCCESS,
           "the misplaced item's protocol is withdrawn");
  CHECK_EQ(SharedMemoryInstall(Client), EFI_SUCCESS, "the platform's protocol is back");
}

/* Second is shared by the first two steps. The third and fourth instances start with the protocol
   changed, and each step puts the platform's protocol back for whatever follows. */
void RunInstanceChecks(QemuClient *Client) {
  DriverInstance Second;
  CheckSecondLoad(Client, &Second);
  CheckLoadWithoutSharedMemory(Client, &Second);
  CheckNoUnload(Client);
  CheckMisplacedItem(Client);
}
