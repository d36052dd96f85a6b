/*
 * Checks reading a slide deck into the model and writing the model back to a package, both with
 * DefaultCaps. The reading tests assemble small packages from XML strings with the helpers below,
 * hand them to ReadDeck and compare the slides, elements, text and the deck's list of outside
 * tokens. The writing tests hand a model deck to WriteDeck, alone or over an existing package, and
 * then look at the raw parts and at what ReadDeck makes of the result. Packages the helpers can't
 * describe are made by opening a finished one, editing its Parts map and calling Bytes again.
 */
#include "internal/interchange/ooxml/pptx.h"

#include <gtest/gtest.h>

#include "internal/interchange/ooxml/common.h"
#include "internal/interchange/ooxml/pptx_internal.h"
#include "internal/interchange/ooxml/testing/zip_writer.h"

namespace zz::interchange::ooxml {
namespace {

using model::Deck;
using model::Slide;
using model::SlideElement;

// Starts with a space, because it is appended straight after an element name, as in "<p:sld" +
// kNS.
const std::string kNS =
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
// The common stem of the relationship types; rel() appends the short type, so "slide" becomes the
// full type URI.
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string rels(const std::string& inner) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + inner +
         "</Relationships>";
}
// Builds one relationship. An empty mode leaves the TargetMode attribute out altogether. The
// values are joined in unescaped, so callers must pass text that is already valid inside an XML
// attribute.
std::string rel(const std::string& id, const std::string& type, const std::string& target,
                const std::string& mode = "") {
  return "<Relationship Id=\"" + id + "\" Type=\"" + kRel + type + "\" Target=\"" + target + "\"" +
         (mode.empty() ? "" : " TargetMode=\"" + mode + "\"") + "/>";
}

// The variable parts of one slide, as raw XML that deckZip pastes in unchanged. Leaving all three
// empty gives a valid slide with an empty shape tree.
struct SlideSpec {
  std::string tree;  // spTree children
  // Relationship elements from rel(), joined without a separator, for the slide's own relationship
  // part.
  std::string extraRels;
  std::string rootExtra;  // after cSld
};

// Builds a package with one part per spec, numbered from 1: the first slide gets list id 256,
// relationship rS1 and part ppt/slides/slide1.xml. Other parts a test needs, such as layouts and
// notes, come in through extra, which is taken by value because the generated parts are appended
// to it.
std::string deckZip(const std::vector<SlideSpec>& slides,
                    const std::string& size = "<p:sldSz cx=\"12192000\" cy=\"6858000\"/>",
                    std::vector<std::pair<std::string, std::string>> extra = {}, const std::string& extraIds = "") {
  std::string ids, presRels;
  for (std::size_t i = 0; i < slides.size(); ++i) {
    auto n = std::to_string(i + 1);
    // 256 is the lowest slide id the schema allows, so the numbering starts there.
    ids += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rS" + n + "\"/>";
    presRels += rel("rS" + n, "slide", "slides/slide" + n + ".xml");
    extra.emplace_back("ppt/slides/slide" + n + ".xml",
                       "<p:sld" + kNS + "><p:cSld><p:spTree><p:nvGrpSpPr/><p:grpSpPr/>" + slides[i].tree +
                           "</p:spTree></p:cSld>" + slides[i].rootExtra + "</p:sld>");
    // Written even when the spec has no relationships, in which case it is an empty Relationships
    // element.
    extra.emplace_back("ppt/slides/_rels/slide" + n + ".xml.rels", rels(slides[i].extraRels));
  }
  extra.emplace_back("ppt/presentation.xml", "<p:presentation" + kNS + "><p:sldIdLst>" + ids + extraIds +
                                                 "</p:sldIdLst>" + size + "</p:presentation>");
  extra.emplace_back("ppt/_rels/presentation.xml.rels", rels(presRels));
  return testing::MinimalPackage(extra);
}

std::string sp(const std::string& inner) { return "<p:sp>" + inner + "</p:sp>"; }
// Shape properties with a fixed box, at 10,20 and 300 by 400 EMU, so that tests can check
// positions without passing them in. The extra markup lands after the geometry, which is where
// fills and outlines belong.
std::string box(const std::string& geom, const std::string& more = "") {
  return "<p:spPr><a:xfrm><a:off x=\"10\" y=\"20\"/><a:ext cx=\"300\" cy=\"400\"/></a:xfrm><a:prstGeom prst=\"" + geom +
         "\"/>" + more + "</p:spPr>";
}
std::string text(const std::string& paras) { return "<p:txBody><a:bodyPr/>" + paras + "</p:txBody>"; }

// Flattens a slide's elements into one string, so that a test can compare ids, kinds, shape types
// and reasons at once. A rectangle gives "e1:shape/rectangle " and a group "e2:opaque(grpSp) ".
// The space after each entry is why the expected strings end in one.
std::string kinds(const Slide& s) {
  std::string out;
  for (const auto& e : s.elements) {
    out += e.id + ":" + e.kind;
    if (!e.shapeType.empty()) out += "/" + e.shapeType;
    if (!e.opaqueReason.empty()) out += "(" + e.opaqueReason + ")";
    out += " ";
  }
  return out;
}

TEST(PptxRead, ElementsAndTokens) {
  const std::string layouts = rel("rL", "slideLayout", "../slideLayouts/slideLayout1.xml");
  // The order of the children sets the ids, e1 for the first to e12 for the last. The two star5
  // shapes differ only in their text: the one without is opaque, the one with text is read as a
  // text box. The title placeholder is a plain rectangle without text, yet it reads as a text box
  // too, unlike the first shape.
  auto zip = deckZip(
      {{sp(box("rect")) + "<p:grpSp/>" +
            sp(box("ellipse",
                   "<a:solidFill><a:srgbClr val=\"ff0000\"/></a:solidFill><a:ln "
                   "w=\"19050\"><a:solidFill><a:srgbClr val=\"#00ff00\"/></a:solidFill></a:ln>")) +
            "<p:graphicFrame/>" + sp(box("star5")) +
            sp(box("star5") + text("<a:p><a:r><a:t>star text</a:t></a:r></a:p>")) +
            sp("<p:nvSpPr><p:cNvPr/><p:cNvSpPr/><p:nvPr><p:ph type=\"title\"/></p:nvPr></p:nvSpPr>" + box("rect")) +
            sp("") + "<p:cxnSp>" + box("line", "<a:ln><a:tailEnd type=\"none\"/></a:ln>") + "</p:cxnSp>" +
            "<p:pic><p:blipFill><a:blip r:link=\"rX\"/></p:blipFill>" + box("rect") + "</p:pic>" +
            "<p:pic><p:blipFill><a:blip r:embed=\"rUp\"/></p:blipFill></p:pic>" +
            "<p:pic><p:blipFill><a:blip r:embed=\"rImg\"/></p:blipFill>" + box("rect") + "</p:pic>",
        layouts + rel("rUp", "image", "../../../a.png") + rel("rImg", "image", "../media/a.png"),
        "<p:transition/><p:timing/>"}},
      "<p:sldSz cx=\"9144000\" cy=\"6858000\"/>",
      {{"ppt/slideLayouts/slideLayout1.xml",
        "<p:sldLayout" + kNS + " type=\"sechead\"><p:cSld name=\"Abschnitt\"/></p:sldLayout>"}});
  auto deck = ReadDeck(zip, DefaultCaps);
  // Has to be an ASSERT: the lines below dereference the result, which holds only an error when
  // reading failed.
  ASSERT_TRUE(deck) << deck.error().Message();
  ASSERT_EQ(deck->slides.size(), 1u);
  const Slide& s = deck->slides[0];
  EXPECT_EQ(s.id, "s1");
  // The layout's type is spelled "sechead" and its name is not an English one, so the token can
  // only come from the type, matched without regard to case.
  EXPECT_EQ(s.layout, "sectionHeader");
  // Ids count from 1 and the vector from 0, so in the checks below elements[2] is e3, elements[7]
  // is e8 and elements[11] is e12.
  EXPECT_EQ(kinds(s),
            "e1:shape/rectangle e2:opaque(grpSp) e3:shape/ellipse e4:opaque(graphicFrame) e5:opaque(shape:star5) "
            "e6:textBox e7:textBox e8:textBox e9:shape/arrow e10:opaque(external linked image) "
            "e11:opaque(invalid image target) e12:image ");
  EXPECT_EQ(s.elements[0].xEmu, 10);
  EXPECT_EQ(s.elements[0].heightEmu, 400);
  // Colours come back as six upper-case digits without a hash, whether the file has "ff0000" or
  // "#00ff00".
  EXPECT_EQ(s.elements[2].fillColor, "FF0000");
  EXPECT_EQ(s.elements[2].strokeColor, "00FF00");
  // 19050 EMU at 12700 EMU to the point.
  EXPECT_EQ(s.elements[2].strokeWidthPt, 1.5);
  EXPECT_EQ(s.elements[7].widthEmu, 0);  // no spPr and no text: a text box at 0 of size 0
  // The target "../media/a.png" is resolved against the slide's folder, ppt/slides. The target of
  // rUp climbs three levels from there, out of the package, which is why e11 is opaque.
  EXPECT_EQ(s.elements[11].image->partName, "ppt/media/a.png");
  EXPECT_EQ(s.elements[11].image->contentType, "image/png");
  EXPECT_EQ(s.elements[11].image->widthEmu, 300);
  // The tokens are expected in alphabetical order, not in file order. The timing element gives
  // "animation", and 9144000 by 6858000 is 4:3, which gives the size token. The opaque star and
  // the two opaque pictures add no token.
  EXPECT_EQ(deck->outside, (std::vector<std::string>{"animation", "slide:graphicFrame", "slide:grpSp",
                                                     "slideSize:non16x9", "transition"}));
  EXPECT_EQ(deck->size.widthEmu, 9144000);
}

TEST(PptxRead, TextNotesAndLayouts) {
  // Four paragraphs: a bullet at level 2 with a break between its two runs, one holding only a
  // field, an empty one, and one that carries both a bullet character and automatic numbering.
  const std::string paras =
      "<a:p><a:pPr lvl=\"2\"><a:buChar char=\"-\"/></a:pPr><a:r><a:rPr b=\"TRUE\" i=\"1\" u=\"sng\" sz=\"1850\">"
      "<a:solidFill><a:srgbClr val=\"123abc\"/></a:solidFill><a:latin typeface=\"Calibri\"/><a:hlinkClick "
      "r:id=\"rLink\"/></a:rPr><a:t>first</a:t></a:r><a:br/><a:r><a:rPr u=\"none\"><a:latin typeface=\"+mn-lt\"/>"
      "<a:hlinkClick r:id=\"rJs\"/></a:rPr><a:t>second line</a:t></a:r></a:p>"
      "<a:p><a:fld type=\"slidenum\"><a:t>3</a:t></a:fld></a:p><a:p/>"
      "<a:p><a:pPr><a:buChar char=\"x\"/><a:buAutoNum type=\"arabicPeriod\"/></a:pPr><a:r><a:rPr><a:latin "
      "typeface=\"arial\"/></a:rPr><a:t>num</a:t></a:r></a:p>";
  // The middle paragraph holds nothing but spaces and the first has spaces around its word, so the
  // expected notes show both the trimming and the dropping of blank paragraphs. The last joins two
  // runs, "three" and "!".
  const std::string notes =
      "<p:notes" + kNS +
      "><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t> one </a:t></a:r></a:p><a:p><a:r><a:t>  "
      "</a:t></a:r></a:p><a:p><a:r><a:t>three</a:t></a:r><a:r><a:t>!</a:t></a:r></a:p></p:txBody></p:sp></p:spTree>"
      "</p:cSld></p:notes>";
  std::vector<SlideSpec> slides;
  slides.push_back({sp("<p:nvSpPr><p:cNvPr/><p:cNvSpPr txBox=\"1\"/></p:nvSpPr>" + box("rect") + text(paras)),
                    rel("rL", "slideLayout", "../slideLayouts/slideLayout2.xml") +
                        rel("rN", "notesSlide", "../notesSlides/notesSlide1.xml") +
                        rel("rLink", "hyperlink", "https://x.org/a", "External") +
                        rel("rJs", "hyperlink", "javascript:alert(1)", "External"),
                    ""});
  // The first of these layouts has an unhelpful type but a name that maps to a token, the second
  // has neither, and the third has no part in the package. Their notes relationships also point at
  // a part that isn't there, which must read as no notes and not as an error.
  for (const char* layout : {"slideLayout3.xml", "slideLayout4.xml", "missing.xml"}) {
    slides.push_back({"",
                      rel("rL", "slideLayout", std::string("../slideLayouts/") + layout) +
                          rel("rN", "notesSlide", "../notesSlides/gone.xml"),
                      ""});
  }
  auto zip = deckZip(slides, "<p:sldSz cx=\"12200000\" cy=\"6858000\"/>",
                     {{"ppt/notesSlides/notesSlide1.xml", notes},
                      {"ppt/slideLayouts/slideLayout2.xml", "<p:sldLayout" + kNS + " type=\"obj\"/>"},
                      {"ppt/slideLayouts/slideLayout3.xml",
                       "<p:sldLayout" + kNS + " type=\"cust\"><p:cSld name=\"Section Header\"/></p:sldLayout>"},
                      {"ppt/slideLayouts/slideLayout4.xml",
                       "<p:sldLayout" + kNS + " type=\"cust\"><p:cSld name=\"Fancy\"/></p:sldLayout>"}});
  auto deck = ReadDeck(zip, DefaultCaps);
  ASSERT_TRUE(deck) << deck.error().Message();
  const Slide& s = deck->slides[0];
  EXPECT_EQ(s.layout, "titleAndContent");
  EXPECT_EQ(s.notes, "one\nthree!");
  ASSERT_EQ(s.elements.size(), 1u);
  const auto& ps = s.elements[0].paragraphs;
  ASSERT_EQ(ps.size(), 2u);  // the field-only and the empty paragraph are dropped
  // The element carrying the list is a:buChar; its character, here a hyphen, doesn't change the
  // kind.
  EXPECT_EQ(ps[0].listKind, "bullet");
  EXPECT_EQ(ps[0].listLevel, 2);
  ASSERT_EQ(ps[0].runs.size(), 2u);
  const auto& r0 = ps[0].runs[0];
  // The break is added as a line feed to the run before it, so the paragraph has two runs and not
  // three.
  EXPECT_EQ(r0.text, "first\n");
  // The flags are written as "TRUE", "1" and "sng", so this also covers the spellings that count
  // as on.
  EXPECT_TRUE(r0.bold && r0.italic && r0.underline);
  // Sizes are stored in hundredths of a point: 1850 is 18.5.
  EXPECT_EQ(r0.fontSize, 18.5);
  EXPECT_EQ(r0.color, "123ABC");
  EXPECT_EQ(r0.fontFamily, "Calibri");
  EXPECT_EQ(r0.link, "https://x.org/a");
  EXPECT_FALSE(ps[0].runs[1].underline);
  // "+mn-lt" refers to a theme font and names no family, so the run reads without one.
  EXPECT_EQ(ps[0].runs[1].fontFamily, "");
  // The relationship exists and is external, but its javascript target is not accepted as a link.
  EXPECT_EQ(ps[0].runs[1].link, "");
  // With both list elements present, the automatic numbering, which stands last, decides.
  EXPECT_EQ(ps[1].listKind, "ordered");
  EXPECT_EQ(deck->slides[1].layout, "sectionHeader");
  EXPECT_EQ(deck->slides[2].layout, "blank");
  EXPECT_EQ(deck->slides[3].layout, "blank");
  EXPECT_EQ(deck->slides[1].notes, "");
  // Neither the theme reference nor "arial" from the last paragraph is listed.
  EXPECT_EQ(deck->fonts, (std::vector<std::string>{"Calibri"}));
  EXPECT_EQ(deck->outside, (std::vector<std::string>{"field"}));  // 8,000 EMU wider adds no size token
  // Called directly to show that outer spaces, inner spaces and capitals are ignored, and that
  // schema type names map as well as display names do.
  EXPECT_EQ(mapLayoutToken(" Title Only "), "titleOnly");
  EXPECT_EQ(mapLayoutToken("twoTxTwoObj"), "twoContent");
}

TEST(PptxRead, ListsLimitsAndFailures) {
  // An external slide entry is skipped; the next slide takes the next number.
  auto zip =
      deckZip({{"", "", ""}, {"", "", ""}}, "<p:sldSz cx=\"5\"/>", {{"ppt/slides/slideX.xml", "<p:sld" + kNS + "/>"}});
  // deckZip writes slide relationships without a mode, so the package is opened, its relationship
  // part replaced, and the whole packed again.
  auto pkg = *Open(zip, DefaultCaps);
  // The mode is in capitals to show that it is matched without regard to case. Only rS2 is left as
  // a slide in the package.
  pkg.Parts["ppt/_rels/presentation.xml.rels"] =
      rels(rel("rS1", "slide", "http://x/slide.xml", "EXTERNAL") + rel("rS2", "slide", "slides/slide2.xml"));
  auto deck = ReadDeck(*pkg.Bytes(), DefaultCaps);
  ASSERT_TRUE(deck) << deck.error().Message();
  ASSERT_EQ(deck->slides.size(), 1u);
  EXPECT_EQ(deck->slides[0].id, "s1");
  EXPECT_EQ(deck->size.widthEmu, 12192000);  // a size without cy leaves the default
  EXPECT_TRUE(deck->outside.empty());

  // Without the relationship part no entry of the slide list can be resolved; the deck then reads
  // as empty instead of failing.
  pkg.Parts.erase("ppt/_rels/presentation.xml.rels");
  deck = ReadDeck(*pkg.Bytes(), DefaultCaps);
  ASSERT_TRUE(deck);
  EXPECT_TRUE(deck->slides.empty());

  // 500 slides is the last count that is accepted and 501 the first that is refused, so the two
  // cases pin the limit from both sides.
  std::vector<SlideSpec> five00(500);
  EXPECT_TRUE(ReadDeck(deckZip(five00), DefaultCaps));
  std::vector<SlideSpec> five01(501);
  auto over = ReadDeck(deckZip(five01), DefaultCaps);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "file is too large to convert: presentation has 501 slides, the limit is 500");

