/*
 * Checks the JSON form of the three models, documents, workbooks and decks, and the small helpers
 * that go with them: default styles, cell references, links and number text. The JSON tests write
 * a hand-built model with dump, compare it with a literal golden text, and read that text back
 * with parse. A second route, EncodeJson, is held byte for byte to what dump gives, so a change to
 * one has to be matched in the other. The helper tests run tables of inputs and wanted results.
 * The last test needs a Python interpreter on the machine, since it compares number text with
 * Python's.
 */
#include "internal/interchange/model/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "platform/process.h"

namespace zz::interchange::model {
namespace {

// Goes through a Json value and not through EncodeJson, which makes it the independent yardstick
// that the encoder test compares against.
template <class T>
std::string dump(const T& v) {
  Json j = v;
  return DumpJson(j);
}

// A conversion error is recorded as a test failure and a default T is handed back, so the caller
// still runs its own checks and reports them too.
template <class T>
T parse(std::string_view text) {
  auto j = ParseJson(text);
  EXPECT_TRUE(j) << text;
  auto v = base::JsonTo<T>(*j);
  EXPECT_TRUE(v) << (v ? "" : v.error().Message());
  return v ? *v : T{};
}

// Empty members are left out, always-written members stay, and each record
// reads back to what was written.
TEST(ModelJson, GoldenRecords) {
  // A default document still writes the six page measures and the blocks list. The orientation,
  // styles, outside and fonts members are empty and so do not appear.
  Document empty;
  EXPECT_EQ(dump(empty),
            R"({"page":{"widthPt":0.0,"heightPt":0.0,"marginTopPt":0.0,"marginRightPt":0.0,"marginBottomPt":0.0,)"
            R"("marginLeftPt":0.0},"blocks":[]})");

  Document doc;
  doc.page = {612, 792, 72, 72, 72, 72, "portrait"};
  // Taken from the built-in styles, so the golden text below also pins the values of Code: 10 pt
  // Courier New, line spacing 1.15 and 6 pt after.
  doc.styles["Code"] = DefaultDocStyles()["Code"];
  // The braces follow the member order id, kind, paragraph, table, image, opaque. An empty pair
  // leaves that payload unset, and an unset payload writes no key.
  Block p{"b1", "paragraph", Paragraph{}, {}, {}, {}};
  p.paragraph->styleId = "Heading1";
  p.paragraph->listKind = "bullet";
  p.paragraph->listLevel = 1;
  model::Run r;
  r.text = "Hi";
  r.bold = true;
  r.link = "https://example.com";
  p.paragraph->runs.push_back(r);
  Block t{"b2", "table", {}, Table{}, {}, {}};
  // Widths are doubles, so a whole 100 is written as 100.0, while the integer EMU sizes of the
  // image below are written as plain 10 and 20.
  t.table->colWidthsPt = {100, 200.5};
  // The second cell is all default. It must still be written, as an object with an empty
  // paragraphs list, or the row would lose a column.
  t.table->rows.push_back(TableRow{{TableCell{"F3F4F6", {}}, TableCell{}}});
  Block img{"", "image", {}, {}, InlineImage{"word/media/a.png", "image/png", 10, 20, ""}, {}};
  Block op{"", "opaque", {}, {}, {}, OpaqueBlock{"sdt", ""}};
  Block br{"", "pageBreak", {}, {}, {}, {}};
  doc.blocks = {p, t, img, op, br};
  doc.outside = {"chart"};
  doc.fonts = {"Calibri"};
  const char* golden =
      R"({"page":{"widthPt":612.0,"heightPt":792.0,"marginTopPt":72.0,"marginRightPt":72.0,"marginBottomPt":72.0,)"
      R"("marginLeftPt":72.0,"orientation":"portrait"},)"
      R"("styles":{"Code":{"id":"Code","name":"Code","fontFamily":"Courier New","fontSize":10.0,"shading":"F3F4F6",)"
      R"("lineSpacing":1.15,"spaceAfterPt":6.0}},)"
      R"("blocks":[{"id":"b1","kind":"paragraph","paragraph":{"styleId":"Heading1","listKind":"bullet","listLevel":1,)"
      R"("runs":[{"text":"Hi","bold":true,"link":"https://example.com"}]}},)"
      R"({"id":"b2","kind":"table","table":{"colWidthsPt":[100.0,200.5],"rows":[{"cells":[{"shading":"F3F4F6",)"
      R"("paragraphs":[]},{"paragraphs":[]}]}]}},)"
      R"({"kind":"image","image":{"partName":"word/media/a.png","contentType":"image/png","widthEmu":10,"heightEmu":20}},)"
      R"({"kind":"opaque","opaque":{"reason":"sdt"}},{"kind":"pageBreak"}],"outside":["chart"],"fonts":["Calibri"]})";
  EXPECT_EQ(dump(doc), golden);
  // Reading the golden text and writing it again must give the same bytes, which shows that the
  // reader drops none of the members used here.
  EXPECT_EQ(dump(parse<Document>(golden)), golden);

  Workbook wb;
  Sheet s;
  s.name = "Data";
  s.columnWidths["AB"] = 20;
  // The map is keyed by an integer, but JSON object keys are strings, so row 3 appears as "3" and
  // has to be turned back into a number on reading.
  s.rowHeights[3] = 30;
  // A numeric zero is the awkward case: the number member is left out because it is 0, and the
  // type alone tells the cell from the empty one at D1, whose value is written as {}.
  Cell zero{"A1", Value{"number", "", 0, false}, "", "", {}};
  Cell str{"B1", Value{"string", "x", 0, false}, "SUM(A1)", "0.00", CellStyle{}};
  str.style.bold = true;
  str.style.fill = "FF0000";
  Cell flag{"C1", Value{"bool", "", 0, true}, "", "", {}};
  Cell none{"D1", Value{}, "", "", {}};
  s.cells = {zero, str, flag, none};
  s.merges = {Merge{"A1:B2"}};
  s.freeze.rows = 1;
  // A sheet without cells keeps its name, cells and freeze keys, while its empty width, height and
  // merge members are left out.
  wb.sheets = {s, Sheet{"Empty", {}, {}, {}, {}, {}}};
  // The formula line uses the raw-string delimiter j because SUM(A1) followed by a quote contains
  // the two characters that would end a plain raw string.
  const char* wbGolden =
      R"({"sheets":[{"name":"Data","columnWidths":{"AB":20.0},"rowHeights":{"3":30.0},"cells":[)"
      R"({"ref":"A1","value":{"type":"number"},"style":{}},)"
      R"j({"ref":"B1","value":{"type":"string","string":"x"},"formula":"SUM(A1)","numberFormat":"0.00",)j"
      R"("style":{"bold":true,"fill":"FF0000"}},)"
      R"({"ref":"C1","value":{"type":"bool","bool":true},"style":{}},{"ref":"D1","value":{},"style":{}}],)"
      R"("merges":[{"range":"A1:B2"}],"freeze":{"rows":1}},{"name":"Empty","cells":[],"freeze":{}}]})";
  EXPECT_EQ(dump(wb), wbGolden);
  auto wbBack = parse<Workbook>(wbGolden);
  // An assertion and not an expectation, because the lines below index into the list.
  ASSERT_EQ(wbBack.sheets.size(), 2u);
  EXPECT_EQ(wbBack.sheets[0].rowHeights.at(3), 30);
  EXPECT_EQ(wbBack.sheets[0].cells[0].value.type, "number");
  EXPECT_EQ(wbBack.sheets[0].cells[0].value.number, 0);
  // The left-out number has come back as 0 and is shown as "0", not as an empty text.
  EXPECT_EQ(wbBack.sheets[0].cells[0].value.Text(), "0");
  EXPECT_EQ(dump(wbBack), wbGolden);

  Deck deck;
  deck.size = kDefaultSlideSize;
  Slide slide{"s1", "title", {}, "notes"};
  SlideElement box;
  box.id = "e1";
  box.kind = "textBox";
  box.widthEmu = 100;
  // One empty paragraph is still content, so the box writes a paragraphs list with one entry,
  // while the shape has no paragraphs and writes no such key. Positions and sizes are written even
  // at 0.
  box.paragraphs.push_back(Paragraph{});
  SlideElement shape;
  shape.kind = "shape";
  shape.shapeType = "ellipse";
  shape.strokeWidthPt = 1.5;
  slide.elements = {box, shape};
  deck.slides = {slide, Slide{"", "blank", {}, ""}};
  const char* deckGolden =
      R"({"size":{"widthEmu":12192000,"heightEmu":6858000},"slides":[{"id":"s1","layout":"title","elements":[)"
      R"({"id":"e1","kind":"textBox","xEmu":0,"yEmu":0,"widthEmu":100,"heightEmu":0,"paragraphs":[{"runs":[]}]},)"
      R"({"kind":"shape","xEmu":0,"yEmu":0,"widthEmu":0,"heightEmu":0,"shapeType":"ellipse","strokeWidthPt":1.5}],)"
      R"("notes":"notes"},{"layout":"blank","elements":[]}]})";
  EXPECT_EQ(dump(deck), deckGolden);
  EXPECT_EQ(dump(parse<Deck>(deckGolden)), deckGolden);
}

// The text encoder gives the bytes of the Json form's dump for every block
// and run kind, members left out or set, any text and any number.
TEST(ModelJson, EncodedTextMatchesTheJsonForm) {
  // Texts that need care: escapes, HTML's three (kept as they are), non-ASCII,
  // ill-formed UTF-8 (replaced as a dump replaces it), and each special byte
  // at every place around the width of a block copied at once.
  std::vector<std::string> texts = {
      "",
      "plain words",
      "quote \" backslash \\ slash / <b>&amp;</b>",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe4\xb8\xad\xe6\x96\x87 \xef\xbf\xbf",
      std::string("nul \0 end", 9),
      "\x7f del",
      "lone \x80 continuation, \xc0\xaf overlong, \xc1\xbf, \xf5\x80 out of range, \xff\xfe",
      "cut \xe2\x82 short, \xf0\x9f\x98 short, \xe2 short, \xc3",
      "surrogate \xed\xa0\x80 and \xed\x9f\xbf fine, \xe0\x80\x80 and \xe0\xa0\x80, \xf0\x80\x80\x80 \xf4\x90\x80\x80 "
      "\xf4\x8f\xbf\xbf",
      "\xe2\x82\xac\xe2\x82",
  };
  // Built one character at a time because the first control character is NUL, which would cut
  // short a text made from a C string.
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  texts.push_back(controls);
  // Nine specials at 34 places each give 306 texts. One letter is replaced by the whole special,
  // so a three-byte one makes a text of 36 bytes. At the last place the cut sequence \xe2\x82
  // meets the end of the text, and elsewhere it meets a letter, which are two different ways for a
  // sequence to break off.
  for (const std::string special : {"\"", "\\", "\n", "\x01", "<", "\xc3\xa9", "\xe2\x82\xac", "\xff", "\xe2\x82"}) {
    for (std::size_t at = 0; at < 34; ++at) {
      std::string t(34, 'a');
      t.replace(at, 1, special);
      texts.push_back(t);
    }
  }
  // Covers the edges of the double range and the values JSON has no number for, NaN and the
  // infinities. Negative zero compares equal to 0 but has its own sign bit, so a leave-out test
  // and a printed form may treat it differently; both writers must agree on it.
  const double numbers[] = {0.1,
                            -2.5,
                            1.15,
                            12,
                            1e21,
                            1e-7,
                            123456789012345680000.0,
                            0.1 + 0.2,
                            5e-324,
                            std::numeric_limits<double>::max(),
                            -std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            -0.0};
  const std::int64_t ints[] = {1, -1, 914400, std::numeric_limits<std::int64_t>::max(),
                               std::numeric_limits<std::int64_t>::min()};

  // Each document carries a name that appears in the failure message, since the texts compared
  // below can be very long.
  std::vector<std::pair<std::string, Document>> docs;
  docs.emplace_back("empty", Document{});

  // Every member set, every block kind, texts and numbers everywhere.
  Document full;
  full.page = {612, 792, 72.5, 0, 36, 1e-7, "landscape"};
  full.styles = DefaultDocStyles();
  // The id doubles as the map key, so this style checks escaping and non-ASCII text in a key as
  // well as in values.
  DocStyle odd{"\xe2\x82\xac <id>", "na\"me", "Font \\", 0.1, true, true, "FF0000", "00FF00", 1.5, 3, 4};
  full.styles[odd.id] = odd;
  // An entry whose key is empty and whose style is all default must still be written as an entry,
  // because leaving out empty members applies to members and not to map entries.
  full.styles[""] = DocStyle{};
  model::Run every{"all", true, true, true, true, "Arial", 11.5, "112233", "yellow", "superscript", "mailto:a@b.c"};
  // Pairs a run that has many members set with a default one, so that separators are checked both
  // after a full object and after a nearly empty one.
  Paragraph para{"Heading1", "justify", 6, 12, 1.15, "ordered", 2, {every, model::Run{}}};
  full.blocks.push_back({"p1", "paragraph", para, {}, {}, {}});
  full.blocks.push_back({"", "paragraph", Paragraph{}, {}, {}, {}});
  Table table{{100, 200.5, 0}, 1, "000000", 0.75, 5.4, {}};
  table.rows.push_back(TableRow{{TableCell{"F3F4F6", {para}}, TableCell{"", {Paragraph{}}}}});
  // A row without cells, next to the full row above.
  table.rows.push_back(TableRow{});
  full.blocks.push_back({"t1", "table", {}, table, {}, {}});
  full.blocks.push_back({"", "table", {}, Table{}, {}, {}});
  full.blocks.push_back(
      {"i1", "image", {}, {}, InlineImage{"word/media/a.png", "image/png", 10, 20, "alt \xe2\x80\x94"}, {}});
  full.blocks.push_back({"", "image", {}, {}, InlineImage{}, {}});
  full.blocks.push_back({"o1", "opaque", {}, {}, {}, OpaqueBlock{"sdt", "<w:sdt a=\"1\">&#10;</w:sdt>"}});
  full.blocks.push_back({"", "opaque", {}, {}, {}, OpaqueBlock{}});
  full.blocks.push_back({"", "pageBreak", {}, {}, {}, {}});
  // A block may carry more than its kind names; all of it is written.
  full.blocks.push_back({"x", "", para, table, InlineImage{}, OpaqueBlock{"r", ""}});
  full.outside = {"chart", "", "\xe2\x82\xac"};
  full.fonts = {"Calibri", "Courier New"};
  docs.emplace_back("every member", full);

  Document textual;
  // Puts the same text in every string slot of a run, paragraph, table, cell and opaque block, and
  // in the style map's key. A slot that is written without escaping then differs from the dump for
  // at least one of the texts.
  for (const auto& t : texts) {
    model::Run r;
    r.text = t;
    r.fontFamily = t;
    r.link = t;
    r.rawProps = t;
    Paragraph p{t, t, 0, 0, 0, t, 0, {r}};
    p.rawProps = t;
    Table table;
    table.rawProps = t;
    table.rows.push_back(TableRow{{TableCell{t, {p}, t}}, t});
    textual.blocks.push_back({t, t, p, table, {}, OpaqueBlock{t, t, t}});
    textual.styles[t] = DocStyle{t, t, t, 0, false, false, t, t, 0, 0, 0};
  }
  textual.outside = texts;
  textual.fonts = texts;
  textual.source = "sha256:00";
  docs.emplace_back("texts", textual);

  Document numeric;
  // Each number goes into the run, paragraph, table and style measures, so that every pass adds
  // one block and one style.
  for (double d : numbers) {
    numeric.page = {d, d, d, d, d, d, ""};
    model::Run r;
    r.fontSize = d;
    Table t;
    t.colWidthsPt = {d, d};
    t.borderWidthPt = d;
    t.cellPaddingPt = d;
    numeric.blocks.push_back({"", "paragraph", Paragraph{"", "", d, d, d, "", 0, {r}}, t, {}, {}});
    // The key is the number of styles so far, "0", "1" and on, which gives each pass an entry of
    // its own.
    numeric.styles[std::to_string(numeric.styles.size())] = DocStyle{"", "", "", d, false, false, "", "", d, d, d};
  }
  for (std::int64_t i : ints) {
    Paragraph p;
    p.listLevel = i;
    Table t;
    t.headerRows = i;
    // Dividing by -2 gives a second value, mostly of the other sign, without leaving the range:
    // the smallest int64 becomes 4611686018427387904. Dividing it by -1 would overflow.
    numeric.blocks.push_back({"", "paragraph", p, t, InlineImage{"", "", i, i / -2, ""}, {}});
  }
  docs.emplace_back("numbers", numeric);

  // Far more than the writer's first buffer guesses.
  Document big;
  // Two runs of 5,000 letters in each of 300 blocks make 3,000,000 bytes of text. The letter
  // changes from block to block, so a piece copied to the wrong place shows up in the comparison.
  for (int i = 0; i < 300; ++i) {
    model::Run r;
    r.text = std::string(5000, static_cast<char>('a' + i % 26));
    big.blocks.push_back({"", "paragraph", Paragraph{"", "", 0, 0, 0, "", 0, {r, r}}, {}, {}, {}});
  }
  docs.emplace_back("large", big);

  for (const auto& [name, doc] : docs) {
    const std::string want = dump(doc);
    const std::string got = EncodeJson(doc);
    EXPECT_EQ(got, want) << name;
    if (got != want) {
      // The four-iterator form of mismatch stops at the end of the shorter text, so when one
      // output is a prefix of the other the position is the shorter length. The message then shows
      // up to 80 bytes, starting 40 before that point, or at the beginning when the difference
      // comes earlier.
      const auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
      ADD_FAILURE() << name << ": first difference at byte " << at << ": "
                    << got.substr(static_cast<std::size_t>(std::max<long>(0, at - 40)), 80);
    }
  }
}

TEST(ModelJson, ReaderAcceptsNullEmptyListsAndAnyKeyOrder) {
  // An empty array is taken for an empty map here, as styles shows, and null stands for an absent
  // member. The page gives its members in another order than the writer does.
  auto doc = parse<Document>(
      R"({"fonts":null,"outside":[],"blocks":null,"styles":[],"page":{"orientation":"portrait","widthPt":612}})");
  EXPECT_TRUE(doc.blocks.empty());
  EXPECT_TRUE(doc.styles.empty());
  EXPECT_EQ(doc.page.widthPt, 612);
  EXPECT_EQ(doc.page.orientation, "portrait");

  // The same leniency one level down: null for structs such as freeze and style, and an empty
  // array for the row heights, whose map has integer keys.
  auto wb = parse<Workbook>(
      R"({"sheets":[{"freeze":null,"cells":[{"style":null,"value":{"number":2.5,"type":"number"},"ref":"A1"}],)"
      R"("rowHeights":[],"columnWidths":null,"merges":null,"name":"S"}]})");
  ASSERT_EQ(wb.sheets.size(), 1u);
  EXPECT_EQ(wb.sheets[0].cells[0].value.number, 2.5);
  EXPECT_TRUE(wb.sheets[0].rowHeights.empty());

  auto deck = parse<Deck>(R"({"slides":[{"elements":null,"layout":"blank"}],"size":{"heightEmu":1,"widthEmu":2}})");
  EXPECT_EQ(deck.size.widthEmu, 2);
  ASSERT_EQ(deck.slides.size(), 1u);

  // A wrong type or a row-height key that is no number is an error, not a crash.
  for (const char* bad :
       {R"({"sheets":[{"rowHeights":{"x":1}}]})", R"({"sheets":[{"cells":{}}]})", R"({"sheets":[{"name":3}]})"}) {
    auto j = ParseJson(bad);
    // The texts are well-formed JSON, so parsing has to succeed and the refusal has to come from
    // the conversion to a Workbook. An empty object in place of the cells list is refused,
    // although an empty list in place of a map is accepted.
    ASSERT_TRUE(j);
    EXPECT_FALSE(base::JsonTo<Workbook>(*j)) << bad;
  }
}

TEST(Model, DefaultDocStylesAreIndependent) {
  auto a = DefaultDocStyles();
  // Checked before the lookups below, because operator[] adds a default entry for a missing key
  // and would hide that a style is gone.
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ(a["Heading1"].name, "Heading 1");
  EXPECT_EQ(a["Heading1"].fontSize, 20);
  EXPECT_TRUE(a["Title"].bold);
  EXPECT_EQ(a["Code"].fontFamily, "Courier New");
  for (auto& [id, s] : a) {
    EXPECT_EQ(s.lineSpacing, 1.15) << id;
    EXPECT_FALSE(s.italic) << id;
  }
  // Changes one style and erases another in the first map; a fresh call must show neither change,
  // so callers may edit the map they get.
  a["Normal"].fontSize = 99;
  a.erase("Code");
  auto b = DefaultDocStyles();
  EXPECT_EQ(b["Normal"].fontSize, 11);
  EXPECT_EQ(b.count("Code"), 1u);
}

// The accepted inputs show the normal form: outer spaces trimmed, dollar signs dropped, letters in
// upper case and leading zeros of the row removed. The limits are column XFD, which is 24*676 +
// 6*26 + 4 = 16384, and row 1048576; one step past either is refused, as are row 0, a range, an
// inner space and a row with too many digits for an integer.
TEST(Model, CanonicalRef) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: refused
  } cases[] = {
      {" $b$12 ", "B12"},
      {"a1", "A1"},
      {"$a$01", "A1"},
      {"XFD1048576", "XFD1048576"},
      {"A0", nullptr},
      {"XFE1", nullptr},
      {"A1048577", nullptr},
      {"A1:B2", nullptr},
      {"1A", nullptr},
      {"", nullptr},
      {"A", nullptr},
      {"A1 2", nullptr},
      {"A99999999999999999999", nullptr},
  };
  for (const auto& c : cases) {
    auto got = CanonicalRef(c.in);
    if (c.want) {
      // value_or turns a refused reference into a visible text, so a wrong refusal fails the
      // comparison and does not read an empty optional.
      EXPECT_EQ(got.value_or("<none>"), c.want) << c.in;
    } else {
      EXPECT_FALSE(got) << c.in;
    }
  }
}

