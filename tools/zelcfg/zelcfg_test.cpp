// zelcfg: errors located in the description, the layout rules of the
// database it writes, and dumping back to the same bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "config/lookup.h"
#include "zelcfg/compile_ok.h"
#include "zelcfg/database.h"
#include "zelcfg/text.h"

namespace {

// Reads the whole file in one go by streaming its buffer. A path that cannot be opened raises
// nothing here: the stream only sets its fail bit and the result is an empty string, so a wrong
// path shows up later, in the caller's compile.
std::string ReadTarget() {
  std::ifstream In(ZELCFG_TARGET_DESCRIPTION);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// ---------------------------------------------------------------------------
// Errors: each names the line and column of the fault and yields nothing.
// ---------------------------------------------------------------------------

struct ErrorCase {
  // Goes into the failure output alone; it tells which row of the table failed, since the rows
  // share one loop.
  const char *Name;
  std::string Text;
  // Line and column count from 1, as the "no devices" row shows with 1, 1. In "      - [A, u64,
  // 1]" the bracket is column 9, the key column 10 and the stored type column 13, which is where
  // the rows that fault the type expect the error.
  int Line;
  int Column;
  const char *Message;  // expected part of the message
};

const char SYSTEM[] = "devices:\n  - id: 0\n";

// Writes a flow list of Count ones: 3 gives "[1, 1, 1]" and 0 gives "[]", which the rows on empty
// values use. The text has no type of its own, so the tests also pass it as a word array.
std::string Bytes(int Count) {
  std::string List = "[";
  for (int Index = 0; Index < Count; ++Index) {
    List += Index == 0 ? "1" : ", 1";
  }
  return List + "]";
}

const char TYPES[] =
    "types:\n"
    "  - name: Node\n"
    "    fields: [[Value, u8], [Next, \"Node*\"]]\n";

std::vector<ErrorCase> ErrorCases() {
  return {
      {"unknown stored type", std::string(SYSTEM) + "    properties:\n      - [A, u64, 1]\n", 4, 13,
       "unknown type 'u64'"},
      {"unknown field type", "types:\n  - name: T\n    fields: [[A, u128]]\n" + std::string(SYSTEM),
       3, 18, "unknown type 'u128'"},
      {"u32 too large", std::string(SYSTEM) + "    properties:\n      - [A, u32, 0x100000000]\n", 4,
       18, "out of range for u32"},
      {"u32 negative", std::string(SYSTEM) + "    properties:\n      - [A, u32, -1]\n", 4, 18,
       "out of range for u32"},
      {"not a number", std::string(SYSTEM) + "    properties:\n      - [A, u32, twelve]\n", 4, 18,
       "expected an integer"},
      {"byte too large", std::string(SYSTEM) + "    properties:\n      - [A, bytes, [1, 256]]\n", 4,
       24, "out of range for a byte"},
      {"u8 field too large",
       std::string(TYPES) + "structures:\n  - name: N\n    type: Node\n    value: [300, null]\n" +
           SYSTEM + "    properties:\n      - [A, struct, N]\n",
       7, 13, "out of range for field 'Value' (u8)"},
      {"empty byte sequence", std::string(SYSTEM) + "    properties:\n      - [A, bytes, []]\n", 4,
       20, "1 to 256 bytes"},
      {"over-long inline bytes",
       std::string(SYSTEM) + "    properties:\n      - [A, bytes_inline, " + Bytes(257) + "]\n", 4,
       27, "this one has 257"},
      {"empty word array", std::string(SYSTEM) + "    properties:\n      - [A, words, []]\n", 4, 20,
       "at least one"},
      {"duplicate device ID", "devices:\n  - id: 0\n  - id: 0x10\n  - id: 16\n", 4, 9,
       "duplicate device ID 0x10 (first at line 3)"},
      {"duplicate device name", "devices:\n  - id: 0\n  - name: /a\n  - name: /b\n  - name: /a\n",
       5, 11, "duplicate device name '/a' (first at line 3)"},
      {"device 0 missing", "devices:\n  - id: 1\n  - name: /a\n", 2, 3,
       "device 0 (the system list) is missing"},
      {"device 0 not first", "devices:\n  - name: /a\n  - id: 5\n  - id: 0\n", 4, 5,
       "device 0x5 at line 3 comes before it"},
      {"duplicate name key",
       std::string(SYSTEM) + "    properties:\n      - [A, u32, 1]\n      - [B, u32, 1]\n"
                             "      - [A, string, x]\n",
       6, 10, "duplicate key 'A' in this list (first at line 4)"},
      {"duplicate numeric key",
       std::string(SYSTEM) + "    properties:\n      - [7, u32, 1]\n      - [0x7, u32, 2]\n", 5, 10,
       "duplicate key 7"},
      {"numeric ID past 31 bits",
       std::string(SYSTEM) + "    properties:\n      - [0x80000000, u32, 1]\n", 4, 10,
       "out of range for a numeric property ID"},
      {"unknown structure", std::string(SYSTEM) + "    properties:\n      - [A, struct, Nope]\n", 4,
       21, "unknown structure 'Nope'"},
      {"unknown structure in a pointer",
       std::string(TYPES) + "structures:\n  - name: N\n    type: Node\n    value: [1, Gone]\n" +
           SYSTEM + "    properties:\n      - [A, struct, N]\n",
       7, 16, "unknown structure 'Gone'"},
      {"pointer cycle",
       std::string(TYPES) +
           "structures:\n  - name: N\n    type: Node\n    value: [1, M]\n"
           "  - name: M\n    type: Node\n    value: [2, N]\n" +
           SYSTEM + "    properties:\n      - [A, struct, N]\n",
       10, 16, "cycle"},
      {"unused structure",
       std::string(TYPES) + "structures:\n  - name: N\n    type: Node\n    value: [1, null]\n" +
           SYSTEM,
       5, 5, "structure 'N' is not used"},
      {"record arity",
       std::string(TYPES) + "structures:\n  - name: N\n    type: Node\n    value: [1]\n" + SYSTEM +
           "    properties:\n      - [A, struct, N]\n",
       7, 12, "has 2 fields, this record gives 1"},
      {"YAML syntax", std::string(SYSTEM) + "    properties:\n      - [A, u32, 1\n", 5, 1,
       "YAML syntax"},
      {"no devices", "types: []\n", 1, 1, "no 'devices' list"},
      {"two devices with one symbol",
       "devices:\n  - id: 0\n    symbol: Bus\n  - name: /a\n    symbol: BUS\n", 5, 13,
       "device constant ZELSYS_DEVICE_BUS names the device at line 2 as well: two devices "
       "cannot share a symbol"},
      {"a device with an ID and the name of another",
       "devices:\n  - id: 0\n  - name: /a\n  - id: 1\n    name: /a\n", 5, 11,
       "duplicate device name '/a' (first at line 3)"},
      {"the system list with a name", "devices:\n  - id: 0\n    name: /sys\n", 3, 11,
       "device 0, the system list, has no name"},
      {"a device with an ID and a name that is no path",
       "devices:\n  - id: 0\n  - id: 1\n"
       "    name: a\n",
       4, 11, "device name 'a' must be"},
      {"a symbol that is the constant of another device's path",
       "devices:\n  - id: 0\n  - id: 1\n    name: /a\n    symbol: U\n  - id: 2\n"
       "    symbol: U_PATH\n",
       7, 13, "ZELSYS_DEVICE_U_PATH is the constant that holds the path of the device at line 3"},
      {"a symbol equal to the constant of a device name",
       "devices:\n  - id: 0\n    symbol: A_B\n  - name: /a/b\n", 4, 11,
       "ZELSYS_DEVICE_A_B names the device at line 2 as well (a named device without a symbol"},
      {"a symbol that is no identifier", "devices:\n  - id: 0\n    symbol: 2nd\n", 3, 13,
       "device symbol '2nd' must be a letter"},
      {"a field named as a stdint.h limit",
       "types:\n  - name: T\n    fields: [[UINT32_MAX, u32]]\n" + std::string(SYSTEM), 3, 15,
       "field name 'UINT32_MAX' must be"},
      {"a field named as a constant of the public header",
       "types:\n  - name: T\n    fields: [[RES_OK, u32]]\n" + std::string(SYSTEM), 3, 15,
       "field name 'RES_OK' must be"},
      {"a field with its type's name",
       "types:\n  - name: T\n    fields: [[T, u32]]\n" + std::string(SYSTEM), 3, 15,
       "field 'T' has the name of its type"},
  };
}

// Uses EXPECT rather than ASSERT throughout, so that one wrong row does not hide the ones after
// it.
TEST(ZelcfgErrors, EachFaultIsLocatedAndStopsTheCompile) {
  for (const ErrorCase &Case : ErrorCases()) {
    // Fresh for each row; a position or message left from the row before could otherwise satisfy
    // the checks below.
    zelcfg::Diagnostic Error;
    auto Db = zelcfg::Compile(Case.Text, "bad.yaml", &Error);
    EXPECT_EQ(Db, nullptr) << Case.Name;
    EXPECT_EQ(Error.Where.Line, Case.Line) << Case.Name << ": " << Error.Format();
    EXPECT_EQ(Error.Where.Column, Case.Column) << Case.Name << ": " << Error.Format();
    // The expected text is a part of the message, so wording around it may change without touching
    // the table.
    EXPECT_NE(Error.Message.find(Case.Message), std::string::npos)
        << Case.Name << ": " << Error.Format();
    EXPECT_EQ(Error.Format().rfind("bad.yaml:" + std::to_string(Case.Line) + ":", 0), 0u)
        << Case.Name;
  }
}

// Messages that say how to fix the fault: the likely cause of a YAML
// error, the nearest known name, both places of a conflict; and names
// with control characters or NUL shown whole and escaped.
TEST(ZelcfgErrors, MessagesSayHowToFix) {
  const std::string Node =
      std::string(TYPES) + "structures:\n  - name: AdcBsp\n    type: Node\n    value: ";
  // Makes the structure used, because an unused one is an error of its own. The row on the
  // misspelt structure takes the first 18 characters: the 16 of the "properties:" line with its
  // newline, and two spaces. Its own entry is thereby indented by eight instead of six, which puts
  // the name at column 23 rather than 21.
  const std::string Use = "    properties:\n      - [A, struct, AdcBsp]\n";
  const std::vector<ErrorCase> Cases = {
      {"a tab in the indentation", "devices:\n  - id: 0\n\tproperties: []\n", 3, 1,
       "a tab in the indentation of line 3 (YAML indents with spaces only)"},
      {"a bracket left open",
       std::string(SYSTEM) + "    properties:\n      - [A, u32, [1, 2]\n  - id: 1\n", 5, 3,
       "a missing ']': the '[' opened at line 4, column 9 is not closed"},
      // The reader stops at the next line's '[', which that line closes.
      {"a bracket left open before a closed one",
       std::string(SYSTEM) + "    properties:\n      - [A, u32, 1\n      - [B, u32, 2]\n", 5, 9,
       "a missing ']': the '[' opened at line 4, column 9 is not closed"},
      {"a brace left open before a closed bracket",
       std::string(SYSTEM) + "    properties:\n      - {A: 1\n      - [B, u32, 2]\n", 5, 9,
       "a missing '}': the '{' opened at line 4, column 9 is not closed"},
      // '' is a quote inside single quotes: the ']' after it is text.
      {"a single-quoted string holding '' and a bracket",
       std::string(SYSTEM) + "    properties:\n      - [A, string, 'a''b]']\n"
                             "      - [B, u32, 1\n  - id: 1\n",
       6, 7, "a missing ']': the '[' opened at line 5, column 9 is not closed"},
      {"a bracket closed by the wrong kind", std::string(SYSTEM) + "    properties: {a: [1, 2}\n",
       3, 26, "the '[' opened at line 3, column 21 is closed by a '}' at line 3, column 26"},
      {"indentation", "devices:\n  - id: 0\n     properties: []\n", 3, 16,
       "likely cause: the indentation"},
      {"stored type misspelt", std::string(SYSTEM) + "    properties:\n      - [A, u23, 1]\n", 4,
       13,
       "unknown type 'u23' (expected u32, bytes_inline, string, struct, words or bytes) (did "
       "you mean 'u32'?)"},
      {"structure misspelt",
       Node + "[1, null]\n" + SYSTEM + Use.substr(0, 18) + "      - [A, struct, AdcBps]\n", 11, 23,
       "unknown structure 'AdcBps' (did you mean 'AdcBsp'?)"},
      {"record type misspelt",
       "types:\n  - name: Node\n    fields: [[Next, \"Nod*\"]]\n" + std::string(SYSTEM), 3, 21,
       "unknown type 'Nod' (did you mean 'Node'?)"},
      {"device key misspelt", "devices:\n  - id: 0\n    propertes: []\n", 3, 5,
       "(did you mean 'properties'?)"},
      {"field misspelt in a map", Node + "{Valeu: 1, Next: null}\n" + SYSTEM + Use, 7, 13,
       "type 'Node' has no field 'Valeu' (did you mean 'Value'?)"},
      {"field missing from a map", Node + "{Value: 1}\n" + SYSTEM + Use, 7, 12,
       "the record of type 'Node' lacks field 'Next'"},
      {"a device property shadowing the system list with another type",
       std::string(SYSTEM) + "    properties:\n      - [ZelEnv, u32, 259]\n  - id: 1\n"
                             "    properties:\n      - [ZelEnv, words, [1]]\n",
       7, 10,
       "is words here but u32 at line 4, column 10 in the system list, which it would shadow"},
  };
  // Position and message are checked together, since a hint about the cause must not move the
  // reported place away from where the reader stopped.
  for (const ErrorCase &Case : Cases) {
    zelcfg::Diagnostic Error;
    EXPECT_EQ(zelcfg::Compile(Case.Text, "bad.yaml", &Error), nullptr) << Case.Name;
    EXPECT_EQ(Error.Where.Line, Case.Line) << Case.Name << ": " << Error.Format();
    EXPECT_EQ(Error.Where.Column, Case.Column) << Case.Name << ": " << Error.Format();
    EXPECT_NE(Error.Message.find(Case.Message), std::string::npos)
        << Case.Name << ": " << Error.Format();
  }
}

// The control characters are written as YAML escapes inside double quotes, so they come into being
// when the YAML is read. A NUL placed directly in the C++ literal would end it when it is appended
// to the string. The second row also has a backslash in the key: it is shown doubled, so that a
// real backslash cannot be taken for the start of an escape.
TEST(ZelcfgErrors, ControlCharactersInNamesAreShownEscapedAndWhole) {
  const struct {
    std::string Text;
    const char *Shown;
  } Cases[] = {
      {std::string(SYSTEM) + "    properties:\n      - [\"a\\0b\\x1B[2J\", u32, 1]\n",
       "property name 'a\\x00b\\x1B[2J' must be printable ASCII"},
      {"devices:\n  - id: 0\n    \"na\\tme\\x7F\\\\\": 1\n",
       "unknown key 'na\\x09me\\x7F\\\\' in a device"},
  };
  for (const auto &Case : Cases) {
    zelcfg::Diagnostic Error;
    EXPECT_EQ(zelcfg::Compile(Case.Text, "bad.yaml", &Error), nullptr);
    const std::string Shown = Error.Format();
    EXPECT_NE(Shown.find(Case.Shown), std::string::npos) << Shown;
    // Covers the whole formatted error, not just the name. The range is 0x20 to 0x7E, so a
    // newline, DEL or a byte above 0x7F fails; the last holds whether char is signed, when such a
    // byte is negative, or not.
    for (char Each : Shown) {
      EXPECT_TRUE(Each >= 0x20 && Each < 0x7F) << "raw byte " << int(Each) << " in " << Shown;
    }
  }
}

TEST(ZelcfgErrors, NameOffsetPastTheLimit) {
  // The 31-bit limit itself needs a 2 GiB name section; a lower limit shows
  // the check and its location.
  zelcfg::CompileOptions Options;
  Options.MaxNameOffset = 8;
  const std::string Text = std::string(SYSTEM) +
                           "    properties:\n      - [Alpha, u32, 1]\n      - [Beta, u32, 2]\n"
                           "      - [Gamma, u32, 3]\n";
  zelcfg::Diagnostic Error;
  EXPECT_EQ(zelcfg::Compile(Text, "bad.yaml", &Error, Options), nullptr);
  EXPECT_EQ(Error.Where.Line, 6);
  EXPECT_NE(Error.Message.find("'Gamma' would lie at name offset 0xB"), std::string::npos)
      << Error.Message;
  // The limit is the highest offset allowed, not the first one refused: with 11, Gamma at offset
  // 11 still compiles.
  Options.MaxNameOffset = 11;
  EXPECT_NE(zelcfg::Compile(Text, "ok.yaml", &Error, Options), nullptr);
}

// The two properties take the two ways of storing bytes: B holds its bytes inside the list entry,
// A refers to bytes kept elsewhere. Both have to accept the full 256.
TEST(ZelcfgErrors, ByteSequenceOf256IsTheLongestAccepted) {
  auto Db = CompileOk(std::string(SYSTEM) + "    properties:\n      - [A, bytes, " + Bytes(256) +
                      "]\n      - [B, bytes_inline, " + Bytes(256) + "]\n");
  ASSERT_NE(Db, nullptr);
  PropertyHandle Handle = {};
  PropertyValue Value = {};
  // ASSERT, because the lookups that follow read through the handle, which has no use when this
  // call fails.
  ASSERT_EQ(PropertyGetHandle(&Db->Root, 0, &Handle), RES_OK);
  ASSERT_EQ(PropertyGetValue(&Db->Root, &Handle, "B", 0, &Value), RES_OK);
  EXPECT_EQ(Value.Length, 256u);
  // L = 255: 8 + 257 rounded up to a multiple of 4.
  PropertyEntry Entry;
  // A's entry is 12 bytes although its value is 256 bytes long, since the value lies outside the
  // list. B's entry therefore starts 12 bytes after the start of the list.
  ASSERT_EQ(PropertyReadEntry(Db->Blob.data() + Handle.ListOffset + 12, &Entry), RES_OK);
  EXPECT_EQ(Entry.Size, 268u);
}

// A description built in memory reaches the layout unread: a value of a
// shape the text's reader refuses (an empty byte sequence would be laid
// out as 256 bytes of what follows it) is refused there too.
TEST(ZelcfgErrors, ValuesBuiltInMemoryAreCheckedAsReadOnes) {
  const struct {
    const char *Name;
    // Receives a property that has nothing but its name set and gives it a type and, where the row
    // needs one, a value. What it leaves alone keeps its default, which is how the rows on empty
    // values get their empty lists.
    std::function<void(zelcfg::Property *)> Set;
    const char *Message;
  } Cases[] = {
      {"empty bytes", [](zelcfg::Property *P) { P->Type = ENTRY_BYTES; },
       "a byte sequence is a list of 1 to 256 bytes, this one has 0"},
      {"empty inline bytes", [](zelcfg::Property *P) { P->Type = ENTRY_BYTES_INLINE; },
       "this one has 0"},
      {"257 bytes",
       [](zelcfg::Property *P) {
         P->Type = ENTRY_BYTES;
         // One more than the longest sequence allowed; the bytes are all valid, so only the count
         // can be the reason for the refusal.
         P->Bytes.assign(257, 1);
       },
       "this one has 257"},
      {"empty words", [](zelcfg::Property *P) { P->Type = ENTRY_WORDS; },
       "a word array is a list of at least one u32"},
      {"NUL in a string",
       [](zelcfg::Property *P) {
         // The length is given because the constructor without it stops at the NUL and would leave
         // the plain string "a".
         P->Type = ENTRY_STRING;
         P->Text = std::string("a\0b", 3);
       },
       "ASCII characters other than NUL"},
      {"unknown structure",
       [](zelcfg::Property *P) {
         // The name refers to nothing, as the description built here has no structures at all.
         P->Type = ENTRY_STRUCT;
         P->Text = "Nope";
       },
       "unknown structure 'Nope'"},
      {"unknown stored type", [](zelcfg::Property *P) { P->Type = 99; }, "unknown stored type"},
  };
  for (const auto &Case : Cases) {
    // Built anew for each row, because the compile call takes the description by move and leaves
    // nothing to reuse.
    zelcfg::Description Source;
    zelcfg::Device System;
    zelcfg::Property Prop;
    Prop.Name = "p";
    Case.Set(&Prop);
    System.Properties.push_back(Prop);
    Source.Devices.push_back(std::move(System));
    zelcfg::Diagnostic Error;
    EXPECT_EQ(zelcfg::CompileDescription(std::move(Source), "memory", &Error), nullptr)
        << Case.Name;
    // The message alone is checked: there is no text behind this description, so the table has no
    // line or column to compare with.
    EXPECT_NE(Error.Message.find(Case.Message), std::string::npos)
        << Case.Name << ": " << Error.Message;
  }
}

// One structure of records that hold records: Value is its value.
std::string RecordsInRecords(const std::string &Value) {
  return "types:\n  - name: T\n    fields: [[V, u32], [Kids, \"T[]\"]]\nstructures:\n"
         "  - name: Top\n    type: T\n    value: " +
         Value + "\ndevices:\n  - id: 0\n    properties:\n      - [Top, struct, Top]\n";
}

// A record at each level holds a record anchored there and an alias of
// it: a line that stands for 2^Levels records.
std::string NestedAliases(int Levels) {
  // The innermost record, with no children. With three levels the result is "&r2 [1, [&r1 [1, [&r0
  // [1, null], *r0]], *r1]]": the text grows by one short piece a level, while the records it
  // stands for go 1, 3, 7 and so on.
  std::string Record = "&r0 [1, null]";
  for (int Level = 1; Level < Levels; ++Level) {
    // The anchored record has to be written before the alias in the same list, as a YAML alias can
    // only refer to an anchor that comes earlier. Each level needs its own anchor name; the alias
    // takes the name of the level below.
    Record = "&r" + std::to_string(Level) + " [1, [" + Record + ", *r" + std::to_string(Level - 1) +
             "]]";
  }
  return RecordsInRecords(Record);
}

// Reusing a record by alias is allowed, which the four-level text shows with 15 records. What is
// refused is the size or the depth of the expansion, and each of the two rows meets another limit:
// 40 levels stay below the nesting limit but exceed the value count, and the self-reference adds
// few values a level and so reaches the depth limit first.
TEST(ZelcfgErrors, AliasesCannotMultiplyOrNestRecordsWithoutEnd) {
  auto Db = CompileOk(NestedAliases(4));
  ASSERT_NE(Db, nullptr);
  const struct {
    std::string Text;
    const char *Message;
  } Cases[] = {
      // A few hundred bytes standing for a trillion records.
      {NestedAliases(40), "more than 1000000 values"},
      // An alias inside the record it refers to.
      {RecordsInRecords("&self [1, [[2, null], *self]]"), "nest more than 64 deep"},
  };
  for (const auto &Case : Cases) {
    zelcfg::Diagnostic Error;
    EXPECT_EQ(zelcfg::Compile(Case.Text, "bad.yaml", &Error), nullptr) << Case.Message;
    EXPECT_EQ(Error.Where.Line, 7) << Error.Format();
    EXPECT_NE(Error.Message.find(Case.Message), std::string::npos) << Error.Format();
  }
}

// Structures S0 to S(Count - 1), each pointing at the next.
std::string PointerChain(int Count) {
  // S0 is the one structure a property uses; the others are used through the pointer before them,
  // which keeps them from being reported as unused. Each reference names a structure declared
  // further down, so the text also needs forward references to work.
  std::string Text = "types:\n  - name: Link\n    fields: [[Next, \"Link*\"]]\nstructures:\n";
  for (int Index = 0; Index < Count; ++Index) {
    // The last link is null, so that the chain ends and is neither a cycle nor a reference to an
    // unknown structure.
    const std::string Next = Index + 1 < Count ? "S" + std::to_string(Index + 1) : "null";
    Text += "  - name: S" + std::to_string(Index) + "\n    type: Link\n    value: [" + Next + "]\n";
  }
  return Text + "devices:\n  - id: 0\n    properties:\n      - [Head, struct, S0]\n";
}

// The first call is the longest chain allowed. The second is twenty times that, so a check made
// only after following the chain to its end would have to go 20000 links deep.
TEST(ZelcfgErrors, PointerChainsEndInAnErrorNotAStackOverflow) {
  EXPECT_NE(CompileOk(PointerChain(1000)), nullptr);
  zelcfg::Diagnostic Error;
  EXPECT_EQ(zelcfg::Compile(PointerChain(20000), "bad.yaml", &Error), nullptr);
  // S1000, the 1001st link, is declared at line 5 + 3 * 1000.
  EXPECT_EQ(Error.Where.Line, 3005) << Error.Format();
  EXPECT_NE(Error.Message.find("'S1000' ends a chain of more than 1000"), std::string::npos)
      << Error.Format();
}

// Count structures, each reaching the next through records nested Depth
// deep: every stated limit holds, and the walks over it must not take the
// process's stack in proportion to Count times Depth. (The fuzz seed
// zelcfg_fuzz_corpus/deep_pointer_chain.yaml is this shape with 6 and 60,
// small enough to keep the fuzzer fast under its sanitizers.)
std::string DeepPointerChain(int Count, int Depth) {
  // Kids holds records inline and Next points at another structure, so one type gives both kinds
  // of depth: nesting within a structure and distance along the chain.
  std::string Text =
      "types:\n  - {name: A, fields: [[V, u8], [Kids, \"A[]\"], [Next, \"A*\"]]}\n"
      "structures:\n";
  for (int Index = 0; Index < Count; ++Index) {
    // The innermost record holds the pointer and the loop below wraps it. With Count 2 and Depth 2
    // the first structure is "[1,[[1,~,a1]],~]": the outer record's own pointer is null, so the
    // next structure can be reached only through the full nesting.
    std::string Record =
        "[1,~," + (Index + 1 < Count ? "a" + std::to_string(Index + 1) : std::string("~")) + "]";
    for (int Level = 1; Level < Depth; ++Level) {
      Record = "[1,[" + Record + "],~]";
    }
    Text += "  - {name: a" + std::to_string(Index) + ", type: A, value: " + Record + "}\n";
  }
  return Text + "devices:\n  - id: 0\n    properties:\n      - [Head, struct, a0]\n";
}

// 600 structures of 60 levels make 36000 levels for a walk that would recurse through both, while
// the chain stays under 1000 and the nesting under 64.
TEST(ZelcfgErrors, DeepRecordsAlongALongPointerChainCompile) {
  auto Db = CompileOk(DeepPointerChain(600, 60));
  ASSERT_NE(Db, nullptr);
  // Each structure is emitted after the one it points at.
  ASSERT_EQ(Db->EmitOrder.size(), 600u);
  EXPECT_EQ(Db->EmitOrder.front()->Name, "a599");
  EXPECT_EQ(Db->EmitOrder.back()->Name, "a0");
  // The C++ writer and the dump go through the same records as the compiler, so each is run on the
  // deep shape as well.
  EXPECT_NE(zelcfg::EmitCpp(*Db, "deep.yaml").find("Data_a0"), std::string::npos);
  auto Again = CompileOk(zelcfg::DumpDescription(*Db));
  ASSERT_NE(Again, nullptr);
  // Equal bytes show that the dump kept every link and level, which the successful compile alone
  // would not.
  EXPECT_EQ(Again->Blob, Db->Blob);
}

// One property list written with an anchor and reused by every other
// device: N lines standing for N * N entries. The same with a word array
// and a string, each reused by alias on every line.
std::string ReusedPropertyList(int Count) {
  // The anchor stands on device 0's list. Each device counts as one value and each entry as
  // another, so Count devices make Count * (Count + 1): 99 gives 99 * 100 = 9900, inside a limit
  // of 10000.
  std::string Text = "devices:\n  - id: 0\n    properties: &p\n";
  for (int Index = 0; Index < Count; ++Index) {
    Text += "      - [P" + std::to_string(Index) + ", u32, 1]\n";
  }
  for (int Index = 1; Index < Count; ++Index) {
    Text += "  - id: " + std::to_string(Index) + "\n    properties: *p\n";
  }
  return Text;
}

std::string ReusedValue(const std::string &Type, const std::string &Value, int Count) {
  std::string Text =
      "devices:\n  - id: 0\n    properties:\n      - [P0, " + Type + ", &v " + Value + "]\n";
  for (int Index = 1; Index < Count; ++Index) {
    Text += "      - [P" + std::to_string(Index) + ", " + Type + ", *v]\n";
  }
  return Text;
}

TEST(ZelcfgErrors, AliasesCannotMultiplyPropertyListsWordsOrText) {
  // What the defaults allow: far above any board (the target holds a few
  // thousand values), far below what exhausts memory.
  EXPECT_EQ(zelcfg::CompileOptions().MaxValues, 1000000u);
  // Pins the defaults, since the rows below set lower limits and would not notice a change of
  // these. Whoever changes a default has to change it here too.
  EXPECT_EQ(zelcfg::CompileOptions().MaxText, 16u * 1024 * 1024);
  zelcfg::CompileOptions FewValues;
  FewValues.MaxValues = 10000;
  // The accepted text of the string row comes to exactly 10000 characters, so this also shows that
  // the limit itself is still allowed.
  zelcfg::CompileOptions LittleText;
  LittleText.MaxText = 10000;
  const std::string Words = Bytes(500);  // [1, 1, ...]: 500 words
  const struct {
    const char *What;
    // A reference to one of the two option objects above, which therefore have to be declared
    // before the table and live as long as it.
    const zelcfg::CompileOptions &Options;
    std::string Accepted;  // just inside the limit
    std::string Refused;   // the same shape, past it
    int Line;
    const char *Message;
  } Cases[] = {
      // 99 devices of 99 entries: 9900 values; 101 of 101 pass 10000 at the
      // 99th device (line 105 + 2 * 97).
      {"a property list reused by every device", FewValues, ReusedPropertyList(99),
       ReusedPropertyList(101), 299,
       "holds more than 10000 values (devices, properties, words, bytes and fields) once its "
       "aliases are expanded"},
      // 2 + 19 * 501 values; 2 + 20 * 501, past at the 20th property.
      {"a word array reused", FewValues, ReusedValue("words", Words, 19),
       ReusedValue("words", Words, 20), 23, "more than 10000 values"},
      // 10 * (2 + 998) characters; the 11th line passes 10000.
      {"a string reused", LittleText, ReusedValue("string", std::string(998, 'x'), 10),
       ReusedValue("string", std::string(998, 'x'), 11), 14,
       "holds more than 10000 characters of names and strings once its aliases are expanded"},
  };
  for (const auto &Case : Cases) {
    zelcfg::Diagnostic Error;
    // The accepted text has the same shape as the refused one, so a pass here shows that the
    // refusal below comes from the amount and not from the use of aliases.
    EXPECT_NE(zelcfg::Compile(Case.Accepted, "ok.yaml", &Error, Case.Options), nullptr)
        << Case.What << ": " << Error.Format();
    EXPECT_EQ(zelcfg::Compile(Case.Refused, "bad.yaml", &Error, Case.Options), nullptr)
        << Case.What;
    EXPECT_EQ(Error.Where.Line, Case.Line) << Case.What << ": " << Error.Format();
    EXPECT_NE(Error.Message.find(Case.Message), std::string::npos)
        << Case.What << ": " << Error.Format();
  }
}

// What a description can be: every limit of zelcfg, at the limit (which
// compiles) and one past it (which is refused, located, with a message).
struct Edge {
  // The description to compile; the options beside it default to zelcfg's own, so a row that tests
  // a default limit gives the text alone.
  std::string Text;
  zelcfg::CompileOptions Options = {};
};

std::string OneProperty(const std::string &Key, const std::string &Type, const std::string &Value) {
  return std::string(SYSTEM) + "    properties:\n      - [" + Key + ", " + Type + ", " + Value +
         "]\n";
}

// A structure of one field of type FieldType holding Value.
std::string OneField(const std::string &FieldType, const std::string &Value) {
  // The field type is put in quotes because a type such as "u8[3]" holds brackets, which a plain
  // scalar inside a flow list cannot. Property A exists to use the structure, since an unused one
  // would be refused before the limit under test could be the reason.
  return "types:\n  - name: T\n    fields: [[F, \"" + FieldType +
         "\"]]\nstructures:\n  - name: S\n    type: T\n    value: [" + Value + "]\n" + SYSTEM +
         "    properties:\n      - [A, struct, S]\n";
}

// Depth records, each holding the next in an inline array.
std::string NestedRecords(uint64_t Depth) {
  // Depth 1 is this record alone and each further level wraps it once: depth 3 gives "[1, [[1,
  // [[1, null]]]]]". The outermost record counts as a level, so 64 here is 64 records, one inside
  // the other.
  std::string Record = "[1, null]";
  for (uint64_t Level = 1; Level < Depth; ++Level) {
    Record = "[1, [" + Record + "]]";
  }
  return RecordsInRecords(Record);
}

// Like the list of ones above, but with a free element and a 64-bit count, as the counts in the
// limits table are. A count of 0 gives "[]".
std::string List(uint64_t Count, const char *Element) {
  std::string Text = "[";
  for (uint64_t Index = 0; Index < Count; ++Index) {
    Text += Index == 0 ? Element : std::string(", ") + Element;
  }
  return Text + "]";
}

// Each row builds two descriptions with one function that takes the number under test, so that the
// accepted and the refused text differ in nothing else. A limit that moved either way by one fails
// one of the two compiles.
TEST(ZelcfgLimits, EachLimitHoldsAtItsEdge) {
  const struct {
    const char *What;
    uint64_t Accepted;
    // The nearest number that is not allowed: above the accepted one for an upper limit, below it
    // for a lower one, as in the rows on the shortest lists. The u64 row is the exception, where 0
    // is a mark and not the value used.
    uint64_t Refused;
    std::function<Edge(uint64_t)> Make;
    const char *Message;
  } Cases[] = {
      {"device-name component length", 127, 128,
       [](uint64_t N) {
         // The long component stands between two short ones, so a check that looked at only the
         // first or last part of the path would miss it. The next row covers the first component.
         return Edge{"devices:\n  - id: 0\n  - name: /bus/" + std::string(N, 'c') + "/x\n"};
       },
       "node names of 1 to 127"},
      {"device-name first component length", 127, 128,
       [](uint64_t N) {
         return Edge{"devices:\n  - id: 0\n  - name: /" + std::string(N, 'c') + "\n"};
       },
       "node names of 1 to 127"},
      {"property-name length", 127, 128,
       [](uint64_t N) { return Edge{OneProperty(std::string(N, 'p'), "u32", "1")}; },
       "must be 1 to 127 of"},
      {"bytes, longest", 256, 257,
       [](uint64_t N) { return Edge{OneProperty("A", "bytes", Bytes(int(N)))}; },
       "a byte sequence is a list of 1 to 256 bytes, this one has 257"},
      {"bytes_inline, longest", 256, 257,
       [](uint64_t N) { return Edge{OneProperty("A", "bytes_inline", Bytes(int(N)))}; },
       "this one has 257"},
      {"bytes, shortest", 1, 0,
       [](uint64_t N) { return Edge{OneProperty("A", "bytes", Bytes(int(N)))}; }, "1 to 256 bytes"},
      {"words, shortest", 1, 0,
       [](uint64_t N) { return Edge{OneProperty("A", "words", Bytes(int(N)))}; },
       "at least one u32"},
      {"u32 value", 0xFFFFFFFF, 0x100000000,
       [](uint64_t N) { return Edge{OneProperty("A", "u32", zelcfg::Hex(N))}; },
       "out of range for u32 (0 to 0xFFFFFFFF)"},
      {"byte value", 0xFF, 0x100,
       [](uint64_t N) { return Edge{OneProperty("A", "bytes", "[" + std::to_string(N) + "]")}; },
       "out of range for a byte"},
      {"word value", 0xFFFFFFFF, 0x100000000,
       [](uint64_t N) { return Edge{OneProperty("A", "words", "[" + zelcfg::Hex(N) + "]")}; },
       "out of range for a word"},
      {"numeric property ID", 0x7FFFFFFF, 0x80000000,
       [](uint64_t N) { return Edge{OneProperty(zelcfg::Hex(N), "u32", "1")}; },
       "out of range for a numeric property ID (0 to 0x7FFFFFFF)"},
      {"device ID", 0xFFFFFFFF, 0x100000000,
       [](uint64_t N) { return Edge{"devices:\n  - id: 0\n  - id: " + zelcfg::Hex(N) + "\n"}; },
       "out of range for a device ID"},
      {"u8 field", 0xFF, 0x100, [](uint64_t N) { return Edge{OneField("u8", std::to_string(N))}; },
       "out of range for field 'F' (u8)"},
      {"u16 field", 0xFFFF, 0x10000,
       [](uint64_t N) { return Edge{OneField("u16", std::to_string(N))}; },
       "out of range for field 'F' (u16)"},
      {"u32 field", 0xFFFFFFFF, 0x100000000,
       [](uint64_t N) { return Edge{OneField("u32", zelcfg::Hex(N))}; },
       "out of range for field 'F' (u32)"},
      {"u64 field", UINT64_MAX, 0,
       [](uint64_t N) {
         // The value one past the largest u64 does not fit the parameter, so the row passes 0 for
         // it and the text is written out here.
         return Edge{OneField("u64", N != 0 ? zelcfg::Hex(N) : "0x10000000000000000")};
       },
       "out of range for field 'F' (u64)"},
      {"fixed array, longest", 65536, 65537,
       [](uint64_t N) {
         // The accepted array needs as many elements as its type says, so the full list of 65536
         // is written. The refused type is an unknown type whatever its value, and a one-element
         // list will do.
         return Edge{OneField("u8[" + std::to_string(N) + "]", N == 65536 ? List(N, "1") : "[1]")};
       },
       "unknown type 'u8[65537]'"},
      {"fixed array, shortest", 1, 0,
       [](uint64_t N) { return Edge{OneField("u8[" + std::to_string(N) + "]", "[1]")}; },
       "unknown type 'u8[0]'"},
      {"records nested", 64, 65, [](uint64_t N) { return Edge{NestedRecords(N)}; },
       "records nest more than 64 deep"},
      {"pointer chain", 1000, 1001, [](uint64_t N) { return Edge{PointerChain(int(N))}; },
       "ends a chain of more than 1000 structures"},
      // Limits that a test reaches only through their option: the check is
      // the same, the defaults are pinned above.
      {"values once aliases are expanded", 100, 101,
       [](uint64_t N) {
         // The device and the property count as one value each, so N - 2 words bring the total to
         // N: 98 words for the 100 that are allowed.
         Edge Each{OneProperty("A", "words", List(N - 2, "1"))};  // a device, a property, words
         Each.Options.MaxValues = 100;
         return Each;
       },
       "more than 100 values"},
      {"text once aliases are expanded", 100, 101,
       [](uint64_t N) {
         // The key A is one character of text, so the string has N - 1.
         Edge Each{OneProperty("A", "string", std::string(N - 1, 's'))};
         Each.Options.MaxText = 100;
         return Each;
       },
       "more than 100 characters"},
      {"name offset", 11, 10,
       [](uint64_t N) {
         // Here the text stays the same and the limit moves, so the accepted number is the larger
         // one. Gamma lies at offset 11 after "Alpha" and "Beta" with their NULs (6 + 5), which
         // passes a limit of 11 and not one of 10.
         Edge Each{std::string(SYSTEM) +
                   "    properties:\n      - [Alpha, u32, 1]\n      - [Beta, u32, 2]\n"
                   "      - [Gamma, u32, 3]\n"};
         Each.Options.MaxNameOffset = static_cast<uint32_t>(N);
         return Each;
       },
       "'Gamma' would lie at name offset 0xB, past the limit 0xA"},
  };
  for (const auto &Case : Cases) {
    zelcfg::Diagnostic Error;
    const Edge Accepted = Case.Make(Case.Accepted);
    EXPECT_NE(zelcfg::Compile(Accepted.Text, "ok.yaml", &Error, Accepted.Options), nullptr)
        << Case.What << " at " << Case.Accepted << ": " << Error.Format();
    const Edge Refused = Case.Make(Case.Refused);
    EXPECT_EQ(zelcfg::Compile(Refused.Text, "bad.yaml", &Error, Refused.Options), nullptr)
        << Case.What << " at " << Case.Refused;
    // A refusal has to carry a position. The rows do not say which line, because the same check
    // serves descriptions of many shapes.
    EXPECT_GT(Error.Where.Line, 0) << Case.What;
    EXPECT_NE(Error.Message.find(Case.Message), std::string::npos)
        << Case.What << ": " << Error.Format();
  }
}

// A key tagged !!int is a numeric property ID whatever it looks like; one
// tagged !!str, like a quoted one, is a name.
TEST(ZelcfgKeys, ATaggedKeyIsReadAsItsTagSays) {
  // The four keys pair each form with its opposite: 6 and 0x8 become numbers through their tag,
  // while 7 and 9 would read as numbers if they were plain and stay names because of the tag or
  // the quotes.
  auto Db = CompileOk(std::string(SYSTEM) +
                      "    properties:\n      - [!!int 6, u32, 1]\n      - [!!str 7, u32, 2]\n"
                      "      - [!!int 0x8, u32, 3]\n      - [\"9\", u32, 4]\n");
  ASSERT_NE(Db, nullptr);
  const auto &Properties = Db->Source.Devices[0].Properties;
  // ASSERT, since the lines below index up to the fourth property.
  ASSERT_EQ(Properties.size(), 4u);
  EXPECT_FALSE(Properties[0].IsNamed);
  EXPECT_EQ(Properties[0].Id, 6u);
  EXPECT_TRUE(Properties[1].IsNamed);
  EXPECT_EQ(Properties[1].Name, "7");
  EXPECT_FALSE(Properties[2].IsNamed);
  EXPECT_EQ(Properties[2].Id, 8u);
  EXPECT_TRUE(Properties[3].IsNamed);
  std::string Text;
  // A numeric ID is asked for as "#" and the number; this shows that the tagged key is also stored
  // and found as an ID, not merely marked as one in the source.
  EXPECT_EQ(zelcfg::GetValue(*Db, "0", "#6", &Text), RES_OK) << Text;
  zelcfg::Diagnostic Error;
  // The tag decides before the text does: "six" could be a name, but tagged as an integer it is an
  // error and does not fall back to one.
  EXPECT_EQ(zelcfg::Compile(OneProperty("!!int six", "u32", "1"), "bad.yaml", &Error), nullptr);
  EXPECT_EQ(Error.Where.Line, 4);
  EXPECT_NE(Error.Message.find("expected an integer for a numeric property ID, got 'six'"),
            std::string::npos)
      << Error.Format();
}

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

TEST(ZelcfgLayout, EncodesEntriesAsTheReaderSteps) {
  // The values have lengths that show the rounding: one byte fits the smallest entry, four do not.
  // Device 3 has no properties, so that the list of an empty device can be checked at the end of
  // the blob.
  auto Db = CompileOk(R"(
devices:
  - id: 0
    properties:
      - [One, bytes_inline, [0xAB]]
      - [Four, bytes_inline, [1, 2, 3, 4]]
      - [Single, words, [0x55]]
      - [Pair, words, [1, 2]]
  - id: 3
)");
  ASSERT_NE(Db, nullptr);
  const uint8_t *Blob = Db->Blob.data();
  const uint8_t *List = Blob + Db->ListOffsets[0];
  // One byte: type, name, L = 0, the byte, two filler bytes.
  EXPECT_EQ(PropertyReadWord(List), ENTRY_BYTES_INLINE);
  // The flag in the name word tells a name's offset from a numeric ID. "One" is the first name
  // used, so its offset is 0 and the word is the flag alone.
  EXPECT_EQ(PropertyReadWord(List + 4), PROP_NAME_IS_OFFSET | 0u);
  // Read as one little-endian word: the lowest byte is L, which is the length less one and so 0,
  // the next is 0xAB, and the upper two are the zero filler up to a multiple of 4.
  EXPECT_EQ(PropertyReadWord(List + 8), 0x0000AB00u);
  PropertyEntry Entry;
  ASSERT_EQ(PropertyReadEntry(List, &Entry), RES_OK);
  EXPECT_EQ(Entry.Size, 12u);
  // The second entry starts where the size of the first says. Its own size is 8 bytes for type and
  // name, one for L and four for the data, 13 in all, rounded up to 16.
  ASSERT_EQ(PropertyReadEntry(List + 12, &Entry), RES_OK);
  EXPECT_EQ(Entry.Size, 16u);  // L = 3
  // A one-element array is two words, a two-element one three.
  const uint8_t *Words = Blob + PropertyReadWord(Blob + PROP_HDR_WORDS);
  // An array starts with its element count less one. Single is thus the words 0 and 0x55, and Pair
  // begins 8 bytes on with 1, followed by its two elements.
  EXPECT_EQ(PropertyReadWord(Words), 0u);
  EXPECT_EQ(PropertyReadWord(Words + 4), 0x55u);
  EXPECT_EQ(PropertyReadWord(Words + 8), 1u);
  EXPECT_EQ(PropertyReadWord(Words + 12), 1u);
  EXPECT_EQ(PropertyReadWord(Words + 16), 2u);
  // The empty byte-sequence section shares the word section's offset.
  EXPECT_EQ(PropertyReadWord(Blob + PROP_HDR_BYTES), PropertyReadWord(Blob + PROP_HDR_WORDS));
  // A device without properties has the end marker alone, and the blob ends
  // with it.
  EXPECT_EQ(PropertyReadWord(Blob + Db->ListOffsets[1]), PROP_LIST_END);
  // The end marker is one word, so the last list begins 4 bytes before the end of the blob.
  EXPECT_EQ(Db->ListOffsets[1] + 4u, Db->Blob.size());
  // The blob's first word is its own total size.
  EXPECT_EQ(PropertyReadWord(Blob), Db->Blob.size());
}

TEST(ZelcfgLayout, OrdersNamesStringsAndStructuresByFirstUse) {
  // Declares Early before Late but uses Late first, so that order of declaration and order of use
  // give different tables. The strings are written once with an anchor, once by alias and once
  // again in full.
  auto Db = CompileOk(R"(
types:
  - name: Cell
    fields: [[V, u32]]
structures:
  - name: Early
    type: Cell
    value: [1]
  - name: Late
    type: Cell
    value: [2]
devices:
  - id: 0
    properties:
      - [Zed, string, &shared "same"]
      - [Alpha, struct, Late]
  - name: /x
    properties:
      - [Alpha, struct, Early]
      - [Zed, string, *shared]
      - [Again, string, "same"]
      - [Late2, struct, Late]
)");
  ASSERT_NE(Db, nullptr);
  const uint8_t *Blob = Db->Blob.data();
  // Each offset is the sum of the names before it with their NULs: "Zed" takes 4 bytes, so Alpha
  // is at 4, and its 6 put the next new name at 10. The second device's Alpha and Zed add nothing,
  // which is why Again follows directly and four names are counted.
  EXPECT_STREQ(PropertyNameAt(Blob, 0), "Zed");
  EXPECT_STREQ(PropertyNameAt(Blob, 4), "Alpha");
  EXPECT_STREQ(PropertyNameAt(Blob, 10), "Again");
  EXPECT_EQ(Db->Layout.NameCount, 4u);
  // The alias shares the stored text; the equal text written again does not.
  EXPECT_EQ(Db->Layout.StringCount, 2u);
  // The property Late2 refers to a structure already in the table and adds no second place for it.
  ASSERT_EQ(Db->Table.size(), 2u);
  EXPECT_EQ(Db->Table[0]->Name, "Late");
  EXPECT_EQ(Db->Table[1]->Name, "Early");
  // One more than the table: the list of pointers ends with a null.
  EXPECT_EQ(Db->TablePointers.size(), 3u);
  EXPECT_EQ(Db->TablePointers[2], nullptr);
  // Entries are for devices with a name, so the first one is /x although device 0 stands before it
  // in the description.
  EXPECT_EQ(Db->Entries[0].Hash, zelcfg::Djb2("/x"));
}

// Fixed results, so that a change of the hash fails here and not only in a lookup by name. The
// empty string gives the value the hash starts from.
TEST(ZelcfgLayout, Djb2MatchesKnownNames) {
  EXPECT_EQ(zelcfg::Djb2("/pmic/target"), 0xC282CD53u);
  EXPECT_EQ(zelcfg::Djb2("/core/hwengines/adc"), 0x4C9E130Bu);
  EXPECT_EQ(zelcfg::Djb2(""), 5381u);
}

// ---------------------------------------------------------------------------
// Dump, get, and the round trip
// ---------------------------------------------------------------------------

TEST(ZelcfgDump, TargetDumpCompilesToTheSameBytes) {
  auto First = CompileOk(ReadTarget());
  ASSERT_NE(First, nullptr);
  const std::string Dump = zelcfg::DumpDescription(*First);
  auto Second = CompileOk(Dump);
  ASSERT_NE(Second, nullptr);
  EXPECT_EQ(First->Blob, Second->Blob);
  // Both calls are given the same source name, so a difference can come only from the databases.
  EXPECT_EQ(zelcfg::EmitCpp(*First, "target.yaml"), zelcfg::EmitCpp(*Second, "target.yaml"));
  // Dumping the recompiled database gives the same text again, so repeated round trips do not
  // drift.
  EXPECT_EQ(zelcfg::DumpDescription(*Second), Dump);
}

// A device with an ID and a name (a device-tree node the map gave an ID)
// is one list that the device table and a name entry both give: found by
// either, dumped, written by dts and named in the header as one device.
TEST(ZelcfgDevices, ADeviceWithAnIdAndANameIsOneListFoundByEither) {
  // The four devices cover the combinations: an ID alone, an ID with a name and symbol, and a name
  // alone. The one with both is a child of the one with a name alone, which the device-tree output
  // has to nest.
  auto Db = CompileOk(R"(devices:
  - id: 0
    properties: [[Env, u32, 7]]
  - id: 0x10
    name: /soc/i2c@10
    symbol: I2C
    properties: [[rate, u32, 100]]
  - name: /soc
    properties: [[ranges, string, ""]]
  - id: 0x11
)");
  ASSERT_NE(Db, nullptr);
  EXPECT_EQ(Db->Root.Count, 2u);  // /soc/i2c@10 and /soc
  // Entry 0 belongs to the first named device, which is the second in the description. The equal
  // offset shows that both ways lead to one stored list and not to a copy.
  EXPECT_EQ(Db->Root.Entries[0].PropListOffset, Db->ListOffsets[1]);
  // Both spellings have to give the same result, including the fall back to the system list for a
  // key the device does not have.
  for (const char *Device : {"0x10", "/soc/i2c@10"}) {
    std::string Text;
    EXPECT_EQ(zelcfg::GetValue(*Db, Device, "rate", &Text), RES_OK) << Device;
    EXPECT_EQ(Text, "type 2, length 4: 100 (0x64)") << Device;
    EXPECT_EQ(zelcfg::GetValue(*Db, Device, "Env", &Text), RES_OK) << Device;  // the system list
  }
  const std::string Dump = zelcfg::DumpDescription(*Db);
  EXPECT_NE(Dump.find("  - id: 0x00000010  # list "), std::string::npos) << Dump;
  EXPECT_NE(Dump.find("    name: \"/soc/i2c@10\"  # djb2 "), std::string::npos) << Dump;
  auto Again = CompileOk(Dump);
  ASSERT_NE(Again, nullptr);
  EXPECT_EQ(Again->Blob, Db->Blob);
  EXPECT_EQ(zelcfg::EmitCpp(*Again, "t.yaml"), zelcfg::EmitCpp(*Db, "t.yaml"));

  // A device with both gets two constants: the plain one holds the ID and the one ending in _PATH
  // the name.
  const std::string Header = zelcfg::EmitHeader(*Db, "t.yaml", "T_H_");
  EXPECT_NE(Header.find("#define ZELSYS_DEVICE_I2C 0x00000010u\n"
                        "#define ZELSYS_DEVICE_I2C_PATH \"/soc/i2c@10\"\n"),
            std::string::npos)
      << Header;
  std::string Dts;
  zelcfg::Diagnostic Error;
  ASSERT_TRUE(zelcfg::EmitDts(*Db, "t.yaml", &Dts, &Error)) << Error.Format();
  EXPECT_NE(Dts.find("\t\t// device 0x10: /soc/i2c@10\n\t\ti2c@10 {\n\t\t\trate = <100>;"),
            std::string::npos)
      << Dts;
  // Device 0x11 is listed although it has no properties, and the middle column is padded to the
  // longest name so that the counts line up.
  EXPECT_EQ(zelcfg::ListDevices(*Db),
            "0x00000000              1 property (the system list)\n"
            "0x00000010 /soc/i2c@10  1 property\n"
            "/soc                    1 property\n"
            "0x00000011              0 properties\n");
  // A device that has only an ID is not found by a path; the message says
  // how it would be.
  std::string Text;
  // The path looks like the pattern of the named device with the other ID in it. No device is
  // derived from that: a name has to be given to be found.
  EXPECT_EQ(zelcfg::DescribeValue(*Db, "/soc/i2c@11", "rate", &Text), RES_NOT_FOUND);
  EXPECT_NE(Text.find("a device with only an ID is found by its ID: a description keeps a "
                      "device's path as 'name' beside 'id'"),
            std::string::npos)
      << Text;
}

TEST(ZelcfgDump, EveryStoredTypeAndSharingSurviveTheRoundTrip) {
  // The values are picked for what a dump could lose: a u32 above the signed range, a u64 that
  // needs its upper half, a quote inside a string, an empty array beside a null one, and an empty
  // string beside a null one. The second device has numeric keys and reaches the first one's
  // values through aliases.
  const char Text[] = R"(
types:
  - name: Leaf
    fields: [[Name, string], [Sizes, "u16[2]"]]
  - name: Tree
    fields: [[Id, u64], [Leaves, "Leaf[]"], [Other, "Tree*"], [Note, string]]
structures:
  - name: Base
    type: Tree
    value: [0x100000000, null, null, null]
  - name: Top
    type: "Tree[]"
    value:
      - [1, [["a", [1, 2]], ["b\"q", [3, 4]]], Base, "x"]
      - [2, [], null, ""]
devices:
  - id: 0
    properties:
      - [N, u32, 4000000000]
      - [I, bytes_inline, [1, 2, 3, 4, 5]]
      - [S, string, &s "shared"]
      - [T, struct, Top]
      - [W, words, &w [1, 2]]
      - [B, bytes, &b [7]]
  - name: "/n"
    properties:
      - [12, string, *s]
      - [13, words, *w]
      - [14, bytes, *b]
      - [15, words, [1, 2]]
)";
  auto First = CompileOk(Text);
  ASSERT_NE(First, nullptr);
  const std::string Dump = zelcfg::DumpDescription(*First);
  auto Second = CompileOk(Dump);
  ASSERT_NE(Second, nullptr) << Dump;
  EXPECT_EQ(First->Blob, Second->Blob) << Dump;
  EXPECT_EQ(zelcfg::EmitCpp(*First, "t"), zelcfg::EmitCpp(*Second, "t")) << Dump;
  // W and key 13 share one array through the alias; key 15 has equal words written out again and
  // so gets its own.
  EXPECT_EQ(First->Layout.WordArrayCount, 2u);
  // Asked of the second compile, so it shows that the dump wrote the shared string with an alias
  // again and not twice.
  EXPECT_EQ(Second->Layout.StringCount, 1u);
}

// Names that YAML reads as something else when written plain (null,
// booleans) are quoted in the dump, which compiles to the same bytes.
TEST(ZelcfgDump, NamesThatYamlWouldReadAsNullOrBooleansSurviveTheRoundTrip) {
  // A structure called "null" and the null pointer stand side by side: "Off" is given the quoted
  // name of a structure, while "n" is given a plain null. Were the quotes lost in the dump, a name
  // would turn into no reference at all.
  const char Text[] = R"(
types:
  - name: "Null"
    fields: [["yes", u32], ["Off", "Null*"], ["n", "Null[]"]]
  - name: "y"
    fields: [["null", u8]]
structures:
  - name: "null"
    type: "Null"
    value: {"yes": 1, "Off": "Null", "n": null}
  - name: "Null"
    type: "Null"
    value: [2, null, [[3, null, null]]]
  - name: "ON"
    type: "y[]"
    value: [[4]]
devices:
  - id: 0
    symbol: "null"
    properties:
      - [A, struct, "null"]
      - [B, struct, "ON"]
  - id: 1
    symbol: "No"
  - name: /true
    symbol: "Yes"
)";
  auto First = CompileOk(Text);
  ASSERT_NE(First, nullptr);
  const std::string Dump = zelcfg::DumpDescription(*First);
  // The fragments take one name from each place the dump writes names: types, fields, field types,
  // symbols, structures and references.
  for (const char *Quoted :
       {"name: \"Null\"", "[\"yes\", u32]", "[\"Off\", \"Null*\"]", "symbol: \"null\"",
        "symbol: \"No\"", "type: \"y[]\"", "\"Off\": \"Null\"", "[\"A\", struct, \"null\"]"}) {
    EXPECT_NE(Dump.find(Quoted), std::string::npos) << Quoted << " in\n" << Dump;
  }
  auto Second = CompileOk(Dump);
  ASSERT_NE(Second, nullptr) << Dump;
  EXPECT_EQ(First->Blob, Second->Blob) << Dump;
  EXPECT_EQ(zelcfg::EmitCpp(*First, "t"), zelcfg::EmitCpp(*Second, "t")) << Dump;
  // Symbols are not part of the blob, so comparing the blobs cannot show a lost one; the headers,
  // which are made from them, can.
  EXPECT_EQ(zelcfg::EmitHeader(*First, "t", "T_H_"), zelcfg::EmitHeader(*Second, "t", "T_H_"));
}

