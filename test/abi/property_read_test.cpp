// The typed reads of zelsys/property_read.h: a value of every kind read as
// every kind, over a database that zelcfg compiles, through a table whose
// property slots run the driver's lookup on it; then through the driver's
// own service table over the target's database.
#include "zelsys/property_read.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/lookup.h"
#include "sim/driver_fixture.h"
#include "target_config.h"
#include "zelcfg/database.h"

namespace {

const char FIXTURE[] = R"(
types:
  - name: Pair
    fields: [[A, u32], [B, u32]]
structures:
  - name: OnePair
    type: Pair
    value: [1, 2]
  - name: Pairs
    type: "Pair[]"
    value: [[1, 2], [3, 4], [0, 5]]
devices:
  - id: 0
    properties:
      - [Fallback, u32, 9]
  - id: 0x10
    properties:
      - [U32, u32, 0xDEADBEEF]
      - [U64, words, [0x89ABCDEF, 0x01234567]]
      - [String, string, "hello"]
      - [Bytes, bytes, [9, 8, 7]]
      - [Inline, bytes_inline, [1, 2]]
      - [Words, words, [10, 20, 30]]
      - [Record, struct, OnePair]
      - [RecordArray, struct, Pairs]
      - [5, u32, 55]
)";

// The records of OnePair and Pairs as the emitted constant data holds them.
const uint32_t ONE_PAIR[2] = {1, 2};
const uint32_t PAIRS[8] = {1, 2, 3, 4, 0, 5, 0, 0};

const PropertyDatabase *gDatabase = nullptr;

ZelSysResult ZELSYS_API FixtureHandle(uint32_t DeviceId, PropertyHandle *Handle) {
  return PropertyGetHandle(gDatabase, DeviceId, Handle);
}

ZelSysResult ZELSYS_API FixtureValue(const PropertyHandle *Handle, const char *Name, uint32_t Id,
                                     PropertyValue *Value) {
  return PropertyGetValue(gDatabase, Handle, Name, Id, Value);
}

// One read of each kind; each returns the lookup's result and a text of
// what it read ("" when the out-parameters were left alone).
enum class Kind { U32, U64, String, Bytes, Words, Record, RecordArray };

struct Read {
  ZelSysResult Result;
  std::string Got;
};

// Show: read what the pointer points to. A read of another kind that
// succeeds (a record read as words: the stored length says 8 words, the
// record holds fewer) only says whether it wrote its out-parameters.
Read ReadAs(const ZelSysFuncTable *Table, const PropertyHandle *Props, const char *Key, Kind As,
            uint32_t Expected = 0, bool Show = true) {
  const uint32_t UNTOUCHED = 0xA5A5A5A5u;
  uint32_t Length = UNTOUCHED;
  ZelSysResult Result = RES_FAIL;
  std::string Got;
  switch (As) {
    case Kind::U32: {
      uint32_t Value = UNTOUCHED;
      Result = ZelSysReadU32(Table, Props, Key, &Value);
      Got = Value == UNTOUCHED ? "" : std::to_string(Value);
      break;
    }
    case Kind::U64: {
      uint64_t Value = UNTOUCHED;
      Result = ZelSysReadU64(Table, Props, Key, &Value);
      Got = Value == UNTOUCHED ? "" : std::to_string(Value);
      break;
    }
    case Kind::String: {
      const char *Text = nullptr;
      Result = ZelSysReadString(Table, Props, Key, &Text, &Length);
      Got = Text == nullptr ? "" : std::string(Text) + "/" + std::to_string(Length);
      break;
    }
    case Kind::Bytes: {
      const uint8_t *Bytes = nullptr;
      Result = ZelSysReadBytes(Table, Props, Key, Expected, &Bytes, &Length);
      if (!Show) {
        Got = Bytes == nullptr ? "" : "written";
      }
      for (uint32_t Index = 0; Show && Bytes != nullptr && Index < Length; ++Index) {
        Got += std::to_string(Bytes[Index]) + ",";
      }
      break;
    }
    case Kind::Words: {
      const uint32_t *Words = nullptr;
      Result = ZelSysReadWords(Table, Props, Key, Expected, &Words, &Length);
      if (!Show) {
        Got = Words == nullptr ? "" : "written";
      }
      for (uint32_t Index = 0; Show && Words != nullptr && Index < Length; ++Index) {
        Got += std::to_string(Words[Index]) + ",";
      }
      break;
    }
    case Kind::Record: {
      const uint32_t *Pair = nullptr;
      Result = ZelSysReadRecord(Table, Props, Key, &Pair);
      Got = Pair == nullptr ? "" : std::to_string(Pair[0]) + ":" + std::to_string(Pair[1]);
      break;
    }
    case Kind::RecordArray: {
      const uint32_t *Pairs = nullptr;
      uint32_t Count = UNTOUCHED;
      Result = ZelSysReadRecordArray(Table, Props, Key, 2 * sizeof(uint32_t), &Pairs, &Count);
      Got = Pairs == nullptr ? "" : std::to_string(Count) + " from " + std::to_string(Pairs[0]);
      break;
    }
  }
  // A failed read writes nothing, the optional length included.
  if (Result != RES_OK) {
    EXPECT_EQ(Length, UNTOUCHED) << Key;
  }
  return {Result, Got};
}

class PropertyReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zelcfg::Diagnostic Error;
    Db = zelcfg::Compile(FIXTURE, "fixture.yaml", &Error);
    ASSERT_NE(Db, nullptr) << Error.Format();
    // The compiled structure table points at zelcfg's own records; the
    // reads need the records as C lays them out.
    ASSERT_EQ(Db->Root.StructureTable, Db->TablePointers.data());
    ASSERT_GE(Db->TablePointers.size(), 2u);
    Db->TablePointers[0] = ONE_PAIR;  // first used by Record
    Db->TablePointers[1] = PAIRS;     // then by RecordArray
    gDatabase = &Db->Root;
    Table.GetPropertyHandle = FixtureHandle;
    Table.GetPropertyValue = FixtureValue;
    ASSERT_EQ(Table.GetPropertyHandle(0x10, &Props), RES_OK);
  }
  void TearDown() override { gDatabase = nullptr; }

  std::unique_ptr<zelcfg::CompiledDatabase> Db;
  ZelSysFuncTable Table = {};
  PropertyHandle Props = {};
};

// Each stored value read as each kind: the right kind reads the value, any
// other gives RES_BAD_PROP_TYPE (or RES_BAD_PROP_LENGTH where only the
// length is wrong) and writes nothing. Records and word arrays share the
// lookup's type: a record reads as a word array of 8 (its pointer's size),
// and an array of records as one record, which the run time cannot tell
// apart; the generated header's constants refuse those reads at compile
// time.
TEST_F(PropertyReadTest, EveryKindReadAsEveryKind) {
  const ZelSysResult TYPE = RES_BAD_PROP_TYPE;
  const ZelSysResult LENGTH = RES_BAD_PROP_LENGTH;
  // A single record read as an array would be searched past its end for
  // the all-zero record: not read here; ZELSYS_READ_RECORD_ARRAY refuses
  // it at compile time.
  const ZelSysResult UNCHECKED = 1;
  struct Row {
    const char *Key;
    // Results as U32, U64, String, Bytes, Words, Record, RecordArray.
    ZelSysResult As[7];
    const char *Got;  // what the matching kind reads
  };
  const Row Rows[] = {
      {"U32", {RES_OK, TYPE, TYPE, TYPE, TYPE, TYPE, TYPE}, "3735928559"},
      {"U64", {TYPE, RES_OK, TYPE, TYPE, RES_OK, TYPE, TYPE}, "81985529216486895"},
      {"String", {TYPE, TYPE, RES_OK, TYPE, TYPE, TYPE, TYPE}, "hello/5"},
      {"Bytes", {TYPE, TYPE, TYPE, RES_OK, TYPE, TYPE, TYPE}, "9,8,7,"},
      {"Inline", {TYPE, TYPE, TYPE, RES_OK, TYPE, TYPE, TYPE}, "1,2,"},
      {"Words", {TYPE, LENGTH, TYPE, TYPE, RES_OK, TYPE, TYPE}, "10,20,30,"},
      {"Record", {TYPE, LENGTH, TYPE, TYPE, RES_OK, RES_OK, UNCHECKED}, "1:2"},
      {"RecordArray", {TYPE, LENGTH, TYPE, TYPE, RES_OK, RES_OK, RES_OK}, "3 from 1"},
      {"#5", {RES_OK, TYPE, TYPE, TYPE, TYPE, TYPE, TYPE}, "55"},
  };
  const Kind Kinds[] = {Kind::U32,   Kind::U64,    Kind::String,     Kind::Bytes,
                        Kind::Words, Kind::Record, Kind::RecordArray};
  const Kind Matching[] = {Kind::U32,   Kind::U64,    Kind::String,      Kind::Bytes, Kind::Bytes,
                           Kind::Words, Kind::Record, Kind::RecordArray, Kind::U32};
  for (size_t RowIndex = 0; RowIndex < sizeof Rows / sizeof Rows[0]; ++RowIndex) {
    const Row &Each = Rows[RowIndex];
    for (size_t KindIndex = 0; KindIndex < 7; ++KindIndex) {
      if (Each.As[KindIndex] == UNCHECKED) {
        continue;
      }
      const Read Got = ReadAs(&Table, &Props, Each.Key, Kinds[KindIndex], 0,
                              Kinds[KindIndex] == Matching[RowIndex]);
      SCOPED_TRACE(std::string(Each.Key) + " read as kind " + std::to_string(KindIndex));
      EXPECT_EQ(Got.Result, Each.As[KindIndex]);
      if (Got.Result != RES_OK) {
        EXPECT_EQ(Got.Got, "");
      } else if (Kinds[KindIndex] == Matching[RowIndex]) {
        EXPECT_EQ(Got.Got, Each.Got);
      }
    }
  }
}

