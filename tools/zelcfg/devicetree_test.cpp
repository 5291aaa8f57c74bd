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
#include "libfdt.h"
#include "zelcfg/database.h"
#include "zelcfg/import.h"
#include "zelcfg/records.h"

namespace {

const PropertyDatabase *gDatabase = nullptr;

ZelSysResult ZELSYS_API ByName(const char *Name, PropertyHandle *Handle) {
  return PropertyGetHandleByName(gDatabase, Name, Handle);
}

ZelSysResult ZELSYS_API Value(const PropertyHandle *Handle, const char *Name, uint32_t Id,
                              PropertyValue *Out) {
  return PropertyGetValue(gDatabase, Handle, Name, Id, Out);
}

// The records of a structure as the image lays them out, followed by
// other data, never zero here: a reader that steps past the end takes it
// for a record (or runs off the allocation).
std::vector<uint64_t> LayOut(const zelcfg::Structure &Each) {
  std::vector<uint8_t> Bytes = zelcfg::RecordBytes(Each);
  const size_t Stride =
      Each.Records.empty() ? 8 : Bytes.size() / (Each.Records.size() + Each.IsArray);
  Bytes.resize(Bytes.size() + std::max<size_t>(Stride, 8), 0xA5);
  std::vector<uint64_t> Out((Bytes.size() + 7) / 8);
  memcpy(Out.data(), Bytes.data(), Bytes.size());
  return Out;
}

// A tree imported and compiled, its records laid out, read through Table.
class ImportedBoard : public ::testing::Test {
 protected:
  void Load(const std::string &Blob, const std::string &Label) {
    std::string Problem;
    ASSERT_TRUE(zelcfg::ImportDeviceTree(Blob, Label, "", "", &Imported, &Problem)) << Problem;
    zelcfg::Diagnostic Error;
    Db = zelcfg::Compile(Imported.Description, Label + ".yaml", &Error);
    ASSERT_NE(Db, nullptr) << Error.Format();
    for (size_t Index = 0; Index < Db->Table.size(); ++Index) {
      Records.push_back(LayOut(*Db->Table[Index]));
      Db->TablePointers[Index] = Records.back().data();
    }
    gDatabase = &Db->Root;
    Table.GetPropertyHandleByName = ByName;
    Table.GetPropertyValue = Value;
  }
  void TearDown() override { gDatabase = nullptr; }

  zelcfg::ImportResult Imported;
  std::unique_ptr<zelcfg::CompiledDatabase> Db;
  std::vector<std::vector<uint64_t>> Records;
  ZelSysFuncTable Table = {};
};

class RaspberryPi3 : public ImportedBoard {
 protected:
  void SetUp() override {
    std::ifstream In(ZELSYS_RPI3_DTB, std::ios::binary);
    std::ostringstream Blob;
    Blob << In.rdbuf();
    ASSERT_NO_FATAL_FAILURE(Load(Blob.str(), "bcm2837-rpi-3-b.dtb"));
    ASSERT_EQ(Table.GetPropertyHandleByName(I2C, &Props), RES_OK);
  }

