// The lookup core over small databases that zelcfg compiles; faults that
// the compiler refuses to produce are patched into the compiled bytes.
#include "config/lookup.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/property_db.h"
#include "sim/driver_fixture.h"
#include "target_config.h"
#include "zelcfg/database.h"

namespace {

const char FIXTURE[] = R"(
types:
  - name: Pair
    fields: [[A, u32], [B, u32]]
structures:
  - name: First
    type: Pair
    value: [1, 2]
  - name: Second
    type: Pair
    value: [3, 4]
devices:
  - id: 0
    properties:
      - [Shared, u32, 7]
      - [SysOnly, string, "system"]
      - [5, u32, 55]
  - id: 0x10
    properties:
      - [Number, u32, 0xDEADBEEF]
      - [Inline, bytes_inline, [1, 2, 3]]
      - [Text, string, "hello"]
      - [Record, struct, Second]
      - [Words, words, [10, 20, 30]]
      - [Bytes, bytes, [9, 8]]
      - [Shared, u32, 8]
  - id: 0x20
  - name: /dev/numbers
    properties:
      - [1, struct, First]
      - [0, u32, 100]
)";

constexpr uint32_t DEVICE_ALL_TYPES = 0x10;
constexpr uint32_t DEVICE_EMPTY = 0x20;
// Byte offsets of the entries of device 0x10's list.
constexpr uint32_t ENTRY_NUMBER = 0;
constexpr uint32_t ENTRY_INLINE = 12;
constexpr uint32_t ENTRY_TEXT = 24;

std::unique_ptr<zelcfg::CompiledDatabase> CompileFixture(const std::string &Text) {
  zelcfg::Diagnostic Error;
  auto Db = zelcfg::Compile(Text, "fixture.yaml", &Error);
  EXPECT_NE(Db, nullptr) << Error.Format();
  return Db;
}

uint32_t Word(const uint8_t *Blob, uint32_t Offset) { return PropertyReadWord(Blob + Offset); }

void SetWord(std::vector<uint8_t> *Blob, uint32_t Offset, uint32_t Value) {
  memcpy(Blob->data() + Offset, &Value, sizeof Value);
}

class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db = CompileFixture(FIXTURE);
    ASSERT_NE(Db, nullptr);
    Root = &Db->Root;
    Blob = Db->Blob.data();
  }

  PropertyHandle Handle(uint32_t DeviceId) {
    PropertyHandle Result = {};
    EXPECT_EQ(PropertyGetHandle(Root, DeviceId, &Result), RES_OK);
    return Result;
  }

  // The value record starts out as garbage, as a caller's might: every
  // field a lookup reports, on success or failure, must be written.
  ZelSysResult Get(uint32_t DeviceId, const char *Name, uint32_t Id = 0) {
    const PropertyHandle Handle = this->Handle(DeviceId);
    memset(&Value, 0xA5, sizeof Value);
    return PropertyGetValue(Root, &Handle, Name, Id, &Value);
  }

  uint32_t ListOffset(uint32_t DeviceId) {
    return static_cast<uint32_t>(Handle(DeviceId).ListOffset);
  }

  std::unique_ptr<zelcfg::CompiledDatabase> Db;
  const PropertyDatabase *Root = nullptr;
  const uint8_t *Blob = nullptr;
  PropertyValue Value = {};
};

