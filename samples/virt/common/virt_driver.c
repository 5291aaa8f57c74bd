/*
 * Module registration, resources, log lines and DMA buffers for the drivers
 * of samples/virt/ (virt_driver.h).
 */
#include "virt_driver.h"

#include "target_config.h"
#include "virt_hw.h"
#include "zelsys/property_read.h"

/* ------------------------------------------------------------------ */
/* Module registration                                                 */
/* ------------------------------------------------------------------ */

static const EFI_GUID kZelSysGuid = ZELSYS_PROTOCOL_GUID_INIT;

static EFI_STATUS Register(VirtModule *Module, const ZelSysProtocol *Protocol) {
  if (Protocol->Revision < ZELSYS_PROTOCOL_REVISION) {
    return EFI_UNSUPPORTED;
  }
  ZelSysFuncTable *Funcs = NULL;
  if (Protocol->RegisterModule(Module->Drivers, Module->Devices, &Funcs) != RES_OK ||
      Funcs == NULL) {
    return EFI_DEVICE_ERROR;
  }
  Module->Funcs = Funcs;
  VirtLog(Funcs, 0, VIRT_LOG_PROGRESS, "%s: module registered", Module->Name);
  return EFI_SUCCESS;
}

/* Runs at TPL_CALLBACK once an interface of the protocol is installed; the
 * registration key hands out the interfaces installed since. */
static void EFIAPI OnZelSysInstalled(EFI_EVENT Event, void *Context) {
  VirtModule *Module = (VirtModule *)Context;
  void *Interface = NULL;
  if (Module->Funcs != NULL ||
      Module->Boot->LocateProtocol(&kZelSysGuid, Module->InstallRegistration, &Interface) !=
          EFI_SUCCESS) {
    return;
  }
  Module->Boot->CloseEvent(Event);
  Register(Module, (const ZelSysProtocol *)Interface);
}

EFI_STATUS VirtModuleStart(VirtModule *Module, EFI_SYSTEM_TABLE *SystemTable) {
  Module->Boot = SystemTable->BootServices;
  Module->Funcs = NULL;
  void *Interface = NULL;
  if (Module->Boot->LocateProtocol(&kZelSysGuid, NULL, &Interface) == EFI_SUCCESS) {
    return Register(Module, (const ZelSysProtocol *)Interface);
  }
  EFI_STATUS Status = Module->Boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnZelSysInstalled,
                                                Module, &Module->InstallEvent);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Module->Boot->RegisterProtocolNotify(&kZelSysGuid, Module->InstallEvent,
                                                &Module->InstallRegistration);
  if (EFI_ERROR(Status)) {
    Module->Boot->CloseEvent(Module->InstallEvent);
  }
  return Status;
}

/* ------------------------------------------------------------------ */
/* Resources                                                           */
/* ------------------------------------------------------------------ */

/* The board's description is imported from its device tree: "reg" is
 * address and size records (DtRegA2S2: the root's #address-cells and
 * #size-cells are 2 on this board) and "interrupts" the GIC's three cells
 * (DtGicInterrupt), each one record or an array that an all-zero record
 * ends; the first record is the one read either way. The generated header
 * declares both types. This is the one place that knows how they are
 * stored. */
#define GIC_SPI_BASE 32u
#define GIC_PPI_BASE 16u
#define GIC_TYPE_PPI 1u

/* excerpt: begin resources */
ZelSysResult VirtReadResources(const ZelSysFuncTable *Funcs, uint32_t DeviceId,
                               uint64_t MinimumSize, VirtResources *Out) {
  VirtFillBytes(Out, 0, sizeof *Out);
  PropertyHandle Handle;
  if (Funcs->GetPropertyHandle(DeviceId, &Handle) != RES_OK) {
    VirtLog(Funcs, DeviceId, ZELSYS_LOG_ERROR, "no such device in the board's database");
    return RES_NOT_FOUND;
  }
  const DtRegA2S2 *Reg = NULL;
  if (ZelSysReadRecord(Funcs, &Handle, "reg", (void *)&Reg) != RES_OK) {
    VirtLog(Funcs, DeviceId, ZELSYS_LOG_ERROR, "the database gives the device no \"reg\" records");
    return RES_NOT_FOUND;
  }
  if (Reg->Address == 0 || Reg->Size < MinimumSize) {
    VirtLog(Funcs, DeviceId, ZELSYS_LOG_ERROR,
            "\"reg\" gives 0x%llx size 0x%llx; the registers need 0x%llx bytes", Reg->Address,
            Reg->Size, MinimumSize);
    return RES_FAIL;
  }
  Out->Base = Reg->Address;
  Out->Size = Reg->Size;
  const DtGicInterrupt *Interrupt = NULL;
  if (ZelSysReadRecord(Funcs, &Handle, "interrupts", (void *)&Interrupt) == RES_OK) {
    Out->InterruptId =
        Interrupt->Number + (Interrupt->Type == GIC_TYPE_PPI ? GIC_PPI_BASE : GIC_SPI_BASE);
    Out->HasInterrupt = 1;
  }
  return RES_OK;
}
/* excerpt: end resources */

