/*
 * The platform side of the QEMU client: console output and checks, the
 * serial port handed to the driver, the hand-off-block list with the
 * library-loader block, the shared-memory protocol, and loading the driver.
 */
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "qemu/client.h"

/* ------------------------------------------------------------------ */
/* Console output                                                      */
/* ------------------------------------------------------------------ */

static EFI_SYSTEM_TABLE *gSystem;
/* Zero hides the lines of passing checks; failures and totals are printed either way. */
static int gVerbose;

/* Has to run before any output, since WriteText goes through gSystem. It may be called again to
   change the verbosity, as the entry code does once it knows whether this is a demo run. */
void ClientOutputInit(EFI_SYSTEM_TABLE *SystemTable, int Verbose) {
  gSystem = SystemTable;
  gVerbose = Verbose;
}

/* Writes ASCII text; a line feed goes out as carriage return + line feed. */
static void WriteText(const char *Text, size_t Length) {
  /* One character adds at most two units. The fullest case is 125 units plus a line feed, which
     gives 127, and the terminator then goes to index 127, inside the 130. */
  CHAR16 Chunk[130];
  size_t Used = 0;
  for (size_t Index = 0; Index < Length; ++Index) {
    const char C = Text[Index];
    if (C == '\n') {
      Chunk[Used++] = '\r';
    }
    /* The step through uint8_t prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9. */
    Chunk[Used++] = (CHAR16)(uint8_t)C;
    if (Used >= 126) {
      Chunk[Used] = 0;
      gSystem->ConOut->OutputString(gSystem->ConOut, Chunk);
      Used = 0;
    }
  }
  if (Used > 0) {
    Chunk[Used] = 0;
    gSystem->ConOut->OutputString(gSystem->ConOut, Chunk);
  }
}

size_t TextLength(const char *Text) {
  size_t Length = 0;
  while (Text[Length] != '\0') {
    ++Length;
  }
  return Length;
}

/* The loop stops at the first difference or at the end of First, and the characters there decide.
   For "ab" and "abc" it stops at index 2, where the terminator differs from 'c', so the result is
   0. */
int TextEqual(const char *First, const char *Second) {
  size_t Index = 0;
  while (First[Index] != '\0' && First[Index] == Second[Index]) {
    ++Index;
  }
  return First[Index] == Second[Index];
}

/* Bounded output buffer for FormatText. Used counts the stored characters without the terminator. */
typedef struct Sink {
  char *Buffer;
  size_t Size;
  size_t Used;
} Sink;

/* Keeps one byte free for the terminator and silently drops what does not fit. A Size of 4 takes
   three characters; a Size of 0 takes none. */
static void Put(Sink *Out, char C) {
  if (Out->Used + 1 < Out->Size) {
    Out->Buffer[Out->Used++] = C;
  }
}

/* Collects the digits lowest first and emits them in reverse. Width is a minimum that includes the
   sign. The sign goes before zero padding but after space padding: -5 in width 4 gives "-005" or "
   -5". */
static void PutNumber(Sink *Out, uint64_t Value, unsigned Radix, int Upper, int Negative,
                      unsigned Width, char Pad) {
  /* A 64-bit value needs at most 20 decimal digits, so 24 is enough for the radixes 10 and 16 used
     here. */
  char Digits[24];
  unsigned Count = 0;
  const char *Set = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  /* The body runs at least once, so a value of 0 still produces the digit "0". */
  do {
    Digits[Count++] = Set[Value % Radix];
    Value /= Radix;
  } while (Value != 0);
  unsigned Length = Count + (Negative ? 1u : 0u);
  if (Negative && Pad == '0') {
    Put(Out, '-');
  }
  for (; Length < Width; ++Length) {
    Put(Out, Pad);
  }
  if (Negative && Pad != '0') {
    Put(Out, '-');
  }
  while (Count > 0) {
    Put(Out, Digits[--Count]);
  }
}

/* Small printf subset: s, c, d, u, x, X, p and %%, with optional zero padding, width and ll. Width
   has no effect on s and c. It returns the number of characters stored, not the length the full
   text would have had, so callers can use the result as an index. */
