/*
 * Planted faults for zelsys-run's tests: one small boot-service driver,
 * built once per fault (RUN_FAULT):
 *   RUN_FAULT_ENTRY      the entry fails (EFI_DEVICE_ERROR) after a console line
 *                        and one with its load options (zelsys-run --options);
 *   RUN_FAULT_ASSERT     ZelSys fails an assertion: slot 38 with a name longer
 *                        than ZelSys measures a string (its string-length
 *                        assertion fires and ZelSys halts);
 *   RUN_FAULT_EXCEPTION  an undefined instruction (a synchronous exception);
 *   RUN_FAULT_SPIN       the entry never returns.
 */
#include "zelsys/uefi_boot.h"
#include "zelsys/zelsys.h"
#include "zelsys_fw/load_options.h"

#define RUN_FAULT_ENTRY 1
#define RUN_FAULT_ASSERT 2
#define RUN_FAULT_EXCEPTION 3
#define RUN_FAULT_SPIN 4

#ifndef RUN_FAULT
#error "RUN_FAULT selects the fault"
#endif

EFI_STATUS EFIAPI FaultDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/* ZelSys measures a string up to 1,000,000 characters. */
#define TOO_LONG_NAME 1000001u

/* The two first entries of the simple text output protocol. */
typedef struct TextOutput TextOutput;
struct TextOutput {
  void *Reset;
  EFI_STATUS(EFIAPI *OutputString)(TextOutput *This, const CHAR16 *Text);
};

static void Say(EFI_SYSTEM_TABLE *SystemTable, const CHAR16 *Text) {
  TextOutput *ConOut = (TextOutput *)SystemTable->ConOut;
  if (ConOut != NULL) {
    ConOut->OutputString(ConOut, Text);
  }
}

#if RUN_FAULT == RUN_FAULT_ENTRY
/* "fault driver: load options "TEXT"", or "?" when they were refused. */
static void SayLoadOptions(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  static const char Prefix[] = "fault driver: load options ";
  /* excerpt: begin load-options */
  char Options[64];
  uint64_t Length = 0;
  const EFI_STATUS Status = zelsys_fw_load_options(SystemTable->BootServices, ImageHandle, Options,
                                                   sizeof Options, &Length);
  /* excerpt: end load-options */
  CHAR16 Line[sizeof Prefix + sizeof Options + 4];
  uint32_t Used = 0;
  for (uint32_t Index = 0; Prefix[Index] != '\0'; ++Index) {
    Line[Used++] = (CHAR16)Prefix[Index];
  }
  if (Status != EFI_SUCCESS) {
    Line[Used++] = '?';
  } else {
    Line[Used++] = '"';
    for (uint64_t Index = 0; Index < Length; ++Index) {
      Line[Used++] = (CHAR16)Options[Index];
    }
    Line[Used++] = '"';
  }
  Line[Used++] = '\r';
  Line[Used++] = '\n';
  Line[Used] = 0;
  Say(SystemTable, Line);
}
#endif

EFI_STATUS EFIAPI FaultDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
#if RUN_FAULT == RUN_FAULT_ENTRY
  SayLoadOptions(ImageHandle, SystemTable);
  Say(SystemTable, (const CHAR16 *)u"fault driver: the entry fails on purpose\r\n");
  return EFI_DEVICE_ERROR;
#elif RUN_FAULT == RUN_FAULT_ASSERT
  static const EFI_GUID ZelSysGuid = ZELSYS_PROTOCOL_GUID_INIT;
  EFI_BOOT_SERVICES *Boot = SystemTable->BootServices;
  const ZelSysProtocol *ZelSys = NULL;
  ZelSysFuncTable *Funcs = NULL;
  char *Name = NULL;
  if (Boot->LocateProtocol(&ZelSysGuid, NULL, (void **)&ZelSys) != EFI_SUCCESS ||
      ZelSys->RegisterModule(NULL, NULL, &Funcs) != RES_OK ||
      Boot->AllocatePool(EfiBootServicesData, TOO_LONG_NAME + 1, (void **)&Name) != EFI_SUCCESS) {
    Say(SystemTable, (const CHAR16 *)u"fault driver: ZelSys not found\r\n");
    return EFI_NOT_FOUND;
  }
  for (uint32_t Index = 0; Index < TOO_LONG_NAME; ++Index) {
    Name[Index] = 'n';
  }
  Name[TOO_LONG_NAME] = '\0';
  Say(SystemTable, (const CHAR16 *)u"fault driver: a context name of 1000001 characters\r\n");
  void *Context = NULL;
  Funcs->FindSharedContext(Name, &Context);
  return EFI_SUCCESS;
#elif RUN_FAULT == RUN_FAULT_EXCEPTION
  Say(SystemTable, (const CHAR16 *)u"fault driver: an undefined instruction\r\n");
  __asm__ volatile("udf #0");
  return EFI_SUCCESS;
#elif RUN_FAULT == RUN_FAULT_SPIN
  Say(SystemTable, (const CHAR16 *)u"fault driver: spinning\r\n");
  for (volatile uint32_t Turns = 0;; ++Turns) {
  }
#else
#error "unknown RUN_FAULT"
#endif
}
