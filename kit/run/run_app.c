/*
 * ZelSysRunApp.efi: zelsys-run's boot application (\EFI\BOOT\BOOTAA64.EFI).
 *
 * It reads \zelsys\request.txt, which the host writes:
 *   images <N>                         the run's images, slots 0 to N-1
 *   attach id <number> [<version>]     attach by ID (slot 29, or 30 with a version)
 *   attach name <name> [<version>]     attach by name (slot 31, or 32 with a version)
 *   then <slot>                        \zelsys\dNN.efi of that slot (N and up), loaded
 *                                      and started by this application after
 *                                      the attaches, before the detaches
 *   options <slot> <hex>|-             the data of the image's load option: the
 *                                      text's bytes in hex ("-": empty), given
 *                                      to the image as UTF-16 closed by a NUL
 * (numbers decimal or 0x hex). When the firmware's Driver#### options,
 * DriverOrder and Timeout are not yet those of N images, it sets them,
 * writes "ZRUN options-set" and resets (with -no-reboot that ends QEMU;
 * the host boots again with the same variable store). Otherwise the boot
 * manager has started the images already: it writes each image's outcome
 * from the platform driver's record, makes the attaches in order, each
 * result, starts the "then" images (the platform driver reports them as it
 * does the drivers), detaches what it attached (last first), writes
 * "ZRUN end" and powers off. It checks nothing itself: the host judges the lines.
 */
#include "run_platform.h"

EFI_STATUS EFIAPI efi_main(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

static EFI_SYSTEM_TABLE *gSystem;
static EFI_BOOT_SERVICES *gBoot;

static void Line(const RunText *Text) {
  CHAR16 Wide[sizeof Text->Buffer + 3];
  uint32_t Used = 0;
  for (uint32_t Index = 0; Index < Text->Used; ++Index) {
    Wide[Used++] = (CHAR16)(uint8_t)Text->Buffer[Index];
  }
  Wide[Used++] = '\r';
  Wide[Used++] = '\n';
  Wide[Used] = 0;
  gSystem->ConOut->OutputString(gSystem->ConOut, Wide);
}

static void Say2(const char *First, const char *Second) {
  RunText Text = {{0}, 0};
  RunTextAdd(&Text, First);
  RunTextAdd(&Text, Second);
  Line(&Text);
}

static void PowerOff(void) {
  gSystem->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, NULL);
}

/* ------------------------------------------------------------------ */
/* The request                                                         */
/* ------------------------------------------------------------------ */

#define MAX_ATTACHES 64u
#define MAX_NAME 128u
#define REQUEST_LIMIT 16384u

typedef struct AttachRequest {
  int ByName;
  uint32_t Id;
  char Name[MAX_NAME];
  int Versioned;
  uint32_t Version;
  DeviceHandle *Handle; /* set when attached */
} AttachRequest;

/* Characters of one image's load-option text (zelsys-run's limit). */
#define MAX_OPTIONS 200u

typedef struct ImageOptions {
  int Given;
  uint32_t Length;
  char Text[MAX_OPTIONS];
} ImageOptions;

static uint32_t gImageCount;
static AttachRequest gAttaches[MAX_ATTACHES];
static uint32_t gAttachCount;
static ImageOptions gOptions[RUN_MAX_IMAGES];
static uint32_t gThen[RUN_MAX_IMAGES];
static uint32_t gThenCount;

