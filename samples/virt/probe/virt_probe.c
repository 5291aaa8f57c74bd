/*
 * VirtProbe.efi: the qemu-virt drivers' client in their boot with
 * zelsys-run, a driver image started after them. Its entry uses the three
 * devices through ZelSys as any client driver would and writes what it got
 * on its console, for the check after the run (samples/virt/virt_check.py)
 * to compare with what QEMU was given:
 *
 *   rtc <seconds>                          PL031's clock (QEMU's -rtc base)
 *   fw_cfg <name> <size> <fnv1a> dma|bytes  the file given to -fw_cfg, read
 *                                           by DMA and byte by byte
 *   virtio <bytes> <fnv1a>                  what it wrote to the console
 *                                           (the -chardev file)
 *
 * Each line starts with "probe: "; a step that fails says so and the entry
 * returns an error, which zelsys-run reports as an image that did not start.
 */
#include <stdint.h>

#include "fw_cfg.h"
#include "pl031.h"
#include "run_platform.h"
#include "target_config.h"
#include "virtio_console.h"
#include "zelsys/uefi_boot.h"
#include "zelsys/zelsys.h"

EFI_STATUS EFIAPI VirtProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#define PROBE_FILE "opt/zelsys/blob"

static EFI_SYSTEM_TABLE *gSystem;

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

static int Failed(const char *What, ZelSysResult Result) {
  RunText Text = {{0}, 0};
  RunTextAdd(&Text, "probe: FAILED ");
  RunTextAdd(&Text, What);
  RunTextAdd(&Text, ": result ");
  RunTextAddDec(&Text, Result);
  Line(&Text);
  return 0;
}

/* FNV-1a, which the check computes over QEMU's files. */
static uint32_t Fnv1a(const uint8_t *Bytes, uint64_t Length) {
  uint32_t Hash = 2166136261u;
  for (uint64_t Index = 0; Index < Length; ++Index) {
    Hash = (Hash ^ Bytes[Index]) * 16777619u;
  }
  return Hash;
}

static int ProbeRtc(const ZelSysFuncTable *Funcs) {
  DeviceHandle *Rtc = NULL;
  uint32_t Seconds = 0;
  ZelSysResult Result = Funcs->AttachDeviceVersioned(0, ZELSYS_DEVICE_RTC, PL031_VERSION, &Rtc);
  if (Result != RES_OK) {
    return Failed("rtc attach", Result);
  }
  Result = PL031_OPS(Rtc)->ReadTime(Rtc, &Seconds);
  Funcs->DetachDevice(Rtc);
  if (Result != RES_OK) {
    return Failed("rtc ReadTime", Result);
  }
  RunText Text = {{0}, 0};
  RunTextAdd(&Text, "probe: rtc ");
  RunTextAddDec(&Text, Seconds);
  Line(&Text);
  return 1;
}

static void FileLine(const FwCfgFile *File, const uint8_t *Bytes, const char *How) {
  RunText Text = {{0}, 0};
  RunTextAdd(&Text, "probe: fw_cfg ");
  RunTextAdd(&Text, PROBE_FILE);
  RunTextAdd(&Text, " ");
  RunTextAddDec(&Text, File->Size);
  RunTextAdd(&Text, " ");
  RunTextAddHex(&Text, Fnv1a(Bytes, File->Size));
  RunTextAdd(&Text, " ");
  RunTextAdd(&Text, How);
  Line(&Text);
}

static int ProbeFwCfg(const ZelSysFuncTable *Funcs, EFI_BOOT_SERVICES *Boot) {
  DeviceHandle *Cfg = NULL;
  FwCfgFile File = {0};
  uint8_t *Buffer = NULL;
  uint64_t Ticks = 0;
  ZelSysResult Result = Funcs->AttachDeviceVersioned(0, ZELSYS_DEVICE_FW_CFG, FW_CFG_VERSION, &Cfg);
  if (Result != RES_OK) {
    return Failed("fw_cfg attach", Result);
  }
  Result = FW_CFG_OPS(Cfg)->FindFile(Cfg, PROBE_FILE, &File);
  if (Result == RES_OK &&
      EFI_ERROR(Boot->AllocatePool(EfiBootServicesData, File.Size + 1u, (void **)&Buffer))) {
    Result = RES_FAIL;
  }
  if (Result == RES_OK) {
    Result = FW_CFG_OPS(Cfg)->ReadDma(Cfg, File.Select, Buffer, File.Size, &Ticks);
    if (Result == RES_OK) {
      FileLine(&File, Buffer, "dma");
      Result = FW_CFG_OPS(Cfg)->ReadBytes(Cfg, File.Select, Buffer, File.Size, &Ticks);
    }
    if (Result == RES_OK) {
      FileLine(&File, Buffer, "bytes");
    }
  }
  if (Buffer != NULL) {
    Boot->FreePool(Buffer);
  }
  Funcs->DetachDevice(Cfg);
  return Result == RES_OK ? 1 : Failed("fw_cfg " PROBE_FILE, Result);
}

static int ProbeConsole(const ZelSysFuncTable *Funcs) {
  static const char Sent[] =
      "zelsys-run: the qemu-virt drivers' probe, through the virtio "
      "console\r\nsecond line\r\n";
  DeviceHandle *Console = NULL;
  ZelSysResult Result =
      Funcs->AttachNamedDeviceVersioned(0, VIRTIO_CONSOLE_NAME, VIRTIO_CONSOLE_VERSION, &Console);
  if (Result != RES_OK) {
    return Failed("virtio attach", Result);
  }
  Result = VIRTIO_CONSOLE_OPS(Console)->Write(Console, Sent, sizeof Sent - 1);
  Funcs->DetachDevice(Console);
  if (Result != RES_OK) {
    return Failed("virtio Write", Result);
  }
  RunText Text = {{0}, 0};
  RunTextAdd(&Text, "probe: virtio ");
  RunTextAddDec(&Text, (int64_t)(sizeof Sent - 1));
  RunTextAdd(&Text, " ");
  RunTextAddHex(&Text, Fnv1a((const uint8_t *)Sent, sizeof Sent - 1));
  Line(&Text);
  return 1;
}

EFI_STATUS EFIAPI VirtProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  static const EFI_GUID ZelSysGuid = ZELSYS_PROTOCOL_GUID_INIT;
  (void)ImageHandle;
  gSystem = SystemTable;
  EFI_BOOT_SERVICES *Boot = SystemTable->BootServices;
  ZelSysProtocol *ZelSys = NULL;
  ZelSysFuncTable *Funcs = NULL;
  if (EFI_ERROR(Boot->LocateProtocol(&ZelSysGuid, NULL, (void **)&ZelSys)) || ZelSys == NULL) {
    Failed("no ZelSys protocol", RES_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  const ZelSysResult Result = ZelSys->RegisterModule(NULL, NULL, &Funcs);
  if (Result != RES_OK || Funcs == NULL) {
    Failed("RegisterModule", Result);
    return EFI_NOT_FOUND;
  }
  int Ok = ProbeRtc(Funcs);
  Ok &= ProbeFwCfg(Funcs, Boot);
  Ok &= ProbeConsole(Funcs);
  return Ok ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
