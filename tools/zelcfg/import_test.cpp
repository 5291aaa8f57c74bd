#include "zelcfg/import.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libfdt.h>
}

#include "config/lookup.h"
#include "zelcfg/database.h"
#include "zelcfg/import_check.h"

namespace {

std::string ReadFixture(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// A tree written with libfdt's sequential writer.
class TreeWriter {
 public:
  TreeWriter() : Buffer(1 << 16) {
    (void)fdt_create(Buffer.data(), static_cast<int>(Buffer.size() * sizeof(Buffer[0])));
    (void)fdt_finish_reservemap(Buffer.data());
  }
  TreeWriter &Begin(const char *Name) {
    EXPECT_EQ(fdt_begin_node(Buffer.data(), Name), 0) << Name;
    return *this;
  }
  TreeWriter &End() {
    EXPECT_EQ(fdt_end_node(Buffer.data()), 0);
    return *this;
  }
  TreeWriter &Bytes(const char *Name, const std::string &Value) {
    EXPECT_EQ(fdt_property(Buffer.data(), Name, Value.data(), static_cast<int>(Value.size())), 0);
    return *this;
  }
  TreeWriter &Cells(const char *Name, const std::vector<uint32_t> &Values) {
    std::string Value;
    for (uint32_t Each : Values) {
      for (int Shift = 24; Shift >= 0; Shift -= 8) {
        Value += static_cast<char>((Each >> Shift) & 0xFF);
      }
    }
    return Bytes(Name, Value);
  }
  std::string Finish() {
    EXPECT_EQ(fdt_finish(Buffer.data()), 0);
    return std::string(reinterpret_cast<const char *>(Buffer.data()), fdt_totalsize(Buffer.data()));
  }

 private:
  std::vector<uint64_t> Buffer;
};

bool Import(const std::string &Blob, zelcfg::ImportResult *Result, std::string *Problem,
            const std::string &Map = "") {
  return zelcfg::ImportDeviceTree(Blob, "test.dtb", Map, Map.empty() ? "" : "test.map.yaml", Result,
                                  Problem);
}

bool HasWarning(const zelcfg::ImportResult &Result, const std::string &Text) {
  for (const std::string &Each : Result.Warnings) {
    if (Each.find(Text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Import compiles the description it holds, not its text: on each real
// board, the text it wrote compiles to the same database and header, and
// every property reads back as libfdt reads it (CheckImport).
TEST(ZelcfgImport, RealBoardsCompileAsTheirTextDoes) {
  size_t Boards = 0;
  for (const auto &Entry : std::filesystem::directory_iterator(ZELSYS_REAL_DTB_DIR)) {
    if (Entry.path().extension() != ".dtb") {
      continue;
    }
    ++Boards;
    const std::string Blob = ReadFixture(Entry.path().string());
    zelcfg::ImportResult Result;
    std::string Problem;
    ASSERT_TRUE(Import(Blob, &Result, &Problem)) << Entry.path() << ": " << Problem;
    ASSERT_NE(Result.Compiled, nullptr);
    EXPECT_EQ(zelcfg::CheckImport(Blob, Result), "") << Entry.path();
  }
  EXPECT_GE(Boards, 10u);
}

// The virt machine's tree: every property reads back as libfdt reads it,
// or is warned about, and the warnings are the declared ones.
TEST(ZelcfgImport, VirtMachineReadsBackAsLibfdtReadsIt) {
  const std::string Blob = ReadFixture(ZELSYS_VIRT_DTB);
  ASSERT_FALSE(Blob.empty());
  zelcfg::ImportResult Result;
  std::string Problem;
  ASSERT_TRUE(Import(Blob, &Result, &Problem)) << Problem;
  EXPECT_EQ(zelcfg::CheckImport(Blob, Result), "");
  // Every value kept, the nodes' phandles too (as the numbers they are).
  EXPECT_EQ(Result.Warnings.size(), 0u) << Result.Warnings[0];
  for (const char *Line : {"[phandle, u32, 0x8000]", "[phandle, u32, 0x8005]"}) {
    EXPECT_NE(Result.Description.find(Line), std::string::npos) << Line;
  }
  // The RTC by name: its reg record, its interrupt as a GIC SPI, its
  // clock as the path of the clock's node.
  zelcfg::Diagnostic Error;
  auto Db = zelcfg::Compile(Result.Description, "virt.yaml", &Error);
  ASSERT_NE(Db, nullptr) << Error.Format();
  std::string Text;
  EXPECT_EQ(zelcfg::DescribeValue(*Db, "/pl031@9010000", "reg", &Text), RES_OK);
  EXPECT_NE(Text.find("{Address: 0x9010000, Size: 4096}"), std::string::npos) << Text;
  EXPECT_EQ(zelcfg::GetValue(*Db, "/", "interrupt-parent", &Text), RES_OK);
  EXPECT_EQ(Text, "type 16, length 13: \"/intc@8000000\"");
  // One clock here (a path), two on the UART (a string list of paths).
  EXPECT_EQ(zelcfg::GetValue(*Db, "/pl031@9010000", "clocks", &Text), RES_OK);
  EXPECT_EQ(Text, "type 16, length 9: \"/apb-pclk\"");
  EXPECT_NE(
      Result.Description.find("- {Type: 0, Number: 2, Flags: 4}  # SPI 2: IRQ ID 34, level high"),
      std::string::npos);
  EXPECT_EQ(zelcfg::GetValue(*Db, "/", "#address-cells", &Text), RES_OK);
  EXPECT_EQ(Text, "type 2, length 4: 2 (0x2)");
}

// How values are typed: each by what it holds, whatever the same name
// holds on other nodes (before, the first form every value of a name took
// was chosen and the others were dropped).
TEST(ZelcfgImport, PropertiesAreTypedByWhatTheyHold) {
  TreeWriter Tree;
  Tree.Begin("")
      .Cells("#address-cells", {1})
      .Cells("#size-cells", {0})
      .Begin("gic@0")
      .Cells("phandle", {7})
      .Bytes("compatible", std::string("arm,gic-400\0", 12))
      .Bytes("interrupt-controller", "")
      .Cells("#interrupt-cells", {3})
      .End()
      .Begin("dev@0")
      .Cells("reg", {0})  // one all-zero record is a record
      .Cells("interrupt-parent", {7})
      .Cells("interrupts", {1, 13, 0xF08, 0, 5, 1})
      .Bytes("compatible", std::string("a,b\0c\0", 6))
      .Cells("wide", {1, 2})
      .Bytes("odd", std::string("\x01\x02\x03", 3))
      .Bytes("label", std::string("x\0", 2))
      .Bytes("flag", "")
      .End()
      .Begin("dev@1")
      .Cells("reg", {1})
      .Cells("wide", {5})                          // one cell here, two there: each kept
      .Bytes("label", std::string("\x01\x02", 2))  // bytes here, a string there
      .Cells("flag", {1})                          // a cell where dev@0's is empty
      .Cells("odd", {0})
      .End()
      .End();
  const std::string Blob = Tree.Finish();
  zelcfg::ImportResult Result;
  std::string Problem;
  ASSERT_TRUE(Import(Blob, &Result, &Problem)) << Problem;
  EXPECT_EQ(zelcfg::CheckImport(Blob, Result), "");
  const std::string &Out = Result.Description;
  for (const char *Line : {
           "- [\"#address-cells\", u32, 1]",
           "- [interrupt-parent, string, \"/gic@0\"]  # reference <0x7>",
           "- [wide, words, [1, 2]]\n",  // two cells are no 64-bit value unless reg says so
           "- [wide, u32, 5]",
           "- [label, string, \"x\"]",
           "- [label, bytes, [0x1, 0x2]]",
           "- [flag, string, \"\"]  # empty property",
           "- [flag, u32, 1]",
           "- [compatible, bytes, [0x61, 0x2C, 0x62, 0x0, 0x63, 0x0]]  # \"a,b\", \"c\"",
           "- [interrupt-controller, string, \"\"]  # empty property",
           "value: {Address: 0}",
           "- {Type: 1, Number: 13, Flags: 3848}  # PPI 13: IRQ ID 29, level low, CPU mask 0xF",
           "- {Type: 0, Number: 5, Flags: 1}  # SPI 5: IRQ ID 37, edge rising",
       }) {
    EXPECT_NE(Out.find(Line), std::string::npos) << Line << "\n" << Out;
  }
  EXPECT_EQ(Out.find("64-bit"), std::string::npos) << Out;
  EXPECT_NE(Out.find("- [phandle, u32, 0x7]"), std::string::npos) << Out;
  EXPECT_EQ(Result.Warnings.size(), 0u);
}

// A node's interrupts go to the first node with #interrupt-cells on its
// way: its own interrupt-parent, else its parent in the tree, the same
// step again from there. A bus controller between a device and the root's
// interrupt-parent is the device's controller; a way that breaks is
// warned about, not only written beside the value.
TEST(ZelcfgImport, InterruptControllerIsTheFirstOnTheWay) {
  const std::string Gic("arm,gic-400\0", 12);
  TreeWriter Tree;
  Tree.Begin("")
      .Cells("#address-cells", {1})
      .Cells("#size-cells", {0})
      .Cells("interrupt-parent", {1})
      .Begin("gic@0")
      .Cells("phandle", {1})
      .Bytes("compatible", Gic)
      .Bytes("interrupt-controller", "")
      .Cells("#interrupt-cells", {3})
      .End()
      .Begin("bus@1")  // four cells, its children's controller
      .Bytes("interrupt-controller", "")
      .Cells("#interrupt-cells", {4})
      .Cells("#address-cells", {1})
      .Cells("#size-cells", {0})
      .Cells("interrupts", {0, 5, 4})  // its own go to the GIC
      .Begin("child@0")
      .Cells("interrupts", {1, 2, 3, 4, 5, 6, 7, 8})
      .End()
      .End()
      .Begin("one@2")
      .Cells("phandle", {2})
      .Bytes("interrupt-controller", "")
      .Cells("#interrupt-cells", {1})
      .Cells("interrupts", {0, 6, 4})
      .End()
      .Begin("wrapper@3")  // no controller: its interrupt-parent names one
      .Cells("interrupt-parent", {2})
      .Cells("#address-cells", {1})
      .Cells("#size-cells", {0})
      .Begin("leaf@0")
      .Cells("interrupts", {9})
      .End()
      .Begin("leaf@1")  // its own interrupt-parent before its parent's
      .Cells("interrupt-parent", {1})
      .Cells("interrupts", {0, 7, 4})
      .End()
      .End()
      .Begin("broken@4")
      .Cells("interrupt-parent", {0x99})
      .Cells("interrupts", {1})
      .End()
      .Begin("loop@5")  // two nodes without cells naming each other
      .Cells("phandle", {5})
      .Cells("interrupt-parent", {6})
      .Cells("interrupts", {2})
      .End()
      .Begin("loop@6")
      .Cells("phandle", {6})
      .Cells("interrupt-parent", {5})
      .End()
      .End();
  const std::string Blob = Tree.Finish();
  zelcfg::ImportResult Result;
  std::string Problem;
  ASSERT_TRUE(Import(Blob, &Result, &Problem)) << Problem;
  EXPECT_EQ(zelcfg::CheckImport(Blob, Result), "");
  const std::string &Out = Result.Description;
  for (const char *Line : {
           "- {Type: 0, Number: 5, Flags: 4}  # SPI 5",
           "- [interrupts, words, [1, 2, 3, 4, 5, 6, 7, 8]]  # cells of /bus@1, which is no GIC",
           "- {Type: 0, Number: 6, Flags: 4}  # SPI 6",
           "- [interrupts, u32, 9]  # cells of /one@2, which is no GIC",
           "- {Type: 0, Number: 7, Flags: 4}  # SPI 7",
       }) {
    EXPECT_NE(Out.find(Line), std::string::npos) << Line << "\n" << Out;
  }
  // The broken reference is warned about twice: as a reference, and as
  // the way to the controller.
  ASSERT_EQ(Result.Warnings.size(), 3u) << Out;
  EXPECT_TRUE(HasWarning(Result, "/broken@4: interrupt-parent: cells kept as numbers"));
  EXPECT_TRUE(HasWarning(Result,
                         "/broken@4: interrupts <0x1> kept as cells of no known controller: the "
                         "interrupt-parent <0x99> of /broken@4 names no node"));
  EXPECT_TRUE(HasWarning(Result,
                         "/loop@5: interrupts <0x2> kept as cells of no known controller: the "
                         "interrupt-parents go round a loop"));
}

// Cell counts a tree gives may be anything: each is bounded before it is
// added to another, so a count that would wrap (0xfffffff0 + 0x20) is
// refused by name, the value kept as cells, and a warning says why.
TEST(ZelcfgImport, CellCountsAreBoundedBeforeTheyAreAdded) {
  struct Case {
    const char *What;
    uint32_t AddressCells;    // the parent's, for reg; the map node's
    uint32_t SizeCells;       // the parent's, for reg
    uint32_t InterruptCells;  // the map node's
    uint32_t ParentAddress;   // the map's parent controller's
    const char *Warning;
  };
  const Case Cases[] = {
      {"reg wraps", 0xFFFFFFFFu, 2, 1, 0,
       "/bus/dev: reg <0x1 0x2 0x3> kept as cells, not as records: #address-cells 4294967295 and "
       "#size-cells 2 of /bus: an address or a size has 4 cells at most"},
      {"reg size too wide", 1, 5, 1, 0, "#size-cells 5 of /bus: an address or a size has 4"},
      {"child side wraps", 0xFFFFFFF0u, 1, 0x20, 0,
       "/bus: interrupt-map: cells kept as numbers, not as references (#address-cells 4294967280 "
       "and #interrupt-cells 32 of /bus are more than the 16 cells an interrupt-map entry holds)"},
      {"parent side wraps", 1, 1, 1, 0xFFFFFFF0u,
       "#address-cells 4294967280 and #interrupt-cells 32 of /intc are more than the 16"},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.What);
    TreeWriter Tree;
    Tree.Begin("")
        .Begin("intc")
        .Cells("phandle", {1})
        .Bytes("interrupt-controller", "")
        .Cells("#interrupt-cells", {Each.ParentAddress == 0 ? 1u : 0x20u})
        .Cells("#address-cells", {Each.ParentAddress})
        .End()
        .Begin("bus")
        .Cells("#address-cells", {Each.AddressCells})
        .Cells("#size-cells", {Each.SizeCells})
        .Cells("#interrupt-cells", {Each.InterruptCells})
        .Cells("interrupt-map", {1, 2, 1, 3, 4, 5, 6})
        .Begin("dev")
        .Cells("reg", {1, 2, 3})
        .End()
        .End()
        .End();
    const std::string Blob = Tree.Finish();
    zelcfg::ImportResult Result;
    std::string Problem;
    ASSERT_TRUE(Import(Blob, &Result, &Problem)) << Problem;
    EXPECT_EQ(zelcfg::CheckImport(Blob, Result), "");
    EXPECT_TRUE(HasWarning(Result, Each.Warning)) << Result.Description;
  }
}

// Every node gets a header constant and its structures names that are
// identifiers and unique, in a bounded search, whatever its name: names
// that start as the header's own constants do, and names that differ only
// in what a constant cannot hold.
TEST(ZelcfgImport, EveryNameGetsAConstant) {
  TreeWriter Tree;
  Tree.Begin("")
      .Cells("#address-cells", {1})
      .Cells("#size-cells", {1})
      .Begin("ZELSYS_dev@1000")
      .Cells("reg", {0x1000, 0x100})
      .End()
      .Begin("ZELSYS-a")
      .Cells("reg", {1, 2})
      .End()
      .Begin("ZELSYS_a")
      .Cells("reg", {3, 4})
      .End()
      .Begin("NZELSYS_A")  // the name the one before is given
      .Cells("v", {1})
      .End()
      .Begin("DEVICE_X")
      .Cells("reg", {5, 6})
      .End()
      .Begin("DEVICE-X")
      .Cells("v", {2})
      .End()
      .End();
  const std::string Blob = Tree.Finish();
  zelcfg::ImportResult Result;
  std::string Problem;
  ASSERT_TRUE(Import(Blob, &Result, &Problem)) << Problem;
  EXPECT_EQ(zelcfg::CheckImport(Blob, Result), "");
  const std::string &Out = Result.Description;
  for (const char *Line : {
           "- name: nZELSYS_dev_1000_reg  # reg of /ZELSYS_dev@1000",
           "- name: nZELSYS_a_reg  # reg of /ZELSYS-a",
           "- name: nZELSYS_a_reg_2  # reg of /ZELSYS_a",
           "  - name: \"/ZELSYS_a\"\n    symbol: NZELSYS_A\n",
           "  - name: \"/NZELSYS_A\"\n    symbol: NZELSYS_A_2\n",
           "  - name: \"/DEVICE-X\"\n    symbol: NDEVICE_X\n",
       }) {
    EXPECT_NE(Out.find(Line), std::string::npos) << Line << "\n" << Out;
  }
  EXPECT_TRUE(Result.Warnings.empty());
}

// Byte strings of any length are kept: past the longest byte sequence
// (a wireless chip's calibration data of 502 bytes) as a record of the
// length and the bytes; past the longest fixed array, as several.
TEST(ZelcfgImport, ByteStringsOfAnyLengthAreKept) {
  const auto Bytes = [](size_t Length) {
    std::string Out;
    for (size_t At = 0; At < Length; ++At) {
      Out += static_cast<char>((At * 7 + 1) & 0xFF);
    }
    return Out;
  };
  TreeWriter Tree;
  Tree.Begin("")
      .Begin("wifi@1")
      .Bytes("calibration", Bytes(502))
      .Bytes("longest-sequence", Bytes(255))
      .Bytes("huge", Bytes(65536 + 3))
      .End()
      .End();
  const std::string Blob = Tree.Finish();
  zelcfg::ImportResult Result;
  std::string Problem;
  ASSERT_TRUE(Import(Blob, &Result, &Problem)) << Problem;
  EXPECT_EQ(zelcfg::CheckImport(Blob, Result), "");  // every byte reads back
  EXPECT_TRUE(Result.Warnings.empty()) << Result.Warnings[0];
  const std::string &Out = Result.Description;
  for (const char *Line : {
           "fields: [[Length, u32], [Data, \"u8[502]\"]]",
           "type: DtBytes502\n    value: {Length: 502, Data: [0x1, 0x8, ",
           "type: \"DtBytes65536[]\"\n    value:\n      - {Length: 0x10000, ",
           "      - {Length: 3, Data: [",
           "- [longest-sequence, bytes, [0x1, 0x8, ",
       }) {
    EXPECT_NE(Out.find(Line), std::string::npos) << Line;
  }
}

// A node's phandle is kept as its number, so that dts gives dtc the
// tree's own numbering; one that names no node alone (0, a second node's
// number) is warned about, not kept. A regulator's -supply is a reference.
TEST(ZelcfgImport, PhandlesKeptAndSuppliesAreReferences) {
  TreeWriter Tree;
  Tree.Begin("")
      .Begin("reg@0")
      .Cells("phandle", {5})
      .Cells("linux,phandle", {5})
      .End()
      .Begin("twin")
      .Cells("phandle", {5})
      .End()
      .Begin("zero")
      .Cells("phandle", {0})
      .End()
      .Begin("pair")  // two numbers for one node: dtc would refuse both
      .Cells("phandle", {8})
      .Cells("linux,phandle", {9})
      .End()
      .Begin("dev")
      .Cells("vdd-supply", {5})
      .Cells("vcc-supply", {99})
      .End()
      .End();
  const std::string Blob = Tree.Finish();
  zelcfg::ImportResult Result;
  std::string Problem;
  ASSERT_TRUE(Import(Blob, &Result, &Problem)) << Problem;
  EXPECT_EQ(zelcfg::CheckImport(Blob, Result), "");
  const std::string &Out = Result.Description;
  for (const char *Line : {"- [phandle, u32, 0x5]\n      - [\"linux,phandle\", u32, 0x5]",
                           "- [vdd-supply, string, \"/reg@0\"]"}) {
    EXPECT_NE(Out.find(Line), std::string::npos) << Line << "\n" << Out;
  }
  EXPECT_TRUE(HasWarning(Result, "/twin: phandle <0x5> not kept: no phandle of this node"));
  EXPECT_TRUE(HasWarning(Result, "/zero: phandle <0x0> not kept"));
  EXPECT_TRUE(HasWarning(Result, "/dev: vcc-supply")) << Out;
  EXPECT_NE(Out.find("- [phandle, u32, 0x8]"), std::string::npos) << Out;
  EXPECT_TRUE(HasWarning(Result, "/pair: linux,phandle <0x9> not kept"));
  EXPECT_EQ(Result.Warnings.size(), 4u) << Out;
  std::string Dts;
  zelcfg::Diagnostic Error;
  ASSERT_TRUE(zelcfg::EmitDts(*Result.Compiled, "t.yaml", &Dts, &Error)) << Error.Format();
  EXPECT_NE(Dts.find("reg@0 {\n\t\tphandle = <5>;"), std::string::npos) << Dts;
  EXPECT_NE(Dts.find("vdd-supply = <&{/reg@0}>;"), std::string::npos) << Dts;
}

// References with their specifiers: each phandle becomes its provider's
// path and its cells, counted by the provider's #...-cells; pinctrl-N is a
// reference (before, it was kept as a bare number without a warning);
// counts that end like references stay numbers without a warning; a
// reference that does not parse is warned about without naming nodes for
// cells that are no phandles.
TEST(ZelcfgImport, ReferencesKeepTheirProviderAndCells) {
  TreeWriter Tree;
  Tree.Begin("")
      .Begin("clk")
      .Cells("phandle", {1})
      .Cells("#clock-cells", {1})
      .End()
      .Begin("gpio")
      .Cells("phandle", {2})
      .Cells("#gpio-cells", {2})
      .Cells("ngpios", {2})  // a count, though 2 is a phandle here
      .Cells("snps,nr-gpios", {1})
      .End()
      .Begin("pins")
      .Cells("phandle", {3})
      .End()
      .Begin("dev")
      .Cells("clocks", {1, 20, 1, 7})
      .Bytes("clock-names", std::string("core\0bus\0", 9))
      .Cells("reset-gpios", {2, 17, 1, 0, 2, 4, 0})
      .Cells("pinctrl-0", {3})
      .Bytes("pinctrl-names", std::string("default\0", 8))
      .Cells("resets", {9, 1})  // no node has phandle 9
      .End()
      .End();
  const std::string Blob = Tree.Finish();
  zelcfg::ImportResult Result;
  std::string Problem;
  ASSERT_TRUE(Import(Blob, &Result, &Problem)) << Problem;
  EXPECT_EQ(zelcfg::CheckImport(Blob, Result), "");
  const std::string &Out = Result.Description;
  for (const char *Line : {
           "fields: [[Provider, string], [Count, u32], [Room, u32], [Cells, \"u32[2]\"]]",
           "- {Provider: \"/clk\", Count: 1, Room: 1, Cells: [20]}",
           "- {Provider: \"/clk\", Count: 1, Room: 1, Cells: [7]}",
           "- {Provider: \"/gpio\", Count: 2, Room: 2, Cells: [17, 1]}",
           "- {Provider: \"\", Count: 0, Room: 2, Cells: [0, 0]}  # empty entry (phandle 0)",
           "- [pinctrl-0, string, \"/pins\"]  # reference <0x3>", "- [ngpios, u32, 2]\n",
           "- [\"snps,nr-gpios\", u32, 1]\n",
           "- [resets, bytes, [0x0, 0x0, 0x0, 0x9, 0x0, 0x0, 0x0, 0x1]]",  // bytes: no reader takes
                                                                           // them for records
       }) {
    EXPECT_NE(Out.find(Line), std::string::npos) << Line << "\n" << Out;
  }
  EXPECT_TRUE(HasWarning(Result,
                         "/dev: resets: cells kept as numbers, not as references "
                         "(cell 0 (0x9) names no node)"));
  for (const std::string &Each : Result.Warnings) {
    EXPECT_EQ(Each.find("ngpios"), std::string::npos) << Each;
    EXPECT_EQ(Each.find("phandles among them"), std::string::npos) << Each;
  }
}

// Long names, long string lists, a count beside its cells, and a map
// symbol that differs from a path's constant in letter case: before, each
// made import drop values or fail.
TEST(ZelcfgImport, RealTreesImportWhole) {
  const std::string Long40 = "arm,coresight-loses-context-with-cpu-xyz";  // 40 characters
  std::string Lines;
  for (int Index = 0; Index < 40; ++Index) {
    Lines += "line-name-" + std::to_string(Index) + std::string(1, '\0');
  }
  ASSERT_GT(Lines.size(), 256u);
  TreeWriter Tree;
  Tree.Begin("")
      .Begin(("node-with-a-name-longer-than-31-characters@" + std::string(40, '1')).c_str())
      .Bytes(Long40.c_str(), "")
      .Bytes("gpio-line-names", Lines)
      .Cells("dma-channels", {8})
      .Cells("#dma-channels", {8})
      .End()
      .Begin("uart@9000000")
      .Cells("x", {1})
      .End()
      .Begin("other")
      .Cells("y", {1})
      .End()
      .End();
  const std::string Blob = Tree.Finish();
  zelcfg::ImportResult Result;
  std::string Problem;
  ASSERT_TRUE(
      Import(Blob, &Result, &Problem, "devices:\n  - {path: /other, symbol: uart_9000000}\n"))
      << Problem;
  EXPECT_EQ(zelcfg::CheckImport(Blob, Result), "");
  EXPECT_TRUE(Result.Warnings.empty()) << Result.Warnings[0];
  const std::string &Out = Result.Description;
  EXPECT_NE(Out.find("type: \"DtString[]\""), std::string::npos) << Out;
  EXPECT_NE(Out.find("- {Text: \"line-name-39\"}"), std::string::npos) << Out;
  EXPECT_NE(Out.find("symbol: UART_9000000_2"), std::string::npos) << Out;
  zelcfg::Diagnostic Error;
  auto Db = zelcfg::Compile(Out, "real.yaml", &Error);
  ASSERT_NE(Db, nullptr) << Error.Format();
  const std::string Header = zelcfg::EmitHeader(*Db, "real.yaml", "REAL_H_");
  EXPECT_NE(Header.find("_dma_channels \"dma-channels\""), std::string::npos) << Header;
  EXPECT_NE(Header.find("_dma_channels_2 \"#dma-channels\""), std::string::npos) << Header;
}

// Names without a form in a description, and the map: each fault is
// warned about or refused, never lost.
TEST(ZelcfgImport, NamesAndMap) {
  TreeWriter Tree;
  Tree.Begin("")
      .Cells("interrupts", {0, 1, 4})  // the root has no interrupt parent: cells
      .Begin("a@1@2")
      .Cells("x", {1})
      .Begin("child")
      .Cells("y", {2})
      .End()
      .End()
      .Begin("b")
      .Cells("#5", {1})
      .Cells("name", {1})
      .Cells("z", {1})
      .Cells("z", {2})
      .End()
      .Begin("c-d")
      .Cells("v", {1})
      .End()
      .Begin("c_d")
      .Cells("v", {2})
      .End()
      .End();
  const std::string Blob = Tree.Finish();
  zelcfg::ImportResult Result;
  std::string Problem;
  ASSERT_TRUE(Import(Blob, &Result, &Problem)) << Problem;
  EXPECT_EQ(zelcfg::CheckImport(Blob, Result), "");
  EXPECT_TRUE(HasWarning(Result, "/a@1@2: node not kept (its name has no form"));
  EXPECT_TRUE(HasWarning(Result, "/a@1@2/child: node not kept (below a node that is not kept)"));
  EXPECT_TRUE(HasWarning(Result, "/b: #5 not kept: its name has no form"));
  EXPECT_TRUE(HasWarning(Result, "/b: name not kept"));
  EXPECT_TRUE(HasWarning(Result, "/b: z not kept: it appears twice"));
  EXPECT_NE(Result.Description.find("- [interrupts, words, [0, 1, 4]]  # no interrupt controller"),
            std::string::npos);
  EXPECT_TRUE(HasWarning(Result, "/: interrupts <0x0 0x1 0x4> kept as cells of no known"));
  // /c-d and /c_d would share ZELSYS_DEVICE_C_D: the second gets a symbol.
  EXPECT_NE(Result.Description.find("symbol: C_D_2"), std::string::npos);

  const struct {
    const char *Map;
    const char *Problem;  // nullptr: accepted
  } Maps[] = {
      {"devices:\n  - {path: /b, id: 0x10, symbol: B}\nsystem:\n  symbol: SYS\n  properties:\n"
       "    - [Env, u32, 1]\ncounter_frequency_hz: 0\n",
       nullptr},
      {"devices:\n  - {path: /nope, id: 1}\n", "the map names /nope, which is no device"},
      {"devices:\n  - {path: /b, id: 0}\n", "id (1 to 0xFFFFFFFF; 0 is the system list)"},
      {"devices:\n  - {path: /b, symbol: int}\n", "symbol (an identifier)"},
      {"devices:\n  - {path: /b}\n  - {path: /b}\n", "the map names /b twice"},
      {"devices:\n  - {path: /b, id: 5}\n  - {path: /c-d, id: 5}\n", "does not compile"},
      {"extra: 1\n", "unknown key 'extra'"},
      {"counter_frequency_hz: -1\n", "counter_frequency_hz must be an integer"},
      {"devices: [\n", "YAML syntax"},
  };
  for (const auto &Case : Maps) {
    zelcfg::ImportResult Mapped;
    const bool Ok = Import(Blob, &Mapped, &Problem, Case.Map);
    if (Case.Problem == nullptr) {
      ASSERT_TRUE(Ok) << Problem;
      EXPECT_NE(Mapped.Description.find("  - id: 0x00000010\n    name: \"/b\"\n    symbol: B\n"),
                std::string::npos);
      // The device the map gives an ID keeps its path: one list, found by
      // either, as `zelcfg get` and the driver's lookup find it.
      std::string ById;
      std::string ByPath;
      EXPECT_EQ(zelcfg::GetValue(*Mapped.Compiled, "0x10", "z", &ById), RES_OK) << ById;
      EXPECT_EQ(zelcfg::GetValue(*Mapped.Compiled, "/b", "z", &ByPath), RES_OK) << ByPath;
      EXPECT_EQ(ById, ByPath);
      EXPECT_NE(Mapped.Description.find("counter_frequency_hz: 0"), std::string::npos);
      EXPECT_NE(Mapped.Description.find("    symbol: SYS\n    properties:\n      - [Env, u32, 1]"),
                std::string::npos);
    } else {
      EXPECT_FALSE(Ok) << Case.Map;
      EXPECT_NE(Problem.find(Case.Problem), std::string::npos) << Problem;
    }
  }
}

// An overlay adds values the tree does not hold and replaces those it
// names, per node by path, so that they survive a re-import; faults in it
// are refused with its name and line.
TEST(ZelcfgImport, OverlayAddsAndReplacesByPath) {
  TreeWriter Tree;
  Tree.Begin("")
      .Begin("clk")
      .Cells("#clock-cells", {0})
      .Cells("clock-frequency", {1000})
      .End()
      .Begin("soc")
      .Begin("uart@10")
      .Cells("x", {1})
      .End()
      .End()
      .End();
  const std::string Blob = Tree.Finish();
  const std::string Overlay =
      "devices:\n"
      "  - path: /clk\n"
      "    properties:\n"
      "      - [clock-frequency, u32, 24000000]\n"
      "      - [assigned-by, string, boot stage]\n"
      "  - path: /soc\n"  // a plain node on the way becomes a device
      "    properties: [[bus-rate, words, [1, 2]]]\n";
  zelcfg::ImportResult Result;
  std::string Problem;
  ASSERT_TRUE(zelcfg::ImportDeviceTree(Blob, "t.dtb", "", "", Overlay, "o.yaml", &Result, &Problem))
      << Problem;
  const struct {
    const char *Device;
    const char *Key;
    const char *Value;
  } Reads[] = {
      {"/clk", "clock-frequency", "type 2, length 4: 24000000"},
      {"/clk", "assigned-by", "type 16, length 10: \"boot stage\""},
      {"/clk", "#clock-cells", "type 2, length 4: 0"},
      {"/soc", "bus-rate", "type 18, length 2: words 0x1 0x2"},
      {"/soc/uart@10", "x", "type 2, length 4: 1"},
  };
  for (const auto &Read : Reads) {
    std::string Text;
    EXPECT_EQ(zelcfg::GetValue(*Result.Compiled, Read.Device, Read.Key, &Text), RES_OK) << Text;
    EXPECT_NE(Text.find(Read.Value), std::string::npos) << Read.Device << " " << Text;
  }
  EXPECT_NE(Result.Description.find(
                "- [clock-frequency, u32, 24000000]  # from o.yaml, in place of the tree's value"),
            std::string::npos)
      << Result.Description;
  // Replaced in place: the tree's value is not written as well.
  EXPECT_EQ(Result.Description.find("[clock-frequency, u32, 1000]"), std::string::npos);

  const struct {
    const char *Overlay;
    const char *Problem;
  } Faults[] = {
      {"devices:\n  - path: /nope\n    properties: [[a, u32, 1]]\n",
       "o.yaml: the overlay names /nope, which is no node"},
      {"devices:\n  - path: /clk\n    properties: [[a, struct, S]]\n",
       "o.yaml:3: type 'struct' in an overlay"},
      {"devices:\n  - path: /clk\n    properties: [[a, u32]]\n",
       "a property is written [key, type, value]"},
      {"devices:\n  - path: /clk\n    properties: [[a, u32, 1], [a, u32, 2]]\n",
       "a appears twice for /clk"},
      {"devices:\n  - path: /clk\n  - path: /clk\n", "the overlay names /clk twice"},
      {"devices:\n  - path: /clk\n    id: 3\n", "takes path and properties"},
      {"other: 1\n", "an overlay is a mapping with one key, devices"},
      {"devices:\n  - path: /clk\n    properties: [[a, u32, 0x100000000]]\n",
       "does not compile (line"},
      {"devices: [\n", "o.yaml:2: YAML syntax"},
  };
  for (const auto &Fault : Faults) {
    zelcfg::ImportResult Refused;
    EXPECT_FALSE(zelcfg::ImportDeviceTree(Blob, "t.dtb", "", "", Fault.Overlay, "o.yaml", &Refused,
                                          &Problem))
        << Fault.Overlay;
    EXPECT_NE(Problem.find(Fault.Problem), std::string::npos) << Problem;
  }
}

// A damaged or hostile blob: a clear error, never a crash or a hang.
TEST(ZelcfgImport, DamagedBlobsAreRefused) {
  const std::string Good = ReadFixture(ZELSYS_VIRT_DTB);
  ASSERT_GT(Good.size(), 1000u);
  const auto Patched = [&](size_t Offset, uint32_t Value) {
    std::string Blob = Good;
    for (int Byte = 0; Byte < 4; ++Byte) {
      Blob[Offset + Byte] = static_cast<char>((Value >> (24 - 8 * Byte)) & 0xFF);
    }
    return Blob;
  };
  // Deep nesting, past what import follows.
  TreeWriter Deep;
  Deep.Begin("");
  for (int Level = 0; Level < zelcfg::IMPORT_MAX_DEPTH + 5; ++Level) {
    Deep.Begin("n");
  }
  for (int Level = 0; Level < zelcfg::IMPORT_MAX_DEPTH + 6; ++Level) {
    Deep.End();
  }
  const uint32_t Struct = fdt_off_dt_struct(Good.data());
  const struct {
    const char *What;
    std::string Blob;
    const char *Problem;
  } Cases[] = {
      {"empty", "", "too short for a device tree blob header"},
      {"short", Good.substr(0, 20), "too short"},
      {"bad magic", Patched(0, 0xD00DFEEE), "not a valid device tree blob"},
      {"truncated", Good.substr(0, Good.size() / 2), "truncated: the header gives"},
      {"huge total size", Patched(4, 0xFFFFFFF0u), "FDT_ERR_TRUNCATED"},
      {"structure block past the end", Patched(8, 0x7FFFFFF0u), "not a valid device tree blob"},
      {"strings block past the end", Patched(12, 0x7FFFFFF0u), "not a valid device tree blob"},
      {"huge structure size", Patched(36, 0x7FFFFFF0u), "not a valid device tree blob"},
      {"a node that never ends", Patched(Struct + 4 * (0), 0x00000003u), "damaged device tree"},
      {"unknown tag", Patched(Struct, 0x00000007u), "damaged device tree"},
      {"nested too deep", Deep.Finish(), "nested deeper than"},
      {"too large", std::string(zelcfg::IMPORT_MAX_BLOB + 1, '\0'), "more than a device tree"},
  };
  for (const auto &Case : Cases) {
    zelcfg::ImportResult Result;
    std::string Problem;
    EXPECT_FALSE(Import(Case.Blob, &Result, &Problem)) << Case.What;
    EXPECT_NE(Problem.find(Case.Problem), std::string::npos) << Case.What << ": " << Problem;
    EXPECT_EQ(Problem.compare(0, 9, "test.dtb:"), 0) << Case.What << ": " << Problem;
  }
}

}  // namespace