TEST_F(LookupTest, DecodesEveryStoredType) {
  const uint32_t List = ListOffset(DEVICE_ALL_TYPES);
  const uint8_t *Strings = Blob + Word(Blob, PROP_HDR_STRINGS);
  const uint8_t *Bytes = Blob + Word(Blob, PROP_HDR_BYTES);
  const uint8_t *Words = Blob + Word(Blob, PROP_HDR_WORDS);

  ASSERT_EQ(Get(DEVICE_ALL_TYPES, "Number"), RES_OK);
  EXPECT_EQ(Value.Type, VALUE_UINT32);
  EXPECT_EQ(Value.Length, 4u);
  EXPECT_EQ(Value.Value.Raw, 0xDEADBEEFull);  // zero-extended

  ASSERT_EQ(Get(DEVICE_ALL_TYPES, "Inline"), RES_OK);
  EXPECT_EQ(Value.Type, VALUE_BYTES_PTR);
  EXPECT_EQ(Value.Length, 3u);
  EXPECT_EQ(Value.Value.Bytes, Blob + List + ENTRY_INLINE + 9);
  EXPECT_EQ(std::vector<uint8_t>(Value.Value.Bytes, Value.Value.Bytes + 3),
            (std::vector<uint8_t>{1, 2, 3}));

  // "system" is stored first, "hello" after it.
  ASSERT_EQ(Get(DEVICE_ALL_TYPES, "Text"), RES_OK);
  EXPECT_EQ(Value.Type, VALUE_STRING_PTR);
  EXPECT_EQ(Value.Length, 5u);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(Value.Value.String), Strings + 7);
  EXPECT_STREQ(Value.Value.String, "hello");

  ASSERT_EQ(Get(DEVICE_ALL_TYPES, "Record"), RES_OK);
  EXPECT_EQ(Value.Type, VALUE_WORDS_PTR);
  EXPECT_EQ(Value.Length, 8u);
  EXPECT_EQ(Value.Value.Struct, Root->StructureTable[0]);
  EXPECT_EQ(Db->StructureAt(Value.Value.Struct)->Name, "Second");

  ASSERT_EQ(Get(DEVICE_ALL_TYPES, "Words"), RES_OK);
  EXPECT_EQ(Value.Type, VALUE_WORDS_PTR);
  EXPECT_EQ(Value.Length, 3u);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(Value.Value.Words), Words + 4);
  EXPECT_EQ(Word(Words, 0), 2u);  // last index
  EXPECT_EQ(std::vector<uint32_t>(Value.Value.Words, Value.Value.Words + 3),
            (std::vector<uint32_t>{10, 20, 30}));

  ASSERT_EQ(Get(DEVICE_ALL_TYPES, "Bytes"), RES_OK);
  EXPECT_EQ(Value.Type, VALUE_BYTES_PTR);
  EXPECT_EQ(Value.Length, 2u);
  EXPECT_EQ(Value.Value.Bytes, Bytes + 1);
  EXPECT_EQ(Bytes[0], 1u);  // last index
  EXPECT_EQ(std::vector<uint8_t>(Value.Value.Bytes, Value.Value.Bytes + 2),
            (std::vector<uint8_t>{9, 8}));
}

TEST_F(LookupTest, SystemListIsSearchedOnlyWhenTheOwnListLacksTheKey) {
  // Own value wins over the system list's.
  ASSERT_EQ(Get(DEVICE_ALL_TYPES, "Shared"), RES_OK);
  EXPECT_EQ(Value.Value.UInt32, 8u);
  // Missing from the own list: the system list answers.
  ASSERT_EQ(Get(DEVICE_EMPTY, "Shared"), RES_OK);
  EXPECT_EQ(Value.Value.UInt32, 7u);
  ASSERT_EQ(Get(DEVICE_ALL_TYPES, "SysOnly"), RES_OK);
  EXPECT_STREQ(Value.Value.String, "system");
  ASSERT_EQ(Get(DEVICE_ALL_TYPES, nullptr, 5), RES_OK);
  EXPECT_EQ(Value.Value.UInt32, 55u);
}

TEST_F(LookupTest, MissEndsAfterOneFallbackWithTheEndMarkerReported) {
  // Through device 0's own handle the system list is walked twice, once.
  for (uint32_t Device : {0u, DEVICE_ALL_TYPES, DEVICE_EMPTY}) {
    EXPECT_EQ(Get(Device, "Absent"), RES_NOT_FOUND) << Device;
    EXPECT_EQ(Value.Type, PROP_LIST_END);
    EXPECT_EQ(Value.Length, 0u);
    EXPECT_EQ(Value.Value.Raw, 0u);
  }
}

TEST_F(LookupTest, NoFallbackWithoutDeviceZero) {
  // Renumber device 0: the walk has no system list to go on with.
  SetWord(&Db->Blob, PROP_HDR_DEVICE_TABLE, 0x99);
  EXPECT_EQ(Get(DEVICE_ALL_TYPES, "SysOnly"), RES_NOT_FOUND);
  EXPECT_EQ(Get(DEVICE_ALL_TYPES, "Number"), RES_OK);
}

