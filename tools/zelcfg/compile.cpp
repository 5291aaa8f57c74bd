// Laying a description out as a property database: names, strings, byte
// sequences and word arrays each stored in their section in order of first
// appearance, property lists in declaration order, structure-table indices
// in order of first reference.
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "zelcfg/database.h"
#include "zelcfg/text.h"

namespace zelcfg {
namespace {

// The bytes are written low byte first by shifting, so the output is little-endian whatever the
// host: 0x11223344 becomes 44 33 22 11.
void Append32(std::vector<uint8_t> *Out, uint32_t Word) {
  const uint8_t Bytes[4] = {static_cast<uint8_t>(Word), static_cast<uint8_t>(Word >> 8),
                            static_cast<uint8_t>(Word >> 16), static_cast<uint8_t>(Word >> 24)};
  Out->insert(Out->end(), Bytes, Bytes + 4);
}

// Fills with zeros up to a multiple of 4 counted from the start of the vector, and adds nothing if
// it is already there. For a list this also holds within the blob, because each list begins at an
// aligned offset.
void PadTo4(std::vector<uint8_t> *Out) {
  while (Out->size() % 4 != 0) {
    Out->push_back(0);
  }
}

// One section of stored values, each stored once per share group.
class Section {
 public:
  // Returns the offset of the value; Store appends it the first time.
  template <typename StoreFn>
  uint32_t Place(int Group, StoreFn Store) {
    // Sharing goes by group number, not by content: Store runs only for a group's first value, and
    // later members get that value's offset without being looked at. Offsets count from the
    // section's start, not the blob's.
    auto It = Offsets.find(Group);
    if (It != Offsets.end()) {
      return It->second;
    }
    const uint32_t Offset = static_cast<uint32_t>(Bytes.size());
    Store(&Bytes);
    Offsets.emplace(Group, Offset);
    ++Count;
    return Offset;
  }
  std::vector<uint8_t> Bytes;
  uint32_t Count = 0;

 private:
  std::unordered_map<int, uint32_t> Offsets;
};

// Every offset in the blob is a 32-bit word. Run rounds offsets up to 4 before comparing, so the
// largest total that passes is 0xFFFFFFFC.
const uint64_t BLOB_LIMIT = 0xFFFFFFFFu;
// Longest chain of structures pointing at structures.
const size_t MAX_POINTER_CHAIN = 1000;

// Good for one Run on a fresh database: Run appends to the vectors of Db, so a second pass would
// add to the first one's output. Db and Options are held by reference and must outlive the object.
class Layouter {
 public:
  Layouter(CompiledDatabase *Db, const CompileOptions &Options) : Db(*Db), Options(Options) {}
  void Run();

 private:
  uint32_t NameOffset(const Property &Prop);
  uint32_t StructureIndex(const std::string &Name);
  std::vector<uint8_t> EncodeList(const Device &Each);
  void OrderStructures();