size_t FormatText(char *Buffer, size_t Size, const char *Format, va_list Args) {
  Sink Out = {Buffer, Size, 0};
  for (const char *F = Format; *F != '\0'; ++F) {
    if (*F != '%') {
      Put(&Out, *F);
      continue;
    }
    ++F;
    char Pad = ' ';
    unsigned Width = 0;
    int Long = 0;
    if (*F == '0') {
      Pad = '0';
      ++F;
    }
    while (*F >= '0' && *F <= '9') {
      Width = Width * 10 + (unsigned)(*F - '0');
      ++F;
    }
    if (F[0] == 'l' && F[1] == 'l') {
      Long = 1;
      F += 2;
    }
    switch (*F) {
      case 's': {
        const char *Text = va_arg(Args, const char *);
        if (Text == NULL) {
          Text = "(null)";
        }
        while (*Text != '\0') {
          Put(&Out, *Text++);
        }
        break;
      }
      case 'c':
        Put(&Out, (char)va_arg(Args, int));
        break;
      case 'd': {
        const int64_t Value = Long ? va_arg(Args, int64_t) : va_arg(Args, int);
        /* Negating in unsigned arithmetic keeps the most negative value defined: INT64_MIN gives
           the magnitude 0x8000000000000000. */
        const uint64_t Magnitude = Value < 0 ? (uint64_t)0 - (uint64_t)Value : (uint64_t)Value;
        PutNumber(&Out, Magnitude, 10, 0, Value < 0, Width, Pad);
        break;
      }
      case 'u':
        PutNumber(&Out, Long ? va_arg(Args, uint64_t) : va_arg(Args, unsigned), 10, 0, 0, Width,
                  Pad);
        break;
      case 'x':
      case 'X':
        PutNumber(&Out, Long ? va_arg(Args, uint64_t) : va_arg(Args, unsigned), 16, *F == 'X', 0,
                  Width, Pad);
        break;
      case 'p':
        /* The width counts only the digits after "0x". */
        Put(&Out, '0');
        Put(&Out, 'x');
        PutNumber(&Out, (uint64_t)(uintptr_t)va_arg(Args, void *), 16, 1, 0, Width, Pad);
        break;
      case '%':
        Put(&Out, '%');
        break;
      case '\0':
        /* Steps back so that the loop's ++F lands on the terminator again instead of running past
           the end of a format that stops inside a conversion. */
        --F;
        break;
      default:
        /* An unknown conversion is echoed and takes no argument, so the next known one reads the
           argument meant for it. */
        Put(&Out, '%');
        Put(&Out, *F);
        break;
    }
  }
  if (Out.Size > 0) {
    Out.Buffer[Out.Used] = '\0';
  }
  return Out.Used;
}

/* Builds the whole line first so that it goes out through one WriteText call. Text that does not
   fit is cut, but the line feed is kept. The prefix is copied without a bound, so it must stay
   short. */
static void PrintLine(const char *Prefix, const char *Format, va_list Args) {
  char Line[320];
  size_t Length = TextLength(Prefix);
  for (size_t Index = 0; Index < Length; ++Index) {
    Line[Index] = Prefix[Index];
  }
  /* The extra byte held back is for the line feed, which replaces the terminator. With the
     9-character client prefix the text gets 310 bytes, so at most 309 characters, and the line
     feed lands at index 318 at the latest. */
  Length += FormatText(Line + Length, sizeof Line - Length - 1, Format, Args);
  Line[Length++] = '\n';
  WriteText(Line, Length);
}

void Say(const char *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  PrintLine("[client] ", Format, Args);
  va_end(Args);
}

void Print(const char *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  PrintLine("", Format, Args);
  va_end(Args);
}

/* ------------------------------------------------------------------ */
/* Checks                                                              */
/* ------------------------------------------------------------------ */

static int gPassed;
static int gFailed;

/* Accepts both slash kinds, so "qemu/a.c" and "qemu\a.c" both give "a.c". A path without a
   separator comes back whole. The result points into Path. */
static const char *BaseName(const char *Path) {
  const char *Name = Path;
  for (const char *P = Path; *P != '\0'; ++P) {
    if (*P == '/' || *P == '\\') {
      Name = P + 1;
    }
  }
  return Name;
}

