/*
 * Exercises reading, writing and patching of XLSX packages without any files on disk. Packages are
 * assembled in memory from XML fragments, passed to ReadWorkbook, WriteWorkbook or PatchCells, and
 * judged either through the resulting model or by searching the raw XML of the package parts. The
 * raw searches match exact attribute order and spacing, so a harmless change in how the writer
 * lays out a tag also shows up here. Write and patch tests often run over an existing package,
 * because what must survive from it matters as much as what is new.
 */
#include "internal/interchange/ooxml/xlsx.h"

#include <gtest/gtest.h>

#include <cstring>

#include "internal/interchange/ooxml/common.h"
#include "internal/interchange/ooxml/testing/zip_writer.h"

namespace zz::interchange::ooxml {
namespace {

using model::Cell;
using model::Sheet;
using model::Workbook;

// Spliced into the root start tags of the generated parts, main as the default namespace and r as
// the prefix that the r:id attributes in the workbook part need to resolve.
const std::string kMain = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
const std::string kR = "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// A workbook package from sheet XML bodies (worksheet children), with the
// given styles and shared strings.
std::string workbookZip(const std::vector<std::pair<std::string, std::string>>& sheets, const std::string& styles = "",
                        const std::string& sst = "", std::vector<std::pair<std::string, std::string>> extra = {}) {
  std::string wb = "<workbook " + kMain + " " + kR + "><sheets>";
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // One number ties the sheet together: the second entry gets sheetId 2, relationship rId2 and
    // part worksheets/sheet2.xml. Tests rely on this when they ask for sheet1.xml as the part of
    // the first sheet.
    auto n = std::to_string(i + 1);
    wb += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet" +
            n + ".xml\"/>";
    // extra was taken by value, so it doubles as the list being built: the caller's own parts come
    // first and the generated ones are appended.
    extra.emplace_back("xl/worksheets/sheet" + n + ".xml",
                       "<worksheet " + kMain + " " + kR + ">" + sheets[i].second + "</worksheet>");
  }
  wb += "</sheets></workbook>";
  // With no styles text, neither the part nor its relationship is created, so a test that leaves
  // it out covers a package without styles. The shared strings below follow the same rule.
  if (!styles.empty()) {
    rels +=
        "<Relationship Id=\"rSt\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
        "Target=\"styles.xml\"/>";
    extra.emplace_back("xl/styles.xml", "<styleSheet " + kMain + ">" + styles + "</styleSheet>");
  }
  if (!sst.empty()) {
    rels +=
        "<Relationship Id=\"rSs\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
        "Target=\"sharedStrings.xml\"/>";
    extra.emplace_back("xl/sharedStrings.xml", "<sst " + kMain + ">" + sst + "</sst>");
  }
  rels += "</Relationships>";
  // Added last because both strings are complete only after the loop and the optional
  // relationships.
  extra.emplace_back("xl/workbook.xml", wb);
  extra.emplace_back("xl/_rels/workbook.xml.rels", rels);
  return testing::MinimalPackage(extra);
}

// Cells pick a format by position in cellXfs, counted from 0: 1 is number format 14, 2 is number
// format 4, 3 the green fill, 4 the lower-case calibri font, 5 the bold red Arial with borders,
// custom format 164 and alignment, 6 Comic Sans MS at size 12. Inserting an entry in the middle
// shifts every s value used in the tests after it.
const std::string kStyles =
    "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.000\"/></numFmts>"
    "<fonts><font><sz val=\"11\"/><name val=\"Calibri\"/></font><font><b/><sz val=\"11\"/><color rgb=\"FFFF0000\"/>"
    "<name val=\"Arial\"/></font><font><sz val=\"11\"/><name val=\"calibri\"/></font><font><sz val=\"12\"/>"
    "<name val=\"Comic Sans MS\"/></font></fonts>"
    "<fills><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill><fill>"
    "<patternFill patternType=\"solid\"><fgColor rgb=\"FF00FF00\"/></patternFill></fill></fills>"
    "<borders><border/><border><left style=\"dashed\"/><right style=\"medium\"/><top/><bottom/></border></borders>"
    "<cellXfs><xf/><xf numFmtId=\"14\"/><xf numFmtId=\"4\"/><xf fillId=\"2\"/><xf fontId=\"2\"/>"
    "<xf fontId=\"1\" borderId=\"1\" numFmtId=\"164\"><alignment horizontal=\"center\" vertical=\"top\" "
    "wrapText=\"1\"/>"
    "</xf><xf fontId=\"3\"/></cellXfs>";

// Joins the references in stored order with a space after each one, so expected strings end in a
// space and a change of order fails as well as a missing cell.
std::string refs(const Sheet& s) {
  std::string out;
  for (const auto& c : s.cells) out += c.ref + " ";
  return out;
}

// One dense sheet covers many cases at once. Row 1 holds value types, row 2 styles, escapes and
// plain formulas, rows 3 and 4 shared and array formulas. The dimension claims the whole grid
// although the last cell used is in column Z, and the drawing part is there to be reported as
// content outside the model.
TEST(XlsxRead, CellsAndStyles) {
  auto zip = workbookZip(
      {{"Data",
        "<dimension ref=\"A1:XFD1048576\"/><sheetViews><sheetView><pane xSplit=\"1\" ySplit=\"2\" topLeftCell=\"B3\" "
        "state=\"frozen\"/></sheetView></sheetViews><cols><col min=\"1\" max=\"1\" width=\"9.14\"/><col min=\"2\" "
        "max=\"3\" width=\"20\"/><col min=\"4\" max=\"16384\" width=\"30\"/></cols><sheetData>"
        "<row r=\"1\" ht=\"15.005\"><c r=\"A1\" t=\"b\"><v>TRUE</v></c><c r=\"B1\" t=\"b\"><v>0</v></c><c r=\"C1\" "
        "t=\"s\"><v>0</v></c><c r=\"D1\" s=\"1\"><v>45000</v></c><c r=\"E1\" t=\"d\"><v>2024-01-02</v></c></row>"
        "<row r=\"2\" ht=\"30\"><c r=\"A2\" s=\"3\"/><c r=\"B2\" s=\"4\"/><c r=\"C2\" s=\"2\"><v>1.5</v></c>"
        "<c r=\"D2\" t=\"e\"><v>#DIV/0!</v></c><c r=\"E2\" t=\"inlineStr\"><is><t>in_x000A_line</t></is></c>"
        "<c r=\"F2\" s=\"5\"><v>7</v></c><c r=\"G2\" s=\"6\"/><c r=\"H2\"><f>SUM(A1:B1)</f><v>1</v></c>"
        "<c r=\"I2\" t=\"str\"><f>\"a\"&amp;\"b\"</f><v>ab</v></c><c r=\"J2\"><v></v></c><c r=\"Z2\" s=\"3\"/></row>"
        "<row r=\"3\"><c r=\"B3\"><f t=\"shared\" ref=\"B3:D4\" si=\"0\">A3+$A$1+A$2+Sheet2!C3</f><v>0</v></c>"
        "<c r=\"C3\"><f t=\"shared\" si=\"0\"/><v>0</v></c></row>"
        "<row r=\"4\"><c r=\"D4\"><f t=\"shared\" si=\"0\"/></c><c r=\"E4\"><f t=\"array\" ref=\"E4:E5\">A1:A2*2</f>"
        "<v>2</v></c></row></sheetData><mergeCells><mergeCell ref=\"A1:B2\"/><mergeCell ref=\"C7\"/>"
        "<mergeCell ref=\"D1:E2:F3\"/></mergeCells>"}},
      kStyles, "<si><t>0123</t></si>", {{"xl/drawings/drawing1.xml", "<x/>"}});
  auto wb = ReadWorkbook(zip, DefaultCaps);
  ASSERT_TRUE(wb) << wb.error().Message();
  ASSERT_EQ(wb->sheets.size(), 1u);
  const Sheet& s = wb->sheets[0];
  // B2 and J2 are absent: B2 carries just the calibri font at size 11, which differs from the
  // default font by letter case alone, and J2 has an empty value. D4 stays although it has no
  // stored result, because it has a formula.
  EXPECT_EQ(refs(s), "A1 B1 C1 D1 E1 A2 C2 D2 E2 F2 G2 H2 I2 Z2 B3 C3 D4 E4 ");
  // Returns a reference into the sheet. A missing reference records a failure and yields a static
  // empty cell, so the result stays valid and the remaining checks still run. A fatal ASSERT
  // cannot be used here, as it needs a function that returns void.
  auto cell = [&](const std::string& ref) -> const Cell& {
    for (const auto& c : s.cells) {
      if (c.ref == ref) return c;
    }
    static Cell none;
    ADD_FAILURE() << ref;
    return none;
  };
  // Booleans are accepted both as the word TRUE and as digits; B1 stores 0.
  EXPECT_EQ(cell("A1").value.type, "bool");
  EXPECT_TRUE(cell("A1").value.boolean);
  EXPECT_FALSE(cell("B1").value.boolean);
  EXPECT_EQ(cell("C1").value.type, "string");
  // The cell stores 0, an index into the shared strings. The text found there keeps its leading
  // zero because it is never turned into a number.
  EXPECT_EQ(cell("C1").value.string, "0123");
  EXPECT_EQ(cell("D1").value.number, 45000);
  // Format 14 is reported by its id, while format 4 on C2 further down is reported as a format
  // code.
  EXPECT_EQ(cell("D1").numberFormat, "builtin:14");
  // A cell of type d holds an ISO date as text and is handed on as a string, unlike D1, where the
  // date is a serial number plus a format.
  EXPECT_EQ(cell("E1").value.type, "string");
  EXPECT_EQ(cell("A2").style.fill, "00FF00");
  EXPECT_EQ(cell("A2").value.type, "");
  EXPECT_EQ(cell("C2").numberFormat, "#,##0.00");
  EXPECT_EQ(cell("D2").value.type, "error");
  // The stored text in_x000A_line carries the line feed as an escape, which reading turns back
  // into the character.
  EXPECT_EQ(cell("E2").value.string, "in\nline");
  const auto& f2 = cell("F2");
  EXPECT_EQ(f2.numberFormat, "0.000");
  EXPECT_EQ(f2.style.fontFamily, "Arial");
  EXPECT_TRUE(f2.style.bold);
  // The file holds FFFF0000; the leading alpha pair is dropped.
  EXPECT_EQ(f2.style.fontColor, "FF0000");
  // The model has one border value for the whole cell. Here the left side is dashed and the right
  // side medium, and medium is the one reported.
  EXPECT_EQ(f2.style.border, "medium");
  EXPECT_EQ(f2.style.hAlign, "center");
  EXPECT_EQ(f2.style.vAlign, "top");
  EXPECT_TRUE(f2.style.wrap);
  EXPECT_EQ(cell("G2").style.fontFamily, "Comic Sans MS");
  EXPECT_EQ(cell("H2").formula, "SUM(A1:B1)");
  EXPECT_EQ(cell("I2").value.string, "ab");
  EXPECT_EQ(cell("Z2").style.fill, "00FF00");  // a trailing fill-only cell is kept
  // B3 holds the text of the shared formula; C3 and D4 hold just its index and get a shifted copy.
  // D4 lies one row down and two columns right, so A3 becomes C4, A$2 becomes C$2, $A$1 stays, and
  // Sheet2!C3 becomes Sheet2!E4.
  EXPECT_EQ(cell("B3").formula, "A3+$A$1+A$2+Sheet2!C3");
  EXPECT_EQ(cell("C3").formula, "B3+$A$1+B$2+Sheet2!D3");
  EXPECT_EQ(cell("D4").formula, "C4+$A$1+C$2+Sheet2!E4");
  // The width 9.14 on column A is left out of the result. The last range runs from column 4 to
  // 16384 but comes back as D to Z, Z being the last column that holds a cell, so a range over the
  // full grid does not fill the map with thousands of entries.
  EXPECT_EQ(s.columnWidths,
            (std::map<std::string, double>{{"B", 20}, {"C", 20}, {"D", 30}, {"E", 30}, {"F", 30}, {"G", 30}, {"H", 30},
                                           {"I", 30}, {"J", 30}, {"K", 30}, {"L", 30}, {"M", 30}, {"N", 30}, {"O", 30},
                                           {"P", 30}, {"Q", 30}, {"R", 30}, {"S", 30}, {"T", 30}, {"U", 30}, {"V", 30},
                                           {"W", 30}, {"X", 30}, {"Y", 30}, {"Z", 30}}));
  // Row 1 declares a height of 15.005 and is still left out.
  EXPECT_EQ(s.rowHeights, (std::map<std::int64_t, double>{{2, 30}}));
  // Three merges are declared. The single cell C7 is dropped, and D1:E2:F3 is cut to its first two
  // corners.
  ASSERT_EQ(s.merges.size(), 2u);
  EXPECT_EQ(s.merges[0].range, "A1:B2");
  EXPECT_EQ(s.merges[1].range, "D1:E2");
  // ySplit counts frozen rows and xSplit frozen columns, so the pair is easy to swap by mistake.
  EXPECT_EQ(s.freeze.rows, 2);
  EXPECT_EQ(s.freeze.cols, 1);
  // arrayFormula comes from E4. The drawing is found although no relationship in the fixture leads
  // to its part.
  EXPECT_EQ(wb->outside, (std::vector<std::string>{"arrayFormula", "drawing"}));
  // Calibri, in either letter case, and Arial are used by the styles too but are not listed.
  EXPECT_EQ(wb->fonts, (std::vector<std::string>{"Comic Sans MS"}));
}

TEST(XlsxRead, LimitsAndFailures) {
  // One cell at the far corner under a forged dimension is read as stored
  // (the XLSX benchmark times it).
  auto far = workbookZip({{"S",
                           "<dimension ref=\"A1:XFD1048576\"/><sheetData><row r=\"1048576\"><c r=\"XFD1048576\">"
                           "<v>1</v></c></row></sheetData>"}});
  auto wb = ReadWorkbook(far, DefaultCaps);
  ASSERT_TRUE(wb) << wb.error().Message();
  EXPECT_EQ(refs(wb->sheets[0]), "XFD1048576 ");

  std::string many = "<sheetData><row r=\"1\">";
  // One cell more than the limit of 1000000. The cells are empty and have no reference, so the
  // count has to cover cells as they are met in the XML, not just those worth keeping.
  for (int i = 0; i < 1000001; ++i) many += "<c/>";
  many += "</row></sheetData>";
  auto tooMany = ReadWorkbook(workbookZip({{"Big", many}}), DefaultCaps);
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().Message(), "file is too large to convert: sheet \"Big\" has more than 1000000 cells");
  EXPECT_TRUE(tooMany.error().Is(ErrTooLarge));