TEST(ZelcfgDump, RecordsByFieldNameCompileAsListsDoAndDumpAsMaps) {
  // The text stops right before Tail's value, so that the same description can be completed with
  // records written as lists or as maps.
  const std::string Head = std::string(TYPES) +
                           "  - name: Pair\n    fields: [[Left, \"Node[]\"], [Right, u64]]\n"
                           "structures:\n  - name: Tail\n    type: Node\n    value: ";
  const std::string Rest =
      "\n  - name: Top\n    type: Pair\n    value: %s\n"
      "devices:\n  - id: 0\n    properties:\n      - [A, struct, Top]\n";
  // Works on a copy of the remainder, because replacing the mark changes the string and both calls
  // below need it whole.
  const auto Text = [&](const std::string &Tail, const std::string &Top) {
    std::string Tail2 = Rest;
    Tail2.replace(Tail2.find("%s"), 2, Top);
    return Head + Tail + Tail2;
  };
  // The two texts hold the same values. The maps give their fields in another order than the type
  // declares, and one array mixes a map with a list, so a reader that went by position in a map
  // would produce other data.
  auto Lists = CompileOk(Text("[1, null]", "[[[2, Tail], [3, null]], 0x123456789]"));
  auto Maps = CompileOk(Text("{Next: null, Value: 1}",
                             "{Right: 0x123456789, Left: [{Value: 2, Next: Tail}, [3, null]]}"));
  ASSERT_NE(Lists, nullptr);
  ASSERT_NE(Maps, nullptr);
  EXPECT_EQ(zelcfg::EmitCpp(*Lists, "t"), zelcfg::EmitCpp(*Maps, "t"));
  const std::string Dump = zelcfg::DumpDescription(*Maps);
  // The dump puts fields in the order of the type, Left before Right, whichever way round the
  // source had them.
  EXPECT_NE(Dump.find("value: {Left: [\n        {Value: 2, Next: Tail},\n        {Value: 3, "
                      "Next: null}], Right: 0x123456789}"),
            std::string::npos)
      << Dump;
}

