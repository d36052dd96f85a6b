// The PPTX codec against the npm pptxgenjs producer and LibreOffice: slide
// texts read as LibreOffice renders them, and decks we write render one page
// per slide and pass a structural check.
#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

#include "internal/interchange/ooxml/pptx.h"
#include "internal/interchange/ooxml/testing/peers.h"

namespace zz::interchange::ooxml {
namespace {

using testing::ReadFile;
using testing::RunProducer;
using testing::RunPython;
using testing::ScratchDir;

// Checks the PPTX codec by passing decks through outside programs and comparing what comes back.
// Scripts and LibreOffice make the files, ReadDeck and WriteDeck work on them, and LibreOffice's
// PDF or flat ODF output is held against the model. The first test compares words page by page and
// then looks for leftovers after a shorter deck is written over a longer one; the second edits a
// single text or note and expects the rest of the dump to stay the same. Conversions name their
// output after the input's stem, so file and folder names must not clash.
const char* kProducer = R"JS(
const PptxGenJS = require('pptxgenjs');
const out = process.argv[1];
(async () => {
  const p = new PptxGenJS();
  p.layout = 'LAYOUT_WIDE';
  let s = p.addSlide();
  s.addText('Quarterly review', {x: 0.5, y: 0.5, w: 8, h: 1, fontSize: 32, bold: true});
  s.addText([{text: 'First point', options: {bullet: true}}, {text: 'Second point', options: {bullet: true}}], {x: 0.5, y: 2, w: 8, h: 2});
  s.addNotes('Remember the numbers');
  s = p.addSlide();
  s.addShape(p.ShapeType.rect, {x: 1, y: 1, w: 2, h: 1, fill: {color: 'FF0000'}});
  s.addText('Closing words', {x: 1, y: 3, w: 6, h: 1});
  await p.writeFile({fileName: out + '/producer.pptx'});
})().catch((e) => { console.error(e); process.exit(1); });
)JS";

// Every relationship target exists, every part has a content type, every
// layout relates to a master, notesSz is there, slide ids are unique from
// 256, and layout types come from the schema's list.
const char* kStructure = R"PY(
import sys, zipfile, posixpath
from lxml import etree
R = '{http://schemas.openxmlformats.org/package/2006/relationships}'
CT = '{http://schemas.openxmlformats.org/package/2006/content-types}'
P = '{http://schemas.openxmlformats.org/presentationml/2006/main}'
TYPES = {'title', 'tx', 'twoColTx', 'tbl', 'txAndChart', 'chartAndTx', 'dgm', 'chart', 'txAndClipArt', 'clipArtAndTx',
         'titleOnly', 'blank', 'txAndObj', 'objAndTx', 'objOnly', 'obj', 'txAndMedia', 'mediaAndTx', 'objOverTx',
         'txOverObj', 'txAndTwoObj', 'twoObjAndTx', 'twoObjOverTx', 'fourObj', 'vertTx', 'clipArtAndVertTx',
         'vertTitleAndTx', 'vertTitleAndTxOverChart', 'twoObj', 'objAndTwoObj', 'twoObjAndObj', 'cust', 'secHead',
         'twoTxTwoObj', 'objTx', 'picTx'}
for path in sys.argv[1:]:
    z = zipfile.ZipFile(path)
    names = set(z.namelist())
    ct = etree.fromstring(z.read('[Content_Types].xml'))
    defaults = {d.get('Extension').lower() for d in ct.iter(CT + 'Default')}
    overrides = {o.get('PartName').lstrip('/') for o in ct.iter(CT + 'Override')}
    for n in names:
        assert n in overrides or n.rsplit('.', 1)[-1].lower() in defaults, (path, 'no content type', n)
    for n in names:
        if not n.endswith('.rels'):
            continue
        base = posixpath.dirname(posixpath.dirname(n))
        for r in etree.fromstring(z.read(n)).iter(R + 'Relationship'):
            if r.get('TargetMode') == 'External':
                continue
            t = r.get('Target')
            target = t.lstrip('/') if t.startswith('/') else posixpath.normpath(posixpath.join(base, t))
            assert target in names, (path, n, 'dangling', t)
            if n.startswith('ppt/slideLayouts/_rels/'):
                pass
    for n in names:
        if n.startswith('ppt/slideLayouts/slideLayout') and n.endswith('.xml'):
            rels = etree.fromstring(z.read(posixpath.dirname(n) + '/_rels/' + posixpath.basename(n) + '.rels'))
            assert any(r.get('Type').endswith('/slideMaster') for r in rels.iter(R + 'Relationship')), (path, n)
            t = etree.fromstring(z.read(n)).get('type')
            assert t is None or t in TYPES, (path, n, t)
    pres = etree.fromstring(z.read('ppt/presentation.xml'))
    assert pres.find(P + 'notesSz') is not None, (path, 'notesSz')
    ids = [int(e.get('id')) for e in pres.iter(P + 'sldId')]
    assert len(ids) == len(set(ids)) and all(i >= 256 for i in ids), (path, ids)
print('ok')
)PY";