/* ------------------------------------------------------------------ */
/* Log lines                                                           */
/* ------------------------------------------------------------------ */

typedef struct Sink {
  char *Buffer;
  size_t Size;
  size_t Used;
} Sink;

static void Put(Sink *Out, char Character) {
  if (Out->Used + 1 < Out->Size) {
    Out->Buffer[Out->Used++] = Character;
  }
}

static void PutNumber(Sink *Out, uint64_t Value, unsigned Base, unsigned Width, char Pad) {
  char Digits[20];
  unsigned Count = 0;
  do {
    const unsigned Digit = (unsigned)(Value % Base);
    Digits[Count++] = (char)(Digit < 10 ? '0' + Digit : 'a' + Digit - 10);
    Value /= Base;
  } while (Value != 0);
  for (unsigned Index = Count; Index < Width; ++Index) {
    Put(Out, Pad);
  }
  while (Count > 0) {
    Put(Out, Digits[--Count]);
  }
}

/* va_list is a plain pointer on this target, and the arguments are read
 * through it: it cannot be const. */
// NOLINTNEXTLINE(readability-non-const-parameter)
size_t VirtFormat(char *Buffer, size_t Size, const char *Format, va_list Args) {
  Sink Out = {Buffer, Size, 0};
  for (const char *At = Format; *At != '\0'; ++At) {
    if (*At != '%') {
      Put(&Out, *At);
      continue;
    }
    ++At;
    char Pad = ' ';
    unsigned Width = 0;
    if (*At == '0') {
      Pad = '0';
      ++At;
    }
    while (*At >= '0' && *At <= '9') {
      Width = Width * 10 + (unsigned)(*At++ - '0');
    }
    int Long = 0;
    if (At[0] == 'l' && At[1] == 'l') {
      Long = 1;
      At += 2;
    }
    switch (*At) {
      case 's': {
        const char *Text = va_arg(Args, const char *);
        for (; Text != NULL && *Text != '\0'; ++Text) {
          Put(&Out, *Text);
        }
        break;
      }
      case 'u':
      case 'x': {
        const uint64_t Value = Long ? va_arg(Args, uint64_t) : va_arg(Args, uint32_t);
        PutNumber(&Out, Value, *At == 'u' ? 10u : 16u, Width, Pad);
        break;
      }
      case '\0':
        --At; /* a lone '%' at the end */
        break;
      default:
        Put(&Out, *At);
        break;
    }
  }
  if (Size > 0) {
    Buffer[Out.Used] = '\0';
  }
  return Out.Used;
}

void VirtLog(const ZelSysFuncTable *Funcs, uint32_t DeviceId, uint32_t Level, const char *Format,
             ...) {
  char Line[200];
  va_list Args;
  va_start(Args, Format);
  VirtFormat(Line, sizeof Line, Format, Args);
  va_end(Args);
  Funcs->Log(DeviceId, Level, Line);
}

/* ------------------------------------------------------------------ */
/* DMA buffers                                                         */
/* ------------------------------------------------------------------ */

uint32_t VirtDmaGranule(void) { return VirtDataCacheLine(); }

