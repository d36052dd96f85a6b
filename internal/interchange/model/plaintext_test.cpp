/*
 * Pins the exact plain text of documents, decks and workbooks, including the separators and the
 * final newline. Small builders make paragraphs, cells and values, and each test compares the
 * whole output with a literal, so a stray tab or newline is a failure. The three renderings treat
 * empty content differently, and the cases below fix those differences.
 */
#include <gtest/gtest.h>

#include "internal/interchange/model/model.h"

namespace zz::interchange::model {
namespace {

// One string per run, so a test can check that runs are joined without a separator.
Paragraph para(std::vector<std::string> runs) {
  Paragraph p;
  for (auto& t : runs) {
    Run r;
    r.text = t;
    p.runs.push_back(r);
  }
  return p;
}

// The value is moved into place; formula, number format and style stay empty, as the rendering
// reads just the reference and the value.
Cell cell(const char* ref, Value v) { return Cell{ref, std::move(v), "", "", {}}; }
Value str(const char* s) { return Value{"string", s, 0, false}; }
Value num(double d) { return Value{"number", "", d, false}; }

TEST(PlainText, Documents) {
  // The second row holds a two-paragraph cell, the latter split into two runs, and then an empty
  // cell. It must come out as "c de" followed by a tab with nothing after it.
  Table t;
  t.rows = {TableRow{{TableCell{"", {para({"a"})}}, TableCell{"", {para({"b"})}}}},
            TableRow{{TableCell{"", {para({"c"}), para({"d", "e"})}}, TableCell{}}}};
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    const char* want;
  } cases[] = {
      {"paragraph, table and image",
       {Block{"", "paragraph", para({"Hello ", "world"}), {}, {}, {}}, Block{"", "table", {}, t, {}, {}},
        Block{"", "image", {}, {}, InlineImage{}, {}}},
       "Hello world\na\tb\nc de\t\n"},
      {"only an empty paragraph", {Block{"", "paragraph", Paragraph{}, {}, {}, {}}}, "\n"},
      {"nothing with text",
       {Block{"", "opaque", {}, {}, {}, OpaqueBlock{"sdt", "<x/>"}}, Block{"", "pageBreak", {}, {}, {}, {}},
        Block{"", "paragraph", {}, {}, {}, {}}},
       ""},
      {"no blocks", {}, ""},
  };
  for (const auto& c : cases) {
    Document d;
    // Among the cases, a paragraph block without its payload adds no line, whereas one with an
    // empty paragraph adds a line. The opaque block sets its reason and second member but no text,
    // so it adds nothing.
    d.blocks = c.blocks;
    EXPECT_EQ(d.PlainText(), c.want) << c.name;
  }
}

TEST(PlainText, Decks) {
  SlideElement box;
  box.kind = "textBox";
  // The middle paragraph is empty and must leave no blank line between the other two.
  box.paragraphs = {para({"Title"}), para({}), para({"Line ", "two"})};
  SlideElement shape;
  shape.kind = "shape";
  // Text in an element of kind shape is left out, even though its paragraphs are filled.
  shape.paragraphs = {para({"not shown"})};
  Deck d;
  // Notes lose their outer spaces but keep the inner newline. Notes of white space alone count as
  // none, so the second slide is just its heading.
  d.slides = {Slide{"", "title", {box, shape}, "  first\nsecond  "}, Slide{"", "blank", {}, " \n\t "},
              Slide{"", "blank", {}, ""}};
  EXPECT_EQ(d.PlainText(), "## Slide 1\nTitle\nLine two\nfirst\nsecond\n\n## Slide 2\n\n## Slide 3\n");
  EXPECT_EQ(Deck{}.PlainText(), "");
}

TEST(PlainText, Workbooks) {
  struct Case {
    const char* name;
    std::vector<Sheet> sheets;
    const char* want;
  } cases[] = {
      {"example",
       {Sheet{"Budget",
              {},
              {},
              {cell("A1", str("Item")), cell("B1", str("Cost")), cell("A2", str("Rent")), cell("B2", num(1200))},
              {},
              {}}},
       "## Budget\nItem\tCost\nRent\t1200\n"},
      {"cells out of order",
       {Sheet{"S",
              {},
              {},
              {cell("B2", str("d")), cell("A1", str("a")), cell("B1", str("b")), cell("A2", str("c"))},
              {},
              {}}},
       "## S\na\tb\nc\td\n"},
      {"a reference not in A1 form lands in row 0",
       {Sheet{"S", {}, {}, {cell("A1", str("one")), cell("a1", str("zero"))}, {}, {}}},
       "## S\nzero\none\n"},
      {"values and gaps",
       {Sheet{"S",
              {},
              {},
              {cell("A1", Value{"bool", "", 0, true}), cell("C1", Value{"bool", "", 0, false}), cell("D1", Value{}),
               cell("A3", num(1e21)), cell("AA3", Value{"error", "#N/A", 0, false})},
              {},
              {}}},
       "## S\nTRUE\tFALSE\t\n1e+21\t#N/A\n"},
      {"two sheets, one empty",
       {Sheet{"One", {}, {}, {cell("A1", num(1))}, {}, {}}, Sheet{"Two", {}, {}, {}, {}, {}}},
       "## One\n1\n\n## Two\n"},
  };
  // The reference a1 is not split because of its lower case, so it comes before A1 on a line of
  // its own. In the case with gaps, the empty value at D1 still takes its place after a tab.
  for (const auto& c : cases) {
    Workbook wb;
    wb.sheets = c.sheets;
    EXPECT_EQ(wb.PlainText(), c.want) << c.name;
  }
  EXPECT_EQ(Workbook{}.PlainText(), "");
}

}  // namespace
}  // namespace zz::interchange::model