TEST_F(PropertyReadTest, LengthAskedForIsChecked) {
  EXPECT_EQ(ReadAs(&Table, &Props, "Bytes", Kind::Bytes, 3).Got, "9,8,7,");
  EXPECT_EQ(ReadAs(&Table, &Props, "Bytes", Kind::Bytes, 2).Result, RES_BAD_PROP_LENGTH);
  EXPECT_EQ(ReadAs(&Table, &Props, "Inline", Kind::Bytes, 3).Result, RES_BAD_PROP_LENGTH);
  EXPECT_EQ(ReadAs(&Table, &Props, "Words", Kind::Words, 3).Got, "10,20,30,");
  EXPECT_EQ(ReadAs(&Table, &Props, "Words", Kind::Words, 4).Result, RES_BAD_PROP_LENGTH);
  const void *Records = nullptr;
  EXPECT_EQ(ZelSysReadRecordArray(&Table, &Props, "RecordArray", 0, &Records, nullptr),
            RES_BAD_PROP_LENGTH);
  EXPECT_EQ(Records, nullptr);
}

// The lookup's own failures pass through; keys that only look like
// numeric IDs are names.
TEST_F(PropertyReadTest, LookupFailuresAndKeys) {
  EXPECT_EQ(ReadAs(&Table, &Props, "NoSuch", Kind::U32).Result, RES_NOT_FOUND);
  EXPECT_EQ(ReadAs(&Table, &Props, "Fallback", Kind::U32).Got, "9");  // the system list's
  EXPECT_EQ(ReadAs(&Table, &Props, "#6", Kind::U32).Result, RES_NOT_FOUND);
  for (const char *Key : {"#", "#5x", "#0x5", "#-5", "#2147483653", "#99999999999"}) {
    EXPECT_EQ(ReadAs(&Table, &Props, Key, Kind::U32).Result, RES_NOT_FOUND) << Key;
  }
  const PropertyHandle Cleared = {};
  EXPECT_EQ(ReadAs(&Table, &Cleared, "U32", Kind::U32).Result, RES_BAD_PROP_HANDLE);
}

#if ZELSYS_DEFAULT_BOARD
extern "C" ZelSysResult SampleReadsFromC(const ZelSysFuncTable *Table, uint32_t *Out);

using PropertyReadServiceTest = DriverTest;