// The result counts from 1 and 0 means no reference. AB gives 1*26 + 2 = 28. This lookup is
// stricter than CanonicalRef about spelling, taking neither lower case nor dollar signs, yet
// looser about the row: A0 still yields column 1. The long run of letters must give 0 and not an
// overflowed number.
TEST(Model, ColumnIndex) {
  struct Case {
    const char* in;
    std::int64_t want;
  } cases[] = {{"a1", 0},
               {"AB7", 28},
               {"A0", 1},
               {"Z9", 26},
               {"AA1", 27},
               {"XFD1", 16384},
               {"$A$1", 0},
               {"A", 0},
               {"7", 0},
               {"A1B", 0},
               {"AAAAAAAAAAAAAAA1", 0}};
  for (const auto& c : cases) EXPECT_EQ(ColumnIndex(c.in), c.want) << c.in;
}

TEST(Model, SanitiseLink) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"  https://example.com/a?b=1#c \n", "https://example.com/a?b=1#c"},
      {"HTTP://Example.com", "HTTP://Example.com"},
      {"http://user:pw@host:8080/x", "http://user:pw@host:8080/x"},
      {"http://[::1]:80/", "http://[::1]:80/"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"MAILTO:a@b", "MAILTO:a@b"},
      {"https:///path", ""},
      {"https://", ""},
      {"https:example.com", ""},
      {"javascript:alert(1)", ""},
      {"file:///etc/passwd", ""},
      {"ftp://example.com", ""},
      {"mailto:", ""},
      {"example.com/page", ""},
      {"", ""},
      {"   ", ""},
      {"http://exa mple.com", ""},
      {"http://host:port", ""},
      {"http://example.com/%zz", ""},
      {"http://example.com/\x01", ""},
      {":nothing", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitiseLink(c.in), c.want) << c.in;
}

