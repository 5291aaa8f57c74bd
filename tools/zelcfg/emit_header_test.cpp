// The property constants of the generated header: how property names
// become constants, and the suffixes that keep two properties whose names
// fold into one constant apart.
#include <gtest/gtest.h>

#include <string>

#include "zelcfg/compile_ok.h"
#include "zelcfg/database.h"

namespace {

std::string Header(const std::string &Devices, zelcfg::Diagnostic *Error) {
  const auto Db = zelcfg::Compile("devices:\n  - id: 0\n" + Devices, "h.yaml", Error);
  return Db == nullptr ? std::string() : zelcfg::EmitHeader(*Db, "h.yaml", "H_");
}

TEST(ZelcfgPropertyConstants, NamesMapToOneConstantEach) {
  zelcfg::Diagnostic Error;
  const std::string Text = Header(R"(  - id: 0x10
    symbol: spi__2_
    properties:
      - ["#address-cells", u32, 1]
      - [clock.rate+hz, u32, 2]
      - [ZelEnv, u32, 3]
      - [12, words, [1, 2]]
      - ["?", u32, 4]
  - id: 0x11
    properties:
      - [NoSymbol, u32, 5]
  - name: /soc/uart-0
    properties:
      - [baud, bytes_inline, [1]]
)",
                                  &Error);
  ASSERT_FALSE(Text.empty()) << Error.Format();
  const char *Expected[] = {
      "#define ZELSYS_PROP_SPI_2_address_cells \"#address-cells\"\n"
      "#define ZELSYS_PROP_SPI_2_address_cells_TYPE ZELSYS_STORED_U32\n",
      "#define ZELSYS_PROP_SPI_2_clock_rate_hz \"clock.rate+hz\"\n",
      "#define ZELSYS_PROP_SPI_2_ZelEnv \"ZelEnv\"\n",  // case kept
      "#define ZELSYS_PROP_SPI_2_12 \"#12\"\n#define ZELSYS_PROP_SPI_2_12_TYPE "
      "ZELSYS_STORED_WORDS\n",
      "#define ZELSYS_PROP_SOC_UART_0_baud \"baud\"\n"
      "#define ZELSYS_PROP_SOC_UART_0_baud_TYPE ZELSYS_STORED_BYTES\n",
  };
  for (const char *Each : Expected) {
    EXPECT_NE(Text.find(Each), std::string::npos) << Each << "\nin:\n" << Text;
  }
  // No constant for a name without a letter or digit, nor for a device
  // without a constant; no "__" in a property constant.
  EXPECT_EQ(Text.find("\"?\""), std::string::npos);
  EXPECT_EQ(Text.find("NoSymbol"), std::string::npos);
  for (size_t At = Text.find("#define ZELSYS_PROP_"); At != std::string::npos;
       At = Text.find("#define ZELSYS_PROP_", At + 1)) {
    const std::string Name = Text.substr(At + 8, Text.find(' ', At + 8) - (At + 8));
    EXPECT_EQ(Name.find("__"), std::string::npos) << Name;
  }
}

// Before: compile refused these descriptions ("the header constant ... names
// property ... as well"), so import of a node with both dma-channels and
// #dma-channels wrote nothing. Now the later property takes a suffix.
TEST(ZelcfgPropertyConstants, TwoPropertiesWithOneConstantGetSuffixes) {
  const struct {
    const char *Name;
    const char *Devices;
    const char *First;
    const char *Second;
  } Cases[] = {
      {"dash and underscore",
       "  - id: 1\n    symbol: A\n    properties: [[a-b, u32, 1], [a_b, u32, 2]]\n",
       "#define ZELSYS_PROP_A_a_b \"a-b\"\n", "#define ZELSYS_PROP_A_a_b_2 \"a_b\"\n"},
      {"a count and the cells of it, as device trees have",
       "  - name: /dma\n    properties: [[dma-channels, u32, 8], [\"#dma-channels\", u32, 8]]\n",
       "#define ZELSYS_PROP_DMA_dma_channels \"dma-channels\"\n",
       "#define ZELSYS_PROP_DMA_dma_channels_2 \"#dma-channels\"\n"},
      {"split between device and name",
       "  - id: 1\n    symbol: A\n    properties: [[B_C, u32, 1]]\n"
       "  - id: 2\n    symbol: A_B\n    properties:\n      - [C, u32, 1]\n",
       "#define ZELSYS_PROP_A_B_C \"B_C\"\n", "#define ZELSYS_PROP_A_B_C_2 \"C\"\n"},
      {"a name and a _TYPE companion",
       "  - id: 1\n    symbol: A\n    properties:\n      - [X, u32, 1]\n      - [X_TYPE, u32, 2]\n",
       "#define ZELSYS_PROP_A_X \"X\"\n", "#define ZELSYS_PROP_A_X_TYPE_2 \"X_TYPE\"\n"},
      {"a numeric ID and a name",
       "  - id: 1\n    symbol: A\n    properties:\n      - [7, u32, 1]\n      - [\"7\", u32, 2]\n",
       "#define ZELSYS_PROP_A_7 \"#7\"\n", "#define ZELSYS_PROP_A_7_2 \"7\"\n"},
  };
  for (const auto &Case : Cases) {
    zelcfg::Diagnostic Error;
    const std::string Text = Header(Case.Devices, &Error);
    ASSERT_FALSE(Text.empty()) << Case.Name << ": " << Error.Format();
    EXPECT_NE(Text.find(Case.First), std::string::npos) << Case.Name << "\n" << Text;
    EXPECT_NE(Text.find(Case.Second), std::string::npos) << Case.Name << "\n" << Text;
  }
}

}  // namespace