  // 300 nested groups, well over the depth of 256 at which reading XML stops.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<p:grpSp>";
  for (int i = 0; i < 300; ++i) deep += "</p:grpSp>";
  struct Case {
    std::string zip, want;
  } failures[] = {
      {testing::MinimalPackage({{"ppt/other.xml", "<x/>"}}),
       "not an Office Open XML package: missing ppt/presentation.xml"},
      {deckZip({{deep, "", ""}}),
       "not an Office Open XML package: invalid ppt/slides/slide1.xml: nesting deeper than 256"},
      {[] {
         // Drops the slide part but keeps the list entry and the relationship that lead to it.
         // Unlike a missing layout or notes part, this is an error.
         auto p = *Open(deckZip({{"", "", ""}}), DefaultCaps);
         p.Parts.erase("ppt/slides/slide1.xml");
         return *p.Bytes();
       }(),
       "not an Office Open XML package: missing ppt/slides/slide1.xml"},
  };
  for (const auto& c : failures) {
    auto d = ReadDeck(c.zip, DefaultCaps);
    ASSERT_FALSE(d) << c.want;
    EXPECT_EQ(d.error().Message(), c.want);
  }
  // A slide that relates to a layout outside the package reads as blank.
  auto outsideLayout = ReadDeck(deckZip({{"", rel("rL", "slideLayout", "../../../layout.xml"), ""}}), DefaultCaps);
  ASSERT_TRUE(outsideLayout);
  EXPECT_EQ(outsideLayout->slides[0].layout, "blank");
}

