// The database compiled into the driver: its layout and its content, read
// through the service table the way device drivers read it. Every figure is
// written out here on purpose, independent of target.yaml and of zelcfg.
// The services' failure cases are with the lookup tests.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/lookup.h"
#include "config/property_db.h"
#include "sim/driver_fixture.h"

namespace {

// The register base map's records, as its client reads them.
struct BaseMapModule {
  // A null Name ends a module array. Offset counts from the start of the owning region, which is
  // why Offset + Size is checked against the region's Size below.
  const char *Name;
  uint64_t Offset;
  uint64_t Size;
};
// Regions form an array that ends with a record whose Name is null and whose other fields are
// zero. Sizes need 64 bits: some regions are 0x100000000 bytes long.
struct BaseMapRegion {
  const char *Name;
  uint64_t PhysicalBase;
  uint64_t Size;
  uint64_t VirtualBase;
  const BaseMapModule *Modules;
};
// The tests cast a table pointer straight to these types and step through it as an array, so a
// changed size would misread each record after the first. With 8-byte pointers, five fields make
// 40 bytes and three make 24.
static_assert(sizeof(BaseMapRegion) == 40, "BaseMapRegion layout");
static_assert(sizeof(BaseMapModule) == 24, "BaseMapModule layout");

// Device 0 owns the system list, which a lookup falls back to when the device's own list lacks the
// key.
constexpr uint32_t SYSTEM = 0x00000000;
constexpr uint32_t BASE_MAP = 0x02000070;
constexpr uint32_t CLOCKS = 0x02000145;
constexpr uint32_t CHIP_INFO = 0x0200006F;
constexpr uint32_t MESSAGE_BUFFER = 0x02000139;
// Expected in two places that have to agree: the first word of "TargetCfg" and the value of
// "ChipIdOverride".
constexpr uint32_t CHIP_NUMBER = 310;

// Indexed by bus, 0 to 11, and also in the order of the device table. The IDs are not contiguous,
// so they cannot be computed from the bus number.
const uint32_t I2C_IDS[12] = {0x02000021, 0x02000022, 0x02000023, 0x02000024,
                              0x02000025, 0x02000064, 0x020000C6, 0x020000C7,
                              0x020000C8, 0x020000C9, 0x020000CA, 0x020000CB};
// Uses the same bus index as I2C_IDS: the SPI test compares entry N here with entry N there.
const uint32_t SPI_IDS[12] = {0x02000048, 0x020000B9, 0x020000BA, 0x020000BB,
                              0x020000BC, 0x0200012A, 0x0200012B, 0x0200012C,
                              0x0200012D, 0x0200012E, 0x0200012F, 0x02000130};

const uint8_t *Blob() { return gPropertyDatabase.Blob; }
uint32_t Word(uint32_t Offset) { return PropertyReadWord(Blob() + Offset); }

// One stored entry before the lookup decodes it. What Value means depends on Type: the number
// itself for ENTRY_UINT32, an offset for strings and word arrays, an index into StructureTable for
// structures.
struct ListEntry {
  std::string Key;  // name, or "#ID"
  uint32_t Type;
  uint32_t Value;  // the stored 32-bit value word
};

// The entries of the list at Offset, as stored.
std::vector<ListEntry> ReadList(uint64_t Offset) {
  // Walks the raw list without the lookup, so there is no system list fallback and the stored
  // order is kept. Each step advances by the size PropertyReadEntry reports for the entry.
  std::vector<ListEntry> Entries;
  const uint8_t *Entry = Blob() + Offset;
  PropertyEntry Current;
  while (PropertyReadEntry(Entry, &Current) == RES_OK) {
    std::string Key;
    // The top bit tells the two key kinds apart: 0x8000001F is the name at offset 31, while a
    // plain 31 is numeric ID 31 and becomes "#31".
    if ((Current.NameWord & PROP_NAME_IS_OFFSET) != 0) {
      const char *Name = PropertyNameAt(Blob(), Current.NameWord & PROP_NAME_MASK);
      // An offset outside the name section yields null, which must not reach std::string. The "?"
      // makes the key comparison fail instead.
      Key = Name != nullptr ? Name : "?";
    } else {
      Key = "#" + std::to_string(Current.NameWord);
    }
    Entries.push_back({Key, Current.Type, PropertyReadWord(Entry + PROP_ENTRY_VALUE)});
    Entry += Current.Size;
  }
  // The loop stops at whatever PropertyReadEntry refuses, be it the end marker or a bad type. This
  // check tells a complete list from one cut short.
  EXPECT_EQ(Current.TypeWord, PROP_LIST_END);
  return Entries;
}

std::vector<std::string> KeysOf(const std::vector<ListEntry> &Entries) {
  std::vector<std::string> Keys;
  for (const ListEntry &Each : Entries) {
    Keys.push_back(Each.Key);
  }
  return Keys;
}

// Helpers that read through the service table. They return values, so they can use only EXPECT:
// after a failure the test goes on with whatever the zero-initialised record holds.
class TargetConfigTest : public DriverTest {
 protected:
  PropertyHandle ById(uint32_t DeviceId) {
    PropertyHandle Handle = {};
    EXPECT_EQ(Funcs().GetPropertyHandle(DeviceId, &Handle), RES_OK) << std::hex << DeviceId;
    return Handle;
  }
  PropertyHandle ByName(const char *Name) {
    PropertyHandle Handle = {};
    EXPECT_EQ(Funcs().GetPropertyHandleByName(Name, &Handle), RES_OK) << Name;
    return Handle;
  }
  // Id matters only when Name is null, since a lookup by name ignores it. Failures are labelled
  // with the name or "#ID" accordingly.
  PropertyValue Get(const PropertyHandle &Handle, const char *Name, uint32_t Id = 0) {
    PropertyValue Value = {};
    EXPECT_EQ(Funcs().GetPropertyValue(&Handle, Name, Id, &Value), RES_OK)
        << (Name != nullptr ? Name : "#" + std::to_string(Id));
    return Value;
  }
  uint32_t U32(uint32_t DeviceId, const char *Name) {
    const PropertyValue Value = Get(ById(DeviceId), Name);
    EXPECT_EQ(Value.Type, VALUE_UINT32) << Name;
    EXPECT_EQ(Value.Length, 4u) << Name;
    return Value.Value.UInt32;
  }
  std::string String(uint32_t DeviceId, const char *Name) {
    const PropertyValue Value = Get(ById(DeviceId), Name);
    EXPECT_EQ(Value.Type, VALUE_STRING_PTR) << Name;
    // Length excludes the terminating NUL. The type is tested again because EXPECT does not stop
    // the function, and the pointer may be read as a string only for this type.
    return Value.Type == VALUE_STRING_PTR ? std::string(Value.Value.String, Value.Length) : "";
  }
  std::vector<uint32_t> Words(uint32_t DeviceId, const char *Name) {
    const PropertyValue Value = Get(ById(DeviceId), Name);
    EXPECT_EQ(Value.Type, VALUE_WORDS_PTR) << Name;
    // Length counts words, not bytes: the two-word "TargetCfg" reports 2.
    return std::vector<uint32_t>(Value.Value.Words, Value.Value.Words + Value.Length);
  }
  // A structure is reported with the same type as a word array, but with a Length of 8 whatever
  // its real extent. Length therefore cannot bound a walk over the records; the base map relies on
  // null names instead.
  const void *Struct(const PropertyHandle &Handle, const char *Name, uint32_t Id = 0) {
    const PropertyValue Value = Get(Handle, Name, Id);
    EXPECT_EQ(Value.Type, VALUE_WORDS_PTR);
    EXPECT_EQ(Value.Length, 8u);
    return Value.Value.Struct;
  }
  const BaseMapRegion *BaseMap() {
    return static_cast<const BaseMapRegion *>(Struct(ById(BASE_MAP), "BaseMap"));
  }
};

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

TEST(TargetLayout, HeaderDeviceTableAndNamedDevices) {
  // The 29 device pairs of 8 bytes take 232 bytes, which leaves 24 of the 0x100 bytes before the
  // names: the size of the six header words read here.
  EXPECT_EQ(Word(PROP_HDR_TOTAL_SIZE), 0x35A4u);
  EXPECT_EQ(Word(PROP_HDR_NAMES), 0x100u);
  EXPECT_EQ(Word(PROP_HDR_STRINGS), 0xEA8u);
  // Equal offsets for the byte and word sections mean that this database stores no byte arrays.
  EXPECT_EQ(Word(PROP_HDR_BYTES), 0x12D4u);
  // The word section runs to the system list at 0x13D0, 252 bytes or 63 words. Each array has one
  // leading word: 12 I2C arrays of 2 take 36 words, 12 SPI arrays of 1 take 24 and "TargetCfg"
  // takes 3.
  EXPECT_EQ(Word(PROP_HDR_WORDS), 0x12D4u);
  // Fatal, because the loop below reads exactly 29 table pairs.
  ASSERT_EQ(Word(PROP_HDR_DEVICE_COUNT), 29u);

  // The table order is the system list, 12 I2C controllers, four single devices and 12 SPI
  // controllers: 1 + 12 + 4 + 12 = 29.
  std::vector<uint32_t> Expected = {SYSTEM};
  Expected.insert(Expected.end(), I2C_IDS, I2C_IDS + 12);
  Expected.insert(Expected.end(), {BASE_MAP, CLOCKS, CHIP_INFO, MESSAGE_BUFFER});
  Expected.insert(Expected.end(), SPI_IDS, SPI_IDS + 12);
  std::vector<uint32_t> Stored;
  std::vector<uint32_t> Offsets;
  for (uint32_t Index = 0; Index < 29; ++Index) {
    // Each pair holds the device ID in its first word and the offset of its list in the second.
    Stored.push_back(Word(PROP_HDR_DEVICE_TABLE + 8 * Index));
    Offsets.push_back(Word(PROP_HDR_DEVICE_TABLE + 8 * Index + 4));
  }
  EXPECT_EQ(Stored, Expected);
  EXPECT_EQ(Offsets[0], 0x13D0u);  // the system list follows the word arrays

  // The offsets follow from the property counts, at 12 bytes an entry plus a 4-byte end marker.
  // "/pmic/target" has 29 entries, so its list takes 352 bytes (0x160) and 0x25CC + 0x160 gives
  // 0x272C, where "/pmic/common" begins.
  struct {
    const char *Name;
    uint32_t Hash;
    uint32_t Offset;
    size_t Properties;
  } const Named[] = {
      {"/core/hwengines/adc", 0x4C9E130B, 0x1404, 2},
      {"/core/hwengines/adc/pmic_0/vadc", 0xD70DEC5F, 0x1420, 1},
      {"/core/hwengines/adc/pmic_1/vadc", 0xD9631500, 0x1430, 1},
      {"/pmic/target", 0xC282CD53, 0x25CC, 29},
      {"/pmic/common", 0x9BD5CE95, 0x272C, 38},
      {"/core/hwengines/tsens", 0xEDCF2430, 0x28F8, 2},
  };
  // Fatal, so that neither Entries nor Named is indexed past its end.
  ASSERT_EQ(gPropertyDatabase.Count, 6u);
  for (uint32_t Index = 0; Index < 6; ++Index) {
    const StringDeviceEntry &Entry = gPropertyDatabase.Entries[Index];
    EXPECT_STREQ(Entry.Name, Named[Index].Name);
    EXPECT_EQ(Entry.Hash, Named[Index].Hash) << Entry.Name;
    EXPECT_EQ(Entry.PropListOffset, Named[Index].Offset) << Entry.Name;
    EXPECT_EQ(Entry.Driver, nullptr);
    EXPECT_EQ(Entry.Reserved0 | Entry.Reserved1, 0u);
    EXPECT_EQ(ReadList(Entry.PropListOffset).size(), Named[Index].Properties) << Entry.Name;
  }
  // The last list (bus index 11's SPI controller) ends the blob.
  EXPECT_EQ(Offsets[28] + 22 * 12 + 4, 0x35A4u);
}

TEST(TargetLayout, SectionsAndTotals) {
  // Sets count distinct offsets, while StringEntries counts the entries that refer to them. The
  // gap between 84 entries and 52 offsets shows that strings are shared.
  std::set<uint32_t> NameOffsets;
  std::set<uint32_t> StringOffsets;
  std::set<uint32_t> WordOffsets;
  std::map<uint32_t, int> IdTypes;
  int StringEntries = 0;
  for (uint32_t Index = 0; Index < 29; ++Index) {
    for (const ListEntry &Each : ReadList(Word(PROP_HDR_DEVICE_TABLE + 8 * Index + 4))) {
      ++IdTypes[Each.Type];
      if (Each.Type == ENTRY_STRING) {
        StringOffsets.insert(Each.Value);
        ++StringEntries;
      }
      if (Each.Type == ENTRY_WORDS) {
        WordOffsets.insert(Each.Value);
      }
    }
  }
  // The totals add up from the lists checked below. Strings are 4 for each I2C and 3 for each SPI
  // controller, 48 + 36 = 84; structures are 113 in the clock list plus the base map; word arrays
  // are 12 + 12 + 1.
  EXPECT_EQ(IdTypes,
            (std::map<uint32_t, int>{
                {ENTRY_UINT32, 414}, {ENTRY_STRING, 84}, {ENTRY_STRUCT, 114}, {ENTRY_WORDS, 25}}));
  EXPECT_EQ(StringEntries, 84);
  EXPECT_EQ(StringOffsets.size(), 52u);
  EXPECT_EQ(WordOffsets.size(), 25u);

  int NamedProperties = 0;
  for (uint32_t Index = 0; Index < gPropertyDatabase.Count; ++Index) {
    for (const ListEntry &Each : ReadList(gPropertyDatabase.Entries[Index].PropListOffset)) {
      EXPECT_EQ(Each.Type, ENTRY_STRUCT);
      ++NamedProperties;
    }
  }
  // The sum of the six named lists: 2 + 1 + 1 + 29 + 38 + 2.
  EXPECT_EQ(NamedProperties, 73);

  // 182 names, "NumSysWorkLoops" first and "ZelEnv" at 31, filling the name
  // section up to its padding.
  uint32_t Offset = 0;
  const uint32_t Size = 0xEA8 - 0x100;
  // A zero byte where a name should start is padding, so the walk ends there or at the end of the
  // section.
  while (Offset < Size && Blob()[0x100 + Offset] != 0) {
    const char *Name = PropertyNameAt(Blob(), Offset);
    ASSERT_NE(Name, nullptr);
    NameOffsets.insert(Offset);
    Offset += static_cast<uint32_t>(strlen(Name)) + 1;
  }
  EXPECT_EQ(NameOffsets.size(), 182u);
  // Fewer than four bytes may remain after the last name, so the rest can only be alignment
  // padding.
  EXPECT_GT(Offset + 4, Size);
  EXPECT_STREQ(PropertyNameAt(Blob(), 0), "NumSysWorkLoops");
  // "NumSysWorkLoops" takes 16 bytes with its NUL and "FixedMemLength" takes 15, which puts the
  // third name at 31.
  EXPECT_STREQ(PropertyNameAt(Blob(), 31), "ZelEnv");
  // The second word of the system list's first entry: the name flag with offset 0, so a name at
  // offset 0 still differs from numeric ID 0.
  EXPECT_EQ(PropertyReadWord(Blob() + 0x13D0 + 4), 0x80000000u);

  // 131 slots: 0 to 129 used, 130 null.
  for (uint32_t Index = 0; Index < 130; ++Index) {
    EXPECT_NE(gPropertyDatabase.StructureTable[Index], nullptr) << Index;
  }
  EXPECT_EQ(gPropertyDatabase.StructureTable[130], nullptr);
}

// ---------------------------------------------------------------------------
// Content
// ---------------------------------------------------------------------------

TEST_F(TargetConfigTest, SystemList) {
  // ReadList keeps the stored order, so moving a property within the list fails here even if its
  // value stays the same.
  EXPECT_EQ(KeysOf(ReadList(ById(SYSTEM).ListOffset)),
            (std::vector<std::string>{"NumSysWorkLoops", "FixedMemLength", "ZelEnv", "TargetCfg"}));
  EXPECT_EQ(U32(SYSTEM, "NumSysWorkLoops"), 0u);
  EXPECT_EQ(U32(SYSTEM, "FixedMemLength"), 0u);
  EXPECT_EQ(U32(SYSTEM, "ZelEnv"), 0x103u);
  EXPECT_EQ(Words(SYSTEM, "TargetCfg"), (std::vector<uint32_t>{CHIP_NUMBER, 0x2070}));
  EXPECT_EQ(U32(CHIP_INFO, "ChipIdOverride"), CHIP_NUMBER);

  // Only the system list holds these: every device finds them through it.
  for (uint32_t Index = 0; Index < 29; ++Index) {
    // IDs come from the stored table, so device 0 is queried too; it finds the keys in its own
    // list, the other 28 through the fallback.
    const uint32_t Device = Word(PROP_HDR_DEVICE_TABLE + 8 * Index);
    EXPECT_EQ(U32(Device, "ZelEnv"), 0x103u) << std::hex << Device;
    EXPECT_EQ(Words(Device, "TargetCfg").size(), 2u) << std::hex << Device;
    EXPECT_EQ(U32(Device, "NumSysWorkLoops"), 0u) << std::hex << Device;
  }
  // Through the numeric list of "/pmic/common" too: the numeric entry 31
  // does not stand for the name at offset 31.
  const PropertyValue Value = Get(ByName("/pmic/common"), "ZelEnv");
  EXPECT_EQ(Value.Type, VALUE_UINT32);
  EXPECT_EQ(Value.Value.UInt32, 0x103u);
}

TEST_F(TargetConfigTest, I2cControllers) {
  // In stored order. All twelve controllers must have exactly these keys, none missing and none
  // extra.
  const std::vector<std::string> Keys = {"CHIP_BUS_INDEX",
                                         "CHIP_IRQ_ID",
                                         "CHIP_IRQ_TRIGGER_CFG",
                                         "CHIP_APP_CLK_NAME",
                                         "CHIP_APP_CLK_FREQ_KHZ",
                                         "CHIP_HCLK_NAME",
                                         "CHIP_PERIPH_SS_BASE_NAME",
                                         "CHIP_BLOCK_OFFSET",
                                         "CHIP_GPIO_CONFIG_ARR",
                                         "CHIP_BAM_PHYS_ADDR",
                                         "CHIP_BAM_INTRERRUPT_ID",
                                         "CHIP_VOR_OUTPUT_BAM_PIPE_NUM",
                                         "CHIP_VOR_INPUT_BAM_PIPE_NUM",
                                         "SW_DEVICE_NAME",
                                         "SW_USE_POLLING_MODE",
                                         "SW_DISABLE_PM",
                                         "SW_USE_BAM",
                                         "SW_BAM_THRESHOLD",
                                         "IsRemotable"};
  const PropertyHandle Clocks = ById(CLOCKS);
  // Collects the structure address each bus's core clock leads to; a set of size one proves that
  // they coincide.
  std::set<const void *> CoreClockDescriptors;
  for (uint32_t Bus = 0; Bus < 12; ++Bus) {
    SCOPED_TRACE("I2C bus " + std::to_string(Bus));
    const uint32_t Id = I2C_IDS[Bus];
    // Buses 0 to 5 and 6 to 11 form two groups with their own block bases, BAM addresses and bus
    // clocks.
    const bool Second = Bus >= 6;
    EXPECT_EQ(KeysOf(ReadList(ById(Id).ListOffset)), Keys);
    EXPECT_EQ(U32(Id, "CHIP_BUS_INDEX"), Bus);
    EXPECT_EQ(U32(Id, "CHIP_IRQ_ID"), 127 + Bus);
    EXPECT_EQ(U32(Id, "CHIP_IRQ_TRIGGER_CFG"), 2u);
    EXPECT_EQ(U32(Id, "CHIP_APP_CLK_FREQ_KHZ"), 19200u);
    EXPECT_EQ(String(Id, "CHIP_PERIPH_SS_BASE_NAME"), "PERIPH_SS");
    // Blocks lie 0x1000 apart within a group: bus 5 is at 0x17A000 and bus 7 at 0x1B6000.
    EXPECT_EQ(U32(Id, "CHIP_BLOCK_OFFSET"),
              Second ? 0x1B5000 + 0x1000 * (Bus - 6) : 0x175000 + 0x1000 * Bus);
    EXPECT_EQ(Words(Id, "CHIP_GPIO_CONFIG_ARR").size(), 2u);
    EXPECT_EQ(U32(Id, "CHIP_BAM_PHYS_ADDR"), Second ? 0x7584000u : 0x7544000u);
    EXPECT_EQ(U32(Id, "CHIP_BAM_INTRERRUPT_ID"), Second ? 271u : 270u);
    // Pipe numbers restart with each group, output even and input odd: bus 8 is third in its group
    // and gets 12 + 2 * 2 = 16 and 17.
    EXPECT_EQ(U32(Id, "CHIP_VOR_OUTPUT_BAM_PIPE_NUM"), 12 + 2 * (Bus % 6));
    EXPECT_EQ(U32(Id, "CHIP_VOR_INPUT_BAM_PIPE_NUM"), 13 + 2 * (Bus % 6));
    // Device names count from 1 while buses count from 0, so bus 0 is "/dev/i2c1".
    EXPECT_EQ(String(Id, "SW_DEVICE_NAME"), "/dev/i2c" + std::to_string(Bus + 1));
    EXPECT_EQ(U32(Id, "SW_USE_POLLING_MODE"), 1u);
    EXPECT_EQ(U32(Id, "SW_DISABLE_PM"), 1u);
    EXPECT_EQ(U32(Id, "SW_USE_BAM"), 0u);
    EXPECT_EQ(U32(Id, "SW_BAM_THRESHOLD"), 1024u);
    EXPECT_EQ(U32(Id, "IsRemotable"), 1u);

    // The core clock's name is a key of the clock list; the bus clock's not.
    const std::string Core = String(Id, "CHIP_APP_CLK_NAME");
    CoreClockDescriptors.insert(Struct(Clocks, Core.c_str()));
    const std::string Bus2 = String(Id, "CHIP_HCLK_NAME");
    PropertyValue Value;
    // Calls the service directly because the Get helper expects success. The miss also covers the
    // system list, which the lookup tries before giving up.
    EXPECT_EQ(Funcs().GetPropertyValue(&Clocks, Bus2.c_str(), 0, &Value), RES_NOT_FOUND);
  }
  EXPECT_EQ(CoreClockDescriptors.size(), 1u);  // the twelve share one descriptor
  EXPECT_EQ(String(0x020000CB, "SW_DEVICE_NAME"), "/dev/i2c12");
  // Buses 0 and 6 stand for the two groups, whose bus clocks have different names.
  EXPECT_NE(String(I2C_IDS[0], "CHIP_HCLK_NAME"), String(I2C_IDS[6], "CHIP_HCLK_NAME"));
}

TEST_F(TargetConfigTest, SpiControllers) {
  const std::vector<std::string> Keys = {"num_devices",
                                         "CHIP_BUS_INDEX",
                                         "CHIP_IRQ_ID",
                                         "CHIP_IRQ_TRIGGER_CFG",
                                         "CHIP_APP_CLK_NAME",
                                         "CHIP_HCLK_NAME",
                                         "CHIP_PERIPH_SS_BASE_NAME",
                                         "CHIP_PERIPH_SS_BASE",
                                         "CHIP_BLOCK_OFFSET",
                                         "gpio_sig_spi_clk",
                                         "gpio_sig_spi_cs",
                                         "gpio_sig_spi_mosi",
                                         "gpio_sig_spi_miso",
                                         "SW_USE_POLLING_MODE",
                                         "SW_DISABLE_PM",
                                         "SW_ENABLE_BAM",
                                         "BAM_BLSP_ID",
                                         "BAM_BLOCK_OFFSET",
                                         "BAM_INTRERRUPT_ID",
                                         "BAM_MAX_PIPE_PAIR",
                                         "BAM_TX_PIPE_NUM",
                                         "BAM_RX_PIPE_NUM"};
  const PropertyHandle Clocks = ById(CLOCKS);
  std::set<const void *> CoreClockDescriptors;
  for (uint32_t Bus = 0; Bus < 12; ++Bus) {
    SCOPED_TRACE("SPI bus " + std::to_string(Bus));
    const uint32_t Id = SPI_IDS[Bus];
    const bool Second = Bus >= 6;
    EXPECT_EQ(KeysOf(ReadList(ById(Id).ListOffset)), Keys);
    EXPECT_EQ(U32(Id, "num_devices"), 12u);
    EXPECT_EQ(U32(Id, "CHIP_BUS_INDEX"), Bus);
    // Interrupts are not continuous across the groups: bus 5 has 69 and bus 6 has 80.
    EXPECT_EQ(U32(Id, "CHIP_IRQ_ID"), Second ? 80 + (Bus - 6) : 64 + Bus);
    EXPECT_EQ(U32(Id, "CHIP_IRQ_TRIGGER_CFG"), 2u);
    EXPECT_EQ(String(Id, "CHIP_PERIPH_SS_BASE_NAME"), "PERIPH_SS");
    EXPECT_EQ(U32(Id, "CHIP_PERIPH_SS_BASE"), 0x7400000u);
    // The SPI and I2C controllers with the same bus index share one block offset and one bus
    // clock, so changing either device alone breaks this match.
    EXPECT_EQ(U32(Id, "CHIP_BLOCK_OFFSET"), U32(I2C_IDS[Bus], "CHIP_BLOCK_OFFSET"));
    EXPECT_EQ(String(Id, "CHIP_HCLK_NAME"), String(I2C_IDS[Bus], "CHIP_HCLK_NAME"));
    EXPECT_EQ(Words(Id, "gpio_sig_spi_cs").size(), 1u);
    EXPECT_EQ(U32(Id, "SW_USE_POLLING_MODE"), 1u);
    EXPECT_EQ(U32(Id, "SW_DISABLE_PM"), 1u);
    EXPECT_EQ(U32(Id, "SW_ENABLE_BAM"), 0u);
    EXPECT_EQ(U32(Id, "BAM_BLSP_ID"), Second ? 2u : 1u);
    EXPECT_EQ(U32(Id, "BAM_BLOCK_OFFSET"), Second ? 0x144000u : 0x104000u);
    EXPECT_EQ(U32(Id, "BAM_INTRERRUPT_ID"), Second ? 56u : 55u);
    EXPECT_EQ(U32(Id, "BAM_MAX_PIPE_PAIR"), 12u);
    EXPECT_EQ(U32(Id, "BAM_TX_PIPE_NUM"), 12 + 2 * (Bus % 6));
    EXPECT_EQ(U32(Id, "BAM_RX_PIPE_NUM"), 13 + 2 * (Bus % 6));
    const std::string Core = String(Id, "CHIP_APP_CLK_NAME");
    // Unlike the bus clock, the core clock is the controller's own: the SPI name must differ from
    // the I2C name on the same bus.
    EXPECT_NE(Core, String(I2C_IDS[Bus], "CHIP_APP_CLK_NAME"));
    CoreClockDescriptors.insert(Struct(Clocks, Core.c_str()));
  }
  EXPECT_EQ(CoreClockDescriptors.size(), 1u);
}

TEST_F(TargetConfigTest, ChipInformationAndMessageBuffer) {
  // A vector of pairs, not a map, because the order is compared too. Each _SHFT is the position of
  // the lowest set bit of its _BMSK: 0x3C00 goes with 10, and 0x0FFFF000 with 12.
  const std::vector<std::pair<std::string, uint32_t>> Expected = {
      {"ChipIdOverride", CHIP_NUMBER},    {"HWREVNUM_PHYS_ADDR", 0x1010000},
      {"HWREVNUM_OFFSET", 0x141010},      {"SOC_HW_VERSION_PHYS_ADDR", 0x7A0000},
      {"SOC_HW_VERSION_OFFSET", 0x8000},  {"FOUNDRY_PHYS_ADDR", 0x70000},
      {"FOUNDRY_OFFSET", 0x1C4},          {"SERIAL_NUM_OFFSET", 0x4138},
      {"PARTNUM_BMSK", 0x0FFFF000},       {"PARTNUM_SHFT", 12},
      {"VERSION_ID_BMSK", 0xF0000000},    {"VERSION_ID_SHFT", 28},
      {"VARNOLIX_MFG_ID_BMSK", 0xFFE},    {"VARNOLIX_MFG_ID_SHFT", 1},
      {"MAJOR_VERSION_BMSK", 0xFF00},     {"MAJOR_VERSION_SHFT", 8},
      {"MINOR_VERSION_BMSK", 0xFF},       {"MINOR_VERSION_SHFT", 0},
      {"FOUNDRY_BMSK", 0x3C00},           {"FOUNDRY_SHFT", 10},
      {"TORVEX_CHIP_ID_BMSK", 0xFFFF},    {"TORVEX_CHIP_ID_SHFT", 0},
      {"FAMILY_NUMBER_BMSK", 0xF0000000}, {"FAMILY_NUMBER_SHFT", 28},
      {"DEVICE_NUMBER_BMSK", 0x0FFF0000}, {"DEVICE_NUMBER_SHFT", 16},
  };
  const std::vector<ListEntry> List = ReadList(ById(CHIP_INFO).ListOffset);
  // Fatal, since the loop uses one index for both lists.
  ASSERT_EQ(List.size(), Expected.size());
  for (size_t Index = 0; Index < List.size(); ++Index) {
    EXPECT_EQ(List[Index].Key, Expected[Index].first);
    EXPECT_EQ(List[Index].Type, ENTRY_UINT32);
    // Reads the value through the service as well, so the stored entry and the lookup by name are
    // both covered.
    EXPECT_EQ(U32(CHIP_INFO, Expected[Index].first.c_str()), Expected[Index].second)
        << Expected[Index].first;
  }

  EXPECT_EQ(KeysOf(ReadList(ById(MESSAGE_BUFFER).ListOffset)),
            (std::vector<std::string>{"rpm_buffer_addr"}));
  const uint32_t Address = U32(MESSAGE_BUFFER, "rpm_buffer_addr");
  EXPECT_EQ(Address, 0x6BF80u);
  const BaseMapRegion *Region = BaseMap();
  // Stops at the named region or at the terminator. The fatal check after it keeps the terminator
  // from being taken for a match.
  while (Region->Name != nullptr && std::string(Region->Name) != "RPM_MSG_RAM") {
    ++Region;
  }
  ASSERT_NE(Region->Name, nullptr);
  EXPECT_EQ(Region->PhysicalBase, 0x68000u);
  EXPECT_EQ(Region->Size, 0x8000u);
  // The region covers 0x68000 up to but not including 0x70000, and the buffer address 0x6BF80 lies
  // inside.
  EXPECT_GE(Address, Region->PhysicalBase);
  EXPECT_LT(Address, Region->PhysicalBase + Region->Size);
}

TEST_F(TargetConfigTest, RegisterBaseMap) {
  EXPECT_EQ(KeysOf(ReadList(ById(BASE_MAP).ListOffset)), (std::vector<std::string>{"BaseMap"}));
  const BaseMapRegion *Regions = BaseMap();
  EXPECT_EQ(static_cast<const void *>(Regions), gPropertyDatabase.StructureTable[4]);

  int Count = 0;
  int Modules = 0;
  int FourGiB = 0;
  // Starting from 0 with a strict comparison, this requires a nonzero first base and ascending
  // bases without duplicates.
  uint64_t Previous = 0;
  const BaseMapRegion *PeriphSs = nullptr;
  // Declared outside the loop so that it is left on the terminating record, whose fields are
  // checked afterwards.
  const BaseMapRegion *Region = Regions;
  for (; Region->Name != nullptr; ++Region, ++Count) {
    SCOPED_TRACE(Region->Name);
    EXPECT_GT(Region->PhysicalBase, Previous);
    Previous = Region->PhysicalBase;
    // The map is an identity mapping: virtual and physical bases are equal.
    EXPECT_EQ(Region->VirtualBase, Region->PhysicalBase);
    // This size is one more than 32 bits can hold; a truncated field would read 0 and the count of
    // four would fail.
    FourGiB += Region->Size == 0x100000000ull ? 1 : 0;
    if (std::string(Region->Name) == "PERIPH_SS") {
      PeriphSs = Region;
    }
    ASSERT_NE(Region->Modules, nullptr);
    const BaseMapModule *Module = Region->Modules;
    for (; Module->Name != nullptr; ++Module, ++Modules) {
      // Written as end against size, so a module may reach the region's end but not pass it.
      EXPECT_LE(Module->Offset + Module->Size, Region->Size) << Module->Name;
    }
    // The inner loop leaves Module on the terminator, which must be zero beyond its null name.
    EXPECT_EQ(Module->Offset | Module->Size, 0u);
  }
  EXPECT_EQ(Count, 80);
  EXPECT_EQ(Modules, 1272);
  EXPECT_EQ(FourGiB, 4);
  EXPECT_EQ(Regions[0].PhysicalBase, 0x20000u);
  EXPECT_EQ(Regions[79].PhysicalBase, 0x10000000u);
  EXPECT_EQ(Region->PhysicalBase | Region->Size | Region->VirtualBase, 0u);
  EXPECT_EQ(Region->Modules, nullptr);

  ASSERT_NE(PeriphSs, nullptr);
  EXPECT_EQ(PeriphSs->PhysicalBase, 0x7400000u);
  EXPECT_EQ(PeriphSs->Size, 0x400000u);
  int PeriphModules = 0;
  while (PeriphSs->Modules[PeriphModules].Name != nullptr) {
    ++PeriphModules;
  }
  EXPECT_EQ(PeriphModules, 83);
  // Every serial controller's block offset lies in a module of PERIPH_SS.
  for (uint32_t Bus = 0; Bus < 12; ++Bus) {
    // Only the I2C offsets are read here; the SPI test requires the same offsets for its
    // controllers.
    const uint32_t Offset = U32(I2C_IDS[Bus], "CHIP_BLOCK_OFFSET");
    bool Inside = false;
    for (const BaseMapModule *Module = PeriphSs->Modules; Module->Name != nullptr; ++Module) {
      // The range is half-open: an offset equal to a module's end belongs to the next one.
      Inside |= Offset >= Module->Offset && Offset < Module->Offset + Module->Size;
    }
    EXPECT_TRUE(Inside) << Bus;
  }
}

TEST_F(TargetConfigTest, ClockConfiguration) {
  const PropertyHandle Clocks = ById(CLOCKS);
  const std::vector<ListEntry> List = ReadList(Clocks.ListOffset);
  // One "ClockSources" entry, 103 clock keys and 9 tables make 113. Fatal, because fixed positions
  // are indexed below.
  ASSERT_EQ(List.size(), 113u);
  for (const ListEntry &Each : List) {
    EXPECT_EQ(Each.Type, ENTRY_STRUCT) << Each.Key;
  }
  EXPECT_EQ(List[0].Key, "ClockSources");
  EXPECT_EQ(List[0].Value, 5u);

  // 103 clock keys: lower case, ending in "_clk", on 46 descriptors 6-51.
  std::set<uint32_t> Descriptors;
  // Holds two sets for each kind: under "_i2c" the distinct descriptor indices, under "_i2c keys"
  // the list positions that use them.
  std::map<std::string, std::set<uint32_t>> Kinds;
  for (size_t Index = 1; Index <= 103; ++Index) {
    const std::string &Key = List[Index].Key;
    EXPECT_EQ(Key.substr(Key.size() - 4), "_clk");
    for (char C : Key) {
      EXPECT_FALSE(C >= 'A' && C <= 'Z') << Key;
    }
    Descriptors.insert(List[Index].Value);
    for (const char *Kind : {"_i2c", "_spi", "_uart"}) {
      if (Key.find(Kind) != std::string::npos) {
        Kinds[Kind].insert(List[Index].Value);
        Kinds[std::string(Kind) + " keys"].insert(static_cast<uint32_t>(Index));
      }
    }
  }
  // Together with the lowest and highest index this proves a range without gaps: 6 to 51 holds
  // exactly 46 numbers.
  EXPECT_EQ(Descriptors.size(), 46u);
  EXPECT_EQ(*Descriptors.begin(), 6u);
  EXPECT_EQ(*Descriptors.rbegin(), 51u);
  for (const char *Kind : {"_i2c", "_spi", "_uart"}) {
    // Twelve keys of each kind lead to a single descriptor, so editing that descriptor affects all
    // twelve clocks.
    EXPECT_EQ(Kinds[Kind].size(), 1u) << Kind;
    EXPECT_EQ(Kinds[std::string(Kind) + " keys"].size(), 12u) << Kind;
  }

  const std::vector<std::string> Tables = {
      "AVSData",           "ClockLogDefaults",      "SuppressibleList",
      "ClockAlwaysOnList", "RefCountSuspendedList", "ForceMemCoreAndPeriphList",
      "BISTExceptions",    "ExcludeFromBist",       "ClockInitFlags"};
  for (size_t Index = 0; Index < Tables.size(); ++Index) {
    // The tables follow the clock keys: positions 104 to 112 map to structures 52 to 60, right
    // after the last clock descriptor.
    EXPECT_EQ(List[104 + Index].Key, Tables[Index]);
    EXPECT_EQ(List[104 + Index].Value, 52 + Index);
    EXPECT_EQ(Struct(Clocks, Tables[Index].c_str()), gPropertyDatabase.StructureTable[52 + Index]);
  }
}

TEST_F(TargetConfigTest, NamedDevicesAndTheirStructures) {
  const PropertyHandle Adc = ByName("/core/hwengines/adc");
  EXPECT_EQ(Struct(Adc, "ADC_BSP"), gPropertyDatabase.StructureTable[0]);
  EXPECT_EQ(Struct(Adc, "ADC_BSP_KAVRO_ORLAN_TESSIN"), gPropertyDatabase.StructureTable[1]);
  EXPECT_EQ(Struct(ByName("/core/hwengines/adc/pmic_0/vadc"), "VADC_BSP"),
            gPropertyDatabase.StructureTable[2]);
  EXPECT_EQ(Struct(ByName("/core/hwengines/adc/pmic_1/vadc"), "VADC_BSP"),
            gPropertyDatabase.StructureTable[3]);
  const PropertyHandle Tsens = ByName("/core/hwengines/tsens");
  EXPECT_EQ(Struct(Tsens, "TSENS_BSP"), gPropertyDatabase.StructureTable[128]);
  EXPECT_EQ(Struct(Tsens, "TSENS_BSP_V1"), gPropertyDatabase.StructureTable[129]);

  // Numeric IDs in stored order, which is not sorted. Position matters, because it decides which
  // structure each ID is expected to reach.
  const std::vector<uint32_t> Target = {102, 104, 105, 107, 108, 116, 109, 110, 112, 114,
                                        115, 111, 132, 127, 36,  29,  33,  43,  133, 113,
                                        126, 49,  50,  131, 120, 121, 122, 123, 124};
  const std::vector<uint32_t> Common = {53, 25, 26, 46, 27, 28, 30, 55, 31, 44, 45, 2,  3,
                                        4,  1,  22, 23, 32, 6,  40, 7,  9,  10, 11, 12, 13,
                                        14, 41, 15, 17, 18, 19, 20, 21, 24, 42, 48, 58};
  // Runs on across both devices without a reset: "/pmic/target" takes slots 61 to 89 and
  // "/pmic/common" 90 to 127.
  uint32_t Index = 61;
  for (const auto &Device :
       {std::make_pair("/pmic/target", Target), std::make_pair("/pmic/common", Common)}) {
    const PropertyHandle Handle = ByName(Device.first);
    const std::vector<ListEntry> List = ReadList(Handle.ListOffset);
    ASSERT_EQ(List.size(), Device.second.size());
    for (size_t Entry = 0; Entry < List.size(); ++Entry, ++Index) {
      EXPECT_EQ(List[Entry].Key, "#" + std::to_string(Device.second[Entry]));
      EXPECT_EQ(List[Entry].Type, ENTRY_STRUCT);
      // A null name selects lookup by ID; the address returned must be that of the slot in step
      // with the list position.
      EXPECT_EQ(Struct(Handle, nullptr, Device.second[Entry]),
                gPropertyDatabase.StructureTable[Index]);
    }
  }
  // 61 + 29 + 38 = 128, the slot where the "TSENS_BSP" structure checked above begins.
  EXPECT_EQ(Index, 128u);
}

}  // namespace
