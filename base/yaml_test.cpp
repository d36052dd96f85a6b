/*
 * Tests for reading YAML into a node tree, turning that tree into JSON, and writing scalars and
 * key/value entries as YAML. Parse yields a document whose nodes refer to each other by index,
 * with the root's index as the way in; the tests walk from there through pair positions and child
 * lists. The writer tests feed EmitScalar and EmitEntry output back through Parse, and entries
 * through ToJson as well, so they check that values survive the round trip rather than only
 * comparing text.
 */
#include "base/yaml.h"

#include <string>

#include <gtest/gtest.h>

namespace zz::base::yaml {
namespace {

TEST(YamlParse, SpansStylesAndTexts) {
  const std::string text = "title: \"A b\"  # c\ntags: [x, 'y']\nn: &a 5\nm: *a\nb: |\n  l1\n";
  auto doc = Parse(text);
  ASSERT_TRUE(doc) << doc.error().Message();
  const int root = doc->root;
  ASSERT_EQ(doc->at(root).kind, Kind::kMapping);
  EXPECT_EQ(doc->at(root).style, Style::kBlock);
  ASSERT_EQ(doc->pairCount(root), 5u);

  struct Want {
    std::string key;
    Style style;
    std::string source;  // the value node's span in the text
  };
  const Want want[] = {
      {"title", Style::kDoubleQuoted, "\"A b\""},
      {"tags", Style::kFlow, "[x, 'y']"},
      {"n", Style::kPlain, "5"},
      {"m", Style::kAlias, "*a"},
      {"b", Style::kLiteral, "  l1\n"},
  };
  // The rows of want follow the order of pairs in the text, and the bound 5 is the pair count
  // asserted above.
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(want[i].key);
    EXPECT_EQ(doc->key(root, i).text, want[i].key);
    const Node& v = doc->at(doc->valueIndex(root, i));
    EXPECT_EQ(v.style, want[i].style);
    // The span is half open, from begin up to end. It leaves out the anchor, so n gives "5" and
    // not "&a 5", while a literal starts after its "|" line and keeps the indentation: "  l1\n".
    EXPECT_EQ(text.substr(v.begin, v.end - v.begin), want[i].source);
  }
  const Node& seq = doc->at(doc->valueIndex(root, 1));
  ASSERT_EQ(seq.children.size(), 2u);
  EXPECT_EQ(doc->at(seq.children[1]).text, "y");
  // Pair 3 is "m: *a"; its own node has the alias style, and resolve leads to the anchored node
  // holding "5".
  EXPECT_EQ(doc->resolve(doc->valueIndex(root, 3)).text, "5");
}

TEST(YamlParse, DocumentFlags) {
  struct Case {
    const char* text;
    bool markers, more, anchors;
  };
  // A "---" that opens a second document sets moreDocuments but not explicitMarkers, which
  // concerns the first document. The row with "]]]" shows that content after "..." is noticed
  // without having to be valid YAML.
  const Case cases[] = {
      {"a: 1\n", false, false, false},
      {"--- \na: 1\n", true, false, false},
      {"a: 1\n...\n# c\n", true, false, false},
      {"a: 1\n...\nb: 2\n", true, true, false},
      {"a: 1\n--- \nb: 2\n", false, true, false},
      {"a: 1\n...\n]]]\n", true, true, false},
      {"a: &x 1\n", false, false, true},
  };
  for (const Case& c : cases) {
    auto doc = Parse(c.text);
    ASSERT_TRUE(doc) << c.text << doc.error().Message();
    EXPECT_EQ(doc->explicitMarkers, c.markers) << c.text;
    EXPECT_EQ(doc->moreDocuments, c.more) << c.text;
    EXPECT_EQ(doc->hasAnchors, c.anchors) << c.text;
  }
}

TEST(YamlParse, EmptyBlockScalarsAreEmpty) {
  for (const char* text : {"k: >\n", "k: |", "m:\n  k: >\n", "k: |-\nz: 1\n"}) {
    auto doc = Parse(text);
    ASSERT_TRUE(doc) << text;
    // Scanning all nodes finds the block scalar wherever a row puts it, at the top level or inside
    // m.
    for (const Node& n : doc->nodes) {
      if (n.style == Style::kLiteral || n.style == Style::kFolded) {
        EXPECT_EQ(n.text, "") << text;
      }
    }
  }
}

TEST(YamlParse, EmptyInputsHaveNoRoot) {
  for (const char* text : {"", "\n\n", "# only a comment\n"}) {
    auto doc = Parse(text);
    ASSERT_TRUE(doc) << text;
    // -1 is not a node index, so callers must check root before passing it to at().
    EXPECT_EQ(doc->root, -1) << text;
  }
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Nine levels of nine aliases each: 9^9 nodes once expanded.
std::string aliasBomb() {
  // a0 holds 9 scalars, a1 stands for 81 and a8 for 9^9 = 387,420,489, while the text stays under
  // a kilobyte. The limit must therefore count expanded nodes, not bytes.
  std::string t = "a0: &a0 [x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i) {
    std::string p = "*a" + std::to_string(i - 1);
    t += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + p;
    for (int j = 0; j < 8; ++j) t += ", " + p;
    t += "]\n";
  }
  return t;
}

std::string blockNest(int levels) {
  std::string t;
  // Level i is indented by 2 * i spaces, so each key becomes the value of the one before it, and
  // the last has no value.
  for (int i = 0; i < levels; ++i) t += std::string(static_cast<std::size_t>(2 * i), ' ') + "k:\n";
  return t;
}

TEST(YamlParse, RefusesWhatBreaksALimitOrIsMalformed) {
  struct Case {
    const char* name;
    std::string text;
    std::string wantInError;
  };
  // Each row breaks one rule, and the message must contain the given part. The first text is 256
  // KiB plus the three bytes of "a: ", and the deep flow row has one bracket more than the 64
  // accepted below.
  const Case cases[] = {
      {"too large", "a: " + std::string(256 * 1024, 'x'), "larger than"},
      {"deep flow", repeat("[", 65) + repeat("]", 65), "nesting deeper"},
      {"deep block", blockNest(66), "nesting deeper"},
      {"deep through aliases",
       [] {
         // No line nests more than one sequence in the text itself; the depth of 70 appears only
         // when each alias is followed to the sequence before it.
         std::string t = "a0: &a0 [x]\n";
         for (int i = 1; i < 70; ++i) {
           t += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + "]\n";
         }
         return t;
       }(),
       "nesting deeper"},
      {"alias bomb", aliasBomb(), "once aliases are expanded"},
      {"self alias", "a: &x [*x]\n", "refers to itself"},
      {"unknown alias", "a: *nope\n", "unknown alias"},
      {"duplicate key", "a: 1\nb: 2\na: 3\n", "duplicate key \"a\""},
      {"duplicate key in a large mapping",
       [] {
         std::string t;
         for (int i = 0; i < 40; ++i) t += "k" + std::to_string(i) + ": v\n";
         return t + "k3: again\n";
       }(),
       "duplicate key \"k3\""},
      {"duplicate key through an alias", "&n a: 1\n*n : 2\n", "duplicate key \"a\""},
      {"syntax", "a: [1, 2\n", "yaml: line"},
      {"nested mapping on one line", "a: 1\nb: x: y\n", "yaml: line 2"},
  };
  for (const Case& c : cases) {
    auto doc = Parse(c.text);
    ASSERT_FALSE(doc) << c.name;
    EXPECT_NE(doc.error().Message().find(c.wantInError), std::string::npos) << c.name << ": " << doc.error().Message();
  }
  // Just inside the limits.
  EXPECT_TRUE(Parse(repeat("[", 64) + repeat("]", 64)));
  // The prefix "a: " takes three bytes, so the text is exactly 256 KiB, the largest size accepted.
  EXPECT_TRUE(Parse("a: " + std::string(256 * 1024 - 3, 'x')));
  Limits dup;
  dup.allowDuplicateKeys = true;
  EXPECT_TRUE(Parse("a: 1\na: 2\n", dup));
}

TEST(YamlToJson, CoreSchemaOnPlainScalarsOnly) {
  auto doc = Parse(
      "a: 5\nb: '5'\nc: true\nd: ~\ne: 1.5e3\nf: 0x1f\ng: -7\nh: .inf\ni: 12abc\nj: !!str 9\n"
      "k: [1, {x: null}]\nl: \"\"\nm:\n");
  ASSERT_TRUE(doc);
  auto j = ToJson(*doc, doc->root);
  ASSERT_TRUE(j) << j.error().Message();
  // Quoted '5' and tagged !!str 9 stay strings, while plain 0x1f becomes 31 and the missing value
  // of m becomes null. The key h is left out because JSON text cannot express infinity.
  Json want = Json::parse(R"({"a":5,"b":"5","c":true,"d":null,"e":1500.0,"f":31,"g":-7,
      "i":"12abc","j":"9","k":[1,{"x":null}],"l":"","m":null})");
  Json got = *j;
  EXPECT_TRUE(std::isinf(got["h"].get<double>()));
  // Checked on its own above, h has to go before the whole objects can be compared.
  got.erase("h");
  EXPECT_EQ(got, want);
}

