// Fuzzes the formatter with any format string over a fixed, safe argument
// list: every argument points at a real string that reads as ASCII, as
// UTF-16 and as a GUID, and doubles as an integer and a character.
// Oracle: at most 255 characters and a terminator, the reported length
// matches, nothing is written past the 256-byte buffer (AddressSanitizer),
// and the text is exactly the beginning of what a roomy buffer receives:
// cutting off loses the end and changes nothing else.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <cstdlib>
#include <string>

#include "platform/print.h"

namespace {

// The argument every conversion reads. It lies 0x44 bytes into a block
// aligned to 256, so that the address is aligned for a GUID and its low
// byte, read by %c, is never the terminator. From there it reads as "ab"
// in ASCII, as a two-character UTF-16 string, and as 16 bytes of GUID;
// terminated either way.
struct SafeBlock {
  uint8_t Padding[0x44];
  uint8_t Text[32];
};
alignas(256) const SafeBlock kSafeBlock = {{}, {'a', 'b', 0, 0, 'c'}};
static_assert(offsetof(SafeBlock, Text) == 0x44, "argument's low byte");

// Each '%' reads at most one value and each '*' one width or precision.
constexpr size_t kArgumentsPassed = 48;
// The roomy buffer only has to hold more than the small one: what it cuts
// off itself lies past the small one's end.
constexpr size_t kRoomySize = 4 * PRINT_BUFFER_SIZE;

size_t Format(char *Buffer, size_t Size, const char *Text) {
  const void *A = kSafeBlock.Text;
#define ARGS8 A, A, A, A, A, A, A, A
  return AsciiSPrint(Buffer, Size, Text, ARGS8, ARGS8, ARGS8, ARGS8, ARGS8, ARGS8);
#undef ARGS8
}

[[noreturn]] void Fail(const char *What, const std::string &FormatText) {
  (void)fprintf(stderr, "print_fuzz: %s for format \"%s\"\n", What, FormatText.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > 4096) {
    return 0;
  }
  std::string FormatText(reinterpret_cast<const char *>(Data), Size);
  FormatText.resize(strnlen(FormatText.c_str(), Size));
  size_t ArgumentsRead = 0;
  for (char Character : FormatText) {
    ArgumentsRead += (Character == '%' || Character == '*') ? 1 : 0;
  }
  if (ArgumentsRead > kArgumentsPassed) {
    return 0;
  }

  // Exactly PRINT_BUFFER_SIZE bytes on the heap: AddressSanitizer sees any
  // write past it.
  char *Buffer = static_cast<char *>(std::malloc(PRINT_BUFFER_SIZE));
  memset(Buffer, 0x5A, PRINT_BUFFER_SIZE);
  const size_t Length = Format(Buffer, PRINT_BUFFER_SIZE, FormatText.c_str());
  if (Length > PRINT_BUFFER_SIZE - 1 || Buffer[Length] != '\0' || strlen(Buffer) != Length) {
    Fail("length, terminator or reported length wrong", FormatText);
  }

  char *Roomy = static_cast<char *>(std::malloc(kRoomySize));
  const size_t RoomyLength = Format(Roomy, kRoomySize, FormatText.c_str());
  const size_t Expected = RoomyLength < PRINT_BUFFER_SIZE - 1 ? RoomyLength : PRINT_BUFFER_SIZE - 1;
  if (Length != Expected || memcmp(Buffer, Roomy, Length) != 0) {
    Fail("cut-off text is not the beginning of the whole text", FormatText);
  }
  std::free(Roomy);
  std::free(Buffer);
  return 0;
}
