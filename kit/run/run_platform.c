/*
 * ZelSysRunPlatform.efi: the platform pieces ZelSys.efi relies on, as the
 * SoC's platform firmware would provide them, for drivers that the boot
 * manager starts from Driver#### load options. Started first (Driver0000),
 * it
 *   - installs a copy of the hand-off-block list with the library-loader
 *     block, whose "SerialPort Lib" writes the driver's console lines to
 *     the PL011 UART at 0x09000000 as "[ZelSys] ..." (ConOut is not
 *     connected while the drivers start);
 *   - installs the shared-memory protocol handing out item 404;
 *   - watches the firmware's LoadImage and StartImage for the run's images
 *     (\zelsys\dNN.efi): it writes "ZRUN start NN" before an entry runs and
 *     "ZRUN returned NN <status>" after, keeps each image's outcome in the
 *     protocol RUN_PLATFORM_GUID for the boot application, and while an
 *     entry runs hands it a ConOut that writes "[#NN] ..." to the UART
 *     (kept for the image's later writes);
 *   - times each entry on the generic counter: "ZRUN time NN <ticks>
 *     <frequency>" before the "returned" line (its own entry too, as 0).
 *   - reports where the firmware loaded each image ("ZRUN loaded NN <base>
 *     <size>", its own included) and, when the volume holds \zelsys\gdb.txt,
 *     waits at its entry for a debugger (zelsys-run --gdb), which then
 *     breaks in RunImageLoaded to load each image's symbols before its
 *     entry runs.
 */
#include "run_platform.h"
#include "hob_list.h"

EFI_STATUS EFIAPI RunPlatformEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

static EFI_SYSTEM_TABLE *gSystem;
static EFI_BOOT_SERVICES *gBoot;

/* ------------------------------------------------------------------ */
/* The UART                                                            */
/* ------------------------------------------------------------------ */

#define UART_BASE 0x09000000u
#define UART_DATA 0x00u
#define UART_FLAGS 0x18u
#define UART_FLAG_TX_FULL 0x20u

static void UartByte(char C) {
  volatile uint32_t *const Flags = (volatile uint32_t *)(uintptr_t)(UART_BASE + UART_FLAGS);
  volatile uint32_t *const Data = (volatile uint32_t *)(uintptr_t)(UART_BASE + UART_DATA);
  while ((*Flags & UART_FLAG_TX_FULL) != 0) {
  }
  *Data = (uint8_t)C;
}

/* One whole line: the text and CR LF. */
static void UartLine(const char *Text, uint32_t Length) {
  for (uint32_t Index = 0; Index < Length; ++Index) {
    UartByte(Text[Index]);
  }
  UartByte('\r');
  UartByte('\n');
}

static void Report(RunText *Text) { UartLine(Text->Buffer, Text->Used); }

/* Lines gathered from a writer that sends pieces; "[label] " before each. */
typedef struct LineWriter {
  char Prefix[12];
  char Line[240];
  uint32_t Used;
} LineWriter;

static void LineFlush(LineWriter *Writer) {
  if (Writer->Used == 0) {
    return;
  }
  RunText Text = {{0}, 0};
  RunTextAdd(&Text, Writer->Prefix);
  Writer->Line[Writer->Used] = '\0';
  RunTextAdd(&Text, Writer->Line);
  Report(&Text);
  Writer->Used = 0;
}

static void LinePut(LineWriter *Writer, char C) {
  if (C == '\n') {
    LineFlush(Writer);
  } else if (C != '\r') {
    if (Writer->Used + 1 >= sizeof Writer->Line) {
      LineFlush(Writer);
    }
    Writer->Line[Writer->Used++] = C;
  }
}

/* ------------------------------------------------------------------ */
/* The serial port of the library loader                               */
/* ------------------------------------------------------------------ */

static LineWriter gZelSysConsole = {"[ZelSys] ", {0}, 0};

static uint64_t EFIAPI SerialWrite(const uint8_t *Buffer, uint64_t Length) {
  for (uint64_t Index = 0; Index < Length; ++Index) {
    LinePut(&gZelSysConsole, (char)Buffer[Index]);
  }
  return Length;
}