// Every text the writer produces reads back as exactly that text, plain
// where that is safe and quoted otherwise.
TEST(YamlEmit, ScalarsReadBackUnchanged) {
  struct Case {
    std::string text;
    // Concerns block context only; inside a flow sequence the same text may need quotes, as "a,b"
    // does.
    bool plainInBlock;
  };
  const Case cases[] = {
      {"hello world", true},
      {"Re: x", false},
      {"ends with:", false},
      {"a #b", false},
      {"a#b", true},
      {"", false},
      {" lead", false},
      {"trail ", false},
      {"true", false},
      {"yes", false},
      {"null", false},
      {"~", false},
      {"5", false},
      {"1.5", false},
      {"2024-01-02", false},
      {"12:30", false},
      {"0x1F", false},
      {"- item", false},
      {"[x]", false},
      {"{x}", false},
      {"#tag", false},
      {"@me", false},
      {"&a", false},
      {"*a", false},
      {"!x", false},
      {"'q'", false},
      {"\"q\"", false},
      {"back\\slash", true},
      {"line\nbreak", false},
      {"tab\there", false},
      {"bell\x07", false},
      {"caf\xc3\xa9", true},
      {"a,b", true},
      {"emoji \xf0\x9f\x98\x80", true},
      {"nbsp\xc2\xa0x", false},
      {"line\xe2\x80\xa8sep", false},
      {"---", false},
      {"...", false},
  };
  for (const Case& c : cases) {
    for (bool inFlow : {false, true}) {
      auto s = EmitScalar(c.text, inFlow);
      ASSERT_TRUE(s) << c.text;
      if (!inFlow) {
        // Output equal to the input means that no quotes or escapes were added, so equality stands
        // for plain style.
        EXPECT_EQ(*s == c.text, c.plainInBlock) << c.text << " -> " << *s;
      }
      std::string doc = inFlow ? "k: [" + *s + "]\n" : "k: " + *s + "\n";
      auto parsed = Parse(doc);
      ASSERT_TRUE(parsed) << doc << parsed.error().Message();
      const Node& v = parsed->at(parsed->valueIndex(parsed->root, 0));
      const Node& scalar = inFlow ? parsed->at(v.children.at(0)) : v;
      EXPECT_EQ(scalar.text, c.text) << doc;
    }
  }
  EXPECT_EQ(*EmitScalar("a,b", true), "\"a,b\"");
  // The byte 0xff never occurs in valid UTF-8, so there is no text to write and an error is
  // expected.
  EXPECT_FALSE(EmitScalar("bad \xff byte"));
}