static int PowerOfTwo(uint32_t Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

/* excerpt: begin dma-alloc */
ZelSysResult VirtDmaAlloc(const ZelSysFuncTable *Funcs, uint32_t Bytes, uint32_t Alignment,
                          VirtDmaBuffer *Buffer) {
  VirtFillBytes(Buffer, 0, sizeof *Buffer);
  const uint32_t Line = VirtDmaGranule();
  if (Alignment < Line) {
    Alignment = Line;
  }
  if (!PowerOfTwo(Line) || !PowerOfTwo(Alignment) || Bytes == 0 ||
      Bytes > 0x40000000u - Alignment) {
    return RES_FAIL;
  }
  /* Whole lines from an aligned start: the pool block holds the buffer and
   * the slack before its start, and no other data shares its lines. The
   * 32-byte alignment of a memory object's own region would not do. */
  const uint32_t Length = (Bytes + Line - 1) & ~(Line - 1);
  void *Block = NULL;
  if (Funcs->Alloc(Length + Alignment - 1, &Block) != RES_OK || Block == NULL) {
    return RES_FAIL;
  }
  const uintptr_t Start = ((uintptr_t)Block + Alignment - 1) & ~((uintptr_t)Alignment - 1);
  /* The processor sees memory at the address the device uses; the memory
   * object records both. */
  if (Funcs->CreateMemObject(MEM_ATTR_GIVEN_ADDR, (uint64_t)Start, (uint64_t)Start, Length,
                             &Buffer->Object, &Buffer->Storage.Object) != RES_OK) {
    Funcs->Free(Block);
    return RES_FAIL;
  }
  MemoryObjectInfo Info;
  if (Funcs->GetMemObjectInfo(Buffer->Object, &Info) != RES_OK) {
    Funcs->Free(Block);
    return RES_FAIL;
  }
  Buffer->Address = (uint8_t *)Start;
  Buffer->Length = Length;
  Buffer->Physical = VirtBusAddress(Info.PhysicalAddress, Length);
  Buffer->Block = Block;
  return RES_OK;
}
/* excerpt: end dma-alloc */

void VirtDmaFree(const ZelSysFuncTable *Funcs, VirtDmaBuffer *Buffer) {
  if (Buffer->Block != NULL) {
    Funcs->Free(Buffer->Block);
  }
  VirtFillBytes(Buffer, 0, sizeof *Buffer);
}

ZelSysResult VirtDmaToDevice(const ZelSysFuncTable *Funcs, const VirtDmaBuffer *Buffer) {
  return Funcs->CacheCommand(CACHE_CMD_CLEAN, (uintptr_t)Buffer->Address, Buffer->Length);
}

ZelSysResult VirtDmaFromDevice(const ZelSysFuncTable *Funcs, const VirtDmaBuffer *Buffer,
                               uint32_t Offset, uint32_t Length) {
  if (Offset > Buffer->Length || Length > Buffer->Length - Offset) {
    return RES_FAIL;
  }
  const uint32_t Line = VirtDmaGranule();
  const uint32_t First = Offset & ~(Line - 1);
  const uint32_t End = (Offset + Length + Line - 1) & ~(Line - 1);
  return Funcs->CacheCommand(CACHE_CMD_INVALIDATE, (uintptr_t)Buffer->Address + First, End - First);
}

uint64_t VirtTicksToMicroseconds(uint64_t Ticks) {
  const uint64_t Frequency = VirtCounterFrequency();
  if (Frequency == 0) {
    return 0;
  }
  /* Whole seconds first: the product of a long wait and 10^6 overflows. */
  return Ticks / Frequency * 1000000u + Ticks % Frequency * 1000000u / Frequency;
}

/* ------------------------------------------------------------------ */
/* Text helpers                                                        */
/* ------------------------------------------------------------------ */

size_t VirtTextLength(const char *Text) {
  size_t Length = 0;
  while (Text[Length] != '\0') {
    ++Length;
  }
  return Length;
}

int VirtTextEqual(const char *First, const char *Second) {
  while (*First != '\0' && *First == *Second) {
    ++First;
    ++Second;
  }
  return *First == *Second;
}

void VirtCopyBytes(void *Destination, const void *Source, size_t Length) {
  uint8_t *To = (uint8_t *)Destination;
  const uint8_t *From = (const uint8_t *)Source;
  for (size_t Index = 0; Index < Length; ++Index) {
    To[Index] = From[Index];
  }
}

void VirtFillBytes(void *Destination, uint8_t Value, size_t Length) {
  uint8_t *To = (uint8_t *)Destination;
  for (size_t Index = 0; Index < Length; ++Index) {
    To[Index] = Value;
  }
}