static uint64_t EFIAPI SerialFlush(void) {
  LineFlush(&gZelSysConsole);
  return 0;
}

static uint64_t EFIAPI SerialControl(uint32_t Arg1, uint32_t Arg2) {
  (void)Arg1;
  (void)Arg2;
  return 0;
}

static SerialPortInterface gSerialPort = {0, 0, SerialWrite, 0, 0, SerialFlush, SerialControl};

static int SameText(const char *First, const char *Second) {
  uint32_t Index = 0;
  while (First[Index] != '\0' && First[Index] == Second[Index]) {
    ++Index;
  }
  return First[Index] == Second[Index];
}

static EFI_STATUS EFIAPI LookupLibrary(const char *Name, uint32_t Flags, void **Interface) {
  (void)Flags;
  if (Name != NULL && Interface != NULL && SameText(Name, "SerialPort Lib")) {
    *Interface = &gSerialPort;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

static LibraryLoader gLoader = {0, 0, LookupLibrary};

/* A copy of the firmware's hand-off-block list with the library-loader
 * block added before its end, installed in the list's place. */
static EFI_STATUS InstallHobListWithLoader(void) {
  static const EFI_GUID LoaderGuid = LIBRARY_LOADER_HOB_GUID_INIT;
  return InstallHobListWithBlock(gSystem, &LoaderGuid, (uint64_t)(uintptr_t)&gLoader);
}

/* ------------------------------------------------------------------ */
/* Shared-memory item 404                                              */
/* ------------------------------------------------------------------ */

static RunPlatformProtocol gRecord = {1, 0, NULL, {{0, 0, 0, 0, 0, 0}}};

static EFI_STATUS EFIAPI AllocItem(uint32_t Item, uint32_t Size, void **Address) {
  if (Item != SHARED_AREA_ITEM_ID || Size > SHARED_AREA_ITEM_SIZE || Address == NULL ||
      gRecord.SharedItem == NULL) {
    return EFI_NOT_FOUND;
  }
  *Address = gRecord.SharedItem;
  return EFI_SUCCESS;
}

static SharedMemoryProtocol gSharedMemory = {0, AllocItem};

/* A zeroed item (so the area lock is free), placed where the platform's
 * items usually are: 8 bytes past a multiple of 4096. */
static EFI_STATUS InstallSharedMemory(void) {
  static const EFI_GUID SharedMemoryGuid = SHARED_MEMORY_PROTOCOL_GUID_INIT;
  uint8_t *Block = NULL;
  EFI_STATUS Status = gBoot->AllocatePool(
      EfiBootServicesData, SHARED_AREA_ITEM_SIZE + 2 * SHARED_AREA_ALIGNMENT, (void **)&Block);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const uintptr_t Aligned =
      ((uintptr_t)Block + SHARED_AREA_ALIGNMENT - 1) & ~(uintptr_t)(SHARED_AREA_ALIGNMENT - 1);
  gRecord.SharedItem = (uint8_t *)(Aligned + 8);
  for (uint32_t Index = 0; Index < SHARED_AREA_ITEM_SIZE; ++Index) {
    gRecord.SharedItem[Index] = 0;
  }
  EFI_HANDLE Handle = NULL;
  return gBoot->InstallProtocolInterface(&Handle, &SharedMemoryGuid, EFI_NATIVE_INTERFACE,
                                         &gSharedMemory);
}

/* ------------------------------------------------------------------ */
/* A console per image                                                 */
/* ------------------------------------------------------------------ */

typedef struct ImageConsole {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol; /* first: This is the record */
  LineWriter Writer;
} ImageConsole;

typedef struct TextOutputMode {
  int32_t MaxMode;
  int32_t Mode;
  int32_t Attribute;
  int32_t CursorColumn;
  int32_t CursorRow;
  uint8_t CursorVisible;
} TextOutputMode;

static ImageConsole gConsoles[RUN_MAX_IMAGES];
static TextOutputMode gConsoleMode = {1, 0, 0x07, 0, 0, 0};

static EFI_STATUS EFIAPI ConsoleOutput(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                       const CHAR16 *String) {
  ImageConsole *Console = (ImageConsole *)This;
  for (uint32_t Index = 0; String != NULL && String[Index] != 0; ++Index) {
    const CHAR16 C = String[Index];
    LinePut(&Console->Writer, (char)(C < 0x80 ? C : (CHAR16)'?'));
  }
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI ConsoleReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, uint8_t Extended) {
  (void)This;
  (void)Extended;
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI ConsoleTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                           const CHAR16 *String) {
  (void)This;
  (void)String;
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI ConsoleQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, uint64_t Mode,
                                          uint64_t *Columns, uint64_t *Rows) {
  (void)This;
  if (Mode != 0 || Columns == NULL || Rows == NULL) {
    return EFI_UNSUPPORTED;
  }
  *Columns = 80;
  *Rows = 25;
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI ConsoleNumber(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, uint64_t Value) {
  (void)This;
  (void)Value;
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI ConsoleClear(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  (void)This;
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI ConsoleCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, uint64_t Column,
                                       uint64_t Row) {
  (void)This;
  (void)Column;
  (void)Row;
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI ConsoleEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                             uint8_t Visible) {
  (void)This;
  (void)Visible;
  return EFI_SUCCESS;
}

static void InitConsoles(void) {
  for (uint32_t Slot = 0; Slot < RUN_MAX_IMAGES; ++Slot) {
    ImageConsole *Console = &gConsoles[Slot];
    Console->Protocol.Reset = (void *)ConsoleReset;
    Console->Protocol.OutputString = ConsoleOutput;
    Console->Protocol.TestString = (void *)ConsoleTestString;
    Console->Protocol.QueryMode = (void *)ConsoleQueryMode;
    Console->Protocol.SetMode = (void *)ConsoleNumber;
    Console->Protocol.SetAttribute = (void *)ConsoleNumber;
    Console->Protocol.ClearScreen = (void *)ConsoleClear;
    Console->Protocol.SetCursorPosition = (void *)ConsoleCursor;
    Console->Protocol.EnableCursor = (void *)ConsoleEnableCursor;
    Console->Protocol.Mode = &gConsoleMode;
    RunText Prefix = {{0}, 0};
    RunTextAdd(&Prefix, "[#");
    RunTextAddDec(&Prefix, (int64_t)Slot);
    RunTextAdd(&Prefix, "] ");
    for (uint32_t Index = 0; Index <= Prefix.Used; ++Index) {
      Console->Writer.Prefix[Index] = Prefix.Buffer[Index];
    }
  }
}

/* ------------------------------------------------------------------ */
/* Entry times                                                         */
/* ------------------------------------------------------------------ */

static uint64_t CounterTicks(void) {
  uint64_t Value;
  __asm__ volatile("isb\n\tmrs %0, cntpct_el0" : "=r"(Value) : : "memory");
  return Value;
}

static uint64_t CounterFrequency(void) {
  uint64_t Value;
  __asm__ volatile("mrs %0, cntfrq_el0" : "=r"(Value));
  return Value;
}

static void ReportTime(uint32_t Slot, uint64_t Ticks) {
  RunText Text = {{0}, 0};
  RunTextAdd(&Text, "ZRUN time ");
  RunTextAddDec(&Text, (int64_t)Slot);
  RunTextAdd(&Text, " ");
  RunTextAddDec(&Text, (int64_t)Ticks);
  RunTextAdd(&Text, " ");
  RunTextAddDec(&Text, (int64_t)CounterFrequency());
  Report(&Text);
}

/* ------------------------------------------------------------------ */
/* Load addresses, for a debugger and for naming faulting addresses    */
/* ------------------------------------------------------------------ */

/* Set at the entry when the run waits for a debugger: the debugger clears
 * it once its breakpoints are in place. */
static volatile uint32_t gRunDebugHold;

/* Runs after the firmware loaded a run image and before its entry runs.
 * It does nothing: a debugger breaks on it to load the image's symbols at
 * Base (Slot in x0, Base in x1). */
__attribute__((noinline)) void RunImageLoaded(uint32_t Slot, uint64_t Base);
__attribute__((noinline)) void RunImageLoaded(uint32_t Slot, uint64_t Base) {
  __asm__ volatile("" : : "r"(Slot), "r"(Base) : "memory");
}

static void ReportLoaded(uint32_t Slot, EFI_HANDLE ImageHandle) {
  static const EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (EFI_ERROR(gBoot->HandleProtocol(ImageHandle, &LoadedImageGuid, (void **)&Loaded)) ||
      Loaded == NULL) {
    return;
  }
  RunText Text = {{0}, 0};
  RunTextAdd(&Text, "ZRUN loaded ");
  RunTextAddDec(&Text, (int64_t)Slot);
  RunTextAdd(&Text, " ");
  RunTextAddHex(&Text, (uint64_t)(uintptr_t)Loaded->ImageBase);
  RunTextAdd(&Text, " ");
  RunTextAddHex(&Text, Loaded->ImageSize);
  Report(&Text);
  RunImageLoaded(Slot, (uint64_t)(uintptr_t)Loaded->ImageBase);
}

/* With \zelsys\gdb.txt on the platform driver's volume, waits until a
 * debugger clears gRunDebugHold. */
static void WaitForDebugger(EFI_HANDLE ImageHandle) {
  static const EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  static const EFI_GUID FileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID_INIT;
  EFI_LOADED_IMAGE_PROTOCOL *Self = NULL;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = NULL;
  EFI_FILE_PROTOCOL *Root = NULL;
  EFI_FILE_PROTOCOL *File = NULL;
  if (EFI_ERROR(gBoot->HandleProtocol(ImageHandle, &LoadedImageGuid, (void **)&Self)) ||
      EFI_ERROR(gBoot->HandleProtocol(Self->DeviceHandle, &FileSystemGuid, (void **)&Volume)) ||
      EFI_ERROR(Volume->OpenVolume(Volume, &Root))) {
    return;
  }
  if (!EFI_ERROR(
          Root->Open(Root, &File, (const CHAR16 *)u"\\zelsys\\gdb.txt", EFI_FILE_MODE_READ, 0))) {
    File->Close(File);
    gRunDebugHold = 1;
    RunText Text = {{0}, 0};
    RunTextAdd(&Text, "ZRUN debugger-wait");
    Report(&Text);
    while (gRunDebugHold != 0) {
    }
  }
  Root->Close(Root);
}

/* ------------------------------------------------------------------ */
/* Watching LoadImage and StartImage                                   */
/* ------------------------------------------------------------------ */

/* Longest device path read when looking for the file node. */
#define PATH_LIMIT 4096u

static EFI_IMAGE_LOAD gFirmwareLoadImage;
static EFI_IMAGE_START gFirmwareStartImage;

static void ReportSlot(const char *What, uint32_t Slot, int WithStatus, EFI_STATUS Status) {
  RunText Text = {{0}, 0};
  RunTextAdd(&Text, "ZRUN ");
  RunTextAdd(&Text, What);
  RunTextAdd(&Text, " ");
  RunTextAddDec(&Text, (int64_t)Slot);
  if (WithStatus) {
    RunTextAdd(&Text, " ");
    RunTextAddHex(&Text, Status);
  }
  Report(&Text);
}

static EFI_STATUS EFIAPI WatchedLoadImage(uint8_t BootPolicy, EFI_HANDLE Parent, void *DevicePath,
                                          void *Source, uint64_t SourceSize,
                                          EFI_HANDLE *ImageHandle) {
  const EFI_STATUS Status =
      gFirmwareLoadImage(BootPolicy, Parent, DevicePath, Source, SourceSize, ImageHandle);
  const int Slot = RunSlotOfPath(DevicePath, PATH_LIMIT);
  if (Slot >= 0 && EFI_ERROR(Status)) {
    gRecord.Images[Slot].State = RUN_IMAGE_LOAD_FAILED;
    gRecord.Images[Slot].LoadStatus = Status;
    ReportSlot("load-failed", (uint32_t)Slot, 1, Status);
  }
  if (Slot >= 0 && !EFI_ERROR(Status) && ImageHandle != NULL) {
    ReportLoaded((uint32_t)Slot, *ImageHandle);
  }
  return Status;
}

static EFI_STATUS EFIAPI WatchedStartImage(EFI_HANDLE ImageHandle, uint64_t *ExitDataSize,
                                           CHAR16 **ExitData) {
  static const EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  int Slot = -1;
  if (!EFI_ERROR(gBoot->HandleProtocol(ImageHandle, &LoadedImageGuid, (void **)&Loaded)) &&
      Loaded != NULL) {
    Slot = RunSlotOfPath(Loaded->FilePath, PATH_LIMIT);
  }
  if (Slot < 0) {
    return gFirmwareStartImage(ImageHandle, ExitDataSize, ExitData);
  }
  RunImageRecord *Record = &gRecord.Images[Slot];
  Record->State = RUN_IMAGE_LOADED;
  Record->ImageBase = (uint64_t)(uintptr_t)Loaded->ImageBase;
  Record->ImageSize = Loaded->ImageSize;
  ReportSlot("start", (uint32_t)Slot, 0, 0);

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *const ConOut = gSystem->ConOut;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *const StdErr = gSystem->StdErr;
  gSystem->ConOut = &gConsoles[Slot].Protocol;
  gSystem->StdErr = &gConsoles[Slot].Protocol;
  const uint64_t Before = CounterTicks();
  const EFI_STATUS Status = gFirmwareStartImage(ImageHandle, ExitDataSize, ExitData);
  const uint64_t Ticks = CounterTicks() - Before;
  gSystem->ConOut = ConOut;
  gSystem->StdErr = StdErr;

  LineFlush(&gConsoles[Slot].Writer);
  Record->State = RUN_IMAGE_RETURNED;
  Record->EntryStatus = Status;
  ReportTime((uint32_t)Slot, Ticks);
  ReportSlot("returned", (uint32_t)Slot, 1, Status);
  return Status;
}

typedef EFI_STATUS(EFIAPI *EFI_CALCULATE_CRC32)(void *Data, uint64_t DataSize, uint32_t *Crc32);

static void WatchImages(void) {
  gFirmwareLoadImage = gBoot->LoadImage;
  gFirmwareStartImage = gBoot->StartImage;
  gBoot->LoadImage = WatchedLoadImage;
  gBoot->StartImage = WatchedStartImage;
  uint32_t Crc = 0;
  gBoot->Hdr.CRC32 = 0;
  if (!EFI_ERROR(
          ((EFI_CALCULATE_CRC32)gBoot->CalculateCrc32)(gBoot, gBoot->Hdr.HeaderSize, &Crc))) {
    gBoot->Hdr.CRC32 = Crc;
  }
}

EFI_STATUS EFIAPI RunPlatformEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  static const EFI_GUID RecordGuid = RUN_PLATFORM_GUID_INIT;
  gSystem = SystemTable;
  gBoot = SystemTable->BootServices;
  ReportLoaded(RUN_SLOT_PLATFORM, ImageHandle);
  WaitForDebugger(ImageHandle);
  const uint64_t Started = CounterTicks();
  InitConsoles();
  EFI_STATUS Status = InstallHobListWithLoader();
  if (EFI_ERROR(Status)) {
    ReportSlot("platform-failed hob-list", 0, 1, Status);
    return Status;
  }
  Status = InstallSharedMemory();
  if (EFI_ERROR(Status)) {
    ReportSlot("platform-failed shared-memory", 0, 1, Status);
    return Status;
  }
  gRecord.Images[RUN_SLOT_PLATFORM].State = RUN_IMAGE_RETURNED;
  EFI_HANDLE Handle = NULL;
  Status = gBoot->InstallProtocolInterface(&Handle, &RecordGuid, EFI_NATIVE_INTERFACE, &gRecord);
  if (EFI_ERROR(Status)) {
    ReportSlot("platform-failed record", 0, 1, Status);
    return Status;
  }
  WatchImages();
  RunText Text = {{0}, 0};
  RunTextAdd(&Text, "ZRUN platform-ready item404 ");
  RunTextAddHex(&Text, (uint64_t)(uintptr_t)gRecord.SharedItem);
  Report(&Text);
  ReportTime(RUN_SLOT_PLATFORM, CounterTicks() - Started);
  return EFI_SUCCESS;
}
