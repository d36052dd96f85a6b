/*
 * Drives ReadEditable and WriteEdits with small hand-written packages and compares exact strings.
 * docx() wraps a body fragment in a full package, describe() flattens the blocks read from it into
 * one line, and bodyOf() cuts the body back out of a written package so that kept spans can be
 * compared byte for byte. The edits come from keep() and newParagraph(), and the kept ids refer to
 * positions in the file built in the same test. Refusals are checked by their message and, in
 * places, by the sentinel they carry.
 */
#include "internal/interchange/ooxml/docx_edit.h"

#include <gtest/gtest.h>

#include "internal/interchange/ooxml/docx.h"
#include "internal/interchange/ooxml/testing/zip_writer.h"

namespace zz::interchange::ooxml {
namespace {

const std::string kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// The prefixes wp and a are bound to the one-word URIs "wp" and "a", and the picture cases still
// expect an image, so picture detection must not depend on the URIs behind these prefixes.
const std::string kRoot = "<w:document xmlns:w=\"" + kW +
                          "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                          "xmlns:wp=\"wp\" xmlns:a=\"a\">";
// The ids are what the body fragments refer to: rImg from the blip in kPic, rLink from the
// hyperlinks. Renaming one here leaves those references without a target.
const std::string kRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rImg\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"media/a.png\"/>"
    "<Relationship Id=\"rLink\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
    "Target=\"https://kept.example/\" TargetMode=\"External\"/></Relationships>";
const std::string kPic =
    "<w:drawing><wp:inline><wp:extent cx=\"10\" cy=\"20\"/><a:graphic><a:blip r:embed=\"rImg\"/></a:graphic>"
    "</wp:inline></w:drawing>";
const std::string kSect = "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/></w:sectPr>";

// The fragment is pasted in as it stands, so it must be XML already. Parts in extra join the
// package, but the document's relationships stay kRels: a numbering.xml passed this way has no
// relationship from the document.
std::string docx(const std::string& body, const std::string& root = kRoot,
                 std::vector<std::pair<std::string, std::string>> extra = {}) {
  extra.emplace_back("word/document.xml",
                     "<?xml version=\"1.0\"?>\n" + root + "<w:body>" + body + "</w:body></w:document>");
  extra.emplace_back("word/_rels/document.xml.rels", kRels);
  extra.emplace_back("word/media/a.png", "png");
  return testing::MinimalPackage(extra);
}

// The checks on the contents are separate ifs, not a chain, so a block that held two of them would
// show both. Each entry ends in a space, as in "b0:locked(drawing)[cap] ".
std::string describe(const EditableDocument& d) {
  std::string out;
  for (const auto& b : d.Blocks) {
    out += b.ID + ":";
    if (b.Paragraph) out += "paragraph";
    if (b.Table) out += "table";
    if (b.Image) out += "image";
    if (!b.Locked.empty()) out += "locked(" + b.Locked + ")[" + b.Text + "]";
    out += " ";
  }
  return out;
}

TEST(DocxEdit, ReadEditableBlocks) {
  // Each body holds at most one block, so want is one entry or empty. A few cases mark a border: a
  // break type of "Page" still counts as a page break, deleted text reaches the preview, a
  // gridSpan of 1 leaves a table editable while 2 locks it, and in "x  y" the cell boundary and
  // the tab together give two spaces.
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"page break", "<w:p><w:r><w:br w:type=\"Page\"/></w:r></w:p>", "b0:locked(pageBreak)[] "},
      {"text and a picture", "<w:p><w:r><w:t>cap</w:t>" + kPic + "</w:r></w:p>", "b0:locked(drawing)[cap] "},
      {"picture only", "<w:p><w:bookmarkStart/><w:proofErr/><w:r>" + kPic + "</w:r><w:bookmarkEnd/></w:p>",
       "b0:image "},
      {"two pictures", "<w:p><w:r>" + kPic + kPic + "</w:r></w:p>", "b0:locked(drawing)[] "},
      {"empty paragraph", "<w:p/>", "b0:paragraph "},
      {"character style", "<w:p><w:r><w:rPr><w:rStyle w:val=\"Strong\"/></w:rPr><w:t>s</w:t></w:r></w:p>",
       "b0:locked(other)[s] "},
      {"plain hyperlink", "<w:p><w:hyperlink r:id=\"rLink\"><w:r><w:t>l</w:t></w:r></w:hyperlink></w:p>",
       "b0:paragraph "},
      {"hyperlink with a bookmark", "<w:p><w:hyperlink><w:bookmarkStart/></w:hyperlink></w:p>", "b0:locked(other)[] "},
      {"tracked change", "<w:p><w:del><w:r><w:delText>gone</w:delText></w:r></w:del></w:p>",
       "b0:locked(trackedChange)[gone] "},
      {"field", "<w:p><w:r><w:fldChar/></w:r></w:p>", "b0:locked(field)[] "},
      {"inline content control", "<w:p><w:sdt/></w:p>", "b0:locked(contentControl)[] "},
      {"section break", "<w:p><w:pPr><w:sectPr/></w:pPr><w:r><w:t>end</w:t></w:r></w:p>", "b0:locked(other)[end] "},
      {"body content control", "<w:sdt><w:sdtContent><w:p><w:r><w:t>a</w:t></w:r></w:p></w:sdtContent></w:sdt>",
       "b0:locked(contentControl)[a] "},
      {"body bookmark", "<w:bookmarkStart w:id=\"1\"/>", "b0:locked(other)[] "},
      {"span of two",
       "<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr><w:p><w:r><w:t>x</w:t></w:r></w:p></w:tc>"
       "<w:tc><w:p><w:r><w:tab/><w:t>y</w:t></w:r></w:p></w:tc></w:tr></w:tbl>",
       "b0:locked(complexTable)[x  y] "},
      {"vertical merge", "<w:tbl><w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>",
       "b0:locked(complexTable)[] "},
      {"nested table", "<w:tbl><w:tr><w:tc><w:tbl/><w:p/></w:tc></w:tr></w:tbl>", "b0:locked(complexTable)[] "},
      {"span of one", "<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"1\"/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>",
       "b0:table "},
      {"only section properties", kSect, ""},
  };
  for (const auto& c : cases) {
    auto d = ReadEditable(docx(c.body), DefaultCaps);
    ASSERT_TRUE(d) << c.name << ": " << d.error().Message();
    EXPECT_EQ(describe(*d), c.want) << c.name;
  }
  auto empty = *ReadEditable(docx(kSect), DefaultCaps);
  // With no blocks the JSON value is null, not an empty array, while the styles are still filled
  // in.
  Json j = empty;
  EXPECT_TRUE(j["blocks"].is_null());
  EXPECT_EQ(j["styles"].size(), 6u);

