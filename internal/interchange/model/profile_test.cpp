/*
 * Builds small models by hand, runs Validate against VIP-1 or a copy with a lowered limit, and
 * compares the findings as text. Where the whole list is compared, a test also pins the order of
 * the findings and the absence of extra ones. Tables of cases cover page and slide size, sheet
 * names, number formats and formula parsing, while larger mixed models check how documents, decks
 * and workbooks report their locations.
 */
#include "internal/interchange/model/profile.h"

#include <gtest/gtest.h>

namespace zz::interchange::model {
namespace {

std::vector<std::string> lines(const std::vector<Violation>& vs) {
  std::vector<std::string> out;
  for (const auto& v : vs) out.push_back(v.String());
  return out;
}

using Lines = std::vector<std::string>;

// Puts the text in a single run, which callers reach as runs[0] to set a font or link. The level
// counts from zero.
Paragraph para(std::string text, std::string style = "", std::string listKind = "", std::int64_t level = 0) {
  Paragraph p;
  p.styleId = std::move(style);
  p.listKind = std::move(listKind);
  p.listLevel = level;
  Run r;
  r.text = std::move(text);
  p.runs.push_back(r);
  return p;
}

Block paraBlock(Paragraph p) { return Block{"", "paragraph", std::move(p), {}, {}, {}}; }

// A side may be slightly off: 610 x 790 is 2 points short of Letter both ways and passes, while a
// width of 609.9 is 2.1 short and fails. Two zero sides pass as an unset page, one zero side does
// not. Landscape fails even with portrait sides.
TEST(Validate, DocumentPageRule) {
  struct Case {
    PageSetup page;
    bool ok;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, ""}, true},
      {{612, 792, 1, 1, 1, 1, "PORTRAIT"}, true},
      {{610, 790, 0, 0, 0, 0, ""}, true},
      {{595.3, 841.9, 0, 0, 0, 0, "portrait"}, true},
      {{593.4, 843.8, 0, 0, 0, 0, "portrait"}, true},
      {{841.9, 595.3, 0, 0, 0, 0, "landscape"}, false},
      {{595.3, 841.9, 0, 0, 0, 0, "landscape"}, false},
      {{609.9, 792, 0, 0, 0, 0, ""}, false},
      {{612, 0, 0, 0, 0, 0, ""}, false},
  };
  for (const auto& c : cases) {
    Document d;
    d.page = c.page;
    EXPECT_EQ(lines(d.Validate(VIP1Document())),
              c.ok ? Lines{} : Lines{"pageSetup: page must be portrait Letter or A4"})
        << c.page.widthPt << "x" << c.page.heightPt << " " << c.page.orientation;
  }
}

TEST(Validate, DocumentBlocks) {
  Document d;
  // Level 3 is the fourth when counting from zero, so it is reported as 4 against a maximum of 3.
  // The next paragraph has no listKind, so its level 9 is not checked.
  Paragraph bullet3 = para("x", "", "bullet", 3);
  Paragraph anyLevel = para("x", "", "", 9);
  Paragraph styled = para("x", "Fancy");
  styled.runs[0].fontFamily = "Calibri";
  styled.runs[0].link = "javascript:x";
  Paragraph okRuns = para("x", "heading1");
  okRuns.runs[0].fontFamily = "arial";
  okRuns.runs[0].link = "https://example.com";
  Table t;
  // Three widths make three columns. Row 0 has three cells and passes; row 1 has two and gets the
  // tableMerge finding, yet its cells are still checked, hence the r1c0 style finding.
  t.colWidthsPt = {10, 10, 10};
  t.rows.push_back(TableRow{{TableCell{"", {para("a")}}, TableCell{}, TableCell{}}});
  t.rows.push_back(TableRow{{TableCell{"", {para("b", "Bad")}}, TableCell{"", {para("c"), para("d")}}}});
  // Without widths there is no grid to count against, so this yields the missing widths finding
  // and no tableMerge.
  Table noWidths;
  noWidths.rows.push_back(TableRow{{TableCell{}}});
  // The kind string picks the check, not the record that is filled in, so the mystery block yields
  // nothing despite its badly styled paragraph. Expected locations use the position in this list;
  // a block inserted in the middle shifts the later ones.
  d.blocks = {
      paraBlock(bullet3),
      paraBlock(anyLevel),
      paraBlock(styled),
      paraBlock(okRuns),
      Block{"", "table", {}, t, {}, {}},
      Block{"", "table", {}, noWidths, {}, {}},
      Block{"", "opaque", {}, {}, {}, {}},
      Block{"", "opaque", {}, {}, {}, OpaqueBlock{"sdt", "<x/>"}},
      Block{"", "image", {}, {}, InlineImage{"a.png", "IMAGE/PNG", 1, 1, ""}, {}},
      Block{"", "image", {}, {}, InlineImage{"a.gif", "image/gif", 0, 5, ""}, {}},
      Block{"", "image", {}, {}, {}, {}},  // missing sub-records are skipped
      Block{"", "paragraph", {}, {}, {}, {}},
      Block{"", "pageBreak", {}, {}, {}, {}},
      Block{"", "mystery", para("x", "Bad"), {}, {}, {}},
  };
  d.outside = {"chart", "body:sdt"};
  EXPECT_EQ(
      lines(d.Validate(VIP1Document())),
      (Lines{
          "!block[0] listLevel: list level 4 exceeds max 3",
          "!block[2] style: style \"Fancy\" is outside VIP-1",
          "!block[2] font: Calibri is not in the shared font set",
          "!block[2] link: unsupported link scheme",
          "!block[4].row[1] tableMerge: row cell count differs from grid columns (merged cells are outside VIP-1)",
          "!block[4].r1c0.p0 style: style \"Bad\" is outside VIP-1",
          "!block[5] table: table must state explicit column widths",
          "!block[6] opaque: opaque element",
          "!block[7] opaque: sdt",
          "!block[9] image: image type \"image/gif\" must be image/png or image/jpeg",
          "!block[9] imageSize: inline image must have explicit positive EMU dimensions",
          "outside: chart",
          "outside: body:sdt",
      }));
}