/* Returns Ok unchanged so that a caller can stop when a check it depends on has failed. */
int CheckRecord(int Ok, const char *What, const char *File, int Line) {
  if (Ok) {
    ++gPassed;
    if (gVerbose) {
      Print("[check] ok   %s", What);
    }
  } else {
    ++gFailed;
    Print("[check] FAIL %s (%s:%d)", What, BaseName(File), Line);
  }
  return Ok;
}

int CheckRecordEq(uint64_t Actual, uint64_t Expected, const char *What, const char *File,
                  int Line) {
  if (Actual == Expected) {
    return CheckRecord(1, What, File, Line);
  }
  /* Counted here and not through CheckRecord, so the failure is counted once and its single line
     can show both values. */
  ++gFailed;
  Print("[check] FAIL %s: got 0x%llx, expected 0x%llx (%s:%d)", What, Actual, Expected,
        BaseName(File), Line);
  return 0;
}

void ReportTotals(void) { Print("%d passed, %d failed", gPassed, gFailed); }

/* ------------------------------------------------------------------ */
/* Serial port handed to the driver                                    */
/* ------------------------------------------------------------------ */

#define CAPTURE_SIZE 65536
/* The extra byte holds the terminator when the capture is full. Shared writes store no terminator;
   they rely on the array starting out zeroed and on the fill level never going down. */
static char gCapture[CAPTURE_SIZE + 1];
static size_t gCaptured;
static char gLine[256];
static size_t gLineUsed;

/* Shows the pending driver line with its prefix. */
static void ShowDriverLine(void) {
  /* Blank driver lines are not shown, though their bytes remain in the capture. */
  if (gLineUsed == 0) {
    return;
  }
  /* Room for the 9-character prefix, a full 256-character line and the line feed: 266 of 268
     bytes. */
  char Out[sizeof gLine + 12];
  const char *Prefix = "[ZelSys] ";
  size_t Length = 0;
  while (Prefix[Length] != '\0') {
    Out[Length] = Prefix[Length];
    ++Length;
  }
  for (size_t Index = 0; Index < gLineUsed; ++Index) {
    Out[Length++] = gLine[Index];
  }
  Out[Length++] = '\n';
  WriteText(Out, Length);
  gLineUsed = 0;
}

static int gCaptureOverflow;
/* Doubles as the mode switch: while it is non-NULL, serial writes take the shared path. */
static DriverWriteHook gSharedHook;

/* While the port is shared by several processors: each write reserves its
 * bytes with a compare-and-swap on the fill level and copies them there, so
 * it stays whole and in one piece; nothing goes to the firmware console
 * (only the boot processor may call the firmware). A write that does not
 * fit is dropped whole and marks the overflow. */
static uint64_t CaptureSharedWrite(const uint8_t *Buffer, uint64_t Length) {
  size_t Start = __atomic_load_n(&gCaptured, __ATOMIC_RELAXED);
  /* A failed exchange reloads Start with the current fill level, so the room check is repeated
     against the new value before the next try. */
  do {
    /* Start never exceeds CAPTURE_SIZE, so the subtraction cannot wrap, while adding a huge Length
       to Start could. At a fill level of 65530 a write of 6 bytes fits and one of 7 is dropped. */
    if (Length > CAPTURE_SIZE - Start) {
      __atomic_store_n(&gCaptureOverflow, 1, __ATOMIC_RELAXED);
      return Length;
    }
  } while (!__atomic_compare_exchange_n(&gCaptured, &Start, Start + (size_t)Length, 1,
                                        __ATOMIC_RELAXED, __ATOMIC_RELAXED));
  /* The fill level has already risen before these bytes arrive, so the capture should be read only
     once the writers are done. */
  for (uint64_t Index = 0; Index < Length; ++Index) {
    gCapture[Start + Index] = (char)Buffer[Index];
  }
  gSharedHook((const char *)Buffer, Length);
  return Length;
}

/* Shows the pending partial line first, because shared writes bypass the line buffer. The release
   store pairs with the acquire load in CaptureSerialWrite, so a processor that sees the hook also
   sees what was written before it was set. NULL returns to line-by-line display. */
void DriverConsoleShare(DriverWriteHook Hook) {
  ShowDriverLine();
  __atomic_store_n(&gSharedHook, Hook, __ATOMIC_RELEASE);
}

/* Unshared writes go two ways: raw into the capture for the checks, and line by line to the
   console. Length is returned even when the capture is full, so the driver sees no short write. */
