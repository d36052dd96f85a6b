/*
 * Checks the chunker with whole notes whose expected chunks are written out in full, including
 * line ranges and heading paths. Helpers build paragraphs of an exact length in code points from
 * two-byte characters, so that a limit counted in bytes would fail. Each note first goes through
 * the front-matter parser, which ties the tests to the values that parser delivers.
 */
#include "internal/embeddings/chunker.h"

#include <gtest/gtest.h>

#include "internal/vault/frontmatter.h"

namespace zz::embeddings {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NoteChunk and outside the unnamed one.
void PrintTo(const NoteChunk& c, std::ostream* os) {
  *os << "{#" << c.Index << " [" << c.Heading << "] lines " << c.StartLine << "-" << c.EndLine << " "
      << c.Content.size() << " bytes: " << c.Content.substr(0, 40) << "…}";
}

namespace {

// A one-line paragraph of exactly n code points; "é" takes two bytes, so a
// count in bytes would cut elsewhere.
std::string para(int id, std::size_t n) {
  // The label takes three code points, so the filling starts at 3; n must be at least 3 and id at
  // most 99.
  std::string s = "P" + std::to_string(id / 10) + std::to_string(id % 10);
  for (std::size_t i = 3; i < n; ++i) s += "\xC3\xA9";
  return s;
}

std::string paras(int from, int to, std::size_t n) {
  std::string s;
  for (int i = from; i <= to; ++i) {
    if (i > from) s += "\n\n";
    s += para(i, n);
  }
  return s;
}

// A paragraph of n distinct-looking code points, and its slices.
struct LongPara {
  // One string per code point, so slice cuts by code points even though every seventh takes two
  // bytes.
  std::vector<std::string> runes;
  explicit LongPara(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) runes.push_back(i % 7 == 0 ? "\xC3\xB8" : std::string(1, char('a' + i % 26)));
  }
  std::string slice(std::size_t from, std::size_t to) const {
    std::string s;
    for (std::size_t i = from; i < to; ++i) s += runes[i];
    return s;
  }
};

NoteChunk chunk(int index, std::string heading, std::string content, int start, int end) {
  return NoteChunk{index, std::move(heading), std::move(content), start, end};
}

TEST(Chunker, Cases) {
  LongPara big(5000);
  struct Case {
    std::string name;
    std::string note;  // the whole note, front matter included
    std::vector<NoteChunk> want;
  };
  // In the 210 case five paragraphs make 1050 and a sixth would make 1260; at 210 the last is over
  // the carry limit of 200, so no text repeats. In the 5000 case the final window holds 1000, and
  // the 13 code points of the closing words still fit beside it.
  std::vector<Case> cases = {
      {"empty body", "", {}},
      {"white space only", " \n\t\n  \n", {}},
      {"ten paragraphs of 190 are one chunk", paras(1, 10, 190), {chunk(0, "", paras(1, 10, 190), 1, 19)}},
      {"eleven of 190 carry paragraph 6 over",
       paras(1, 11, 190),
       {chunk(0, "", paras(1, 6, 190), 1, 11), chunk(1, "", paras(6, 11, 190), 11, 21)}},
      {"paragraphs of 210 are not carried",
       paras(1, 11, 210),
       {chunk(0, "", paras(1, 5, 210), 1, 9), chunk(1, "", paras(6, 10, 210), 11, 19),
        chunk(2, "", paras(11, 11, 210), 21, 21)}},
      {"a 5000 code point paragraph is cut in windows",
       big.slice(0, 5000) + "\n\nclosing words",
       {chunk(0, "", big.slice(0, 1200), 1, 1), chunk(1, "", big.slice(1000, 2200), 1, 1),
        chunk(2, "", big.slice(2000, 3200), 1, 1), chunk(3, "", big.slice(3000, 4200), 1, 1),
        chunk(4, "", big.slice(4000, 5000) + "\n\nclosing words", 1, 3)}},
      {"backticks closed by tildes",
       "```\ncode\n~~~\n# After\ntext",
       {chunk(0, "", "```\ncode\n~~~", 1, 3), chunk(1, "After", "# After\ntext", 4, 5)}},
      {"a heading inside a fence stays in its section",
       "Intro\n\n```\n# not a heading\n```\n",
       {chunk(0, "", "Intro\n\n```\n# not a heading\n```", 1, 5)}},
      {"heading paths follow the levels; a leading heading opens the first chunk",
       "# A\na\n### B\nb\n## C\nc\n## X\nx\n# Y  \ny\n####### seven\n#no",
       {chunk(0, "A", "# A\na", 1, 2), chunk(1, "A > B", "### B\nb", 3, 4), chunk(2, "A > C", "## C\nc", 5, 6),
        chunk(3, "A > X", "## X\nx", 7, 8), chunk(4, "Y", "# Y  \ny\n####### seven\n#no", 9, 12)}},
      {"the context prefix heads every chunk",
       "---\nstudents:\n  - s-101\n  - s-102\nclass: 7B\n---\nIntro\n\n## Goals\nRead.",
       {chunk(0, "Student: s-101, s-102 | Course: 7B", "Intro", 1, 1),
        chunk(1, "Student: s-101, s-102 | Course: 7B > Goals", "## Goals\nRead.", 3, 4)}},
      {"lines count from the first body line",
       "---\na: 1\nb: 2\nc: 3\n---\nfirst\nsecond\n\nthird",
       {chunk(0, "", "first\nsecond\n\nthird", 1, 4)}},
  };
  for (const Case& c : cases) {
    // The chunker gets only the body, which is why the expected lines start at 1 even below front
    // matter.
    vault::ParsedNote n = vault::ParseFrontMatter(c.note);
    EXPECT_EQ(ChunkNoteWithContext(n.body, n.frontMatter), c.want) << c.name;
  }
}

TEST(Chunker, ContextPrefix) {
  struct Case {
    std::string frontMatter;
    std::string want;
  };
  // A mapping under student gives no part, and an empty course falls back to class. The expected
  // "7" and "3" rely on the parser handing over plain numbers as text, since the chunker drops
  // other types. Keys are case-sensitive, so "Student" is not recognized.
  std::vector<Case> cases = {
      {"", ""},
      {"student: Ann\nstudents: [Bob]\ncourse: Math\nclass: 7B\ncaseload_status: active",
       "Student: Ann | Course: Math | Status: active"},
      {"student: {first: Ann}\ncourse: \"\"\nclass: 7", "Course: 7"},
      {"students: [\"  s-1 \", \"\", \"a\tb   c\"]\ntags: [x]", "Student: s-1, a b c"},
      {"caseload_status: [open, 3]", "Status: open, 3"},
      {"Student: Ann", ""},
  };
  for (const Case& c : cases) {
    vault::ParsedNote n = vault::ParseFrontMatter("---\n" + c.frontMatter + "\n---\nbody");
    EXPECT_EQ(frontMatterHeadingPrefix(n.frontMatter), c.want) << c.frontMatter;
  }
  // Passed directly as a JSON value, to check the cut at 200 without the parser.
  Json long200 = std::string(250, 'x');
  EXPECT_EQ(frontMatterStringSlice(&long200), std::vector<std::string>{std::string(200, 'x')});
}

}  // namespace
}  // namespace zz::embeddings