// Words of a text, without the bullet glyphs a renderer draws.
std::vector<std::string> words(std::string_view s) {
  // Splitting on white space makes the comparison blind to where the renderer wraps its lines.
  std::vector<std::string> out;
  std::istringstream in{std::string(s)};
  std::string w;
  while (in >> w) {
    // The bullet U+2022 takes three bytes in UTF-8, so three are erased for each one found. A
    // token that was nothing but a bullet becomes empty and is dropped below, while a bullet stuck
    // to a word leaves the word.
    for (std::size_t k; (k = w.find("\xE2\x80\xA2")) != std::string::npos;) w.erase(k, 3);
    if (!w.empty()) out.push_back(w);
  }
  return out;
}

// The words of each slide's text boxes, slide by slide.
std::vector<std::vector<std::string>> slideWords(const model::Deck& d) {
  std::vector<std::vector<std::string>> out;
  for (const auto& s : d.slides) {
    std::string text;
    for (const auto& e : s.elements) {
      for (const auto& p : e.paragraphs) {
        // Runs are joined with no separator, because a change of format can fall in the middle of
        // a word; the line feed after the paragraph keeps its last word apart from the next
        // paragraph's first.
        for (const auto& r : p.runs) text += r.text;
        text += "\n";
      }
    }
    // A slide without text still adds an empty list, so that slide and page indexes stay in step.
    out.push_back(words(text));
  }
  return out;
}

// The words of each PDF page, cut at form feeds: "a b\fc\f" gives {a, b} and {c}. Text after the
// last form feed is not counted as a page. When the extraction fails, the failure is recorded and
// no pages are returned.
std::vector<std::vector<std::string>> pdfPages(const std::filesystem::path& pdf) {
  auto text = testing::PdfText(pdf);
  // EXPECT is used because gtest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(text) << text.error().Message();
  std::vector<std::vector<std::string>> pages;
  std::string all = text ? *text : "";
  std::size_t start = 0;
  for (std::size_t ff; (ff = all.find('\f', start)) != std::string::npos; start = ff + 1) {
    pages.push_back(words(all.substr(start, ff - start)));
  }
  return pages;
}

// A three-slide deck with a different layout token on each slide. The first and third slides have
// notes, and the second has none but holds a shape without text, so both cases pass through the
// writer.
model::Deck ourDeck() {
  model::Deck d;
  auto textBox = [](std::vector<std::string> lines, std::int64_t y) {
    model::SlideElement el;
    el.kind = "textBox";
    // Positions and sizes are in EMU, 914400 to the inch, so this left edge is half an inch.
    el.xEmu = 457200;
    el.yEmu = y;
    el.widthEmu = 8000000;
    el.heightEmu = 1200000;
    for (auto& l : lines) {
      model::Paragraph p;
      model::Run r;
      r.text = l;
      // The model holds font sizes in points; the file format holds hundredths of a point.
      r.fontSize = 24;
      p.runs.push_back(r);
      el.paragraphs.push_back(p);
    }
    return el;
  };
  model::Slide a;
  a.layout = "title";
  a.elements = {textBox({"Deck written here"}, 500000), textBox({"with two lines"}, 2000000)};
  a.notes = "Notes for slide one";
  model::Slide b;
  b.layout = "titleOnly";
  model::SlideElement shape;
  shape.kind = "shape";
  shape.shapeType = "ellipse";
  shape.xEmu = shape.yEmu = 1000000;
  shape.widthEmu = shape.heightEmu = 1000000;
  shape.fillColor = "3366FF";
  b.elements = {textBox({"Second slide"}, 500000), shape};
  model::Slide c;
  c.layout = "blank";
  c.elements = {textBox({"Third and last"}, 500000)};
  c.notes = "Closing notes";
  d.slides = {a, b, c};
  return d;
}