  // The row and sheetData elements are never closed, so the closing worksheet tag added by
  // workbookZip does not match and the parser gives up.
  auto broken = ReadWorkbook(workbookZip({{"Bad", "<sheetData><row>"}}), DefaultCaps);
  ASSERT_FALSE(broken);
  // Calling rfind with position 0 and comparing with 0 tests for a prefix. The parser's own detail
  // after it is left open.
  EXPECT_EQ(
      broken.error().Message().rfind("reading sheet \"Bad\": not an Office Open XML package: XML syntax error", 0), 0u)
      << broken.error().Message();
  EXPECT_TRUE(broken.error().Is(ErrNotOOXML));
  auto noWorkbook = ReadWorkbook(testing::MinimalPackage({{"xl/other.xml", "<x/>"}}), DefaultCaps);
  ASSERT_FALSE(noWorkbook);
  EXPECT_EQ(noWorkbook.error().Message(), "not an Office Open XML package: missing xl/workbook.xml");
}

// Each case shifts a formula by rows and cols. A dollar sign pins its part: by 2 and 2, $A1
// becomes $A3 and A$1 becomes C$1. Text in quotes and function names such as LOG10, which look
// like references, must stay as they are, and B:B has no row to shift. A shift that would push A1
// to row 0 leaves the reference unchanged.
TEST(XlsxFormulas, Translate) {
  struct Case {
    const char* f;
    std::int64_t rows, cols;
    const char* want;
  } cases[] = {
      {"A1+B2", 1, 1, "B2+C3"},
      {"$A$1+$A1+A$1", 2, 2, "$A$1+$A3+C$1"},
      {"SUM(A1:A3)", 0, 1, "SUM(B1:B3)"},
      {"\"A1\"&A1", 1, 0, "\"A1\"&A2"},
      {"'My Sheet'!A1+Sheet2!B1", 1, 0, "'My Sheet'!A2+Sheet2!B2"},
      {"LOG10(A1)", 0, 1, "LOG10(B1)"},
      {"A1-1", -1, 0, "A1-1"},  // would leave the sheet
      {"_xlfn.XLOOKUP(A1,B:B,C:C)", 1, 0, "_xlfn.XLOOKUP(A2,B:B,C:C)"},
  };
  for (const auto& c : cases) EXPECT_EQ(translateFormula(c.f, c.rows, c.cols), c.want) << c.f;
  // The literal is split because b is a hex digit and would otherwise be read as part of \x01.
  // Control characters become _x0001_ and _x000D_. Text that already looks like an escape gets its
  // underscore escaped, so _x0041_ turns into _x005F_x0041_; without that it would read back as
  // the letter A.
  EXPECT_EQ(escapeCellText(std::string("a\x01"
                                       "b_x0041_\r",
                                       11)),
            "a_x0001_b_x005F_x0041__x000D_");
  // The reverse has to work in a single pass: _x005F_ gives an underscore, and the x0041_ after it
  // must not then be taken for a new escape.
  EXPECT_EQ(unescapeCellText("a_x0001_b_x005F_x0041_"),
            "a\x01"
            "b_x0041_");
}