TEST(Model, ValueText) {
  // The rows show where the layout changes: 999999 and 0.0001 are written out, while 1e6 and 1e-5
  // take an exponent of at least two digits. The count of digits does not matter, as 0.1 + 0.2
  // keeps all seventeen.
  auto num = [](double d) { return Value{"number", "", d, false}.Text(); };
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {1e21, "1e+21"},    {0.000012, "1.2e-05"}, {123456, "123456"},
      {100000, "100000"}, {1e6, "1e+06"},        {1234567, "1.234567e+06"},
      {0.0001, "0.0001"}, {3.25, "3.25"},        {0, "0"},
      {-2.5, "-2.5"},     {1e-5, "1e-05"},       {0.1 + 0.2, "0.30000000000000004"},
      {1e100, "1e+100"},  {-1e-300, "-1e-300"},  {999999, "999999"},
      {12.5e3, "12500"},
  };
  for (const auto& c : cases) EXPECT_EQ(num(c.in), c.want) << c.in;
  // The type decides which member is shown, so the 5 and the true in this value are ignored. An
  // empty or unknown type gives an empty text even when the other members are filled.
  EXPECT_EQ((Value{"string", "abc", 5, true}.Text()), "abc");
  EXPECT_EQ((Value{"error", "#DIV/0!", 0, false}.Text()), "#DIV/0!");
  EXPECT_EQ((Value{"bool", "", 0, true}.Text()), "TRUE");
  EXPECT_EQ((Value{"bool", "", 0, false}.Text()), "FALSE");
  EXPECT_EQ((Value{"", "x", 1, true}.Text()), "");
  EXPECT_EQ((Value{"date", "x", 1, true}.Text()), "");
}

