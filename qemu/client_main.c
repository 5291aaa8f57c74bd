/*
 * Entry of the QEMU client: sets the platform up for the driver, starts
 * ZelSys.efi, runs the check groups, prints the totals and powers off.
 */
#include "client.h"

EFI_STATUS EFIAPI efi_main(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

static QemuClient gClient;

static void RunChecks(QemuClient *Client) {
  /* Reading the volume also tells a demo run from a test run. */
  EFI_STATUS Status = ReadDriverFile(Client);
  ClientOutputInit(Client->SystemTable, !Client->Demo);
  if (!CHECK_EQ(Status, EFI_SUCCESS, "ZelSys.efi is read from the boot volume")) {
    return;
  }
  CHECK_EQ(InstallHobListWithLoader(Client), EFI_SUCCESS,
           "hand-off-block list with the library-loader block installed");
  if (!CHECK_EQ(SharedMemoryCreateItem(Client), EFI_SUCCESS, "shared-memory item 404 created") ||
      !CHECK_EQ(SharedMemoryInstall(Client), EFI_SUCCESS, "shared-memory protocol installed")) {
    return;
  }
  Say("platform ready: loader block in the hand-off-block list, item 404 at %p",
      Client->SharedItem);

  Say("starting ZelSys.efi");
  Status = StartDriverInstance(Client, &Client->Driver);
  if (!CHECK_EQ(Status, EFI_SUCCESS, "ZelSys.efi loads") ||
      !CHECK(Client->Driver.Protocol != NULL, "the driver installs its service table")) {
    return;
  }
  Say("driver started: status 0x%llx, image at %p", Client->Driver.Status,
      (void *)Client->Driver.ImageBase);
  if (!CHECK_EQ(Client->Driver.Protocol->RegisterModule(NULL, NULL, &Client->Funcs), RES_OK,
                "RegisterModule hands out the function table")) {
    return;
  }

  RunStartupChecks(Client);
  RunSharedAreaChecks(Client);
  RunDeviceChecks(Client);
  RunConfigChecks(Client);
  RunInstanceChecks(Client);
#if ZELSYS_DEFAULT_BOARD
  RunSampleChecks(Client);
#endif
  RunSmpChecks(Client);
  CHECK(!DriverConsoleOverflowed(), "the driver console capture held everything");
}

EFI_STATUS EFIAPI efi_main(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  QemuClient *Client = &gClient;
  Client->ImageHandle = ImageHandle;
  Client->SystemTable = SystemTable;
  Client->BootServices = SystemTable->BootServices;
  Client->RuntimeServices = SystemTable->RuntimeServices;
  ClientOutputInit(SystemTable, 1);
  /* No watchdog reset in the middle of a run. */
  Client->BootServices->SetWatchdogTimer(0, 0, 0, NULL);

  Print("");
  Say("ZelSys QEMU client");
  RunChecks(Client);
  ReportTotals();
  Say("powering off");
  Client->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, NULL);
  return EFI_SUCCESS;
}
