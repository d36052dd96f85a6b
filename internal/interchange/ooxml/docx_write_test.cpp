/*
 * Checks the docx writer from the outside: model documents go through WriteDocument, the resulting
 * bytes are opened again, and the tests look at parts, relationships and body XML. Small builders
 * make paragraphs, blocks and starting packages; written, body and relsOf turn a result into text
 * that can be compared. One group of tests starts from nothing, another writes into an existing
 * package, and a third reads the output back with ReadDocument to see which fields survive. The
 * Fragments test calls the XML writing functions directly, without a package around them. Expected
 * strings are mostly exact, so a change in attribute order or number formatting shows up here.
 */
#include <gtest/gtest.h>

#include "internal/interchange/ooxml/docx.h"
#include "internal/interchange/ooxml/testing/zip_writer.h"

namespace zz::interchange::ooxml {
namespace {

using model::Block;
using model::Document;
using model::Paragraph;
using ModelRun = model::Run;
using testing::MinimalPackage;

// The text goes into a single run with no other field set, so tests can reach it as runs[0] and
// change just what they need.
Paragraph para(std::string text) {
  Paragraph p;
  ModelRun r;
  r.text = std::move(text);
  p.runs.push_back(r);
  return p;
}
// The kind string and the filled optional have to agree; tests that build blocks by hand set the
// same pair.
Block paraBlock(Paragraph p) {
  Block b;
  b.kind = "paragraph";
  b.paragraph = std::move(p);
  return b;
}
// The kind doubles as the paragraph's text, and the level counts from 0, so a level of 1 is the
// second depth.
Block listBlock(const char* kind, std::int64_t level = 0) {
  auto p = para(kind);
  p.listKind = kind;
  p.listLevel = level;
  return paraBlock(p);
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure it
// hands back an empty Package, so the caller's own checks go on and fail as well. An empty
// existing string means a new file.
Package written(const Document& d, std::string_view existing = {}) {
  auto bytes = WriteDocument(&d, existing, DefaultCaps);
  EXPECT_TRUE(bytes) << bytes.error().Message();
  auto pkg = Open(bytes ? *bytes : "", DefaultCaps);
  EXPECT_TRUE(pkg) << pkg.error().Message();
  return pkg ? *pkg : Package{};
}

// Returns what stands between the body tags, without the tags. The closing tag is searched from
// the end of the part.
std::string body(const Package& pkg) {
  auto doc = std::string(pkg.Part("word/document.xml"));
  auto b = doc.find("<w:body>");
  auto e = doc.rfind("</w:body>");
  // 8 is the length of the opening tag "<w:body>", so the cut starts just after it, and the same 8
  // comes off the length.
  return doc.substr(b + 8, e - b - 8);
}

// Flattens the relationships to "id:type>target " entries, with "!" after the target when a
// TargetMode is set. Entries follow the container's iteration order, and the expected strings
// below depend on it, trailing space included.
std::string relsOf(const Package& pkg) {
  std::string out;
  auto rels = parseRelationships(pkg.Part("word/_rels/document.xml.rels"));
  EXPECT_TRUE(rels);
  for (const auto& [id, r] : *rels) {
    // Keeps the part of the type after its last slash, so "t/theme" gives "theme". With no slash,
    // npos + 1 wraps to 0 and the whole type stays.
    auto t = r.Type.substr(r.Type.rfind('/') + 1);
    out += id + ":" + t + ">" + r.Target + (r.TargetMode.empty() ? "" : "!") + " ";
  }
  return out;
}

// The section written for a default page. Sizes are in twentieths of a point: 12240 by 15840 is
// 612 by 792 pt, and 1440 is a 72 pt margin.
const char* kSect =
    "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" "
    "w:left=\"1440\"/></w:sectPr>";

TEST(DocxWrite, NewFiles) {
  Document empty;
  auto pkg = written(empty);
  // An empty document still gets its section, and nothing else stands in the body.
  EXPECT_EQ(body(pkg), kSect);
  EXPECT_EQ(relsOf(pkg), "rId1:styles>styles.xml ");
  // The numbering part is written only when something in the document is a list.
  EXPECT_FALSE(pkg.Has("word/numbering.xml"));
  EXPECT_EQ(pkg.Order, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                                 "word/_rels/document.xml.rels", "word/styles.xml"}));
  EXPECT_EQ(parseDocStyles(pkg.Part("word/styles.xml")).size(), 6u);
  auto doc = std::string(pkg.Part("word/document.xml"));
  // rfind with position 0 can match only at the very start, so a result of 0 means the part begins
  // with this text.
  EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:document xmlns:w=", 0), 0u);

  Document lists;
  // One list of each kind at different levels, so that the kind's numId and the level can be told
  // apart in the output.
  lists.blocks = {listBlock("bullet"), listBlock("ordered", 1)};
  pkg = written(lists);
  EXPECT_EQ(relsOf(pkg), "rId1:styles>styles.xml rId2:numbering>numbering.xml ");
  // The next check compares the part with the function that supplies it, so it would still pass if
  // that text changed. The fixed size makes such a change visible.
  EXPECT_EQ(pkg.Part("word/numbering.xml").size(), 815u);
  EXPECT_EQ(pkg.Part("word/numbering.xml"), fixedNumberingXML());
  auto b = body(pkg);
  // In a new file bullets use numId 1 and ordered lists numId 2. The level is written as it
  // stands, counted from 0.
  EXPECT_NE(b.find("<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>"), std::string::npos) << b;
  EXPECT_NE(b.find("<w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"2\"/></w:numPr>"), std::string::npos) << b;
  // Styles stay the last part even when numbering is added, so numbering goes in before them.
  EXPECT_EQ(pkg.Order.back(), "word/styles.xml");
  auto types = pkg.Part("[Content_Types].xml");
  EXPECT_NE(types.find("/word/numbering.xml"), std::string::npos);