// Significant digits and decimal exponent of a number's text, so that our
// layout and another one can be compared.
std::pair<std::string, int> digitsOf(std::string_view text) {
  // The sign is dropped here because the test compares signs through the bits of the number read
  // back.
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  int exp = 0;
  auto e = text.find_first_of("eE");
  if (e != std::string_view::npos) {
    // atoi accepts the leading plus sign and zeros, so "+06" is read as 6.
    exp = std::atoi(std::string(text.substr(e + 1)).c_str());
    text = text.substr(0, e);
  }
  auto dot = text.find('.');
  std::string intPart(text.substr(0, dot));
  std::string frac = dot == std::string_view::npos ? "" : std::string(text.substr(dot + 1));
  std::string all = intPart + frac;
  int pointAt = static_cast<int>(intPart.size());
  std::size_t lead = all.find_first_not_of('0');
  // A text of zeros has no first significant digit, so it gets one fixed form, whatever its
  // layout.
  if (lead == std::string::npos) return {"0", 0};
  all.erase(0, lead);
  // Moves the decimal point along with the zeros removed in front. For "0.00012" the digits are
  // 000012 with the point after 1; four zeros go, the point stands at -3 and the exponent comes
  // out as -4. Both "1.234567e+06" and "1234567.0" end as 1234567 with exponent 6.
  pointAt -= static_cast<int>(lead);
  while (!all.empty() && all.back() == '0') all.pop_back();
  return {all, exp + pointAt - 1};
}

