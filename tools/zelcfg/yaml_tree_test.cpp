// The YAML tree under zelcfg's readers: what a node is (null, scalar,
// tag, quoting), aliases as the node they name, where errors are found,
// and flow lines that read back as what they were written from.
#include "zelcfg/yaml_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zelcfg::YamlDocument;
using zelcfg::YamlNode;

TEST(YamlTree, ScalarsKeepTheirTextTagAndQuoting) {
  const YamlDocument Document(
      "- plain\n- \"quoted\"\n- !!int 6\n- ~\n- null\n- ''\n-\n- |\n  block\n- \"a\\0b\"\n");
  const YamlNode &Root = Document.Root();
  ASSERT_TRUE(Root.IsSequence());
  ASSERT_EQ(Root.size(), 9u);
  EXPECT_TRUE(Root[0].IsScalar() && Root[0].IsUntaggedPlain());
  EXPECT_EQ(Root[0].Text(), "plain");
  EXPECT_TRUE(Root[1].IsScalar() && !Root[1].Plain);
  EXPECT_EQ(Root[2].Tag(), "tag:yaml.org,2002:int");
  EXPECT_FALSE(Root[2].IsUntaggedPlain());
  // Null only when plain and untagged: quoted '' is an empty string.
  EXPECT_TRUE(Root[3].IsNull());
  EXPECT_TRUE(Root[4].IsNull());
  EXPECT_TRUE(Root[5].IsScalar());
  EXPECT_TRUE(Root[6].IsNull());
  EXPECT_TRUE(Root[7].IsScalar() && !Root[7].Plain);
  EXPECT_EQ(Root[7].Text(), "block\n");
  EXPECT_EQ(Root[8].Text(), std::string("a\0b", 3));
  EXPECT_EQ(Root[1].Where.Line, 2);
  EXPECT_EQ(Root[1].Where.Column, 3);
}

TEST(YamlTree, AnAliasIsTheNodeItNames) {
  const YamlDocument Document("a: &x [1, 2]\nb: *x\nc: [1, 2]\n");
  const YamlNode &Root = Document.Root();
  ASSERT_TRUE(Root.IsMap());
  EXPECT_EQ(Root.Find("a"), Root.Find("b"));
  EXPECT_NE(Root.Find("a"), Root.Find("c"));
  EXPECT_EQ(Root.Find("d"), nullptr);

  // Inside the collection it names: a cycle, which the flow writer refuses.
  const YamlDocument Self("&s [1, *s]\n");
  EXPECT_EQ(&Self.Root()[1], &Self.Root());
  std::string Line;
  EXPECT_FALSE(zelcfg::WriteYamlFlow(Self.Root(), &Line));
}

TEST(YamlTree, ErrorsSayWhereTheReaderStopped) {
  const struct {
    const char *Text;
    int Line;
    int Column;
    const char *Message;
  } Cases[] = {
      {"a: [1, 2\nb: 3\n", 2, 2, "did not find expected ',' or ']'"},
      {"a: *nowhere\n", 1, 4, "the alias *nowhere refers to no anchor before it"},
      {"a: 1\nb: \"\xC3\x28\"\n", 2, 6, "invalid trailing UTF-8 octet"},
  };
  for (const auto &Case : Cases) {
    try {
      const YamlDocument Document(Case.Text);
      ADD_FAILURE() << Case.Text << " was read";
    } catch (const zelcfg::YamlSyntaxError &Error) {
      EXPECT_EQ(Error.Where.Line, Case.Line) << Case.Text;
      EXPECT_EQ(Error.Where.Column, Case.Column) << Case.Text;
      EXPECT_NE(std::string(Error.what()).find(Case.Message), std::string::npos) << Error.what();
    }
  }
}

// Each line reads back as the node it was written from: text, kind, tag
// and plainness (a key's plainness decides whether it is a number).
TEST(YamlTree, FlowLinesReadBackAsWritten) {
  const struct {
    const char *Block;
    const char *Flow;
  } Cases[] = {
      {"[ZelEnv, u32, 0x301]", "[ZelEnv, u32, 0x301]"},
      {"[assigned-by, string, boot stage]", "[assigned-by, string, boot stage]"},
      {"- 'a, b'\n- \"x\"\n- -1\n- \"-\"\n- 'k: v'\n- 'a #b'\n- ~\n",
       "[\"a, b\", \"x\", -1, \"-\", \"k: v\", \"a #b\", ~]"},
      {"[!!int 6, !!str 7, !local x]", "[!!int 6, !!str 7, !local x]"},
      {"{a: [1, {b: c}]}", "{a: [1, {b: c}]}"},
      {"- \"tab\\there\"\n- \"\\u00e9\"\n", "[\"tab\\x09here\", \"\xC3\xA9\"]"},
  };
  const auto Same = [](const YamlNode &A, const YamlNode &B, auto &&Recurse) -> bool {
    if (A.What != B.What || A.Tag() != B.Tag() || A.size() != B.size() ||
        (A.IsScalar() && (A.Text() != B.Text() || A.IsUntaggedPlain() != B.IsUntaggedPlain()))) {
      return false;
    }
    for (size_t Index = 0; Index < (A.IsMap() ? 2 * A.size() : A.size()); ++Index) {
      if (!Recurse(*A.Items()[Index], *B.Items()[Index], Recurse)) {
        return false;
      }
    }
    return true;
  };
  for (const auto &Case : Cases) {
    const YamlDocument Written(Case.Block);
    std::string Line;
    ASSERT_TRUE(zelcfg::WriteYamlFlow(Written.Root(), &Line)) << Case.Block;
    EXPECT_EQ(Line, Case.Flow);
    const YamlDocument Read(Line);
    EXPECT_TRUE(Same(Written.Root(), Read.Root(), Same)) << Case.Block << " -> " << Line;
  }
}

}  // namespace
