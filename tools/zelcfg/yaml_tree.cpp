// Reading a YAML document into a YamlNode tree with libyaml's event parser:
// one pass, no recursion (a deeply nested text costs memory, never stack),
// every node, text and item list carved from a few large blocks.
#include "zelcfg/yaml_tree.h"

#include <yaml.h>

#include <string.h>

#include <algorithm>
#include <unordered_map>

namespace zelcfg {
namespace {

// The usual size of a block; a request that would not fit gets a larger one of its own.
constexpr size_t BLOCK_SIZE = size_t{64} * 1024;

// libyaml counts lines and columns from 0, messages count from 1.
Location LocationOf(const yaml_mark_t &Mark) {
  return {static_cast<int>(Mark.line) + 1, static_cast<int>(Mark.column) + 1};
}

// A reader error (bad encoding) gives a byte offset only.
Location LocationAt(std::string_view Text, size_t Offset) {
  // Walks the text from its start, which is acceptable because it happens once, on the way to an
  // exception. Columns count bytes here, and an offset past the end gives the position of the end.
  Location Where{1, 1};
  for (size_t Index = 0; Index < Offset && Index < Text.size(); ++Index) {
    if (Text[Index] == '\n') {
      ++Where.Line;
      Where.Column = 1;
    } else {
      ++Where.Column;
    }
  }
  return Where;
}

// Only meaningful for plain scalars without a tag: a quoted "null" or "" is a string, and the
// caller makes that distinction. Empty text is what a key with no value produces.
bool IsNullText(std::string_view Text) {
  return Text.empty() || Text == "~" || Text == "null" || Text == "Null" || Text == "NULL";
}

// The parser and its current event, released however the read ends.
class EventReader {
 public:
  // Text is not copied, so the buffer must outlive the reader. If initialization fails, the
  // exception leaves before construction is complete and the destructor does not run.
  explicit EventReader(std::string_view Text) : Text(Text) {
    if (yaml_parser_initialize(&Parser) == 0) {
      throw std::bad_alloc();
    }
    yaml_parser_set_input_string(&Parser, reinterpret_cast<const unsigned char *>(Text.data()),
                                 Text.size());
    // Setting the encoding keeps libyaml from choosing another one by a byte order mark.
    yaml_parser_set_encoding(&Parser, YAML_UTF8_ENCODING);
  }
  ~EventReader() {
    Release();
    yaml_parser_delete(&Parser);
  }
  // A copy would free the same libyaml memory a second time.
  EventReader(const EventReader &) = delete;
  EventReader &operator=(const EventReader &) = delete;

  // The result refers to the one Event member and its strings are freed by the next call, so
  // whatever must last has to be copied first or found in the input text.
  const yaml_event_t &Next() {
    Release();
    if (yaml_parser_parse(&Parser, &Event) == 0) {
      Fail();
    }
    // Set only after a successful parse, so a failed one leaves nothing for Release to delete.
    HaveEvent = true;
    return Event;
  }

 private:
  void Release() {
    if (HaveEvent) {
      yaml_event_delete(&Event);
      HaveEvent = false;
    }
  }

  // Running out of memory is not the document's fault and is reported as bad_alloc; everything
  // else becomes a YamlSyntaxError with a position. The message is copied out of the parser before
  // the exception unwinds.
  [[noreturn]] void Fail() {
    if (Parser.error == YAML_MEMORY_ERROR) {
      throw std::bad_alloc();
    }
    const std::string Message = Parser.problem != nullptr ? Parser.problem : "malformed text";
    if (Parser.error == YAML_READER_ERROR) {
      throw YamlSyntaxError(LocationAt(Text, Parser.problem_offset), Message);
    }
    throw YamlSyntaxError(LocationOf(Parser.problem_mark), Message);
  }