TEST_F(LookupTest, NamesMatchExactlyAndCaseSensitively) {
  for (const char *Name : {"Tex", "Text2", "text", "TEXT", " Text", ""}) {
    EXPECT_EQ(Get(DEVICE_ALL_TYPES, Name), RES_NOT_FOUND) << '"' << Name << '"';
  }
  EXPECT_EQ(Get(DEVICE_ALL_TYPES, "Text"), RES_OK);
}

TEST_F(LookupTest, NameAndNumericKeysNeverMatchEachOther) {
  PropertyHandle Numbers = {};
  ASSERT_EQ(PropertyGetHandleByName(Root, "/dev/numbers", &Numbers), RES_OK);
  // ID 0 is the offset of "Shared" in the name section: a name lookup
  // passes over the numeric entry and finds the system list's "Shared".
  ASSERT_EQ(PropertyGetValue(Root, &Numbers, "Shared", 0, &Value), RES_OK);
  EXPECT_EQ(Value.Value.UInt32, 7u);
  ASSERT_EQ(PropertyGetValue(Root, &Numbers, nullptr, 0, &Value), RES_OK);
  EXPECT_EQ(Value.Value.UInt32, 100u);
  ASSERT_EQ(PropertyGetValue(Root, &Numbers, nullptr, 1, &Value), RES_OK);
  EXPECT_EQ(Db->StructureAt(Value.Value.Struct)->Name, "First");
  // ID mode passes over named entries: "Shared" sits at name offset 0.
  EXPECT_EQ(Get(0, nullptr, 0), RES_NOT_FOUND);
}

TEST_F(LookupTest, IdWithBit31SetNeverMatches) {
  EXPECT_EQ(Get(0, nullptr, 5), RES_OK);
  EXPECT_EQ(Get(0, nullptr, 0x80000005u), RES_NOT_FOUND);
  // 0x80000000 is the name word of "Shared" (name offset 0).
  EXPECT_EQ(Get(0, nullptr, 0x80000000u), RES_NOT_FOUND);
}

TEST_F(LookupTest, NameModeIgnoresTheId) {
  ASSERT_EQ(Get(0, "Shared", 5), RES_OK);
  EXPECT_EQ(Value.Value.UInt32, 7u);
}

TEST_F(LookupTest, HandleByIdFailsWithMinusOneAndClearsTheHandle) {
  PropertyHandle Handle = {Blob, 0x1234};
  EXPECT_EQ(PropertyGetHandle(Root, 0x30, &Handle), RES_FAIL);
  EXPECT_EQ(Handle.Blob, nullptr);
  EXPECT_EQ(Handle.ListOffset, 0u);

  // A cleared handle: -21, value record untouched.
  PropertyValue Untouched;
  memset(&Untouched, 0xA5, sizeof Untouched);
  PropertyValue Before = Untouched;
  EXPECT_EQ(PropertyGetValue(Root, &Handle, "Shared", 0, &Untouched), RES_BAD_PROP_HANDLE);
  EXPECT_EQ(memcmp(&Before, &Untouched, sizeof Before), 0);

  // No blob, or an empty device table.
  PropertyDatabase NoBlob = *Root;
  NoBlob.Blob = nullptr;
  Handle = {Blob, 8};
  EXPECT_EQ(PropertyGetHandle(&NoBlob, 0, &Handle), RES_FAIL);
  EXPECT_EQ(Handle.Blob, nullptr);
  SetWord(&Db->Blob, PROP_HDR_DEVICE_COUNT, 0);
  Handle = {Blob, 8};
  EXPECT_EQ(PropertyGetHandle(Root, 0, &Handle), RES_FAIL);
  EXPECT_EQ(Handle.ListOffset, 0u);
}