// One body paragraph and two in a table cell make 3, which is at the limit and passes. One more
// makes 4 and fails.
TEST(Validate, DocumentParagraphLimitCountsCellParagraphs) {
  DocumentProfile small = VIP1Document();
  small.MaxParagraphs = 3;
  Document d;
  Table t;
  t.colWidthsPt = {1};
  t.rows.push_back(TableRow{{TableCell{"", {para("a"), para("b")}}}});
  d.blocks = {paraBlock(para("x")), Block{"", "table", {}, t, {}, {}}};
  EXPECT_EQ(lines(d.Validate(small)), Lines{});
  d.blocks.push_back(paraBlock(para("y")));
  EXPECT_EQ(lines(d.Validate(small)), Lines{"paragraphs: 4 paragraphs, the profile allows 3"});
}

// A slide of 12200000 x 6850000 EMU is 8000 off 12192000 x 6858000 on each side and passes; 25001
// too wide fails. Two zero sides pass as an unset size, one does not.
TEST(Validate, Deck) {
  struct SizeCase {
    SlideSize size;
    bool ok;
  } sizes[] = {{{0, 0}, true},
               {{12200000, 6850000}, true},
               {{12192000 + 25001, 6858000}, false},
               {{9144000, 6858000}, false},
               {{0, 6858000}, false}};
  for (const auto& c : sizes) {
    Deck d;
    d.size = c.size;
    EXPECT_EQ(d.Validate(VIP1Deck()).empty(), c.ok) << c.size.widthEmu << "x" << c.size.heightEmu;
  }

  Deck d;
  // Locations count slides from 1 and elements from 0, so this slide's first element is
  // slide[1].el[0]. The notes yield no finding.
  Slide one{"", "TitleOnly", {}, "ignored notes"};
  SlideElement box;
  box.kind = "textBox";
  // Findings name the element, not the paragraph, so both of these report as el[0].
  box.paragraphs = {para("x", "Normal"), para("y", "", "ordered", 5)};
  box.paragraphs[0].runs[0].fontFamily = "Comic Sans";
  SlideElement star;
  star.kind = "shape";
  star.shapeType = "star";
  SlideElement noType;
  noType.kind = "shape";
  SlideElement circle;
  circle.kind = "shape";
  circle.shapeType = "ELLIPSE";
  SlideElement opaque;
  opaque.kind = "opaque";
  SlideElement opaqueWhy;
  opaqueWhy.kind = "opaque";
  opaqueWhy.opaqueReason = "grpSp";
  SlideElement gif;
  gif.kind = "image";
  gif.image = InlineImage{"a.gif", "image/gif", 1, 1, ""};
  one.elements = {box, star, noType, circle, opaque, opaqueWhy, gif};
  Slide two{"", "Comparison", {}, ""};
  d.slides = {one, two};
  d.outside = {"transition"};
  EXPECT_EQ(lines(d.Validate(VIP1Deck())),
            (Lines{
                "!slide[1].el[0] style: style \"Normal\" is outside VIP-1",
                "!slide[1].el[0] font: Comic Sans is not in the shared font set",
                "!slide[1].el[0] listLevel: list level 6 exceeds max 3",
                "!slide[1].el[1] shape: shape \"star\" is outside VIP-1",
                "!slide[1].el[2] shape: shape \"\" is outside VIP-1",
                "!slide[1].el[4] opaque: opaque slide element",
                "!slide[1].el[5] opaque: grpSp",
                "!slide[1].el[6] image: image type \"image/gif\" must be image/png or image/jpeg",
                "slide[2] layout: layout \"Comparison\" is outside VIP-1",
                "outside: transition",
            }));

  DeckProfile small = VIP1Deck();
  small.MaxSlides = 1;
  Deck many;
  many.slides = {Slide{"", "blank", {}, ""}, Slide{"", "blank", {}, ""}};
  EXPECT_EQ(lines(many.Validate(small)), Lines{"slides: 2 slides, the profile allows 1"});
}