  static constexpr const char *I2C = "/soc/i2c@7e804000";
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

// A tree with every way import stores what the helpers step through:
// one record and several, a lone all-zero record (which no array can
// hold), and records with an all-zero one among them (kept as cells).
class RecordEnds : public ImportedBoard {
 protected:
  void SetUp() override {
    std::vector<uint64_t> Buffer(1 << 13);
    void *Fdt = Buffer.data();
    ASSERT_EQ(fdt_create(Fdt, static_cast<int>(Buffer.size() * 8)), 0);
    ASSERT_EQ(fdt_finish_reservemap(Fdt), 0);
    const auto Cells = [&](const char *Name, std::vector<uint32_t> Values) {
      for (uint32_t &Each : Values) {
        Each = cpu_to_fdt32(Each);
      }
      ASSERT_EQ(fdt_property(Fdt, Name, Values.data(), static_cast<int>(Values.size() * 4)), 0);
    };
    const auto Node = [&](const char *Name, const std::vector<uint32_t> &Reg,
                          const std::vector<uint32_t> &Interrupts,
                          const std::vector<uint32_t> &Clocks) {
      ASSERT_EQ(fdt_begin_node(Fdt, Name), 0);
      Cells("reg", Reg);
      Cells("interrupts", Interrupts);
      Cells("clocks", Clocks);
      ASSERT_EQ(fdt_end_node(Fdt), 0);
    };
    ASSERT_EQ(fdt_begin_node(Fdt, ""), 0);
    Cells("#address-cells", {2});
    Cells("#size-cells", {2});
    Cells("interrupt-parent", {1});
    ASSERT_EQ(fdt_begin_node(Fdt, "gic@8000000"), 0);
    Cells("phandle", {1});
    Cells("#interrupt-cells", {3});
    ASSERT_EQ(fdt_property_string(Fdt, "compatible", "arm,gic-400"), 0);
    ASSERT_EQ(fdt_property(Fdt, "interrupt-controller", nullptr, 0), 0);
    ASSERT_EQ(fdt_end_node(Fdt), 0);
    ASSERT_EQ(fdt_begin_node(Fdt, "clock"), 0);
    Cells("phandle", {2});
    Cells("#clock-cells", {1});
    ASSERT_EQ(fdt_end_node(Fdt), 0);
    ASSERT_NO_FATAL_FAILURE(Node("one@1000", {0, 0x1000, 0, 0x100}, {0, 5, 4}, {2, 7}));
    ASSERT_NO_FATAL_FAILURE(Node("two@2000", {0, 0x2000, 0, 0x100, 0, 0x3000, 0, 0x40},
                                 {0, 6, 4, 1, 13, 0xF08}, {2, 8, 2, 9}));
    ASSERT_NO_FATAL_FAILURE(Node("zero", {0, 0, 0, 0}, {0, 0, 0}, {2, 0}));
    ASSERT_NO_FATAL_FAILURE(Node("mixed@4000", {0, 0x4000, 0, 0x10, 0, 0, 0, 0, 0, 0x5000, 0, 8},
                                 {0, 7, 4, 0, 0, 0}, {2, 1, 2, 0}));
    // Eight cells would read as a record pointer: bytes, which no helper
    // takes for regions.
    ASSERT_NO_FATAL_FAILURE(
        Node("eight@6000", {0, 0x6000, 0, 0x10, 0, 0, 0, 0}, {0, 8, 4}, {2, 4}));
    ASSERT_EQ(fdt_begin_node(Fdt, "bus"), 0);  // one address cell, no size
    Cells("#address-cells", {1});
    Cells("#size-cells", {0});
    ASSERT_EQ(fdt_property(Fdt, "ranges", nullptr, 0), 0);
    ASSERT_NO_FATAL_FAILURE(Node("dev@0", {0}, {0, 9, 4}, {2, 3}));
    ASSERT_NO_FATAL_FAILURE(Node("dev@5", {5, 6, 7}, {0, 10, 4}, {2, 3}));
    ASSERT_EQ(fdt_end_node(Fdt), 0);
    ASSERT_EQ(fdt_end_node(Fdt), 0);
    ASSERT_EQ(fdt_finish(Fdt), 0);
    ASSERT_NO_FATAL_FAILURE(
        Load(std::string(static_cast<const char *>(Fdt), fdt_totalsize(Fdt)), "record-ends.dtb"));
  }
};

// Each region, interrupt and reference reads, and an index past the last
// gives RES_NOT_FOUND, never what lies after the last record.
TEST_F(RecordEnds, AnIndexPastTheLastIsNotFound) {
  struct Case {
    const char *Path;
    std::vector<uint64_t> Regions;  // bus addresses
    std::vector<std::string> Interrupts;
    std::vector<std::string> Clocks;
  };
  const Case Cases[] = {
      {"/one@1000", {0x1000}, {"0 5 4"}, {"7"}},
      {"/two@2000", {0x2000, 0x3000}, {"0 6 4", "1 13 3848"}, {"8", "9"}},
      {"/zero", {0}, {"0 0 0"}, {"0"}},  // lone all-zero records
      {"/mixed@4000", {0x4000, 0, 0x5000}, {"0 7 4", "0 0 0"}, {"1", "0"}},
      {"/bus/dev@0", {0}, {"0 9 4"}, {"3"}},
      {"/bus/dev@5", {5, 6, 7}, {"0 10 4"}, {"3"}},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Path);
    PropertyHandle Props = {};
    ASSERT_EQ(Table.GetPropertyHandleByName(Each.Path, &Props), RES_OK);
    const uint32_t Regions = static_cast<uint32_t>(Each.Regions.size());
    for (uint32_t Index = 0; Index < Regions; ++Index) {
      ZelSysRegion Region = {};
      ASSERT_EQ(ZelSysReadRegion(&Table, Each.Path, Index, &Region), RES_OK) << Index;
      EXPECT_EQ(Region.Bus, Each.Regions[Index]) << Index;
      EXPECT_EQ(Region.Cpu, Each.Regions[Index]) << Index;
    }
    const uint32_t Interrupts = static_cast<uint32_t>(Each.Interrupts.size());
    for (uint32_t Index = 0; Index < Interrupts; ++Index) {
      ZelSysReference Irq = {};
      ASSERT_EQ(ZelSysReadInterrupt(&Table, Each.Path, Index, &Irq), RES_OK) << Index;
      EXPECT_STREQ(Irq.Provider, "/gic@8000000");
      EXPECT_EQ(Cells(Irq), Each.Interrupts[Index]) << Index;
    }
    const uint32_t Clocks = static_cast<uint32_t>(Each.Clocks.size());
    for (uint32_t Index = 0; Index < Clocks; ++Index) {
      ZelSysReference Clock = {};
      ASSERT_EQ(ZelSysReadReference(&Table, &Props, "clocks", Index, &Clock), RES_OK) << Index;
      EXPECT_STREQ(Clock.Provider, "/clock");
      EXPECT_EQ(Cells(Clock), Each.Clocks[Index]) << Index;
    }
    for (const uint32_t Past : {0u, 1u}) {
      ZelSysRegion Region = {};
      ZelSysReference Ref = {};
      EXPECT_EQ(ZelSysReadRegion(&Table, Each.Path, Regions + Past, &Region), RES_NOT_FOUND);
      EXPECT_EQ(ZelSysReadInterrupt(&Table, Each.Path, Interrupts + Past, &Ref), RES_NOT_FOUND);
      EXPECT_EQ(ZelSysReadReference(&Table, &Props, "clocks", Clocks + Past, &Ref), RES_NOT_FOUND);
    }
    ZelSysRegion Region = {};
    ZelSysReference Ref = {};
    EXPECT_EQ(ZelSysReadRegion(&Table, Each.Path, 0xFFFFFFFFu, &Region), RES_NOT_FOUND);
    EXPECT_EQ(ZelSysReadInterrupt(&Table, Each.Path, 0xFFFFFFFFu, &Ref), RES_NOT_FOUND);
    EXPECT_EQ(ZelSysReadReference(&Table, &Props, "clocks", 0xFFFFFFFFu, &Ref), RES_NOT_FOUND);
  }
  // An all-zero record among others would end their array: the property
  // stays cells, and import says so.
  size_t Warned = 0;
  for (const std::string &Warning : Imported.Warnings) {
    Warned += Warning.find("/mixed@4000: ") == 0 &&
              Warning.find("kept as cells, not as records: record 1 of ") != std::string::npos;
  }
  EXPECT_EQ(Warned, 2u);
  ZelSysRegion Region = {};
  EXPECT_EQ(ZelSysReadRegion(&Table, "/eight@6000", 0, &Region), RES_BAD_PROP_TYPE);
  EXPECT_EQ(ZelSysReadRegion(&Table, "/eight@6000", 1, &Region), RES_BAD_PROP_TYPE);
  bool Said = false;
  for (const std::string &Warning : Imported.Warnings) {
    Said = Said || Warning.find("/eight@6000: reg ") == 0;
  }
  EXPECT_TRUE(Said);
}

// A tree written as source for what it shows (tools/zelcfg/fixtures/dts),
// compiled by the build.
class SourceFixture : public ImportedBoard {
 protected:
  void LoadSource(const std::string &Name) {
#ifndef ZELSYS_DTS_FIXTURE_DIR
    GTEST_SKIP() << "no dtc: the source fixtures are not compiled (" << Name << ")";
#else
    std::ifstream In(std::string(ZELSYS_DTS_FIXTURE_DIR) + "/" + Name + ".dtb", std::ios::binary);
    ASSERT_TRUE(In.good()) << Name;
    std::ostringstream Blob;
    Blob << In.rdbuf();
    ASSERT_NO_FATAL_FAILURE(Load(Blob.str(), Name + ".dtb"));
#endif
  }
};

class InterruptParents : public SourceFixture {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(LoadSource("interrupt-parents")); }
};

