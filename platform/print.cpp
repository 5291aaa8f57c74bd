/*
 * Turns a format string and its arguments into bounded, NUL-terminated ASCII text. AsciiVSPrint
 * walks the format once, copying plain characters and normalising line ends; at each '%' it
 * gathers flags, width and precision, then fetches the argument that the type letter calls for.
 * Text goes through PadAndEmitText and integers through EmitNumber, while GUIDs and unnamed
 * statuses are built from EmitNumber calls. All of them write into one Output, which drops
 * whatever no longer fits, so the terminator always has room.
 */
#include "platform/print.h"

#include <stdint.h>

namespace {

// Separate bits, because one conversion may gather several of them in any order.
constexpr uint32_t kLeftJustify = 0x01;
constexpr uint32_t kPrefixSign = 0x02;
constexpr uint32_t kPrefixBlank = 0x04;
constexpr uint32_t kPrefixZero = 0x08;
constexpr uint32_t kLongType = 0x10;
constexpr uint32_t kCommaType = 0x20;

const char kNullString[] = "<null string>";
const char kHexDigits[] = "0123456789ABCDEF";

// Indexed by the status code with its error bit removed, so the order is fixed. Entry 0 just keeps
// the positions aligned: StatusName refuses an error status whose code is 0.
const char *const kErrorNames[] = {
    "Success",               //  0
    "Load Error",            //  1
    "Invalid Parameter",     //  2
    "Unsupported",           //  3
    "Bad Buffer Size",       //  4
    "Buffer Too Small",      //  5
    "Not Ready",             //  6
    "Device Error",          //  7
    "Write Protected",       //  8
    "Out of Resources",      //  9
    "Volume Corrupt",        // 10
    "Volume Full",           // 11
    "No Media",              // 12
    "Media changed",         // 13
    "Not Found",             // 14
    "Access Denied",         // 15
    "No Response",           // 16
    "No mapping",            // 17
    "Time out",              // 18
    "Not started",           // 19
    "Already started",       // 20
    "Aborted",               // 21
    "ICMP Error",            // 22
    "TFTP Error",            // 23
    "Protocol Error",        // 24
    "Incompatible Version",  // 25
    "Security Violation",    // 26
    "CRC Error",             // 27
    "End of Media",          // 28
    "Reserved (29)",         // 29
    "Reserved (30)",         // 30
    "End of File",           // 31
    "Invalid Language",      // 32
    "Compromised Data",      // 33
    "IP Address Conflict",   // 34
    "HTTP Error",            // 35
};

const char *const kWarningNames[] = {
    "Success",                   // 0
    "Warning Unknown Glyph",     // 1
    "Warning Delete Failure",    // 2
    "Warning Write Failure",     // 3
    "Warning Buffer Too Small",  // 4
    "Warning Stale Data",        // 5
    "Warning File System",       // 6
    "Warning Reset Required",    // 7
};

// Bounded output: keeps at most Capacity characters, counts all.
struct Output {
  char *Buffer;
  size_t Capacity;  // characters that fit before the terminator
  // Characters stored so far. It never exceeds Capacity, which makes it a valid index for the
  // terminator as well.
  size_t Length;

