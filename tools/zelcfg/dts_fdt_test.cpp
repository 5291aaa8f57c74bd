// The target's device tree, as the build makes it (zelcfg dts, then dtc),
// read through libfdt: every property of every device holds what the
// driver's lookup reports for it, and nothing else is there.
#include <gtest/gtest.h>
#include <libfdt.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/lookup.h"
#include "zelcfg/database.h"

namespace {

// A file that cannot be opened yields an empty string, not an error, so the caller has to check
// for emptiness.
std::string ReadFile(const char *Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// Device-tree cells are stored high byte first whatever the host's order: 0x12345678 becomes 12 34
// 56 78.
std::vector<uint8_t> BigEndianWord(uint32_t Value) {
  return {static_cast<uint8_t>(Value >> 24), static_cast<uint8_t>(Value >> 16),
          static_cast<uint8_t>(Value >> 8), static_cast<uint8_t>(Value)};
}

// The bytes a property must hold for a lookup's answer.
std::vector<uint8_t> Expected(const uint8_t *Entry, const PropertyValue &Value) {
  std::vector<uint8_t> Bytes;
  switch (PropertyReadWord(Entry) & PROP_TYPE_MASK) {
    case ENTRY_UINT32:
      return BigEndianWord(Value.Value.UInt32);
    case ENTRY_STRING:
      // The extra byte is the terminating NUL, which a device-tree string holds and Length leaves
      // out: "okay" has Length 4 and gives 5 bytes.
      Bytes.assign(Value.Value.String, Value.Value.String + Value.Length + 1);
      return Bytes;
    case ENTRY_STRUCT:  // the structure-table index
      // Read from the entry itself, because the tree carries the index as stored.
      return BigEndianWord(PropertyReadWord(Entry + PROP_ENTRY_VALUE));
    case ENTRY_WORDS:
      for (uint32_t Index = 0; Index < Value.Length; ++Index) {
        // Each word goes through PropertyReadWord as bytes, so the stored order is undone before
        // the cell is put high byte first.
        const auto *Word = reinterpret_cast<const uint8_t *>(Value.Value.Words + Index);
        const std::vector<uint8_t> Cell = BigEndianWord(PropertyReadWord(Word));
        Bytes.insert(Bytes.end(), Cell.begin(), Cell.end());
      }
      return Bytes;
    default:  // byte sequences
      Bytes.assign(Value.Value.Bytes, Value.Value.Bytes + Value.Length);
      return Bytes;
  }
}

TEST(ZelcfgDtsThroughLibfdt, EveryPropertyOfTheTargetMatchesTheLookup) {
  const std::string Bytes = ReadFile(ZELSYS_TARGET_DTB);
  ASSERT_FALSE(Bytes.empty()) << ZELSYS_TARGET_DTB;
  // The division rounds up, so a blob of 13 bytes gets two words and the copy below stays inside
  // them.
  std::vector<uint64_t> Tree((Bytes.size() + 7) / 8);  // 8-byte aligned for libfdt
  memcpy(Tree.data(), Bytes.data(), Bytes.size());
  const void *Fdt = Tree.data();
  ASSERT_EQ(fdt_check_header(Fdt), 0) << ZELSYS_TARGET_DTB;

  zelcfg::Diagnostic Error;
  auto Db = zelcfg::Compile(ReadFile(ZELCFG_TARGET_DESCRIPTION), "target.yaml", &Error);
  ASSERT_NE(Db, nullptr) << Error.Format();
  const uint8_t *Blob = Db->Root.Blob;
  // Index pairs a device with its list offset, as DtsWriter::Write does.
  for (size_t Index = 0; Index < Db->Source.Devices.size(); ++Index) {
    const zelcfg::Device &Device = Db->Source.Devices[Index];
    std::string Path = Device.Name;
    if (!Device.IsNamed) {
      // The ID is padded to eight digits, so 0x10 is looked up as /device-0x00000010.
      char Text[32];
      (void)snprintf(Text, sizeof Text, "/device-0x%08X", Device.Id);
      Path = Text;
    }
    // libfdt reports errors as negative offsets; 0 is a valid one, the root node.
    const int Node = fdt_path_offset(Fdt, Path.c_str());
    ASSERT_GE(Node, 0) << Path;
    PropertyHandle Handle = {Blob, Db->ListOffsets[Index]};

    const uint8_t *Entry = Blob + Db->ListOffsets[Index];
    PropertyEntry Current;
    int Count = 0;
    // Entries differ in size, so each step advances by the size just read, and Count ends as the
    // number of entries in the list.
    for (; PropertyReadEntry(Entry, &Current) == RES_OK; Entry += Current.Size, ++Count) {
      const bool Named = (Current.NameWord & PROP_NAME_IS_OFFSET) != 0;
      // A numeric property has no name: Name stays null and the lookup gets the ID in NameWord,
      // while the tree spells it #N.
      const char *Name = Named ? PropertyNameAt(Blob, Current.NameWord & PROP_NAME_MASK) : nullptr;
      const std::string Key = Named ? Name : "#" + std::to_string(Current.NameWord);
      PropertyValue Value = {};
      // The value comes from the driver's lookup by key, while Expected takes the type from the
      // raw entry, so both must mean the same property.
      ASSERT_EQ(PropertyGetValue(&Db->Root, &Handle, Name, Current.NameWord, &Value), RES_OK)
          << Path << " " << Key;
      int Length = 0;
      const auto *Property =
          static_cast<const uint8_t *>(fdt_getprop(Fdt, Node, Key.c_str(), &Length));
      ASSERT_NE(Property, nullptr) << Path << " " << Key;
      EXPECT_EQ(std::vector<uint8_t>(Property, Property + Length), Expected(Entry, Value))
          << Path << " " << Key;
    }
    // The loop above finds properties that are missing or differ; comparing the totals finds those
    // the tree has beyond the list.
    int Properties = 0;
    int Offset;
    fdt_for_each_property_offset(Offset, Fdt, Node) { ++Properties; }
    EXPECT_EQ(Properties, Count) << Path;
  }
}

}  // namespace
