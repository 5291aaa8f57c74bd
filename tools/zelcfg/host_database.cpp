/*
 * Opens a device tree blob or a textual description on the host and serves its properties through
 * a function table. Opening picks the reader from the first four bytes, compiles the input to a
 * database, copies each structure into aligned storage and points a copy of the root at those
 * copies. The table's functions have no parameter for a database, so they find it through one
 * global pointer. That pointer limits the program to one open database at a time, and the table
 * may be called only between a successful open and the matching close.
 */
#include "zelcfg/host_database.h"

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "config/lookup.h"
#include "zelcfg/database.h"
#include "zelcfg/import.h"
#include "zelcfg/records.h"

struct ZelSysHostDatabase {
  zelcfg::ImportResult Imported;                  // a device tree's description
  std::unique_ptr<zelcfg::CompiledDatabase> Own;  // a description's database
  const zelcfg::CompiledDatabase *Db = nullptr;
  // Pointers holds addresses into these buffers and Root points at Pointers, so neither may change
  // once the database is open.
  std::vector<std::vector<uint64_t>> Records;  // 8-byte aligned, as the image's
  std::vector<const void *> Pointers;
  PropertyDatabase Root = {};
  ZelSysFuncTable Table = {};
};

namespace {

const ZelSysHostDatabase *gOpen = nullptr;

ZelSysResult ZELSYS_API ById(uint32_t DeviceId, PropertyHandle *Handle) {
  return PropertyGetHandle(&gOpen->Root, DeviceId, Handle);
}

ZelSysResult ZELSYS_API ByName(const char *Name, PropertyHandle *Handle) {
  return PropertyGetHandleByName(&gOpen->Root, Name, Handle);
}

ZelSysResult ZELSYS_API Value(const PropertyHandle *Handle, const char *Name, uint32_t Id,
                              PropertyValue *Out) {
  return PropertyGetValue(&gOpen->Root, Handle, Name, Id, Out);
}

// Cuts the text to fit and always terminates it: with an ErrorSize of 8, "another database is
// open" becomes "another". A null or zero-sized buffer gets nothing.
void Say(char *Error, size_t ErrorSize, const std::string &Text) {
  if (Error != nullptr && ErrorSize != 0) {
    const size_t Kept = Text.size() < ErrorSize - 1 ? Text.size() : ErrorSize - 1;
    memcpy(Error, Text.data(), Kept);
    Error[Kept] = '\0';
  }
}

}  // namespace

extern "C" ZelSysHostDatabase *ZelSysHostDatabaseOpen(const void *Data, size_t Size, char *Error,
                                                      size_t ErrorSize) {
  if (gOpen != nullptr) {
    Say(Error, ErrorSize, "another database is open: close it first");
    return nullptr;
  }
  if (Data == nullptr && Size != 0) {
    Say(Error, ErrorSize, "no data");
    return nullptr;
  }
  auto Db = std::make_unique<ZelSysHostDatabase>();
  const std::string Text(static_cast<const char *>(Data), Size);
  // The magic number that starts every flattened device tree, in its big-endian byte order.
  // Anything else is compiled as description text.
  static const char Magic[4] = {'\xD0', '\x0D', '\xFE', '\xED'};
  if (Size >= 4 && memcmp(Data, Magic, 4) == 0) {
    std::string Problem;
    if (!zelcfg::ImportDeviceTree(Text, "tree.dtb", "", "", &Db->Imported, &Problem) ||
        Db->Imported.Compiled == nullptr) {
      Say(Error, ErrorSize, Problem.empty() ? "the tree does not import" : Problem);
      return nullptr;
    }
    Db->Db = Db->Imported.Compiled.get();
  } else {
    zelcfg::Diagnostic Problem;
    Db->Own = zelcfg::Compile(Text, "board.yaml", &Problem);
    if (Db->Own == nullptr) {
      Say(Error, ErrorSize, Problem.Format());
      return nullptr;
    }
    Db->Db = Db->Own.get();
  }
  for (const zelcfg::Structure *Each : Db->Db->Table) {
    const std::vector<uint8_t> Bytes = zelcfg::RecordBytes(*Each);
    // Rounds up to whole words and adds one: 12 bytes take (12 + 7) / 8 + 1 = 3 words. The extra
    // word keeps the buffer from being empty, so its address is never null.
    Db->Records.emplace_back((Bytes.size() + 7) / 8 + 1, 0);
    memcpy(Db->Records.back().data(), Bytes.data(), Bytes.size());
  }
  for (const std::vector<uint64_t> &Each : Db->Records) {
    Db->Pointers.push_back(Each.data());
  }
  // The null entry marks the end of the table.
  Db->Pointers.push_back(nullptr);
  Db->Root = Db->Db->Root;
  Db->Root.StructureTable = Db->Pointers.data();
  Db->Table.GetPropertyHandle = ById;
  Db->Table.GetPropertyHandleByName = ByName;
  Db->Table.GetPropertyValue = Value;
  // Set last, so an open that fails leaves no database open. The caller then owns the result and
  // gives it back through the close function.
  gOpen = Db.get();
  return Db.release();
}

// The table lives inside the database, so the pointer dies with it at close.
extern "C" const ZelSysFuncTable *ZelSysHostDatabaseTable(const ZelSysHostDatabase *Db) {
  return Db != nullptr ? &Db->Table : nullptr;
}

extern "C" void ZelSysHostDatabaseClose(ZelSysHostDatabase *Db) {
  if (Db != nullptr && Db == gOpen) {
    gOpen = nullptr;
  }
  delete Db;
}