// The braces fill the value in the order type, string, number, boolean, the same order used by the
// literal values in the tests further down.
Cell numberCell(const std::string& ref, double v) {
  return Cell{ref, model::Value{"number", "", v, false}, "", "", {}};
}

// Writes the workbook, over an existing package if one is given, and reopens the result so that
// tests can look at single parts. A failure is recorded without stopping the test, and an empty
// Package comes back for the caller to go on with.
Package openWritten(const Workbook& wb, std::string_view existing = {}) {
  auto bytes = WriteWorkbook(wb, existing, DefaultCaps);
  EXPECT_TRUE(bytes) << bytes.error().Message();
  auto pkg = Open(bytes ? *bytes : "", DefaultCaps);
  EXPECT_TRUE(pkg) << pkg.error().Message();
  return pkg ? *pkg : Package{};
}

std::string sheetNames(const Workbook& wb) {
  std::string out;
  for (const auto& s : wb.sheets) out += s.name + " ";
  return out;
}

TEST(XlsxWrite, SheetsByPosition) {
  Workbook three;
  for (const char* n : {"One", "Two", "Three"}) {
    Sheet s;
    s.name = n;
    // The character code of the first letter serves as the number: 79 for One, 84 for both Two and
    // Three.
    s.cells = {numberCell("A1", n[0])};
    three.sheets.push_back(s);
  }
  auto base = WriteWorkbook(three, "", DefaultCaps);
  ASSERT_TRUE(base) << base.error().Message();
  // Names scoped to the third sheet, an active tab on it and a calculation chain.
  auto pkg = *Open(*base, DefaultCaps);
  auto& wbxml = pkg.Parts["xl/workbook.xml"];
  // Replacing zero characters inserts the text at that spot. The views go before the sheets and
  // the names and calcPr after them, the order the format prescribes. activeTab, firstSheet and
  // localSheetId count from 0, so 2 means the third sheet.
  wbxml.replace(wbxml.find("<sheets>"), 0, "<bookViews><workbookView activeTab=\"2\" firstSheet=\"2\"/></bookViews>");
  wbxml.replace(wbxml.find("</workbook>"), 0,
                "<definedNames><definedName name=\"a\" localSheetId=\"2\">Three!A1</definedName><definedName "
                "name=\"b\">One!A1</definedName></definedNames><calcPr calcId=\"1\"/>");
  pkg.Parts["xl/calcChain.xml"] = "<calcChain " + kMain + "/>";
  // The chain is tied in by a relationship, so the checks below can tell whether the writer
  // removes that entry along with the part.
  auto& rels = pkg.Parts["xl/_rels/workbook.xml.rels"];
  rels.replace(rels.find("</Relationships>"), 0,
               "<Relationship Id=\"rCalc\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
               "calcChain\" Target=\"calcChain.xml\"/>");
  std::string existing = *pkg.Bytes();

  Workbook two;
  two.sheets = {three.sheets[1], three.sheets[0]};  // [Two, One] over [One, Two, Three]
  // The cell still carries the number 84 from the copied sheet. The checks below expect the
  // formula to win and the number to be left out.
  two.sheets[0].cells[0].formula = "1+1";
  auto out = openWritten(two, existing);
  // Two sheets written over three: the surplus part goes, and its content type with it, since an
  // entry left behind would name a part the package no longer has. The same holds for the
  // calculation chain and its relationship.
  EXPECT_FALSE(out.Has("xl/worksheets/sheet3.xml"));
  EXPECT_FALSE(out.Has("xl/calcChain.xml"));
  auto types = std::string(out.Part("[Content_Types].xml"));
  EXPECT_EQ(types.find("sheet3.xml"), std::string::npos);
  EXPECT_EQ(types.find("calcChain"), std::string::npos);
  auto w = std::string(out.Part("xl/workbook.xml"));
  // Index 2 no longer exists with two sheets, so both view indexes move to the last valid one, 1.
  EXPECT_NE(w.find("activeTab=\"1\" firstSheet=\"1\""), std::string::npos) << w;
  // The name scoped to the removed sheet must go, as its index would point past the end. The name
  // without a scope stays as it was.
  EXPECT_EQ(w.find("localSheetId=\"2\""), std::string::npos) << w;
  EXPECT_NE(w.find("<definedName name=\"b\">One!A1</definedName>"), std::string::npos) << w;
  // The existing calcPr keeps its calcId and gains the flag that makes a program compute
  // everything on load, needed because formulas are written without results.
  EXPECT_NE(w.find("<calcPr calcId=\"1\" fullCalcOnLoad=\"1\"/>"), std::string::npos) << w;
  EXPECT_EQ(std::string(out.Part("xl/_rels/workbook.xml.rels")).find("calcChain"), std::string::npos);
  auto back = ReadWorkbook(*out.Bytes(), DefaultCaps);
  ASSERT_TRUE(back) << back.error().Message();
  // The order follows the model, not the existing file, where One came first.
  EXPECT_EQ(sheetNames(*back), "Two One ");
  // A formula is written without a result, for every reader to compute.
  EXPECT_EQ(back->sheets[0].cells[0].value.type, "");
  EXPECT_EQ(back->sheets[0].cells[0].formula, "1+1");

  // The opposite case: more sheets than the existing package has, so a part has to be added. The
  // new sheet is empty and must still appear.
  Workbook four = three;
  Sheet fourth;
  fourth.name = "Four";
  four.sheets.push_back(fourth);
  auto grown = ReadWorkbook(*openWritten(four, existing).Bytes(), DefaultCaps);
  ASSERT_TRUE(grown);
  EXPECT_EQ(sheetNames(*grown), "One Two Three Four ");
}