// A model deck whose values change on the way through a file: lower-case colours, a stroke colour
// that is no colour, notes with outer spaces or nothing else, a link that must be dropped and a
// layout token in another case. Slides and elements get no ids, so the writer builds them from the
// model alone even when it writes over an existing deck.
Deck sampleDeck() {
  Deck d;
  Slide one;
  one.layout = "title";
  one.notes = "  speaker notes\nsecond  ";
  SlideElement tb;
  tb.kind = "textBox";
  tb.xEmu = 100;
  tb.yEmu = 200;
  tb.widthEmu = 3000;
  tb.heightEmu = 4000;
  model::Paragraph p;
  p.listKind = "bullet";
  p.listLevel = 1;
  model::Run r;
  r.text = "Hello\nworld";
  r.bold = r.italic = r.underline = true;
  r.fontSize = 24.5;
  r.color = "abcdef";
  r.fontFamily = "Georgia";
  r.link = "https://example.com";
  model::Run js;
  js.text = " js";
  js.link = "javascript:x";
  p.runs = {r, js};
  tb.paragraphs = {p};
  SlideElement shape;
  shape.kind = "shape";
  shape.shapeType = "arrow";
  shape.fillColor = "00ff00";
  shape.strokeColor = "NONE";
  shape.strokeWidthPt = 1.5;
  // Placed between two elements that can be written, so that the gap it leaves in the shape ids
  // shows.
  SlideElement opaque;
  opaque.kind = "opaque";
  SlideElement empty;
  empty.kind = "textBox";
  one.elements = {tb, opaque, shape, empty};
  Slide two;
  two.layout = "Title";
  Slide three;
  three.layout = "titleOnly";
  three.notes = " \n ";
  d.slides = {one, two, three};
  return d;
}