TEST(ZelcfgDump, IdsWithEightDigitsAndLargeValuesInHex) {
  // Has a value on each side of the step to hex: 65535 stays decimal and 65536 becomes 0x10000.
  // The word array mixes both, which shows that the choice is made for each word and not for the
  // list.
  auto Db = CompileOk(R"(
devices:
  - id: 0
    properties:
      - [Small, u32, 65535]
      - [Large, u32, 65536]
      - [Words, words, [19200, 0x7544000]]
  - id: 0x2000021
)");
  ASSERT_NE(Db, nullptr);
  const std::string Dump = zelcfg::DumpDescription(*Db);
  for (const char *Line :
       {"  - id: 0x00000000  # list", "  - id: 0x02000021  # list", "[\"Small\", u32, 65535]",
        "[\"Large\", u32, 0x10000]", "[\"Words\", words, [19200, 0x7544000]]"}) {
    EXPECT_NE(Dump.find(Line), std::string::npos) << Line << " in\n" << Dump;
  }
}

// What `get` and `list` tell a reader.
TEST(ZelcfgGet, TellsKindValueTypeAndSource) {
  // The structures are used in the opposite order to their declaration: Many through device
  // 0x2000021 first, then Only through /named, so their indexes are 0 and 1. Device 0's two
  // properties are there to be found from another device.
  auto Db = CompileOk(R"(
types:
  - name: Cell
    fields: [[V, u32], [Name, string]]
structures:
  - name: Only
    type: Cell
    value: [0x12345, "x"]
  - name: Many
    type: "Cell[]"
    value: [[1, "a"], [2, null]]
devices:
  - id: 0
    properties:
      - [Count, u32, 259]
      - [Pins, words, [0x136, 0x2070]]
  - id: 0x2000021
    properties:
      - [Label, string, "/dev/i2c1"]
      - [Raw, bytes, [1, 0xFF]]
      - [Inline, bytes_inline, [7]]
      - [Table, struct, Many]
  - name: /named
    properties:
      - [102, struct, Only]
)");
  ASSERT_NE(Db, nullptr);
  // The type and length in brackets are what the lookup reports, and they do not settle the kind:
  // words and structures both come as type 18, bytes and inline bytes both as 17. A device may be
  // given in decimal, 33554465 being 0x2000021, and key #0x66 is the same as #102.
  struct {
    const char *Device;
    const char *Key;
    ZelSysResult Result;
    const char *Text;
  } const Cases[] = {
      {"0", "Count", RES_OK, "Count of device 0x00000000: u32 259 (0x103)\n  (type 2, length 4)\n"},
      {"0x2000021", "Count", RES_OK,
       "Count of device 0x02000021: u32 259 (0x103)\n  (type 2, length 4, from the system "
       "list)\n"},
      {"33554465", "Label", RES_OK,
       "Label of device 0x02000021: string \"/dev/i2c1\"\n  (type 16, length 9)\n"},
      {"0x2000021", "Pins", RES_OK,
       "Pins of device 0x02000021: words [310, 8304]\n  (type 18, length 2, from the system "
       "list)\n"},
      {"0x2000021", "Raw", RES_OK,
       "Raw of device 0x02000021: bytes [0x1, 0xFF]\n  (type 17, length 2)\n"},
      {"0x2000021", "Inline", RES_OK,
       "Inline of device 0x02000021: bytes_inline [0x7]\n  (type 17, length 1)\n"},
      {"/named", "#0x66", RES_OK,
       "#102 of device /named: struct Only (index 1)\n  (type 18, length 8)\n"
       "  {V: 0x12345, Name: \"x\"}\n"},
      {"0x2000021", "Table", RES_OK,
       "Table of device 0x02000021: struct Many (index 0)\n  (type 18, length 8)\n"
       "  - {V: 1, Name: \"a\"}\n  - {V: 2, Name: null}\n"
       "  (then an all-zero record ends the array)\n"},
      {"/named", "#103", RES_NOT_FOUND,
       "no property #103 in the list of device /named nor in the system list: result -41 "
       "(RES_NOT_FOUND)"},
      {"0x77", "Count", RES_FAIL,
       "no device 0x00000077: result -1 (RES_FAIL, no device with this ID)"},
      {"/nope", "Count", RES_NOT_FOUND,
       "no device /nope (a name is matched exactly; a device with only an ID is found by its ID: "
       "a description keeps a device's path as 'name' beside 'id', as zelcfg import writes it): "
       "result -41 (RES_NOT_FOUND)"},
      {"0", "#-5", RES_NOT_FOUND, "'#-5' is not a numeric property ID"},
      {"0", "#0x100000000", RES_NOT_FOUND, "'#0x100000000' is not a numeric property ID"},
  };
  // The text is compared whole, for failures too, because the message is all that tells a reader
  // why nothing was found. An unknown device fails even for Count, which the system list has: the
  // device is resolved first.
  for (const auto &Case : Cases) {
    std::string Text;
    EXPECT_EQ(zelcfg::DescribeValue(*Db, Case.Device, Case.Key, &Text), Case.Result) << Case.Key;
    EXPECT_EQ(Text, Case.Text);
  }
  EXPECT_EQ(zelcfg::ListDevices(*Db),
            "0x00000000  2 properties (the system list)\n"
            "0x02000021  4 properties\n"
            "/named      1 property\n");
  std::string Text;
  // The list shows the device's own four properties. Count and Pins, which it would find through
  // the system list, do not appear.
  ASSERT_EQ(zelcfg::ListProperties(*Db, "0x2000021", &Text), RES_OK);
  EXPECT_EQ(Text,
            "Label   string \"/dev/i2c1\"\n"
            "Raw     bytes [0x1, 0xFF]\n"
            "Inline  bytes_inline [0x7]\n"
            "Table   struct Many (index 0)\n");
  EXPECT_EQ(zelcfg::ListProperties(*Db, "/none", &Text), RES_NOT_FOUND);
  EXPECT_EQ(Text, "no device /none: result -41 (RES_NOT_FOUND)");
}

