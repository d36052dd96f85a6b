/*
 * Checks the request lists built for table cells; nothing is sent, paragraphs go in and JSON comes
 * out. Small helpers build the input and reduce the output to kinds with ranges or to insertion
 * indexes, so a test can compare order and position in one string or vector. The full JSON is
 * compared where single fields matter. The raw tables used for whole batches have indexes that
 * encode table, row and column, so an insertion index tells which cell was written.
 */
#include "internal/googledocs/table_fill.h"

#include <gtest/gtest.h>

namespace zz::googledocs {
namespace {

// Each text becomes a run of its own: para({"a", "b"}) is one paragraph "ab" with two runs, and
// para({}) is a paragraph without runs.
Paragraph para(std::vector<std::string> texts, std::string style = "", std::string listType = "",
               std::string alignment = "") {
  Paragraph p;
  p.Style = std::move(style);
  p.ListType = std::move(listType);
  p.Alignment = std::move(alignment);
  for (auto& t : texts) p.Runs.push_back(TextRun{.Text = std::move(t)});
  return p;
}

// The kinds and ranges of a request list, e.g. "insertText@10 updateParagraphStyle[13,15)".
std::string shape(const Json& requests) {
  std::string out;
  for (const auto& r : requests) {
    // A request is an object with a single member whose key is its kind, so the first member is
    // the whole request.
    const std::string kind = r.begin().key();
    const Json& b = r.begin().value();
    if (!out.empty()) out += " ";
    out += kind;
    if (b.contains("location")) out += "@" + std::to_string(b["location"]["index"].get<int>());
    if (b.contains("range")) {
      out += "[" + std::to_string(b["range"]["startIndex"].get<int>()) + "," +
             std::to_string(b["range"]["endIndex"].get<int>()) + ")";
    }
  }
  return out;
}

TEST(TableFill, AFillWritesTextThenRunStylesThenParagraphStylesAlignmentsAndBullets) {
  // Laid out from 10, "a" is at 10, "b" at 11, the joining line feed at 12 and "c" at 13, hence
  // [13,14) for the second paragraph.
  std::vector<Paragraph> ps = {para({"a", "b"}, "HEADING_2"), para({"c"}, "", "", "CENTER")};
  CellLayout l = cellLayout(10, ps);
  EXPECT_EQ(l.text, "ab\nc");
  ASSERT_EQ(l.paragraphs.size(), 2u);
  EXPECT_EQ(l.paragraphs[1].start, 13);
  EXPECT_EQ(l.paragraphs[1].end, 14);

  Json out = Json::array();
  cellFillRequests(10, ps, out);
  // The insertion comes first because the later ranges address the inserted text. The alignment
  // range ends at 15, not 14, as it takes in the line break after "c", which is the cell's own
  // final one.
  EXPECT_EQ(shape(out),
            "insertText@10 updateTextStyle[10,11) updateTextStyle[11,12) updateTextStyle[13,14) "
            "updateParagraphStyle[10,12) updateParagraphStyle[13,14) updateParagraphStyle[13,15)");
  EXPECT_EQ(out[0]["insertText"]["text"], "ab\nc");
  EXPECT_EQ(out[4]["updateParagraphStyle"]["paragraphStyle"], Json({{"namedStyleType", "HEADING_2"}}));
  EXPECT_EQ(out[5]["updateParagraphStyle"]["paragraphStyle"], Json({{"namedStyleType", "NORMAL_TEXT"}}));
  EXPECT_EQ(out[6]["updateParagraphStyle"], Json::parse(R"({"range":{"startIndex":13,"endIndex":15},
    "paragraphStyle":{"alignment":"CENTER"},"fields":"alignment"})"));

  // A character above U+FFFF takes two units; cleaned-away text none.
  CellLayout wide = cellLayout(1, {para({"\xF0\x9F\x98\x80", "\xEF\xBB\xBF", "x"})});
  // Three runs give two styled ranges, since a run cleaned to nothing gets none. The first
  // character fills indexes 1 and 2, so "x" starts at 3.
  ASSERT_EQ(wide.styled.size(), 2u);
  EXPECT_EQ(wide.styled[0].end - wide.styled[0].start, 2);
  EXPECT_EQ(wide.styled[1].start, 3);
}

TEST(TableFill, EmptyContentAndAlignmentsDifferBetweenAFillAndAReplacement) {
  struct Case {
    std::vector<Paragraph> ps;
    std::string fill, replace;
  };
  // With nothing to write, a fill sends no request, but a replacement still resets the paragraph
  // that remains, whose only content is the line break at [5,6). In the last case the fill's style
  // range [5,7) stops before the break and the replacement's [5,8) includes it.
  const std::vector<Case> cases = {
      {{}, "", "updateParagraphStyle[5,6)"},
      {{para({"\x07"})}, "", "updateParagraphStyle[5,6)"},
      // Two empty paragraphs are one line feed of content.
      {{para({}), para({})}, "insertText@5", "insertText@5 updateParagraphStyle[5,6) updateParagraphStyle[6,7)"},
      {{para({"ab"}, "", "", "START")},
       "insertText@5 updateTextStyle[5,7) updateParagraphStyle[5,7)",
       "insertText@5 updateTextStyle[5,7) updateParagraphStyle[5,8)"},
  };
  for (const auto& c : cases) {
    Json fill = Json::array(), replace = Json::array();
    cellFillRequests(5, c.ps, fill);
    cellReplaceRequests(5, c.ps, false, replace);
    EXPECT_EQ(shape(fill), c.fill);
    EXPECT_EQ(shape(replace), c.replace);
    // START is given in the last case, yet a fill doesn't write it; only the replacement has to,
    // because the old cell may have been aligned otherwise.
    for (const auto& r : fill) {
      if (r.contains("updateParagraphStyle")) {
        EXPECT_FALSE(r["updateParagraphStyle"]["paragraphStyle"].contains("alignment"));
      }
    }
  }
  Json replace = Json::array();
  cellReplaceRequests(5, {para({"ab"}, "", "", "START")}, true, replace);
  // With clearBullets the old bullets go after the insertion, so that the deletion spans the new
  // text and its final break, and before the paragraph styles are set.
  EXPECT_EQ(shape(replace), "insertText@5 updateTextStyle[5,7) deleteParagraphBullets[5,8) updateParagraphStyle[5,8)");
  // A replacement sets named style and alignment in one request, so the field mask has to name
  // both.
  EXPECT_EQ(replace[3]["updateParagraphStyle"]["paragraphStyle"],
            Json({{"namedStyleType", "NORMAL_TEXT"}, {"alignment", "START"}}));
  EXPECT_EQ(replace[3]["updateParagraphStyle"]["fields"], "namedStyleType,alignment");
}

TEST(TableFill, BulletsGroupByListType) {
  Json out = Json::array();
  // From index 1 the letters fall on 1, 3, 5, 7 and 9, with line feeds between them. The first
  // three share a list type and become one range [1,6), "d" starts a new group at [7,8), and "e"
  // has no list type and gets no request.
  cellFillRequests(1,
                   {para({"a"}, "", "bullet"), para({"b"}, "", "bullet"), para({"c"}, "", "bullet"),
                    para({"d"}, "", "number"), para({"e"})},
                   out);
  Json bullets = Json::array();
  for (const auto& r : out) {
    if (r.contains("createParagraphBullets")) bullets.push_back(r);
  }
  EXPECT_EQ(bullets, Json::parse(R"([
    {"createParagraphBullets":{"range":{"startIndex":1,"endIndex":6},"bulletPreset":"BULLET_DISC_CIRCLE_SQUARE"}},
    {"createParagraphBullets":{"range":{"startIndex":7,"endIndex":8},"bulletPreset":"NUMBERED_DECIMAL_ALPHA_ROMAN"}}])"));
}

TEST(TableFill, TextStyleSetsWhatTheRunHasAndNamesEveryField) {
  // Each channel is its byte divided by 255: hex 80 is 128, and 128 / 255 gives 0.50196.
  const Json orange = Json::parse(R"({"color":{"rgbColor":{"red":1.0,"green":0.5019607843137255,"blue":0.0}}})");
  for (const char* ok : {"#ff8000", "ff8000", "  #FF8000 "}) {
    auto c = hexToOptionalColorMap(ok);
    ASSERT_TRUE(c) << ok;
    EXPECT_EQ(*c, orange) << ok;
  }
  // In turn: three digits, a character that is no hex digit, a second "#", nothing, and seven
  // digits.
  for (const char* bad : {"#f80", "#ff800g", "##ff8000", "", "ff80000"})
    EXPECT_FALSE(hexToOptionalColorMap(bad)) << bad;

  // Code and FontFamily are both set to show that code wins: the font sent is Courier New, not
  // Georgia. "blue" is no hex colour, so backgroundColor is missing from textStyle but stays in
  // fields, which makes Docs clear it.
  TextRun run{.Text = "x",
              .Bold = true,
              .BaselineOffset = "SUPERSCRIPT",
              .ForegroundColor = "#ff8000",
              .BackgroundColor = "blue",
              .Link = "https://a.example",
              .Code = true,
              .FontFamily = "Georgia",
              .FontSizePt = 14};
  EXPECT_EQ(textStyleRequest(3, 4, run), Json::parse(R"({"updateTextStyle":{"range":{"startIndex":3,"endIndex":4},
    "textStyle":{"bold":true,"italic":false,"underline":false,"strikethrough":false,"baselineOffset":"SUPERSCRIPT",
      "foregroundColor":{"color":{"rgbColor":{"red":1.0,"green":0.5019607843137255,"blue":0.0}}},
      "link":{"url":"https://a.example"},"weightedFontFamily":{"fontFamily":"Courier New"},
      "fontSize":{"magnitude":14.0,"unit":"PT"}},
    "fields":"bold,italic,underline,strikethrough,baselineOffset,foregroundColor,backgroundColor,weightedFontFamily,fontSize,link"}})"));
  // A baseline of "NONE" is left out of textStyle just like an absent one, while the four boolean
  // styles are sent as false.
  TextRun plain{.Text = "y", .BaselineOffset = "NONE", .FontFamily = "Georgia"};
  EXPECT_EQ(textStyleRequest(1, 2, plain)["updateTextStyle"]["textStyle"],
            Json::parse(R"({"bold":false,"italic":false,"underline":false,"strikethrough":false,
              "weightedFontFamily":{"fontFamily":"Georgia"}})"));
}

// A 2x2 raw table whose cell (r, c) holds its paragraph at base + 10r + 2c.
rawTable table(int base) {
  rawTable t;
  for (int r = 0; r < 2; ++r) {
    t.rows.emplace_back();
    for (int c = 0; c < 2; ++c) {
      rawTableCell cell;
      // For base 100 the paragraphs start at 100, 102, 110 and 112, each cell one index earlier.
      // Every paragraph is one index long, just its line break, as in an empty cell.
      cell.startIndex = base + 10 * r + 2 * c - 1;
      rawStructuralElement p;
      p.startIndex = base + 10 * r + 2 * c;
      p.endIndex = p.startIndex + 1;
      p.paragraph = rawParagraph{};
      cell.content.push_back(p);
      t.rows.back().push_back(cell);
    }
  }
  return t;
}

// Every cell holds one paragraph "x", so each cell that is written yields exactly one insertText.
TableFill fill(int index, int rows, int cols) {
  TableFill f{index, {}};
  for (int r = 0; r < rows; ++r) {
    f.Rows.emplace_back();
    for (int c = 0; c < cols; ++c) f.Rows.back().push_back({{para({"x"})}});
  }
  return f;
}

// Keeps the order of the requests, since that order is what the tests check.
std::vector<int> insertions(const Json& requests) {
  std::vector<int> out;
  for (const auto& r : requests) {
    if (r.contains("insertText")) out.push_back(r["insertText"]["location"]["index"].get<int>());
  }
  return out;
}

TEST(TableFill, TablesRowsAndCellsAreWrittenLastFirstAndBadFillsFailTheBatch) {
  // The bases lie far enough apart that no index occurs in both tables.
  rawTable t0 = table(100), t1 = table(200);
  auto batch = tableFillBatch({&t0, &t1}, {fill(0, 2, 2), fill(1, 2, 3)});
  ASSERT_TRUE(batch) << batch.error().Message();
  // Table 1 first; in each, (1,1), (1,0), (0,1), (0,0); a third fill column has no cell.
  EXPECT_EQ(insertions(*batch), (std::vector<int>{212, 210, 202, 200, 112, 110, 102, 100}));

  // Fill rows beyond the table are ignored; cells without a fill stay empty.
  Json partial = Json::array();
  // Three rows of one column meet a 2x2 table: the third row has no place, and column 1 has no
  // fill, which leaves 110 and 100.
  tableFillRequests(t0, fill(0, 3, 1).Rows, partial);
  EXPECT_EQ(insertions(partial), (std::vector<int>{110, 100}));

  struct Bad {
    std::vector<TableFill> fills;
    std::string want;
  };
  // The first and third cases also hold good fills, and still no part of the batch comes back. The
  // repeat in the third is found although another fill stands between the two.
  const std::vector<Bad> bad = {
      {{fill(0, 1, 1), fill(2, 1, 1)}, "table fill 2 has no matching table in the document (2 found)"},
      {{fill(-1, 1, 1)}, "table fill -1 has no matching table in the document (2 found)"},
      {{fill(1, 1, 1), fill(0, 1, 1), fill(1, 1, 1)}, "table fill 1 is given twice"},
  };
  for (const auto& b : bad) {
    auto r = tableFillBatch({&t0, &t1}, b.fills);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), b.want);
  }
}

TEST(TableFill, FillsDecodeFromTheEditorsJson) {
  auto f = base::JsonTo<TableFill>(Json::parse(R"({"tableIndex":1,"rows":[[{"paragraphs":[
    {"style":"HEADING_1","listType":"bullet","alignment":"END","runs":[{"text":"t","bold":true,"foregroundColor":"#010203"}]}]}]]})"));
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_EQ(f->TableIndex, 1);
  const Paragraph& p = f->Rows.at(0).at(0).Paragraphs.at(0);
  // Encoding the decoded paragraph again gives only the members that were set, so this comparison
  // also shows that no default slipped in.
  EXPECT_EQ(Json(p), Json::parse(R"({"style":"HEADING_1","listType":"bullet",
    "runs":[{"text":"t","bold":true,"foregroundColor":"#010203"}],"alignment":"END"})"));
  // A table index of the wrong type is an error; it doesn't fall back to 0, which would name the
  // first table.
  EXPECT_FALSE(base::JsonTo<TableFill>(Json::parse(R"({"tableIndex":"one"})")));
}

}  // namespace
}  // namespace zz::googledocs