  // The Strict namespace: paragraphs and tables lock, pictures stay.
  std::string strict =
      "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" xmlns:wp=\"wp\" "
      "xmlns:a=\"a\">";
  auto s = ReadEditable(docx("<w:p><w:r><w:t>t</w:t></w:r></w:p><w:tbl/><w:p><w:r>" + kPic + "</w:r></w:p>", strict),
                        DefaultCaps);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(describe(*s), "b0:locked(other)[t] b1:locked(complexTable)[] b2:image ");
  // Reading a Strict file works, but adding a paragraph to it is refused. The error text starts
  // with the sentinel's own message and Is still matches the sentinel, so a caller can tell this
  // refusal without parsing the text.
  BlockEdit add;
  add.Block = model::Block{"", "paragraph", model::Paragraph{}, {}, {}, {}};
  auto refused = WriteEdits(docx("<w:p/>", strict), {add}, DefaultCaps);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "docx edit does not match the file: this file uses non-standard XML prefixes");
  EXPECT_TRUE(refused.error().Is(ErrEditMismatch));
}

BlockEdit keep(const char* id) {
  BlockEdit e;
  e.KeepID = id;
  return e;
}
BlockEdit newParagraph(std::string text, std::string listKind = "") {
  model::Paragraph p;
  model::Run r;
  r.text = std::move(text);
  p.runs.push_back(r);
  p.listKind = std::move(listKind);
  BlockEdit e;
  e.Block = model::Block{"", "paragraph", p, {}, {}, {}};
  return e;
}

// 8 is the length of "<w:body>". Searching for the start tag from the front and the end tag from
// the back gives everything between them, section properties included. The start tag must be
// spelled exactly so, without attributes.
std::string bodyOf(const std::string& bytes) {
  auto pkg = Open(bytes, DefaultCaps);
  EXPECT_TRUE(pkg);
  std::string doc(pkg->Part("word/document.xml"));
  auto b = doc.find("<w:body>");
  return doc.substr(b + 8, doc.rfind("</w:body>") - b - 8);
}