static uint64_t EFIAPI CaptureSerialWrite(const uint8_t *Buffer, uint64_t Length) {
  const DriverWriteHook Hook = __atomic_load_n(&gSharedHook, __ATOMIC_ACQUIRE);
  if (Hook != NULL) {
    return CaptureSharedWrite(Buffer, Length);
  }
  for (uint64_t Index = 0; Index < Length; ++Index) {
    const char C = (char)Buffer[Index];
    if (gCaptured < CAPTURE_SIZE) {
      gCapture[gCaptured++] = C;
      /* Terminated after each byte, since the readers scan the capture as a string. */
      gCapture[gCaptured] = '\0';
    } else {
      gCaptureOverflow = 1;
    }
    if (C == '\n') {
      /* The line feed itself is not stored; ShowDriverLine adds its own. Carriage returns are
         skipped because WriteText supplies them. */
      ShowDriverLine();
    } else if (C != '\r') {
      if (gLineUsed == sizeof gLine) {
        /* A line longer than 256 characters is shown in pieces, each with the prefix. */
        ShowDriverLine();
      }
      gLine[gLineUsed++] = C;
    }
  }
  return Length;
}

/* Brings out a partial line such as a prompt. While the port is shared the line buffer is already
   empty, so this writes nothing to the firmware console. */
static uint64_t EFIAPI CaptureSerialFlush(void) {
  ShowDriverLine();
  return 0;
}

static uint64_t EFIAPI CaptureSerialControl(uint32_t Arg1, uint32_t Arg2) {
  (void)Arg1;
  (void)Arg2;
  return 0;
}

/* LoaderLookupLibrary hands this table to the driver. The initializers are positional, so their
   order must follow the structure; the slots set to 0 have no function behind them. */
static SerialPortInterface gSerialPort = {
    0, 0, CaptureSerialWrite, 0, 0, CaptureSerialFlush, CaptureSerialControl,
};

/* Take a mark before an action and pass it to DriverConsoleSince or DriverConsoleCount to look
   only at the output that came after. */
size_t DriverConsoleMark(void) { return gCaptured; }

int DriverConsoleOverflowed(void) { return gCaptureOverflow; }

/* A mark past the fill level is clamped and gives an empty string. The pointer leads into the live
   capture, so later unshared output extends the text. */
const char *DriverConsoleSince(size_t Mark) {
  return gCapture + (Mark <= gCaptured ? Mark : gCaptured);
}

/* Tries each start position, so overlapping matches count: "aa" occurs twice in "aaa". An empty
   Text gives 0. */
int DriverConsoleCount(size_t Mark, const char *Text) {
  const char *Since = DriverConsoleSince(Mark);
  const size_t Length = TextLength(Text);
  int Count = 0;
  if (Length == 0) {
    return 0;
  }
  for (const char *P = Since; *P != '\0'; ++P) {
    size_t Index = 0;
    while (Index < Length && P[Index] == Text[Index]) {
      ++Index;
    }
    if (Index == Length) {
      ++Count;
    }
  }
  return Count;
}

/* ------------------------------------------------------------------ */
/* Library loader and the hand-off-block list                          */
/* ------------------------------------------------------------------ */

static int gLookups;