// Builds five decks: the producer's, ours written new, ours after a trip through LibreOffice, the
// producer's written over itself, and three slides written over five. Later steps read the files
// of earlier ones, so a failed conversion or write ends the test at once.
TEST(PptxInterop, ProducersAndLibreOffice) {
  ScratchDir dir("zz-ooxml-pptx-peers");
  auto js = RunProducer(kProducer, {dir.path().string()});
  ASSERT_TRUE(js) << js.error().Message();
  // Our own deck through LibreOffice's presentation format and back.
  auto ours = ourDeck();
  auto fresh = WriteDeck(&ours, "", DefaultCaps);
  ASSERT_TRUE(fresh) << fresh.error().Message();
  testing::WriteFile(dir / "ours.pptx", *fresh);
  auto odp = testing::ConvertWithLibreOffice({dir / "ours.pptx"}, "odp", dir.path());
  ASSERT_TRUE(odp) << odp.error().Message();
  // The way back from odp produces another ours.pptx, which would overwrite our own file if it
  // went to the same folder.
  std::filesystem::create_directories(dir / "lo");
  auto back = testing::ConvertWithLibreOffice({dir / "ours.odp"}, "pptx:Impress MS PowerPoint 2007 XML", dir / "lo");
  ASSERT_TRUE(back) << back.error().Message();
  // The new name gives this deck a stem of its own, since the PDFs of all the decks later share
  // one folder.
  std::filesystem::rename(dir / "lo" / "ours.pptx", dir / "lo.pptx");

  // Written decks: new, over the producer's deck, and 3 slides over 5.
  auto producer = *ReadDeck(ReadFile(dir / "producer.pptx"), DefaultCaps);
  // The model is unchanged here, so the result should render the same words as the deck it is
  // written over.
  auto overProducer = WriteDeck(&producer, ReadFile(dir / "producer.pptx"), DefaultCaps);
  ASSERT_TRUE(overProducer) << overProducer.error().Message();
  auto loBytes = ReadFile(dir / "lo.pptx");
  auto five = ourDeck();
  // The added slides repeat the first and the third, which both have notes. The five-slide deck
  // thus has notes on slides 1, 3, 4 and 5, and the three-slide write that follows must drop notes
  // parts as well as slides.
  five.slides.push_back(five.slides[0]);
  five.slides.push_back(five.slides[2]);
  auto fiveBytes = WriteDeck(&five, loBytes, DefaultCaps);
  ASSERT_TRUE(fiveBytes) << fiveBytes.error().Message();
  // Written over the five-slide result, not as a new file, because the removal of surplus slides
  // is what is being tested.
  auto threeBytes = WriteDeck(&ours, *fiveBytes, DefaultCaps);
  ASSERT_TRUE(threeBytes) << threeBytes.error().Message();
  std::filesystem::create_directories(dir / "w");
  testing::WriteFile(dir / "w" / "fresh.pptx", *fresh);
  testing::WriteFile(dir / "w" / "overproducer.pptx", *overProducer);
  testing::WriteFile(dir / "w" / "three.pptx", *threeBytes);
  // Kept apart from the full list because the structural check below covers just the decks that
  // WriteDeck made, while the rendering check also takes the producer's and LibreOffice's files.
  std::vector<std::filesystem::path> written = {dir / "w" / "fresh.pptx", dir / "w" / "overproducer.pptx",
                                                dir / "w" / "three.pptx"};
  std::vector<std::filesystem::path> all = written;
  all.push_back(dir / "producer.pptx");
  all.push_back(dir / "lo.pptx");
  // Each PDF lands in this folder under its deck's stem, which is how the loop below finds it:
  // three.pptx becomes three.pdf.
  auto pdf = testing::ConvertWithLibreOffice(all, "pdf", dir / "w");
  ASSERT_TRUE(pdf) << pdf.error().Message();

  // Reader: each deck's slide texts, page by page, as LibreOffice renders them.
  for (const auto& path : all) {
    auto deck = ReadDeck(ReadFile(path), DefaultCaps);
    ASSERT_TRUE(deck) << path << ": " << deck.error().Message();
    auto pages = pdfPages(dir / "w" / (path.stem().string() + ".pdf"));
    // Comparing the whole nested list also checks the number of pages and the order of the text,
    // so a lost or added slide fails here too.
    EXPECT_EQ(pages, slideWords(*deck)) << path;
  }
  auto lo = *ReadDeck(loBytes, DefaultCaps);
  // This markup was written by LibreOffice, so these checks show that the reader finds notes and a
  // layout token in a form other than our writer's own.
  ASSERT_EQ(lo.slides.size(), 3u);
  EXPECT_EQ(lo.slides[0].notes, "Notes for slide one");
  EXPECT_EQ(lo.slides[1].layout, "titleOnly");

  // Notes pages show the notes.
  std::filesystem::create_directories(dir / "n");
  // The filter options after the colon ask the PDF export for notes pages alone. A separate folder
  // is used because fresh.pdf already exists next to the decks.
  auto notes =
      testing::ConvertWithLibreOffice({dir / "w" / "fresh.pptx"},
                                      "pdf:impress_pdf_Export:{\"ExportNotesPages\":{\"type\":\"boolean\",\"value\":"
                                      "\"true\"},\"ExportOnlyNotesPages\":{\"type\":\"boolean\",\"value\":\"true\"}}",
                                      dir / "n");
  ASSERT_TRUE(notes) << notes.error().Message();
  auto notesText = testing::PdfText(dir / "n" / "fresh.pdf");
  ASSERT_TRUE(notesText);
  // Looks for the notes inside the page text, since a notes page may show other text beside them.
  EXPECT_NE(notesText->find("Notes for slide one"), std::string::npos) << *notesText;
  EXPECT_NE(notesText->find("Closing notes"), std::string::npos);

  // 3 slides over 5: slides 4 and 5 with their notes and overrides gone,
  // masters and theme still referenced.
  auto three = *Open(*threeBytes, DefaultCaps);
  // The package is opened directly because ReadDeck follows the slide list and would not notice a
  // slide part left behind without an entry there.
  EXPECT_FALSE(three.Has("ppt/slides/slide4.xml"));
  EXPECT_FALSE(three.Has("ppt/slides/slide5.xml"));
  EXPECT_FALSE(three.Has("ppt/notesSlides/notesSlide4.xml"));
  // An override left for a removed slide would declare a content type for a part that is no longer
  // in the package.
  EXPECT_EQ(std::string(three.Part("[Content_Types].xml")).find("slide5.xml"), std::string::npos);
  auto structure = RunPython(kStructure, {written[0].string(), written[1].string(), written[2].string()});
  ASSERT_TRUE(structure) << structure.error().Message();
  // A failed assertion in the script ends it before it prints, so this exact output means that
  // every deck passed.
  EXPECT_EQ(*structure, "ok\n");
}