// The limit of 31 holds for code points and UTF-16 units, not bytes: 31 two-byte letters take 62
// bytes and pass. Sixteen emoji need a surrogate pair each, which makes 32 units, and fail;
// fifteen plus one letter make 31 and pass.
TEST(Validate, SheetNames) {
  std::string twoByte31;
  for (int i = 0; i < 31; ++i) twoByte31 += "\xC3\xA9";  // é
  std::string emoji16;
  for (int i = 0; i < 16; ++i) emoji16 += "\xF0\x9F\x98\x80";  // 16 code points, 32 UTF-16 units
  std::string emoji15;
  for (int i = 0; i < 15; ++i) emoji15 += "\xF0\x9F\x98\x80";
  struct Case {
    std::vector<std::string> names;
    Lines want;
  } cases[] = {
      {{std::string(31, 'a')}, {}},
      {{twoByte31}, {}},
      {{emoji15 + "x"}, {}},
      {{std::string(32, 'a')}, {std::string(32, 'a') + " sheetName: name must be 1 to 31 characters"}},
      {{emoji16}, {emoji16 + " sheetName: name must be 1 to 31 characters"}},
      {{""}, {"sheetName: name must be 1 to 31 characters"}},
      {{"Data", "DATA", "data"}, {"DATA sheetName: duplicate sheet name", "data sheetName: duplicate sheet name"}},
      {{"a/b"}, {"a/b sheetName: name must not contain [ ] : * ? / \\"}},
      {{"x[1]"}, {"x[1] sheetName: name must not contain [ ] : * ? / \\"}},
      {{"a\\b"}, {"a\\b sheetName: name must not contain [ ] : * ? / \\"}},
      {{"q?", "Q?"},
       {"q? sheetName: name must not contain [ ] : * ? / \\", "Q? sheetName: name must not contain [ ] : * ? / \\",
        "Q? sheetName: duplicate sheet name"}},
  };
  // Names are compared without regard to case and the first holder is not reported, so Data, DATA,
  // data give two findings. One name can break two rules: Q? after q? gets the character finding
  // first, then the duplicate one.
  for (const auto& c : cases) {
    Workbook wb;
    for (const auto& n : c.names) wb.sheets.push_back(Sheet{n, {}, {}, {}, {}, {}});
    EXPECT_EQ(lines(wb.Validate(VIP1Spreadsheet())), c.want) << c.names[0];
  }
}

// A currency mark does not widen the number part: $0.000 fails just as 0.000 does, and a lone $
// fails because no code follows. The bracket form takes a symbol with an optional locale part such
// as -407, but not USD, an empty symbol or a missing closing bracket.
TEST(Validate, NumberFormats) {
  struct Case {
    const char* code;
    bool ok;
  } cases[] = {
      {"0.00", true},        {"0.000", false},    {"General", true}, {"general", false},         {"yyyy-mm-dd", true},
      {"$#,##0.00", true},   {"€0", true},        {"£#,##0", true},  {"[$€-407]#,##0", true},    {"[$¥]0.00", true},
      {"[$USD]0.00", false}, {"USD 0.00", false}, {"$0.000", false}, {"[$€-407", false},         {"[$€_1]0", false},
      {"$", false},          {"", false},         {"[$]0", false},   {"[$€-407]#,##0.00", true}, {"builtin:14", false},
  };
  for (const auto& c : cases) EXPECT_EQ(VIP1Spreadsheet().NumberFormatAllowed(c.code), c.ok) << c.code;
}

