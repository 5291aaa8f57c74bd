// Fixed build settings of the driver.
#ifndef ZELSYS_PLATFORM_PCD_H_
#define ZELSYS_PLATFORM_PCD_H_

#include <stdint.h>

// Bit 0: assertions are tested. Bit 1: debug printing is enabled.
constexpr uint8_t PcdDebugProperties = 0x2F;
constexpr uint32_t PcdDebugPrintLevels = 0x800FEE0F;
// Bit 0: progress codes, bit 1: error codes, bit 2: debug codes are reported.
constexpr uint8_t PcdStatusCodeProperties = 0x07;
constexpr uint32_t PcdMaximumAsciiStringLength = 1000000;
constexpr uint32_t PcdMaximumUnicodeStringLength = 1000000;
// The busy-wait's counter frequency in Hz: the board's setting
// (counter_frequency_hz in its description, 19.2 MHz when it has none),
// data the board's image links beside its database (board_settings.cpp,
// generated with it). 0 reads the counter's own frequency register,
// CNTFRQ_EL0, at each wait.
extern const uint32_t PcdArmArchTimerFreqInHz;

constexpr uint8_t DEBUG_PROPERTY_ASSERT_ENABLED = 0x01;
constexpr uint8_t DEBUG_PROPERTY_PRINT_ENABLED = 0x02;

constexpr bool DebugAssertEnabled() {
  return (PcdDebugProperties & DEBUG_PROPERTY_ASSERT_ENABLED) != 0;
}
constexpr bool DebugPrintEnabled() {
  return (PcdDebugProperties & DEBUG_PROPERTY_PRINT_ENABLED) != 0;
}

#endif  // ZELSYS_PLATFORM_PCD_H_