// References the description shows (reference records, paths that name
// devices) are named at compile time: the provider's device constant and
// the cells. A property whose constant is one of those names takes a
// suffix instead of redefining it.
TEST(ZelcfgPropertyConstants, ReferencesNameTheirProviderAndCells) {
  const std::string Description = R"(types:
  - name: DtRef2
    fields: [[Provider, string], [Count, u32], [Room, u32], [Cells, "u32[2]"]]
structures:
  - name: Clocks
    type: "DtRef2[]"
    value:
      - {Provider: /cprman, Count: 1, Room: 2, Cells: [20, 0]}
      - {Provider: /gpio, Count: 2, Room: 2, Cells: [7, 0x10000]}
      - {Provider: "", Count: 0, Room: 2, Cells: [0, 0]}
devices:
  - id: 0
  - id: 0x10
    name: /soc/i2c
    symbol: I2C
    properties:
      - [clocks, struct, Clocks]
      - [pinctrl-0, string, /soc/pins]
      - [phys, bytes, [0x2F, 0x63, 0x70, 0x72, 0x6D, 0x61, 0x6E, 0, 0x2F, 0x6E, 0x6F, 0]]
      - [clocks_1_COUNT, u32, 5]
  - name: /cprman
  - id: 0x11
    name: /gpio
    symbol: GPIO
  - name: /soc/pins
)";
  const auto Db = CompileOk(Description);
  ASSERT_NE(Db, nullptr);
  const std::string Text = zelcfg::EmitHeader(*Db, "h.yaml", "H_");
  for (const char *Line : {
           "#define ZELSYS_PROP_I2C_clocks_0_PROVIDER ZELSYS_DEVICE_CPRMAN\n"
           "#define ZELSYS_PROP_I2C_clocks_0_COUNT 1u\n"
           "#define ZELSYS_PROP_I2C_clocks_0_CELLS {20u}\n"
           "#define ZELSYS_PROP_I2C_clocks_1_PROVIDER ZELSYS_DEVICE_GPIO\n"
           "#define ZELSYS_PROP_I2C_clocks_1_COUNT 2u\n"
           "#define ZELSYS_PROP_I2C_clocks_1_CELLS {7u, 0x10000u}\n"
           // An empty entry: no provider, no cells.
           "#define ZELSYS_PROP_I2C_clocks_2_COUNT 0u\n#define ZELSYS_PROP_I2C_pinctrl_0 ",
           "#define ZELSYS_PROP_I2C_pinctrl_0_0_PROVIDER ZELSYS_DEVICE_SOC_PINS\n"
           "#define ZELSYS_PROP_I2C_pinctrl_0_0_COUNT 0u\n",
           // The property named as a companion takes a suffix.
           "#define ZELSYS_PROP_I2C_clocks_1_COUNT_2 \"clocks_1_COUNT\"\n",
       }) {
    EXPECT_NE(Text.find(Line), std::string::npos) << Line << "\n" << Text;
  }
  // A string list with a path that names no device is no reference.
  EXPECT_EQ(Text.find("ZELSYS_PROP_I2C_phys_0"), std::string::npos) << Text;
}