// The controller is the first node with #interrupt-cells on the way: a
// node's own interrupt-parent, else its parent in the tree, again from
// there. The nearest interrupt-parent above is not it when a parent in
// between is a controller.
TEST_F(InterruptParents, TheFirstControllerOnTheWayIsTheOne) {
  struct Case {
    const char *Path;
    uint32_t Index;
    const char *Controller;
    std::string Cells;
  };
  const Case Cases[] = {
      {"/bus@10000", 0, "/interrupt-controller@1000", "0 5 4"},  // through the root
      {"/bus@10000/child@100", 0, "/bus@10000", "1 2 3 4"},
      {"/bus@10000/child@200", 0, "/bus@10000", "5 6 7 8"},  // eight words: two of four
      {"/bus@10000/child@200", 1, "/bus@10000", "9 10 11 12"},
      {"/display@20000/port@0", 0, "/display@20000", "7"},  // one cell
      {"/display@20000/port@1", 1, "/display@20000", "9"},
      {"/wrapper@30000/leaf@30100", 0, "/intc@40000", "3"},  // the parent's interrupt-parent
      {"/wrapper@30000/leaf@30200", 0, "/interrupt-controller@1000", "0 9 4"},  // its own
      {"/wrapper@30000/relay@30300/leaf@30310", 0, "/intc@50000", "21 22"},
      {"/intc@50000", 0, "/intc@40000", "11"},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(std::string(Each.Path) + " " + std::to_string(Each.Index));
    char Controller[ZELSYS_DT_PATH_MAX];
    ZelSysReference Irq = {};
    ASSERT_EQ(ZelSysReadInterruptTo(&Table, Each.Path, Each.Index, Controller, &Irq), RES_OK);
    EXPECT_EQ(Irq.Provider, Controller);
    EXPECT_STREQ(Controller, Each.Controller);
    EXPECT_EQ(Cells(Irq), Each.Cells);
    ZelSysReference Past = {};
    EXPECT_EQ(ZelSysReadInterruptTo(&Table, Each.Path, 2, Controller, &Past), RES_NOT_FOUND);
  }
  // Without a buffer: a controller named by an interrupt-parent is handed
  // out as the stored path; one reached through the tree is stored nowhere.
  ZelSysReference Irq = {};
  ASSERT_EQ(ZelSysReadInterrupt(&Table, "/wrapper@30000/leaf@30100", 0, &Irq), RES_OK);
  EXPECT_STREQ(Irq.Provider, "/intc@40000");
  EXPECT_EQ(ZelSysReadInterrupt(&Table, "/bus@10000/child@100", 0, &Irq), RES_NOT_FOUND);
  // No import warning about these interrupts' controllers.
  for (const std::string &Warning : Imported.Warnings) {
    EXPECT_EQ(Warning.find("interrupt"), std::string::npos) << Warning;
  }
}

