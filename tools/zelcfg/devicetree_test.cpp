// The device-tree helpers of zelsys/devicetree.h against a real board:
// the Raspberry Pi 3's tree (tools/zelcfg/fixtures/dtb/), imported and
// compiled by zelcfg, read through a service table whose property slots
// run the driver's lookup over that database, as a first I2C driver on
// that board reads its controller.
#include "zelsys/devicetree.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/lookup.h"
#include "zelcfg/database.h"
#include "zelcfg/import.h"

namespace {

const PropertyDatabase *gDatabase = nullptr;

ZelSysResult ZELSYS_API ByName(const char *Name, PropertyHandle *Handle) {
  return PropertyGetHandleByName(gDatabase, Name, Handle);
}

ZelSysResult ZELSYS_API Value(const PropertyHandle *Handle, const char *Name, uint32_t Id,
                              PropertyValue *Out) {
  return PropertyGetValue(gDatabase, Handle, Name, Id, Out);
}

// The records of a structure as the emitted constant data lays them out
// (C's natural alignment), for the field kinds import writes: scalars,
// strings (pointing at the description's text) and fixed arrays.
std::vector<uint64_t> LayOut(const zelcfg::Structure &Each) {
  std::vector<uint8_t> Bytes;
  size_t Align = 1;
  const auto Put = [&](const void *From, size_t Size) {
    Bytes.resize((Bytes.size() + Size - 1) / Size * Size);
    const auto *Data = static_cast<const uint8_t *>(From);
    Bytes.insert(Bytes.end(), Data, Data + Size);
    Align = std::max(Align, Size);
  };
  const auto Scalar = [&](zelcfg::ScalarKind Kind, uint64_t Value) {
    const uint8_t U8 = static_cast<uint8_t>(Value);
    const uint16_t U16 = static_cast<uint16_t>(Value);
    const uint32_t U32 = static_cast<uint32_t>(Value);
    switch (Kind) {
      case zelcfg::ScalarKind::U8:
        return Put(&U8, 1);
      case zelcfg::ScalarKind::U16:
        return Put(&U16, 2);
      case zelcfg::ScalarKind::U32:
        return Put(&U32, 4);
      default:
        return Put(&Value, 8);
    }
  };
  size_t Stride = 0;
  for (const zelcfg::RecordValue &Record : Each.Records) {
    const size_t Start = Bytes.size();
    for (size_t Index = 0; Index < Record.Fields.size(); ++Index) {
      const zelcfg::FieldType &Type = Each.Type->Fields[Index].Type;
      const zelcfg::FieldValue &Field = Record.Fields[Index];
      if (Type.What == zelcfg::FieldType::Kind::String) {
        const char *Text = Field.IsNull ? nullptr : Field.Text.c_str();
        Put(&Text, sizeof Text);
      } else if (Type.What == zelcfg::FieldType::Kind::FixedArray) {
        for (uint64_t Element : Field.Integers) {
          Scalar(Type.Scalar, Element);
        }
      } else {
        Scalar(Type.Scalar, Field.Integer);
      }
    }
    Bytes.resize((Bytes.size() + Align - 1) / Align * Align);
    Stride = Bytes.size() - Start;
  }
  if (Each.IsArray) {
    Bytes.resize(Bytes.size() + Stride, 0);  // the all-zero record
  }
  std::vector<uint64_t> Out((Bytes.size() + 7) / 8);
  memcpy(Out.data(), Bytes.data(), Bytes.size());
  return Out;
}

class RaspberryPi3 : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream In(ZELSYS_RPI3_DTB, std::ios::binary);
    std::ostringstream Blob;
    Blob << In.rdbuf();
    zelcfg::ImportResult Imported;
    std::string Problem;
    ASSERT_TRUE(
        zelcfg::ImportDeviceTree(Blob.str(), "bcm2837-rpi-3-b.dtb", "", "", &Imported, &Problem))
        << Problem;
    zelcfg::Diagnostic Error;
    Db = zelcfg::Compile(Imported.Description, "rpi3.yaml", &Error);
    ASSERT_NE(Db, nullptr) << Error.Format();
    for (size_t Index = 0; Index < Db->Table.size(); ++Index) {
      Records.push_back(LayOut(*Db->Table[Index]));
      Db->TablePointers[Index] = Records.back().data();
    }
    gDatabase = &Db->Root;
    Table.GetPropertyHandleByName = ByName;
    Table.GetPropertyValue = Value;
    ASSERT_EQ(Table.GetPropertyHandleByName(I2C, &Props), RES_OK);
  }
  void TearDown() override { gDatabase = nullptr; }

  static constexpr const char *I2C = "/soc/i2c@7e804000";
  std::unique_ptr<zelcfg::CompiledDatabase> Db;
  std::vector<std::vector<uint64_t>> Records;
  ZelSysFuncTable Table = {};
  PropertyHandle Props = {};
};