TEST(PptxWrite, NewDeckRoundTrip) {
  Deck d = sampleDeck();
  // The empty second argument means there is no existing file, so the writer creates the master,
  // theme and layouts itself.
  auto bytes = WriteDeck(&d, "", DefaultCaps);
  ASSERT_TRUE(bytes) << bytes.error().Message();
  auto pkg = *Open(*bytes, DefaultCaps);
  for (const char* part : {"ppt/slideMasters/slideMaster1.xml", "ppt/theme/theme1.xml",
                           "ppt/slideLayouts/slideLayout6.xml", "ppt/notesSlides/notesSlide1.xml"}) {
    EXPECT_TRUE(pkg.Has(part)) << part;
  }
  // The third slide's notes are only white space, which counts as having none. The notes part
  // takes the slide's number, so that would be the name to look for.
  EXPECT_FALSE(pkg.Has("ppt/notesSlides/notesSlide3.xml"));
  auto pres = std::string(pkg.Part("ppt/presentation.xml"));
  EXPECT_NE(pres.find("<p:sldIdLst><p:sldId id=\"256\" r:id=\"rIdSlide1\"/><p:sldId id=\"257\" r:id=\"rIdSlide2\"/>"),
            std::string::npos);
  EXPECT_NE(pres.find("<p:sldSz cx=\"12192000\" cy=\"6858000\"/><p:notesSz"), std::string::npos) << pres;
  // The relationships come back ordered by id. The link is number 3 because the layout and the
  // notes were there before it, and the javascript link took no relationship.
  auto slideRels = parseRelationships(pkg.Part("ppt/slides/_rels/slide1.xml.rels"));
  std::string ids;
  for (const auto& [id, _] : *slideRels) ids += id + " ";
  EXPECT_EQ(ids, "rIdLayout1 rIdLink3 rIdNotes1 ");
  auto slide = std::string(pkg.Part("ppt/slides/slide1.xml"));
  // The run's line feed becomes a break element, so the text before it ends in a run of its own.
  EXPECT_NE(slide.find("<a:t>Hello</a:t></a:r><a:br>"), std::string::npos) << slide;
  EXPECT_NE(slide.find("<p:cNvPr id=\"4\" name=\"Shape 4\"/>"), std::string::npos);  // ids skip the opaque element
  // 1.5 points times 12700 is 19050. "NONE" is not a usable colour, so the outline has a width and
  // an arrow end but no fill.
  EXPECT_NE(slide.find("<a:ln w=\"19050\"><a:tailEnd type=\"triangle\"/></a:ln>"), std::string::npos) << slide;
  // The empty text box still gets one empty paragraph, since a text body must have at least one.
  EXPECT_NE(slide.find("<p:txBody><a:bodyPr/><a:lstStyle/><a:p/></p:txBody>"), std::string::npos);
  EXPECT_EQ(slide.find("javascript"), std::string::npos);

  auto back = ReadDeck(*bytes, DefaultCaps);
  ASSERT_TRUE(back) << back.error().Message();
  ASSERT_EQ(back->slides.size(), 3u);
  const Slide& s = back->slides[0];
  EXPECT_EQ(s.layout, "title");
  EXPECT_EQ(back->slides[1].layout, "title");  // "Title" maps to the deck's title layout
  EXPECT_EQ(back->slides[2].layout, "titleOnly");
  EXPECT_EQ(s.notes, "speaker notes\nsecond");
  // The opaque element wrote nothing, so the ids close up on reading: the shape that was third is
  // now e2.
  EXPECT_EQ(kinds(s), "e1:textBox e2:shape/arrow e3:textBox ");
  const auto& el = s.elements[0];
  EXPECT_EQ(el.xEmu, 100);
  EXPECT_EQ(el.heightEmu, 4000);
  const auto& rr = el.paragraphs[0].runs;
  // The three are "Hello" with its line feed, "world" and " js".
  ASSERT_EQ(rr.size(), 3u);  // the break splits the run
  EXPECT_EQ(rr[0].text + rr[1].text, "Hello\nworld");
  EXPECT_TRUE(rr[0].bold && rr[0].italic && rr[0].underline);
  EXPECT_EQ(rr[0].fontSize, 24.5);
  EXPECT_EQ(rr[0].color, "ABCDEF");
  EXPECT_EQ(rr[0].fontFamily, "Georgia");
  EXPECT_EQ(rr[0].link, "https://example.com");
  EXPECT_EQ(el.paragraphs[0].listKind, "bullet");
  EXPECT_EQ(el.paragraphs[0].listLevel, 1);
  EXPECT_EQ(s.elements[1].fillColor, "00FF00");
  // The colour that could not be written is read back as empty, while the width set beside it
  // survives.
  EXPECT_EQ(s.elements[1].strokeColor, "");
  EXPECT_EQ(s.elements[1].strokeWidthPt, 1.5);
  EXPECT_TRUE(back->outside.empty());

  // A size of zero stands for a size that was not set. The slide list is written even when it has
  // no entries.
  Deck none;
  none.size = {0, 0};
  auto emptyDeck = *Open(*WriteDeck(&none, "", DefaultCaps), DefaultCaps);
  EXPECT_NE(std::string(emptyDeck.Part("ppt/presentation.xml")).find("<p:sldIdLst></p:sldIdLst>"), std::string::npos);
  EXPECT_EQ(WriteDeck(nullptr, "", DefaultCaps).error().Message(), "nil deck");
  Deck many;
  many.slides.resize(501);
  EXPECT_EQ(WriteDeck(&many, "", DefaultCaps).error().Message(),
            "file is too large to convert: presentation has 501 slides, the limit is 500");
  Deck img;
  img.slides.resize(1);
  SlideElement pic;
  pic.kind = "image";
  // The package being written is new and holds no media, so naming a part that isn't in it must be
  // refused by name.
  pic.image = model::InlineImage{"ppt/media/none.png", "image/png", 1, 1, ""};
  img.slides[0].elements = {pic};
  EXPECT_EQ(WriteDeck(&img, "", DefaultCaps).error().Message(),
            "image part \"ppt/media/none.png\" is not in the package");
}