class BringUp : public SourceFixture {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(LoadSource("bring-up")); }
  static constexpr const char *Mac = "/soc@0/ethernet@3000";
};

// Clients of buses without ranges have a bus address and a size but no
// processor address.
TEST_F(BringUp, RegionsOnBusesWithoutRanges) {
  struct Case {
    const char *Path;
    uint64_t Bus;
    uint64_t Size;
    uint64_t Cpu;
  };
  const Case Cases[] = {
      {"/soc@0/i2c@1000/sensor@48", 0x48, 0, ZELSYS_DT_NO_CPU_ADDRESS},
      {"/soc@0/spi@2000/flash@1", 1, 0, ZELSYS_DT_NO_CPU_ADDRESS},
      {"/soc@0/ethernet@3000/mdio/phy@3", 3, 0, ZELSYS_DT_NO_CPU_ADDRESS},
      {"/soc@0/i2c@1000", 0x1000, 0x100, 0x40001000},  // through /soc@0's ranges
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Path);
    ZelSysRegion Region = {};
    ASSERT_EQ(ZelSysReadBusRegion(&Table, Each.Path, 0, &Region), RES_OK);
    EXPECT_EQ(Region.Bus, Each.Bus);
    EXPECT_EQ(Region.Size, Each.Size);
    EXPECT_EQ(Region.Cpu, Each.Cpu);
    EXPECT_EQ(ZelSysReadBusRegion(&Table, Each.Path, 1, &Region), RES_NOT_FOUND);
    ZelSysRegion Translated = {};
    EXPECT_EQ(ZelSysReadRegion(&Table, Each.Path, 0, &Translated),
              Each.Cpu == ZELSYS_DT_NO_CPU_ADDRESS ? RES_NOT_FOUND : RES_OK);
  }
}