TEST(DocxEdit, WriteEditsKeepsSpans) {
  const std::string b0 = "<w:p><w:r><w:t>zero</w:t></w:r></w:p>";
  const std::string b1 = "<w:p><w:hyperlink r:id=\"rLink\"><w:r><w:t>link</w:t></w:r></w:hyperlink></w:p>";
  const std::string b2 = "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
  // The line break, the comment and the space between the blocks belong to no block. The wanted
  // bodies below don't have them: only the spans of the blocks and the section properties are
  // copied.
  const std::string file = docx(b0 + "\n  <!-- between -->" + b1 + " " + b2 + kSect, kRoot,
                                {{"word/numbering.xml", "<w:numbering xmlns:w=\"" + kW + "\"/>"}});
  auto filePkg = *Open(file, DefaultCaps);
  struct Case {
    const char* name;
    std::vector<BlockEdit> edits;
    std::string want;
  } cases[] = {
      {"keep all", {keep("b0"), keep("b1"), keep("b2")}, b0 + b1 + b2 + kSect},
      {"b2 then b0", {keep("b2"), keep("b0")}, b2 + b0 + kSect},
      {"empty edit list", {}, kSect},
      {"a block kept twice", {keep("b1"), keep("b1")}, b1 + b1 + kSect},
      {"an entry with neither", {BlockEdit{}}, kSect},
  };
  // Blocks may be reordered, dropped or repeated, and an entry with neither id nor content adds
  // nothing. The section properties end the body each time, even with no edits.
  for (const auto& c : cases) {
    auto out = WriteEdits(file, c.edits, DefaultCaps);
    ASSERT_TRUE(out) << c.name << ": " << out.error().Message();
    EXPECT_EQ(bodyOf(*out), c.want) << c.name;
    auto pkg = *Open(*out, DefaultCaps);
    // With nothing new to write, the relationships and the numbering part must come through
    // unchanged, and so must the XML declaration and root tag before the body.
    EXPECT_EQ(pkg.Part("word/_rels/document.xml.rels"), filePkg.Part("word/_rels/document.xml.rels")) << c.name;
    EXPECT_EQ(pkg.Part("word/numbering.xml"), filePkg.Part("word/numbering.xml")) << c.name;
    std::string doc(pkg.Part("word/document.xml")), old(filePkg.Part("word/document.xml"));
    EXPECT_EQ(doc.substr(0, doc.find("<w:body>")), old.substr(0, old.find("<w:body>"))) << c.name;
  }
  // The file has b0 to b2. Ids must match exactly: a leading zero, a capital, a sign, a trailing
  // space or a position past the end is an unknown block.
  for (const char* bad : {"b01", "B1", "b3", "b-1", "b+1", "b1 ", ""}) {
    if (std::string(bad).empty()) continue;
    auto out = WriteEdits(file, {keep(bad)}, DefaultCaps);
    ASSERT_FALSE(out) << bad;
    EXPECT_EQ(out.error().Message(), std::string("docx edit does not match the file: unknown block \"") + bad + "\"");
  }
  // A new paragraph among kept ones: kept hyperlinks still resolve.
  auto edited = WriteEdits(file, {keep("b1"), newParagraph("new text"), keep("b0")}, DefaultCaps);
  ASSERT_TRUE(edited) << edited.error().Message();
  auto doc = ReadDocument(*edited, DefaultCaps);
  ASSERT_TRUE(doc) << doc.error().Message();
  ASSERT_EQ(doc->blocks.size(), 3u);
  // The copied hyperlink still says rLink, so it resolves only if the written package keeps that
  // relationship id.
  EXPECT_EQ(doc->blocks[0].paragraph->runs[0].link, "https://kept.example/");
  EXPECT_EQ(doc->blocks[1].paragraph->runs[0].text, "new text");

  // Each edit is wrong in one way against the same file. That file has a numbering part without
  // any list, so the ordered paragraph is refused; compare the next test, where a file with no
  // numbering part gets one.
  struct Failure {
    const char* name;
    BlockEdit edit;
    std::string want;
  } failures[] = {
      {"table without rows", BlockEdit{"", model::Block{"", "table", {}, model::Table{}, {}, {}}},
       "docx edit does not match the file: table block without rows"},
      {"paragraph without paragraph", BlockEdit{"", model::Block{"", "paragraph", {}, {}, {}, {}}},
       "docx edit does not match the file: paragraph block without a paragraph"},
      {"image", BlockEdit{"", model::Block{"", "image", {}, {}, model::InlineImage{}, {}}},
       "docx edit does not match the file: cannot create a image block"},
      {"numbered list without numbering", newParagraph("n", "ordered"),
       "docx edit does not match the file: a new list needs numbering this file does not define"},
  };
  for (const auto& f : failures) {
    auto out = WriteEdits(file, {f.edit}, DefaultCaps);
    ASSERT_FALSE(out) << f.name;
    EXPECT_EQ(out.error().Message(), f.want) << f.name;
  }
}

