/*
 * Checks ReadDocument by building small packages in memory from WordprocessingML fragments and
 * comparing the resulting model with literal expectations. A body fragment goes through readBody,
 * which wraps it in the root element, adds a relationships part and zips it, and mustRead then
 * unwraps the result for tests that expect success. Three helpers flatten a model into short
 * strings, so table-driven cases can compare block kinds, text and reported features at once.
 * Failure tests call the reader directly, or through readBody, and compare exact error messages.
 */
#include "internal/interchange/ooxml/docx.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/interchange/ooxml/testing/zip_writer.h"

namespace zz::interchange::ooxml {
namespace {

using testing::MinimalPackage;

// Leaves the document element open, so whoever uses it must append the body and the closing tag.
// The prefixes w, r, wp and a are bound here; a fragment that uses another one, such as mc, has to
// declare it itself or it would be unbound.
const std::string kRoot =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">";

std::string rels(const std::string& inner) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + inner +
         "</Relationships>";
}

// Each id stands for one way a target can resolve. rImg is relative to the word folder, rAbs
// starts at the package root, rUp climbs out of the package, rBack uses a backslash and rColon a
// drive letter; rExt, rLink and rJs are external. Most types are the dummies "i" and "h": rAbs
// still yields an image and rLink a link, so lookups must not come to depend on the type.
const std::string kStdRels = rels(
    "<Relationship Id=\"rImg\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
    "Target=\"media/a.png\"/><Relationship Id=\"rAbs\" Type=\"i\" Target=\"/media/a.png\"/>"
    "<Relationship Id=\"rUp\" Type=\"i\" Target=\"../../a.png\"/><Relationship Id=\"rBack\" Type=\"i\" "
    "Target=\"media\\a.png\"/><Relationship Id=\"rColon\" Type=\"i\" Target=\"c:/a.png\"/>"
    "<Relationship Id=\"rExt\" Type=\"i\" Target=\"http://x/a.png\" TargetMode=\"External\"/>"
    "<Relationship Id=\"rLink\" Type=\"h\" Target=\"https://example.com/x\" TargetMode=\"External\"/>"
    "<Relationship Id=\"rJs\" Type=\"h\" Target=\"javascript:alert(1)\" TargetMode=\"External\"/>");

// Number 3 leads to a decimal level 0 and a bullet level 1, number 4 to the format "none", and
// number 5 to bullets. Numbers 0, 1 and 99 are left undefined on purpose of the tests that use
// them, so adding one of those here would change what they check.
const std::string kNumbering =
    "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
    "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/></w:lvl>"
    "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"bullet\"/></w:lvl></w:abstractNum>"
    "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"none\"/></w:lvl></w:abstractNum>"
    "<w:abstractNum w:abstractNumId=\"2\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/></w:lvl></w:abstractNum>"
    "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"0\"/></w:num><w:num w:numId=\"4\"><w:abstractNumId "
    "w:val=\"1\"/></w:num><w:num w:numId=\"5\"><w:abstractNumId w:val=\"2\"/></w:num></w:numbering>";

// The attribute text is pasted into the blip element as it stands, so one helper covers embedded
// pictures, linked ones and, with an empty string, a blip that names no picture. The extent of 100
// by 200 and the alt text "Alt" are checked in the Details test.
std::string inlinePic(const std::string& embedAttr, const std::string& extra = "") {
  return "<w:drawing><wp:inline><wp:extent cx=\"100\" cy=\"200\"/><wp:docPr id=\"1\" descr=\"Alt\"/>" + extra +
         "<a:graphic><a:graphicData><a:blip " + embedAttr + "/></a:graphicData></a:graphic></wp:inline></w:drawing>";
}

// Returns the Result unopened so that tests can also look at errors. The extra parts are taken by
// value because the document part, and perhaps the relationships part, are appended to them before
// zipping.
Result<model::Document> readBody(const std::string& body, const std::string& relsPart = kStdRels,
                                 std::vector<std::pair<std::string, std::string>> extra = {}) {
  extra.emplace_back("word/document.xml", kRoot + "<w:body>" + body + "</w:body></w:document>");
  // An empty string means the package gets no relationships part at all, which is a different case
  // from a part that is present but broken.
  if (!relsPart.empty()) extra.emplace_back("word/_rels/document.xml.rels", relsPart);
  return ReadDocument(MinimalPackage(extra), DefaultCaps);
}

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. The error
// is read only when the check fails, since gtest evaluates the streamed message only then. After a
// failure the caller gets an empty model, so tests that index into several blocks assert the count
// first.
model::Document mustRead(const std::string& body, const std::string& relsPart = kStdRels,
                         std::vector<std::pair<std::string, std::string>> extra = {}) {
  auto d = readBody(body, relsPart, std::move(extra));
  EXPECT_TRUE(d) << d.error().Message();
  return d ? *d : model::Document{};
}

// Gives the blocks in model order, with an opaque block's reason in brackets, for example
// "paragraph,image" or "opaque(sdt)".
std::string kinds(const model::Document& d) {
  std::string s;
  for (const auto& b : d.blocks) {
    if (!s.empty()) s += ",";
    s += b.kind;
    if (b.opaque) s += "(" + b.opaque->reason + ")";
  }
  return s;
}

// Brackets each top-level paragraph, so "[]" means an empty paragraph while "" means there was no
// paragraph block. Tables are skipped, so cell text does not show up here.
std::string texts(const model::Document& d) {
  std::string s;
  for (const auto& b : d.blocks) {
    if (!b.paragraph) continue;
    s += "[";
    for (const auto& r : b.paragraph->runs) s += r.text;
    s += "]";
  }
  return s;
}

// Keeps the stored order, so the expectations also pin that order. They are alphabetical and free
// of repeats: a smart tag followed by custom XML is expected as "customXml,smartTag", and a simple
// field plus a complex one gives a single "field".
std::string outside(const model::Document& d) {
  std::string s;
  for (const auto& o : d.outside) s += (s.empty() ? "" : ",") + o;
  return s;
}

// Several neighbouring cases mark a boundary. A page break alone in its paragraph becomes a
// pageBreak block, but beside text the paragraph stays and the break is not shown. A paragraph
// holding nothing but pictures disappears in favour of their blocks. A gridSpan of 2 reports
// tableMerge while a span of 1 does not, and values such as "PAGE" and "Landscape" show that case
// is ignored.
TEST(DocxRead, BlocksAndTokens) {
  struct Case {
    const char* name;
    std::string body;
    // Expected output of the three flattening helpers, in the form each of them produces; an empty
    // string is a real expectation that nothing is reported, not a skipped check.
    std::string kinds, texts, outside;
  } cases[] = {
      {"only section properties", "<w:sectPr/>", "", "", ""},
      {"page break alone", "<w:p><w:r><w:br w:type=\"PAGE\"/></w:r></w:p>", "pageBreak", "", ""},
      {"page break then text", "<w:p><w:r><w:br w:type=\"page\"/></w:r><w:r><w:t>x</w:t></w:r></w:p>", "paragraph",
       "[x]", ""},
      {"page break in the run's text", "<w:p><w:r><w:t>a</w:t><w:br w:type=\"page\"/></w:r></w:p>", "paragraph", "[a]",
       ""},
      {"page break in a hyperlink is ignored",
       "<w:p><w:hyperlink r:id=\"rLink\"><w:r><w:br w:type=\"page\"/></w:r></w:hyperlink></w:p>", "paragraph", "[]",
       ""},
      {"text and a picture", "<w:p><w:r><w:t>a</w:t>" + inlinePic("r:embed=\"rImg\"") + "</w:r></w:p>",
       "paragraph,image", "[a]", ""},
      {"only a picture", "<w:p><w:r>" + inlinePic("r:embed=\"rImg\"") + "</w:r></w:p>", "image", "", ""},
      {"line break and tab", "<w:p><w:r><w:t>a</w:t><w:br/><w:tab/><w:t xml:space=\"preserve\"> b </w:t></w:r></w:p>",
       "paragraph", "[a\n\t b ]", ""},
      {"a run with only properties", "<w:p><w:r><w:rPr><w:b/></w:rPr></w:r></w:p>", "paragraph", "[]", ""},
      {"an empty paragraph", "<w:p/>", "paragraph", "[]", ""},
      {"a body-level content control",
       "<w:sdt><w:sdtContent><w:p><w:r><w:t>inside</w:t></w:r></w:p></w:sdtContent></w:sdt>", "opaque(sdt)", "",
       "body:sdt"},
      {"a bookmark at body level", "<w:bookmarkStart w:id=\"0\" w:name=\"x\"/>", "opaque(bookmarkStart)", "",
       "body:bookmarkStart"},
      {"anchored and bare drawings",
       "<w:p><w:r><w:drawing><wp:anchor/></w:drawing><w:drawing><w:other/></w:drawing></w:r></w:p>",
       "opaque(anchored drawing),opaque(drawing)", "", "anchoredDrawing,drawing"},
      {"linked, external and missing pictures",
       "<w:p><w:r>" + inlinePic("r:link=\"rLink\"") + inlinePic("r:embed=\"rExt\"") + inlinePic("r:embed=\"nope\"") +
           inlinePic("") + "</w:r></w:p>",
       "opaque(external linked image),opaque(external linked image),opaque(external linked image),"
       "opaque(external linked image)",
       "", ""},
      {"picture targets that leave the package",
       "<w:p><w:r>" + inlinePic("r:embed=\"rUp\"") + inlinePic("r:embed=\"rBack\"") + inlinePic("r:embed=\"rColon\"") +
           "</w:r></w:p>",
       "opaque(invalid image target),opaque(invalid image target),opaque(invalid image target)", "", ""},
      {"fields show their results",
       "<w:p><w:fldSimple w:instr=\"PAGE\"><w:r><w:t>1</w:t></w:r></w:fldSimple><w:r><w:fldChar/>"
       "<w:instrText>DATE</w:instrText><w:t>today</w:t></w:r></w:p>",
       "paragraph", "[1today]", "field"},
      {"a tracked insertion is read", "<w:p><w:r><w:t>a</w:t></w:r><w:ins><w:r><w:t>b</w:t></w:r></w:ins></w:p>",
       "paragraph", "[ab]", "trackedChange"},
      {"a move target is read", "<w:p><w:moveTo><w:r><w:t>m</w:t></w:r></w:moveTo></w:p>", "paragraph", "[m]",
       "trackedChange"},
      {"a deletion is not read",
       "<w:p><w:r><w:t>a</w:t></w:r><w:del><w:r><w:delText>gone</w:delText></w:r></w:del></w:p>", "paragraph", "[a]",
       "trackedChange"},
      {"an inline content control is read",
       "<w:p><w:sdt><w:sdtPr/><w:sdtContent><w:r><w:t>cc</w:t></w:r></w:sdtContent></w:sdt></w:p>", "paragraph", "[cc]",
       "contentControl"},
      {"smart tags and custom XML are read",
       "<w:p><w:smartTag><w:r><w:t>s</w:t></w:r></w:smartTag><w:customXml><w:r><w:t>c</w:t></w:r></w:customXml></w:p>",
       "paragraph", "[sc]", "customXml,smartTag"},
      {"legacy drawings and symbols",
       "<w:p><w:r><w:pict/><w:t>a</w:t></w:r><w:r><w:object/></w:r><w:r><w:AlternateContent/></w:r><w:r><w:sym "
       "w:char=\"F020\"/></w:r></w:p>",
       "paragraph", "[a]", "legacyDrawing,symbol"},
      {"a section break in a paragraph",
       "<w:p><w:pPr><w:sectPr><w:cols w:num=\"2\"/></w:sectPr></w:pPr><w:r><w:t>x</w:t></w:r></w:p>", "paragraph",
       "[x]", "section:breaks,section:columns"},
      {"a landscape final section", "<w:sectPr><w:pgSz w:w=\"15840\" w:h=\"12240\" w:orient=\"Landscape\"/></w:sectPr>",
       "", "", "section:landscape"},
      {"merged and nested cells",
       "<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr><w:p/></w:tc><w:tc><w:tbl/><w:p/></w:tc></w:tr>"
       "</w:tbl>",
       "table", "", "nestedTable,tableMerge"},
      {"a vertical merge", "<w:tbl><w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>", "table", "",
       "tableMerge"},
      {"a span of one", "<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"1\"/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>",
       "table", "", ""},
  };
  // Non-fatal checks let the remaining cases run after a mismatch, and the streamed name tells
  // which one failed.
  for (const auto& c : cases) {
    auto d = mustRead(c.body);
    EXPECT_EQ(kinds(d), c.kinds) << c.name;
    EXPECT_EQ(texts(d), c.texts) << c.name;
    EXPECT_EQ(outside(d), c.outside) << c.name;
  }
}

TEST(DocxRead, Details) {
  // Block ids follow the order in which blocks are finished.
  auto d = mustRead("<w:p><w:r><w:t>a</w:t>" + inlinePic("r:embed=\"rImg\"") + "</w:r></w:p>" +
                    "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>c</w:t></w:r></w:p></w:tc></w:tr></w:tbl>");
  // Fatal, because the lines below index three blocks.
  ASSERT_EQ(d.blocks.size(), 3u);
  // The picture ends inside its paragraph and so takes b1 before the paragraph takes b2, although
  // the paragraph comes first in the model. The table gets b4 rather than b3, which fits the
  // paragraph in its cell having finished before it.
  EXPECT_EQ(d.blocks[0].id, "b2");
  EXPECT_EQ(d.blocks[1].id, "b1");
  EXPECT_EQ(d.blocks[2].id, "b4");
  // This and the later references in the test point into the current model. Each is good only
  // until the next assignment to that variable, so its checks must stay above the next read.
  const auto& img = *d.blocks[1].image;
  // The target "media/a.png" is joined to the folder of the document part, hence the word/ prefix.
  EXPECT_EQ(img.partName, "word/media/a.png");
  EXPECT_EQ(img.contentType, "image/png");
  EXPECT_EQ(img.widthEmu, 100);
  EXPECT_EQ(img.alt, "Alt");
  // The body has no section properties, so these are the defaults: 612 points is 8.5 inches at 72
  // points to the inch.
  EXPECT_EQ(d.page.widthPt, 612);
  EXPECT_EQ(d.page.orientation, "portrait");
  Json j = d;
  EXPECT_FALSE(j.contains("outside"));

  // An absolute target is taken from the package root.
  d = mustRead("<w:p><w:r>" + inlinePic("r:embed=\"rAbs\"") + "</w:r></w:p>");
  EXPECT_EQ(d.blocks[0].image->partName, "media/a.png");
  // Without a relationships part pictures have nothing to resolve to.
  d = mustRead("<w:p><w:hyperlink r:id=\"rLink\"><w:r><w:t>x</w:t></w:r></w:hyperlink><w:r>" +
                   inlinePic("r:embed=\"rImg\"") + "</w:r></w:p>",
               "");
  // The text before the picture still forms its own paragraph block. An id that cannot be looked
  // up gets the same reason as a truly external picture.
  EXPECT_EQ(kinds(d), "paragraph,opaque(external linked image)");
  EXPECT_EQ(d.blocks[0].paragraph->runs[0].link, "");
  // Links pass the link filter.
  d = mustRead(
      "<w:p><w:hyperlink r:id=\"rLink\"><w:r><w:t>ok</w:t></w:r></w:hyperlink><w:hyperlink "
      "r:id=\"rJs\"><w:r><w:t>js</w:t></w:r></w:hyperlink><w:hyperlink w:anchor=\"x\"><w:r><w:t>in</w:t>"
      "</w:r></w:hyperlink></w:p>");
  const auto& runs = d.blocks[0].paragraph->runs;
  // Each hyperlink keeps its own run even when the link is dropped; the last two both end with an
  // empty link and are still not merged.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].link, "https://example.com/x");
  // The javascript target is refused but the text of the run is kept.
  EXPECT_EQ(runs[1].link, "");
  // An anchor link carries no relationship id, so there is no target to store.
  EXPECT_EQ(runs[2].link, "");

  // Run properties.
  d = mustRead(
      "<w:p><w:r><w:rPr><w:b w:val=\"0\"/><w:i/><w:u w:val=\"none\"/><w:sz w:val=\"21\"/><w:color w:val=\"auto\"/>"
      "<w:highlight w:val=\"yellow\"/><w:vertAlign w:val=\"SuperScript\"/><w:rFonts w:ascii=\"Calibri\"/></w:rPr>"
      "<w:t>a</w:t></w:r><w:r><w:rPr><w:b/><w:u/><w:sz w:val=\"0\"/><w:color w:val=\"#ff0000\"/><w:strike/>"
      "<w:rFonts w:hAnsi=\"arial\"/></w:rPr><w:t>b</w:t></w:r></w:p>");
  const auto& a = d.blocks[0].paragraph->runs[0];
  const auto& b = d.blocks[0].paragraph->runs[1];
  // A toggle with the value 0 is off, whereas a bare element such as the italic one next to it is
  // on.
  EXPECT_FALSE(a.bold);
  EXPECT_TRUE(a.italic);
  EXPECT_FALSE(a.underline);
  // Sizes are given in half-points, so 21 becomes 10.5.
  EXPECT_EQ(a.fontSize, 10.5);
  // The automatic colour is stored as no colour.
  EXPECT_EQ(a.color, "");
  // Case is normalised by field: highlights go to upper case, vertical alignment to lower case,
  // and the font name stays as written.
  EXPECT_EQ(a.highlight, "YELLOW");
  EXPECT_EQ(a.vertAlign, "superscript");
  EXPECT_EQ(a.fontFamily, "Calibri");
  EXPECT_TRUE(b.bold);
  EXPECT_TRUE(b.underline);
  EXPECT_TRUE(b.strike);
  EXPECT_EQ(b.fontSize, 0);
  // The leading hash is removed and the digits are put in upper case.
  EXPECT_EQ(b.color, "FF0000");
  // The second run names "arial" through hAnsi alone, and that name is not expected in the list.
  EXPECT_EQ(d.fonts, (std::vector<std::string>{"Calibri"}));

  // Paragraph properties and lists.
  d = mustRead(
      "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:jc w:val=\"both\"/><w:spacing w:before=\"120\" w:line=\"360\"/>"
      "<w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"3\"/></w:numPr></w:pPr></w:p>"
      "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"x\"/><w:numId w:val=\"0\"/></w:numPr></w:pPr></w:p>"
      "<w:p><w:pPr><w:numPr><w:numId w:val=\"99\"/></w:numPr><w:jc w:val=\"Center\"/></w:pPr></w:p>"
      "<w:p><w:pPr><w:numPr><w:numId w:val=\"4\"/></w:numPr></w:pPr></w:p>"
      "<w:p><w:pPr><w:numPr><w:numId w:val=\"5\"/></w:numPr></w:pPr></w:p>",
      kStdRels, {{"word/numbering.xml", kNumbering}});
  ASSERT_EQ(d.blocks.size(), 5u);
  const auto& p0 = *d.blocks[0].paragraph;
  EXPECT_EQ(p0.styleId, "Heading1");
  // The file format's word for justified text is "both".
  EXPECT_EQ(p0.align, "justify");
  // Spacing is in twentieths of a point, so 120 gives 6. Line spacing is in 240ths of a line, so
  // 360 gives 1.5.
  EXPECT_EQ(p0.spaceBeforePt, 6);
  EXPECT_EQ(p0.lineSpacing, 1.5);
  // Level 1 of this numbering has a bullet format, yet the expected kind is that of level 0,
  // decimal. The paragraph's own level shows up only in listLevel.
  EXPECT_EQ(p0.listKind, "ordered");
  EXPECT_EQ(p0.listLevel, 1);
  // Number 0 means no list, and the unreadable level "x" falls back to 0.
  EXPECT_EQ(d.blocks[1].paragraph->listKind, "");
  EXPECT_EQ(d.blocks[1].paragraph->listLevel, 0);
  // Number 99 is not defined in the numbering part; such a paragraph still counts as a list and is
  // taken as bulleted.
  EXPECT_EQ(d.blocks[2].paragraph->listKind, "bullet");
  EXPECT_EQ(d.blocks[2].paragraph->align, "center");
  // The format "none" is treated as ordered, since it is not a bullet.
  EXPECT_EQ(d.blocks[3].paragraph->listKind, "ordered");
  EXPECT_EQ(d.blocks[4].paragraph->listKind, "bullet");

  // Tables: widths, borders, padding, leading header rows, shading.
  d = mustRead(
      "<w:tbl><w:tblPr><w:tblBorders><w:top w:sz=\"4\" w:color=\"#00ff00\"/></w:tblBorders><w:tblCellMar><w:top "
      "w:w=\"100\"/></w:tblCellMar></w:tblPr><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"x\"/><w:gridCol "
      "w:w=\"1000\"/></w:tblGrid>"
      "<w:tr><w:trPr><w:tblHeader w:val=\"0\"/></w:trPr><w:tc><w:tcPr><w:shd "
      "w:fill=\"ffeeDD\"/></w:tcPr><w:p><w:r><w:t>"
      "h</w:t></w:r></w:p><w:p><w:r>" +
      inlinePic("r:embed=\"rImg\"") +
      "</w:r></w:p></w:tc></w:tr>"
      "<w:tr><w:trPr><w:tblHeader/></w:trPr><w:tc/></w:tr><w:tr><w:tc/></w:tr><w:tr><w:trPr><w:tblHeader/></w:trPr></"
      "w:tr>"
      "</w:tbl>");
  const auto& t = *d.blocks[0].table;
  // Grid widths are twentieths of a point: 2000 gives 100 and 1000 gives 50. The unreadable middle
  // column is left out, so the list can be shorter than the grid.
  EXPECT_EQ(t.colWidthsPt, (std::vector<double>{100, 50}));
  EXPECT_EQ(t.borderColor, "00FF00");
  // Border sizes are in eighths of a point, so 4 gives 0.5, while the cell margin of 100
  // twentieths gives 5.
  EXPECT_EQ(t.borderWidthPt, 0.5);
  EXPECT_EQ(t.cellPaddingPt, 5);
  EXPECT_EQ(t.headerRows, 2);
  // The last row has no cells at all and is still kept.
  ASSERT_EQ(t.rows.size(), 4u);
  EXPECT_EQ(t.rows[0].cells[0].shading, "FFEEDD");
  EXPECT_EQ(t.rows[0].cells[0].paragraphs.size(), 1u);  // the picture's paragraph is dropped

  // Page and margins.
  d = mustRead(
      "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" w:right=\"x\" w:left=\"720\"/>"
      "</w:sectPr>");
  // An A4 page: 11906 / 20 is 595.3 and 16838 / 20 is 841.9. The comparison is exact, so a
  // conversion that rounds differently would fail here.
  EXPECT_EQ(d.page.widthPt, 595.3);
  EXPECT_EQ(d.page.heightPt, 841.9);
  EXPECT_EQ(d.page.marginLeftPt, 36);
  // The right margin cannot be read, so it keeps the default of 72 points, while the left one is
  // 720 / 20 = 36.
  EXPECT_EQ(d.page.marginRightPt, 72);
  EXPECT_EQ(d.page.orientation, "portrait");
}

TEST(DocxRead, OpaqueBodyElementsKeepTheirSource) {
  auto d = mustRead(
      "<w:sdt><w:sdtPr><w:alias w:val=\"A\"/></w:sdtPr>text before<!-- note --><w:sdtContent><w:p><w:r><w:t>inside"
      "</w:t></w:r></w:p></w:sdtContent>text after</w:sdt>");
  ASSERT_EQ(d.blocks.size(), 1u);
  const std::string& raw = d.blocks[0].opaque->rawXml;
  // Position 0 means the fragment must begin with this tag. The source declares the prefixes on
  // the document root, so they have to be copied onto the fragment, here in alphabetical order, or
  // it could not be parsed by itself.
  EXPECT_EQ(raw.find("<w:sdt xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                     "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "),
            0u)
      << raw;
  // Loose text and comments between child elements must survive in place, not just the elements.
  EXPECT_NE(raw.find("text before<!-- note --><w:sdtContent>"), std::string::npos) << raw;
  EXPECT_NE(raw.find("</w:sdtContent>text after</w:sdt>"), std::string::npos) << raw;
  // Looks for a second occurrence after the first, so content copied both as raw text and by way
  // of its elements would be caught.
  auto once = raw.find("inside");
  EXPECT_EQ(raw.find("inside", once + 1), std::string::npos);
  // The fragment stands alone.
  EXPECT_TRUE(newStrictXMLDecoder(raw).Decode());
}

TEST(DocxRead, StylesAndParts) {
  auto d =
      mustRead("<w:p/>", kStdRels,
               {{"word/styles.xml",
                 "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                 "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/><w:rPr><w:rFonts "
                 "w:ascii=\"Georgia\"/><w:sz w:val=\"40\"/><w:i/><w:color w:val=\"2F5496\"/></w:rPr></w:style>"
                 "<w:style w:styleId=\"Quote\"><w:name w:val=\"\"/></w:style>"
                 "<w:style w:type=\"character\" w:styleId=\"Strong\"/><w:style w:type=\"paragraph\"/></w:styles>"},
                {"word/header1.xml", "<w:hdr/>"},
                {"word/footer1.xml", "<w:ftr/>"},
                {"word/footnotes.xml", "<w:footnotes/>"}});
  // Six default styles plus the new "Quote". "Heading1" replaces values in a default rather than
  // adding an entry, the character style is skipped, and so is the paragraph style without an id.
  // "Quote" shows that a style with no type is accepted.
  ASSERT_EQ(d.styles.size(), 7u);
  const auto& h = d.styles.at("Heading1");
  EXPECT_EQ(h.name, "heading 1");
  EXPECT_EQ(h.fontFamily, "Georgia");
  EXPECT_EQ(h.fontSize, 20);
  EXPECT_TRUE(h.bold);  // kept from the default of the same id
  EXPECT_TRUE(h.italic);
  EXPECT_EQ(h.color, "2F5496");
  // The file's style gives no spacing, so this value also comes from the default, while the size
  // of 40 half-points is overridden to 20.
  EXPECT_EQ(h.spaceBeforePt, 16);
  // An empty name is kept as it is and not replaced by the id.
  EXPECT_EQ(d.styles.at("Quote").name, "");
  EXPECT_EQ(d.styles.count("Strong"), 0u);
  EXPECT_TRUE(d.fonts.empty());       // style fonts are not the document's
  EXPECT_EQ(outside(d), "footnote");  // headers and footers leave no trace
}

// Lists given by paragraph styles, as python-docx and Word write them: the
// style (or a style it is based on) names the numbering.
TEST(DocxRead, ListsFromParagraphStyles) {
  // The two bullet styles share number 5 and give no level, so they differ only in id and name.
  // "Steps" has a level but no number of its own and must get number 3 from the style it is based
  // on.
  const std::string styles =
      "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:style w:type=\"paragraph\" w:styleId=\"ListBullet\"><w:name w:val=\"List Bullet\"/><w:pPr><w:numPr>"
      "<w:numId w:val=\"5\"/></w:numPr></w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"ListBullet2\"><w:name w:val=\"List Bullet 2\"/><w:pPr><w:numPr>"
      "<w:numId w:val=\"5\"/></w:numPr></w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"ListNumber\"><w:name w:val=\"List Number\"/><w:pPr><w:numPr>"
      "<w:numId w:val=\"3\"/></w:numPr></w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Steps\"><w:name w:val=\"Steps\"/><w:basedOn w:val=\"ListNumber\"/>"
      "<w:pPr><w:numPr><w:ilvl w:val=\"1\"/></w:numPr></w:pPr></w:style></w:styles>";
  auto para = [](const std::string& pPr, const char* text) {
    return "<w:p><w:pPr>" + pPr + "</w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
  };
  auto d = mustRead(para("<w:pStyle w:val=\"ListBullet\"/>", "a") + para("<w:pStyle w:val=\"ListBullet2\"/>", "b") +
                        para("<w:pStyle w:val=\"Steps\"/>", "c") +
                        para("<w:pStyle w:val=\"ListBullet\"/><w:numPr><w:numId w:val=\"0\"/></w:numPr>", "d") +
                        para("<w:pStyle w:val=\"ListNumber\"/><w:numPr><w:ilvl w:val=\"2\"/></w:numPr>", "e") +
                        para("<w:pStyle w:val=\"Missing\"/>", "f"),
                    kStdRels, {{"word/styles.xml", styles}, {"word/numbering.xml", kNumbering}});
  // Writes kind and level for each paragraph, so one that is in no list shows as a bare "0". In
  // order: a plain bullet style; a "2" style one level deeper; a level combined with an inherited
  // number; a direct number 0 that cancels the style's list; a direct level of 2 over the style's
  // number; and an unknown style.
  std::string lists;
  for (const auto& b : d.blocks) lists += b.paragraph->listKind + std::to_string(b.paragraph->listLevel) + " ";
  EXPECT_EQ(lists, "bullet0 bullet1 ordered1 0 ordered2 0 ");
}

// What a reader of the file sees is in the model's text: a table of
// contents, a text box (once, after its paragraph), a field's result and
// the cells of a nested table, in reading order.
TEST(DocxRead, AllVisibleTextReachesThePlainText) {
  // The same text sits in the Choice and in the Fallback branch, as two renderings of one box, so
  // reading both would repeat it.
  const std::string box =
      "<w:r><mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
      "<mc:Choice Requires=\"wps\"><w:drawing><wp:anchor><wp:extent cx=\"1\" cy=\"1\"/><a:graphic><a:graphicData>"
      "<w:txbxContent><w:p><w:r><w:t>Text in the box</w:t></w:r></w:p></w:txbxContent></a:graphicData></a:graphic>"
      "</wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict><w:txbxContent><w:p><w:r><w:t>Text in the box"
      "</w:t></w:r></w:p></w:txbxContent></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
  auto d = mustRead(
      "<w:sdt><w:sdtContent><w:p><w:r><w:t>Contents</w:t></w:r></w:p><w:p><w:r><w:fldChar w:fldCharType=\"begin\"/>"
      "</w:r><w:r><w:instrText>TOC \\o</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r>"
      "<w:t>Chapter</w:t><w:tab/><w:t>1</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p></w:sdtContent>"
      "</w:sdt><w:p><w:r><w:t>Body with a box</w:t></w:r>" +
      box +
      "</w:p><w:p><w:r><w:t>Page </w:t></w:r><w:fldSimple w:instr=\"PAGE\"><w:r><w:t>3</w:t></w:r></w:fldSimple></w:p>"
      "<w:tbl><w:tblGrid><w:gridCol w:w=\"100\"/><w:gridCol w:w=\"100\"/></w:tblGrid><w:tr><w:tc><w:p><w:r><w:t>Outer"
      "</w:t></w:r></w:p></w:tc><w:tc><w:tbl><w:tr><w:tc><w:p><w:r><w:t>Nested</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      "<w:p/></w:tc></w:tr></w:tbl><w:p><w:r><w:t>Last</w:t></w:r></w:p>");
  // The exact string pins the separators too: a tab between cells, a space after the nested text
  // and a newline after each block. The field instruction "TOC \o" must not appear, only its
  // result.
  EXPECT_EQ(d.PlainText(), "Contents\nChapter\t1\nBody with a box\nText in the box\nPage 3\nOuter\tNested \nLast\n");
  // Text that reaches the plain text is still reported as a feature the model does not hold. Only
  // presence is checked here, so further tokens would not fail the test.
  for (const char* token : {"body:sdt", "anchoredDrawing", "legacyDrawing", "field", "nestedTable"}) {
    EXPECT_NE(std::find(d.outside.begin(), d.outside.end(), token), d.outside.end()) << token;
  }
}

// Properties the model's fields do not say are carried as the file has
// them; those the fields say exactly are not.
TEST(DocxRead, PropertiesTheFieldsCannotSayAreCarried) {
  auto d = mustRead(
      "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:jc w:val=\"center\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>plain"
      "</w:t></w:r></w:p><w:p><w:pPr><w:keepNext/><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr><w:r><w:rPr>"
      "<w:smallCaps/><w:u w:val=\"double\"/></w:rPr><w:t>rich</w:t></w:r></w:p>");
  ASSERT_EQ(d.blocks.size(), 2u);
  const auto& plain = *d.blocks[0].paragraph;
  EXPECT_EQ(plain.rawProps, "");
  EXPECT_EQ(plain.runs[0].rawProps, "");
  const auto& rich = *d.blocks[1].paragraph;
  // The whole property element is carried, with the w namespace declared on it so that it can be
  // parsed apart from the document.
  EXPECT_EQ(rich.rawProps,
            "<w:pPr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:keepNext/><w:ind "
            "w:left=\"720\" w:hanging=\"360\"/></w:pPr>");
  // The field can say that the run is underlined but not that the line is double, which is why the
  // raw properties are needed as well.
  EXPECT_TRUE(rich.runs[0].underline);
  // Run properties the fields say only in part are carried whole.
  struct Case {
    const char* rPr;
    // True when the raw properties must be non-empty. An explicit "off", "auto", "baseline" or
    // size 0 reads the same in the fields as a missing property, and a font set for ascii alone
    // differs from one set for ascii and hAnsi, so these would be lost without the raw copy.
    bool carried;
  } cases[] = {
      {"<w:b/><w:i/><w:sz w:val=\"24\"/><w:color w:val=\"FF0000\"/>", false},
      {"<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\"/><w:u w:val=\"single\"/>", false},
      {"<w:b w:val=\"0\"/>", true},
      {"<w:color w:val=\"auto\"/>", true},
      {"<w:rFonts w:ascii=\"Arial\"/>", true},
      {"<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/>", true},
      {"<w:vertAlign w:val=\"baseline\"/>", true},
      {"<w:sz w:val=\"0\"/>", true},
  };
  // Reads into a separate variable, because the reference to the rich paragraph is used again
  // after the loop.
  for (const auto& c : cases) {
    auto one = mustRead(std::string("<w:p><w:r><w:rPr>") + c.rPr + "</w:rPr><w:t>x</w:t></w:r></w:p>");
    EXPECT_EQ(!one.blocks[0].paragraph->runs[0].rawProps.empty(), c.carried) << c.rPr;
  }
  EXPECT_EQ(rich.runs[0].rawProps,
            "<w:rPr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:smallCaps/><w:u "
            "w:val=\"double\"/></w:rPr>");
}

TEST(DocxRead, Failures) {
  struct Case {
    const char* name;
    std::string zip;
    // Compared in full, so rewording an error, including the text that comes from the XML decoder,
    // means updating it here.
    std::string want;
  } cases[] = {
      {"no main part", MinimalPackage({{"word/other.xml", "<x/>"}}),
       "not an Office Open XML package: missing word/document.xml"},
      {"no body", MinimalPackage({{"word/document.xml", kRoot + "</w:document>"}}),
       "not an Office Open XML package: word/document.xml has no body"},
      {"a used DOCTYPE entity",
       MinimalPackage({{"word/document.xml", "<!DOCTYPE d [<!ENTITY e \"x\">]>" + kRoot +
                                                 "<w:body><w:p><w:r><w:t>&e;"
                                                 "</w:t></w:r></w:p></w:body></w:document>"}}),
       "not an Office Open XML package: invalid word/document.xml: entity references are not allowed: &e;"},
      {"UTF-16 declared",
       MinimalPackage(
           {{"word/document.xml", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + kRoot + "<w:body/></w:document>"}}),
       "not an Office Open XML package: invalid word/document.xml: encoding \"UTF-16\" declared, only UTF-8 is read"},
      {"a part whose header lies about its size",
       testing::BuildZip({testing::ZipRecord("[Content_Types].xml", "<Types/>"),
                          testing::ZipRecord("word/document.xml", "<x/>").Declares(40u << 20)}),
       "file is too large to convert: part \"word/document.xml\" declares 41943040 bytes"},
      {"broken relationships",
       MinimalPackage({{"word/document.xml", kRoot + "<w:body/></w:document>"},
                       {"word/_rels/document.xml.rels", "<Relationships"}}),
       "not an Office Open XML package: invalid relationships XML: XML syntax error on line 1: unclosed token"},
  };
  // The oversized part really holds just "<x/>" but declares 40 << 20 = 41943040 bytes. The
  // expected message is about size and not about a missing body, so the declared size has to be
  // checked before the content is parsed.
  for (const auto& c : cases) {
    auto d = ReadDocument(c.zip, DefaultCaps);
    // Fatal, since the error may be read only when the result holds one.
    ASSERT_FALSE(d) << c.name;
    EXPECT_EQ(d.error().Message(), c.want) << c.name;
    EXPECT_TRUE(d.error().Is(ErrNotOOXML) || d.error().Is(ErrTooLarge)) << c.name;
  }
  // Broken companion parts never fail a read.
  auto d = readBody("<w:p><w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr></w:p>", kStdRels,
                    {{"word/styles.xml", "<w:styles"}, {"word/numbering.xml", "<"}});
  ASSERT_TRUE(d) << d.error().Message();
  // With the styles part unreadable, the six defaults remain.
  EXPECT_EQ(d->styles.size(), 6u);
  // No numbering could be loaded, so number 1 is unknown and falls back to a bullet.
  EXPECT_EQ(d->blocks[0].paragraph->listKind, "bullet");
}

TEST(DocxRead, ParagraphLimitCountsCellParagraphs) {
  std::string body = "<w:tbl><w:tr><w:tc><w:p/><w:p/></w:tc></w:tr></w:tbl>";
  // The two cell paragraphs plus 49998 make exactly 50000, the highest count that is accepted.
  for (int i = 0; i < 49998; ++i) body += "<w:p/>";
  auto ok = readBody(body);
  ASSERT_TRUE(ok) << ok.error().Message();
  // One table and 49998 paragraphs: the cell paragraphs count towards the limit but are not blocks
  // of their own.
  EXPECT_EQ(ok->blocks.size(), 49999u);
  // One more paragraph makes 50001. If cell paragraphs were not counted, the total would be 49999
  // and this read would succeed.
  auto over = readBody(body + "<w:p/>");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "file is too large to convert: document exceeds 50000 paragraphs");
  EXPECT_TRUE(over.error().Is(ErrTooLarge));
}

}  // namespace
}  // namespace zz::interchange::ooxml