// The checked forms over the target's database through the driver's own
// slots, from C++ and from C: the sample driver's properties, the system
// list's fallback, a u64, a numeric ID and an array of records.
TEST_F(PropertyReadServiceTest, CheckedReadsThroughTheServiceTable) {
  const ZelSysFuncTable *Table = &Funcs();
  PropertyHandle I2c;
  ASSERT_EQ(Table->GetPropertyHandle(ZELSYS_DEVICE_I2C0, &I2c), RES_OK);
  uint32_t Number = 0;
  EXPECT_EQ(ZELSYS_READ_U32(Table, &I2c, ZELSYS_PROP_I2C0_CHIP_IRQ_ID, &Number), RES_OK);
  EXPECT_EQ(Number, 127u);
  EXPECT_EQ(ZELSYS_READ_U32(Table, &I2c, ZELSYS_PROP_SYSTEM_ZelEnv, &Number), RES_OK);
  EXPECT_EQ(Number, 0x103u);
  uint64_t Wide = 0;
  EXPECT_EQ(ZELSYS_READ_U64(Table, &I2c, ZELSYS_PROP_I2C0_CHIP_GPIO_CONFIG_ARR, &Wide), RES_OK);
  EXPECT_EQ(Wide, 0x00018C0100018C00u);
  const char *Text = nullptr;
  EXPECT_EQ(ZELSYS_READ_STRING(Table, &I2c, ZELSYS_PROP_I2C0_SW_DEVICE_NAME, &Text, nullptr),
            RES_OK);
  EXPECT_STREQ(Text, "/dev/i2c1");

  PropertyHandle Pmic;
  ASSERT_EQ(Table->GetPropertyHandleByName(ZELSYS_DEVICE_PMIC_TARGET, &Pmic), RES_OK);
  const PmicTargetParam *Target = nullptr;
  EXPECT_EQ(ZELSYS_READ_RECORD(Table, &Pmic, ZELSYS_PROP_PMIC_TARGET_102, &Target), RES_OK);
  ASSERT_NE(Target, nullptr);
  EXPECT_EQ(Target->PeripheralType, 38u);

  PropertyHandle BaseMap;
  ASSERT_EQ(Table->GetPropertyHandle(ZELSYS_DEVICE_BASE_MAP, &BaseMap), RES_OK);
  const BaseMapRegion *Regions = nullptr;
  uint32_t Count = 0;
  EXPECT_EQ(
      ZELSYS_READ_RECORD_ARRAY(Table, &BaseMap, ZELSYS_PROP_BASE_MAP_BaseMap, &Regions, &Count),
      RES_OK);
  ASSERT_NE(Regions, nullptr);
  EXPECT_STREQ(Regions[0].Name, "BOOT_ROM");
  EXPECT_STREQ(Regions[Count - 1].Name, "EXT_MEM_WINDOW3");

  uint32_t FromC[4] = {};
  EXPECT_EQ(SampleReadsFromC(Table, FromC), RES_OK);
  EXPECT_EQ(FromC[0], 0u);      // CHIP_BUS_INDEX
  EXPECT_EQ(FromC[1], 19200u);  // CHIP_APP_CLK_FREQ_KHZ
  EXPECT_EQ(FromC[2], 9u);      // length of SW_DEVICE_NAME
  EXPECT_NE(FromC[3], 0u);      // VadcBsp channels
}

// The same slots give RES_OK and a value of another type for a read that
// the helpers refuse: each kind, a property of another kind.
TEST_F(PropertyReadServiceTest, WrongKindThroughTheServiceTable) {
  const ZelSysFuncTable *Table = &Funcs();
  PropertyHandle I2c;
  PropertyHandle Vadc;
  ASSERT_EQ(Table->GetPropertyHandle(ZELSYS_DEVICE_I2C0, &I2c), RES_OK);
  ASSERT_EQ(Table->GetPropertyHandleByName(ZELSYS_DEVICE_CORE_HWENGINES_ADC_PMIC_0_VADC, &Vadc),
            RES_OK);
  PropertyValue Raw;
  ASSERT_EQ(
      Table->GetPropertyValue(&Vadc, ZELSYS_PROP_CORE_HWENGINES_ADC_PMIC_0_VADC_VADC_BSP, 0, &Raw),
      RES_OK);  // the slot's answer, which a u32 read used to take as a number
  const struct {
    const PropertyHandle *Props;
    const char *Key;
    Kind As;
    ZelSysResult Expected;
  } Cases[] = {
      {&Vadc, ZELSYS_PROP_CORE_HWENGINES_ADC_PMIC_0_VADC_VADC_BSP, Kind::U32, RES_BAD_PROP_TYPE},
      {&I2c, ZELSYS_PROP_I2C0_CHIP_IRQ_ID, Kind::U64, RES_BAD_PROP_TYPE},
      {&I2c, ZELSYS_PROP_I2C0_CHIP_IRQ_ID, Kind::String, RES_BAD_PROP_TYPE},
      {&I2c, ZELSYS_PROP_I2C0_SW_DEVICE_NAME, Kind::Bytes, RES_BAD_PROP_TYPE},
      {&I2c, ZELSYS_PROP_I2C0_SW_DEVICE_NAME, Kind::Words, RES_BAD_PROP_TYPE},
      {&I2c, ZELSYS_PROP_I2C0_CHIP_GPIO_CONFIG_ARR, Kind::Record, RES_BAD_PROP_TYPE},
      {&I2c, ZELSYS_PROP_I2C0_CHIP_BUS_INDEX, Kind::RecordArray, RES_BAD_PROP_TYPE},
      {&Vadc, ZELSYS_PROP_CORE_HWENGINES_ADC_PMIC_0_VADC_VADC_BSP, Kind::U64, RES_BAD_PROP_LENGTH},
  };
  for (const auto &Each : Cases) {
    EXPECT_EQ(ReadAs(Table, Each.Props, Each.Key, Each.As).Result, Each.Expected) << Each.Key;
  }
}
#endif

}  // namespace