  CompiledDatabase &Db;
  const CompileOptions &Options;
  std::unordered_map<std::string, uint32_t> Names;
  std::vector<uint8_t> NameSection;
  Section Strings;
  Section ByteSequences;
  Section WordArrays;
  std::unordered_map<std::string, uint32_t> StructureIndices;
  std::unordered_map<std::string, const Structure *> StructuresByName;
};

uint32_t Layouter::NameOffset(const Property &Prop) {
  auto It = Names.find(Prop.Name);
  if (It != Names.end()) {
    return It->second;
  }
  const uint64_t Offset = NameSection.size();
  // The offset shares its word with PROP_NAME_IS_OFFSET, so it must leave that bit free. The check
  // is on where the name starts, not where it ends, and a name seen before has already passed it.
  if (Offset > Options.MaxNameOffset) {
    throw CompileError(Prop.Where, "property name '" + Prop.Name + "' would lie at name offset " +
                                       Hex(Offset) + ", past the limit " +
                                       Hex(Options.MaxNameOffset) + " of a 31-bit name word");
  }
  NameSection.insert(NameSection.end(), Prop.Name.begin(), Prop.Name.end());
  NameSection.push_back(0);
  Names.emplace(Prop.Name, static_cast<uint32_t>(Offset));
  return static_cast<uint32_t>(Offset);
}

uint32_t Layouter::StructureIndex(const std::string &Name) {
  auto It = StructureIndices.find(Name);
  if (It != StructureIndices.end()) {
    return It->second;
  }
  // The index is the table's size before the push, so Table lists just the structures that some
  // property refers to. The name must be one that Run entered in StructuresByName, as at throws
  // for an unknown one.
  const uint32_t Index = static_cast<uint32_t>(Db.Table.size());
  Db.Table.push_back(StructuresByName.at(Name));
  StructureIndices.emplace(Name, Index);
  return Index;
}

// Each entry is a type word, a name or id word, then the value: an integer, an offset into a
// section, a table index, or inline bytes. Every entry is a multiple of 4 bytes long, and Run
// relies on that when it joins the lists. Encoding also fills the sections, so the order of calls
// decides the offsets.
std::vector<uint8_t> Layouter::EncodeList(const Device &Each) {
  std::vector<uint8_t> List;
  for (const Property &Prop : Each.Properties) {
    Append32(&List, Prop.Type);
    Append32(&List, Prop.IsNamed ? (PROP_NAME_IS_OFFSET | NameOffset(Prop)) : Prop.Id);
    switch (Prop.Type) {
      case ENTRY_UINT32:
        Append32(&List, Prop.Integer);
        break;
      case ENTRY_STRING:
        Append32(&List, Strings.Place(Prop.ShareGroup, [&](std::vector<uint8_t> *Out) {
          Out->insert(Out->end(), Prop.Text.begin(), Prop.Text.end());
          Out->push_back(0);
        }));
        break;
      case ENTRY_STRUCT:
        Append32(&List, StructureIndex(Prop.Text));
        break;
      case ENTRY_WORDS:
        Append32(&List, WordArrays.Place(Prop.ShareGroup, [&](std::vector<uint8_t> *Out) {
          // The leading word is the last index, not the count, so the array must not be empty: {5,
          // 6, 7} is stored as 2, 5, 6, 7.
          Append32(Out, static_cast<uint32_t>(Prop.Words.size() - 1));
          for (uint32_t Word : Prop.Words) {
            Append32(Out, Word);
          }
        }));
        break;
      case ENTRY_BYTES:
        Append32(&List, ByteSequences.Place(Prop.ShareGroup, [&](std::vector<uint8_t> *Out) {
          // One byte holds the last index, which covers sequences of 1 to 256 bytes: 256 bytes
          // store 255.
          Out->push_back(static_cast<uint8_t>(Prop.Bytes.size() - 1));
          Out->insert(Out->end(), Prop.Bytes.begin(), Prop.Bytes.end());
        }));
        break;
      case ENTRY_BYTES_INLINE:
        // Last index, the bytes, filler to the entry's end.
        List.push_back(static_cast<uint8_t>(Prop.Bytes.size() - 1));
        List.insert(List.end(), Prop.Bytes.begin(), Prop.Bytes.end());
        // Three inline bytes and their index fill one word exactly; four take 5 bytes and get 3 of
        // filler.
        PadTo4(&List);
        break;
    }
  }
  Append32(&List, PROP_LIST_END);
  return List;
}

void Layouter::Run() {
  const Description &Source = Db.Source;
  for (const auto &Each : Source.Structures) {
    StructuresByName.emplace(Each->Name, Each.get());
  }

  // Encoding the lists in declaration order assigns every stored value its
  // place; the list offsets follow once the sections' sizes are known.
  std::vector<std::vector<uint8_t>> Lists;
  uint32_t IdDevices = 0;
  for (const Device &Each : Source.Devices) {
    Lists.push_back(EncodeList(Each));
    IdDevices += Each.IsNamed ? 0 : 1;
  }

  BlobLayout &Layout = Db.Layout;
  // The sections start behind the header and one record for each device without a name. The
  // product is taken in 64 bits so that it cannot wrap before the limit is checked.
  uint64_t Offset = PROP_HDR_DEVICE_TABLE + uint64_t{PROP_DEVICE_RECORD_SIZE} * IdDevices;
  auto Advance = [&](const std::vector<uint8_t> &Bytes) {
    Offset += Bytes.size();
    // Rounds up to the next multiple of 4, as PadTo4 does when the blob is written: 5 bytes placed
    // at 40 end at 45, and the next part starts at 48.
    Offset = (Offset + 3) & ~uint64_t{3};
    if (Offset > BLOB_LIMIT) {
      throw CompileError(Source.DevicesWhere, "the database would not fit in 4 GiB");
    }
  };
  Layout.Names = static_cast<uint32_t>(Offset);
  Advance(NameSection);
  Layout.Strings = static_cast<uint32_t>(Offset);
  Advance(Strings.Bytes);
  Layout.Bytes = static_cast<uint32_t>(Offset);
  Advance(ByteSequences.Bytes);
  Layout.Words = static_cast<uint32_t>(Offset);
  Advance(WordArrays.Bytes);
  Layout.Lists = static_cast<uint32_t>(Offset);
  for (const auto &List : Lists) {
    // ListOffsets runs parallel to Source.Devices, named devices included, so one index serves
    // both below.
    Db.ListOffsets.push_back(static_cast<uint32_t>(Offset));
    Advance(List);
  }
  Layout.TotalSize = static_cast<uint32_t>(Offset);
  Layout.NameCount = static_cast<uint32_t>(Names.size());
  Layout.StringCount = Strings.Count;
  Layout.ByteSequenceCount = ByteSequences.Count;
  Layout.WordArrayCount = WordArrays.Count;

  std::vector<uint8_t> &Blob = Db.Blob;
  // From here the blob must come out exactly as laid out above: these six words have to fill
  // PROP_HDR_DEVICE_TABLE bytes, and the two words of a device PROP_DEVICE_RECORD_SIZE, or every
  // stored offset would be off.
  Append32(&Blob, Layout.TotalSize);
  Append32(&Blob, Layout.Names);
  Append32(&Blob, Layout.Strings);
  Append32(&Blob, Layout.Bytes);
  Append32(&Blob, Layout.Words);
  Append32(&Blob, IdDevices);
  for (size_t Index = 0; Index < Source.Devices.size(); ++Index) {
    if (!Source.Devices[Index].IsNamed) {
      Append32(&Blob, Source.Devices[Index].Id);
      Append32(&Blob, Db.ListOffsets[Index]);
    }
  }
  // The order of the parts must match the order of the Advance calls.
  for (const std::vector<uint8_t> *Part :
       {&NameSection, &Strings.Bytes, &ByteSequences.Bytes, &WordArrays.Bytes}) {
    Blob.insert(Blob.end(), Part->begin(), Part->end());
    PadTo4(&Blob);
  }
  for (const auto &List : Lists) {
    // No padding is needed here, since a list's length is already a multiple of 4.
    Blob.insert(Blob.end(), List.begin(), List.end());
  }

  OrderStructures();

  // The in-memory root, for lookups through the driver's code.
  for (const Structure *Each : Db.Table) {
    Db.TablePointers.push_back(Each);
  }
  // The null entry marks the end of the table. A database without structure references gets no
  // table at all, and Root then holds a null pointer.
  if (!Db.TablePointers.empty()) {
    Db.TablePointers.push_back(nullptr);
  }
  for (size_t Index = 0; Index < Source.Devices.size(); ++Index) {
    const Device &Each = Source.Devices[Index];
    if (Each.HasName()) {
      StringDeviceEntry Entry = {};
      // Borrows the characters of the name in Db.Source, so the source must stay unchanged as long
      // as the entries are used.
      Entry.Name = Each.Name.c_str();
      Entry.Hash = Djb2(Each.Name);
      Entry.PropListOffset = Db.ListOffsets[Index];
      Db.Entries.push_back(Entry);
    }
  }
  // Root points into the database's own vectors, so it is filled last: growing one of them
  // afterwards could move its storage and leave Root dangling.
  Db.Root.Blob = Db.Blob.data();
  Db.Root.StructureTable = Db.TablePointers.empty() ? nullptr : Db.TablePointers.data();
  Db.Root.Count = static_cast<uint32_t>(Db.Entries.size());
  Db.Root.Entries = Db.Entries.empty() ? nullptr : Db.Entries.data();
}

// The pointer fields of a structure's records, in field order (records
// nest at most 64 deep, so this recursion is bounded).
void CollectPointers(const RecordValue &Record, const RecordType &Type,
                     std::vector<const FieldValue *> *Out) {
  for (size_t Index = 0; Index < Type.Fields.size(); ++Index) {
    const FieldValue &Value = Record.Fields[Index];
    if (Value.Target != nullptr) {
      Out->push_back(&Value);
    }
    for (const RecordValue &Element : Value.Elements) {
      // Type.Record is followed only for a field that has elements, so fields of other kinds need
      // not have one.
      CollectPointers(Element, *Type.Fields[Index].Type.Record, Out);
    }
  }
}

// Constant data can only point at what is defined before it: order the
// structures so that each follows the structures it points at. A
// depth-first walk with its own stack: a chain of structures, each reached
// through records nested deep inside the one before, needs no stack of the
// process.
void Layouter::OrderStructures() {
  // A structure on the current path, with the pointers its records hold and the position of the
  // next one to follow.
  struct Frame {
    const Structure *Each;
    std::vector<const FieldValue *> Pointers;
    size_t Next = 0;
  };
  // Active holds what is on the stack, Done what has been emitted; a structure in neither has not
  // been reached yet.
  std::set<const Structure *> Active;
  std::set<const Structure *> Done;
  std::vector<Frame> Stack;
  const auto Enter = [&](const Structure *Each) {
    if (Stack.size() == MAX_POINTER_CHAIN) {
      throw CompileError(Each->Where, "structure '" + Each->Name + "' ends a chain of more than " +
                                          std::to_string(MAX_POINTER_CHAIN) +
                                          " structures pointing at the next");
    }
    Frame Entered;
    Entered.Each = Each;
    for (const RecordValue &Record : Each->Records) {
      CollectPointers(Record, *Each->Type, &Entered.Pointers);
    }
    Active.insert(Each);
    // The push may move the frames, so a reference into Stack must not be used after Enter. The
    // loop below takes Top afresh on each pass.
    Stack.push_back(std::move(Entered));
  };
  for (const auto &Root : Db.Source.Structures) {
    if (Done.count(Root.get()) != 0) {
      continue;
    }
    Enter(Root.get());
    while (!Stack.empty()) {
      Frame &Top = Stack.back();
      // A structure is emitted once all its targets are. If A points at B and C, and B at C, the
      // walk from A emits C, B, A.
      if (Top.Next == Top.Pointers.size()) {
        Active.erase(Top.Each);
        Done.insert(Top.Each);
        Db.EmitOrder.push_back(Top.Each);
        Stack.pop_back();
        continue;
      }
      const FieldValue &Value = *Top.Pointers[Top.Next++];
      // A target still on the stack closes a cycle; this includes a structure that points at
      // itself. One in Done is merely shared and is skipped.
      if (Active.count(Value.Target) != 0) {
        throw CompileError(Value.Where, "structure '" + Top.Each->Name + "' points back at '" +
                                            Value.Target->Name +
                                            "', which leads to it: pointers must not form a "
                                            "cycle");
      }
      if (Done.count(Value.Target) == 0) {
        Enter(Value.Target);
      }
    }
  }
}

}  // namespace

std::string Diagnostic::Format() const {
  std::string Text = Printable(File);
  if (Where.Line > 0) {
    Text += ":" + std::to_string(Where.Line) + ":" + std::to_string(Where.Column);
  }
  return Text + ": error: " + Printable(Message);
}

// Turns an address from the table back into its structure by identity, without dereferencing it.
// Gives null for any other address, including a structure that no property refers to.
const Structure *CompiledDatabase::StructureAt(const void *Pointer) const {
  for (const Structure *Each : Table) {
    if (Each == Pointer) {
      return Each;
    }
  }
  return nullptr;
}

uint32_t Djb2(const std::string &Name) {
  uint32_t Hash = 5381;
  // Reading the characters as unsigned keeps bytes above 0x7F from being subtracted where char is
  // signed. The hash wraps modulo 2^32; "a" gives 5381 * 33 + 97 = 177670.
  for (unsigned char C : Name) {
    Hash = Hash * 33 + C;
  }
  return Hash;
}

std::unique_ptr<CompiledDatabase> Compile(const std::string &Text, const std::string &FileName,
                                          Diagnostic *Error, const CompileOptions &Options) {
  try {
    // The database is built on the heap and handed over by pointer, so the addresses in Root and
    // Entries stay valid for the caller.
    auto Db = std::make_unique<CompiledDatabase>();
    Db->Source = ParseDescription(Text, Options);
    ValidateDescription(Db->Source);
    Layouter(Db.get(), Options).Run();
    return Db;
  } catch (const CompileError &Failure) {
    // Error is written only on failure, where it must not be null. Exceptions other than
    // CompileError pass through to the caller.
    Error->File = FileName;
    Error->Where = Failure.Where;
    Error->Message = Failure.Message;
    return nullptr;
  }
}

std::unique_ptr<CompiledDatabase> CompileDescription(Description Source,
                                                     const std::string &FileName, Diagnostic *Error,
                                                     const CompileOptions &Options) {
  try {
    auto Db = std::make_unique<CompiledDatabase>();
    // The description must be in its final place before the layout runs, because the layout keeps
    // pointers into it.
    Db->Source = std::move(Source);
    ValidateDescription(Db->Source);
    Layouter(Db.get(), Options).Run();
    return Db;
  } catch (const CompileError &Failure) {
    Error->File = FileName;
    Error->Where = Failure.Where;
    Error->Message = Failure.Message;
    return nullptr;
  }
}

}  // namespace zelcfg
