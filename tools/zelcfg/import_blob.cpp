// zelcfg import: the blob read into nodes and properties, checked whole
// with libfdt before any node is walked; cells and strings read out of a
// property's bytes.
#include "import_importer.h"

#include <string.h>

#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libfdt.h>
}

#include "zelcfg/text.h"

namespace zelcfg {
namespace dtimport {

// Cells are big-endian whatever the host is: bytes 00 00 00 15 give 21. There is no bounds check,
// so the caller must know that Data holds at least Index * 4 + 4 bytes.
uint32_t CellAt(const std::vector<uint8_t> &Data, size_t Index) {
  const size_t At = Index * 4;
  return (uint32_t{Data[At]} << 24) | (uint32_t{Data[At + 1]} << 16) |
         (uint32_t{Data[At + 2]} << 8) | Data[At + 3];
}

// Bytes after the last whole cell are left out; Shown calls this only for sizes that divide by 4.
std::string Cells(const std::vector<uint8_t> &Data) {
  std::string Text = "<";
  for (size_t Index = 0; Index + 4 <= Data.size(); Index += 4) {
    const uint32_t Cell = (uint32_t{Data[Index]} << 24) | (uint32_t{Data[Index + 1]} << 16) |
                          (uint32_t{Data[Index + 2]} << 8) | Data[Index + 3];
    Text += (Index != 0 ? " " : "") + Hex(Cell);
  }
  return Text + ">";
}

// The value as a reader sees it in a warning: a string list, cells or
// bytes, cut short when long.
std::string Shown(const std::vector<uint8_t> &Data) {
  if (Data.empty()) {
    return "(empty)";
  }
  std::string Text =
      Data.size() % 4 == 0 ? Cells(Data) : "[" + std::to_string(Data.size()) + " bytes]";
  // Only the cell form can grow this long, which is why the cut text ends in ">". The byte-count
  // form, such as "[6 bytes]", stays far below 60.
  if (Text.size() > 60) {
    Text.replace(56, std::string::npos, " ...>");
  }
  return Text;
}

bool IsPrintableByte(uint8_t Each) { return Each >= 0x20 && Each < 0x7F; }

// The strings of a value made of printable NUL-terminated strings; false
// for anything else (an empty string inside included).
bool SplitStrings(const std::vector<uint8_t> &Data, std::vector<std::string> *Strings) {
  Strings->clear();
  // With a final NUL assured, the loop cannot end with an unfinished string in Current. The bytes
  // "a", NUL, "b", NUL give two strings, while "a", NUL, NUL is refused at the second NUL. After a
  // refusal Strings may hold those found so far.
  if (Data.empty() || Data.back() != 0) {
    return false;
  }
  std::string Current;
  for (uint8_t Each : Data) {
    if (Each == 0) {
      if (Current.empty()) {
        return false;
      }
      Strings->push_back(Current);
      Current.clear();
    } else if (!IsPrintableByte(Each)) {
      return false;
    } else {
      Current += static_cast<char>(Each);
    }
  }
  return true;
}

// A -names list (gpio-line-names) whose strings may be empty, as real
// trees leave unnamed lines: printable strings, each NUL-terminated, one
// at least not empty.
bool LooseStrings(const std::string &Name, const std::vector<uint8_t> &Data,
                  std::vector<std::string> *Strings) {
  Strings->clear();
  if (!EndsWith(Name, "-names") || Data.empty() || Data.back() != 0) {
    return false;
  }
  std::string Current;
  bool Any = false;
  for (uint8_t Each : Data) {
    if (Each == 0) {
      // Empty strings keep their place in the list, so positions still match: "a", NUL, NUL gives
      // "a" and "". A value of NULs alone leaves Any false and is refused.
      Any = Any || !Current.empty();
      Strings->push_back(Current);
      Current.clear();
    } else if (!IsPrintableByte(Each)) {
      return false;
    } else {
      Current += static_cast<char>(Each);
    }
  }
  return Any;
}

// Fills Nodes in tree order, parents before children, then Phandles from the finished list. On
// false, Problem says why and Nodes may be partly filled.
bool Importer::Read(const std::string &Blob, std::string *Problem) {
  if (Blob.size() > IMPORT_MAX_BLOB) {
    *Problem = BlobLabel + ": " + std::to_string(Blob.size()) +
               " bytes is more than a device tree import reads (" +
               std::to_string(IMPORT_MAX_BLOB) + ")";
    return false;
  }
  if (Blob.size() < sizeof(struct fdt_header)) {
    *Problem = BlobLabel + ": " + std::to_string(Blob.size()) +
               " bytes is too short for a device tree blob header";
    return false;
  }
  // libfdt reads the blob in place, with aligned loads.
  std::vector<uint64_t> Aligned((Blob.size() + 7) / 8);
  memcpy(Aligned.data(), Blob.data(), Blob.size());
  const void *Fdt = Aligned.data();
  int Error = fdt_check_header(Fdt);
  if (Error != 0) {
    *Problem = BlobLabel + ": not a valid device tree blob (" + fdt_strerror(Error) + ")";
    return false;
  }
  // A file longer than the header's size passes; only a shorter one is refused.
  if (fdt_totalsize(Fdt) > Blob.size()) {
    *Problem = BlobLabel + ": truncated: the header gives " + std::to_string(fdt_totalsize(Fdt)) +
               " bytes, the file has " + std::to_string(Blob.size());
    return false;
  }
  Error = fdt_check_full(Fdt, Blob.size());
  if (Error != 0) {
    *Problem = BlobLabel + ": damaged device tree (" + std::string(fdt_strerror(Error)) + ")";
    return false;
  }
  std::vector<int> Stack;  // node index at each depth
  std::set<std::string> Paths;
  int Depth = 0;
  int Offset = 0;
  // A normal walk ends either with Depth below 0, on leaving the root, or with -FDT_ERR_NOTFOUND.
  // The check after the loop treats any other negative offset as damage.
  for (; Offset >= 0 && Depth >= 0; Offset = fdt_next_node(Fdt, Offset, &Depth)) {
    if (Depth > IMPORT_MAX_DEPTH) {
      *Problem = BlobLabel + ": nodes nested deeper than " + std::to_string(IMPORT_MAX_DEPTH);
      return false;
    }
    int Length = 0;
    const char *Name = fdt_get_name(Fdt, Offset, &Length);
    if (Name == nullptr || Length < 0) {
      *Problem = BlobLabel + ": damaged node name at offset " + std::to_string(Offset);
      return false;
    }
    // Cutting the stack to Depth entries leaves just the ancestors, so the last one is the parent.
    // Going from a node at depth 2 to one at depth 1 keeps only the root's index.
    Stack.resize(static_cast<size_t>(Depth));
    RawNode Node;
    Node.Parent = Depth == 0 ? -1 : Stack.back();
    if (Node.Parent >= 0) {
      RawNode &Parent = Nodes[static_cast<size_t>(Node.Parent)];
      Parent.HasChildren = true;
      // The root's path counts as empty here, so its child becomes "/soc" and not "//soc".
      Node.Path = (Parent.Path == "/" ? "" : Parent.Path) + "/" + std::string(Name, Length);
      std::vector<std::string> Components;
      // A refused node is still stored with its reason, so indexes stay valid and its children
      // find the refusal here. The path is recorded in the last test only, so of two nodes with
      // one path the first is kept, and the second is refused along with everything below it.
      if (!Parent.Refusal.empty()) {
        Node.Refusal = "below a node that is not kept";
      } else if (!SplitNodePath(Node.Path, &Components)) {
        Node.Refusal =
            "its name has no form in a description (1 to 127 of a-z A-Z 0-9 , . _ + -, "
            "then '@' and 1 to 127 more)";
      } else if (Components.size() == 1 && Components[0].compare(0, 9, "device-0x") == 0) {
        Node.Refusal = "its name is the node that device IDs are written as";
      } else if (!Paths.insert(Node.Path).second) {
        Node.Refusal = "a node of the same path comes before it";
      }
    } else {
      Node.Path = "/";
      Paths.insert("/");
    }
    for (int At = fdt_first_property_offset(Fdt, Offset); At >= 0;
         At = fdt_next_property_offset(Fdt, At)) {
      const char *PropName = nullptr;
      int PropLength = 0;
      const void *Data = fdt_getprop_by_offset(Fdt, At, &PropName, &PropLength);
      if (Data == nullptr || PropName == nullptr || PropLength < 0) {
        *Problem = BlobLabel + ": damaged property in " + Node.Path;
        return false;
      }
      RawProperty Prop;
      Prop.Name = PropName;
      const auto *Bytes = static_cast<const uint8_t *>(Data);
      // Copied because the blob's aligned buffer is freed when Read returns.
      Prop.Data.assign(Bytes, Bytes + PropLength);
      Node.Properties.push_back(std::move(Prop));
    }
    Stack.push_back(static_cast<int>(Nodes.size()));
    Nodes.push_back(std::move(Node));
  }
  if (Offset != -FDT_ERR_NOTFOUND && Depth >= 0) {
    *Problem = BlobLabel + ": damaged device tree (" + std::string(fdt_strerror(Offset)) + ")";
    return false;
  }
  for (size_t Index = 0; Index < Nodes.size(); ++Index) {
    for (const char *Name : {"phandle", "linux,phandle"}) {
      const RawProperty *Prop = Find(static_cast<int>(Index), Name);
      if (Prop != nullptr && Prop->Data.size() == 4) {
        const uint32_t Phandle = CellAt(Prop->Data, 0);
        // 0 and 0xFFFFFFFF are not valid phandles.
        if (Phandle != 0 && Phandle != 0xFFFFFFFFu) {
          // emplace does not overwrite, so when two nodes claim one number, the earlier in the
          // tree has it. A node whose two properties agree simply adds the same entry twice.
          Phandles.emplace(Phandle, static_cast<int>(Index));
        }
      }
    }
  }
  return true;
}

// Gives the first property of that name when there are duplicates. Node must be a valid index, not
// the -1 that stands for no node, and the pointer holds only while Nodes is unchanged.
const RawProperty *Importer::Find(int Node, const std::string &Name) const {
  for (const RawProperty &Each : Nodes[static_cast<size_t>(Node)].Properties) {
    if (Each.Name == Name) {
      return &Each;
    }
  }
  return nullptr;
}

// True only for a value of exactly one cell; otherwise Cell is left as it was.
bool Importer::CellProperty(int Node, const std::string &Name, uint32_t *Cell) const {
  const RawProperty *Prop = Find(Node, Name);
  if (Prop == nullptr || Prop->Data.size() != 4) {
    return false;
  }
  *Cell = CellAt(Prop->Data, 0);
  return true;
}

// Callers must test for -1, the answer for an unknown number, before using the result as an index.
int Importer::ByPhandle(uint32_t Phandle) const {
  auto Found = Phandles.find(Phandle);
  return Found == Phandles.end() ? -1 : Found->second;
}

}  // namespace dtimport
}  // namespace zelcfg
