/*
 * Small text helpers of zelsys-run's firmware images: bounded line
 * building and the device-path slot lookup both images use.
 */
#include "run_platform.h"

uint32_t RunTextLength(const char *Text) {
  uint32_t Length = 0;
  while (Text[Length] != '\0') {
    ++Length;
  }
  return Length;
}

/* Appends what fits and drops the rest without a report. The loop stops once Used is 255, which
   leaves the last of the 256 bytes for the terminator. Used has to be set, normally to 0, before
   the first call; an empty Part still writes the terminator. */
void RunTextAdd(RunText *Text, const char *Part) {
  for (uint32_t Index = 0; Part[Index] != '\0'; ++Index) {
    if (Text->Used + 1 >= sizeof Text->Buffer) {
      break;
    }
    Text->Buffer[Text->Used++] = Part[Index];
  }
  Text->Buffer[Text->Used] = '\0';
}

void RunTextAddHex(RunText *Text, uint64_t Value) {
  /* Sized for the widest value: "0x", 16 digits and the terminator make 19 bytes. */
  char Digits[19] = "0x";
  char Reversed[16];
  uint32_t Count = 0;
  /* Testing after the first digit makes 0 print as "0x0". Digits arrive lowest first, so 0x1F is
     stored as "f1" and turned round below. */
  do {
    Reversed[Count++] = "0123456789abcdef"[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  for (uint32_t Index = 0; Index < Count; ++Index) {
    Digits[2 + Index] = Reversed[Count - 1 - Index];
  }
  Digits[2 + Count] = '\0';
  RunTextAdd(Text, Digits);
}

void RunTextAddDec(RunText *Text, int64_t Value) {
  char Digits[21];
  char Reversed[20];
  uint32_t Count = 0;
  uint32_t Used = 0;
  /* The negation is done unsigned because the magnitude of INT64_MIN, 9223372036854775808, does
     not fit in int64_t. It has 19 digits, so sign, digits and terminator just fill the 21 bytes of
     Digits. */
  uint64_t Magnitude = Value < 0 ? 0u - (uint64_t)Value : (uint64_t)Value;
  do {
    Reversed[Count++] = (char)('0' + Magnitude % 10);
    Magnitude /= 10;
  } while (Magnitude != 0);
  if (Value < 0) {
    Digits[Used++] = '-';
  }
  while (Count > 0) {
    Digits[Used++] = Reversed[--Count];
  }
  Digits[Used] = '\0';
  RunTextAdd(Text, Digits);
}

static CHAR16 Lower(CHAR16 C) { return (C >= 'A' && C <= 'Z') ? (CHAR16)(C + ('a' - 'A')) : C; }

static int HexDigit(CHAR16 C) {
  C = Lower(C);
  if (C >= '0' && C <= '9') {
    return C - '0';
  }
  if (C >= 'a' && C <= 'f') {
    return C - 'a' + 10;
  }
  return -1;
}

/* The name of a file node is UTF-16 without alignment promise: read it a
 * byte pair at a time. */
static CHAR16 NameChar(const uint8_t *Name, uint32_t Index) {
  const size_t Offset = (size_t)Index * 2u;
  return (CHAR16)(Name[Offset] | (Name[Offset + 1] << 8));
}

static int SlotOfName(const uint8_t *Name, uint32_t Chars) {
  static const char Prefix[] = "\\zelsys\\d";
  static const char Suffix[] = ".efi";
  const uint32_t PrefixLength = sizeof Prefix - 1;
  /* Trailing NULs are not part of the name and would spoil the exact length test below. */
  while (Chars > 0 && NameChar(Name, Chars - 1) == 0) {
    --Chars;
  }
  /* Only 9 + 2 + 4 = 15 characters can match, which also keeps the reads below inside the name. */
  if (Chars != PrefixLength + 2 + sizeof Suffix - 1) {
    return -1;
  }
  for (uint32_t Index = 0; Index < PrefixLength; ++Index) {
    if (Lower(NameChar(Name, Index)) != (CHAR16)Prefix[Index]) {
      return -1;
    }
  }
  for (uint32_t Index = 0; Index < sizeof Suffix - 1; ++Index) {
    if (Lower(NameChar(Name, PrefixLength + 2 + Index)) != (CHAR16)Suffix[Index]) {
      return -1;
    }
  }
  const int High = HexDigit(NameChar(Name, PrefixLength));
  const int Low = HexDigit(NameChar(Name, PrefixLength + 1));
  /* "1F" gives slot 31, the last one; "20" gives 32 and is refused. */
  if (High < 0 || Low < 0 || (uint32_t)(High * 16 + Low) >= RUN_MAX_IMAGES) {
    return -1;
  }
  return High * 16 + Low;
}

/* Walks the nodes by their own lengths and yields a slot only on reaching the end node within
   Limit; a truncated or malformed path gives -1. */
int RunSlotOfPath(const void *DevicePath, uint64_t Limit) {
  const uint8_t *Node = (const uint8_t *)DevicePath;
  int Slot = -1;
  uint64_t Offset = 0;
  if (Node == NULL) {
    return -1;
  }
  while (Offset + sizeof(EFI_DEVICE_PATH_NODE) <= Limit) {
    const uint8_t *At = Node + Offset;
    const uint32_t Length = (uint32_t)(At[2] | (At[3] << 8));
    if (At[0] == DEVICE_PATH_END && At[1] == DEVICE_PATH_END_ENTIRE) {
      return Slot;
    }
    /* A length of 0 would stall the walk, and one below the 4-byte header would wrap the name size
       computed below. */
    if (Length < sizeof(EFI_DEVICE_PATH_NODE) || Offset + Length > Limit) {
      return -1;
    }
    /* Each file node overwrites Slot, so the last one decides, even when its name does not match.
       A node of 36 bytes holds 32 name bytes: 16 characters, or 15 without the NUL. */
    if (At[0] == DEVICE_PATH_MEDIA && At[1] == DEVICE_PATH_MEDIA_FILE) {
      Slot = SlotOfName(At + sizeof(EFI_DEVICE_PATH_NODE),
                        (Length - (uint32_t)sizeof(EFI_DEVICE_PATH_NODE)) / 2);
    }
    Offset += Length;
  }
  return -1;
}