TEST_F(BringUp, RegionsAndInterruptsByName) {
  ZelSysRegion Region = {};
  ASSERT_EQ(ZelSysReadNamedRegion(&Table, Mac, "dma", &Region), RES_OK);
  EXPECT_EQ(Region.Bus, 0x3800u);
  EXPECT_EQ(Region.Cpu, 0x40003800u);
  EXPECT_EQ(Region.Size, 0x100u);
  EXPECT_EQ(ZelSysReadNamedRegion(&Table, Mac, "phy", &Region), RES_NOT_FOUND);
  char Controller[ZELSYS_DT_PATH_MAX];
  ZelSysReference Irq = {};
  ASSERT_EQ(ZelSysReadNamedInterrupt(&Table, Mac, "wake", Controller, &Irq), RES_OK);
  EXPECT_STREQ(Irq.Provider, "/interrupt-controller@8000000");
  EXPECT_EQ(Cells(Irq), "0 23 4");
  EXPECT_EQ(ZelSysReadNamedInterrupt(&Table, Mac, "err", Controller, &Irq), RES_NOT_FOUND);
  // A device without the names property.
  EXPECT_EQ(ZelSysReadNamedRegion(&Table, "/soc@0/i2c@1000", "ctrl", &Region), RES_NOT_FOUND);
}

