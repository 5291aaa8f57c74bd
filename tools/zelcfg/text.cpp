/*
 * Turns short pieces of configuration text into checked values and back: integers, identifiers,
 * scalar kinds, node paths, property names and quoted strings. The checking functions report
 * failure through their return value and leave the wording of errors to the caller, while the
 * writing functions return a finished string. Nothing is remembered between calls except constant
 * tables, so calls may come in any order. The character tests compare ASCII ranges directly, so
 * the result does not depend on the locale. The integer parser also decides which property names
 * would be mistaken for numeric IDs.
 */
#include "zelcfg/text.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <set>

namespace zelcfg {

namespace {

// Accepts hexadecimal digits whatever the base in use; the caller must still compare the result
// with its base. 'b' gives 11, which ParseIntegerText refuses in a decimal number.
int DigitValue(char C) {
  if (C >= '0' && C <= '9') {
    return C - '0';
  }
  if (C >= 'a' && C <= 'f') {
    return C - 'a' + 10;
  }
  if (C >= 'A' && C <= 'F') {
    return C - 'A' + 10;
  }
  return -1;
}

}  // namespace

// Sign and magnitude come back separately, so "-5" gives Value 5 with Negative set, and the full
// uint64_t range is available for either sign. Value is meaningful only when the result is Ok:
// after NotANumber or Overflow it holds whatever had been gathered so far.
IntegerParse ParseIntegerText(std::string_view Text, uint64_t *Value, bool *Negative) {
  size_t Index = 0;
  *Negative = false;
  *Value = 0;
  if (Index < Text.size() && (Text[Index] == '+' || Text[Index] == '-')) {
    *Negative = Text[Index] == '-';
    ++Index;
  }
  uint64_t Base = 10;
  // At least one character must follow the prefix. A bare "0x" therefore stays decimal and fails
  // at the 'x'. A leading zero alone does not change the base, so "010" is ten.
  if (Text.size() - Index > 2 && Text[Index] == '0' &&
      (Text[Index + 1] == 'x' || Text[Index + 1] == 'X')) {
    Base = 16;
    Index += 2;
  }
  // Catches empty text and a lone sign, which would otherwise pass as zero.
  if (Index == Text.size()) {
    return IntegerParse::NotANumber;
  }
  bool Overflow = false;
  // The scan goes on after an overflow, so that a bad character further along still makes the text
  // NotANumber instead of a number that is too large.
  for (; Index < Text.size(); ++Index) {
    const int DigitOrError = DigitValue(Text[Index]);
    if (DigitOrError < 0 || static_cast<uint64_t>(DigitOrError) >= Base) {
      return IntegerParse::NotANumber;
    }
    const uint64_t Digit = static_cast<uint64_t>(DigitOrError);
    // The test is rearranged so that it cannot wrap itself. In decimal, with 1844674407370955161
    // gathered, a next digit 5 just fits UINT64_MAX, while 6 lowers the quotient to
    // 1844674407370955160 and counts as overflow.
    if (*Value > (UINT64_MAX - Digit) / Base) {
      Overflow = true;
    } else {
      *Value = *Value * Base + Digit;
    }
  }
  // "-0" is plain zero, so callers never see a negative zero.
  if (*Negative && *Value == 0) {
    *Negative = false;
  }
  return Overflow ? IntegerParse::Overflow : IntegerParse::Ok;
}

// Digits are written from the end of the buffer backwards, without leading zeros: 0x1F stores 'F',
// then '1', then the prefix. Sixteen digits and "0x" fill the buffer exactly, and no NUL is needed
// because the string is built from two pointers.
std::string Hex(uint64_t Value) {
  static const char Digits[] = "0123456789ABCDEF";
  char Text[2 + 16];
  char *Start = Text + sizeof Text;
  // The body runs before the test so that 0 still yields one digit, "0x0".
  do {
    *--Start = Digits[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  *--Start = 'x';
  *--Start = '0';
  return std::string(Start, Text + sizeof Text);
}

// Stricter than the language: besides keywords of C and C++, it refuses names that could clash
// with macros or types in a file that includes the generated header. A leading underscore fails
// too, as the first character must be a letter.
bool IsIdentifier(const std::string &Text) {
  static const std::set<std::string> Keywords = {
      "alignas",       "alignof",     "and",
      "and_eq",        "asm",         "auto",
      "bitand",        "bitor",       "bool",
      "break",         "case",        "catch",
      "char",          "char16_t",    "char32_t",
      "char8_t",       "class",       "compl",
      "concept",       "const",       "consteval",
      "constexpr",     "constinit",   "const_cast",
      "continue",      "co_await",    "co_return",
      "co_yield",      "decltype",    "default",
      "delete",        "do",          "double",
      "dynamic_cast",  "else",        "enum",
      "explicit",      "export",      "extern",
      "false",         "float",       "for",
      "friend",        "goto",        "if",
      "inline",        "int",         "long",
      "mutable",       "namespace",   "new",
      "noexcept",      "not",         "not_eq",
      "nullptr",       "operator",    "or",
      "or_eq",         "private",     "protected",
      "public",        "register",    "reinterpret_cast",
      "requires",      "return",      "short",
      "signed",        "sizeof",      "static",
      "static_assert", "static_cast", "struct",
      "switch",        "template",    "this",
      "thread_local",  "throw",       "true",
      "try",           "typedef",     "typeid",
      "typename",      "union",       "unsigned",
      "using",         "virtual",     "void",
      "volatile",      "wchar_t",     "while",
      "xor",           "xor_eq",      "NULL",
      "restrict",
  };
  if (Text.empty() || !((Text[0] >= 'a' && Text[0] <= 'z') || (Text[0] >= 'A' && Text[0] <= 'Z'))) {
    return false;
  }
  for (char C : Text) {
    const bool Ok =
        (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_';
    if (!Ok) {
      return false;
    }
  }
  // POSIX reserves names ending in _t for types.
  if (Text.size() >= 2 && Text.compare(Text.size() - 2, 2, "_t") == 0) {
    return false;
  }
  // Macros of <stdint.h> (limits), of the public header zelsys/zelsys.h
  // (upper-case constants of its families) and of the generated header.
  static const char *const LimitPrefixes[] = {"INT",   "UINT",   "PTRDIFF_", "SIG_ATOMIC_",
                                              "SIZE_", "WCHAR_", "WINT_"};
  static const char *const FamilyPrefixes[] = {"CACHE_", "CONTEXT_",  "DEVICE_", "EVENT_",
                                               "MEM_",   "REGISTRY_", "RES_",    "SHARED_",
                                               "VALUE_", "ENTRY_",    "PROP_"};
  // A limit macro needs both a listed prefix and one of these endings: "INT8_MAX" is refused,
  // "INT8_COUNT" is not. The length test keeps the position passed to compare from going below
  // zero.
  const bool Limit = Text.size() > 4 && (Text.compare(Text.size() - 4, 4, "_MIN") == 0 ||
                                         Text.compare(Text.size() - 4, 4, "_MAX") == 0);
  // Digits and underscores count as upper case here, so "MEM_2" is refused as a family constant
  // while "MEM_size" is allowed.
  bool UpperCase = true;
  for (char C : Text) {
    UpperCase = UpperCase && !(C >= 'a' && C <= 'z');
  }
  for (const char *Prefix : LimitPrefixes) {
    if (Limit && Text.compare(0, strlen(Prefix), Prefix) == 0) {
      return false;
    }
  }
  for (const char *Prefix : FamilyPrefixes) {
    if (UpperCase && Text.compare(0, strlen(Prefix), Prefix) == 0) {
      return false;
    }
  }
  // compare stops at the end of a shorter Text, so a name such as "ZEL" simply differs from the
  // prefix.
  return Text.compare(0, 7, "ZELSYS_") != 0 && Keywords.count(Text) == 0;
}

// Kind may be null when the caller only wants to know whether the text names a kind. It is left
// untouched on failure. The spelling must match exactly, so "U8" is refused.
bool ParseScalarKind(const std::string &Text, ScalarKind *Kind) {
  ScalarKind Found;
  if (Text == "u8") {
    Found = ScalarKind::U8;
  } else if (Text == "u16") {
    Found = ScalarKind::U16;
  } else if (Text == "u32") {
    Found = ScalarKind::U32;
  } else if (Text == "u64") {
    Found = ScalarKind::U64;
  } else {
    return false;
  }
  if (Kind != nullptr) {
    *Kind = Found;
  }
  return true;
}

// The inverse of ParseScalarKind. There is no default case, so a compiler that warns about
// unhandled enumerators can point here when a kind is added; without a case of its own, a new kind
// would be named "u64".
const char *ScalarName(ScalarKind Kind) {
  switch (Kind) {
    case ScalarKind::U8:
      return "u8";
    case ScalarKind::U16:
      return "u16";
    case ScalarKind::U32:
      return "u32";
    case ScalarKind::U64:
      break;
  }
  return "u64";
}

// Must cover the same kinds as ScalarName, with the same fallback to 64 bits.
const char *ScalarCType(ScalarKind Kind) {
  switch (Kind) {
    case ScalarKind::U8:
      return "uint8_t";
    case ScalarKind::U16:
      return "uint16_t";
    case ScalarKind::U32:
      return "uint32_t";
    case ScalarKind::U64:
      break;
  }
  return "uint64_t";
}

std::string YamlQuote(const std::string &Text) {
  std::string Out = "\"";
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative, pass as
  // control characters and index the digit table out of range.
  for (unsigned char C : Text) {
    if (C == '"' || C == '\\') {
      Out += '\\';
      Out += static_cast<char>(C);
    } else if (C < 0x20 || C >= 0x7F) {
      Out += "\\x";
      Out += "0123456789ABCDEF"[C >> 4];
      Out += "0123456789ABCDEF"[C & 0xF];
    } else {
      Out += static_cast<char>(C);
    }
  }
  return Out + "\"";
}

// Meant for text shown inside a message, so quotes stay as they are and none are added.
// Backslashes are doubled to keep a literal "\x0A" distinguishable from an escaped newline.
std::string Printable(const std::string &Text) {
  std::string Out;
  for (unsigned char C : Text) {
    if (C == '\\') {
      Out += "\\\\";
    } else if (C < 0x20 || C >= 0x7F) {
      Out += "\\x";
      Out += "0123456789ABCDEF"[C >> 4];
      Out += "0123456789ABCDEF"[C & 0xF];
    } else {
      Out += static_cast<char>(C);
    }
  }
  return Out;
}

namespace {

char Lower(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

// Edits (insert, delete, replace, swap of two neighbours) from A to B,
// letter case ignored.
size_t EditDistance(const std::string &A, const std::string &B) {
  const size_t Width = B.size() + 1;
  std::vector<size_t> D((A.size() + 1) * Width);
  for (size_t I = 0; I <= A.size(); ++I) {
    for (size_t J = 0; J <= B.size(); ++J) {
      if (I == 0 || J == 0) {
        // One prefix is empty here, so the distance is the length of the other, which is the sum
        // of both.
        D[I * Width + J] = I + J;
        continue;
      }
      const bool Same = Lower(A[I - 1]) == Lower(B[J - 1]);
      size_t Best = std::min({D[(I - 1) * Width + J] + 1, D[I * Width + J - 1] + 1,
                              D[(I - 1) * Width + J - 1] + (Same ? 0 : 1)});
      if (I > 1 && J > 1 && Lower(A[I - 1]) == Lower(B[J - 2]) &&
          Lower(A[I - 2]) == Lower(B[J - 1])) {
        Best = std::min(Best, D[(I - 2) * Width + J - 2] + 1);
      }
      D[I * Width + J] = Best;
    }
  }
  return D.back();
}

}  // namespace

// Returns text to append directly to a message, with its own leading space, or an empty string
// when nothing is close enough.
std::string Suggestion(const std::string &Name, const std::vector<std::string> &Known) {
  // Names of any length are compared only when close in length, so that
  // a description with many names costs little here.
  const size_t Limit = std::max<size_t>(1, Name.size() / 3);
  const std::string *Best = nullptr;
  // Starting one above Limit admits only distances up to Limit: 2 for a six-letter name, 1 for a
  // two-letter one. The strict comparison below keeps the earliest of equally close names.
  size_t BestDistance = Limit + 1;
  for (const std::string &Each : Known) {
    // Each edit changes the length by at most one, so the length gap is a lower bound on the
    // distance. The larger size comes first because the subtraction is unsigned.
    const size_t Gap =
        Each.size() > Name.size() ? Each.size() - Name.size() : Name.size() - Each.size();
    if (Gap > Limit || Each.size() > 256 || Name.size() > 256) {
      continue;
    }
    const size_t Distance = EditDistance(Name, Each);
    if (Distance < BestDistance) {
      BestDistance = Distance;
      Best = &Each;
    }
  }
  return Best != nullptr ? " (did you mean '" + *Best + "'?)" : "";
}

namespace {

// Characters of device-tree node and property names.
bool IsNodeNameChar(char Each) {
  return (Each >= 'a' && Each <= 'z') || (Each >= 'A' && Each <= 'Z') ||
         (Each >= '0' && Each <= '9') || Each == ',' || Each == '.' || Each == '_' || Each == '+' ||
         Each == '-';
}

bool IsPropertyNameChar(char Each) {
  return IsNodeNameChar(Each) || Each == '*' || Each == '#' || Each == '?';
}

// The longest node name (and unit address) and property name zelcfg
// takes. The device-tree standard says 31, but dtc and Linux set no
// limit and real trees go past it (40 characters in Debian's arm64
// kernel trees, e.g. arm,coresight-loses-context-with-cpu); the database
// sets none either. 127 is three times the longest seen, and keeps a
// header constant made of a device and a property name well inside what
// compilers and editors handle.
constexpr size_t MAX_DT_NAME = 127;

}  // namespace

// Splits "/a/b/c" into its components; false when the name is not an
// absolute path of valid node names. "/" is the root node (no components).
// A component may carry a unit address after one '@' ("pl031@9010000"),
// as device-tree node names do: 1 to 127 name characters, then 1 to 127.
bool SplitNodePath(const std::string &Name, std::vector<std::string> *Components) {
  // Components is cleared first but may hold the leading parts of the path when the result is
  // false, so use it only after true.
  Components->clear();
  if (Name == "/") {
    return true;
  }
  if (Name.size() < 2 || Name[0] != '/' || Name.back() == '/') {
    return false;
  }
  std::string Current;
  size_t At = std::string::npos;  // position of '@' in Current
  // Runs one step past the last character so that the end of the name closes the final component
  // just as a '/' does.
  for (size_t Index = 1; Index <= Name.size(); ++Index) {
    if (Index == Name.size() || Name[Index] == '/') {
      // For "pl031@9010000", At is 5, Base is 5 and Unit is 13 - 5 - 1 = 7. A doubled '/' leaves
      // Current empty, so Base is 0 and the path is refused.
      const size_t Base = At == std::string::npos ? Current.size() : At;
      const size_t Unit = At == std::string::npos ? 0 : Current.size() - At - 1;
      if (Base == 0 || Base > MAX_DT_NAME || Current == "." || Current == ".." ||
          (At != std::string::npos && (Unit == 0 || Unit > MAX_DT_NAME))) {
        return false;
      }
      Components->push_back(Current);
      Current.clear();
      At = std::string::npos;
    } else if (Name[Index] == '@' && At == std::string::npos) {
      At = Current.size();
      // A second '@' in the same component misses this branch and fails the character test below.
      Current += '@';
    } else if (!IsNodeNameChar(Name[Index])) {
      return false;
    } else {
      Current += Name[Index];
    }
  }
  return true;
}

bool IsPropertyName(const std::string &Name) {
  if (Name.empty() || Name.size() > MAX_DT_NAME) {
    return false;
  }
  for (char Each : Name) {
    if (!IsPropertyNameChar(Each)) {
      return false;
    }
  }
  return true;
}

// "#12" and "#0x10" read as numeric, but "#address-cells" does not, because 'a' is no decimal
// digit. A number too large for 64 bits still counts, since only NotANumber is excluded.
bool ReadsAsNumericKey(const std::string &Key) {
  uint64_t Id = 0;
  bool Negative = false;
  return Key.size() > 1 && Key[0] == '#' &&
         ParseIntegerText(Key.substr(1), &Id, &Negative) != IntegerParse::NotANumber;
}

// Node of an ID-addressed device: "device-0x02000145".
std::string DeviceNodeName(uint32_t Id) {
  // The text takes 9 + 8 characters and a NUL, 18 in all. Zero padding gives every ID the same
  // width.
  char Text[24];
  (void)snprintf(Text, sizeof Text, "device-0x%08X", Id);
  return Text;
}

// '?' is escaped so that two in a row cannot start a trigraph.
std::string CppQuote(const std::string &Text) {
  std::string Out = "\"";
  for (unsigned char C : Text) {
    if (C == '"' || C == '\\' || C == '?') {
      Out += '\\';
      Out += static_cast<char>(C);
    } else if (C < 0x20 || C >= 0x7F) {
      // Three octal digits end the escape unambiguously.
      Out += '\\';
      // Two bits, then three and three: byte 0xE9 becomes 3, 5, 1 and is written as \351.
      Out += static_cast<char>('0' + (C >> 6));
      Out += static_cast<char>('0' + ((C >> 3) & 7));
      Out += static_cast<char>('0' + (C & 7));
    } else {
      Out += static_cast<char>(C);
    }
  }
  return Out + "\"";
}

}  // namespace zelcfg