// A reference the device's -names property names (clock-names for clocks)
// gets the index's constants again by its name, and its index. A name two
// references share, one that starts with a digit as an index does, and a
// missing one give none; a property whose constant is one of those names
// takes a suffix.
TEST(ZelcfgPropertyConstants, NamedReferencesByTheirNames) {
  const std::string Description = R"(types:
  - name: DtRef1
    fields: [[Provider, string], [Count, u32], [Room, u32], [Cells, "u32[1]"]]
structures:
  - name: Clocks
    type: "DtRef1[]"
    value:
      - {Provider: /cprman, Count: 1, Room: 1, Cells: [20]}
      - {Provider: /cprman, Count: 0, Room: 1, Cells: [0]}
  - name: Resets
    type: "DtRef1[]"
    value:
      - {Provider: /cprman, Count: 1, Room: 1, Cells: [1]}
      - {Provider: /cprman, Count: 1, Room: 1, Cells: [2]}
      - {Provider: /cprman, Count: 1, Room: 1, Cells: [3]}
      - {Provider: /cprman, Count: 1, Room: 1, Cells: [4]}
devices:
  - id: 0
  - name: /uart
    symbol: UART
    properties:
      - [clocks, struct, Clocks]
      - [clock-names, bytes, [0x75, 0x61, 0x72, 0x74, 0, 0x61, 0x70, 0x62, 0x2D, 0x70, 0x63, 0x6C, 0x6B, 0]]
      - [resets, struct, Resets]
      - [reset-names, bytes, [0x61, 0, 0x61, 0, 0x32, 0x78, 0, 0x62, 0]]
      - [dmas, string, /cprman]
      - [dma-names, string, rx]
      - [clocks_uart_COUNT, u32, 1]
  - name: /cprman
)";
  const auto Db = CompileOk(Description);
  ASSERT_NE(Db, nullptr);
  const std::string Text = zelcfg::EmitHeader(*Db, "h.yaml", "H_");
  for (const char *Line : {
           "#define ZELSYS_PROP_UART_clocks_uart_INDEX 0u\n"
           "#define ZELSYS_PROP_UART_clocks_uart_PROVIDER ZELSYS_PROP_UART_clocks_0_PROVIDER\n"
           "#define ZELSYS_PROP_UART_clocks_uart_COUNT ZELSYS_PROP_UART_clocks_0_COUNT\n"
           "#define ZELSYS_PROP_UART_clocks_uart_CELLS ZELSYS_PROP_UART_clocks_0_CELLS\n"
           "#define ZELSYS_PROP_UART_clocks_apb_pclk_INDEX 1u\n"
           "#define ZELSYS_PROP_UART_clocks_apb_pclk_PROVIDER ZELSYS_PROP_UART_clocks_1_PROVIDER\n"
           "#define ZELSYS_PROP_UART_clocks_apb_pclk_COUNT ZELSYS_PROP_UART_clocks_1_COUNT\n#",
           // Only b names one reset alone: a twice, 2x as an index would.
           "#define ZELSYS_PROP_UART_resets_3_CELLS {4u}\n"
           "#define ZELSYS_PROP_UART_resets_b_INDEX 3u\n",
           "#define ZELSYS_PROP_UART_dmas_rx_INDEX 0u\n",
           "#define ZELSYS_PROP_UART_clocks_uart_COUNT_2 \"clocks_uart_COUNT\"\n",
       }) {
    EXPECT_NE(Text.find(Line), std::string::npos) << Line << "\n" << Text;
  }
  for (const char *Absent : {"resets_a_", "resets_2x", "clocks_apb_pclk_CELLS"}) {
    EXPECT_EQ(Text.find(Absent), std::string::npos) << Absent << "\n" << Text;
  }
}

// The devices of each compatible string, listed for drivers that serve
// every device of a kind: string lists count for each of their strings,
// devices known by name only have no ID to list, and two strings that
// fold into one name (or into another's companion) keep apart.
TEST(ZelcfgCompatibleLists, ListTheDevicesOfEachString) {
  const std::string Description = R"(devices:
  - id: 0
  - id: 0x10
    symbol: T0
    properties: [[compatible, string, "virtio,mmio"]]
  - id: 0x11
    symbol: T1
    properties:
      - [compatible, bytes, [0x61, 0x2C, 0x62, 0, 0x76, 0x69, 0x72, 0x74, 0x69, 0x6F, 0x2C,
                             0x6D, 0x6D, 0x69, 0x6F, 0]]
  - name: /by-name-only
    properties: [[compatible, string, "virtio,mmio"]]
  - id: 0x12
    symbol: T2
    properties: [[compatible, string, "virtio-mmio"]]
  - id: 0x13
    symbol: T3
    properties: [[compatible, string, "a,b-count"]]
)";
  const auto Db = CompileOk(Description);
  ASSERT_NE(Db, nullptr);
  const std::string Text = zelcfg::EmitHeader(*Db, "h.yaml", "H_");
  for (const char *Line : {
           "#define ZELSYS_COMPATIBLE_VIRTIO_MMIO \"virtio,mmio\"\n"
           "#define ZELSYS_COMPATIBLE_VIRTIO_MMIO_COUNT 2u\n"
           "#define ZELSYS_COMPATIBLE_VIRTIO_MMIO_DEVICES {ZELSYS_DEVICE_T0, ZELSYS_DEVICE_T1}\n",
           "#define ZELSYS_COMPATIBLE_A_B \"a,b\"\n#define ZELSYS_COMPATIBLE_A_B_COUNT 1u\n",
           "#define ZELSYS_COMPATIBLE_VIRTIO_MMIO_2 \"virtio-mmio\"\n",
           "#define ZELSYS_COMPATIBLE_A_B_COUNT_2 \"a,b-count\"\n",
       }) {
    EXPECT_NE(Text.find(Line), std::string::npos) << Line << "\n" << Text;
  }
}