TEST(PptxWrite, OverAnExistingDeck) {
  // Five slides, of which the first, fourth and fifth have notes, so that writing three over them
  // leaves slide and notes parts to remove.
  Deck five = sampleDeck();
  five.slides.push_back(five.slides[0]);
  five.slides.push_back(five.slides[0]);
  auto base = *WriteDeck(&five, "", DefaultCaps);
  // The existing deck's own layouts under other names, a notes master and
  // a slide part of another name.
  auto pkg = *Open(base, DefaultCaps);
  auto& pres = pkg.Parts["ppt/presentation.xml"];
  // Replacing zero characters inserts the text in front of the found position.
  pres.replace(pres.find("<p:sldIdLst>"), 0,
               "<p:notesMasterIdLst><p:notesMasterId r:id=\"rIdNM\"/></p:notesMasterIdLst>");
  pkg.Parts["ppt/notesMasters/notesMaster1.xml"] = "<p:notesMaster" + kNS + "/>";
  auto& presRels = pkg.Parts["ppt/_rels/presentation.xml.rels"];
  presRels.replace(presRels.find("</Relationships>"), 0, rel("rIdNM", "notesMaster", "notesMasters/notesMaster1.xml"));
  std::string existing = *pkg.Bytes();

  // None of these slides has an id, so all five slides of the file go and the three take the
  // lowest free part names again.
  Deck three = sampleDeck();
  three.slides[0].layout = "titleOnly";
  auto out = *Open(*WriteDeck(&three, existing, DefaultCaps), DefaultCaps);
  EXPECT_FALSE(out.Has("ppt/slides/slide4.xml"));
  EXPECT_FALSE(out.Has("ppt/slides/slide5.xml"));
  EXPECT_FALSE(out.Has("ppt/slides/_rels/slide5.xml.rels"));
  EXPECT_FALSE(out.Has("ppt/notesSlides/notesSlide4.xml"));
  // The content types must lose the removed parts too, or the package would declare parts it
  // doesn't hold.
  auto types = std::string(out.Part("[Content_Types].xml"));
  EXPECT_EQ(types.find("slide4.xml"), std::string::npos);
  EXPECT_EQ(types.find("notesSlide5.xml"), std::string::npos);
  auto p = std::string(out.Part("ppt/presentation.xml"));
  EXPECT_NE(p.find("<p:sldMasterIdLst>"), std::string::npos);
  EXPECT_NE(p.find("<p:notesMasterIdLst>"), std::string::npos);
  EXPECT_NE(p.find("<p:notesSz"), std::string::npos);
  auto pr = std::string(out.Part("ppt/_rels/presentation.xml.rels"));
  // Relationships of the presentation that are not slides are carried over with the ids they had.
  EXPECT_NE(pr.find("rIdMaster1"), std::string::npos);
  EXPECT_NE(pr.find("rIdTheme1"), std::string::npos);
  EXPECT_EQ(pr.find("slide4"), std::string::npos);
  auto r1 = std::string(out.Part("ppt/slides/_rels/slide1.xml.rels"));
  EXPECT_NE(r1.find("slideLayout5.xml"), std::string::npos) << r1;  // the deck's own title-only layout
  auto notesRels = std::string(out.Part("ppt/notesSlides/_rels/notesSlide1.xml.rels"));
  EXPECT_NE(notesRels.find("notesMasters/notesMaster1.xml"), std::string::npos) << notesRels;
  auto back = ReadDeck(*out.Bytes(), DefaultCaps);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->slides.size(), 3u);
  EXPECT_EQ(back->slides[0].layout, "titleOnly");
}

