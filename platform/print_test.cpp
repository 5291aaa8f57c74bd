/*
 * Pins down the exact text and length that AsciiSPrint produces for each kind of conversion. Most
 * cases go through Format, which prints into a local buffer and hands the result back as a
 * std::string for comparison. The truncation test calls AsciiSPrint directly, since it has to
 * choose the buffer size and look at the raw bytes. The tests share no state and can run in any
 * order.
 */
#include "platform/print.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

template <typename... Args>
std::string Format(const char *FormatString, Args... Arguments) {
  char Buffer[PRINT_BUFFER_SIZE];
  const size_t Length = AsciiSPrint(Buffer, sizeof Buffer, FormatString, Arguments...);
  // The count leaves out the terminator, so every Format call also checks the length against the
  // text up to the first NUL.
  EXPECT_EQ(Length, std::string(Buffer).size());
  return Buffer;
}

TEST(Print, IntegerConversions) {
  EXPECT_EQ(Format("%d", -42), "-42");
  EXPECT_EQ(Format("%d", 2147483647), "2147483647");
  EXPECT_EQ(Format("%u", 4294967295u), "4294967295");
  EXPECT_EQ(Format("%x", 0xabcdefu), "ABCDEF");
  // A negative int is converted as 32 bits: eight F digits, not sixteen.
  EXPECT_EQ(Format("0x%x", -1), "0xFFFFFFFF");
  EXPECT_EQ(Format("%lx", 0x123456789ABCDEF0ull), "123456789ABCDEF0");
  EXPECT_EQ(Format("%ld", static_cast<int64_t>(-5000000000ll)), "-5000000000");
  EXPECT_EQ(Format("%08x", 0x1Fu), "0000001F");
  EXPECT_EQ(Format("%8x", 0x1Fu), "      1F");
  EXPECT_EQ(Format("%-6d|", 12), "12    |");
  // The sign takes one of the five places and comes before the zeros.
  EXPECT_EQ(Format("%05d", -12), "-0012");
  EXPECT_EQ(Format("%X", 0x1Fu), "1F");
  // Unlike %x, %X pads with zeros even without the 0 flag; compare the spaces from "%8x" above.
  EXPECT_EQ(Format("%8X", 0x1Fu), "0000001F");
  EXPECT_EQ(Format("%,d", 1234567), "1,234,567");
  EXPECT_EQ(Format("%+d", 7), "+7");
  EXPECT_EQ(Format("%*d", 4, 7), "   7");
  EXPECT_EQ(Format("%.3d", 7), "007");
  EXPECT_EQ(Format("%p", reinterpret_cast<void *>(0x1234)), "0000000000001234");
}

TEST(Print, StringsAndCharacters) {
  const CHAR16 Wide[] = {'w', 'i', 'd', 'e', 0};
  EXPECT_EQ(Format("%a", "text"), "text");
  EXPECT_EQ(Format("%s", Wide), "wide");
  EXPECT_EQ(Format("%a", static_cast<const char *>(nullptr)), "<null string>");
  EXPECT_EQ(Format("%s", static_cast<const CHAR16 *>(nullptr)), "<null string>");
  EXPECT_EQ(Format("[%6a]", "ab"), "[    ab]");
  EXPECT_EQ(Format("[%-6a]", "ab"), "[ab    ]");
  EXPECT_EQ(Format("%.2a", "abcdef"), "ab");
  EXPECT_EQ(Format("%c%c", 'o', 'k'), "ok");
  EXPECT_EQ(Format("100%%"), "100%");
  EXPECT_EQ(Format("%a", "line\n"), "line\n") << "only the format's line feeds are widened";
}

TEST(Print, StatusNames) {
  EXPECT_EQ(Format("%r", EFI_SUCCESS), "Success");
  EXPECT_EQ(Format("%r", EFI_NOT_FOUND), "Not Found");
  EXPECT_EQ(Format("%r", EFI_OUT_OF_RESOURCES), "Out of Resources");
  EXPECT_EQ(Format("%r", EFI_DEVICE_ERROR), "Device Error");
  EXPECT_EQ(Format("%r", uint64_t{1}), "Warning Unknown Glyph");
  // An error code without a name falls back to all 16 hex digits, including the error bit at the
  // top.
  EXPECT_EQ(Format("%r", EFI_ENCODE_ERROR(0x7777)), "8000000000007777");
}

TEST(Print, LineFeedsBecomeCarriageReturnLineFeed) {
  EXPECT_EQ(Format("a\nb\n"), "a\r\nb\r\n");
  EXPECT_EQ(Format("a\r\nb"), "a\r\nb");
  // A reversed pair counts as one line break, so no second carriage return appears.
  EXPECT_EQ(Format("a\n\rb"), "a\r\nb");
  EXPECT_EQ(Format("\nASSERT_EFI_ERROR (Status = %r)\n", EFI_NOT_FOUND),
            "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n");
}

TEST(Print, OutputIsCutAt255Characters) {
  const std::string Long(400, 'y');
  char Buffer[PRINT_BUFFER_SIZE];
  // A nonzero fill proves that the terminator at index 255 was written by the call.
  std::memset(Buffer, 0x7F, sizeof Buffer);
  const size_t Length = AsciiSPrint(Buffer, sizeof Buffer, "%a%d", Long.c_str(), 5);
  EXPECT_EQ(Length, 255u);
  EXPECT_EQ(std::string(Buffer), std::string(255, 'y'));
  EXPECT_EQ(Buffer[255], '\0');

  // Padding and line feeds are cut the same way, never past the buffer.
  char Small[8];
  // Width 20 puts 19 spaces before the digit; eight bytes hold seven of them and the terminator,
  // so the digit is never reached.
  EXPECT_EQ(AsciiSPrint(Small, sizeof Small, "%20d\n", 1), 7u);
  EXPECT_EQ(std::string(Small), "       ");
  EXPECT_EQ(AsciiSPrint(Small, 0, "abc"), 0u);
}

TEST(Print, UnknownConversionsPrintAsWritten) { EXPECT_EQ(Format("%q and %"), "%q and %"); }

}  // namespace
