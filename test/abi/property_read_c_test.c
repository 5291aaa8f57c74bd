/* The checked reads of zelsys/property_read.h compiled as C11, as the
 * sample driver uses them; the C++ test runs them through the service
 * table. */
#include "target_config.h"
#include "zelsys/property_read.h"

ZelSysResult SampleReadsFromC(const ZelSysFuncTable *Table, uint32_t *Out);

ZelSysResult SampleReadsFromC(const ZelSysFuncTable *Table, uint32_t *Out) {
  PropertyHandle I2c;
  PropertyHandle Vadc;
  const char *Name = NULL;
  const VadcBsp *Bsp = NULL;
  const VadcChannel *Channels = NULL;
  ZelSysResult Result = Table->GetPropertyHandle(ZELSYS_DEVICE_I2C0, &I2c);
  if (Result == RES_OK) {
    Result = ZELSYS_READ_U32(Table, &I2c, ZELSYS_PROP_I2C0_CHIP_BUS_INDEX, &Out[0]);
  }
  if (Result == RES_OK) {
    Result = ZELSYS_READ_U32(Table, &I2c, ZELSYS_PROP_I2C0_CHIP_APP_CLK_FREQ_KHZ, &Out[1]);
  }
  if (Result == RES_OK) {
    Result = ZELSYS_READ_STRING(Table, &I2c, ZELSYS_PROP_I2C0_SW_DEVICE_NAME, &Name, &Out[2]);
  }
  if (Result == RES_OK) {
    Result = Table->GetPropertyHandleByName(ZELSYS_DEVICE_CORE_HWENGINES_ADC_PMIC_0_VADC, &Vadc);
  }
  if (Result == RES_OK) {
    Result =
        ZELSYS_READ_RECORD(Table, &Vadc, ZELSYS_PROP_CORE_HWENGINES_ADC_PMIC_0_VADC_VADC_BSP, &Bsp);
  }
  if (Result == RES_OK) {
    /* The channels: an array of records inside the record. */
    Channels = Bsp->Channels;
    Out[3] = 0;
    while (Channels != NULL && Channels[Out[3]].Name != NULL) {
      ++Out[3];
    }
  }
  return Result;
}