// Names that start with '#' but do not read as a number are names, for get
// as for compile and dts: only "#N" that compile refuses as a name is an ID.
TEST(ZelcfgGet, HashNamesThatAreNoNumbersAreNames) {
  zelcfg::Diagnostic Error;
  auto Db = zelcfg::Compile(R"(devices:
  - id: 0
  - name: /bus
    properties:
      - ["#", u32, 1]
      - ["#abc", u32, 2]
      - ["#1x", u32, 3]
      - ["#address-cells", u32, 4]
      - ["#0x", u32, 5]
      - [9, u32, 6]
)",
                            "test.yaml", &Error);
  // Without a database the lookups below have nothing to read; the compile is also part of the
  // test, as it must accept these keys as names.
  ASSERT_NE(Db, nullptr) << Error.Format();
  const struct {
    // The last three keys are spellings of the number 9 and reach the one property with a numeric
    // ID. "#0x" has a prefix but no digits, so it stays a name.
    const char *Key;
    uint32_t Value;
  } Cases[] = {{"#", 1},   {"#abc", 2}, {"#1x", 3},  {"#address-cells", 4},
               {"#0x", 5}, {"#9", 6},   {"#0x9", 6}, {"#+9", 6}};
  for (const auto &Case : Cases) {
    std::string Text;
    EXPECT_EQ(zelcfg::GetValue(*Db, "/bus", Case.Key, &Text), RES_OK) << Case.Key << ": " << Text;
    // The same digits serve as decimal and as hex here, which holds because the values are all
    // below 10.
    EXPECT_EQ(Text, "type 2, length 4: " + std::to_string(Case.Value) + " (0x" +
                        std::to_string(Case.Value) + ")")
        << Case.Key;
  }
  std::string Text;
  // Close to "#abc" but not in the list: a key that is no number is looked up as an exact name and
  // gets no nearest match.
  EXPECT_EQ(zelcfg::GetValue(*Db, "/bus", "#abd", &Text), RES_NOT_FOUND);
  EXPECT_EQ(Text, "no property '#abd' on device '/bus' (result -41)");
}

