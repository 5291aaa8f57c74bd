// Fuzzes the formatter with any format string over a fixed, safe argument
// list: every argument points at a real string that reads as ASCII, as
// UTF-16 and as a GUID, and doubles as an integer. Oracle: at most 255
// characters and a terminator, the reported length matches, and nothing is
// written past the 256-byte buffer.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <cstdlib>
#include <string>

#include "platform/print.h"

namespace {

// Reads as "ab" in ASCII, as a two-character UTF-16 string, and as 16 bytes
// of GUID; terminated either way.
alignas(8) const uint8_t kSafeText[32] = {'a', 'b', 0, 0, 'c', 0, 0, 0};

// Each '%' reads at most one value and each '*' one width or precision.
constexpr size_t kArgumentsPassed = 48;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > 4096) {
    return 0;
  }
  std::string Format(reinterpret_cast<const char *>(Data), Size);
  Format.resize(strnlen(Format.c_str(), Size));
  size_t ArgumentsRead = 0;
  for (char Character : Format) {
    ArgumentsRead += (Character == '%' || Character == '*') ? 1 : 0;
  }
  if (ArgumentsRead > kArgumentsPassed) {
    return 0;
  }

  // Exactly PRINT_BUFFER_SIZE bytes on the heap: AddressSanitizer sees any
  // write past it.
  char *Buffer = static_cast<char *>(std::malloc(PRINT_BUFFER_SIZE));
  memset(Buffer, 0x5A, PRINT_BUFFER_SIZE);
  const void *A = kSafeText;
#define ARGS8 A, A, A, A, A, A, A, A
  const size_t Length = AsciiSPrint(Buffer, PRINT_BUFFER_SIZE, Format.c_str(), ARGS8, ARGS8, ARGS8,
                                    ARGS8, ARGS8, ARGS8);
#undef ARGS8
  if (Length > PRINT_BUFFER_SIZE - 1 || Buffer[Length] != '\0' || strlen(Buffer) != Length) {
    std::abort();
  }
  std::free(Buffer);
  return 0;
}
