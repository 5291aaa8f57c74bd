#include "services/cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/driver_fixture.h"

namespace {

using simcpu::CacheOp;
using simcpu::Op;

// The log of one range operation: the line-length read, then each line's
// operation followed by DSB SY and ISB.
std::vector<CacheOp> Expected(Op Kind, const std::vector<uintptr_t> &Lines) {
  std::vector<CacheOp> Log = {{Op::ReadCcsidr, 0}};
  for (uintptr_t Line : Lines) {
    Log.push_back({Kind, Line});
    Log.push_back({Op::DsbSy, 0});
    Log.push_back({Op::Isb, 0});
  }
  return Log;
}

using Cache = DriverTest;

TEST_F(Cache, LinesTouchedByARange) {
  constexpr uintptr_t kTop = ~uintptr_t{0};
  struct Case {
    uintptr_t Start;
    uint32_t Length;
    uint32_t Ccsidr;  // LineSize in bits 2-0: 16 << LineSize bytes
    std::vector<uintptr_t> Lines;
  };
  const Case Cases[] = {
      {0x1000, 0x40, 2, {0x1000}},
      {0x1001, 0x40, 2, {0x1000, 0x1040}},
      {0x1000, 0x41, 2, {0x1000, 0x1040}},
      {0x103F, 1, 2, {0x1000}},
      {0x103F, 2, 2, {0x1000, 0x1040}},
      {0x1000, 0, 2, {}},        // empty range on a line boundary
      {0x1010, 0, 2, {0x1000}},  // empty range inside a line: that line
      {0x1008, 0x20, 0, {0x1000, 0x1010, 0x1020}},
      {0x1000, 0x1000, 7, {0x1000, 0x1800}},
      {0x1001, 0x40, 0xFFFFFFFA, {0x1000, 0x1040}},  // only bits 2-0 count
      // The last lines below the top of the address space.
      {kTop - 0x7F, 0x7F, 2, {kTop - 0x7F, kTop - 0x3F}},
      {kTop - 0x3F, 0x3F, 2, {kTop - 0x3F}},
      // Ends that wrap past the top touch nothing.
      {kTop - 0x3F, 0x40, 2, {}},
      {kTop - 0x3F, 0x80, 2, {}},
      {kTop - 0xFFF, 0xFFFFFFFFu, 2, {}},
  };
  for (const Case &C : Cases) {
    simcpu::SetCcsidr(C.Ccsidr);
    simcpu::ClearCacheLog();
    EXPECT_EQ(Funcs().CacheCommand(CACHE_CMD_CLEAN, C.Start, C.Length), RES_OK);
    EXPECT_EQ(simcpu::CacheLog(), Expected(Op::Cvac, C.Lines))
        << std::hex << "start 0x" << C.Start << " length 0x" << C.Length;
  }
  EXPECT_EQ(Console(), "");
}

TEST_F(Cache, EachCommandUsesItsInstruction) {
  const struct {
    uint32_t Command;
    Op Kind;
  } Cases[] = {{CACHE_CMD_INVALIDATE, Op::Ivac},
               {CACHE_CMD_CLEAN, Op::Cvac},
               {CACHE_CMD_CLEAN_INVALIDATE, Op::Civac}};
  for (const auto &C : Cases) {
    simcpu::ClearCacheLog();
    EXPECT_EQ(Funcs().CacheCommand(C.Command, 0x2030, 0x50), RES_OK);
    EXPECT_EQ(simcpu::CacheLog(), Expected(C.Kind, {0x2000, 0x2040})) << C.Command;
  }
}

TEST_F(Cache, LineLengthIsReadOnEveryCall) {
  simcpu::SetCcsidr(2);
  EXPECT_EQ(Funcs().CacheCommand(CACHE_CMD_CLEAN, 0x1000, 0x80), RES_OK);
  simcpu::SetCcsidr(3);
  simcpu::ClearCacheLog();
  EXPECT_EQ(Funcs().CacheCommand(CACHE_CMD_CLEAN, 0x1000, 0x80), RES_OK);
  EXPECT_EQ(simcpu::CacheLog(), Expected(Op::Cvac, {0x1000}));
}

TEST_F(Cache, InvalidCommandsTouchNothing) {
  for (uint32_t Command : {0u, 4u, 5u, 0x101u, 0xFFFFFFFFu}) {
    simcpu::ClearCacheLog();
    EXPECT_EQ(Funcs().CacheCommand(Command, 0x1000, 0x40), RES_FAIL) << Command;
    EXPECT_TRUE(simcpu::CacheLog().empty()) << Command;
    char Message[64];
    (void)std::snprintf(Message, sizeof Message, "Invalid cache command 0x%X\r\n", Command);
    EXPECT_EQ(Console(), Message);
  }
}

}  // namespace
