// zelcfg dts: the device-tree source written for a database, and the names
// that have no device-tree form.
#include <gtest/gtest.h>

#include <string>

#include "zelcfg/compile_ok.h"
#include "zelcfg/database.h"

namespace {

// Each test compiles a YAML description and checks the device-tree text that EmitDts writes from
// the resulting database. The first compares the whole root node, so order, indentation and
// comments are all pinned. The second only searches for single lines, and the third runs a table
// of names through Compile, checking either where and why it fails or that EmitDts accepts the
// result. Compilation comes first throughout, and its result is checked for null before it is
// dereferenced.
TEST(ZelcfgDts, WritesANodePerDeviceAndAPropertyPerEntry) {
  // The raw string hands the backslashes to the YAML reader untouched, so Text holds a quote, a
  // backslash and a byte of value 1, which the expected output escapes again. No device declares
  // /bus/i2c: it exists only as a step of the child's path, so its node is expected without a
  // comment line. Device 0x30 has no properties and still gets an empty node.
  auto Db = CompileOk(R"(
types:
  - name: Pair
    fields: [[A, u32], [B, u32]]
structures:
  - name: One
    type: Pair
    value: [1, 2]
  - name: Two
    type: Pair
    value: [3, 4]
devices:
  - id: 0
    properties:
      - [Count, u32, 19200]
      - [Mask, u32, 0xFFFFFFFF]
  - name: /bus/i2c/child
    properties:
      - [7, struct, One]
  - id: 0x2000021
    properties:
      - [Text, string, "a\"b\\c\x01"]
      - [Pair, struct, Two]
      - [Words, words, [0, 0x18C00]]
      - [Seq, bytes, [9, 0xFF]]
      - [Inline, bytes_inline, [0]]
  - id: 0x30
  - name: /bus
    properties:
      - [Empty, string, ""]
)");
  ASSERT_NE(Db, nullptr);
  std::string Text;
  zelcfg::Diagnostic Error;
  ASSERT_TRUE(zelcfg::EmitDts(*Db, "test.yaml", &Text, &Error)) << Error.Format();
  // Whatever is written ahead of the root node is cut off, so a change to that preamble does not
  // break the exact comparison below.
  const std::string Body = Text.substr(Text.find("/ {"));
  // A named device sits at its path; a later device that names a parent
  // fills that node in place. Properties come before child nodes.
  EXPECT_EQ(Body,
            "/ {\n"
            "\t// device 0x0: the system list\n"
            "\tdevice-0x00000000 {\n"
            "\t\tCount = <19200>;\n"
            "\t\tMask = <0xFFFFFFFF>;\n"
            "\t};\n"
            "\n"
            "\t// /bus\n"
            "\tbus {\n"
            "\t\tEmpty;\n"  // an empty string: an empty property

            "\n"
            "\t\ti2c {\n"
            "\t\t\t// /bus/i2c/child\n"
            "\t\t\tchild {\n"
            "\t\t\t\t#7 = <0>;  // structure One\n"
            "\t\t\t};\n"
            "\t\t};\n"
            "\t};\n"
            "\n"
            "\t// device 0x2000021\n"
            "\tdevice-0x02000021 {\n"
            "\t\tText = \"a\\\"b\\\\c\\x01\";\n"
            "\t\tPair = <1>;  // structure Two\n"
            "\t\tWords = <0 0x18C00>;\n"
            "\t\tSeq = [09 ff];\n"
            "\t\tInline = [00];\n"
            "\t};\n"
            "\n"
            "\t// device 0x30\n"
            "\tdevice-0x00000030 {\n"
            "\t};\n"
            "};\n");
  // Searching backwards from position 0 can match only at the very start, so this checks a prefix:
  // the version line has to come before everything else.
  EXPECT_EQ(Text.rfind("/dts-v1/;\n", 0), 0u);
}

// What import makes of a tree goes back as the tree had it: references
// as phandle references to their nodes, import's records as their cells.
// A path that names no node of the tree, a path under a name that holds no
// references, and a structure of another type stay as they are stored.
TEST(ZelcfgDts, WritesImportedReferencesAndRecordsAsCells) {
  // A structure that stays as stored is written as its index in declaration order: lost is second
  // and gives 1, other is eighth and gives 7. In clocks, the first record has Count 1, so only 20
  // is written of its cells. The record with the empty Provider becomes the single 0 after it, and
  // the third, with Count 2, gives 3 and 4. In reg, the 64-bit address 0x100000000 splits into the
  // cells 1 and 0. In map, one cell goes ahead of the reference and the other three follow it.
  auto Db = CompileOk(R"(
types:
  - name: DtRef2
    fields: [[Provider, string], [Count, u32], [Room, u32], [Cells, "u32[2]"]]
  - name: DtRegA2S1
    fields: [[Address, u64], [Size, u32]]
  - name: DtRegA3S0
    fields: [[Address, "u32[3]"]]
  - name: DtGicInterrupt
    fields: [[Type, u32], [Number, u32], [Flags, u32]]
  - name: DtMap1N3
    fields: [[Provider, string], [Count, u32], [Room, u32], [Cells, "u32[4]"]]
  - name: DtString
    fields: [[Text, string]]
  - name: Pair
    fields: [[A, u32], [B, u32]]
structures:
  - name: clocks
    type: "DtRef2[]"
    value:
      - {Provider: /soc/clk, Count: 1, Room: 2, Cells: [20, 0]}
      - {Provider: "", Count: 0, Room: 2, Cells: [0, 0]}
      - {Provider: /soc/clk@1, Count: 2, Room: 2, Cells: [3, 4]}
  - name: lost
    type: "DtRef2[]"
    value:
      - {Provider: /gone, Count: 1, Room: 2, Cells: [1, 0]}
  - name: reg
    type: "DtRegA2S1[]"
    value:
      - {Address: 0x100000000, Size: 0x1000}
      - {Address: 0x2000, Size: 16}
  - name: pci_reg
    type: DtRegA3S0
    value: {Address: [0x800, 0, 0]}
  - name: irq
    type: DtGicInterrupt
    value: {Type: 0, Number: 33, Flags: 4}
  - name: map
    type: "DtMap1N3[]"
    value:
      - {Provider: /soc/clk, Count: 3, Room: 4, Cells: [0x10, 0, 5, 4]}
  - name: names
    type: "DtString[]"
    value: [{Text: a}, {Text: ""}, {Text: "b c"}]
  - name: other
    type: Pair
    value: [1, 2]
devices:
  - id: 0
  - name: /soc/clk
    properties:
      - ["#clock-cells", u32, 1]
  - name: /soc/clk@1
  - name: /soc/dev
    properties:
      - [clocks, struct, clocks]
      - [resets, struct, lost]
      - [reg, struct, reg]
      - [ranges, struct, pci_reg]
      - [interrupts, struct, irq]
      - [interrupt-map, struct, map]
      - [gpio-line-names, struct, names]
      - [pair, struct, other]
      - [interrupt-parent, string, /soc/clk]
      - [pinctrl-0, bytes, [0x2F, 0x73, 0x6F, 0x63, 0, 0x2F, 0x73, 0x6F, 0x63, 0x2F, 0x63, 0x6C, 0x6B, 0]]
      - [phy-handle, string, /nowhere]
      - [stdout-path, string, /soc/clk]
  - name: /__symbols__
    properties:
      - [gpio, string, /soc/clk]
)");
  ASSERT_NE(Db, nullptr);
  std::string Text;
  zelcfg::Diagnostic Error;
  ASSERT_TRUE(zelcfg::EmitDts(*Db, "test.yaml", &Text, &Error)) << Error.Format();
  // A path to an existing node is not enough to make a reference: interrupt-parent and stdout-path
  // hold the same string, yet only the first is written as one. The bytes of pinctrl-0 hold two
  // zero-ended strings and give two references, one of them to /soc, which is a node only because
  // other paths pass through it.
  for (const char *Line : {
           "clocks = <&{/soc/clk} 20 0 &{/soc/clk@1} 3 4>;  // structure clocks",
           "resets = <1>;  // structure lost",  // its index: /gone is no node
           "reg = <1 0 0x1000 0 0x2000 16>;  // structure reg",
           "ranges = <2048 0 0>;  // structure pci_reg", "interrupts = <0 33 4>;  // structure irq",
           "interrupt-map = <16 &{/soc/clk} 0 5 4>;  // structure map",
           "gpio-line-names = \"a\", \"\", \"b c\";  // structure names",
           "pair = <7>;  // structure other",  // its index
           "interrupt-parent = <&{/soc/clk}>;", "pinctrl-0 = <&{/soc} &{/soc/clk}>;",
           "phy-handle = \"/nowhere\";", "stdout-path = \"/soc/clk\";",
           "gpio = \"/soc/clk\";",  // a label of /__symbols__
       }) {
    // The leading tab and the newline tie the match to a full line, so a property whose name
    // merely ends the same way does not count. Deeper nesting still matches, since only the last
    // tab is compared.
    EXPECT_NE(Text.find(std::string("\t") + Line + "\n"), std::string::npos) << Line << "\n"
                                                                             << Text;
  }
}

// Every name that compile accepts is one that dts can write: the others
// are refused by compile, at the name.
TEST(ZelcfgDts, NamesWithoutADeviceTreeFormDoNotCompile) {
  const std::string System = "devices:\n  - id: 0\n";
  // The limits are tested from both sides: a node name and a unit address may have 127 characters
  // each, 255 together with the @, while 128 in either one is refused.
  struct {
    const char *What;
    std::string Text;
    int Line;
    int Column;
    // Part of the expected message, or null when the description must compile and be written; Line
    // and Column are then not looked at.
    const char *Message;
  } const Cases[] = {
      {"relative name", System + "  - name: dev/a\n", 3, 11, "device name 'dev/a' must be"},
      {"trailing slash", System + "  - name: /dev/\n", 3, 11, "device name '/dev/' must be"},
      {"empty component", System + "  - name: /a//b\n", 3, 11, "device name '/a//b'"},
      {"space", System + "  - name: \"/a b\"\n", 3, 11, "device name '/a b'"},
      {"unit address", System + "  - name: /soc@0/uart@9000000\n", 0, 0, nullptr},
      {"the root node", System + "  - name: /\n", 0, 0, nullptr},
      {"two unit addresses", System + "  - name: /a@1@2\n", 3, 11, "device name '/a@1@2'"},
      {"empty unit address", System + "  - name: /a@\n", 3, 11, "device name '/a@'"},
      {"unit address alone", System + "  - name: /@1\n", 3, 11, "device name '/@1'"},
      {"128-character unit address", System + "  - name: /a@" + std::string(128, '1') + "\n", 3, 11,
       "unit address"},
      {"127-character node name and unit address",
       System + "  - name: /" + std::string(127, 'n') + "@" + std::string(127, '1') + "\n", 0, 0,
       nullptr},
      {"parent step", System + "  - name: /a/..\n", 3, 11, "device name '/a/..'"},
      {"a device node below a device", System + "  - name: /soc/uart/dbg\n  - name: /soc/uart\n", 0,
       0, nullptr},
      {"128-character node name", System + "  - name: /" + std::string(128, 'n') + "\n", 3, 11,
       "node names of 1 to 127"},
      {"the node of an ID device", System + "  - name: /device-0x00000000\n", 3, 11,
       "is the node that device IDs are written as"},
      {"property name with a slash", System + "    properties:\n      - [a/b, u32, 1]\n", 4, 10,
       "property name 'a/b' must be 1 to 127 of"},
      {"property name with a space", System + "    properties:\n      - [\"a b\", u32, 1]\n", 4, 10,
       "property name 'a b' must be"},
      {"128-character property name",
       System + "    properties:\n      - [" + std::string(128, 'p') + ", u32, 1]\n", 4, 10,
       "must be 1 to 127 of"},
      {"a name the device tree reserves", System + "    properties:\n      - [name, u32, 1]\n", 4,
       10, "property name 'name' is reserved"},
      {"a name that reads as a numeric key",
       System + "    properties:\n      - [5, u32, 1]\n      - [\"#5\", u32, 2]\n", 5, 10,
       "property name '#5' reads as a numeric property ID"},
      {"a name that reads as a numeric key alone",
       System + "  - name: /a\n    properties:\n"
                "      - [\"#0x10\", u32, 2]\n",
       5, 10, "property name '#0x10' reads as a numeric property ID"},
  };
  // The loop uses EXPECT for the refused names, so one wrong case does not hide the others; What
  // tells them apart in the output.
  for (const auto &Case : Cases) {
    // A fresh diagnostic for each case keeps the position and message of an earlier failure out of
    // the next check.
    zelcfg::Diagnostic Error;
    auto Db = zelcfg::Compile(Case.Text, "test.yaml", &Error);
    if (Case.Message == nullptr) {
      // Accepted, and written by dts.
      ASSERT_NE(Db, nullptr) << Case.What << ": " << Error.Format();
      // Compiling is only half of the rule for an accepted name: the writer has to take it too.
      std::string Text;
      EXPECT_TRUE(zelcfg::EmitDts(*Db, "test.yaml", &Text, &Error)) << Case.What;
      continue;
    }
    EXPECT_EQ(Db, nullptr) << Case.What;
    EXPECT_EQ(Error.Where.Line, Case.Line) << Case.What;
    EXPECT_EQ(Error.Where.Column, Case.Column) << Case.What;
    EXPECT_NE(Error.Message.find(Case.Message), std::string::npos)
        << Case.What << ": " << Error.Message;
  }
}

}  // namespace
