// The property constants of the generated header: how property names
// become constants, and the descriptions refused because two properties
// would share one.
#include <gtest/gtest.h>

#include <string>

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

TEST(ZelcfgPropertyConstants, TwoPropertiesWithOneConstantAreRefused) {
  const struct {
    const char *Name;
    const char *Devices;
    int Line;
  } Cases[] = {
      {"dash and underscore",
       "  - id: 1\n    symbol: A\n    properties: [[a-b, u32, 1], [a_b, u32, 2]]\n", 5},
      {"split between device and name",
       "  - id: 1\n    symbol: A\n    properties: [[B_C, u32, 1]]\n"
       "  - id: 2\n    symbol: A_B\n    properties:\n      - [C, u32, 1]\n",
       9},
      {"a name and a _TYPE companion",
       "  - id: 1\n    symbol: A\n    properties:\n      - [X, u32, 1]\n      - [X_TYPE, u32, 2]\n",
       7},
      {"a numeric ID and a name",
       "  - id: 1\n    symbol: A\n    properties:\n      - [7, u32, 1]\n      - [\"7\", u32, 2]\n",
       7},
  };
  for (const auto &Case : Cases) {
    zelcfg::Diagnostic Error;
    EXPECT_EQ(Header(Case.Devices, &Error), "") << Case.Name;
    EXPECT_EQ(Error.Where.Line, Case.Line) << Case.Name << ": " << Error.Format();
    EXPECT_NE(Error.Message.find("the header constant ZELSYS_PROP_A_"), std::string::npos)
        << Case.Name << ": " << Error.Format();
  }
  // The same names on devices whose constants differ compile.
  zelcfg::Diagnostic Error;
  EXPECT_NE(Header("  - id: 1\n    symbol: A\n    properties: [[a-b, u32, 1]]\n"
                   "  - id: 2\n    symbol: B\n    properties: [[a_b, u32, 2]]\n",
                   &Error),
            "")
      << Error.Format();
}

}  // namespace
