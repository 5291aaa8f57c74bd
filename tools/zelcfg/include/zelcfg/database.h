// zelcfg: the configuration compiler. A description (YAML) is parsed into a
// Description, laid out into a CompiledDatabase (the blob, the structure
// table and the name-addressed devices, usable in memory through the
// driver's own lookup code) and emitted as C++ constant data or dumped back
// as a description.
#ifndef ZELSYS_ZELCFG_DATABASE_H_
#define ZELSYS_ZELCFG_DATABASE_H_

#include <stdint.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/property_db.h"
#include "zelsys/zelsys.h"

namespace zelcfg {

// 1-based position in the description; 0 when unknown.
struct Location {
  int Line = 0;
  int Column = 0;
};

// A compile error: where, and what is wrong.
struct Diagnostic {
  std::string File;
  Location Where;
  std::string Message;
  // "file:line:column: error: message", with control characters and bytes
  // outside ASCII shown as \xNN.
  std::string Format() const;
};

// The message is kept whole: a name in it may hold a NUL byte, which
// what() would cut at.
class CompileError : public std::runtime_error {
 public:
  CompileError(Location Where, const std::string &Message)
      : std::runtime_error(Message), Where(Where), Message(Message) {}
  Location Where;
  std::string Message;
};

// ---------------------------------------------------------------------------
// Structures: record types with typed fields, and named instances.
// ---------------------------------------------------------------------------

enum class ScalarKind { U8, U16, U32, U64 };

struct RecordType;

struct FieldType {
  enum class Kind {
    Scalar,      // u8, u16, u32, u64
    String,      // pointer to NUL-terminated text, or null
    Pointer,     // T*: pointer to a named structure of record type T, or null
    Array,       // T[]: pointer to an inline array of T ended by an all-zero record
    FixedArray,  // u32[N] and friends: N scalars inside the record
  };
  Kind What = Kind::Scalar;
  ScalarKind Scalar = ScalarKind::U32;  // Scalar and FixedArray elements
  std::string RecordName;               // Pointer and Array
  const RecordType *Record = nullptr;   // resolved RecordName
  uint32_t Count = 0;                   // FixedArray
  std::string Spelling;                 // as written in the description
};

struct Field {
  std::string Name;
  FieldType Type;
};

struct RecordType {
  std::string Name;
  std::vector<Field> Fields;
  Location Where;
};

struct Structure;
struct RecordValue;

struct FieldValue {
  uint64_t Integer = 0;               // Scalar
  std::vector<uint64_t> Integers;     // FixedArray
  bool IsNull = false;                // String, Pointer, Array
  std::string Text;                   // String; Pointer: target structure's name
  const Structure *Target = nullptr;  // resolved Pointer
  std::vector<RecordValue> Elements;  // Array
  Location Where;
};

struct RecordValue {
  std::vector<FieldValue> Fields;
  Location Where;
};

struct Structure {
  std::string Name;
  std::string TypeSpelling;
  const RecordType *Type = nullptr;
  bool IsArray = false;  // an array of records ended by an all-zero record
  std::vector<RecordValue> Records;
  Location Where;
};

// ---------------------------------------------------------------------------
// Devices and their property lists.
// ---------------------------------------------------------------------------

struct Property {
  bool IsNamed = true;
  std::string Name;             // IsNamed
  uint32_t Id = 0;              // !IsNamed: numeric property ID (31 bits)
  uint32_t Type = 0;            // ENTRY_* stored type
  uint32_t Integer = 0;         // ENTRY_UINT32
  std::string Text;             // ENTRY_STRING text, ENTRY_STRUCT structure name
  std::vector<uint32_t> Words;  // ENTRY_WORDS
  std::vector<uint8_t> Bytes;   // ENTRY_BYTES, ENTRY_BYTES_INLINE
  // Values written once and referred to again (a YAML anchor and its
  // aliases) share one stored copy; equal values written twice do not.
  int ShareGroup = -1;
  Location Where;       // the property
  Location KeyWhere;    // its key
  Location ValueWhere;  // its value
};

struct Device {
  // A device has an ID, a name, or both: a device with both is one list
  // that the device table finds by the ID and a name entry by the name
  // (a device tree's node given an ID by the map keeps its path).
  bool IsNamed = false;  // the name only
  std::string Name;      // IsNamed, or the path of an ID device (may be empty)
  uint32_t Id = 0;       // !IsNamed
  bool HasName() const { return IsNamed || !Name.empty(); }
  std::vector<Property> Properties;
  Location Where;
  Location KeyWhere;   // its id or name
  Location NameWhere;  // the name of a device with an ID and a name
  // The name of its constant in the C header (not stored in the database);
  // empty when the description gives none.
  std::string Symbol;
  Location SymbolWhere;
};

struct Description {
  // The busy-wait's counter frequency in Hz, a build setting of the board
  // (config/config.cmake reads the key; 0: the counter's own register).
  // Not stored in the database.
  bool HasCounterFrequency = false;
  uint32_t CounterFrequencyHz = 0;
  std::vector<std::unique_ptr<RecordType>> Types;
  std::vector<std::unique_ptr<Structure>> Structures;
  std::vector<Device> Devices;  // in declaration order = list order in the blob
  Location DevicesWhere;
};

// ---------------------------------------------------------------------------
// The compiled database.
// ---------------------------------------------------------------------------

struct BlobLayout {
  uint32_t TotalSize = 0;
  uint32_t Names = 0;
  uint32_t Strings = 0;
  uint32_t Bytes = 0;
  uint32_t Words = 0;
  uint32_t Lists = 0;  // first property list
  uint32_t NameCount = 0;
  uint32_t StringCount = 0;
  uint32_t ByteSequenceCount = 0;
  uint32_t WordArrayCount = 0;
};

class CompiledDatabase {
 public:
  CompiledDatabase() = default;
  CompiledDatabase(const CompiledDatabase &) = delete;
  CompiledDatabase &operator=(const CompiledDatabase &) = delete;

