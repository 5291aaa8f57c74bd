/*
 * hello_driver's host test: the driver's own source, built for the host,
 * against ZelSys on the simulated platform of the installed package
 * (zelsys_host/zelsys_host.h; docs/driver-guide.md, "Testing a driver on
 * the host"). Plain C, so the project needs no test framework: each
 * ZELSYS_HOST_CHECK counts, and the exit status of zelsys_host_report() is
 * the result (0: every check passed), which CTest reads.
 */
#include <stddef.h>

#include "zelsys/uefi_boot.h"
#include "zelsys/zelsys.h"
#include "zelsys_host/zelsys_host.h"

/* Starts ZelSys, then the driver from its module, as firmware starts them. */
static void StartBoth(void) {
  zelsys_host_reset();
  ZELSYS_HOST_CHECK(zelsys_host_start() == EFI_SUCCESS);
  ZELSYS_HOST_CHECK(zelsys_host_load_driver(ZELSYS_HOST_DRIVER_MODULE, ZELSYS_HOST_DRIVER_ENTRY,
                                            NULL) == EFI_SUCCESS);
  ZELSYS_HOST_CHECK(zelsys_host_console_count("hello: module registered") == 1);
}

/* Device 0 attached twice: Init reads the board's ZelEnv word once, for the
 * first client; DeInit runs when the last one leaves. */
static void TestAttachAndDetach(void) {
  StartBoth();
  const ZelSysFuncTable *Funcs = zelsys_host_funcs();
  DeviceHandle *First = NULL;
  DeviceHandle *Second = NULL;
  ZELSYS_HOST_CHECK(Funcs->AttachDevice(0, &First) == RES_OK && First != NULL);
  ZELSYS_HOST_CHECK(Funcs->AttachDevice(0, &Second) == RES_OK && Second != NULL);
  ZELSYS_HOST_CHECK(zelsys_host_console_count("hello: device up") == 1);
  ZELSYS_HOST_CHECK(zelsys_host_console_count("hello: ZelEnv 0x") == 1);
  if (First != NULL) {
    ZELSYS_HOST_CHECK(Funcs->DetachDevice(First) == RES_OK);
  }
  ZELSYS_HOST_CHECK(zelsys_host_console_count("hello: device down") == 0);
  if (Second != NULL) {
    ZELSYS_HOST_CHECK(Funcs->DetachDevice(Second) == RES_OK);
  }
  ZELSYS_HOST_CHECK(zelsys_host_console_count("hello: device down") == 1);
}

static ZelSysResult ZELSYS_API NoProperty(const PropertyHandle *Handle, const char *Name,
                                          uint32_t Id, PropertyValue *Value) {
  (void)Handle;
  (void)Name;
  (void)Id;
  (void)Value;
  return RES_NOT_FOUND;
}

/* A board without the ZelEnv word: the attach fails with the read's result,
 * the device never comes up and DeInit has nothing to stop. */
static void TestInitWithoutTheProperty(void) {
  zelsys_host_reset();
  ZELSYS_HOST_CHECK(zelsys_host_start() == EFI_SUCCESS);
  ZelSysFuncTable *Table = zelsys_host_intercept();
  if (!ZELSYS_HOST_CHECK(Table != NULL)) {
    return;
  }
  Table->GetPropertyValue = NoProperty;
  ZELSYS_HOST_CHECK(zelsys_host_load_driver(ZELSYS_HOST_DRIVER_MODULE, ZELSYS_HOST_DRIVER_ENTRY,
                                            NULL) == EFI_SUCCESS);
  DeviceHandle *Handle = NULL;
  ZELSYS_HOST_CHECK(zelsys_host_funcs()->AttachDevice(0, &Handle) == RES_NOT_FOUND);
  ZELSYS_HOST_CHECK(Handle == NULL);
  ZELSYS_HOST_CHECK(zelsys_host_console_count("hello: no ZelEnv word, device not started") == 1);
  ZELSYS_HOST_CHECK(zelsys_host_console_count("hello: device up") == 0);
  ZELSYS_HOST_CHECK(zelsys_host_console_count("hello: device down") == 0);
}

int main(void) {
  TestAttachAndDetach();
  TestInitWithoutTheProperty();
  return zelsys_host_report();
}