std::string Cells(const ZelSysReference &Ref) {
  std::string Out;
  for (uint32_t Index = 0; Index < Ref.Count; ++Index) {
    Out += (Index != 0 ? " " : "") + std::to_string(Ref.Cells[Index]);
  }
  return Out;
}

TEST_F(RaspberryPi3, TheI2cControllerAtTheProcessorsAddress) {
  ZelSysRegion Region = {};
  ASSERT_EQ(ZelSysReadRegion(&Table, I2C, 0, &Region), RES_OK);
  EXPECT_EQ(Region.Bus, 0x7E804000u);  // reg, on the VideoCore bus
  EXPECT_EQ(Region.Cpu, 0x3F804000u);  // through /soc's ranges
  EXPECT_EQ(Region.Size, 0x1000u);
  EXPECT_EQ(ZelSysReadRegion(&Table, I2C, 1, &Region), RES_NOT_FOUND);
  // DMA: the ARM's 0x00000000 is the VideoCore bus's 0xC0000000
  // (/soc's dma-ranges).
  uint64_t Bus = 0;
  ASSERT_EQ(ZelSysDmaAddress(&Table, I2C, 0x1000, &Bus), RES_OK);
  EXPECT_EQ(Bus, 0xC0001000u);
}

TEST_F(RaspberryPi3, ItsInterruptWithItsController) {
  ZelSysReference Irq = {};
  ASSERT_EQ(ZelSysReadInterrupt(&Table, I2C, 0, &Irq), RES_OK);
  // Inherited from / (interrupt-parent), a BCM2835 controller of two
  // cells: bank 2, interrupt 21.
  EXPECT_STREQ(Irq.Provider, "/soc/interrupt-controller@7e00b200");
  EXPECT_EQ(Cells(Irq), "2 21");
  EXPECT_EQ(ZelSysReadInterrupt(&Table, I2C, 1, &Irq), RES_NOT_FOUND);
}

TEST_F(RaspberryPi3, ItsClockWithItsProviderAndSpecifier) {
  ZelSysReference Clock = {};
  ASSERT_EQ(ZelSysReadReference(&Table, &Props, "clocks", 0, &Clock), RES_OK);
  EXPECT_STREQ(Clock.Provider, "/soc/cprman@7e101000");
  EXPECT_EQ(Cells(Clock), "20");  // BCM2835_CLOCK_VPU
  EXPECT_EQ(ZelSysReadReference(&Table, &Props, "clocks", 1, &Clock), RES_NOT_FOUND);
  // The provider is a device of its own: its #clock-cells says 1.
  PropertyHandle Provider = {};
  ASSERT_EQ(Table.GetPropertyHandleByName(Clock.Provider, &Provider), RES_OK);
  uint32_t ClockCells = 0;
  ASSERT_EQ(ZelSysReadU32(&Table, &Provider, "#clock-cells", &ClockCells), RES_OK);
  EXPECT_EQ(ClockCells, 1u);
  // A clock by name, through clock-names (the PWM's "pwm" clock).
  PropertyHandle Pwm = {};
  ASSERT_EQ(Table.GetPropertyHandleByName("/soc/pwm@7e20c000", &Pwm), RES_OK);
  ZelSysReference Named = {};
  const ZelSysResult Result = ZelSysReadNamedReference(&Table, &Pwm, "clocks", "pwm", &Named);
  if (Result == RES_OK) {
    EXPECT_STREQ(Named.Provider, "/soc/cprman@7e101000");
  } else {
    EXPECT_EQ(Result, RES_NOT_FOUND);  // a tree without clock-names there
  }
}

TEST_F(RaspberryPi3, ItsPins) {
  ZelSysReference Pins = {};
  ASSERT_EQ(ZelSysReadPins(&Table, &Props, "default", 0, &Pins), RES_OK);
  EXPECT_STREQ(Pins.Provider, "/soc/gpio@7e200000/i2c1_gpio2");
  EXPECT_EQ(Pins.Count, 0u);
  PropertyHandle Node = {};
  ASSERT_EQ(Table.GetPropertyHandleByName(Pins.Provider, &Node), RES_OK);
  const uint32_t *Words = nullptr;
  uint32_t Length = 0;
  ASSERT_EQ(ZelSysReadWords(&Table, &Node, "brcm,pins", 0, &Words, &Length), RES_OK);
  ASSERT_EQ(Length, 2u);
  EXPECT_EQ(Words[0], 2u);  // SDA1 on GPIO 2, SCL1 on GPIO 3
  EXPECT_EQ(Words[1], 3u);
  EXPECT_EQ(ZelSysReadPins(&Table, &Props, "sleep", 0, &Pins), RES_NOT_FOUND);
}

}  // namespace