  Description Source;
  std::vector<uint8_t> Blob;
  BlobLayout Layout;
  // Structure table: index -> structure; one null slot ends the table.
  std::vector<const Structure *> Table;
  // Structures in an order in which each follows everything it points to.
  std::vector<const Structure *> EmitOrder;
  // List offset of each device, in declaration order.
  std::vector<uint32_t> ListOffsets;
  // The name-addressed devices as the driver sees them.
  std::vector<StringDeviceEntry> Entries;
  // In-memory root: the structure table points at the Structure records.
  std::vector<const void *> TablePointers;
  PropertyDatabase Root = {};

  // The structure that a structure-table pointer of Root designates, or null.
  const Structure *StructureAt(const void *Pointer) const;
};

struct CompileOptions {
  // Largest offset a name may have in the name section.
  uint32_t MaxNameOffset = PROP_NAME_MASK;
  // What a description may hold once its YAML aliases are expanded (an
  // alias repeats everything its anchor holds, every time it is used):
  // values (devices, property entries, the words and bytes of their
  // values, the fields of types and of structure records, each element of
  // a fixed array) and characters of text (names, symbols, strings). Far
  // above any real board; they keep a small description from standing for
  // more than memory holds.
  uint64_t MaxValues = 1000000;
  uint64_t MaxText = 16 * 1024 * 1024;
};

// Compiles a description. On failure returns null and fills *Error; no
// partial result is produced.
std::unique_ptr<CompiledDatabase> Compile(const std::string &Text, const std::string &FileName,
                                          Diagnostic *Error, const CompileOptions &Options = {});

// Compiles a description already held in memory, as Compile does once it
// has parsed the text: the same checks and layout. Locations in *Error are
// those the description carries (zero where it was not read from text).
std::unique_ptr<CompiledDatabase> CompileDescription(Description Source,
                                                     const std::string &FileName, Diagnostic *Error,
                                                     const CompileOptions &Options = {});

// Parses a description; throws CompileError. (Compile calls this.)
Description ParseDescription(const std::string &Text, const CompileOptions &Options = {});

// Parses one property entry written on its own in flow YAML, [key, type,
// value], with the checks of an entry in a device's list (its value's
// range and length, its text); a struct entry is refused, as there are no
// structures to name. Throws CompileError, located within Text.
Property ParsePropertyEntry(const std::string &Text, const CompileOptions &Options = {});

// The rules between the parts of a parsed description (validate.cpp lists
// them); throws CompileError at the first one broken. (Compile calls this.)
void ValidateDescription(const Description &Source);

// The C++ source of the constant database: blob, structures, structure
// table, name-addressed devices and the root gPropertyDatabase.
std::string EmitCpp(const CompiledDatabase &Db, const std::string &SourceLabel);

// The compiled database as a description that compiles to the same bytes.
std::string DumpDescription(const CompiledDatabase &Db);

// A C11 header (that C++ reads as well) for the drivers that read the
// database: the record types of the description's structures, a constant
// per device (ZELSYS_DEVICE_<SYMBOL> with the device ID, or with the name
// of a name-addressed device) and, per device with a constant, one per
// property (PropertyConstant) with its _TYPE and _RECORD companions. It
// includes zelsys/property_read.h. Guard names the include guard.
std::string EmitHeader(const CompiledDatabase &Db, const std::string &SourceLabel,
                       const std::string &Guard);

// The constant that names a device in the header ("ZELSYS_DEVICE_I2C_1"),
// from its symbol or, for a named device without one, from its name; empty
// for an ID device without a symbol.
std::string DeviceConstant(const Device &Each);

// Why a record type or field name cannot be used in the C header as it
// is (declared by the public headers zelsys/*.h, a keyword or predefined
// macro of a C or C++ dialect, the include guard's prefix); empty when it
// can.
std::string HeaderNameClash(const std::string &Name);

// The constant that names a property of a device in the header
// ("ZELSYS_PROP_I2C0_CHIP_BUS_INDEX"): the device's symbol or else its
// path, then the property name or numeric ID, each run of characters
// other than letters and digits one '_'; empty for a device without a
// constant or a name without a letter or digit.
std::string PropertyConstant(const Device &Each, const Property &Prop);

// The header constant of every property, by device and property position
// (empty where PropertyConstant is). Two properties whose names fold into
// one constant (`dma-channels` and `#dma-channels` of one node, as real
// device trees have) both get one: the first in description order keeps
// PropertyConstant, the next takes the first free of _2, _3, ... A constant
// is free when neither it nor its _TYPE and _RECORD companions name another
// property's.
std::vector<std::vector<std::string>> PropertyConstants(const Description &Source);

// The compiled database as device-tree source: a node per device (ID
// devices as /device-0xNNNNNNNN, named devices at their path), a property
// per entry (numeric IDs as #N; structures as their table index). Returns
// false and fills *Error when a name cannot be written in device-tree form.
bool EmitDts(const CompiledDatabase &Db, const std::string &SourceLabel, std::string *Out,
             Diagnostic *Error);

// A value as the lookup reported it: "type T, length L: value".
std::string FormatValue(const CompiledDatabase &Db, const PropertyValue &Value);

// Looks a value up through the driver's lookup code. Device is a device ID
// (decimal or 0x hex) or a device name; Key a property name or "#ID".
// Returns the lookup's result; *Text receives the formatted value (as
// FormatValue writes it) or the reason of the failure. (`get --raw`)
ZelSysResult GetValue(const CompiledDatabase &Db, const std::string &Device, const std::string &Key,
                      std::string *Text);

// The same lookup, told for a reader (`get`): the key, the device, the
// stored kind and value, the type and length a driver sees, whether the
// system list answered, and a structure's records; on failure the reason
// with the result's number and name.
ZelSysResult DescribeValue(const CompiledDatabase &Db, const std::string &Device,
                           const std::string &Key, std::string *Text);

// The devices, one a line: ID or name, and the number of properties.
std::string ListDevices(const CompiledDatabase &Db);

// One device's properties, one a line: key, stored kind, value.
ZelSysResult ListProperties(const CompiledDatabase &Db, const std::string &Device,
                            std::string *Text);

// "u32", "string", "struct", "words", "bytes", "bytes_inline".
const char *StoredTypeName(uint32_t Type);

// "result -41 (RES_NOT_FOUND)" and the like.
std::string ResultText(ZelSysResult Result);

// A record as a map of its fields' names to their values, as `dump` and
// `get` write it.
std::string RecordText(const RecordValue &Record, const RecordType &Type, size_t Indent);

// Below 0x10000 in decimal, from there in hexadecimal.
std::string NumberText(uint64_t Value);

// A device ID with eight hexadecimal digits: 0x02000021.
std::string DeviceIdText(uint32_t Id);

// djb2 hash of a device name, kept to 32 bits.
uint32_t Djb2(const std::string &Name);

}  // namespace zelcfg

#endif  // ZELSYS_ZELCFG_DATABASE_H_
