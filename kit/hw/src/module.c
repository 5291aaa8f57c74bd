/*
 * Module registration and a device's resources from the board's database
 * (zelsys_hw/module.h).
 */
#include "zelsys_hw/module.h"

#include "zelsys/property_read.h"
#include "zelsys_hw/format.h"

static const EFI_GUID kZelSysGuid = ZELSYS_PROTOCOL_GUID_INIT;

static EFI_STATUS Register(ZelHwModule *Module, const ZelSysProtocol *Protocol) {
  if (Protocol->Revision < ZELSYS_PROTOCOL_REVISION) {
    return EFI_UNSUPPORTED;
  }
  ZelSysFuncTable *Funcs = NULL;
  if (Protocol->RegisterModule(Module->Drivers, Module->Devices, &Funcs) != RES_OK ||
      Funcs == NULL) {
    return EFI_DEVICE_ERROR;
  }
  Module->Funcs = Funcs;
  ZelHwLog(Funcs, 0, ZELSYS_HW_LOG_PROGRESS, "%s: module registered", Module->Name);
  return EFI_SUCCESS;
}

/* Runs at TPL_CALLBACK once an interface of the protocol is installed; the
 * registration key hands out the interfaces installed since. */
static void EFIAPI OnZelSysInstalled(EFI_EVENT Event, void *Context) {
  ZelHwModule *Module = (ZelHwModule *)Context;
  void *Interface = NULL;
  if (Module->Funcs != NULL ||
      Module->Boot->LocateProtocol(&kZelSysGuid, Module->InstallRegistration, &Interface) !=
          EFI_SUCCESS) {
    return;
  }
  Module->Boot->CloseEvent(Event);
  Register(Module, (const ZelSysProtocol *)Interface);
}

EFI_STATUS ZelHwModuleStart(ZelHwModule *Module, EFI_SYSTEM_TABLE *SystemTable) {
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

ZelSysResult ZelHwModuleStop(ZelHwModule *Module) {
  if (Module == NULL || Module->Boot == NULL) {
    return RES_FAIL;
  }
  if (Module->Funcs == NULL) {
    /* Still waiting for ZelSys: the notification goes. */
    if (Module->InstallEvent != NULL) {
      Module->Boot->CloseEvent(Module->InstallEvent);
      Module->InstallEvent = NULL;
    }
    return RES_OK;
  }
  void *Interface = NULL;
  if (Module->Boot->LocateProtocol(&kZelSysGuid, NULL, &Interface) != EFI_SUCCESS ||
      Interface == NULL ||
      ((const ZelSysProtocol *)Interface)->DeregisterModule(Module->Drivers, Module->Devices) !=
          RES_OK) {
    return RES_FAIL;
  }
  Module->Funcs = NULL;
  return RES_OK;
}

/* ------------------------------------------------------------------ */
/* Resources                                                           */
/* ------------------------------------------------------------------ */

/* The board's description is imported from its device tree: "reg" is
 * address and size records (DtRegA2S2: the root's #address-cells and
 * #size-cells are 2 on this board) and "interrupts" the GIC's three cells
 * (DtGicInterrupt), each one record or an array that an all-zero record
 * ends; the first record is the one read either way. The generated header
 * declares both types; these are their layouts, so that the layer builds
 * for any board. This is the one place that knows how they are stored. */
typedef struct RegRecord {
  uint64_t Address;
  uint64_t Size;
} RegRecord;
typedef struct GicInterrupt {
  uint32_t Type;
  uint32_t Number;
  uint32_t Flags;
} GicInterrupt;
#define GIC_SPI_BASE 32u
#define GIC_PPI_BASE 16u
#define GIC_TYPE_PPI 1u

/* excerpt: begin resources */
ZelSysResult ZelHwReadResources(const ZelSysFuncTable *Funcs, uint32_t DeviceId,
                                uint64_t MinimumSize, ZelHwResources *Out) {
  ZelHwFillBytes(Out, 0, sizeof *Out);
  PropertyHandle Handle;
  if (Funcs->GetPropertyHandle(DeviceId, &Handle) != RES_OK) {
    ZelHwLog(Funcs, DeviceId, ZELSYS_LOG_ERROR, "no such device in the board's database");
    return RES_NOT_FOUND;
  }
  const RegRecord *Reg = NULL;
  if (ZelSysReadRecord(Funcs, &Handle, "reg", (void *)&Reg) != RES_OK) {
    ZelHwLog(Funcs, DeviceId, ZELSYS_LOG_ERROR, "the database gives the device no \"reg\" records");
    return RES_NOT_FOUND;
  }
  if (Reg->Address == 0 || Reg->Size < MinimumSize) {
    ZelHwLog(Funcs, DeviceId, ZELSYS_LOG_ERROR,
             "\"reg\" gives 0x%llx size 0x%llx; the registers need 0x%llx bytes", Reg->Address,
             Reg->Size, MinimumSize);
    return RES_FAIL;
  }
  Out->Base = Reg->Address;
  Out->Size = Reg->Size;
  const GicInterrupt *Interrupt = NULL;
  if (ZelSysReadRecord(Funcs, &Handle, "interrupts", (void *)&Interrupt) == RES_OK) {
    Out->InterruptId =
        Interrupt->Number + (Interrupt->Type == GIC_TYPE_PPI ? GIC_PPI_BASE : GIC_SPI_BASE);
    Out->HasInterrupt = 1;
  }
  PropertyValue Coherent;
  Out->DmaCoherent = ZelSysReadValue(Funcs, &Handle, "dma-coherent", &Coherent) == RES_OK;
  return RES_OK;
}
/* excerpt: end resources */
