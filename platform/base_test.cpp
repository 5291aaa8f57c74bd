/*
 * Checks the base routines for their results and for the halts their assertions cause. The plain
 * tests call the routines directly. The assertion tests use the DriverTest fixture, catch the halt
 * with simcpu::RunCatchingHalt and then read the printed assertion through Console().
 */
#include "platform/base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sim/driver_fixture.h"

namespace {

TEST(BaseStrings, LengthAndComparison) {
  EXPECT_EQ(AsciiStrLen(""), 0u);
  EXPECT_EQ(AsciiStrLen("uart"), 4u);
  const CHAR16 Wide[] = {'a', 'b', 'c', 0};
  EXPECT_EQ(StrLen(Wide), 3u);

  EXPECT_EQ(AsciiStrCmp("abc", "abc"), 0);
  EXPECT_LT(AsciiStrCmp("abc", "abd"), 0);
  EXPECT_GT(AsciiStrCmp("abc", "ab"), 0);
  // Bytes compare unsigned.
  EXPECT_GT(AsciiStrCmp("\xF0", "a"), 0);

  EXPECT_EQ(AsciiStrnCmp("uart1", "uart2", 4), 0);
  EXPECT_NE(AsciiStrnCmp("uart1", "uart2", 5), 0);
  EXPECT_EQ(AsciiStrnCmp("x", "y", 0), 0);
  // The terminator takes part in the comparison: index 3 holds NUL against 't'.
  EXPECT_NE(AsciiStrnCmp("uar", "uart", 4), 0);
}

TEST(BaseMemory, CopyMemHandlesOverlapBothWays) {
  char Forward[] = "abcdefgh";
  // The destination starts inside the source, so an upward copy would spread 'a' over the whole
  // buffer.
  CopyMem(Forward + 1, Forward, 7);
  EXPECT_EQ(std::string(Forward, 8), "aabcdefg");

  char Backward[] = "abcdefgh";
  // The opposite overlap needs the upward copy; the final 'h' stays because only seven bytes move.
  CopyMem(Backward, Backward + 1, 7);
  EXPECT_EQ(std::string(Backward, 8), "bcdefghh");

  char Untouched[] = "abc";
  CopyMem(Untouched, "xyz", 0);
  EXPECT_STREQ(Untouched, "abc");
}

TEST(BaseMemory, SetMemFillsExactly) {
  unsigned char Buffer[8];
  std::memset(Buffer, 0x11, sizeof Buffer);
  SetMem(Buffer + 2, 4, 0xEE);
  // The 0x11 bytes on both sides show that nothing outside offsets 2 to 5 was written.
  const unsigned char Expected[8] = {0x11, 0x11, 0xEE, 0xEE, 0xEE, 0xEE, 0x11, 0x11};
  EXPECT_EQ(std::memcmp(Buffer, Expected, sizeof Buffer), 0);
}

TEST(BaseGuid, Compare) {
  const EFI_GUID A = HOB_LIST_GUID_INIT;
  EFI_GUID B = A;
  EXPECT_TRUE(CompareGuid(&A, &B));
  // Changes one bit of the last byte, so a comparison that stopped early would miss it.
  B.Data4[7] ^= 1;
  EXPECT_FALSE(CompareGuid(&A, &B));
}

// Preconditions of the string routines are assertions: a null string prints
// the assertion line and halts.
using BaseAssertions = DriverTest;

TEST_F(BaseAssertions, NullStringHalts) {
  const bool Halted = simcpu::RunCatchingHalt([] { (void)AsciiStrLen(nullptr); });
  EXPECT_TRUE(Halted);
  const std::string Text = Console();
  // Searching backwards from position 0 can match only at the start, so the assertion must be the
  // first console output.
  EXPECT_EQ(Text.rfind("ASSERT AsciiStrLen(", 0), 0u) << Text;
  EXPECT_NE(Text.find("): String != ((void *) 0)\r\n"), std::string::npos) << Text;
}

TEST_F(BaseAssertions, OverlongStringHalts) {
  std::string Long(1000000, 'x');
  const bool Halted = simcpu::RunCatchingHalt([&] { (void)AsciiStrLen(Long.c_str()); });
  EXPECT_TRUE(Halted);
  EXPECT_NE(Console().find("Length < PcdMaximumAsciiStringLength"), std::string::npos);
  // One character fewer passes, which pins the limit: 1000000 characters halt and 999999 are still
  // measured.
  Long.resize(999999);
  EXPECT_EQ(AsciiStrLen(Long.c_str()), 999999u);
}

}  // namespace
