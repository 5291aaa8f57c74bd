/*
 * The QEMU client's platform side: console output and text formatting.
 */
#include "client.h"

/* ------------------------------------------------------------------ */
/* Console output                                                      */
/* ------------------------------------------------------------------ */

static EFI_SYSTEM_TABLE *gSystem;
int gVerbose;

// Must run before the first WriteText, which calls through gSystem without testing it for null.
void ClientOutputInit(EFI_SYSTEM_TABLE *SystemTable, int Verbose) {
  gSystem = SystemTable;
  gVerbose = Verbose;
}

/* Writes ASCII text; a line feed goes out as carriage return + line feed. */
void WriteText(const char *Text, size_t Length) {
  // The flush test comes after a character is stored. With 125 units used, a line feed adds two
  // and makes 127, so the terminator lands at index 127, inside the 130 units.
  CHAR16 Chunk[130];
  size_t Used = 0;
  for (size_t Index = 0; Index < Length; ++Index) {
    const char C = Text[Index];
    if (C == '\n') {
      Chunk[Used++] = '\r';
    }
    // Going through uint8_t stops sign extension where char is signed: byte 0xE9 becomes 0x00E9,
    // not 0xFFE9.
    Chunk[Used++] = (CHAR16)(uint8_t)C;
    if (Used >= 126) {
      Chunk[Used] = 0;
      gSystem->ConOut->OutputString(gSystem->ConOut, Chunk);
      Used = 0;
    }
  }
  if (Used > 0) {
    Chunk[Used] = 0;
    gSystem->ConOut->OutputString(gSystem->ConOut, Chunk);
  }
}

size_t TextLength(const char *Text) {
  size_t Length = 0;
  while (Text[Length] != '\0') {
    ++Length;
  }
  return Length;
}

int TextEqual(const char *First, const char *Second) {
  size_t Index = 0;
  // Testing First for its end is enough, because a shorter Second differs there. "ab" and "abc"
  // stop at index 2, where '\0' and 'c' differ, so a prefix is not equal.
  while (First[Index] != '\0' && First[Index] == Second[Index]) {
    ++Index;
  }
  return First[Index] == Second[Index];
}

typedef struct Sink {
  char *Buffer;
  size_t Size;
  size_t Used;
} Sink;

static void Put(Sink *Out, char C) {
  // Holds one byte back for the terminator that FormatText writes. Text that does not fit is
  // dropped silently, and Size 0 stores nothing.
  if (Out->Used + 1 < Out->Size) {
    Out->Buffer[Out->Used++] = C;
  }
}

static void PutNumber(Sink *Out, uint64_t Value, unsigned Radix, int Upper, int Negative,
                      unsigned Width, char Pad) {
  char Digits[24];
  unsigned Count = 0;
  const char *Set = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // The body runs once even for 0, which therefore prints one digit. Digits come out lowest first
  // and are emitted backwards below; the longest 64-bit decimal has 20 of them.
  do {
    Digits[Count++] = Set[Value % Radix];
    Value /= Radix;
  } while (Value != 0);
  unsigned Length = Count + (Negative ? 1u : 0u);
  // The sign goes before zeros but after spaces: -42 in width 6 gives "-00042" or "   -42".
  if (Negative && Pad == '0') {
    Put(Out, '-');
  }
  for (; Length < Width; ++Length) {
    Put(Out, Pad);
  }
  if (Negative && Pad != '0') {
    Put(Out, '-');
  }
  while (Count > 0) {
    Put(Out, Digits[--Count]);
  }
}

/* Buffer is written through the sink, and va_list is a plain pointer on this
 * target: neither can be const. */
// NOLINTNEXTLINE(readability-non-const-parameter)
size_t FormatText(char *Buffer, size_t Size, const char *Format, va_list Args) {
  Sink Out = {Buffer, Size, 0};
  for (const char *F = Format; *F != '\0'; ++F) {
    if (*F != '%') {
      Put(&Out, *F);
      continue;
    }
    ++F;
    char Pad = ' ';
    unsigned Width = 0;
    int Long = 0;
    if (*F == '0') {
      Pad = '0';
      ++F;
    }
    while (*F >= '0' && *F <= '9') {
      Width = Width * 10 + (unsigned)(*F - '0');
      ++F;
    }
    if (F[0] == 'l' && F[1] == 'l') {
      Long = 1;
      F += 2;
    }
    switch (*F) {
      case 's': {
        const char *Text = va_arg(Args, const char *);
        if (Text == NULL) {
          Text = "(null)";
        }
        while (*Text != '\0') {
          Put(&Out, *Text++);
        }
        break;
      }
      case 'c':
        Put(&Out, (char)va_arg(Args, int));
        break;
      case 'd': {
        const int64_t Value = Long ? va_arg(Args, int64_t) : va_arg(Args, int);
        // Negating as unsigned avoids signed overflow for the lowest int64_t, whose magnitude is
        // 2^63.
        const uint64_t Magnitude = Value < 0 ? (uint64_t)0 - (uint64_t)Value : (uint64_t)Value;
        PutNumber(&Out, Magnitude, 10, 0, Value < 0, Width, Pad);
        break;
      }
      case 'u':
        PutNumber(&Out, Long ? va_arg(Args, uint64_t) : va_arg(Args, unsigned), 10, 0, 0, Width,
                  Pad);
        break;
      case 'x':
      case 'X':
        PutNumber(&Out, Long ? va_arg(Args, uint64_t) : va_arg(Args, unsigned), 16, *F == 'X', 0,
                  Width, Pad);
        break;
      case 'p':
        Put(&Out, '0');
        Put(&Out, 'x');
        // Width applies to the digits alone; the "0x" comes on top of it.
        PutNumber(&Out, (uint64_t)(uintptr_t)va_arg(Args, void *), 16, 1, 0, Width, Pad);
        break;
      case '%':
        Put(&Out, '%');
        break;
      case '\0':
        // The format ended inside a conversion. Stepping back lets the loop's ++F land on the
        // terminator instead of running past it.
        --F;
        break;
      default:
        Put(&Out, '%');
        Put(&Out, *F);
        break;
    }
  }
  if (Out.Size > 0) {
    Out.Buffer[Out.Used] = '\0';
  }
  // Counts the characters stored, not those a larger buffer would have taken. PrintLine depends on
  // this to place its line feed.
  return Out.Used;
}

static void PrintLine(const char *Prefix, const char *Format, va_list Args) {
  char Line[320];
  size_t Length = TextLength(Prefix);
  for (size_t Index = 0; Index < Length; ++Index) {
    Line[Index] = Prefix[Index];
  }
  // The extra byte held back is for the line feed, which replaces the terminator; WriteText goes
  // by length and needs none. Overlong text is cut, but the line still ends properly.
  Length += FormatText(Line + Length, sizeof Line - Length - 1, Format, Args);
  Line[Length++] = '\n';
  WriteText(Line, Length);
}

void Say(const char *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  PrintLine("[client] ", Format, Args);
  va_end(Args);
}

void SayDeliberate(const char *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  PrintLine("[client] deliberate failure, the driver reports it below: ", Format, Args);
  va_end(Args);
}

void Print(const char *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  PrintLine("", Format, Args);
  va_end(Args);
}