static EFI_STATUS ReadRequestFile(EFI_HANDLE ImageHandle, char *Buffer, uint64_t *Size) {
  static const EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  static const EFI_GUID FileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID_INIT;
  EFI_LOADED_IMAGE_PROTOCOL *Self = NULL;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = NULL;
  EFI_FILE_PROTOCOL *Root = NULL;
  EFI_FILE_PROTOCOL *File = NULL;
  EFI_STATUS Status = gBoot->HandleProtocol(ImageHandle, &LoadedImageGuid, (void **)&Self);
  if (!EFI_ERROR(Status)) {
    Status = gBoot->HandleProtocol(Self->DeviceHandle, &FileSystemGuid, (void **)&Volume);
  }
  if (!EFI_ERROR(Status)) {
    Status = Volume->OpenVolume(Volume, &Root);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Root->Open(Root, &File, (const CHAR16 *)u"\\zelsys\\request.txt", EFI_FILE_MODE_READ, 0);
  if (!EFI_ERROR(Status)) {
    Status = File->Read(File, Size, Buffer);
    File->Close(File);
  }
  Root->Close(Root);
  return Status;
}

static int IsSpace(char C) { return C == ' ' || C == '\t' || C == '\r'; }

/* Next word of the line at *At (stops at a line end), or 0 words left. */
static uint32_t NextWord(const char **At, const char *End, char *Word, uint32_t Size) {
  const char *P = *At;
  uint32_t Length = 0;
  while (P < End && IsSpace(*P)) {
    ++P;
  }
  while (P < End && !IsSpace(*P) && *P != '\n') {
    if (Length + 1 < Size) {
      Word[Length++] = *P;
    }
    ++P;
  }
  Word[Length] = '\0';
  *At = P;
  return Length;
}

static int ParseNumber(const char *Word, uint32_t *Value) {
  uint64_t Result = 0;
  uint32_t Index = 0;
  uint32_t Base = 10;
  if (Word[0] == '0' && (Word[1] == 'x' || Word[1] == 'X')) {
    Base = 16;
    Index = 2;
  }
  if (Word[Index] == '\0') {
    return 0;
  }
  for (; Word[Index] != '\0'; ++Index) {
    const char C = Word[Index];
    uint32_t Digit;
    if (C >= '0' && C <= '9') {
      Digit = (uint32_t)(C - '0');
    } else if (Base == 16 && C >= 'a' && C <= 'f') {
      Digit = (uint32_t)(C - 'a' + 10);
    } else if (Base == 16 && C >= 'A' && C <= 'F') {
      Digit = (uint32_t)(C - 'A' + 10);
    } else {
      return 0;
    }
    Result = Result * Base + Digit;
    if (Result > 0xFFFFFFFFu) {
      return 0;
    }
  }
  *Value = (uint32_t)Result;
  return 1;
}

static int HexDigit(char C) {
  if (C >= '0' && C <= '9') {
    return C - '0';
  }
  if (C >= 'a' && C <= 'f') {
    return C - 'a' + 10;
  }
  return -1;
}

/* "<slot> <hex>|-": printable ASCII bytes, at most MAX_OPTIONS. */
static int ParseOptions(const char **At, const char *End) {
  char Word[2 * MAX_OPTIONS + 2];
  uint32_t Slot = 0;
  if (NextWord(At, End, Word, 16) == 0 || !ParseNumber(Word, &Slot) || Slot <= RUN_SLOT_ZELSYS ||
      Slot >= RUN_MAX_IMAGES || gOptions[Slot].Given) {
    return 0;
  }
  const uint32_t Length = NextWord(At, End, Word, sizeof Word);
  ImageOptions *Options = &gOptions[Slot];
  Options->Given = 1;
  Options->Length = 0;
  if (Length == 1 && Word[0] == '-') {
    return 1;
  }
  if (Length == 0 || Length % 2 != 0 || Length / 2 > MAX_OPTIONS) {
    return 0;
  }
  for (uint32_t Index = 0; Index < Length; Index += 2) {
    const int High = HexDigit(Word[Index]);
    const int Low = HexDigit(Word[Index + 1]);
    const int Byte = High * 16 + Low;
    if (High < 0 || Low < 0 || Byte < 0x20 || Byte > 0x7E) {
      return 0;
    }
    Options->Text[Options->Length++] = (char)Byte;
  }
  return 1;
}

static int WordIs(const char *Word, const char *Text) {
  uint32_t Index = 0;
  while (Word[Index] != '\0' && Word[Index] == Text[Index]) {
    ++Index;
  }
  return Word[Index] == Text[Index];
}

/* Parses the request; on a line it cannot read, names it and returns 0. */
static int ParseRequest(const char *Text, uint64_t Size) {
  const char *At = Text;
  const char *End = Text + Size;
  char Word[MAX_NAME];
  while (At < End) {
    if (NextWord(&At, End, Word, sizeof Word) == 0) {
      ++At; /* empty line */
      continue;
    }
    if (WordIs(Word, "images")) {
      if (NextWord(&At, End, Word, sizeof Word) == 0 || !ParseNumber(Word, &gImageCount) ||
          gImageCount < 2 || gImageCount > RUN_MAX_IMAGES) {
        return 0;
      }
    } else if (WordIs(Word, "attach") && gAttachCount < MAX_ATTACHES) {
      AttachRequest *Request = &gAttaches[gAttachCount];
      NextWord(&At, End, Word, sizeof Word);
      Request->ByName = WordIs(Word, "name");
      if (!Request->ByName && !WordIs(Word, "id")) {
        return 0;
      }
      if (NextWord(&At, End, Request->Name, sizeof Request->Name) == 0 ||
          (!Request->ByName && !ParseNumber(Request->Name, &Request->Id))) {
        return 0;
      }
      if (NextWord(&At, End, Word, sizeof Word) != 0) {
        if (!ParseNumber(Word, &Request->Version)) {
          return 0;
        }
        Request->Versioned = 1;
      }
      ++gAttachCount;
    } else if (WordIs(Word, "then") && gThenCount < RUN_MAX_IMAGES) {
      uint32_t Slot = 0;
      if (NextWord(&At, End, Word, sizeof Word) == 0 || !ParseNumber(Word, &Slot) ||
          Slot >= RUN_MAX_IMAGES) {
        return 0;
      }
      gThen[gThenCount++] = Slot;
    } else if (WordIs(Word, "options")) {
      if (!ParseOptions(&At, End)) {
        return 0;
      }
    } else {
      return 0;
    }
    while (At < End && *At != '\n') {
      ++At;
    }
  }
  for (uint32_t Index = 0; Index < gThenCount; ++Index) {
    if (gThen[Index] < gImageCount) {
      return 0;
    }
  }
  return gImageCount >= 2;
}

/* ------------------------------------------------------------------ */
/* Driver#### options                                                  */
/* ------------------------------------------------------------------ */

typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(const CHAR16 *Name, const EFI_GUID *Guid,
                                             uint32_t *Attributes, uint64_t *DataSize, void *Data);
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(const CHAR16 *Name, const EFI_GUID *Guid,
                                             uint32_t Attributes, uint64_t DataSize,
                                             const void *Data);

#define VARIABLE_NV_BS_RT 7u
#define LOAD_OPTION_ACTIVE 1u
/* Header, description, file path and the longest options with their NUL. */
#define OPTION_SIZE_MAX (128u + 2u * (MAX_OPTIONS + 1u))

static const EFI_GUID gGlobalVariable = RUN_GLOBAL_VARIABLE_GUID_INIT;

static void WideFromText(CHAR16 *Wide, const char *Text) {
  uint32_t Index = 0;
  for (; Text[Index] != '\0'; ++Index) {
    Wide[Index] = (CHAR16)(uint8_t)Text[Index];
  }
  Wide[Index] = 0;
}

static void HexDigits(char *Out, uint32_t Value, uint32_t Count) {
  for (uint32_t Index = 0; Index < Count; ++Index) {
    Out[Count - 1 - Index] = "0123456789ABCDEF"[(Value >> (4 * Index)) & 0xF];
  }
}

static void PutWide(uint8_t *Out, uint32_t *Used, const char *Text) {
  for (uint32_t Index = 0;; ++Index) {
    Out[(*Used)++] = (uint8_t)Text[Index];
    Out[(*Used)++] = 0;
    if (Text[Index] == '\0') {
      return;
    }
  }
}

/* The load option of slot Slot: active, "zelsys-run dNN", the file path
 * \zelsys\dNN.efi alone (the firmware finds the volume), then the image's
 * options as its data (UTF-16 with a NUL), when it was given some. */
static uint32_t BuildOption(uint32_t Slot, uint8_t *Out) {
  char Description[] = "zelsys-run dNN";
  char File[] = "\\zelsys\\dNN.efi";
  HexDigits(Description + 12, Slot, 2);
  HexDigits(File + 9, Slot, 2);
  const uint32_t FileNodeLength = 4 + 2 * (RunTextLength(File) + 1);
  const uint32_t PathLength = FileNodeLength + 4;
  uint32_t Used = 0;
  Out[Used++] = LOAD_OPTION_ACTIVE;
  Out[Used++] = 0;
  Out[Used++] = 0;
  Out[Used++] = 0;
  Out[Used++] = (uint8_t)PathLength;
  Out[Used++] = (uint8_t)(PathLength >> 8);
  PutWide(Out, &Used, Description);
  Out[Used++] = DEVICE_PATH_MEDIA;
  Out[Used++] = DEVICE_PATH_MEDIA_FILE;
  Out[Used++] = (uint8_t)FileNodeLength;
  Out[Used++] = (uint8_t)(FileNodeLength >> 8);
  PutWide(Out, &Used, File);
  Out[Used++] = DEVICE_PATH_END;
  Out[Used++] = DEVICE_PATH_END_ENTIRE;
  Out[Used++] = 4;
  Out[Used++] = 0;
  const ImageOptions *Options = &gOptions[Slot];
  if (Options->Given) {
    for (uint32_t Index = 0; Index < Options->Length; ++Index) {
      Out[Used++] = (uint8_t)Options->Text[Index];
      Out[Used++] = 0;
    }
    Out[Used++] = 0;
    Out[Used++] = 0;
  }
  return Used;
}

/* 1 when the variable holds exactly Size bytes equal to Data. */
static int VariableHolds(const char *Name, const void *Data, uint32_t Size) {
  EFI_GET_VARIABLE GetVariable = (EFI_GET_VARIABLE)gSystem->RuntimeServices->GetVariable;
  CHAR16 WideName[16];
  uint8_t Stored[OPTION_SIZE_MAX];
  uint64_t StoredSize = sizeof Stored;
  uint32_t Attributes = 0;
  WideFromText(WideName, Name);
  if (EFI_ERROR(GetVariable(WideName, &gGlobalVariable, &Attributes, &StoredSize, Stored)) ||
      StoredSize != Size) {
    return 0;
  }
  for (uint32_t Index = 0; Index < Size; ++Index) {
    if (Stored[Index] != ((const uint8_t *)Data)[Index]) {
      return 0;
    }
  }
  return 1;
}

static EFI_STATUS SetGlobal(const char *Name, const void *Data, uint32_t Size) {
  EFI_SET_VARIABLE SetVariable = (EFI_SET_VARIABLE)gSystem->RuntimeServices->SetVariable;
  CHAR16 WideName[16];
  WideFromText(WideName, Name);
  return SetVariable(WideName, &gGlobalVariable, VARIABLE_NV_BS_RT, Size, Data);
}

/* Makes Driver0000.., DriverOrder and Timeout those of the run. Returns 1
 * when they were so already, 0 after setting them, -1 on an error. */
static int EnsureDriverOptions(void) {
  uint16_t Order[RUN_MAX_IMAGES] = {0};
  const uint16_t Timeout = 0;
  int Ready = 1;
  for (uint32_t Slot = 0; Slot < gImageCount; ++Slot) {
    Order[Slot] = (uint16_t)Slot;
  }
  Ready &= VariableHolds("DriverOrder", Order, gImageCount * (uint32_t)sizeof(uint16_t));
  Ready &= VariableHolds("Timeout", &Timeout, sizeof Timeout);
  for (uint32_t Slot = 0; Slot < gImageCount; ++Slot) {
    char Name[] = "Driver0000";
    uint8_t Option[OPTION_SIZE_MAX];
    HexDigits(Name + 6, Slot, 4);
    Ready &= VariableHolds(Name, Option, BuildOption(Slot, Option));
  }
  if (Ready) {
    return 1;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  for (uint32_t Slot = 0; Slot < gImageCount && !EFI_ERROR(Status); ++Slot) {
    char Name[] = "Driver0000";
    uint8_t Option[OPTION_SIZE_MAX];
    HexDigits(Name + 6, Slot, 4);
    Status = SetGlobal(Name, Option, BuildOption(Slot, Option));
  }
  if (!EFI_ERROR(Status)) {
    Status = SetGlobal("DriverOrder", Order, gImageCount * (uint32_t)sizeof(uint16_t));
  }
  if (!EFI_ERROR(Status)) {
    Status = SetGlobal("Timeout", &Timeout, sizeof Timeout);
  }
  if (EFI_ERROR(Status)) {
    RunText Text = {{0}, 0};
    RunTextAdd(&Text, "ZRUN error set-variable ");
    RunTextAddHex(&Text, Status);
    Line(&Text);
    return -1;
  }
  return 0;
}

/* ------------------------------------------------------------------ */
/* Report and attach                                                   */
/* ------------------------------------------------------------------ */

static void ReportImages(const RunPlatformProtocol *Record) {
  static const char *const States[] = {"not-seen", "load-failed", "loaded", "returned"};
  for (uint32_t Slot = RUN_SLOT_ZELSYS; Slot < gImageCount; ++Slot) {
    const RunImageRecord *Image = &Record->Images[Slot];
    RunText Text = {{0}, 0};
    RunTextAdd(&Text, "ZRUN image ");
    RunTextAddDec(&Text, (int64_t)Slot);
    RunTextAdd(&Text, " ");
    RunTextAdd(&Text, Image->State <= RUN_IMAGE_RETURNED ? States[Image->State] : "unknown");
    if (Image->State == RUN_IMAGE_LOAD_FAILED) {
      RunTextAdd(&Text, " ");
      RunTextAddHex(&Text, Image->LoadStatus);
    } else if (Image->State == RUN_IMAGE_RETURNED) {
      RunTextAdd(&Text, " ");
      RunTextAddHex(&Text, Image->EntryStatus);
    }
    Line(&Text);
  }
}

/* The table ZelSys.efi of slot 1 installed: the one inside its image. */
static const ZelSysProtocol *FindZelSys(const RunPlatformProtocol *Record) {
  static const EFI_GUID ZelSysGuid = ZELSYS_PROTOCOL_GUID_INIT;
  const RunImageRecord *Image = &Record->Images[RUN_SLOT_ZELSYS];
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer = (EFI_LOCATE_HANDLE_BUFFER)gBoot->LocateHandleBuffer;
  uint64_t Count = 0;
  EFI_HANDLE *Handles = NULL;
  const ZelSysProtocol *Found = NULL;
  if (EFI_ERROR(LocateHandleBuffer(EFI_LOCATE_BY_PROTOCOL, &ZelSysGuid, NULL, &Count, &Handles))) {
    return NULL;
  }
  for (uint64_t Index = 0; Index < Count; ++Index) {
    void *Interface = NULL;
    if (!EFI_ERROR(gBoot->HandleProtocol(Handles[Index], &ZelSysGuid, &Interface)) &&
        (uintptr_t)Interface - Image->ImageBase < Image->ImageSize) {
      Found = (const ZelSysProtocol *)Interface;
    }
  }
  gBoot->FreePool(Handles);
  return Found;
}

static void ReportCall(const char *What, uint32_t Index, ZelSysResult Result, const void *Handle) {
  RunText Text = {{0}, 0};
  RunTextAdd(&Text, "ZRUN ");
  RunTextAdd(&Text, What);
  RunTextAdd(&Text, " ");
  RunTextAddDec(&Text, (int64_t)Index);
  RunTextAdd(&Text, " ");
  RunTextAddDec(&Text, Result);
  RunTextAdd(&Text, " ");
  RunTextAddHex(&Text, (uint64_t)(uintptr_t)Handle);
  Line(&Text);
}

static void Attach(const ZelSysFuncTable *Funcs) {
  for (uint32_t Index = 0; Index < gAttachCount; ++Index) {
    AttachRequest *Request = &gAttaches[Index];
    RunText Text = {{0}, 0};
    RunTextAdd(&Text, "ZRUN attach-begin ");
    RunTextAddDec(&Text, (int64_t)Index);
    Line(&Text);
    ZelSysResult Result;
    DeviceHandle *Handle = NULL;
    if (Request->ByName) {
      Result = Request->Versioned
                   ? Funcs->AttachNamedDeviceVersioned(0, Request->Name, Request->Version, &Handle)
                   : Funcs->AttachNamedDevice(Request->Name, &Handle);
    } else {
      Result = Request->Versioned
                   ? Funcs->AttachDeviceVersioned(0, Request->Id, Request->Version, &Handle)
                   : Funcs->AttachDevice(Request->Id, &Handle);
    }
    /* A failed Info leaves the device attached with its handle: detach
     * it as well. */
    Request->Handle = Handle;
    ReportCall("attach", Index, Result, Handle);
  }
}

static void Detach(const ZelSysFuncTable *Funcs) {
  for (uint32_t Index = gAttachCount; Index > 0; --Index) {
    AttachRequest *Request = &gAttaches[Index - 1];
    if (Request->Handle != NULL) {
      ReportCall("detach", Index - 1, Funcs->DetachDevice(Request->Handle), Request->Handle);
    }
  }
}

/* ------------------------------------------------------------------ */
/* The images started after the attaches                               */
/* ------------------------------------------------------------------ */

/* Largest image file read. */
#define THEN_IMAGE_LIMIT ((uint64_t)4 << 20)

static void ReportThen(uint32_t Slot, const char *State, EFI_STATUS Status) {
  RunText Text = {{0}, 0};
  RunTextAdd(&Text, "ZRUN image ");
  RunTextAddDec(&Text, (int64_t)Slot);
  RunTextAdd(&Text, " ");
  RunTextAdd(&Text, State);
  RunTextAdd(&Text, " ");
  RunTextAddHex(&Text, Status);
  Line(&Text);
}

/* Loads \zelsys\dNN.efi from a buffer, named by a path of its file node
 * alone (what the platform driver watches for), and starts it. */
static void RunThen(EFI_HANDLE ImageHandle, uint32_t Slot) {
  static const EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  static const EFI_GUID FileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID_INIT;
  char Name[] = "\\zelsys\\dNN.efi";
  HexDigits(Name + 9, Slot, 2);
  CHAR16 WideName[sizeof Name];
  WideFromText(WideName, Name);
  EFI_LOADED_IMAGE_PROTOCOL *Self = NULL;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = NULL;
  EFI_FILE_PROTOCOL *Root = NULL;
  EFI_FILE_PROTOCOL *File = NULL;
  uint8_t *Buffer = NULL;
  uint64_t Size = THEN_IMAGE_LIMIT;
  EFI_STATUS Status = gBoot->HandleProtocol(ImageHandle, &LoadedImageGuid, (void **)&Self);
  if (!EFI_ERROR(Status)) {
    Status = gBoot->HandleProtocol(Self->DeviceHandle, &FileSystemGuid, (void **)&Volume);
  }
  if (!EFI_ERROR(Status)) {
    Status = Volume->OpenVolume(Volume, &Root);
  }
  if (!EFI_ERROR(Status)) {
    Status = Root->Open(Root, &File, WideName, EFI_FILE_MODE_READ, 0);
    if (!EFI_ERROR(Status)) {
      Status = gBoot->AllocatePool(EfiBootServicesData, THEN_IMAGE_LIMIT, (void **)&Buffer);
      if (!EFI_ERROR(Status)) {
        Status = File->Read(File, &Size, Buffer);
      }
      File->Close(File);
    }
    Root->Close(Root);
  }
  if (EFI_ERROR(Status) || Size == THEN_IMAGE_LIMIT) {
    ReportThen(Slot, "not-seen", Status);
    if (Buffer != NULL) {
      gBoot->FreePool(Buffer);
    }
    return;
  }
  uint8_t Path[4 + 2 * sizeof Name + 4];
  uint32_t Used = 0;
  const uint32_t FileNodeLength = 4 + 2 * (uint32_t)sizeof Name;
  Path[Used++] = DEVICE_PATH_MEDIA;
  Path[Used++] = DEVICE_PATH_MEDIA_FILE;
  Path[Used++] = (uint8_t)FileNodeLength;
  Path[Used++] = (uint8_t)(FileNodeLength >> 8);
  PutWide(Path, &Used, Name);
  Path[Used++] = DEVICE_PATH_END;
  Path[Used++] = DEVICE_PATH_END_ENTIRE;
  Path[Used++] = 4;
  Path[Used++] = 0;
  EFI_HANDLE Loaded = NULL;
  /* The platform driver reports a failed load, the start and the entry's
   * status of every run image. */
  Status = gBoot->LoadImage(0, ImageHandle, Path, Buffer, Size, &Loaded);
  gBoot->FreePool(Buffer);
  if (EFI_ERROR(Status)) {
    return;
  }
  /* Its options, as a shell gives them: UTF-16 with a NUL. */
  static CHAR16 Options[RUN_MAX_IMAGES][MAX_OPTIONS + 1];
  EFI_LOADED_IMAGE_PROTOCOL *Image = NULL;
  if (gOptions[Slot].Given &&
      !EFI_ERROR(gBoot->HandleProtocol(Loaded, &LoadedImageGuid, (void **)&Image)) &&
      Image != NULL) {
    for (uint32_t Index = 0; Index < gOptions[Slot].Length; ++Index) {
      Options[Slot][Index] = (CHAR16)(uint8_t)gOptions[Slot].Text[Index];
    }
    Options[Slot][gOptions[Slot].Length] = 0;
    Image->LoadOptions = Options[Slot];
    Image->LoadOptionsSize = 2 * (gOptions[Slot].Length + 1);
  }
  gBoot->StartImage(Loaded, NULL, NULL);
}

EFI_STATUS EFIAPI efi_main(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  static const EFI_GUID RecordGuid = RUN_PLATFORM_GUID_INIT;
  static char Request[REQUEST_LIMIT];
  gSystem = SystemTable;
  gBoot = SystemTable->BootServices;
  gBoot->SetWatchdogTimer(0, 0, 0, NULL);
  Say2("", "");
  Say2("ZRUN app", "");

  uint64_t Size = sizeof Request;
  EFI_STATUS Status = ReadRequestFile(ImageHandle, Request, &Size);
  if (EFI_ERROR(Status) || !ParseRequest(Request, Size)) {
    Say2("ZRUN error request", "");
    PowerOff();
    return EFI_LOAD_ERROR;
  }
  const int Options = EnsureDriverOptions();
  if (Options <= 0) {
    if (Options == 0) {
      Say2("ZRUN options-set", "");
      gSystem->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, NULL);
    }
    PowerOff();
    return EFI_LOAD_ERROR;
  }

  RunPlatformProtocol *Record = NULL;
  if (EFI_ERROR(gBoot->LocateProtocol(&RecordGuid, NULL, (void **)&Record)) || Record == NULL) {
    Say2("ZRUN error platform-missing", "");
    PowerOff();
    return EFI_NOT_FOUND;
  }
  ReportImages(Record);
  const ZelSysProtocol *ZelSys = FindZelSys(Record);
  ZelSysFuncTable *Funcs = NULL;
  if (gAttachCount > 0) {
    if (ZelSys == NULL) {
      Say2("ZRUN error no-zelsys", "");
    } else {
      const ZelSysResult Result = ZelSys->RegisterModule(NULL, NULL, &Funcs);
      if (Result != RES_OK || Funcs == NULL) {
        ReportCall("register", 0, Result, Funcs);
        Funcs = NULL;
      } else {
        Attach(Funcs);
      }
    }
  }
  for (uint32_t Index = 0; Index < gThenCount; ++Index) {
    RunThen(ImageHandle, gThen[Index]);
  }
  if (Funcs != NULL) {
    Detach(Funcs);
  }
  Say2("ZRUN end", "");
  PowerOff();
  return EFI_SUCCESS;
}