  // Kept to turn the byte offset of a reader error into a line and column.
  std::string_view Text;
  yaml_parser_t Parser;
  yaml_event_t Event;
  bool HaveEvent = false;
};

// Text a plain scalar in flow YAML reads back as itself: no indicator
// first, no flow punctuation, no ": " or " #", no space at either end.
bool IsFlowPlain(std::string_view Text) {
  // Refusing a final ':' here, and a leading '#' just below, is also what keeps the looks at Index
  // + 1 and Index - 1 in the loop inside the text.
  if (Text.empty() || Text.front() == ' ' || Text.back() == ' ' || Text.back() == ':') {
    return false;
  }
  const char First = Text.front();
  // A '-' is an indicator only when alone or before a space, so "-5" can stay plain.
  if (std::string_view("?:,[]{}#&*!|>'\"%@`").find(First) != std::string_view::npos ||
      (First == '-' && (Text.size() == 1 || Text[1] == ' '))) {
    return false;
  }
  // "a:b" and "a#b" pass, "a: b" and "a #b" do not. Bytes outside printable ASCII send the text to
  // AppendQuoted.
  for (size_t Index = 0; Index < Text.size(); ++Index) {
    const unsigned char C = static_cast<unsigned char>(Text[Index]);
    if (C < 0x20 || C >= 0x7F || C == ',' || C == '[' || C == ']' || C == '{' || C == '}' ||
        (C == ':' && Text[Index + 1] == ' ') || (C == '#' && Text[Index - 1] == ' ')) {
      return false;
    }
  }
  return true;
}

// Double-quoted: '"' and '\\' escaped, control characters as \xNN,
// UTF-8 sequences as they are (\xNN would name a code point, not a byte).
void AppendQuoted(std::string_view Text, std::string *Out) {
  *Out += '"';
  for (const char Each : Text) {
    // As a signed char, the bytes of a UTF-8 sequence would be below 0x20 and be escaped.
    const unsigned char C = static_cast<unsigned char>(Each);
    if (C == '"' || C == '\\') {
      *Out += '\\';
      *Out += Each;
    } else if (C < 0x20 || C == 0x7F) {
      *Out += "\\x";
      *Out += "0123456789ABCDEF"[C >> 4];
      *Out += "0123456789ABCDEF"[C & 0xF];
    } else {
      *Out += Each;
    }
  }
  *Out += '"';
}

// Appends to Out as it goes, so after false Out ends in an incomplete text that the caller must
// discard.
bool WriteFlow(const YamlNode &Node, int Depth, std::string *Out) {
  // The bound is needed for more than deep nesting: an alias may refer to a collection that is
  // still open, which makes the nodes a cycle, and only this test ends the recursion then.
  if (Depth > 64) {
    return false;
  }
  if (!Node.Tag().empty()) {
    static constexpr std::string_view CORE = "tag:yaml.org,2002:";
    // Three spellings of a tag: the standard prefix shortens to "!!", as in "!!str"; a local tag
    // already starts with '!'; any other is written in full between "!<" and ">".
    if (Node.Tag().substr(0, CORE.size()) == CORE) {
      *Out += "!!";
      *Out += Node.Tag().substr(CORE.size());
    } else if (Node.Tag().front() == '!') {
      *Out += Node.Tag();
    } else {
      *Out += "!<";
      *Out += Node.Tag();
      *Out += ">";
    }
    *Out += ' ';
  }
  switch (Node.What) {
    case YamlNode::Kind::Null:
      *Out += "~";
      return true;
    case YamlNode::Kind::Scalar:
      // A scalar that was quoted stays quoted even if its text looks plain; otherwise the string
      // "null" would read back as a null.
      if (Node.Plain && IsFlowPlain(Node.Text())) {
        *Out += Node.Text();
      } else {
        AppendQuoted(Node.Text(), Out);
      }
      return true;
    case YamlNode::Kind::Sequence:
    case YamlNode::Kind::Map: {
      const bool Map = Node.IsMap();
      *Out += Map ? "{" : "[";
      for (size_t Index = 0; Index < Node.size(); ++Index) {
        if (Index != 0) {
          *Out += ", ";
        }
        // For a map, Index counts pairs, so each step writes a key here and its value below.
        if (!WriteFlow(Map ? Node.Key(Index) : Node[Index], Depth + 1, Out)) {
          return false;
        }
        if (Map) {
          *Out += ": ";
          if (!WriteFlow(Node.Value(Index), Depth + 1, Out)) {
            return false;
          }
        }
      }
      *Out += Map ? "}" : "]";
      return true;
    }
  }
  return true;
}

}  // namespace

bool WriteYamlFlow(const YamlNode &Node, std::string *Out) { return WriteFlow(Node, 0, Out); }

// A linear search in document order: of duplicate keys the first wins. Keys that are not scalars
// are passed over, and a node that is no map has no entries to find.
const YamlNode *YamlNode::Find(std::string_view Name) const {
  if (What != Kind::Map) {
    return nullptr;
  }
  for (uint32_t Index = 0; Index < Length; ++Index) {
    const YamlNode &Each = Key(Index);
    if (Each.IsScalar() && Each.Text() == Name) {
      return &Value(Index);
    }
  }
  return nullptr;
}

// Adding Align leaves room for the worst padding, so the request fits the fresh block. What
// remained of the previous block is given up, but the block stays in Blocks, so earlier pointers
// remain valid.
void *YamlDocument::AllocateInNewBlock(size_t Size, size_t Align) {
  const size_t Length = Size + Align > BLOCK_SIZE ? Size + Align : BLOCK_SIZE;
  Blocks.emplace_back(new unsigned char[Length]);
  Cursor = Blocks.back().get();
  Left = Length;
  return Allocate(Size, Align);
}

// Used for text that would vanish with its event. Empty text takes no space and comes back as a
// view with a null pointer.
std::string_view YamlDocument::Keep(const unsigned char *Text, size_t Length) {
  if (Length == 0) {
    return {};
  }
  char *Copy = static_cast<char *>(Allocate(Length, 1));
  memcpy(Copy, Text, Length);
  return {Copy, Length};
}

// The node lives inside a block and must not be deleted on its own.
YamlNode *YamlDocument::NewNode() {
  return new (Allocate(sizeof(YamlNode), alignof(YamlNode))) YamlNode;
}

// Builds the tree from events with an explicit stack. Each finished or opened node is placed in
// its parent's run of Pending, and the end of a collection moves that run into a permanent list.
// Scalars may point straight into Text, so the caller has to keep that buffer alive as long as the
// document.
YamlDocument::YamlDocument(std::string_view Text) {
  // The root of a stream without a document, static so that RootNode stays valid after the
  // constructor.
  static const YamlNode Empty;
  RootNode = &Empty;
  EventReader Reader(Text);
  std::unordered_map<std::string, const YamlNode *> Anchors;
  struct Open {
    YamlNode *Node;
    // Index in Pending of this collection's first item.
    size_t First;
  };
  std::vector<Open> Stack;
  // The items of every open collection, innermost last.
  std::vector<const YamlNode *> Pending;

  const auto Anchor = [&](const yaml_char_t *Name, const YamlNode *Node) {
    if (Name != nullptr) {
      // A repeated anchor name replaces the earlier node, so an alias gets the latest one before
      // it. The map copies the name because the event does not last.
      Anchors[reinterpret_cast<const char *>(Name)] = Node;
    }
  };
  const auto Place = [&](const YamlNode *Node) {
    if (Stack.empty()) {
      RootNode = Node;
    } else {
      Pending.push_back(Node);
    }
  };
  const auto Start = [&](YamlNode *Node, const yaml_event_t &Event, const yaml_char_t *Tag) {
    Node->Where = LocationOf(Event.start_mark);
    if (Tag != nullptr) {
      // With its NUL.
      Node->TagText = Keep(Tag, strlen(reinterpret_cast<const char *>(Tag)) + 1).data();
    }
  };
  // A scalar's text where it stands in Text when no escape or folding
  // changed it, else a copy.
  const auto ScalarText = [&](const yaml_event_t &Event) -> std::string_view {
    const auto *Value = Event.data.scalar.value;
    const size_t Length = Event.data.scalar.length;
    const bool Quoted = Event.data.scalar.style == YAML_SINGLE_QUOTED_SCALAR_STYLE ||
                        Event.data.scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    // start_mark counts characters, not bytes, and may stand before a tag or anchor, so At is only
    // a guess. The comparison below settles it: equal bytes give the right text wherever they lie,
    // and a wrong guess merely costs a copy.
    const size_t At = Event.start_mark.index + (Quoted ? 1 : 0);
    if (Length != 0 && At <= Text.size() && Length <= Text.size() - At &&
        memcmp(Text.data() + At, Value, Length) == 0) {
      return Text.substr(At, Length);
    }
    return Keep(Value, Length);
  };

  for (;;) {
    const yaml_event_t &Event = Reader.Next();
    switch (Event.type) {
      case YAML_NO_EVENT:
      case YAML_STREAM_START_EVENT:
      case YAML_DOCUMENT_START_EVENT:
        break;
      case YAML_DOCUMENT_END_EVENT:
      case YAML_STREAM_END_EVENT:
        // Only the first document is read.
        return;
      case YAML_ALIAS_EVENT: {
        auto It = Anchors.find(reinterpret_cast<const char *>(Event.data.alias.anchor));
        if (It == Anchors.end()) {
          throw YamlSyntaxError(
              LocationOf(Event.start_mark),
              "the alias *" + std::string(reinterpret_cast<const char *>(Event.data.alias.anchor)) +
                  " refers to no anchor before it");
        }
        // The alias shares the anchored node instead of copying it, so one node can have several
        // parents.
        Place(It->second);
        break;
      }
      case YAML_SCALAR_EVENT: {
        YamlNode *Node = NewNode();
        Start(Node, Event, Event.data.scalar.tag);
        Node->Plain = Event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        const std::string_view Value = ScalarText(Event);
        Node->Data = Value.data();
        Node->Length = static_cast<uint32_t>(Value.size());
        // Decided last, once the tag, the style and the text are known.
        Node->What = Node->IsUntaggedPlain() && IsNullText(Value) ? YamlNode::Kind::Null
                                                                  : YamlNode::Kind::Scalar;
        Anchor(Event.data.scalar.anchor, Node);
        Place(Node);
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        YamlNode *Node = NewNode();
        const bool Sequence = Event.type == YAML_SEQUENCE_START_EVENT;
        Start(Node, Event, Sequence ? Event.data.sequence_start.tag : Event.data.mapping_start.tag);
        Node->What = Sequence ? YamlNode::Kind::Sequence : YamlNode::Kind::Map;
        // Anchored before its items, which may refer to it.
        Anchor(Sequence ? Event.data.sequence_start.anchor : Event.data.mapping_start.anchor, Node);
        Place(Node);
        // Pushed after Place, so the collection goes to its parent and its own items start behind
        // it. The other order would make it an item of itself.
        Stack.push_back({Node, Pending.size()});
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        const Open Done = Stack.back();
        Stack.pop_back();
        // In [a, {b: c}] the map opens with First 2; b and c raise Pending to 4, so it has 2 items
        // and Length 1. Pending shrinks back to 2, leaving a and the map for the sequence.
        const size_t Items = Pending.size() - Done.First;
        if (Items != 0) {
          auto *List = AllocateArray<const YamlNode *>(Items);
          std::copy(Pending.begin() + static_cast<std::ptrdiff_t>(Done.First), Pending.end(), List);
          Done.Node->Data = List;
        }
        // A map's list alternates keys and values, and libyaml reports an empty scalar for a
        // missing value, so the count is even.
        Done.Node->Length = static_cast<uint32_t>(Done.Node->IsMap() ? Items / 2 : Items);
        Pending.resize(Done.First);
        break;
      }
    }
  }
}

}  // namespace zelcfg