  void Put(char Character) {
    if (Length < Capacity) {
      Buffer[Length] = Character;
      ++Length;
    }
  }
  // Stops as soon as the output is full, so a huge width costs no more steps than there is room
  // left.
  void Repeat(char Character, size_t Count) {
    for (size_t Index = 0; Index < Count && Length < Capacity; ++Index) {
      Put(Character);
    }
  }
  bool Full() const { return Length >= Capacity; }
};

// The limit is tested before the character is read, so text cut by a precision needs no terminator
// within that many characters.
size_t BoundedAsciiLength(const char *String, size_t Limit) {
  size_t Length = 0;
  while (Length < Limit && String[Length] != '\0') {
    ++Length;
  }
  return Length;
}

size_t BoundedWideLength(const CHAR16 *String, size_t Limit) {
  size_t Length = 0;
  while (Length < Limit && String[Length] != 0) {
    ++Length;
  }
  return Length;
}

// Emits Count characters from Text, or from WideText when Text is null. Width is a minimum: longer
// text is not cut to it. Wide characters keep just their low byte, so 0x20AC comes out as 0xAC.
void PadAndEmitText(Output &Out, uint32_t Flags, size_t Width, const char *Text,
                    const CHAR16 *WideText, size_t Count) {
  const size_t Padding = Width > Count ? Width - Count : 0;
  if ((Flags & kLeftJustify) == 0) {
    Out.Repeat(' ', Padding);
  }
  for (size_t Index = 0; Index < Count && !Out.Full(); ++Index) {
    Out.Put(Text != nullptr ? Text[Index] : static_cast<char>(WideText[Index] & 0xFF));
  }
  if ((Flags & kLeftJustify) != 0) {
    Out.Repeat(' ', Padding);
  }
}

// Writes an integer with sign, width, precision and zero padding.
void EmitNumber(Output &Out, uint32_t Flags, size_t Width, size_t Precision, bool HasPrecision,
                uint64_t Magnitude, bool Negative, unsigned Radix) {
  // Large enough for the longest case: a 64-bit value has at most 20 decimal digits plus 6 commas.
  // Digits are stored lowest first.
  char Digits[32];
  size_t DigitCount = 0;
  size_t GroupCount = 0;
  // The body runs at least once, so zero yields one digit. A comma goes in just before the digit
  // that starts a new group: 1234567 is stored as 765,432,1 reversed in groups and reads 1,234,567
  // when emitted.
  do {
    if (Radix == 10 && (Flags & kCommaType) != 0 && GroupCount == 3) {
      Digits[DigitCount++] = ',';
      GroupCount = 0;
    }
    Digits[DigitCount++] = kHexDigits[Magnitude % Radix];
    Magnitude /= Radix;
    ++GroupCount;
  } while (Magnitude != 0);

  // A minus wins over '+', and '+' wins over a blank.
  char Sign = '\0';
  if (Negative) {
    Sign = '-';
  } else if ((Flags & kPrefixSign) != 0) {
    Sign = '+';
  } else if ((Flags & kPrefixBlank) != 0) {
    Sign = ' ';
  }
  // Precision is a minimum digit count: 42 with precision 5 gets three zeros and prints 00042.
  // Commas count as digits here.
  size_t Zeros = 0;
  if (HasPrecision && Precision > DigitCount) {
    Zeros = Precision - DigitCount;
  }
  size_t Total = DigitCount + Zeros + (Sign != '\0' ? 1 : 0);
  // Zero padding turns the spare width into leading zeros, unless '-' or a precision was given.
  // For -42 in width 5, Total is 3, two zeros are added and the result is -0042.
  if ((Flags & kPrefixZero) != 0 && (Flags & kLeftJustify) == 0 && !HasPrecision && Width > Total) {
    Zeros += Width - Total;
    Total = Width;
  }
  const size_t Padding = Width > Total ? Width - Total : 0;
  if ((Flags & kLeftJustify) == 0) {
    Out.Repeat(' ', Padding);
  }
  // The sign follows the blanks but precedes the zeros, otherwise -0042 would come out as 00-42.
  if (Sign != '\0') {
    Out.Put(Sign);
  }
  Out.Repeat('0', Zeros);
  while (DigitCount > 0 && !Out.Full()) {
    Out.Put(Digits[--DigitCount]);
  }
  if ((Flags & kLeftJustify) != 0) {
    Out.Repeat(' ', Padding);
  }
}

// Prints the 8-4-4-4-12 form, as in D2B2B828-0826-48A7-B3DF-983C006024F0. The fixed widths with
// zero padding keep leading zeros in each field.
void EmitGuid(Output &Out, const EFI_GUID *Guid) {
  if (Guid == nullptr) {
    PadAndEmitText(Out, 0, 0, kNullString, nullptr, sizeof(kNullString) - 1);
    return;
  }
  EmitNumber(Out, kPrefixZero, 8, 0, false, Guid->Data1, false, 16);
  Out.Put('-');
  EmitNumber(Out, kPrefixZero, 4, 0, false, Guid->Data2, false, 16);
  Out.Put('-');
  EmitNumber(Out, kPrefixZero, 4, 0, false, Guid->Data3, false, 16);
  Out.Put('-');
  for (size_t Index = 0; Index < 8; ++Index) {
    // The fourth group is the first two bytes of Data4; the other six form the last group.
    if (Index == 2) {
      Out.Put('-');
    }
    EmitNumber(Out, kPrefixZero, 2, 0, false, Guid->Data4[Index], false, 16);
  }
}

}  // namespace

// Returns a constant string that the caller must not free. With the error bit set, code 14 gives
// "Not Found"; codes past the end of either table give null.
const char *StatusName(EFI_STATUS Status) {
  const uint64_t Code = Status & ~EFI_ERROR_BIT;
  if (EFI_ERROR(Status)) {
    if (Code < sizeof(kErrorNames) / sizeof(kErrorNames[0]) && Code != 0) {
      return kErrorNames[Code];
    }
    return nullptr;
  }
  if (Code < sizeof(kWarningNames) / sizeof(kWarningNames[0])) {
    return kWarningNames[Code];
  }
  return nullptr;
}