TEST_F(LookupTest, HandleByNameFailsWithMinusFortyOneAndClearsTheHandle) {
  for (const char *Name :
       {"/dev/numbers/", "/DEV/NUMBERS", "/dev/number", "", static_cast<const char *>(nullptr)}) {
    PropertyHandle Handle = {Blob, 0x1234};
    EXPECT_EQ(PropertyGetHandleByName(Root, Name, &Handle), RES_NOT_FOUND)
        << (Name != nullptr ? Name : "(null)");
    EXPECT_EQ(Handle.Blob, nullptr);
    EXPECT_EQ(Handle.ListOffset, 0u);
  }
  PropertyHandle Handle = {};
  ASSERT_EQ(PropertyGetHandleByName(Root, "/dev/numbers", &Handle), RES_OK);
  EXPECT_EQ(Handle.Blob, Blob);
  EXPECT_EQ(Handle.ListOffset, Db->Entries[0].PropListOffset);
}

TEST_F(LookupTest, UnknownStoredTypeBeforeAMatchStopsTheWalk) {
  const uint32_t List = ListOffset(DEVICE_ALL_TYPES);
  for (uint32_t BadType : {7u, 25u, 0x3FFFFFu}) {
    SetWord(&Db->Blob, List + ENTRY_INLINE, BadType);
    EXPECT_EQ(Get(DEVICE_ALL_TYPES, "Text"), RES_BAD_PROP_TYPE) << BadType;
    EXPECT_EQ(Value.Type, BadType);
    EXPECT_EQ(Value.Length, 0u);
    EXPECT_EQ(Value.Value.Raw, 0u);
    // Entries before the bad one are still found.
    EXPECT_EQ(Get(DEVICE_ALL_TYPES, "Number"), RES_OK);
  }
}

TEST_F(LookupTest, UnknownStoredTypeAtTheMatchFails) {
  const uint32_t List = ListOffset(DEVICE_ALL_TYPES);
  SetWord(&Db->Blob, List + ENTRY_TEXT, 19);
  EXPECT_EQ(Get(DEVICE_ALL_TYPES, "Text"), RES_BAD_PROP_TYPE);
  EXPECT_EQ(Value.Type, 19u);
  EXPECT_EQ(Value.Length, 0u);
  EXPECT_EQ(Value.Value.Raw, 0u);
}

TEST_F(LookupTest, HighBitsOfTheTypeWordAreIgnored) {
  const uint32_t List = ListOffset(DEVICE_ALL_TYPES);
  SetWord(&Db->Blob, List + ENTRY_NUMBER, 0xFFC00000u | ENTRY_UINT32);
  SetWord(&Db->Blob, List + ENTRY_INLINE, 0x00400000u | ENTRY_BYTES_INLINE);
  ASSERT_EQ(Get(DEVICE_ALL_TYPES, "Number"), RES_OK);
  EXPECT_EQ(Value.Type, VALUE_UINT32);
  ASSERT_EQ(Get(DEVICE_ALL_TYPES, "Inline"), RES_OK);
  EXPECT_EQ(Value.Length, 3u);
  EXPECT_EQ(Get(DEVICE_ALL_TYPES, "Text"), RES_OK);  // stepped past both
}

TEST_F(LookupTest, StructureWithoutATableReportsOnlyItsTypeWord) {
  PropertyDatabase NoTable = *Root;
  NoTable.StructureTable = nullptr;
  const PropertyHandle Handle = this->Handle(DEVICE_ALL_TYPES);
  memset(&Value, 0xA5, sizeof Value);
  ASSERT_EQ(PropertyGetValue(&NoTable, &Handle, "Record", 0, &Value), RES_OK);
  EXPECT_EQ(Value.Type, ENTRY_STRUCT);
  EXPECT_EQ(Value.Length, 0u);
  EXPECT_EQ(Value.Value.Raw, 0u);
}

TEST_F(LookupTest, NameOffsetsAreComparedOnlyInsideTheNameSection) {
  const uint32_t List = ListOffset(DEVICE_ALL_TYPES);
  const uint32_t NameSectionSize = Word(Blob, PROP_HDR_STRINGS) - Word(Blob, PROP_HDR_NAMES);
  // Point "Number" at the first byte after the name section: the string
  // section's "system" lies there and must not be taken for a name.
  SetWord(&Db->Blob, List + ENTRY_NUMBER + 4, PROP_NAME_IS_OFFSET | NameSectionSize);
  EXPECT_EQ(Get(DEVICE_ALL_TYPES, "system"), RES_NOT_FOUND);
  SetWord(&Db->Blob, List + ENTRY_NUMBER + 4, PROP_NAME_MASK | PROP_NAME_IS_OFFSET);
  EXPECT_EQ(Get(DEVICE_ALL_TYPES, "Text"), RES_OK);

  EXPECT_EQ(PropertyNameAt(Blob, NameSectionSize), nullptr);
  EXPECT_STREQ(PropertyNameAt(Blob, 0), "Shared");
}