static EFI_STATUS EFIAPI LoaderLookupLibrary(const char *Name, uint32_t Flags, void **Interface) {
  (void)Flags;
  /* Counts failed lookups too. */
  ++gLookups;
  if (Name != NULL && TextEqual(Name, "SerialPort Lib")) {
    *Interface = &gSerialPort;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

/* Static because the hand-off block stores its address, which must stay valid while the driver
   runs. */
static LibraryLoader gLoader = {0, 0, LoaderLookupLibrary};

int LibraryLookups(void) { return gLookups; }

static int SameGuid(const EFI_GUID *First, const EFI_GUID *Second) {
  const uint8_t *A = (const uint8_t *)First;
  const uint8_t *B = (const uint8_t *)Second;
  for (size_t Index = 0; Index < sizeof(EFI_GUID); ++Index) {
    if (A[Index] != B[Index]) {
      return 0;
    }
  }
  return 1;
}

/* Installs a copy of the firmware's hand-off-block list with the
 * library-loader block added before its end. */
EFI_STATUS InstallHobListWithLoader(QemuClient *Client) {
  static const EFI_GUID HobListGuid = HOB_LIST_GUID_INIT;
  static const EFI_GUID LoaderGuid = LIBRARY_LOADER_HOB_GUID_INIT;
  const EFI_SYSTEM_TABLE *System = Client->SystemTable;
  const uint8_t *Original = NULL;
  /* There is no early exit, so the last matching entry wins. */
  for (uint64_t Index = 0; Index < System->NumberOfTableEntries; ++Index) {
    if (SameGuid(&System->ConfigurationTable[Index].VendorGuid, &HobListGuid)) {
      Original = (const uint8_t *)System->ConfigurationTable[Index].VendorTable;
    }
  }
  if (Original == NULL) {
    return EFI_NOT_FOUND;
  }
  size_t Length = 0;
  for (;;) {
    const EFI_HOB_GENERIC_HEADER *Hob = (const EFI_HOB_GENERIC_HEADER *)(Original + Length);
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      break;
    }
    /* HobLength includes the header, so a smaller value is malformed, and 0 would keep the walk in
       place forever. The 64 MiB limit ends a walk through a list without an end marker. */
    if (Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER) || Length > (64u << 20)) {
      return EFI_LOAD_ERROR;
    }
    Length += Hob->HobLength;
  }
  /* The GUID block header takes 24 bytes and the pointer 8, so the block is 32 bytes, which keeps
     the end marker 8-byte aligned. */
  const size_t LoaderHobSize = sizeof(EFI_HOB_GUID_TYPE) + sizeof(uint64_t);
  uint8_t *Copy = NULL;
  EFI_STATUS Status = Client->BootServices->AllocatePool(
      EfiBootServicesData, Length + LoaderHobSize + sizeof(EFI_HOB_GENERIC_HEADER), (void **)&Copy);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  /* Length is the offset of the old end marker, so the marker is not copied and the loader block
     takes its place. */
  for (size_t Index = 0; Index < Length; ++Index) {
    Copy[Index] = Original[Index];
  }
  EFI_HOB_GUID_TYPE *Loader = (EFI_HOB_GUID_TYPE *)(Copy + Length);
  Loader->Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  Loader->Header.HobLength = (uint16_t)LoaderHobSize;
  Loader->Header.Reserved = 0;
  Loader->Name = LoaderGuid;
  *(uint64_t *)(Loader + 1) = (uint64_t)(uintptr_t)&gLoader;
  EFI_HOB_GENERIC_HEADER *End = (EFI_HOB_GENERIC_HEADER *)(Copy + Length + LoaderHobSize);
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  End->Reserved = 0;
  /* Installing under a GUID already in the table replaces its pointer, so later lookups find the
     copy. The copy must therefore stay allocated. */
  return Client->BootServices->InstallConfigurationTable(&HobListGuid, Copy);
}

/* ------------------------------------------------------------------ */
/* Shared-memory protocol                                              */
/* ------------------------------------------------------------------ */

static const EFI_GUID gSharedMemoryGuid = SHARED_MEMORY_PROTOCOL_GUID_INIT;
static uint8_t *gItem404;
/* This counter and the two values below record refused requests as well, so checks can see exactly
   what the driver asked for. */
static int gAllocItemCalls;
static uint32_t gLastItem;
static uint32_t gLastSize;
static EFI_HANDLE gSharedMemoryHandle;

static EFI_STATUS EFIAPI SharedMemoryAllocItem(uint32_t Item, uint32_t Size, void **Address) {
  ++gAllocItemCalls;
  gLastItem = Item;
  gLastSize = Size;
  /* A smaller size than the item's is accepted, and each successful request gets the same address.
     Before SharedMemoryCreateItem has run, the request fails. */
  if (Item != SHARED_AREA_ITEM_ID || Size > SHARED_AREA_ITEM_SIZE || gItem404 == NULL) {
    return EFI_NOT_FOUND;
  }
  *Address = gItem404;
  return EFI_SUCCESS;
}

static SharedMemoryProtocol gSharedMemory = {0, SharedMemoryAllocItem};

/* The item lives for the whole run, so every instance of the driver sees the
 * same memory with its content, as later boot stages would. */
