// The serial port under the debug output: found through the library loader
// that the loader's hand-off block names (LookupLibrary("SerialPort Lib")).
#ifndef ZELSYS_PLATFORM_SERIAL_PORT_H_
#define ZELSYS_PLATFORM_SERIAL_PORT_H_

#include <stdint.h>

#include "platform/uefi.h"

// Each looks the port up while none is known; without a port they do
// nothing and return 0.
uint64_t SerialWrite(const uint8_t *Buffer, uint64_t Length);
uint64_t SerialFlush();
uint64_t SerialControl(uint32_t Arg1, uint32_t Arg2);
EFI_STATUS GetSerialPort();
const LibraryLoader *GetLibraryLoader();
// Forgets the port: the next call looks it up again.
void SerialPortReset();

#endif  // ZELSYS_PLATFORM_SERIAL_PORT_H_
