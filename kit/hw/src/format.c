/* Log lines and text helpers (zelsys_hw/format.h). */
#include "zelsys_hw/format.h"

// Formats text into a fixed buffer without a C library, and holds the string and byte helpers that
// go with it. The formatter walks the format string and sends each character through a sink, which
// drops what does not fit, so long output is cut short rather than overrunning. Logging formats
// into a line on the stack and hands that to the function table.
typedef struct Sink {
  char *Buffer;
  size_t Size;
  size_t Used;
} Sink;

static void Put(Sink *Out, char Character) {
  // One byte stays reserved for the terminator, so Used never passes Size - 1.
  if (Out->Used + 1 < Out->Size) {
    Out->Buffer[Out->Used++] = Character;
  }
}

static void PutNumber(Sink *Out, uint64_t Value, unsigned Base, unsigned Width, char Pad,
                      int Negative) {
  // Twenty digits hold the largest 64-bit value in base 10; base 16 needs sixteen. They are
  // produced lowest first and printed in reverse.
  char Digits[20];
  unsigned Count = 0;
  do {
    const unsigned Digit = (unsigned)(Value % Base);
    Digits[Count++] = (char)(Digit < 10 ? '0' + Digit : 'a' + Digit - 10);
    Value /= Base;
  } while (Value != 0);
  const unsigned Length = Count + (Negative ? 1u : 0u);
  // The sign goes before zero padding but after space padding: -42 in width 6 gives "-00042" or "
  // -42".
  if (Negative && Pad == '0') {
    Put(Out, '-');
  }
  for (unsigned Index = Length; Index < Width; ++Index) {
    Put(Out, Pad);
  }
  if (Negative && Pad != '0') {
    Put(Out, '-');
  }
  while (Count > 0) {
    Put(Out, Digits[--Count]);
  }
}

/* va_list is a plain pointer on the target, and the arguments are read
 * through it: it cannot be const. */
// NOLINTNEXTLINE(readability-non-const-parameter)
size_t ZelHwFormatV(char *Buffer, size_t Size, const char *Format, va_list Args) {
  Sink Out = {Buffer, Size, 0};
  if (Buffer == NULL || Size == 0) {
    return 0;
  }
  for (const char *At = Format; At != NULL && *At != '\0'; ++At) {
    if (*At != '%') {
      Put(&Out, *At);
      continue;
    }
    ++At;
    char Pad = ' ';
    unsigned Width = 0;
    if (*At == '0') {
      Pad = '0';
      ++At;
    }
    while (*At >= '0' && *At <= '9') {
      // Stops a long width from overflowing: it can reach 639 at most, and further digits are
      // skipped.
      if (Width < 64) {
        Width = Width * 10 + (unsigned)(*At - '0');
      }
      ++At;
    }
    int Long = 0;
    if (At[0] == 'l' && At[1] == 'l') {
      Long = 1;
      At += 2;
    }
    switch (*At) {
      case 's': {
        const char *Text = va_arg(Args, const char *);
        for (; Text != NULL && *Text != '\0'; ++Text) {
          Put(&Out, *Text);
        }
        break;
      }
      case 'c':
        Put(&Out, (char)va_arg(Args, int));
        break;
      case 'd': {
        const int64_t Value = Long ? va_arg(Args, int64_t) : (int64_t)va_arg(Args, int32_t);
        // Negating as unsigned also works for the smallest int64_t, whose magnitude has no signed
        // form.
        const uint64_t Magnitude = Value < 0 ? 0u - (uint64_t)Value : (uint64_t)Value;
        PutNumber(&Out, Magnitude, 10u, Width, Pad, Value < 0);
        break;
      }
      case 'u':
      case 'x': {
        const uint64_t Value = Long ? va_arg(Args, uint64_t) : va_arg(Args, uint32_t);
        PutNumber(&Out, Value, *At == 'u' ? 10u : 16u, Width, Pad, 0);
        break;
      }
      case '\0':
        // Steps back so that the loop's own increment lands on the terminator and not past it.
        --At; /* a lone '%' at the end */
        break;
      default:
        // "%%" prints one '%' this way; an unknown letter prints itself and takes no argument.
        Put(&Out, *At);
        break;
    }
  }
  Buffer[Out.Used] = '\0';
  return Out.Used;
}

size_t ZelHwFormat(char *Buffer, size_t Size, const char *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  const size_t Used = ZelHwFormatV(Buffer, Size, Format, Args);
  va_end(Args);
  return Used;
}

void ZelHwLog(const ZelSysFuncTable *Funcs, uint32_t DeviceId, uint32_t Level, const char *Format,
              ...) {
  char Line[ZELSYS_HW_LINE_MAX + 1];
  va_list Args;
  va_start(Args, Format);
  ZelHwFormatV(Line, sizeof Line, Format, Args);
  va_end(Args);
  // Without a function table the line is formatted and then dropped.
  if (Funcs != NULL) {
    Funcs->Log(DeviceId, Level, Line);
  }
}

size_t ZelHwTextLength(const char *Text) {
  size_t Length = 0;
  while (Text[Length] != '\0') {
    ++Length;
  }
  return Length;
}

int ZelHwTextEqual(const char *First, const char *Second) {
  while (*First != '\0' && *First == *Second) {
    ++First;
    ++Second;
  }
  // The loop stops at a difference or at the end of First, so equality here means both strings
  // ended together.
  return *First == *Second;
}

void ZelHwCopyBytes(void *Destination, const void *Source, size_t Length) {
  uint8_t *To = (uint8_t *)Destination;
  const uint8_t *From = (const uint8_t *)Source;
  for (size_t Index = 0; Index < Length; ++Index) {
    To[Index] = From[Index];
  }
}

void ZelHwFillBytes(void *Destination, uint8_t Value, size_t Length) {
  uint8_t *To = (uint8_t *)Destination;
  for (size_t Index = 0; Index < Length; ++Index) {
    To[Index] = Value;
  }
}
