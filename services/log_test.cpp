/*
 * Checks the log service's line text, its level mapping and that the message is taken literally.
 */
#include "services/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/debug.h"
#include "sim/driver_fixture.h"

namespace {

using Log = DriverTest;

TEST_F(Log, LogMapsLevelsAndPrintsMessageAsText) {
  Funcs().Log(0x2000021, 1, "error line");
  Funcs().Log(0x2000021, 3, "warning line");
  Funcs().Log(0x2000021, 4, "information line");
  // Levels 2 and 7 have no case of their own and fall to the default, DEBUG_ERROR.
  Funcs().Log(0x2000021, 2, "level two");
  Funcs().Log(0x2000021, 7, "level seven");
  // The specifiers must come out as typed, with 42 and "ignored" left unused.
  Funcs().Log(0xAB, 3, "value %d and %a", 42, "ignored");
  EXPECT_EQ(Console(),
            "ZELLOG Device [0x2000021]: error line\r\n"
            "ZELLOG Device [0x2000021]: warning line\r\n"
            "ZELLOG Device [0x2000021]: level two\r\n"
            "ZELLOG Device [0x2000021]: level seven\r\n"
            "ZELLOG Device [0xAB]: value %d and %a\r\n");
  // Six calls but five writes, because the level 4 line was masked.
  EXPECT_EQ(TakeWriteLevels(),
            (std::vector<uint64_t>{DEBUG_ERROR, DEBUG_WARN, DEBUG_ERROR, DEBUG_ERROR, DEBUG_WARN}));
  // The information level reaches DebugPrint and is masked there.
  DebugPrint(DEBUG_INFO, "x\n");
  EXPECT_EQ(Console(), "");
}

}  // namespace