// INTA to INTD of slots 0 and 1 through the host's interrupt-map: the
// mask keeps the device number and the pin, so function 3 of slot 1 maps
// as function 0 does, and slot 1's pins are rotated.
TEST_F(BringUp, PciInterruptsThroughTheMap) {
  struct Case {
    uint32_t Device;
    uint32_t Function;
    uint32_t Pin;
    std::string Cells;
  };
  const Case Cases[] = {
      {0, 0, 1, "0 256 4"}, {0, 0, 4, "0 259 4"}, {1, 0, 1, "0 257 4"},
      {1, 3, 4, "0 256 4"}, {1, 0, 2, "0 258 4"},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(std::to_string(Each.Device) + "." + std::to_string(Each.Function) + " pin " +
                 std::to_string(Each.Pin));
    ZelSysReference Irq = {};
    ASSERT_EQ(
        ZelSysPciInterrupt(&Table, "/pcie@10000000", 0, Each.Device, Each.Function, Each.Pin, &Irq),
        RES_OK);
    EXPECT_STREQ(Irq.Provider, "/interrupt-controller@8000000");
    EXPECT_EQ(Cells(Irq), Each.Cells);
  }
  ZelSysReference Irq = {};
  EXPECT_EQ(ZelSysPciInterrupt(&Table, "/pcie@10000000", 0, 2, 0, 1, &Irq), RES_NOT_FOUND);
  EXPECT_EQ(ZelSysPciInterrupt(&Table, "/pcie@10000000", 0, 0, 0, 5, &Irq), RES_NOT_FOUND);
  const uint32_t Short[3] = {0, 0, 1};
  EXPECT_EQ(ZelSysMapInterrupt(&Table, "/pcie@10000000", Short, 3, &Irq), RES_BAD_PROP_LENGTH);
  EXPECT_EQ(ZelSysPciInterrupt(&Table, "/soc@0", 0, 0, 0, 1, &Irq), RES_NOT_FOUND);
}

// DMA goes through every dma-ranges above the device, the outermost
// first; ranges take the size cells of the bus whose ranges they are
// (/soc@0 has one, the root two).
TEST_F(BringUp, AddressesThroughEveryBus) {
  uint64_t Bus = 0;
  ASSERT_EQ(ZelSysDmaAddress(&Table, "/soc@0/sub/dma@100", 0x90001000u, &Bus), RES_OK);
  EXPECT_EQ(Bus, 0x1000u);
  ASSERT_EQ(ZelSysDmaAddress(&Table, "/soc@0/i2c@1000", 0x80002000u, &Bus), RES_OK);
  EXPECT_EQ(Bus, 0x2000u);
  EXPECT_EQ(ZelSysDmaAddress(&Table, "/soc@0/sub/dma@100", 0x80001000u, &Bus), RES_NOT_FOUND);
  ZelSysRegion Region = {};
  ASSERT_EQ(ZelSysReadRegion(&Table, "/soc@0/sub/dma@100", 0, &Region), RES_OK);
  EXPECT_EQ(Region.Cpu, 0x40000100u);
}

TEST_F(BringUp, ReferencesOfADevice) {
  PropertyHandle Props = {};
  ASSERT_EQ(Table.GetPropertyHandleByName(Mac, &Props), RES_OK);
  std::string Listed;
  const char *Key = nullptr;
  uint32_t Entries = 0;
  for (uint32_t Index = 0; ZelSysListReference(&Table, &Props, Index, &Key, &Entries) == RES_OK;
       ++Index) {
    Listed += std::string(Key) + ":" + std::to_string(Entries) + " ";
  }
  EXPECT_EQ(Listed, "clocks:2 reset-gpios:1 phy-supply:1 power-domains:3 ");
  // The empty entry keeps the one after it at its index.
  ZelSysReference Domain = {};
  ASSERT_EQ(ZelSysReadReference(&Table, &Props, "power-domains", 1, &Domain), RES_OK);
  EXPECT_STREQ(Domain.Provider, "");
  EXPECT_EQ(Domain.Count, 0u);
  ASSERT_EQ(ZelSysReadReference(&Table, &Props, "power-domains", 2, &Domain), RES_OK);
  EXPECT_STREQ(Domain.Provider, "/power-b");
  ZelSysReference Clock = {};
  ASSERT_EQ(ZelSysReadNamedReference(&Table, &Props, "clocks", "apb_pclk", &Clock), RES_OK);
  EXPECT_STREQ(Clock.Provider, "/apb-clock");
  // Records of another shape are never read as references.
  EXPECT_EQ(ZelSysReadReference(&Table, &Props, "reg", 0, &Clock), RES_BAD_PROP_TYPE);
  EXPECT_EQ(ZelSysReadReference(&Table, &Props, "interrupts", 0, &Clock), RES_BAD_PROP_TYPE);
}