TEST(XlsxWrite, ClearingAndLayout) {
  std::string rows;
  // All 50 rows carry a span hint and a row format of their own, and row 20 also has a height. The
  // model written below fills just rows 1 to 10, which shows what is left of a row once its cells
  // are gone.
  for (int r = 1; r <= 50; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\" spans=\"1:3\" s=\"3\" customFormat=\"1\"" +
            (r == 20 ? " ht=\"40\" customHeight=\"1\"" : "") + "><c r=\"A" + std::to_string(r) + "\" s=\"3\"><v>" +
            std::to_string(r) + "</v></c></row>";
  }
  auto existing = workbookZip(
      {{"S",
        "<dimension ref=\"A1:A50\"/><sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"3\" "
        "topLeftCell=\"A4\" state=\"frozen\"/></sheetView></sheetViews><cols><col min=\"1\" max=\"1\" width=\"25\" "
        "customWidth=\"1\"/></cols><sheetData>" +
            rows +
            "</sheetData><mergeCells count=\"1\"><mergeCell "
            "ref=\"C1:D2\"/></mergeCells><pageMargins left=\"1\" right=\"1\" top=\"1\" bottom=\"1\" header=\"0\" "
            "footer=\"0\"/>"}},
      kStyles);
  Workbook wb;
  Sheet s;
  s.name = "S";
  for (int r = 1; r <= 10; ++r) s.cells.push_back(numberCell("A" + std::to_string(r), r * 2));
  s.merges = {model::Merge{"E1:F1"}};
  wb.sheets = {s};
  auto pkg = openWritten(wb, existing);
  auto xml = std::string(pkg.Part("xl/worksheets/sheet1.xml"));
  // A span describes which columns a row uses and could be wrong once the cells change, so a full
  // write drops it. The dimension is worked out anew for the same reason and shrinks from A1:A50
  // to A1:A10.
  EXPECT_EQ(xml.find("spans="), std::string::npos);
  EXPECT_NE(xml.find("<dimension ref=\"A1:A10\"/>"), std::string::npos);
  // Rows keep their height and their own format.
  EXPECT_NE(xml.find("<row r=\"20\" s=\"3\" customFormat=\"1\" ht=\"40\" customHeight=\"1\"/>"), std::string::npos)
      << xml;
  // Row 50 has lost its only cell and stays as an empty element, since removing it would lose the
  // row format.
  EXPECT_NE(xml.find("<row r=\"50\" s=\"3\" customFormat=\"1\"/>"), std::string::npos);
  // The model's merges replace the old C1:D2 instead of joining it, and the element keeps its
  // place before pageMargins, where the format requires it.
  EXPECT_NE(xml.find("<mergeCells count=\"1\"><mergeCell ref=\"E1:F1\"/></mergeCells><pageMargins"), std::string::npos)
      << xml;
  auto back = *ReadWorkbook(*pkg.Bytes(), DefaultCaps);
  const auto& bs = back.sheets[0];
  // Cells missing from the model are cleared: A11 to A50 are gone. The column width, which the
  // model did not set, is taken over from the existing sheet.
  EXPECT_EQ(bs.cells.size(), 10u);
  EXPECT_EQ(bs.columnWidths.at("A"), 25);
  EXPECT_EQ(bs.freeze.rows, 3);  // freeze 0/0 keeps the sheet's panes
  EXPECT_EQ(bs.rowHeights.at(20), 40);
  ASSERT_EQ(bs.merges.size(), 1u);

  // One frozen row and no frozen columns replace the three rows of the file. The scrolling area
  // then starts right below, at A2.
  wb.sheets[0].freeze = model::Freeze{1, 0};
  xml = std::string(openWritten(wb, existing).Part("xl/worksheets/sheet1.xml"));
  EXPECT_NE(xml.find("<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomRight\" state=\"frozen\"/>"),
            std::string::npos)
      << xml;

  // Reading accepts a forged dimension like this one, as the far corner test shows, but writing
  // over it is refused. The sheet has no cells, so the declared extent alone decides, given as
  // columns by rows.
  auto forged = workbookZip({{"S", "<dimension ref=\"A1:XFD1048576\"/><sheetData/>"}});
  auto refused = WriteWorkbook(wb, forged, DefaultCaps);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "file is too large to convert: sheet \"S\" declares 16384 by 1048576 cells");
}