TEST_F(LookupTest, AStoredNameMustEndInsideTheNameSection) {
  // End the name section right before the NUL of "Bytes", its last name.
  const uint32_t Names = Word(Blob, PROP_HDR_NAMES);
  const uint32_t Strings = Word(Blob, PROP_HDR_STRINGS);
  const std::string Section(reinterpret_cast<const char *>(Blob) + Names, Strings - Names);
  const size_t Bytes = Section.find(std::string("Bytes", 6));
  ASSERT_NE(Bytes, std::string::npos);
  SetWord(&Db->Blob, PROP_HDR_STRINGS, Names + static_cast<uint32_t>(Bytes) + 5);
  EXPECT_EQ(Get(DEVICE_ALL_TYPES, "Bytes"), RES_NOT_FOUND);
  EXPECT_EQ(Get(DEVICE_ALL_TYPES, "Words"), RES_OK);
  // A wanted name longer than the whole section matches nothing.
  const std::string Long(Strings, 'W');
  EXPECT_EQ(Get(DEVICE_ALL_TYPES, Long.c_str()), RES_NOT_FOUND);
}

TEST_F(LookupTest, WorksOnABlobAtAnOddAddress) {
  std::vector<uint8_t> Shifted(Db->Blob.size() + 1);
  memcpy(Shifted.data() + 1, Db->Blob.data(), Db->Blob.size());
  PropertyDatabase Moved = *Root;
  Moved.Blob = Shifted.data() + 1;
  PropertyHandle Handle = {};
  ASSERT_EQ(PropertyGetHandle(&Moved, DEVICE_EMPTY, &Handle), RES_OK);
  ASSERT_EQ(PropertyGetValue(&Moved, &Handle, "Shared", 0, &Value), RES_OK);
  EXPECT_EQ(Value.Value.UInt32, 7u);
  ASSERT_EQ(PropertyGetHandle(&Moved, DEVICE_ALL_TYPES, &Handle), RES_OK);
  ASSERT_EQ(PropertyGetValue(&Moved, &Handle, "Bytes", 0, &Value), RES_OK);
  EXPECT_EQ(Value.Length, 2u);
}

// The property services (slots 27, 28 and 35) over the compiled-in
// database: they fail as the lookup does and clear the handle.
using PropertyServices = DriverTest;

TEST_F(PropertyServices, HandleServicesFailAsDocumented) {
  const uint8_t *Blob = gPropertyDatabase.Blob;
  // Near misses of a device name: a trailing '/', another case, a prefix.
  for (const char *Name : {"/core/hwengines/adc/", "/CORE/HWENGINES/ADC", "/core/hwengines",
                           static_cast<const char *>(nullptr)}) {
    PropertyHandle Handle = {Blob, 4};
    EXPECT_EQ(Funcs().GetPropertyHandleByName(Name, &Handle), RES_NOT_FOUND);
    EXPECT_EQ(Handle.Blob, nullptr);
    EXPECT_EQ(Handle.ListOffset, 0u);
  }
  PropertyHandle Handle = {Blob, 4};
#if ZELSYS_DEFAULT_BOARD
  // The ID after an I2C controller's: no device has it.
  const uint32_t Missing = ZELSYS_DEVICE_I2C4 + 1;
#else
  // On any board: an ID no description gives.
  const uint32_t Missing = 0x7EADBEEFu;
#endif
  EXPECT_EQ(Funcs().GetPropertyHandle(Missing, &Handle), RES_FAIL);
  EXPECT_EQ(Handle.Blob, nullptr);
  EXPECT_EQ(Handle.ListOffset, 0u);
  PropertyValue Value = {};
  EXPECT_EQ(Funcs().GetPropertyValue(&Handle, "ZelEnv", 0, &Value), RES_BAD_PROP_HANDLE);
}

}  // namespace