// A deck made by pptxgenjs with what the model cannot show: a hidden
// slide, a slide background and a rotated text box.
const char* kFormattedProducer = R"JS(
const PptxGenJS = require('pptxgenjs');
(async () => {
  const p = new PptxGenJS();
  p.layout = 'LAYOUT_WIDE';
  const s = p.addSlide();
  s.background = {color: '112233'};
  s.addText('Turned words', {x: 1, y: 1, w: 4, h: 1, rotate: 45, align: 'center'});
  s.addText('Straight words', {x: 1, y: 4, w: 4, h: 1});
  s.addNotes('Say hello');
  const hidden = p.addSlide();
  hidden.hidden = true;
  hidden.addText('Backstage', {x: 1, y: 1, w: 4, h: 1});
  await p.writeFile({fileName: process.argv[1]});
})().catch((e) => { console.error(e); process.exit(1); });
)JS";

// Each page of a flat ODF presentation as LibreOffice finds it: its
// visibility, its background and its frames' transforms and texts.
const char* kPagesDump = R"PY(
import sys
from lxml import etree
ns = {'draw': 'urn:oasis:names:tc:opendocument:xmlns:drawing:1.0', 'style': 'urn:oasis:names:tc:opendocument:xmlns:style:1.0',
      'presentation': 'urn:oasis:names:tc:opendocument:xmlns:presentation:1.0', 'svg': 'urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0'}
doc = etree.parse(sys.argv[1])
styles = {s.get('{%s}name' % ns['style']): s for s in doc.iter('{%s}style' % ns['style'])}
def page(name):
    s = styles.get(name)
    p = s.find('style:drawing-page-properties', ns) if s is not None else None
    if p is None:
        return ''
    get = lambda attr: p.get('{%s}%s' % (ns[attr.split(':')[0]], attr.split(':')[1]))
    return '%s %s %s' % (get('presentation:visibility'), get('draw:fill'), get('draw:fill-color'))