// A slide as presentation programs leave it: hidden, with a background, a
// rotated title placeholder whose text has formats of its own, an empty
// paragraph, and notes.
std::string formattedDeck() {
  // The title has three paragraphs, but the middle one is empty and is not in the model, so
  // "Second" is paragraphs[1] there.
  const std::string title =
      "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Title\"/><p:cNvSpPr/><p:nvPr><p:ph type=\"title\"/></p:nvPr>"
      "</p:nvSpPr><p:spPr><a:xfrm rot=\"5400000\" flipH=\"1\"><a:off x=\"10\" y=\"20\"/><a:ext cx=\"300\" "
      "cy=\"400\"/></a:xfrm></p:spPr><p:txBody><a:bodyPr anchor=\"ctr\" wrap=\"none\"/><a:lstStyle/><a:p><a:pPr "
      "algn=\"ctr\"/><a:r><a:rPr lang=\"en-US\" b=\"1\"/><a:t>First</a:t></a:r></a:p><a:p><a:endParaRPr "
      "lang=\"en-US\"/></a:p><a:p><a:pPr algn=\"r\"/><a:r><a:rPr lang=\"fr-FR\" sz=\"2400\"/><a:t>Second</a:t>"
      "</a:r></a:p></p:txBody></p:sp>";
  // Id 7 is the highest on the slide, so the next box written must get 8.
  const std::string other =
      "<p:sp><p:nvSpPr><p:cNvPr id=\"7\" name=\"Box\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr>"
      "<a:xfrm><a:off x=\"1\" y=\"1\"/><a:ext cx=\"5\" cy=\"5\"/></a:xfrm><a:prstGeom prst=\"rect\"/></p:spPr>"
      "<p:txBody><a:bodyPr/><a:p><a:r><a:t>Other</a:t></a:r></a:p></p:txBody></p:sp>";
  auto zip = deckZip(
      {{title + other, rel("rN", "notesSlide", "../notesSlides/notesSlide1.xml"), ""}},
      "<p:sldSz cx=\"12192000\" cy=\"6858000\"/>",
      {{"ppt/notesSlides/notesSlide1.xml", "<p:notes" + kNS +
                                               "><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>Say hello</a:t></a:r>"
                                               "</a:p></p:txBody></p:sp></p:spTree></p:cSld></p:notes>"}});
  // The attribute on the root and the background inside cSld lie outside what a SlideSpec can
  // fill, so both are set in the finished part.
  auto pkg = *Open(zip, DefaultCaps);
  auto& slide = pkg.Parts["ppt/slides/slide1.xml"];
  // Swaps the seven characters of "<p:sld " for the same tag with the attribute added.
  slide.replace(slide.find("<p:sld "), 7, "<p:sld show=\"0\" ");
  slide.replace(slide.find("<p:cSld>"), 8,
                "<p:cSld><p:bg><p:bgPr><a:solidFill><a:srgbClr val=\"112233\"/></a:solidFill><a:effectLst/>"
                "</p:bgPr></p:bg>");
  return *pkg.Bytes();
}