// Cell counts that a sum or product would wrap are refused before either.
TEST_F(ImportedBoard, CellCountsOutOfBoundsAreRefused) {
  std::vector<uint64_t> Buffer(1 << 12);
  void *Fdt = Buffer.data();
  ASSERT_EQ(fdt_create(Fdt, static_cast<int>(Buffer.size() * 8)), 0);
  ASSERT_EQ(fdt_finish_reservemap(Fdt), 0);
  const auto Cells = [&](const char *Name, std::vector<uint32_t> Values) {
    for (uint32_t &Each : Values) {
      Each = cpu_to_fdt32(Each);
    }
    ASSERT_EQ(fdt_property(Fdt, Name, Values.data(), static_cast<int>(Values.size() * 4)), 0);
  };
  ASSERT_EQ(fdt_begin_node(Fdt, ""), 0);
  Cells("#address-cells", {1});
  Cells("#size-cells", {1});
  ASSERT_EQ(fdt_begin_node(Fdt, "wrap"), 0);  // 0xffffffff + 2 wraps to 1
  Cells("#address-cells", {0xFFFFFFFFu});
  Cells("#size-cells", {2});
  Cells("ranges", {0, 0, 0x10});
  ASSERT_EQ(fdt_begin_node(Fdt, "dev"), 0);
  Cells("reg", {0x10});
  ASSERT_EQ(fdt_end_node(Fdt), 0);
  ASSERT_EQ(fdt_end_node(Fdt), 0);
  ASSERT_EQ(fdt_begin_node(Fdt, "bus"), 0);  // ranges with a child count that wraps the sum
  Cells("#address-cells", {0xFFFFFFFEu});
  Cells("#size-cells", {1});
  Cells("ranges", {0, 0});
  Cells("dma-ranges", {0, 0});
  ASSERT_EQ(fdt_begin_node(Fdt, "sub"), 0);
  Cells("#address-cells", {1});
  Cells("#size-cells", {1});
  Cells("ranges", {0, 0, 0x10});
  ASSERT_EQ(fdt_begin_node(Fdt, "dev"), 0);
  Cells("reg", {0x4, 0x4});
  ASSERT_EQ(fdt_end_node(Fdt), 0);
  ASSERT_EQ(fdt_end_node(Fdt), 0);
  ASSERT_EQ(fdt_end_node(Fdt), 0);
  ASSERT_EQ(fdt_end_node(Fdt), 0);
  ASSERT_EQ(fdt_finish(Fdt), 0);
  ASSERT_NO_FATAL_FAILURE(
      Load(std::string(static_cast<const char *>(Fdt), fdt_totalsize(Fdt)), "cell-counts.dtb"));
  ZelSysRegion Region = {};
  EXPECT_EQ(ZelSysReadBusRegion(&Table, "/wrap/dev", 0, &Region), RES_BAD_PROP_LENGTH);
  EXPECT_EQ(ZelSysReadRegion(&Table, "/bus/sub/dev", 0, &Region), RES_BAD_PROP_LENGTH);
  uint64_t Bus = 0;
  EXPECT_EQ(ZelSysDmaAddress(&Table, "/bus/sub/dev", 0, &Bus), RES_BAD_PROP_LENGTH);
}

}  // namespace