EFI_STATUS SharedMemoryCreateItem(QemuClient *Client) {
  uint8_t *Block = NULL;
  /* Rounding up costs at most the alignment less one byte and the shift below costs 8 more; the
     two extra alignment units cover both. */
  const EFI_STATUS Status = Client->BootServices->AllocatePool(
      EfiBootServicesData, SHARED_AREA_ITEM_SIZE + 2 * SHARED_AREA_ALIGNMENT, (void **)&Block);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  /* The mask works only for a power of two. With an alignment of 64, 0x1010 rounds up to 0x1040. */
  uintptr_t Address =
      ((uintptr_t)Block + SHARED_AREA_ALIGNMENT - 1) & ~(uintptr_t)(SHARED_AREA_ALIGNMENT - 1);
  /* The item starts 8 bytes past an aligned address, so its first aligned position is at offset
     SHARED_AREA_ALIGNMENT - 8. */
  gItem404 = (uint8_t *)(Address + 8);
  /* Memory as a fresh item might hold it: garbage, lock word free. */
  for (uint32_t Index = 0; Index < SHARED_AREA_ITEM_SIZE; ++Index) {
    gItem404[Index] = 0xA5;
  }
  /* The lock word sits 16 bytes after that first aligned position. It is cleared after the fill,
     which would otherwise leave it looking taken. */
  for (uint32_t Index = 0; Index < 4; ++Index) {
    gItem404[SHARED_AREA_ALIGNMENT - 8 + 16 + Index] = 0;
  }
  Client->SharedItem = gItem404;
  return EFI_SUCCESS;
}

EFI_STATUS SharedMemoryInstall(QemuClient *Client) {
  /* A NULL handle makes the firmware create a new one, which is kept because the uninstall needs
     it. */
  gSharedMemoryHandle = NULL;
  return Client->BootServices->InstallProtocolInterface(&gSharedMemoryHandle, &gSharedMemoryGuid,
                                                        EFI_NATIVE_INTERFACE, &gSharedMemory);
}

/* The firmware matches handle, GUID and table address, so all three must be those of the install.
   The item itself stays, and a later install offers the same memory. */
EFI_STATUS SharedMemoryUninstall(QemuClient *Client) {
  EFI_UNINSTALL_PROTOCOL_INTERFACE Uninstall =
      (EFI_UNINSTALL_PROTOCOL_INTERFACE)Client->BootServices->UninstallProtocolInterface;
  return Uninstall(gSharedMemoryHandle, &gSharedMemoryGuid, &gSharedMemory);
}

int SharedMemoryAllocItemCalls(void) { return gAllocItemCalls; }
uint32_t SharedMemoryLastItem(void) { return gLastItem; }
uint32_t SharedMemoryLastSize(void) { return gLastSize; }

/* ------------------------------------------------------------------ */
/* Loading the driver                                                  */
/* ------------------------------------------------------------------ */

static void *gDriverFile;
static uint64_t gDriverFileSize;

/* Finds the boot volume through the device the client was loaded from. The caller closes Root. */
static EFI_STATUS OpenVolume(QemuClient *Client, EFI_FILE_PROTOCOL **Root) {
  static const EFI_GUID LoadedImageGuid = LOADED_IMAGE_PROTOCOL_GUID_INIT;
  static const EFI_GUID FileSystemGuid = SIMPLE_FILE_SYSTEM_PROTOCOL_GUID_INIT;
  EFI_LOADED_IMAGE_PROTOCOL *Self = NULL;
  EFI_STATUS Status =
      Client->BootServices->HandleProtocol(Client->ImageHandle, &LoadedImageGuid, (void **)&Self);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = NULL;
  Status =
      Client->BootServices->HandleProtocol(Self->DeviceHandle, &FileSystemGuid, (void **)&Volume);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Volume->OpenVolume(Volume, Root);
}

/* Reads \EFI\BOOT\ZelSys.efi once; notes whether \EFI\BOOT\DEMO.TXT is
 * there (the host script puts it there for --demo). */