TEST(YamlEmit, EntriesRoundTripThroughTheReader) {
  const Json values[] = {
      Json("Re: x"),
      Json(5),
      Json(-2.5),
      Json(true),
      Json::array(),
      Json::object(),
      Json::parse(R"({"a": {"b": [1, "two", {"c": "3"}], "d": []}, "e: f": "g"})"),
      Json::parse(R"([[1, 2], [], {"x": null}])"),
  };
  for (const Json& v : values) {
    auto entry = EmitEntry("key", v);
    ASSERT_TRUE(entry) << v.dump();
    auto doc = Parse(*entry);
    ASSERT_TRUE(doc) << *entry << doc.error().Message();
    auto back = ToJson(*doc, doc->root);
    ASSERT_TRUE(back);
    // Json equality also compares types, so the string "3" must not come back as the number 3.
    EXPECT_EQ((*back)["key"], v) << *entry;
  }
  // Null is written as a missing value, which ToJson reads as null again.
  EXPECT_EQ(*EmitEntry("k", nullptr), "k:\n");
  EXPECT_EQ(*EmitEntry("k", Json::parse(R"({"a": [1]})")), "k:\n  a:\n    - 1\n");
  // The third argument asks for one line. This list of strings gets it, with quotes where a comma
  // or a number-like text needs them; the list holding the number 1 below is still written in
  // block style.
  EXPECT_EQ(*EmitEntry("k", Json::parse(R"(["a", "b,c", "5"])"), true), "k: [a, \"b,c\", \"5\"]\n");
  EXPECT_EQ(*EmitEntry("k", Json::parse(R"(["a", 1])"), true), "k:\n  - a\n  - 1\n");
  EXPECT_FALSE(EmitEntry(std::string(2000, 'k'), "v"));
}

}  // namespace
}  // namespace zz::base::yaml