TEST(DocxEdit, ListsTablesAndOddBodies) {
  // Both list ids, 9 and then 7, point to the same bullet definition. The test expects 7, so the
  // smallest matching id is taken and not the first in the file. No ordered list is defined, so
  // the ordered paragraph further down fails.
  const std::string bullets7 =
      "<w:numbering xmlns:w=\"" + kW +
      "\"><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt "
      "w:val=\"bullet\"/></w:lvl></w:abstractNum><w:num w:numId=\"9\"><w:abstractNumId w:val=\"0\"/></w:num><w:num "
      "w:numId=\"7\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
  auto withBullets = docx("<w:p/>", kRoot, {{"word/numbering.xml", bullets7}});
  auto out = WriteEdits(withBullets, {newParagraph("item", "bullet")}, DefaultCaps);
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_NE(bodyOf(*out).find("<w:numId w:val=\"7\"/>"), std::string::npos);
  auto numbered = WriteEdits(withBullets, {newParagraph("n", "ordered")}, DefaultCaps);
  EXPECT_FALSE(numbered);

  // Without a numbering part: the fixed one, its relationship and its type.
  out = WriteEdits(docx("<w:p/>"), {keep("b0"), newParagraph("item", "bullet")}, DefaultCaps);
  ASSERT_TRUE(out) << out.error().Message();
  auto pkg = *Open(*out, DefaultCaps);
  EXPECT_EQ(pkg.Part("word/numbering.xml"), fixedNumberingXML());
  EXPECT_NE(std::string(pkg.Part("word/_rels/document.xml.rels")).find("numbering.xml"), std::string::npos);
  EXPECT_NE(std::string(pkg.Part("[Content_Types].xml")).find("/word/numbering.xml"), std::string::npos);
  EXPECT_NE(bodyOf(*out).find("<w:numId w:val=\"1\"/>"), std::string::npos);
  // Reading the result back shows that the new numbering ties the paragraph to a bullet list; it
  // is Blocks[1] because the kept b0 comes first.
  auto back = *ReadEditable(*out, DefaultCaps);
  EXPECT_EQ(back.Blocks[1].Paragraph->listKind, "bullet");

  // A new table's cell paragraphs are plain.
  model::Table t;
  t.colWidthsPt = {100};
  model::Paragraph listed;
  listed.listKind = "bullet";
  t.rows.push_back(model::TableRow{{model::TableCell{"", {listed}}}});
  out = WriteEdits(docx("<w:p/>"), {BlockEdit{"", model::Block{"", "table", {}, t, {}, {}}}}, DefaultCaps);
  ASSERT_TRUE(out);
  // The cell paragraph asked for a bullet, but no numbering may reach the cell.
  EXPECT_EQ(bodyOf(*out).find("numPr"), std::string::npos);

  // An empty body element gets a start and an end tag.
  auto emptyBody = testing::MinimalPackage({{"word/document.xml", kRoot + "<w:body/></w:document>"}});
  out = WriteEdits(emptyBody, {newParagraph("first")}, DefaultCaps);
  ASSERT_TRUE(out) << out.error().Message();
  auto doc = ReadDocument(*out, DefaultCaps);
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ(doc->blocks[0].paragraph->runs[0].text, "first");

  // A damaged main part is refused before any span is copied.
  auto damaged = testing::MinimalPackage({{"word/document.xml", kRoot + "<w:body><w:p></w:body></w:document>"}});
  // The unclosed paragraph is refused even though the edit list is empty and would copy no block.
  auto refused = WriteEdits(damaged, {}, DefaultCaps);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrNotOOXML));
  EXPECT_EQ(ReadEditable(testing::MinimalPackage({{"word/x.xml", "<x/>"}}), DefaultCaps).error().Message(),
            "not an Office Open XML package: missing word/document.xml");
  EXPECT_EQ(ReadEditable(testing::MinimalPackage({{"word/document.xml", kRoot + "</w:document>"}}), DefaultCaps)
                .error()
                .Message(),
            "not an Office Open XML package: word/document.xml has no body");

  // An unset Block is left out of the JSON, and keepId may be missing when reading.
  Json j = BlockEdit{"b3", {}};
  EXPECT_EQ(DumpJson(j), R"({"keepId":"b3"})");
  auto parsed = base::JsonTo<BlockEdit>(*ParseJson(R"({"block":{"kind":"paragraph","paragraph":{"runs":[]}}})"));
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->Block->paragraph);
}

}  // namespace
}  // namespace zz::interchange::ooxml