EFI_STATUS ReadDriverFile(QemuClient *Client) {
  EFI_FILE_PROTOCOL *Root = NULL;
  EFI_STATUS Status = OpenVolume(Client, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *Marker = NULL;
  /* A missing marker is the normal test run, so a failed open is not treated as an error. */
  if (!EFI_ERROR(Root->Open(Root, &Marker, (const CHAR16 *)u"\\EFI\\BOOT\\DEMO.TXT",
                            EFI_FILE_MODE_READ, 0))) {
    Client->Demo = 1;
    Marker->Close(Marker);
  }
  EFI_FILE_PROTOCOL *File = NULL;
  Status =
      Root->Open(Root, &File, (const CHAR16 *)u"\\EFI\\BOOT\\ZelSys.efi", EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    Root->Close(Root);
    return Status;
  }
  uint64_t Size = 0;
  /* The all-ones position means end of file in UEFI, which turns GetPosition into a size query. */
  Status = File->SetPosition(File, UINT64_MAX);
  if (!EFI_ERROR(Status)) {
    Status = File->GetPosition(File, &Size);
  }
  if (!EFI_ERROR(Status)) {
    Status = File->SetPosition(File, 0);
  }
  if (!EFI_ERROR(Status)) {
    Status = Client->BootServices->AllocatePool(EfiBootServicesData, Size, &gDriverFile);
  }
  if (!EFI_ERROR(Status)) {
    gDriverFileSize = Size;
    /* Read overwrites gDriverFileSize with the count it delivered; comparing that with Size
       catches a truncated read. */
    Status = File->Read(File, &gDriverFileSize, gDriverFile);
    if (!EFI_ERROR(Status) && gDriverFileSize != Size) {
      Status = EFI_LOAD_ERROR;
    }
  }
  File->Close(File);
  Root->Close(Root);
  return Status;
}

/* The lower bound is tested first, so the subtraction cannot wrap. */
int InsideImage(const DriverInstance *Instance, const void *Address) {
  const uintptr_t Value = (uintptr_t)Address;
  return Value >= Instance->ImageBase && Value - Instance->ImageBase < Instance->ImageSize;
}

/* The fields are reset first, so a failed load leaves no values from an earlier run. A driver that
   starts with an error still gives EFI_SUCCESS here; callers look at Status and Protocol. */
EFI_STATUS StartDriverInstance(QemuClient *Client, DriverInstance *Instance) {
  static const EFI_GUID LoadedImageGuid = LOADED_IMAGE_PROTOCOL_GUID_INIT;
  static const EFI_GUID ZelSysGuid = ZELSYS_PROTOCOL_GUID_INIT;
  EFI_BOOT_SERVICES *Boot = Client->BootServices;
  Instance->Image = NULL;
  Instance->Status = DRIVER_NOT_STARTED;
  Instance->Protocol = NULL;
  Instance->ImageBase = 0;
  Instance->ImageSize = 0;

  /* Loads from the buffer in memory, so each call creates a separate image with its own base
     address. */
  EFI_STATUS Status =
      Boot->LoadImage(0, Client->ImageHandle, NULL, gDriverFile, gDriverFileSize, &Instance->Image);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  Status = Boot->HandleProtocol(Instance->Image, &LoadedImageGuid, (void **)&Loaded);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  /* Must be read before StartImage: an image that returns an error is unloaded, and its protocol
     data goes with it. */
  Instance->ImageBase = (uintptr_t)Loaded->ImageBase;
  Instance->ImageSize = Loaded->ImageSize;

  Instance->Status = Boot->StartImage(Instance->Image, NULL, NULL);

  /* Every instance installs its own table on a new handle: the new one is
   * the table whose address lies inside this image. */
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer = (EFI_LOCATE_HANDLE_BUFFER)Boot->LocateHandleBuffer;
  uint64_t Count = 0;
  EFI_HANDLE *Handles = NULL;
  Status = LocateHandleBuffer(EFI_LOCATE_BY_PROTOCOL, &ZelSysGuid, NULL, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return EFI_SUCCESS; /* no table at all; the caller checks Protocol */
  }
  /* Tables of other instances fail the range test, so Protocol stays NULL if this image installed
     none. */
  for (uint64_t Index = 0; Index < Count; ++Index) {
    void *Interface = NULL;
    if (!EFI_ERROR(Boot->HandleProtocol(Handles[Index], &ZelSysGuid, &Interface)) &&
        InsideImage(Instance, Interface)) {
      Instance->Protocol = (const ZelSysProtocol *)Interface;
    }
  }
  /* Only the handle array is freed; the tables belong to the driver images. */
  Boot->FreePool(Handles);
  return EFI_SUCCESS;
}