// 100,000 random finite doubles: our text reads back to the same bits and has
// the digits of the reference interpreter's shortest repr.
TEST(ModelPeer, NumberTextMatchesShortestRepr) {
  // The fixed seed gives the same numbers on each run, so a mismatch can be reproduced.
  std::mt19937_64 rng(20240611);
  std::vector<double> values;
  while (values.size() < 100000) {
    // Random bits spread the values over the whole exponent range, which a uniform distribution
    // over an interval would not. NaN and infinity, about one pattern in 2,048, are dropped.
    double d = std::bit_cast<double>(rng());
    if (std::isfinite(d)) values.push_back(d);
  }
  // The process id keeps two test runs on one machine from writing over each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("zz-model-peer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The inner scope closes the file, so all its lines are on disk before Python opens it. Bits
    // are sent in hex because decimal text would depend on the very conversion under test.
    std::ofstream in(dir / "bits.txt");
    for (double d : values) in << std::hex << std::bit_cast<std::uint64_t>(d) << "\n";
  }
  // The temporary stream is closed at the end of the statement, before the script is run. The
  // script packs and unpacks in little-endian order explicitly, so the host's byte order plays no
  // part.
  std::ofstream(dir / "repr.py") << "import struct, sys\n"
                                    "out = open(sys.argv[2], 'w')\n"
                                    "for line in open(sys.argv[1]):\n"
                                    "    v = struct.unpack('<d', int(line, 16).to_bytes(8, 'little'))[0]\n"
                                    "    out.write(repr(v) + '\\n')\n";
  auto runner = platform::NewProcessRunner();
  platform::ProcessSpec spec;
  spec.program = "/usr/bin/python3";
  spec.args = {(dir / "repr.py").string(), (dir / "bits.txt").string(), (dir / "repr.txt").string()};
  auto res = runner->Run(Context::Background(), spec);
  ASSERT_TRUE(res) << res.error().Message();
  ASSERT_EQ(res->exitCode, 0) << res->output;
  std::ifstream reprs(dir / "repr.txt");
  std::string line;
  std::size_t i = 0, mismatches = 0;
  for (; std::getline(reprs, line) && i < values.size(); ++i) {
    auto ours = Value{"number", "", values[i], false}.Text();
    double back = std::strtod(ours.c_str(), nullptr);
    // Two separate demands: the text must read back to the same bits, and it must have Python's
    // digits and exponent. The first alone would accept a text with more digits than needed.
    if (std::bit_cast<std::uint64_t>(back) != std::bit_cast<std::uint64_t>(values[i]) ||
        digitsOf(ours) != digitsOf(line)) {
      // Describes the first four mismatches and just counts the rest, so that a broad failure does
      // not flood the log.
      if (++mismatches < 5) ADD_FAILURE() << "ours " << ours << " python " << line;
    }
  }
  // Guards against a short reply from the script, which would otherwise leave the remaining values
  // unchecked and pass.
  EXPECT_EQ(i, values.size());
  EXPECT_EQ(mismatches, 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zz::interchange::model