TEST(PptxWrite, WritingBackKeepsWhatTheModelCannotShow) {
  const std::string file = formattedDeck();
  const std::string before(Open(file, DefaultCaps)->Part("ppt/slides/slide1.xml"));
  // The deck read here has slide and element ids, and by those the writer finds what each slide
  // and element was in the file.
  Deck d = *ReadDeck(file, DefaultCaps);
  ASSERT_EQ(d.slides.size(), 1u);
  ASSERT_EQ(d.slides[0].elements.size(), 2u);

  // Notes edited: the slide stays byte for byte, hidden, with its
  // background and its rotated title.
  Deck notes = d;
  notes.slides[0].notes = "Say goodbye";
  auto out = *Open(*WriteDeck(&notes, file, DefaultCaps), DefaultCaps);
  EXPECT_EQ(std::string(out.Part("ppt/slides/slide1.xml")), before);
  EXPECT_EQ(ReadDeck(*out.Bytes(), DefaultCaps)->slides[0].notes, "Say goodbye");

  // The title's second paragraph edited and the title moved: the rotation,
  // the placeholder, the text body's properties, the first paragraph and
  // the empty one stay; the edited paragraph keeps its alignment and its
  // run its language. The other box goes and a new one comes.
  Deck edited = d;
  auto& title = edited.slides[0].elements[0];
  title.xEmu = 99;
  // This is the third paragraph in the file; the empty one between has no place in the model.
  title.paragraphs[1].runs[0].text = "Second, edited";
  title.paragraphs[1].runs[0].bold = true;
  // No id is set, so the writer treats it as a new element. The copied paragraph's carried
  // properties are cleared to make it depend on model fields alone.
  SlideElement added;
  added.kind = "textBox";
  added.paragraphs = {title.paragraphs[0]};
  added.paragraphs[0].rawProps.clear();
  added.paragraphs[0].runs[0].rawProps.clear();
  // The braces copy title before the vector it refers into is replaced. The reference must not be
  // used after this line.
  edited.slides[0].elements = {title, added};
  out = *Open(*WriteDeck(&edited, file, DefaultCaps), DefaultCaps);
  const std::string slide(out.Part("ppt/slides/slide1.xml"));
  // What stands before the first shape holds the hidden flag and the background, so comparing it
  // as a whole covers both.
  EXPECT_EQ(slide.substr(0, slide.find("<p:sp>")), before.substr(0, before.find("<p:sp>")));
  EXPECT_NE(slide.find("<a:xfrm rot=\"5400000\" flipH=\"1\"><a:off x=\"99\" y=\"20\"/><a:ext cx=\"300\" "
                       "cy=\"400\"/></a:xfrm>"),
            std::string::npos)
      << slide;
  EXPECT_NE(slide.find("<p:nvPr><p:ph type=\"title\"/></p:nvPr>"), std::string::npos);
  // Only b="1" is added to the edited run; its language and size stay in place. The first
  // paragraph keeps its original markup.
  EXPECT_NE(slide.find("<a:bodyPr anchor=\"ctr\" wrap=\"none\"/><a:lstStyle/><a:p><a:pPr algn=\"ctr\"/><a:r><a:rPr "
                       "lang=\"en-US\" b=\"1\"/><a:t>First</a:t></a:r></a:p><a:p><a:endParaRPr lang=\"en-US\"/></a:p>"
                       "<a:p><a:pPr algn=\"r\"/><a:r><a:rPr lang=\"fr-FR\" sz=\"2400\" b=\"1\"/><a:t>Second, edited"
                       "</a:t></a:r></a:p></p:txBody>"),
            std::string::npos)
      << slide;
  // A file element that the model no longer lists is removed.
  EXPECT_EQ(slide.find("Other"), std::string::npos);
  // The new box takes an id no shape of the slide has.
  EXPECT_NE(slide.find("<p:cNvPr id=\"8\" name=\"TextBox 8\"/>"), std::string::npos) << slide;
  auto back = *ReadDeck(*out.Bytes(), DefaultCaps);
  EXPECT_EQ(back.slides[0].elements[0].paragraphs[1].runs[0].text, "Second, edited");
  EXPECT_TRUE(back.slides[0].elements[0].paragraphs[1].runs[0].bold);
  EXPECT_EQ(back.slides[0].notes, "Say hello");
}