TEST(ZelcfgGet, NamesEveryResult) {
  // The last row is a result without a known name; it is given as the bare number, so an
  // unexpected code still shows up in the output.
  const struct {
    ZelSysResult Result;
    const char *Text;
  } Cases[] = {
      {RES_OK, "result 0 (RES_OK)"},
      {RES_FAIL, "result -1 (RES_FAIL, no device with this ID)"},
      {RES_BAD_PROP_HANDLE, "result -21 (RES_BAD_PROP_HANDLE, the handle is not valid)"},
      {RES_BAD_PROP_TYPE,
       "result -25 (RES_BAD_PROP_TYPE, an entry of unknown stored type stops the walk)"},
      {RES_NOT_FOUND, "result -41 (RES_NOT_FOUND)"},
      {-7, "result -7"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(zelcfg::ResultText(Case.Result), Case.Text);
  }
}

TEST(ZelcfgHeader, DeclaresTheRecordTypesAndAConstantPerDevice) {
  // Includes devices with and without a symbol or name, to show which get a constant: an ID alone
  // gives none, so device 0 and 0x2000022 leave no trace in the header. A symbol wins over the
  // path, as with PMICTARGET.
  auto Db = CompileOk(R"(
types:
  - name: Module
    fields: [[Name, string], [Offset, u64], [Pins, "u8[3]"]]
  - name: Region
    fields: [[Modules, "Module[]"], [Next, "Region*"]]
structures:
  - name: Map
    type: Region
    value: [[["m", 1, [1, 2, 3]]], null]
devices:
  - id: 0
  - id: 0x2000021
    symbol: i2c_1
    properties:
      - [Map, struct, Map]
  - id: 0x2000022
  - name: /core/hwengines/adc
  - name: /pmic/target
    symbol: PmicTarget
)");
  ASSERT_NE(Db, nullptr);
  // Compared whole, because the order matters to a C compiler: the typedefs come before the
  // structures so that a record may point at a type defined later or at its own. Device symbols
  // are put in capitals, while a property's name keeps its case.
  EXPECT_EQ(zelcfg::EmitHeader(*Db, "t.yaml", "T_H_"),
            "/* Generated by zelcfg from t.yaml. Edit the description, not this file.\n"
            " * The record types of the configuration structures, a constant per\n"
            " * device and, per device, a constant per property; C11 and C++. A\n"
            " * structure value is read through ZelSysGetPropertyValue as a pointer to\n"
            " * its record (or to the first record of an array that an all-zero record\n"
            " * ends). */\n"
            "#ifndef T_H_\n#define T_H_\n\n#include <stdint.h>\n\n"
            "#include \"zelsys/property_read.h\"\n\n"
            "typedef struct Module Module;\ntypedef struct Region Region;\n\n"
            "struct Module {\n  const char *Name;\n  uint64_t Offset;\n  uint8_t Pins[3];\n};\n\n"
            "struct Region {\n  const struct Module *Modules; /* ended by an all-zero record */\n"
            "  const struct Region *Next;\n};\n\n"
            "#define ZELSYS_DEVICE_I2C_1 0x02000021u\n"
            "#define ZELSYS_DEVICE_CORE_HWENGINES_ADC \"/core/hwengines/adc\"\n"
            "#define ZELSYS_DEVICE_PMICTARGET \"/pmic/target\"\n"
            "\n/* ZELSYS_PROP_<DEVICE>_<NAME>: the key (\"#N\" for the numeric ID N); _TYPE:\n"
            " * ZELSYS_STORED_...; _RECORD: a structure's record type. */\n"
            "#define ZELSYS_PROP_I2C_1_Map \"Map\"\n"
            "#define ZELSYS_PROP_I2C_1_Map_TYPE ZELSYS_STORED_RECORD\n"
            "#define ZELSYS_PROP_I2C_1_Map_RECORD Region\n"
            "\n#endif /* T_H_ */\n");
  // Symbols are not stored: the database is that of the same description
  // without them, and the dump keeps them.
  auto Plain =
      CompileOk("devices:\n  - id: 0\n  - id: 0x2000021\n    symbol: i2c_1\n  - id: 0x2000022\n");
  auto Bare = CompileOk("devices:\n  - id: 0\n  - id: 0x2000021\n  - id: 0x2000022\n");
  ASSERT_NE(Plain, nullptr);
  ASSERT_NE(Bare, nullptr);
  // Equal bytes show that a symbol takes no room and moves no offset.
  EXPECT_EQ(Plain->Blob, Bare->Blob);
  const std::string Dump = zelcfg::DumpDescription(*Plain);
  EXPECT_NE(Dump.find("  - id: 0x02000021  # list 0x34\n    symbol: i2c_1\n"), std::string::npos)
      << Dump;
}

TEST(ZelcfgGet, ReportsValuesAsTheLookupDoes) {
  // Asks for the plain result of the lookup, in one line and without naming where the value came
  // from: Label is found for 0x2000021 through the system list and looks as it would for device 0.
  auto Db = CompileOk(R"(
types:
  - name: Cell
    fields: [[V, u32]]
structures:
  - name: Only
    type: Cell
    value: [1]
devices:
  - id: 0
    properties:
      - [Count, u32, 259]
      - [Label, string, "/dev/i2c1"]
  - id: 0x2000021
    properties:
      - [Pins, words, [0x136, 0x2070]]
      - [Raw, bytes, [1, 0xFF]]
  - name: /named
    properties:
      - [102, struct, Only]
)");
  ASSERT_NE(Db, nullptr);
  // Lengths follow the lookup's own units: characters without the NUL for a string, elements for a
  // word array, bytes for a byte sequence. An unknown ID and an unknown name give different
  // results, -1 and -41.
  struct {
    const char *Device;
    const char *Key;
    ZelSysResult Result;
    const char *Text;
  } const Cases[] = {
      {"0", "Count", RES_OK, "type 2, length 4: 259 (0x103)"},
      {"0x2000021", "Label", RES_OK, "type 16, length 9: \"/dev/i2c1\""},
      {"33554465", "Pins", RES_OK, "type 18, length 2: words 0x136 0x2070"},
      {"0x2000021", "Raw", RES_OK, "type 17, length 2: bytes 0x1 0xFF"},
      {"/named", "#102", RES_OK, "type 18, length 8: structure Only (index 0)"},
      {"/named", "#103", RES_NOT_FOUND, "no property '#103' on device '/named' (result -41)"},
      {"0x77", "Count", RES_FAIL, "no device '0x77' (result -1)"},
      {"/nope", "Count", RES_NOT_FOUND, "no device '/nope' (result -41)"},
  };
  for (const auto &Case : Cases) {
    std::string Text;
    // The returned code and the text are checked separately, since a caller may act on the code
    // while a person reads the text.
    EXPECT_EQ(zelcfg::GetValue(*Db, Case.Device, Case.Key, &Text), Case.Result) << Case.Key;
    EXPECT_EQ(Text, Case.Text);
  }
}

}  // namespace