// A name counts as a call when the parenthesis follows it directly, so SUM (A1) gives none. A
// doubled quote does not end a text literal, so the SUM( behind it is still text, and an unclosed
// literal runs to the end of the formula.
TEST(Validate, FormulaFunctions) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* formula;
    Names want;
  } cases[] = {
      {"SUM(A1:A3)+round(B1,2)", {"SUM", "ROUND"}},
      {"IF(A1>0,\"SUM(\",B1)", {"IF"}},
      {"IF(A1=\"say \"\"hi\"\" SUM(\",1,2)", {"IF"}},
      {"_xlfn.XLOOKUP(A1,B:B,C:C)", {"_XLFN.XLOOKUP"}},
      {"SUM (A1)", {}},
      {"COUNTIFS(A:A,1)", {"COUNTIFS"}},
      {"sum(a1)+SUM(b1)+Sum(c1)", {"SUM"}},
      {"1.5E(2)", {"E"}},
      {"A1+B2", {}},
      {"", {}},
      {"MAX(MIN(A1,2),ABS(-3))", {"MAX", "MIN", "ABS"}},
      {"\"unclosed SUM(", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(FormulaFunctions(c.formula), c.want) << c.formula;
}

TEST(Validate, WorkbookCells) {
  Workbook wb;
  Sheet s{"Sheet1", {}, {}, {}, {}, {}};
  auto cell = [](const char* ref, const char* formula, const char* fmt, const char* font) {
    Cell c;
    c.ref = ref;
    c.formula = formula;
    c.numberFormat = fmt;
    c.style.fontFamily = font;
    return c;
  };
  // STDEV is called twice in B2 but reported once. An empty format gives no finding here, although
  // NumberFormatAllowed itself refuses the empty code.
  s.cells = {cell("A1", "SUM(A2:A3)", "", ""), cell("B2", "STDEV(A1:A9)+MEDIAN(A1)+STDEV(B1)", "0.000", "Calibri"),
             cell("C3", "", "[$€-407]#,##0", "verdana")};
  wb.sheets = {s};
  wb.outside = {"pivotTable"};
  EXPECT_EQ(lines(wb.Validate(VIP1Spreadsheet())),
            (Lines{
                "Sheet1!B2 formula: STDEV is not in the profile's function list and may differ in Numbers or Sheets",
                "Sheet1!B2 formula: MEDIAN is not in the profile's function list and may differ in Numbers or Sheets",
                "Sheet1!B2 numberFormat: format code 0.000 is outside the profile",
                "Sheet1!B2 font: Calibri is not in the shared font set",
                "outside: pivotTable",
            }));

  // The second sheet adds one blank cell to the three of the first, so 4 stand against a limit of
  // 2: the count spans the workbook and includes blank cells.
  SpreadsheetProfile small = VIP1Spreadsheet();
  small.MaxSheets = 1;
  small.MaxCells = 2;
  wb.outside.clear();
  wb.sheets.push_back(Sheet{"Two", {}, {}, {Cell{}}, {}, {}});
  // The findings for B2 are still in the list, so only its ends are checked: the sheet count comes
  // first and the cell count last.
  auto got = lines(wb.Validate(small));
  EXPECT_EQ(got.front(), "sheets: 2 sheets, the profile allows 1");
  EXPECT_EQ(got.back(), "cells: 4 populated cells, the profile allows 2");
}

TEST(Validate, EmptyModelsAndViolationText) {
  EXPECT_TRUE(Document{}.Validate(VIP1Document()).empty());
  EXPECT_TRUE(Workbook{}.Validate(VIP1Spreadsheet()).empty());
  EXPECT_TRUE(Deck{}.Validate(VIP1Deck()).empty());

  EXPECT_EQ((Violation{"", "block[0]", "style", "x"}.String()), "!block[0] style: x");
  EXPECT_EQ((Violation{"Sheet1", "B2", "formula", "x"}.String()), "Sheet1!B2 formula: x");
  EXPECT_EQ((Violation{"Sheet1", "", "sheetName", "x"}.String()), "Sheet1 sheetName: x");
  EXPECT_EQ((Violation{"", "", "sheets", "x"}.String()), "sheets: x");
  // An empty sheet is left out of the JSON, so reading it back must accept the missing key.
  Json j = Violation{"", "block[0]", "style", "x"};
  EXPECT_EQ(DumpJson(j), R"({"ref":"block[0]","rule":"style","detail":"x"})");
  EXPECT_EQ(base::JsonTo<Violation>(j)->ref, "block[0]");
}

TEST(Validate, MembershipIgnoresCase) {
  EXPECT_TRUE(VIP1Deck().LayoutAllowed("TitleOnly"));
  EXPECT_TRUE(VIP1Deck().ShapeAllowed("roundrect"));
  EXPECT_FALSE(VIP1Deck().ShapeAllowed(""));
  EXPECT_TRUE(VIP1Document().StyleAllowed(""));
  EXPECT_TRUE(VIP1Document().StyleAllowed("CODE"));
  EXPECT_TRUE(VIP1Document().FontAllowed("TIMES NEW ROMAN"));
  EXPECT_TRUE(VIP1Spreadsheet().FunctionAllowed("averageif"));
  // Matching Ä with ä takes Unicode case folding; an ASCII-only comparison would pass the checks
  // above and fail here.
  DocumentProfile unicode{1, 1, {"Ärial"}, {}};
  EXPECT_TRUE(unicode.FontAllowed("äRIAL"));
}

}  // namespace
}  // namespace zz::interchange::model