for pg in doc.iter('{%s}page' % ns['draw']):
    print('PAGE', page(pg.get('{%s}style-name' % ns['draw'])))
    for f in pg:
        if etree.QName(f).localname in ('frame', 'custom-shape'):
            print(' ', f.get('{%s}transform' % ns['draw']), ''.join(f.itertext()).strip())
)PY";

// Converts a deck to flat ODF and returns the dump of its pages, or an empty string after
// recording a failure. Each call is given its own work folder, where the converted file keeps the
// deck's stem: before/deck.fodp for deck.pptx.
std::string pagesFound(const std::filesystem::path& pptx, const std::filesystem::path& work) {
  std::filesystem::create_directories(work);
  auto fodp = testing::ConvertWithLibreOffice({pptx}, "fodp", work);
  EXPECT_TRUE(fodp) << fodp.error().Message();
  auto dumped = RunPython(kPagesDump, {(work / pptx.filename()).replace_extension(".fodp").string()});
  EXPECT_TRUE(dumped) << dumped.error().Message();
  return dumped ? *dumped : "";
}

// Takes LibreOffice's view of the untouched deck as the reference, then makes each edit on its own
// copy of the model and compares the dump of the written file with that reference.
TEST(PptxInterop, EditsKeepWhatLibreOfficeFindsOnTheSlides) {
  ScratchDir dir("zz-ooxml-pptx-formats");
  auto js = RunProducer(kFormattedProducer, {(dir / "deck.pptx").string()});
  ASSERT_TRUE(js) << js.error().Message();
  const std::string bytes = ReadFile(dir / "deck.pptx");
  const std::string found = pagesFound(dir / "deck.pptx", dir / "before");
  // These three checks make sure that the hidden slide, the rotation and the background show in
  // the reference. Without them, a feature missing both before and after the edit would pass as
  // kept.
  ASSERT_NE(found.find("PAGE hidden"), std::string::npos) << found;
  ASSERT_NE(found.find("rotate"), std::string::npos) << found;
  // None is what Python prints for an absent visibility attribute, so this is the slide that is
  // shown.
  ASSERT_NE(found.find("PAGE None solid #112233"), std::string::npos) << found;

  auto deck = ReadDeck(bytes, DefaultCaps);
  ASSERT_TRUE(deck) << deck.error().Message();
  // The notes edited; then the rotated box's text.
  model::Deck notes = *deck;
  // The dump prints frames and custom shapes standing directly on a page, not its notes, so the
  // expected dump for this edit is the reference unchanged.
  notes.slides[0].notes = "Say goodbye";
  model::Deck text = *deck;
  for (auto& el : text.slides[0].elements) {
    // The first run can be read without a check because the reader drops paragraphs that have no
    // runs.
    if (!el.paragraphs.empty() && el.paragraphs[0].runs[0].text == "Turned words") {
      el.paragraphs[0].runs[0].text = "Turned, edited";
    }
  }
  std::string wantText = found;
  // "Turned words" is 12 characters long. Only the text changes in the expected dump, so the box
  // must keep its transform.
  wantText.replace(wantText.find("Turned words"), 12, "Turned, edited");
  for (const auto& [name, model, want] :
       {std::tuple<const char*, model::Deck*, std::string>{"notes", &notes, found}, {"text", &text, wantText}}) {
    // Both models are written over the original bytes, not over each other's result, so a
    // difference can be traced to one edit.
    auto written = WriteDeck(model, bytes, DefaultCaps);
    ASSERT_TRUE(written) << name << ": " << written.error().Message();
    const auto path = dir / (std::string(name) + ".pptx");
    testing::WriteFile(path, *written);
    EXPECT_EQ(pagesFound(path, dir / name), want) << name;
    auto structure = RunPython(kStructure, {path.string()});
    ASSERT_TRUE(structure) << structure.error().Message();
    EXPECT_EQ(*structure, "ok\n") << name;
  }
  // The dump leaves notes out, so the edited note is confirmed by reading the written file back.
  EXPECT_EQ(ReadDeck(ReadFile(dir / "notes.pptx"), DefaultCaps)->slides[0].notes, "Say goodbye");
}
}  // namespace
}  // namespace zz::interchange::ooxml
