// Log service: one device-tagged line on the debug console.
#ifndef ZELSYS_SERVICES_LOG_H_
#define ZELSYS_SERVICES_LOG_H_

#include <stdint.h>

#include "zelsys/zelsys.h"

void ZelSysLog(uint32_t DeviceId, uint32_t Level, const char *Message, ...);

#endif  // ZELSYS_SERVICES_LOG_H_