size_t AsciiVSPrint(char *Buffer, size_t BufferSize, const char *Format, va_list Marker) {
  if (Buffer == nullptr || BufferSize == 0) {
    return 0;
  }
  // BufferSize is at least 1 here, so the subtraction cannot wrap. A size of 1 leaves Capacity 0
  // and produces an empty string.
  Output Out{Buffer, BufferSize - 1, 0};
  if (Format == nullptr) {
    Buffer[0] = '\0';
    return 0;
  }
  // Marker is read directly: the caller owns its va_start and va_end.
  const char *Cursor = Format;
  // Once the output is full the rest of the format is skipped, and its arguments stay unread.
  while (*Cursor != '\0' && !Out.Full()) {
    const char Character = *Cursor;
    if (Character == '\n') {
      Out.Put('\r');
      Out.Put('\n');
      ++Cursor;
      // A line feed followed by a carriage return counts as one line end, so the pair is not
      // doubled. The branch below does the same for the opposite order.
      if (*Cursor == '\r') {
        ++Cursor;
      }
      continue;
    }
    if (Character == '\r') {
      Out.Put('\r');
      ++Cursor;
      if (*Cursor == '\n') {
        Out.Put('\n');
        ++Cursor;
      }
      continue;
    }
    if (Character != '%') {
      Out.Put(Character);
      ++Cursor;
      continue;
    }

    // A conversion: flags, width, precision, size, type.
    const char *Start = Cursor;
    ++Cursor;
    uint32_t Flags = 0;
    size_t Width = 0;
    size_t Precision = 0;
    bool HasPrecision = false;
    bool Done = false;
    // Each modifier case moves Cursor on, and the first other character ends the scan. The
    // terminator also lands in the default case, so the scan cannot run past the end of the
    // format.
    while (!Done) {
      switch (*Cursor) {
        case '-':
          Flags |= kLeftJustify;
          ++Cursor;
          break;
        case '+':
          Flags |= kPrefixSign;
          ++Cursor;
          break;
        case ' ':
          Flags |= kPrefixBlank;
          ++Cursor;
          break;
        case ',':
          Flags |= kCommaType;
          ++Cursor;
          break;
        case 'l':
        case 'L':
          Flags |= kLongType;
          ++Cursor;
          break;
        case '.':
          HasPrecision = true;
          Precision = 0;
          ++Cursor;
          if (*Cursor == '*') {
            const int Value = va_arg(Marker, int);
            // A negative precision becomes 0 but still counts as given, so text prints nothing.
            Precision = Value > 0 ? static_cast<size_t>(Value) : 0;
            ++Cursor;
          } else {
            while (*Cursor >= '0' && *Cursor <= '9') {
              // Further digits are consumed but ignored once the value reaches 10000, which caps
              // it at 99999 and prevents overflow.
              if (Precision < 10000) {
                Precision = Precision * 10 + static_cast<size_t>(*Cursor - '0');
              }
              ++Cursor;
            }
          }
          break;
        case '*': {
          const int Value = va_arg(Marker, int);
          // A negative width becomes 0; it does not select left justification as C's printf would.
          Width = Value > 0 ? static_cast<size_t>(Value) : 0;
          ++Cursor;
          break;
        }
        case '0':
          // A zero ahead of the width is the padding flag. Zeros inside a width such as 10 do not
          // arrive here, because the digit loop below takes the whole run.
          if (Width == 0) {
            Flags |= kPrefixZero;
            ++Cursor;
            break;
          }
          [[fallthrough]];
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
          Width = 0;
          while (*Cursor >= '0' && *Cursor <= '9') {
            if (Width < 10000) {
              Width = Width * 10 + static_cast<size_t>(*Cursor - '0');
            }
            ++Cursor;
          }
          break;
        default:
          Done = true;
          break;
      }
    }

    const char Type = *Cursor;
    if (Type == '\0') {
      // A lone '%' at the end: print what was given.
      for (const char *Text = Start; Text < Cursor; ++Text) {
        Out.Put(*Text);
      }
      // Leaves the format loop with Cursor still on the terminator; stepping over it would read
      // beyond the string.
      break;
    }
    ++Cursor;
    switch (Type) {
      case 'a': {
        const char *Text = va_arg(Marker, const char *);
        if (Text == nullptr) {
          Text = kNullString;
        }
        // Without a precision the string must be terminated, since nothing else bounds the scan.
        const size_t Limit = HasPrecision ? Precision : SIZE_MAX;
        PadAndEmitText(Out, Flags, Width, Text, nullptr, BoundedAsciiLength(Text, Limit));
        break;
      }
      case 's':
      case 'S': {
        const CHAR16 *Text = va_arg(Marker, const CHAR16 *);
        if (Text == nullptr) {
          PadAndEmitText(Out, Flags, Width, kNullString, nullptr, sizeof(kNullString) - 1);
          break;
        }
        const size_t Limit = HasPrecision ? Precision : SIZE_MAX;
        PadAndEmitText(Out, Flags, Width, nullptr, Text, BoundedWideLength(Text, Limit));
        break;
      }
      case 'c': {
        const char Text = static_cast<char>(va_arg(Marker, int) & 0xFF);
        PadAndEmitText(Out, Flags, Width, &Text, nullptr, 1);
        break;
      }
      case 'd':
      case 'i': {
        int64_t Value;
        if ((Flags & kLongType) != 0) {
          Value = va_arg(Marker, int64_t);
        } else {
          Value = va_arg(Marker, int);
        }
        const bool Negative = Value < 0;
        // Negating in unsigned arithmetic avoids signed overflow: the lowest int64_t value
        // correctly gives 2 to the power 63.
        const uint64_t Magnitude =
            Negative ? (~static_cast<uint64_t>(Value) + 1) : static_cast<uint64_t>(Value);
        EmitNumber(Out, Flags, Width, Precision, HasPrecision, Magnitude, Negative, 10);
        break;
      }
      case 'u': {
        uint64_t Value;
        if ((Flags & kLongType) != 0) {
          Value = va_arg(Marker, uint64_t);
        } else {
          Value = va_arg(Marker, unsigned int);
        }
        // Unsigned values take no sign prefix, so '+' and blank are dropped.
        EmitNumber(Out, Flags & ~(kPrefixSign | kPrefixBlank), Width, Precision, HasPrecision,
                   Value, false, 10);
        break;
      }
      case 'X':
        // Makes a width pad with zeros: 0x2F under %4X prints 002F, while %4x pads with two
        // blanks. Both use capital digits.
        Flags |= kPrefixZero;
        [[fallthrough]];
      case 'x': {
        uint64_t Value;
        if ((Flags & kLongType) != 0) {
          Value = va_arg(Marker, uint64_t);
        } else {
          Value = va_arg(Marker, unsigned int);
        }
        EmitNumber(Out, (Flags & ~(kPrefixSign | kPrefixBlank | kCommaType)), Width, Precision,
                   HasPrecision, Value, false, 16);
        break;
      }
      case 'p': {
        const void *Pointer = va_arg(Marker, const void *);
        // Flags and width from the format are ignored; a pointer takes 16 digits, and null prints
        // as 16 zeros.
        EmitNumber(Out, kPrefixZero, 16, 0, false, reinterpret_cast<uintptr_t>(Pointer), false, 16);
        break;
      }
      case 'r': {
        // Read as 64 bits even without 'l', so callers must pass a full EFI_STATUS.
        const EFI_STATUS Status = va_arg(Marker, uint64_t);
        const char *Name = StatusName(Status);
        if (Name != nullptr) {
          PadAndEmitText(Out, Flags, Width, Name, nullptr, BoundedAsciiLength(Name, SIZE_MAX));
        } else {
          // A status without a name still shows its whole value, error bit included, as 16
          // hexadecimal digits.
          EmitNumber(Out, kPrefixZero, 16, 0, false, Status, false, 16);
        }
        break;
      }
      case 'g':
        EmitGuid(Out, va_arg(Marker, const EFI_GUID *));
        break;
      case '%':
        Out.Put('%');
        break;
      default:
        // Not a conversion this formatter knows: print it as written.
        for (const char *Text = Start; Text < Cursor; ++Text) {
          Out.Put(*Text);
        }
        break;
    }
  }
  Buffer[Out.Length] = '\0';
  return Out.Length;
}

size_t AsciiSPrint(char *Buffer, size_t BufferSize, const char *Format, ...) {
  va_list Marker;
  va_start(Marker, Format);
  // AsciiVSPrint may have advanced Marker by an unknown amount, so it is good for nothing but
  // va_end afterwards.
  const size_t Length = AsciiVSPrint(Buffer, BufferSize, Format, Marker);
  va_end(Marker);
  return Length;
}