TEST(XlsxWrite, StylesAreReused) {
  Workbook wb;
  Sheet s;
  s.name = "S";
  // Two thousand cells with the same style must share one format entry instead of adding one each.
  for (int i = 1; i <= 2000; ++i) {
    auto c = numberCell("A" + std::to_string(i), i);
    c.style.bold = true;
    s.cells.push_back(c);
  }
  auto date = numberCell("B1", 45000);
  date.numberFormat = "builtin:14";
  auto custom = numberCell("B2", 1);
  custom.numberFormat = "0.0%";
  s.cells.push_back(date);
  s.cells.push_back(custom);
  wb.sheets = {s};
  auto bytes = *WriteWorkbook(wb, "", DefaultCaps);
  auto pkg = *Open(bytes, DefaultCaps);
  auto styles = std::string(pkg.Part("xl/styles.xml"));
  // Four entries: the default, bold, the date format and the percent format.
  EXPECT_NE(styles.find("<cellXfs count=\"4\">"), std::string::npos) << styles;
  EXPECT_NE(styles.find("numFmtId=\"14\""), std::string::npos);
  // Ids below 164 are reserved for built-in formats, so the first custom format gets 164. The date
  // needs no such entry and is referred to by its id 14.
  EXPECT_NE(styles.find("<numFmt numFmtId=\"164\" formatCode=\"0.0%\"/>"), std::string::npos) << styles;
  auto size = styles.size();
  // Each round writes over the previous output. If existing formats were not recognised, the
  // styles part would grow every time a file is saved; its size after ten rounds must equal the
  // first.
  for (int i = 0; i < 10; ++i) {
    auto again = WriteWorkbook(wb, bytes, DefaultCaps);
    ASSERT_TRUE(again) << again.error().Message();
    bytes = *again;
  }
  pkg = *Open(bytes, DefaultCaps);
  EXPECT_EQ(pkg.Part("xl/styles.xml").size(), size);
  auto back = *ReadWorkbook(bytes, DefaultCaps);
  EXPECT_TRUE(back.sheets[0].cells[0].style.bold);
  std::map<std::string, std::string> formats;
  for (const auto& c : back.sheets[0].cells) formats[c.ref] = c.numberFormat;
  EXPECT_EQ(formats["B1"], "builtin:14");
  EXPECT_EQ(formats["B2"], "0.0%");
}

