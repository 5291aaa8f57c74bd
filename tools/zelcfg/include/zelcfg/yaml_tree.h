// A YAML document read whole into a tree of nodes (through libyaml's event
// parser), for zelcfg's readers of descriptions, maps and overlays.
//
// The tree is held by its YamlDocument: nodes, their text and their item
// lists live in a few large blocks, freed together. An alias is the node
// its anchor names (the same object, so a value reused by alias is one
// node however often it is used, and an alias inside the collection it
// refers to makes a cycle: readers bound how deep they follow one).
#ifndef ZELSYS_ZELCFG_YAML_TREE_H_
#define ZELSYS_ZELCFG_YAML_TREE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zelcfg/database.h"

namespace zelcfg {

struct YamlNode {
  enum class Kind : uint8_t { Null, Scalar, Sequence, Map };

  // A scalar's text, or a collection's items (a map's keys and values
  // alternately): 32 bytes a node, for a tree holds one for every value.
  const void *Data = nullptr;
  uint32_t Length = 0;  // the text's bytes, or the entries
  Kind What = Kind::Null;
  // A plain scalar (neither quoted nor a block scalar).
  bool Plain = false;
  // Where the node starts (its anchor or tag, if it has one); 1-based.
  Location Where;
  // The tag as written, its handle resolved, NUL-terminated; null when
  // the node has none.
  const char *TagText = nullptr;

  // A scalar's text (escapes resolved; it may hold NUL).
  std::string_view Text() const {
    return What == Kind::Scalar || What == Kind::Null
               ? std::string_view(static_cast<const char *>(Data), Length)
               : std::string_view();
  }
  // "!!int" is "tag:yaml.org,2002:int"; empty when the node has none.
  std::string_view Tag() const { return TagText != nullptr ? TagText : std::string_view(); }

  bool IsNull() const { return What == Kind::Null; }
  bool IsScalar() const { return What == Kind::Scalar; }
  bool IsSequence() const { return What == Kind::Sequence; }
  bool IsMap() const { return What == Kind::Map; }
  // A scalar that is neither tagged nor quoted: its text decides what it
  // is (a number, a name).
  bool IsUntaggedPlain() const { return Plain && TagText == nullptr; }

  // A sequence's items or a map's entries; none for a scalar.
  size_t size() const { return IsSequence() || IsMap() ? Length : 0; }
  // A sequence's item.
  const YamlNode &operator[](size_t Index) const { return *Items()[Index]; }
  // A map's entry.
  const YamlNode &Key(size_t Index) const { return *Items()[2 * Index]; }
  const YamlNode &Value(size_t Index) const { return *Items()[2 * Index + 1]; }
  // A collection's items as they are held: a map's keys and values
  // alternately.
  const YamlNode *const *Items() const { return static_cast<const YamlNode *const *>(Data); }
  // A map's value of the first scalar key Name; null when there is none.
  const YamlNode *Find(std::string_view Name) const;

  // A sequence's items, in a range-for.
  class Iterator {
   public:
    explicit Iterator(const YamlNode *const *At) : At(At) {}
    const YamlNode &operator*() const { return **At; }
    Iterator &operator++() {
      ++At;
      return *this;
    }
    bool operator!=(const Iterator &Other) const { return At != Other.At; }

   private:
    const YamlNode *const *At;
  };
  Iterator begin() const { return Iterator(What == Kind::Sequence ? Items() : nullptr); }
  Iterator end() const { return Iterator(What == Kind::Sequence ? Items() + Length : nullptr); }
};

// The YAML text is malformed: where the reader stopped, and its message.
class YamlSyntaxError : public std::runtime_error {
 public:
  YamlSyntaxError(Location Where, const std::string &Message)
      : std::runtime_error(Message), Where(Where) {}
  Location Where;
};

class YamlDocument {
 public:
  // Reads the first document of Text (an empty text, or only comments, is
  // a null root). Throws YamlSyntaxError. The tree may point into Text:
  // Text outlives the document.
  explicit YamlDocument(std::string_view Text);
  YamlDocument(const YamlDocument &) = delete;
  YamlDocument &operator=(const YamlDocument &) = delete;

  const YamlNode &Root() const { return *RootNode; }

 private:
  // Carved from the current block; a new block when it is full.
  void *Allocate(size_t Size, size_t Align) {
    const size_t Skip = (Align - reinterpret_cast<uintptr_t>(Cursor) % Align) % Align;
    if (Cursor == nullptr || Skip + Size > Left) {
      return AllocateInNewBlock(Size, Align);
    }
    void *Start = Cursor + Skip;
    Cursor += Skip + Size;
    Left -= Skip + Size;
    return Start;
  }
  void *AllocateInNewBlock(size_t Size, size_t Align);
  template <typename T>
  T *AllocateArray(size_t Count) {
    return static_cast<T *>(Allocate(Count * sizeof(T), alignof(T)));
  }
  std::string_view Keep(const unsigned char *Text, size_t Length);
  YamlNode *NewNode();

  std::vector<std::unique_ptr<unsigned char[]>> Blocks;
  unsigned char *Cursor = nullptr;
  size_t Left = 0;
  const YamlNode *RootNode = nullptr;
};

// Node as one line of flow YAML ([a, "b c", {k: 1}]) that reads back as the
// same value: a plain scalar stays plain where flow YAML allows it, other
// text is double-quoted, tags are kept, aliases written out in full. False
// when the node nests more than 64 deep (an alias inside itself).
bool WriteYamlFlow(const YamlNode &Node, std::string *Out);

}  // namespace zelcfg

#endif  // ZELSYS_ZELCFG_YAML_TREE_H_
