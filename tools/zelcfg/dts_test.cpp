// zelcfg dts: the device-tree source written for a database, and the names
// that have no device-tree form.
#include <gtest/gtest.h>

#include <string>

#include "zelcfg/compile_ok.h"
#include "zelcfg/database.h"

namespace {

TEST(ZelcfgDts, WritesANodePerDeviceAndAPropertyPerEntry) {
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
  EXPECT_EQ(Text.rfind("/dts-v1/;\n", 0), 0u);
}

// Every name that compile accepts is one that dts can write: the others
// are refused by compile, at the name.
TEST(ZelcfgDts, NamesWithoutADeviceTreeFormDoNotCompile) {
  const std::string System = "devices:\n  - id: 0\n";
  struct {
    const char *What;
    std::string Text;
    int Line;
    int Column;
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
  for (const auto &Case : Cases) {
    zelcfg::Diagnostic Error;
    auto Db = zelcfg::Compile(Case.Text, "test.yaml", &Error);
    if (Case.Message == nullptr) {
      // Accepted, and written by dts.
      ASSERT_NE(Db, nullptr) << Case.What << ": " << Error.Format();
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