TEST(XlsxWrite, Refusals) {
  auto named = [](std::vector<std::string> names) {
    Workbook wb;
    for (auto& n : names) {
      Sheet s;
      s.name = n;
      wb.sheets.push_back(s);
    }
    return wb;
  };
  std::string emoji16;
  // Each emoji takes four bytes in UTF-8 and two units in UTF-16. Sixteen of them are 16
  // characters but 32 units, one over the limit of 31, so the case fails if the length is counted
  // in characters.
  for (int i = 0; i < 16; ++i) emoji16 += "\xF0\x9F\x98\x80";
  // The error names the offending sheet. For Data and DATA, which clash because names are compared
  // without regard to case, that is the second one.
  struct Case {
    Workbook wb;
    std::string want;
  } cases[] = {
      {Workbook{}, "a workbook needs at least one sheet"},
      {named({std::string(32, 'a')}), "invalid sheet name \"" + std::string(32, 'a') + "\""},
      {named({emoji16}), "invalid sheet name \"" + emoji16 + "\""},
      {named({"a/b"}), "invalid sheet name \"a/b\""},
      {named({"'quoted"}), "invalid sheet name \"'quoted\""},
      {named({"Data", "DATA"}), "invalid sheet name \"DATA\""},
      {named({""}), "invalid sheet name \"\""},
  };
  for (const auto& c : cases) {
    auto out = WriteWorkbook(c.wb, "", DefaultCaps);
    ASSERT_FALSE(out) << c.want;
    EXPECT_EQ(out.error().Message(), c.want);
  }
  auto longText = named({"S"});
  // One character over the limit, so an off-by-one in the check is caught.
  longText.sheets[0].cells = {Cell{"A1", model::Value{"string", std::string(32768, 'x'), 0, false}, "", "", {}}};
  EXPECT_EQ(WriteWorkbook(longText, "", DefaultCaps).error().Message(),
            "cell A1 of sheet \"S\" holds more than 32767 characters");
  // A written file over the archive limit is refused with its length.
  auto big = named({"S"});
  // The number in front makes every string different, so they cannot collapse into one shared
  // string and the archive stays above the small limit set below.
  for (int i = 1; i <= 2000; ++i) {
    big.sheets[0].cells.push_back(
        Cell{"A" + std::to_string(i),
             model::Value{"string", std::to_string(i * 7919) + std::string(100, 'q'), 0, false},
             "",
             "",
             {}});
  }
  // A copy of the defaults with one limit lowered, so no other limit can cause the refusal.
  Caps small = DefaultCaps;
  small.MaxArchiveBytes = 5000;
  auto over = WriteWorkbook(big, "", small);
  ASSERT_FALSE(over);
  // Checked as a prefix, because the length that follows depends on how well the content
  // compresses.
  EXPECT_EQ(over.error().Message().rfind("file is too large to convert: the written file would be ", 0), 0u);
  EXPECT_TRUE(over.error().Is(ErrTooLarge));
}

// A workbook as office programs leave it: styles the model cannot show,
// formulas with their last results, a calculation chain.
std::string patchFixture() {
  // The second cell format has a rotation and a protection setting. Three cells of the first sheet
  // use it, so a patch that alters it in place instead of adding a copy would change its other
  // users too.
  const std::string styles =
      "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts><fills count=\"1\"><fill>"
      "<patternFill patternType=\"none\"/></fill></fills><borders count=\"1\"><border/></borders><cellXfs "
      "count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/><xf numFmtId=\"0\" fontId=\"0\" "
      "fillId=\"0\" borderId=\"0\" applyAlignment=\"1\" applyProtection=\"1\"><alignment textRotation=\"45\"/>"
      "<protection locked=\"0\"/></xf></cellXfs>";
  // Each cell has a role: B1 points at a string with formatting runs, B2 is the input, B4 depends
  // on it and C4 on B4. Row 3 is self-closing and must be opened to take a cell. The stored result
  // 7 occurs nowhere else, so finding it in the XML means the result was kept.
  const std::string sheet1 =
      "<dimension ref=\"A1:C4\"/><sheetData><row r=\"1\" spans=\"1:2\"><c r=\"A1\" s=\"1\" t=\"s\"><v>0</v></c>"
      "<c r=\"B1\" t=\"s\"><v>1</v></c></row><row r=\"2\" spans=\"1:2\"><c r=\"B2\" s=\"1\"><v>4</v></c></row>"
      "<row r=\"3\"/><row r=\"4\"><c r=\"B4\" s=\"1\" t=\"n\"><f>SUM(B2:B3)</f><v>7</v></c><c r=\"C4\" "
      "t=\"str\"><f>IF(B4&gt;5,\"big\",\"small\")</f><v>big</v></c></row></sheetData>"
      "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>";
  // Depends on the first sheet, to show that a patch there also drops stale results on other
  // sheets.
  const std::string sheet2 = "<sheetData><row r=\"1\"><c r=\"A1\"><f>Budget!B4*2</f><v>14</v></c></row></sheetData>";
  auto zip = workbookZip({{"Budget", sheet1}, {"Other", sheet2}}, styles,
                         "<si><t>Item</t></si><si><r><rPr><b/></rPr><t>Co</t></r><r><t>st</t></r></si>",
                         {{"xl/calcChain.xml", "<calcChain " + kMain + "><c r=\"B4\" i=\"1\"/></calcChain>"}});
  auto pkg = *Open(zip, DefaultCaps);
  // workbookZip adds the chain as a bare part, so the package is reopened here to give it the
  // relationship and content type it needs, along with the calcPr that the patch has to extend.
  auto& rels = pkg.Parts["xl/_rels/workbook.xml.rels"];
  rels.insert(rels.find("</Relationships>"),
              "<Relationship Id=\"rCalc\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
              "calcChain\" Target=\"calcChain.xml\"/>");
  auto& types = pkg.Parts["[Content_Types].xml"];
  types.insert(types.find("</Types>"),
               "<Override PartName=\"/xl/calcChain.xml\" "
               "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/>");
  auto& wb = pkg.Parts["xl/workbook.xml"];
  wb.insert(wb.find("</workbook>"), "<calcPr calcId=\"191029\"/>");
  return *pkg.Bytes();
}

