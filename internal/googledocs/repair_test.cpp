/*
 * Pins down the two repairs through their public functions: exact bytes in and out for
 * RepairMojibake, code points for repairAt, and the positions of the picked paragraphs for
 * enlargedParagraphs. Many cases expect their input back, because leaving doubtful text alone
 * matters as much as repairing it.
 */
#include "internal/googledocs/repair.h"

#include <gtest/gtest.h>

using namespace zz::googledocs;

TEST(RepairMojibake, Cases) {
  struct Case {
    std::string name, in, want;
  };
  // Strings are spelled as bytes so the source encoding plays no part. In "four bytes" the
  // characters stand for F0 9F 98 80, which is U+1F600. One literal is split before "b" because a
  // hex escape would take that letter as another digit.
  std::vector<Case> cases = {
      {"apostrophe", "it\xC3\xA2\xE2\x82\xAC\xE2\x84\xA2s", "it\xE2\x80\x99s"},
      {"e acute", "caf\xC3\x83\xC2\xA9", "caf\xC3\xA9"},
      {"correct e acute before ascii", "caf\xC3\xA9s", "caf\xC3\xA9s"},
      {"box drawing pair", "\xC3\xA2\xE2\x95\x90\xE2\x95\x90!", "\xE2\x94\x80\xE2\x94\x80!"},
      {"box drawing single", "\xC3\xA2\xE2\x95\x90x", "\xE2\x94\x80x"},
      {"mis-decoded bom at start", "\xC3\xAF\xC2\xBB\xC2\xBFtext", "text"},
      {"mis-decoded bom inside",
       "a\xC3\xAF\xC2\xBB\xC2\xBF"
       "b",
       "a\xEF\xBB\xBF"
       "b"},
      {"real boms at start", "\xEF\xBB\xBF\xEF\xBB\xBFplain", "plain"},
      {"a with tilde before a parenthesis", "\xC3\x83(", "\xC3\x83("},
      {"overlong form", "\xC3\xA0\xC2\x80\xC2\x80", "\xC3\xA0\xC2\x80\xC2\x80"},
      {"cut at the end", "x\xC3\xA2\xE2\x82\xAC", "x\xC3\xA2\xE2\x82\xAC"},
      {"C1 control stands for its own byte", "\xC3\x83\xC2\x81", "\xC3\x81"},
      {"surrogate form", "\xC3\xAD\xC2\xA0\xC2\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
      {"four bytes", "\xC3\xB0\xC5\xB8\xCB\x9C\xE2\x82\xAC", "\xF0\x9F\x98\x80"},
      {"invalid byte kept", "\xC3\x83\xFF", "\xC3\x83\xFF"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RepairMojibake(c.in), c.want) << c.name;
}

TEST(RepairMojibake, TextWithoutCandidatesKeepsItsBuffer) {
  // Long enough to be held on the heap, so moving the string keeps its address; a short string may
  // be stored inside the object and change address.
  std::string in(4096, 'a');
  in += "\xC3\xBC\xE2\x80\x99";  // ü and ’ are no candidates (not U+00C2-U+00F4)
  // The leading mark shows that dropping it happens in place, without a new buffer.
  in.insert(0, "\xEF\xBB\xBF");
  const char* before = in.data();
  std::string out = RepairMojibake(std::move(in));
  EXPECT_EQ(out.data(), before);
  EXPECT_EQ(out.substr(0, 3), "aaa");
}

TEST(RepairMojibake, RepairAt) {
  std::u32string s = U"x\u00e2\u20ac\u2122";
  auto r = repairAt(s, 1);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.rune, 0x2019);
  EXPECT_EQ(r.consumed, 3u);
  EXPECT_FALSE(repairAt(s, 0).ok);
  EXPECT_FALSE(repairAt(s, 2).ok);  // a continuation is no lead
  // U+00E2 stands for 0xE2, which needs three characters, and only two are there.
  EXPECT_FALSE(repairAt(U"\u00e2\u20ac", 0).ok);
  // The C1 control maps to its own byte, giving C3 81, which is U+00C1.
  EXPECT_TRUE(repairAt(U"\u00c3\u0081", 0).ok);
}

namespace {
// Builds a block with a one-run paragraph; an empty locked value means the paragraph may be
// picked.
Block para(const std::string& style, const std::string& text, const std::string& locked = "") {
  Block b;
  b.Paragraph.emplace();
  b.Paragraph->Style = style;
  b.Paragraph->Runs.push_back(TextRun{.Text = text,
                                      .BaselineOffset = {},
                                      .ForegroundColor = {},
                                      .BackgroundColor = {},
                                      .Link = {},
                                      .FontFamily = {},
                                      .Image = {}});
  b.Paragraph->Locked = locked;
  return b;
}
}  // namespace

TEST(EnlargedParagraphs, Cases) {
  struct Case {
    std::string name;
    std::vector<Block> blocks;
    std::vector<std::size_t> want;  // indexes into blocks
  };
  // In "sentence-like headings" blocks 2 and 3 end in punctuation, which makes the required two,
  // while block 5 follows normal text and stays a heading. In "after a deeper heading" block 2 is
  // picked without punctuation because it follows a HEADING_3.
  std::vector<Case> cases = {
      {"a later title",
       {para("TITLE", "Report"), para("NORMAL_TEXT", "a"), para("NORMAL_TEXT", "b"), para("TITLE", "Short")},
       {3}},
      {"a locked title stays", {para("TITLE", "Report"), para("TITLE", "Short", "smartChip")}, {}},
      {"sentence-like headings",
       {para("HEADING_2", "Intro"), para("NORMAL_TEXT", "text"), para("HEADING_2", "This reads as a sentence."),
        para("HEADING_2", "As does this:"), para("NORMAL_TEXT", "more"), para("HEADING_2", "Real heading")},
       {2, 3}},
      {"after a deeper heading",
       {para("HEADING_2", "Intro"), para("HEADING_3", "Detail"), para("HEADING_2", "No punctuation"),
        para("NORMAL_TEXT", "x"), para("HEADING_2", "One."), para("HEADING_2", "Two!")},
       {2, 4, 5}},
      {"one body-like heading is not enough",
       {para("HEADING_2", "Intro"), para("NORMAL_TEXT", "x"), para("HEADING_2", "Only this one."),
        para("HEADING_2", "Heading")},
       {}},
      {"first paragraph without a rank", {para("NORMAL_TEXT", "x"), para("HEADING_1", "Sentence.")}, {}},
      {"a single paragraph", {para("TITLE", "x")}, {}},
  };
  // Results are compared by address, so c has to be a reference: got and want must point into the
  // same blocks.
  for (const auto& c : cases) {
    auto got = enlargedParagraphs(c.blocks);
    std::vector<const Paragraph*> want;
    for (auto i : c.want) want.push_back(&*c.blocks[i].Paragraph);
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(EnlargedParagraphs, ReadsAsBody) {
  Paragraph item;
  item.ListType = "bullet";
  item.Runs.push_back(TextRun{.Text = "short",
                              .BaselineOffset = {},
                              .ForegroundColor = {},
                              .BackgroundColor = {},
                              .Link = {},
                              .FontFamily = {},
                              .Image = {}});
  // The text alone would not read as body; the list type decides.
  EXPECT_TRUE(readsAsBody(item));
  // Spaces trim to nothing, and empty text counts as body. The temporary block lives until the end
  // of the statement, so the reference into it holds.
  EXPECT_TRUE(readsAsBody(*para("HEADING_1", "  ").Paragraph));
  // This and the next check fix the length limit from both sides: 81 characters are body, 80 are
  // not.
  EXPECT_TRUE(readsAsBody(*para("HEADING_1", std::string(81, 'x')).Paragraph));
  EXPECT_FALSE(readsAsBody(*para("HEADING_1", std::string(80, 'x')).Paragraph));
  EXPECT_TRUE(readsAsBody(*para("HEADING_1", "Why?\n").Paragraph));
  EXPECT_EQ(paragraphText(*para("HEADING_1", "  Why?\n").Paragraph), "Why?");
}
