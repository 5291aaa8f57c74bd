// The few C library routines that the compiler may call on its own for
// structure copies and clears. The image links no C library.
#include <stddef.h>
#include <stdint.h>

extern "C" {

// Without no_builtin the compiler could turn this loop into a call to memcpy, which would then
// call itself forever. The ranges must not overlap.
__attribute__((no_builtin)) void *memcpy(void *Destination, const void *Source, size_t Length) {
  auto *To = static_cast<uint8_t *>(Destination);
  const auto *From = static_cast<const uint8_t *>(Source);
  for (size_t Index = 0; Index < Length; ++Index) {
    To[Index] = From[Index];
  }
  return Destination;
}

__attribute__((no_builtin)) void *memmove(void *Destination, const void *Source, size_t Length) {
  auto *To = static_cast<uint8_t *>(Destination);
  const auto *From = static_cast<const uint8_t *>(Source);
  // With the destination lower, copying upwards reads each source byte before it is overwritten.
  if (To < From) {
    for (size_t Index = 0; Index < Length; ++Index) {
      To[Index] = From[Index];
    }
  } else {
    // Copying downwards protects an overlapping tail. Index stays one above the byte in use
    // because an unsigned count cannot go below zero: Length 3 copies bytes 2, 1, 0.
    for (size_t Index = Length; Index > 0; --Index) {
      To[Index - 1] = From[Index - 1];
    }
  }
  return Destination;
}

__attribute__((no_builtin)) void *memset(void *Buffer, int Value, size_t Length) {
  auto *To = static_cast<uint8_t *>(Buffer);
  for (size_t Index = 0; Index < Length; ++Index) {
    To[Index] = static_cast<uint8_t>(Value);
  }
  return Buffer;
}

__attribute__((no_builtin)) int memcmp(const void *First, const void *Second, size_t Length) {
  const auto *A = static_cast<const uint8_t *>(First);
  const auto *B = static_cast<const uint8_t *>(Second);
  for (size_t Index = 0; Index < Length; ++Index) {
    if (A[Index] != B[Index]) {
      // Bytes compare as unsigned, so 0x80 against 0x7F gives 1.
      return static_cast<int>(A[Index]) - static_cast<int>(B[Index]);
    }
  }
  return 0;
}

}  // extern "C"