// Every slide with notes takes four parts (the slide, the notes and their
// relationships), so a deck within the slide limit can exceed the reader's
// part cap. The largest deck that fits is written and reads back; one slide
// more is refused with no bytes handed back, over a new or an existing deck.
TEST(PptxWrite, RefusesDecksTheReaderWouldRefuse) {
  auto deckOf = [](std::size_t slides, const char* notes) {
    Deck d;
    d.slides.resize(slides);
    for (auto& s : d.slides) {
      s.layout = "blank";
      s.notes = notes;
    }
    return d;
  };
  // A new deck has 22 parts besides its slides: 4 for the package and presentation, 12 for the
  // layouts, 4 for the two masters and 2 themes. 494 slides make 4 * 494 + 22 = 1998 parts, and
  // 495 make 2002.
  const std::size_t largest = 494;  // the largest deck with notes within 2,000 parts
  const std::string tooMany = "file is too large to convert: the written file would hold 2002 parts, the limit is 2000";
  Deck three = sampleDeck();
  // The slides of this deck are all replaced and its masters and layouts reused, so writing over
  // it ends with the same part count as a new deck.
  const std::string existing = *WriteDeck(&three, "", DefaultCaps);
  struct Case {
    const char* name;
    Deck deck;
    std::string existing;
    std::string want;  // "" when it is written
  } cases[] = {
      {"500 slides without notes", deckOf(500, ""), "", ""},
      {"the largest deck with notes", deckOf(largest, "n"), "", ""},
      {"one slide more", deckOf(largest + 1, "n"), "", tooMany},
      {"the largest deck over an existing deck", deckOf(largest, "n"), existing, ""},
      {"one slide more over an existing deck", deckOf(largest + 1, "n"), existing, tooMany},
  };
  for (const auto& c : cases) {
    auto out = WriteDeck(&c.deck, c.existing, DefaultCaps);
    if (c.want.empty()) {
      ASSERT_TRUE(out) << c.name << ": " << out.error().Message();
      auto back = ReadDeck(*out, DefaultCaps);
      ASSERT_TRUE(back) << c.name << ": " << back.error().Message();
      ASSERT_EQ(back->slides.size(), c.deck.slides.size()) << c.name;
      // The last slide is checked because it is the one a cut-off would lose.
      EXPECT_EQ(back->slides.back().notes, c.deck.slides.back().notes) << c.name;
    } else {
      ASSERT_FALSE(out) << c.name;
      EXPECT_EQ(out.error().Message(), c.want) << c.name;
      // Callers can tell a deck that is too large from other failures by the sentinel, without
      // comparing the message.
      EXPECT_TRUE(out.error().Is(ErrTooLarge)) << c.name;
    }
  }
}

}  // namespace
}  // namespace zz::interchange::ooxml
