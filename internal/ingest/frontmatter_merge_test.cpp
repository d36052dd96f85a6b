/*
 * Runs the front matter functions on literal input. The splice and tag tests compare whole
 * results, so a change in indentation, quoting or key order fails them. The last test writes
 * awkward values and reads them back through the YAML parser, checking what they mean rather than
 * how they are quoted.
 */
#include "internal/ingest/frontmatter_merge.h"

#include <gtest/gtest.h>

#include "base/yaml.h"

namespace zz::ingest {
namespace {

constexpr std::string_view kAt = "2024-05-01T10:00:00Z";

// Expected lists are indented two spaces when an existing mapping is edited and four when the
// whole block is new, which includes the blank block.
TEST(SpliceClipFrontMatter, SetsClippedAndMergesTagsInPlace) {
  const struct {
    const char* name;
    std::string note;
    std::vector<std::string> tags;
    // An error is matched by its beginning, so "error: yaml:" does not pin the rest of the
    // reader's message.
    std::string want;  // or "error: ..."
  } cases[] = {
      {"flow tags become a block list where they stood; CRLF becomes LF",
       "---\r\ntitle: T\r\ntags: [a, b]\r\n---\r\nline one\r\nline two\r\n",
       {"b", "#c"},
       "---\ntitle: T\ntags:\n  - a\n  - b\n  - c\nclipped: \"2024-05-01T10:00:00Z\"\n---\nline one\nline two\n"},
      {"the comment on the tags line stays, other keys and comments too",
       "---\n# head\nsource: https://x.test/a # page\ntags: [a] # mine\nclipped: old # when\nn: {k: 1}\n---\nbody",
       {"x"},
       "---\n# head\nsource: https://x.test/a # page\ntags: # mine\n  - a\n  - x\nclipped: \"2024-05-01T10:00:00Z\" # "
       "when\nn: {k: 1}\n---\nbody"},
      {"no front matter: a block of its own, lists four spaces in",
       "# Title\r\ntext",
       {"x", "z"},
       "---\nclipped: \"2024-05-01T10:00:00Z\"\ntags:\n    - x\n    - z\n---\n# Title\ntext"},
      {"no front matter and no tags", "text\n", {}, "---\nclipped: \"2024-05-01T10:00:00Z\"\n---\ntext\n"},
      {"an empty block gets the update set",
       "---\n\n---\nbody\n",
       {"t"},
       "---\nclipped: \"2024-05-01T10:00:00Z\"\ntags:\n    - t\n---\nbody\n"},
      {"closed at the very end of the file",
       "---\na: 1\n---",
       {},
       "---\na: 1\nclipped: \"2024-05-01T10:00:00Z\"\n---\n"},
      {"tags cleaned and merged with case kept",
       "---\ntags:\n- X\n- 1\n---\n",
       {"#x", "x", " x ", "", "X"},
       "---\ntags:\n  - X\n  - x\nclipped: \"2024-05-01T10:00:00Z\"\n---\n"},
      {"no closing line", "---\na: 1\n", {}, "error: malformed frontmatter block"},
      {"the closing line right after the opening one", "---\n---\n", {}, "error: malformed frontmatter block"},
      {"a list is left alone", "---\n- a\n- b\n---\nbody", {"x"}, "error: frontmatter is not a YAML mapping"},
      {"only comments are left alone",
       "---\n# just this\n---\nbody",
       {"x"},
       "error: frontmatter is not a YAML mapping"},
      {"a duplicate key is no mapping to edit", "---\na: 1\na: 2\n---\n", {}, "error: yaml:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = SpliceClipFrontMatter(c.note, kAt, c.tags);
    // rfind with position 0 is a starts-with test.
    if (c.want.rfind("error: ", 0) == 0) {
      ASSERT_FALSE(got) << *got;
      // Dropping 7 characters removes "error: " and leaves the expected start of the message.
      EXPECT_EQ(got.error().Message().rfind(c.want.substr(7), 0), 0u) << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(SanitizeTags, CleansDeduplicatesAndKeepsOrder) {
  // "#" cleans to nothing and is left out. The zero-width space before "work" is removed and its
  // line feed becomes a space that is trimmed. U+2028 is removed without a space, which gives
  // "ab".
  EXPECT_EQ(sanitizeTags({"#x", "x", " x ", "", "X", "#", "\u200bwork\n", "a\u2028b"}),
            (std::vector<std::string>{"x", "X", "work", "ab"}));
  // "#b" is cleaned in its old place, so the added "b" is a repeat and "new" follows it.
  EXPECT_EQ(mergeTags({"old", "#b"}, {"b", "new"}), (std::vector<std::string>{"old", "b", "new"}));
}

// A value that looks like YAML syntax, another type or a line break reads
// back as exactly the cleaned text, and adds no key.
TEST(MarshalOrderedFrontMatter, NoValueReadsAsAnotherTypeOrKey) {
  for (const std::string v : {"\"\n- x", ": y", "#z", "---", "yes", "2024-05-01", "a\u2028b: c", "x\n---\nk: v"}) {
    SCOPED_TRACE(v);
    // The expected text comes from sanitizeScalar itself, so this test covers the writing and not
    // the cleaning.
    const std::string clean = sanitizeScalar(v);
    auto text = marshalOrderedFrontMatter({{"site", v.empty() ? "" : clean, {}}, {"tags", {}, sanitizeTags({v})}});
    ASSERT_TRUE(text) << text.error().Message();
    // Wrapped in dashes as in a note, so a value read as a document marker would upset the parse.
    auto doc = base::yaml::Parse("---\n" + *text + "---\n");
    ASSERT_TRUE(doc) << *text;
    auto j = base::yaml::ToJson(*doc, doc->root);
    ASSERT_TRUE(j);
    // Just `site` and `tags`: "x\n---\nk: v" is cleaned to "x --- k: v" and must not bring in a
    // key of its own.
    EXPECT_EQ(j->size(), 2u) << *text;
    EXPECT_EQ((*j)["site"], clean) << *text;
    // Follows sanitizeTags, which drops one leading sign: "#z" stays whole under `site` but
    // becomes "z" as a tag.
    std::string tag = clean[0] == '#' ? clean.substr(1) : clean;
    EXPECT_EQ((*j)["tags"], Json::array({tag})) << *text;
  }
}

}  // namespace
}  // namespace zz::ingest
