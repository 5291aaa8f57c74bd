/*
 * The sample driver's host test in plain C, as a driver team without
 * GoogleTest writes one: each ZELSYS_HOST_CHECK counts, and the exit status
 * of zelsys_host_report() is the result (0: every check passed).
 */
#include <string.h>

#include "sample_driver.h"
#include "zelsys/uefi_boot.h"
#include "zelsys_host/zelsys_host.h"

/* excerpt: begin host-test */
int main(void) {
  ZELSYS_HOST_CHECK(zelsys_host_start() == EFI_SUCCESS);
  void *Image = NULL;
  ZELSYS_HOST_CHECK(zelsys_host_load_driver(ZELSYS_HOST_DRIVER_MODULE, ZELSYS_HOST_DRIVER_ENTRY,
                                            &Image) == EFI_SUCCESS);
  const ZelSysFuncTable *Funcs = zelsys_host_funcs();

  DeviceHandle *Handle = NULL;
  if (ZELSYS_HOST_CHECK(
          Funcs->AttachDeviceVersioned(0, ZELSYS_DEVICE_I2C0, SAMPLE_VERSION, &Handle) == RES_OK)) {
    SampleInfo Info;
    memset(&Info, 0, sizeof Info);
    ZELSYS_HOST_CHECK(zelsys_host_in_image(Image, Handle));
    ZELSYS_HOST_CHECK(Handle->Ops->Info(Handle, &Info, sizeof Info) == RES_OK);
    ZELSYS_HOST_CHECK(Info.RefCount == 1 && Info.Inits == 1);
    ZELSYS_HOST_CHECK(Info.Device.I2c.ClockKhz == 19200);
    ZELSYS_HOST_CHECK(Funcs->DetachDevice(Handle) == RES_OK);
  }
  ZELSYS_HOST_CHECK(zelsys_host_console_count("sample: i2c bus 0 up, IRQ 127, 19200 kHz") == 1);
  ZELSYS_HOST_CHECK(zelsys_host_console_count("sample: device down") == 1);
  return zelsys_host_report();
}
/* excerpt: end host-test */
