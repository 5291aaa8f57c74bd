/*
 * Prints one device-tagged line at a mapped console level; Message is passed as an argument, not a
 * format, so further arguments stay unread.
 */
#include "services/log.h"

#include "diag/debug.h"

void ZelSysLog(uint32_t DeviceId, uint32_t Level, const char *Message, ...) {
  uint64_t ConsoleLevel;
  switch (Level) {
    case ZELSYS_LOG_WARNING:
      ConsoleLevel = DEBUG_WARN;
      break;
    case ZELSYS_LOG_INFO:
      ConsoleLevel = DEBUG_INFO;
      break;
    default:
      ConsoleLevel = DEBUG_ERROR;
      break;
  }
  if (DebugPrintEnabled()) {
    DebugPrint(ConsoleLevel, "ZELLOG Device [0x%x]: %a\n", DeviceId, Message);
  }
}
