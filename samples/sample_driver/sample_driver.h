/*
 * The sample device driver's interface for its clients: the devices it
 * drives, the info record its devices fill, and the shared context it
 * keeps its status in. Usable from C11 and C++.
 */
#ifndef ZELSYS_SAMPLES_SAMPLE_DRIVER_H_
#define ZELSYS_SAMPLES_SAMPLE_DRIVER_H_

#include <stddef.h>
#include <stdint.h>

#include "target_config.h"
#include "zelsys/zelsys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* This target's devices and configuration records come from
 * target_config.h, which the build generates from boards/target.yaml
 * (zelcfg compile --header). The sample drives the I2C controller
 * ZELSYS_DEVICE_I2C0 by ID and the voltage ADC of PMIC 0,
 * ZELSYS_DEVICE_CORE_HWENGINES_ADC_PMIC_0_VADC, by name; that device's
 * "VADC_BSP" property is a VadcBsp record. */

/* The layout of the records this driver reads, as it was written for. */
ZELSYS_STATIC_ASSERT(sizeof(VadcChannel) == 24, "VadcChannel size");
ZELSYS_STATIC_ASSERT(offsetof(VadcChannel, ScaleNumerator) == 12, "VadcChannel.ScaleNumerator");
ZELSYS_STATIC_ASSERT(offsetof(VadcBsp, Channels) == 16, "VadcBsp.Channels");

/* ------------------------------------------------------------------ */
/* The sample driver's own interface                                   */
/* ------------------------------------------------------------------ */

/* Interface version of both devices: interface 1, revision 2. */
#define SAMPLE_VERSION 0x00010002u

/* What a device's Info operation (entry 6 of its DeviceOps) writes into the
 * 40-byte info record. */
typedef struct SampleInfo {
  uint32_t DeviceId; /* the device's ID; 0 for the name-addressed device */
  uint32_t Version;  /* SAMPLE_VERSION: the word the framework compares */
  uint32_t RefCount; /* clients attached now */
  uint32_t Inits;    /* how often Init has run for this device */
  union {
    struct {
      uint32_t BusIndex;    /* "CHIP_BUS_INDEX" */
      uint32_t IrqId;       /* "CHIP_IRQ_ID" */
      uint32_t ClockKhz;    /* "CHIP_APP_CLK_FREQ_KHZ" */
      uint32_t Environment; /* "ZelEnv", from the system list */
      uint32_t NameLength;  /* length of "SW_DEVICE_NAME" */
    } I2c;
    struct {
      uint32_t SlaveId;        /* VadcBsp of "VADC_BSP" */
      uint32_t PeripheralBase; /* " */
      uint32_t FullScaleMv;    /* " */
      uint32_t Channels;       /* records before the all-zero one */
    } Vadc;
    uint32_t Words[6];
  } Device;
} SampleInfo;

ZELSYS_STATIC_ASSERT(sizeof(SampleInfo) == DEVICE_INFO_SIZE, "SampleInfo fills the info record");
ZELSYS_STATIC_ASSERT(offsetof(SampleInfo, Version) == offsetof(DeviceInfoRecord, Version),
                     "SampleInfo.Version");

/* The shared context in which every sample driver instance keeps its
 * status, for other processors and drivers to read. */
#define SAMPLE_CONTEXT_NAME "sample.drv"
#define SAMPLE_CONTEXT_MAGIC 0x53414D50u /* "SAMP" */

typedef struct SampleShared {
  ContextHeader Header; /* written by ZelSys */
  uint32_t Magic;       /* SAMPLE_CONTEXT_MAGIC once the payload is set up */
  uint32_t Binds;       /* sample instances that have registered with ZelSys */
  uint64_t Doorbell;    /* event handle of the latest instance, or 0: see below */
  uint32_t Rings;       /* doorbell rings seen by all instances */
  uint32_t LastRing;    /* first value of the latest ring */
  uint64_t Reserved;
} SampleShared;

/* Every field but Doorbell is a plain value, valid for any reader at any
 * time. Doorbell is the ZelSys event handle of the latest sample instance,
 * an address inside that instance's image, valid only while boot services
 * run: a driver on the boot processor rings it then with
 * ZelSysControlEvent; another processor must not use it. It is 0 when no
 * instance could publish one, and the instances set it back to 0 as boot
 * services end (their images are freed then), so a later boot stage finds
 * 0. */
ZELSYS_STATIC_ASSERT(sizeof(SampleShared) == 64, "SampleShared size");
ZELSYS_STATIC_ASSERT(offsetof(SampleShared, Doorbell) == 40, "SampleShared.Doorbell");

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_SAMPLES_SAMPLE_DRIVER_H_ */