// The two empty strings are the formula and the number format. Left empty, the format means that
// the cell keeps the one it has, as B2 does below.
CellEdit numberEdit(const std::string& ref, double n) {
  return CellEdit{ref, model::Value{"number", "", n, false}, "", ""};
}

TEST(XlsxPatch, OnlyThePatchedCellsChange) {
  const std::string before = patchFixture();
  auto old = *Open(before, DefaultCaps);
  // The lower-case reference finds cell B2, and the output keeps the upper-case form.
  auto out = PatchCells(before, "Budget", {numberEdit("b2", 42)}, DefaultCaps);
  ASSERT_TRUE(out) << out.error().Message();
  auto pkg = *Open(*out, DefaultCaps);
  // The cell keeps its format; the formula results are gone for every
  // reader to compute, here and on the other sheet.
  const std::string sheet = std::string(pkg.Part("xl/worksheets/sheet1.xml"));
  EXPECT_NE(sheet.find("<c r=\"B2\" s=\"1\"><v>42</v></c>"), std::string::npos) << sheet;
  // The type attribute goes along with the result, since it describes a value the cell no longer
  // holds. The same happens to C4, whose type was str.
  EXPECT_NE(sheet.find("<c r=\"B4\" s=\"1\"><f>SUM(B2:B3)</f></c>"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<c r=\"C4\"><f>IF(B4&gt;5,\"big\",\"small\")</f></c>"), std::string::npos) << sheet;
  EXPECT_EQ(std::string(pkg.Part("xl/worksheets/sheet2.xml")).find("<v>"), std::string::npos);
  EXPECT_FALSE(pkg.Has("xl/calcChain.xml"));
  EXPECT_EQ(std::string(pkg.Part("xl/_rels/workbook.xml.rels")).find("calcChain"), std::string::npos);
  EXPECT_EQ(std::string(pkg.Part("[Content_Types].xml")).find("calcChain"), std::string::npos);
  EXPECT_NE(std::string(pkg.Part("xl/workbook.xml")).find("<calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/>"),
            std::string::npos);
  // The new number needs neither a new format nor a new string, so both parts must come out byte
  // for byte the same.
  for (const char* same : {"xl/styles.xml", "xl/sharedStrings.xml"}) {
    EXPECT_EQ(pkg.Part(same), old.Part(same)) << same;
  }
  // Everything outside the patched cell and the dropped results is as it was.
  auto strip = [](std::string x) {
    for (const char* gone : {"<c r=\"B2\" s=\"1\"><v>4</v></c>", "<c r=\"B2\" s=\"1\"><v>42</v></c>", "<v>7</v>",
                             "<v>big</v>", " t=\"n\"", " t=\"str\""}) {
      for (auto at = x.find(gone); at != std::string::npos; at = x.find(gone)) x.erase(at, std::strlen(gone));
    }
    return x;
  };
  EXPECT_EQ(strip(sheet), strip(std::string(old.Part("xl/worksheets/sheet1.xml"))));

  // A format alone changes no value: the results stay.
  auto formatted = *Open(
      *PatchCells(before, "Budget", {CellEdit{"B2", {"number", "", 4, false}, "", "0.00"}}, DefaultCaps), DefaultCaps);
  // The edit repeats the value 4 that B2 already has. Since that counts as no change, the results
  // and the calculation chain remain valid and are kept.
  EXPECT_NE(std::string(formatted.Part("xl/worksheets/sheet1.xml")).find("<v>7</v>"), std::string::npos);
  EXPECT_TRUE(formatted.Has("xl/calcChain.xml"));
  const std::string styles(formatted.Part("xl/styles.xml"));
  // The cell's own format, rotation and protection included, with the new number format.
  EXPECT_NE(styles.find("<cellXfs count=\"3\">"), std::string::npos) << styles;
  // The copy of format 1 is added at the end as index 2, so A1 and B4 keep theirs. The code 0.00
  // is built-in format 2, so no custom entry is needed.
  EXPECT_NE(styles.find("applyProtection=\"1\" numFmtId=\"2\" applyNumberFormat=\"1\"><alignment "
                        "textRotation=\"45\"/><protection locked=\"0\"/></xf></cellXfs>"),
            std::string::npos)
      << styles;
  EXPECT_NE(std::string(formatted.Part("xl/worksheets/sheet1.xml")).find("<c r=\"B2\" s=\"2\"><v>4</v></c>"),
            std::string::npos);
}