  // A list only inside a table cell still brings the numbering part in.
  Document cellList;
  model::Table t;
  t.colWidthsPt = {100};
  // The first field of a cell is its shading, left empty here, and the second its paragraphs. The
  // list paragraph is lifted out of its block because cells hold paragraphs, not blocks.
  t.rows.push_back(model::TableRow{{model::TableCell{"", {*listBlock("bullet").paragraph}}}});
  Block tb;
  tb.kind = "table";
  tb.table = t;
  cellList.blocks = {tb};
  EXPECT_TRUE(written(cellList).Has("word/numbering.xml"));
}

TEST(DocxWrite, Fragments) {
  Paragraph spaced = para("x");
  // 6 pt becomes w:before 120 at twenty units a point. Line spacing is counted in 240ths of a
  // line, so 1.15 becomes 276 with the rule "auto". The model's "justify" is called "both" in the
  // file.
  spaced.spaceBeforePt = 6;
  spaced.lineSpacing = 1.15;
  spaced.align = "justify";
  Paragraph center = para("y");
  center.align = "center";
  Paragraph bogus = para("z");
  // An alignment outside the known set is dropped. As it was the only property, no w:pPr is
  // written at all.
  bogus.align = "sideways";
  ModelRun styled;
  // Covers the markup characters and also a newline and a tab, which are expected as character
  // references inside the same w:t, not as separate break or tab elements.
  styled.text = "a<b & c\nd\te";
  // Font size is written in half points, so 10.5 becomes 21.
  styled.fontSize = 10.5;
  styled.bold = styled.italic = styled.underline = styled.strike = true;
  styled.fontFamily = "F&\"G";
  // Case is normalized on the way out, and in different directions: colors to upper case
  // ("FF0000"), highlights to lower case ("yellow").
  styled.color = "ff0000";
  styled.highlight = "YELLOW";
  styled.vertAlign = "superscript";
  ModelRun badValues;
  // XML 1.0 does not allow the character U+0001 even as a reference, so U+FFFD is expected in its
  // place, the bytes EF BF BD below.
  badValues.text = std::string("ctl\x01", 4);
  // None of these three values leads to an attribute: "red" is not a hex color, "chartreuse" is no
  // known highlight and "baseline" is the normal position. The run must come out without any
  // w:rPr.
  badValues.color = "red";
  badValues.highlight = "chartreuse";
  badValues.vertAlign = "baseline";
  ModelRun autoColor;
  autoColor.text = "auto";
  // "auto" is the one color word accepted besides hex digits. It is matched without regard to case
  // and written in lower case.
  autoColor.color = "AUTO";
  Paragraph runs;
  // The style id has a quote and an ampersand because it ends up in an attribute, where both need
  // escaping.
  runs.styleId = "S&\"1";
  runs.runs = {styled, badValues, autoColor};
  Paragraph deep = para("deep");
  deep.listKind = "bullet";
  // List levels run from 0 to 8, so 12 is clamped to 8 and the paragraph stays in its list.
  deep.listLevel = 12;
  struct Case {
    const char* name;
    Paragraph p;
    std::string want;
  } cases[] = {
      {"spacing and justify", spaced,
       "<w:p><w:pPr><w:spacing w:before=\"120\" w:line=\"276\" w:lineRule=\"auto\"/><w:jc w:val=\"both\"/></w:pPr>"
       "<w:r><w:t xml:space=\"preserve\">x</w:t></w:r></w:p>"},
      {"center", center,
       "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:t xml:space=\"preserve\">y</w:t></w:r></w:p>"},
      {"an alignment the schema lacks", bogus, "<w:p><w:r><w:t xml:space=\"preserve\">z</w:t></w:r></w:p>"},
      {"run formatting and escaping", runs,
       "<w:p><w:pPr><w:pStyle w:val=\"S&amp;&#34;1\"/></w:pPr><w:r><w:rPr><w:rFonts w:ascii=\"F&amp;&#34;G\" "
       "w:hAnsi=\"F&amp;&#34;G\"/><w:b/><w:i/><w:u w:val=\"single\"/><w:strike/><w:color w:val=\"FF0000\"/>"
       "<w:highlight w:val=\"yellow\"/><w:sz w:val=\"21\"/><w:vertAlign w:val=\"superscript\"/></w:rPr><w:t "
       "xml:space=\"preserve\">a&lt;b &amp; c&#xA;d&#x9;e</w:t></w:r><w:r><w:t xml:space=\"preserve\">ctl\xEF\xBF\xBD"
       "</w:t></w:r><w:r><w:rPr><w:color w:val=\"auto\"/></w:rPr><w:t xml:space=\"preserve\">auto</w:t></w:r></w:p>"},
      {"a level past the schema's nine", deep,
       "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"8\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t "
       "xml:space=\"preserve\">deep</w:t></w:r></w:p>"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh context, so nothing gathered while writing one paragraph can change
    // the next one's output.
    docxWriteCtx ctx;
    std::string out;
    writeParagraphXML(out, ctx, c.p);
    EXPECT_EQ(out, c.want) << c.name;
    // The fragment uses the w prefix without declaring it, so it is wrapped in an element that
    // does before the strict decoder reads it. This catches an expected string that is itself not
    // well formed.
    EXPECT_TRUE(newStrictXMLDecoder("<x xmlns:w=\"w\">" + out + "</x>").Decode()) << c.name;
  }

  model::Table t;
  // Widths are multiplied by 20: 100 pt gives 2000 and 50.5 pt gives 1010. They appear both in the
  // grid and on each cell, which takes the width of its column.
  t.colWidthsPt = {100, 50.5};
  // The first two of the three rows carry w:tblHeader, and the third has no w:trPr at all.
  t.headerRows = 2;
  // Border sizes are in eighths of a point, so 0.05 pt would be 0.4 of a unit. The output is
  // expected to use 4, which is half a point, together with the default color.
  t.borderWidthPt = 0.05;
  t.cellPaddingPt = 5;
  // The rows differ in length on purpose: a short row is written with the cells it has. A cell
  // without paragraphs still gets an empty w:p, which the format requires, and the shading "bad"
  // is left out.
  t.rows = {model::TableRow{{model::TableCell{"eeeeee", {para("h")}}, model::TableCell{}}},
            model::TableRow{{model::TableCell{}}}, model::TableRow{{model::TableCell{"bad", {}}}}};
  docxWriteCtx ctx;
  std::string out;
  writeTableXML(out, ctx, t);
  // Six borders share this tail, four outer edges and two inner lines; only the element name in
  // front differs.
  std::string edge = "w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"D1D5DB\"/>";
  EXPECT_EQ(out, "<w:tbl><w:tblPr><w:tblBorders><w:top " + edge + "<w:left " + edge + "<w:bottom " + edge +
                     "<w:right " + edge + "<w:insideH " + edge + "<w:insideV " + edge +
                     "</w:tblBorders><w:tblCellMar><w:top w:w=\"100\" w:type=\"dxa\"/><w:left w:w=\"100\" "
                     "w:type=\"dxa\"/><w:bottom w:w=\"100\" w:type=\"dxa\"/><w:right w:w=\"100\" w:type=\"dxa\"/>"
                     "</w:tblCellMar></w:tblPr><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"1010\"/>"
                     "</w:tblGrid><w:tr><w:trPr><w:tblHeader/></w:trPr><w:tc><w:tcPr><w:tcW w:w=\"2000\" "
                     "w:type=\"dxa\"/><w:shd w:val=\"clear\" w:fill=\"EEEEEE\"/></w:tcPr><w:p><w:r><w:t "
                     "xml:space=\"preserve\">h</w:t></w:r></w:p></w:tc><w:tc><w:tcPr><w:tcW w:w=\"1010\" "
                     "w:type=\"dxa\"/></w:tcPr><w:p/></w:tc></w:tr><w:tr><w:trPr><w:tblHeader/></w:trPr><w:tc><w:tcPr>"
                     "<w:tcW w:w=\"2000\" w:type=\"dxa\"/></w:tcPr><w:p/></w:tc></w:tr><w:tr><w:tc><w:tcPr><w:tcW "
                     "w:w=\"2000\" w:type=\"dxa\"/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>");
  // A border color alone is enough to draw borders, with the size 4 as above. The leading "#" is
  // taken off.
  model::Table colorOnly;
  colorOnly.borderColor = "#123456";
  // The writing functions append to the string they are given, so it has to be emptied between
  // checks.
  out.clear();
  writeTableXML(out, ctx, colorOnly);
  EXPECT_NE(out.find("<w:insideV w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"123456\"/>"), std::string::npos);

  // A page without a size is the default page, margins and orientation included.
  model::PageSetup zero{0, 700, 1, 2, 3, 4, "landscape"};
  out.clear();
  writeSectPrXML(out, ctx, zero);
  EXPECT_EQ(out, kSect);
  out.clear();
  // Orientation is matched without regard to case. 842 by 595 pt becomes 16840 by 11900, and the
  // sides are not swapped for landscape, since the model already has the wide side first.
  writeSectPrXML(out, ctx, model::PageSetup{842, 595, 36, 36, 36, 36, "LANDSCAPE"});
  EXPECT_EQ(out,
            "<w:sectPr><w:pgSz w:w=\"16840\" w:h=\"11900\" w:orient=\"landscape\"/><w:pgMar w:top=\"720\" "
            "w:right=\"720\" w:bottom=\"720\" w:left=\"720\"/></w:sectPr>");
}

// Builds a package whose main part holds one empty paragraph and the given section. The caller
// supplies just the Relationship elements and any further parts. The root declares the r prefix so
// that the section may refer to relationships.
std::string existingDocx(const std::string& relsInner, std::vector<std::pair<std::string, std::string>> extra = {},
                         const std::string& sect = "<w:sectPr/>") {
  extra.emplace_back("word/document.xml",
                     "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body><w:p/>" +
                         sect + "</w:body></w:document>");
  extra.emplace_back("word/_rels/document.xml.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                         relsInner + "</Relationships>");
  return MinimalPackage(extra);
}

TEST(DocxWrite, ExistingPackages) {
  const char* hl = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
  // Each relationship has its own fate. Theme and settings stay, the rId2 link is no longer used
  // and goes, rId7 stays because the opaque block refers to it, and rImg is found again for the
  // first image.
  std::string base = existingDocx(
      std::string("<Relationship Id=\"rId1\" Type=\"t/theme\" Target=\"theme/theme1.xml\"/><Relationship Id=\"rId2\" "
                  "Type=\"") +
          hl +
          "\" Target=\"https://old\" TargetMode=\"External\"/><Relationship Id=\"rId3\" "
          "Type=\"t/settings\" Target=\"settings.xml\"/><Relationship Id=\"rId7\" Type=\"" +
          hl + "\" Target=\"https://kept\" TargetMode=\"External\"/><Relationship Id=\"rImg\" Type=\"" +
          std::string(kRelTypeImage) + "\" Target=\"media/a.png\"/>",
      {{"word/styles.xml", "<w:styles xmlns:w=\"w\">untouched</w:styles>"},
       {"word/media/a.png", "png"},
       {"media/b.png", "png"}});
  Document d;
  ModelRun l1, l2, bad, rel;
  l1.text = l2.text = "link";
  // Two runs with the same target each get a relationship of their own; targets are not shared.
  l1.link = l2.link = "https://example.com";
  bad.text = "js";
  // This link and the relative path below get no relationship. Of the four runs just the two https
  // ones turn into hyperlinks.
  bad.link = "javascript:alert(1)";
  rel.text = "relative";
  rel.link = "/just/a/path";
  Paragraph links;
  links.runs = {l1, l2, bad, rel};
  Block img1, img2;
  img1.kind = img2.kind = "image";
  // The model names images by full part name, while targets in the file are relative to word/, so
  // this one must be matched with the existing target "media/a.png".
  img1.image = model::InlineImage{"word/media/a.png", "image/png", 10, 20, "Alt & \"q\""};
  // This part lies outside word/ and has no relationship yet. The new one points to it from the
  // package root, as "/media/b.png".
  img2.image = model::InlineImage{"media/b.png", "image/png", 1, 1, ""};
  Block opaque;
  opaque.kind = "opaque";
  // The raw XML declares its own prefixes, so it can be copied into the body as it stands. Its
  // r:id must go on working, which ties it to the rId7 relationship.
  opaque.opaque = model::OpaqueBlock{"sdt",
                                     "<w:sdt xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                                     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                                     "<w:hyperlink r:id=\"rId7\"/></w:sdt>"};
  Block gone;
  gone.kind = "opaque";
  // An opaque block without XML has nothing to write, so it must leave no trace in the body.
  gone.opaque = model::OpaqueBlock{"bookmarkStart", ""};
  d.blocks = {paraBlock(links), img1, img2, opaque, gone, paraBlock(para("after"))};
  auto pkg = written(d, base);
  // New ids take the free numbers 4, 5 and 6. The 2 of the dropped link is not used again, and 7
  // is still taken.
  EXPECT_EQ(relsOf(pkg),
            "rId1:theme>theme/theme1.xml rId3:settings>settings.xml rId4:hyperlink>https://example.com! "
            "rId5:hyperlink>https://example.com! rId6:image>/media/b.png rId7:hyperlink>https://kept! "
            "rImg:image>media/a.png ");
  EXPECT_EQ(pkg.Part("word/styles.xml"), "<w:styles xmlns:w=\"w\">untouched</w:styles>");
  auto b = body(pkg);
  EXPECT_NE(b.find("<w:hyperlink r:id=\"rId4\"><w:r>"), std::string::npos) << b;
  EXPECT_NE(b.find("<w:hyperlink r:id=\"rId5\"><w:r>"), std::string::npos) << b;
  EXPECT_EQ(b.find("javascript"), std::string::npos);
  EXPECT_NE(b.find("<wp:docPr id=\"2\" name=\"Image 2\" descr=\"Alt &amp; &#34;q&#34;\"/>"), std::string::npos) << b;
  EXPECT_NE(b.find("<a:blip r:embed=\"rImg\"/>"), std::string::npos) << b;
  EXPECT_NE(b.find("<a:blip r:embed=\"rId6\"/>"), std::string::npos) << b;
  // The raw XML must come out unchanged, right after the image's paragraph and right before the
  // next one. This also shows that the empty opaque block added nothing in between.
  EXPECT_NE(b.find("</w:p>" + opaque.opaque->rawXml + "<w:p><w:r><w:t xml:space=\"preserve\">after"), std::string::npos)
      << b;
  EXPECT_EQ(b.find("bookmarkStart"), std::string::npos);

  // The messages are compared in full, so changing their wording in the writer or the package code
  // means changing them here.
  struct Case {
    const char* name;
    Document doc;
    std::string existing;
    std::string want;
  } failures[] = {
      {"a package without a main part", Document{}, MinimalPackage({{"word/styles.xml", "<x/>"}}),
       "not an Office Open XML package: missing word/document.xml"},
      {"an image the package lacks",
       [] {
         Document x;
         Block i;
         i.kind = "image";
         // The base package does hold word/media/a.png, so it is this one missing part that causes
         // the error, not a lack of media.
         i.image = model::InlineImage{"word/media/none.png", "image/png", 1, 1, ""};
         x.blocks = {i};
         return x;
       }(),
       base, "image part \"word/media/none.png\" is not in the package"},
      {"malformed opaque XML",
       [] {
         Document x;
         Block o;
         o.kind = "opaque";
         // The inner w:p is never closed. The number in the message is the block's index counted
         // from 0, so the second block is reported as 1.
         o.opaque = model::OpaqueBlock{"sdt", "<w:sdt><w:p></w:sdt>"};
         x.blocks = {paraBlock(para("a")), o};
         return x;
       }(),
       "", "opaque block 1 holds malformed XML"},
      {"two elements in one opaque block",
       [] {
         Document x;
         Block o;
         o.kind = "opaque";
         // Each element is well formed by itself, but an opaque block has to hold exactly one.
         o.opaque = model::OpaqueBlock{"sdt", "<a/><b/>"};
         x.blocks = {o};
         return x;
       }(),
       "", "opaque block 0 holds malformed XML"},
      {"broken relationships", Document{},
       MinimalPackage({{"word/document.xml", "<w:document/>"}, {"word/_rels/document.xml.rels", "<R"}}),
       "not an Office Open XML package: invalid relationships XML: XML syntax error on line 1: unclosed token"},
  };
  for (const auto& c : failures) {
    auto out = WriteDocument(&c.doc, c.existing, DefaultCaps);
    // ASSERT stops here on an unexpected success, because the next line reads the error.
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().Message(), c.want) << c.name;
  }
  EXPECT_EQ(WriteDocument(nullptr, "", DefaultCaps).error().Message(), "nil document");
  Document many;
  // One paragraph past the limit of 50000. They are empty, so it is the count that trips the limit
  // and not their content.
  for (int i = 0; i < 50001; ++i) many.blocks.push_back(paraBlock(Paragraph{}));
  auto tooMany = WriteDocument(&many, "", DefaultCaps);
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().Message(), "file is too large to convert: document exceeds 50000 paragraphs");
}

// A file at the reader's part cap that lacks a styles part would grow past
// the cap when the writer adds one; it is refused instead of written.
TEST(DocxWrite, RefusesFilesTheReaderWouldRefuse) {
  // Builds a package with exactly MaxParts parts, with or without a styles part among them.
  auto atCap = [](bool withStyles) {
    std::vector<std::pair<std::string, std::string>> media;
    if (withStyles) media.emplace_back("word/styles.xml", "<w:styles xmlns:w=\"w\"/>");
    auto base = *Open(existingDocx("", media), DefaultCaps);
    // Every round puts a part under a new name, so the count rises by one each time and the loop
    // ends at the cap.
    for (std::size_t i = 1; static_cast<std::int64_t>(base.Parts.size()) < DefaultCaps.MaxParts; ++i) {
      base.Put("word/media/image" + std::to_string(i) + ".png", "png");
    }
    // Packs without checking any limits; the checks wanted here are those of WriteDocument.
    return *base.Bytes();
  };
  Document d;
  d.blocks = {paraBlock(para("text"))};
  // With styles present the writer adds no part, so the count stays at 2000. The limit itself is
  // still allowed.
  EXPECT_TRUE(WriteDocument(&d, atCap(true), DefaultCaps));
  auto grown = WriteDocument(&d, atCap(false), DefaultCaps);
  ASSERT_FALSE(grown);
  // Without styles the writer adds that part to the 2000 and reaches 2001.
  EXPECT_EQ(grown.error().Message(),
            "file is too large to convert: the written file would hold 2001 parts, the limit is 2000");
  // The message alone is not enough: callers tell kinds of error apart by the sentinel, so that
  // has to be attached too.
  EXPECT_TRUE(grown.error().Is(ErrTooLarge));
}

TEST(DocxWrite, ForeignNumberingAndSections) {
  const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  // Two bullet lists with crossed numbers: numId 9 uses abstract 3 and numId 7 uses abstract 5.
  // The higher numId comes first in the file, so picking the first one found would give 9 and not
  // the expected 7.
  const std::string bulletsOnly =
      "<w:numbering " + w +
      "><w:abstractNum w:abstractNumId=\"3\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/>"
      "</w:lvl></w:abstractNum><w:abstractNum w:abstractNumId=\"5\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/>"
      "</w:lvl></w:abstractNum><w:num w:numId=\"9\"><w:abstractNumId w:val=\"3\"/></w:num><w:num w:numId=\"7\">"
      "<w:abstractNumId w:val=\"5\"/></w:num></w:numbering>";
  // rH and rF have relationships in the package below and rMissing has none. The page size of 100
  // by 100 is there to be replaced by the model's.
  const std::string sect =
      "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rH\"/><w:footerReference w:type=\"first\" r:id=\"rF\"/>"
      "<w:footerReference w:type=\"even\" r:id=\"rMissing\"/><w:pgSz w:w=\"100\" w:h=\"100\"/><w:titlePg/></w:sectPr>";
  auto base = existingDocx(
      "<Relationship Id=\"rH\" Type=\"t/header\" Target=\"header1.xml\"/><Relationship Id=\"rF\" "
      "Type=\"t/footer\" Target=\"footer1.xml\"/>",
      {{"word/numbering.xml", bulletsOnly}, {"word/header1.xml", "<w:hdr/>"}}, sect);
  Document d;
  d.blocks = {listBlock("bullet"), listBlock("ordered")};
  auto pkg = written(d, base);
  auto b = body(pkg);
  // Bullets use the file's smallest bullet list (7 before 9); the ordered kind is added.
  EXPECT_NE(b.find("<w:numId w:val=\"7\"/>"), std::string::npos) << b;
  // The new list takes the next number after the highest in the file: 9 gives numId 10, and
  // abstract 5 gives abstract 6.
  EXPECT_NE(b.find("<w:numId w:val=\"10\"/>"), std::string::npos) << b;
  auto kinds = parseNumberingKinds(pkg.Part("word/numbering.xml"));
  EXPECT_EQ(kinds["10"], "ordered");
  EXPECT_EQ(kinds["7"], "bullet");
  auto numbering = std::string(pkg.Part("word/numbering.xml"));
  // The format wants all abstractNum elements before the first num, so the new one must be
  // inserted ahead of numId 9 and not appended at the end.
  EXPECT_LT(numbering.find("w:abstractNumId=\"6\""), numbering.find("<w:num w:numId=\"9\""));
  // The old final section's header and footer references and title page stay.
  EXPECT_NE(b.find("<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rH\"/><w:footerReference "
                   "w:type=\"first\" r:id=\"rF\"/><w:pgSz"),
            std::string::npos)
      << b;
  // The title page mark has to come after the page margins, in the order the format sets for a
  // section's children.
  EXPECT_NE(b.find("w:left=\"1440\"/><w:titlePg/></w:sectPr>"), std::string::npos) << b;
  // A reference to a relationship that does not exist is dropped, as it would point nowhere in the
  // written file.
  EXPECT_EQ(b.find("rMissing"), std::string::npos);
  // Only the section uses the header's relationship, so this shows that section references count
  // as uses too.
  auto rels = relsOf(pkg);
  EXPECT_NE(rels.find("rH:header>header1.xml"), std::string::npos) << rels;
}

// What a write followed by a read gives back.
// A file as office programs leave it: formats the model cannot show on its
// paragraphs, runs and section, a page background and compatibility marks
// on the root.
std::string formattedDocx() {
  const std::string w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  // Four paragraphs: one full of formatting, a plain one, one that is a list item through its
  // style alone, and a last one that the test edits.
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document xmlns:w=\"" + w +
      "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
      "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" mc:Ignorable=\"w14\">"
      "<w:background w:color=\"FFEEDD\"/><w:body>"
      "<w:p w14:paraId=\"0A\"><w:pPr><w:keepNext/><w:pBdr><w:top w:val=\"single\" w:sz=\"4\"/></w:pBdr><w:shd "
      "w:val=\"clear\" w:fill=\"DDDDDD\"/><w:tabs><w:tab w:val=\"left\" w:pos=\"2880\"/></w:tabs><w:spacing "
      "w:before=\"100\" w:beforeAutospacing=\"1\" w:after=\"0\"/><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr>"
      "<w:bookmarkStart w:id=\"0\" w:name=\"mark\"/><w:r><w:rPr><w:smallCaps/><w:spacing w:val=\"20\"/><w:u "
      "w:val=\"double\"/><w14:ligatures w14:val=\"standard\"/></w:rPr><w:t>Formatted</w:t></w:r>"
      "<w:bookmarkEnd w:id=\"0\"/></w:p>"
      "<w:p><w:r><w:t>Plain</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"ListBullet\"/></w:pPr><w:r><w:t>Listed</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>Last</w:t></w:r></w:p>"
      "<w:sectPr><w:footerReference w:type=\"default\" r:id=\"rF\"/><w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar "
      "w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"500\" w:footer=\"600\" "
      "w:gutter=\"300\"/><w:pgBorders><w:top w:val=\"double\" w:sz=\"4\"/></w:pgBorders><w:pgNumType "
      "w:fmt=\"lowerRoman\" w:start=\"5\"/><w:docGrid w:linePitch=\"360\"/></w:sectPr></w:body></w:document>";
  // The list membership sits in the style and not in the paragraph, so a reader has to follow the
  // pStyle to see it.
  const std::string styles =
      "<w:styles xmlns:w=\"" + w +
      "\"><w:style w:type=\"paragraph\" w:styleId=\"ListBullet\"><w:name w:val=\"List Bullet\"/><w:pPr><w:numPr>"
      "<w:numId w:val=\"4\"/></w:numPr></w:pPr></w:style></w:styles>";
  const std::string numbering =
      "<w:numbering xmlns:w=\"" + w +
      "\"><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/></w:lvl>"
      "</w:abstractNum><w:num w:numId=\"4\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
  return MinimalPackage(
      {{"word/document.xml", doc},
       {"word/styles.xml", styles},
       {"word/numbering.xml", numbering},
       {"word/footer1.xml", "<w:ftr xmlns:w=\"" + w + "\"/>"},
       {"word/_rels/document.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
        "Id=\"rF\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer\" "
        "Target=\"footer1.xml\"/></Relationships>"}});
}

// Part returns a view into the package, which here is a temporary. The text is copied into a
// string before the package is destroyed.
std::string partOf(const std::string& bytes, const std::string& name) {
  return std::string(Open(bytes, DefaultCaps)->Part(name));
}

TEST(DocxWrite, WritingBackKeepsWhatTheModelCannotShow) {
  const std::string file = formattedDocx();
  const std::string before = partOf(file, "word/document.xml");
  Document d = *ReadDocument(file, DefaultCaps);
  ASSERT_EQ(d.blocks.size(), 4u);
  // Comes from ListBullet by way of numId 4 to a bullet level; the paragraph itself has no
  // w:numPr.
  EXPECT_EQ(d.blocks[2].paragraph->listKind, "bullet");

  // An edit of the last paragraph: every other element and the section stay
  // byte for byte, and so does the root with its background.
  Document edited = d;
  edited.blocks[3].paragraph->runs[0].text = "Last, edited";
  const std::string after = partOf(*WriteDocument(&edited, file, DefaultCaps), "word/document.xml");
  // Takes the text from the first occurrence of one marker up to the first of the other, so both
  // must be present and in that order.
  auto cut = [](const std::string& x, const std::string& from, const std::string& to) {
    return x.substr(x.find(from), x.find(to) - x.find(from));
  };
  // The expected part is the original with one paragraph swapped. The rewritten run gains
  // xml:space, which the writer puts on the text it produces.
  std::string expected = before;
  const std::string last = "<w:p><w:r><w:t>Last</w:t></w:r></w:p>";
  expected.replace(expected.find(last), last.size(),
                   "<w:p><w:r><w:t xml:space=\"preserve\">Last, edited</w:t></w:r></w:p>");
  EXPECT_EQ(after, expected);
  EXPECT_EQ(cut(after, "<w:sectPr>", "</w:body>"), cut(before, "<w:sectPr>", "</w:body>"));

  // The formatted paragraph itself edited: its properties stay, the model's
  // change (bold, the space after) merged into them.
  edited = d;
  auto& p = *edited.blocks[0].paragraph;
  p.runs[0].text = "Formatted, edited";
  p.runs[0].bold = true;
  // 6 pt becomes w:after 120 in place of the old 0, while w:before and w:beforeAutospacing on the
  // same element have to stay.
  p.spaceAfterPt = 6;
  // A listed paragraph leaves its style's list; the page's margins change.
  edited.blocks[2].paragraph->listKind.clear();
  edited.page.marginTopPt = 36;
  const std::string rewritten = partOf(*WriteDocument(&edited, file, DefaultCaps), "word/document.xml");
  EXPECT_NE(rewritten.find("<w:pPr><w:keepNext/><w:pBdr><w:top w:val=\"single\" w:sz=\"4\"/></w:pBdr><w:shd "
                           "w:val=\"clear\" w:fill=\"DDDDDD\"/><w:tabs><w:tab w:val=\"left\" w:pos=\"2880\"/></w:tabs>"
                           "<w:spacing w:before=\"100\" w:beforeAutospacing=\"1\" w:after=\"120\"/><w:ind "
                           "w:left=\"720\" w:hanging=\"360\"/></w:pPr>"),
            std::string::npos)
      << rewritten;
  // The bold mark goes in front of smallCaps, where the format's order puts it. The model knows
  // underline only as on or off, so "double" has to survive from the file.
  EXPECT_NE(rewritten.find("<w:rPr><w:b/><w:smallCaps/><w:spacing w:val=\"20\"/><w:u w:val=\"double\"/>"
                           "<w14:ligatures w14:val=\"standard\"/></w:rPr><w:t xml:space=\"preserve\">Formatted, "
                           "edited</w:t>"),
            std::string::npos)
      << rewritten;
  // Leaving out w:numPr would let the style put the paragraph back in its list. An explicit numId
  // of 0 is how the format switches the list off.
  EXPECT_NE(rewritten.find("<w:pStyle w:val=\"ListBullet\"/><w:numPr><w:numId w:val=\"0\"/></w:numPr>"),
            std::string::npos)
      << rewritten;
  // The top margin changes to 720, which is 36 pt. The header, footer and gutter distances have no
  // part in this edit and stay.
  EXPECT_NE(rewritten.find("<w:pgMar w:top=\"720\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" "
                           "w:header=\"500\" w:footer=\"600\" w:gutter=\"300\"/><w:pgBorders>"),
            std::string::npos)
      << rewritten;
  // Read back, the model is what was written.
  Document back = *ReadDocument(*WriteDocument(&edited, file, DefaultCaps), DefaultCaps);
  EXPECT_TRUE(back.blocks[0].paragraph->runs[0].bold);
  EXPECT_EQ(back.blocks[0].paragraph->spaceAfterPt, 6);
  EXPECT_EQ(back.blocks[2].paragraph->listKind, "");
  EXPECT_EQ(back.page.marginTopPt, 36);
}

// What the writer writes from the model's fields reads back as those
// fields alone: nothing is carried.
TEST(DocxWrite, OwnFilesCarryNothing) {
  Document d;
  auto p = para("x");
  p.styleId = "Heading1";
  p.align = "center";
  p.spaceAfterPt = 6;
  p.lineSpacing = 1.15;
  p.runs[0].bold = p.runs[0].italic = p.runs[0].underline = true;
  p.runs[0].fontSize = 10.5;
  p.runs[0].fontFamily = "Arial";
  p.runs[0].color = "FF0000";
  d.blocks = {paraBlock(p)};
  // The table has widths, borders, a header row and shading, so that table, row and cell
  // properties are all written and each level can be checked for leftovers.
  model::Table t;
  t.colWidthsPt = {100, 200};
  t.borderWidthPt = 1;
  t.headerRows = 1;
  t.rows = {model::TableRow{{model::TableCell{"EEEEEE", {para("a")}}, model::TableCell{"", {para("b")}}}},
            model::TableRow{{model::TableCell{"", {para("c")}}, model::TableCell{"", {para("d")}}}}};
  Block tb;
  tb.kind = "table";
  tb.table = t;
  d.blocks.push_back(tb);
  auto back = *ReadDocument(*WriteDocument(&d, "", DefaultCaps), DefaultCaps);
  // Stops before the blocks are indexed below.
  ASSERT_EQ(back.blocks.size(), 2u);
  EXPECT_EQ(back.blocks[0].paragraph->rawProps, "");
  EXPECT_EQ(back.blocks[0].paragraph->runs[0].rawProps, "");
  const auto& table = *back.blocks[1].table;
  EXPECT_EQ(table.rawProps, "");
  for (const auto& row : table.rows) {
    EXPECT_EQ(row.rawProps, "");
    for (const auto& cell : row.cells) EXPECT_EQ(cell.rawProps, "");
  }
}

TEST(DocxWrite, RoundTrip) {
  Document d;
  // The fractions are chosen to survive the units: 595.3 pt is 11906 twentieths, which divides
  // back to 595.3, so exact comparison works.
  d.page = model::PageSetup{595.3, 841.9, 36, 54, 72, 90, "portrait"};
  Paragraph p = para("line\nbreak\tand tab");
  p.styleId = "Heading2";
  p.align = "justify";
  p.spaceBeforePt = 6;
  p.spaceAfterPt = 3;
  p.lineSpacing = 1.15;
  ModelRun r;
  r.text = "styled";
  r.bold = r.italic = r.underline = r.strike = true;
  r.fontFamily = "Georgia";
  // Half points allow sizes like this one: 13.5 is written as 27 and comes back unchanged.
  r.fontSize = 13.5;
  r.color = "aa00bb";
  r.highlight = "green";
  r.vertAlign = "subscript";
  r.link = "https://example.com/a";
  ModelRun empty;
  p.runs.push_back(r);
  p.runs.push_back(empty);
  Block table;
  table.kind = "table";
  // Positional fields: column widths, header rows, border color, border width, cell padding, rows.
  // The width is 0 and the color is set on the next line, so borders are asked for by color alone.
  table.table = model::Table{{72, 144}, 1, "", 0, 2, {}};
  table.table->borderColor = "abcdef";
  table.table->rows = {model::TableRow{{model::TableCell{"CCCCCC", {para("a")}}, model::TableCell{"", {para("b")}}}}};
  Block br;
  br.kind = "pageBreak";
  Block opaqueNoXml;
  opaqueNoXml.kind = "opaque";
  opaqueNoXml.opaque = model::OpaqueBlock{"x", ""};
  // "numbered" is not one of the two kinds the writer tells apart.
  Paragraph custom = listBlock("numbered", 2).paragraph.value();
  d.blocks = {paraBlock(p), table, br, opaqueNoXml, listBlock("ordered", 1), paraBlock(custom)};
  auto bytes = WriteDocument(&d, "", DefaultCaps);
  ASSERT_TRUE(bytes);
  auto back = ReadDocument(*bytes, DefaultCaps);
  ASSERT_TRUE(back) << back.error().Message();
  // Six blocks go in and five come back, because the opaque block without XML writes nothing. The
  // blocks after it move up by one.
  ASSERT_EQ(back->blocks.size(), 5u);
  EXPECT_EQ(back->page.widthPt, 595.3);
  EXPECT_EQ(back->page.marginRightPt, 54);
  const auto& bp = *back->blocks[0].paragraph;
  EXPECT_EQ(bp.styleId, "Heading2");
  EXPECT_EQ(bp.align, "justify");
  EXPECT_EQ(bp.spaceBeforePt, 6);
  EXPECT_EQ(bp.spaceAfterPt, 3);
  // Written as 276 and read as 276 / 240, which is 1.15 again.
  EXPECT_EQ(bp.lineSpacing, 1.15);
  ASSERT_EQ(bp.runs.size(), 2u);  // the empty run vanished
  EXPECT_EQ(bp.runs[0].text, "line\nbreak\tand tab");
  const auto& br0 = bp.runs[1];
  EXPECT_TRUE(br0.bold && br0.italic && br0.underline && br0.strike);
  EXPECT_EQ(br0.fontFamily, "Georgia");
  EXPECT_EQ(br0.fontSize, 13.5);
  // Lower case goes in and upper case comes back; the same holds for the highlight and the border
  // color below.
  EXPECT_EQ(br0.color, "AA00BB");
  EXPECT_EQ(br0.highlight, "GREEN");
  EXPECT_EQ(br0.vertAlign, "subscript");
  EXPECT_EQ(br0.link, "https://example.com/a");
  const auto& bt = *back->blocks[1].table;
  EXPECT_EQ(bt.colWidthsPt, (std::vector<double>{72, 144}));
  EXPECT_EQ(bt.headerRows, 1);
  EXPECT_EQ(bt.borderColor, "ABCDEF");
  // The model had 0. The borders were written with size 4, and four eighths of a point read back
  // as 0.5.
  EXPECT_EQ(bt.borderWidthPt, 0.5);
  EXPECT_EQ(bt.cellPaddingPt, 2);
  EXPECT_EQ(bt.rows[0].cells[0].shading, "CCCCCC");
  EXPECT_EQ(bt.rows[0].cells[1].paragraphs[0].runs[0].text, "b");
  EXPECT_EQ(back->blocks[2].kind, "pageBreak");
  EXPECT_EQ(back->blocks[3].paragraph->listKind, "ordered");
  EXPECT_EQ(back->blocks[3].paragraph->listLevel, 1);
  EXPECT_EQ(back->blocks[4].paragraph->listKind, "bullet");  // any other kind reads as bullet
  EXPECT_EQ(back->blocks[4].paragraph->listLevel, 2);
  EXPECT_EQ(back->fonts, (std::vector<std::string>{}));  // Georgia is in the shared set
}

}  // namespace
}  // namespace zz::interchange::ooxml