TEST(XlsxPatch, NewCellsFormulasAndValues) {
  const std::string before = patchFixture();
  // The edits are deliberately out of order, D2 before A2 and A6 before A5, so the right order in
  // the output cannot come from the input.
  auto out =
      PatchCells(before, "Budget",
                 {CellEdit{"D2", {"string", "a <b> & c", 0, false}, "", ""}, numberEdit("A2", 1),
                  CellEdit{"B3", {"number", "", 5, false}, " =B2+1", ""}, numberEdit("A6", 2),
                  CellEdit{"A5", {"bool", "", 0, true}, "", ""}, CellEdit{"E1", {"error", "#N/A", 0, false}, "", ""}},
                 DefaultCaps);
  ASSERT_TRUE(out) << out.error().Message();
  const std::string sheet(Open(*out, DefaultCaps)->Part("xl/worksheets/sheet1.xml"));
  // In column order within the row, with its span widened; a self-closing
  // row opened; new rows in row order; the extent grown.
  EXPECT_NE(sheet.find("<row r=\"2\" spans=\"1:4\"><c r=\"A2\"><v>1</v></c><c r=\"B2\" s=\"1\"><v>4</v></c><c "
                       "r=\"D2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">a &lt;b&gt; &amp; c</t></is></c></row>"),
            std::string::npos)
      << sheet;
  // The leading space and equals sign are stripped, as the file stores formulas without them. The
  // value 5 given along with the formula is not written.
  EXPECT_NE(sheet.find("<row r=\"3\"><c r=\"B3\"><f>B2+1</f></c></row>"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("</row><row r=\"5\"><c r=\"A5\" t=\"b\"><v>1</v></c></row><row r=\"6\"><c r=\"A6\"><v>2</v>"
                       "</c></row></sheetData>"),
            std::string::npos)
      << sheet;
  EXPECT_NE(sheet.find("<c r=\"E1\" t=\"e\"><v>#N/A</v></c></row>"), std::string::npos) << sheet;
  // Column E comes from E1 and row 6 from A6; the extent was A1:C4 before.
  EXPECT_NE(sheet.find("<dimension ref=\"A1:E6\"/>"), std::string::npos) << sheet;
  auto back = ReadWorkbook(*out, DefaultCaps);
  ASSERT_TRUE(back) << back.error().Message();
  std::map<std::string, Cell> cells;
  for (const auto& c : back->sheets[0].cells) cells[c.ref] = c;
  EXPECT_EQ(cells["D2"].value.string, "a <b> & c");
  EXPECT_EQ(cells["B3"].formula, "B2+1");
  // No result was stored, so the type is empty even though the edit supplied a number.
  EXPECT_EQ(cells["B3"].value.type, "");
  EXPECT_TRUE(cells["A5"].value.boolean);
  EXPECT_EQ(cells["E1"].value.type, "error");
}

TEST(XlsxPatch, RefusesWhatCannotBeDoneInPlace) {
  // A1 holds the text of a shared formula that A2 refers to by index. C2 holds an array formula
  // that also covers C3, which has no element of its own. The one cell in row 3 has no reference,
  // so its position follows from its place in the row.
  const std::string shared = workbookZip(
      {{"S",
        "<sheetData><row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A2\" si=\"0\">B1*2</f><v>2</v></c></row><row "
        "r=\"2\"><c r=\"A2\"><f t=\"shared\" si=\"0\"/><v>4</v></c><c r=\"C2\"><f t=\"array\" ref=\"C2:C3\">B1:B2"
        "</f><v>1</v></c></row><row r=\"3\"><c><v>1</v></c></row></sheetData>"}});
  struct Case {
    const char* ref;
    const char* error;
  } cases[] = {
      {"A1", "cell A1 holds a shared formula other cells use and cannot be changed in place"},
      {"C3", "cell C3 is part of an array formula and cannot be changed in place"},
      {"D3", "row 3 of sheet \"S\" lists cells without references and cannot be changed in place"},
      {"A1:B2", "invalid A1 cell reference \"A1:B2\""},
  };
  for (const auto& c : cases) {
    auto r = PatchCells(shared, "S", {numberEdit(c.ref, 1)}, DefaultCaps);
    ASSERT_FALSE(r) << c.ref;
    EXPECT_EQ(r.error().Message(), c.error);
  }
  // Sheets are looked up by exact name, so the letter case matters here, although writing treats
  // names that differ in case alone as duplicates.
  EXPECT_EQ(PatchCells(shared, "s", {numberEdit("A2", 1)}, DefaultCaps).error().Message(), "worksheet \"s\" not found");
  // A cell that only uses the shared formula is changed like any other.
  auto used = PatchCells(shared, "S", {numberEdit("A2", 9)}, DefaultCaps);
  ASSERT_TRUE(used) << used.error().Message();
  // The new cell has a plain value and no trace of the shared index, while A1 keeps the formula.
  EXPECT_NE(std::string(Open(*used, DefaultCaps)->Part("xl/worksheets/sheet1.xml")).find("<c r=\"A2\"><v>9</v></c>"),
            std::string::npos);
}

TEST(XlsxWrite, FormulasAndWhatCellsKeep) {
  const std::string before = patchFixture();
  Workbook wb = *ReadWorkbook(before, DefaultCaps);
  // The usual cycle of read, change one value and write back over the same file. The other cells
  // pass through the model unchanged, which is what lets the writer tell them apart from B2.
  for (auto& c : wb.sheets[0].cells) {
    if (c.ref == "B2") c.value.number = 42;
  }
  Cell total;
  total.ref = "B5";
  total.formula = "=SUM(B2:B4)";
  // A result such as a caller might pass along with the formula; it must not reach the file.
  total.value = model::Value{"number", "", 7, false};
  wb.sheets[0].cells.push_back(total);
  auto pkg = openWritten(wb, before);
  const std::string sheet(pkg.Part("xl/worksheets/sheet1.xml"));
  // A formula as the file stores it, without a stale result.
  EXPECT_NE(sheet.find("<c r=\"B5\"><f>SUM(B2:B4)</f></c>"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<c r=\"B4\" s=\"1\"><f>SUM(B2:B3)</f></c>"), std::string::npos) << sheet;
  // Untouched cells keep their own format (rotation and protection the
  // model cannot show) and their rich text.
  EXPECT_NE(sheet.find("<c r=\"A1\" s=\"1\" t=\"s\">"), std::string::npos) << sheet;
  // B1 reads as the plain text Cost, but its string is stored as a bold run and a plain run.
  // Writing it back from the model alone would lose the bold part.
  EXPECT_NE(
      std::string(pkg.Part("xl/sharedStrings.xml")).find("<si><r><rPr><b/></rPr><t>Co</t></r><r><t>st</t></r></si>"),
      std::string::npos);
}
}  // namespace
}  // namespace zz::interchange::ooxml
