// The DOCX codec against python-docx, the npm docx producer and LibreOffice:
// files they make read as python-docx reads them, and files we write open in
// LibreOffice and read back in python-docx.
#include <gtest/gtest.h>

#include <cstring>

#include "internal/interchange/ooxml/docx.h"
#include "internal/interchange/ooxml/testing/peers.h"

namespace zz::interchange::ooxml {
namespace {

using testing::ReadFile;
using testing::RunProducer;
using testing::RunPython;
using testing::ScratchDir;

// A tiny valid PNG made by the script itself.
const char* kPythonFixture = R"PY(
import sys, struct, zlib, docx
from docx.enum.section import WD_ORIENT
from docx.enum.text import WD_BREAK
from docx.oxml.ns import qn
from docx.oxml import OxmlElement
from docx.shared import Pt, Inches
out = sys.argv[1]
def png():
    raw = b'\x00\xff\x00\x00' * 1
    chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 1, 1, 8, 2, 0, 0, 0)) + \
        chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
open(out + '/pixel.png', 'wb').write(png())
d = docx.Document()
d.add_heading('Report title', 0)
d.add_heading('Section one', 1)
p = d.add_paragraph()
r = p.add_run('Bold ')
r.bold = True
r = p.add_run('italic ')
r.italic = True
r = p.add_run('underlined sized')
r.underline = True
r.font.size = Pt(14)
r = p.add_run(' calibri')
r.font.name = 'Calibri'
d.add_paragraph('First bullet', style='List Bullet')
d.add_paragraph('Second bullet', style='List Bullet')
d.add_paragraph('First number', style='List Number')
t = d.add_table(rows=3, cols=3)
for i, row in enumerate(t.rows):
    for j, cell in enumerate(row.cells):
        cell.text = 'c%d%d' % (i, j)
t.cell(2, 0).merge(t.cell(2, 1))
d.add_picture(out + '/pixel.png', width=Inches(1))
p = d.add_paragraph('Link: ')
rid = d.part.relate_to('https://example.com/page', 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink', is_external=True)
h = OxmlElement('w:hyperlink')
h.set(qn('r:id'), rid)
hr = OxmlElement('w:r')
ht = OxmlElement('w:t')
ht.text = 'example'
hr.append(ht)
h.append(hr)
p._p.append(h)
d.add_paragraph().add_run().add_break(WD_BREAK.PAGE)
d.add_paragraph('After the break')
s = d.add_section()
s.orientation = WD_ORIENT.LANDSCAPE
s.page_width, s.page_height = s.page_height, s.page_width
d.add_paragraph('Landscape text')
d.sections[0].header.paragraphs[0].text = 'Header words'
d.sections[0].footer.paragraphs[0].text = 'Footer words'
d.save(out + '/python.docx')
)PY";

// It reads pixel.png, which the Python fixture writes, so that script has to run first in the same
// directory. Run sizes in this library are half-points: 28 comes out as 14 points. Lists are
// numbered on the paragraphs themselves, not through a style, which gives the reader the other way
// of marking a list.
const char* kNodeFixture = R"JS(
const fs = require('fs');
const docx = require('docx');
const out = process.argv[1];
const png = fs.readFileSync(out + '/pixel.png');
(async () => {
  const d = new docx.Document({
    numbering: {config: [{reference: 'nums', levels: [{level: 0, format: docx.LevelFormat.DECIMAL, text: '%1.'}]}]},
    sections: [{children: [
      new docx.Paragraph({heading: docx.HeadingLevel.HEADING_1, children: [new docx.TextRun('Node heading')]}),
      new docx.Paragraph({children: [new docx.TextRun({text: 'bold', bold: true}), new docx.TextRun({text: ' it', italics: true, size: 28, font: 'Verdana'})]}),
      new docx.Paragraph({text: 'Bulleted', bullet: {level: 0}}),
      new docx.Paragraph({text: 'Numbered', numbering: {reference: 'nums', level: 0}}),
      new docx.Table({rows: [new docx.TableRow({children: [
        new docx.TableCell({children: [new docx.Paragraph('t1')]}),
        new docx.TableCell({children: [new docx.Paragraph('t2')]})]})]}),
      new docx.Paragraph({children: [new docx.ExternalHyperlink({link: 'https://example.org/', children: [new docx.TextRun('a link')]})]}),
      new docx.Paragraph({children: [new docx.PageBreak()]}),
      new docx.Paragraph({children: [new docx.ImageRun({type: 'png', data: png, transformation: {width: 20, height: 20}})]}),
      new docx.Paragraph('Last'),
    ]}]});
  fs.writeFileSync(out + '/node.docx', await docx.Packer.toBuffer(d));
})().catch((e) => { console.error(e); process.exit(1); });
)JS";

// What python-docx reads of a file: per paragraph of the body (pictures and
// page breaks alone left out), the text and each run's bold, italic,
// underline and size; the table cells; the fonts outside the shared set.
const char* kPythonReading = R"PY(
import sys, docx, docx.table, docx.text.paragraph
from docx.text.run import Run
from docx.oxml.ns import qn
allowed = {'arial', 'times new roman', 'georgia', 'verdana', 'courier new'}
d = docx.Document(sys.argv[1])
fonts = set()
def runs(p):
    return [Run(r, p) for r in p._p.xpath('./w:r | ./w:hyperlink/w:r | ./w:ins/w:r')]
def flag(v):
    return '1' if v else '0'
def show(p):
    rs = runs(p)
    for r in rs:
        if r.font.name: fonts.add(r.font.name)
    has_text = p._p.xpath('.//w:t') != []
    if not has_text and (p._p.xpath('.//w:drawing') or p._p.xpath('.//w:br[@w:type="page"]')):
        return None
    parts = []
    for r in rs:
        text = ''.join(t.text or '' for t in r._r.xpath('./w:t'))
        if not text and not r._r.xpath('./w:tab | ./w:br[not(@w:type="page")]'):
            continue
        size = r.font.size.pt if r.font.size else 0
        parts.append('%s|%s%s%s|%g' % (r.text.replace('\n', '\\n'), flag(r.bold), flag(r.italic), flag(r.underline), size))
    return ' '.join(parts)
for el in d.element.body.iterchildren():
    if el.tag == qn('w:p'):
        s = show(docx.text.paragraph.Paragraph(el, d))
        if s is not None:
            print('P ' + s)
    elif el.tag == qn('w:tbl'):
        t = docx.table.Table(el, d)
        for row in t._tbl.tr_lst:
            for tc in row.tc_lst:
                for p in tc.xpath('./w:p'):
                    show(docx.text.paragraph.Paragraph(p, d))
                print('C ' + ' '.join(docx.text.paragraph.Paragraph(p, d).text for p in tc.xpath('./w:p')))
print('F ' + ','.join(sorted(f for f in fonts if f.lower() not in allowed)))
)PY";

// Prints a document in the very format kPythonReading prints, so the two can be compared as whole
// strings. A run is its text, three flags for bold, italic and underline, and its size: "Bold " in
// bold with no size of its own gives "Bold |100|0". Blocks with neither a paragraph nor a table,
// such as pictures and page breaks, print nothing, as the script skips them too. A change to one
// format needs the same change in the other.
std::string ourReading(const model::Document& d) {
  std::string out;
  auto show = [](const model::Paragraph& p) {
    std::string s;
    for (const auto& r : p.runs) {
      std::string text = r.text;
      // A line break becomes a backslash and an n, as in the script, so that a paragraph stays on
      // one line. The loop ends because the replacement holds no line break.
      for (std::size_t k; (k = text.find('\n')) != std::string::npos;) text.replace(k, 1, "\\n");
      if (!s.empty()) s += " ";
      // The {:g} format drops trailing zeros like Python's %g, so 14.0 prints as 14 on both sides.
      s += text + "|" + (r.bold ? "1" : "0") + (r.italic ? "1" : "0") + (r.underline ? "1" : "0") + "|" +
           fmt::format("{:g}", r.fontSize);
    }
    return s;
  };
  for (const auto& b : d.blocks) {
    if (b.paragraph) out += "P " + show(*b.paragraph) + "\n";
    if (b.table) {
      for (const auto& row : b.table->rows) {
        for (const auto& cell : row.cells) {
          // Cell text is the bare text of the runs, with one space between paragraphs and no
          // formats, to match the script's cell lines.
          std::string text;
          for (std::size_t i = 0; i < cell.paragraphs.size(); ++i) {
            if (i) text += " ";
            for (const auto& r : cell.paragraphs[i].runs) text += r.text;
          }
          out += "C " + text + "\n";
        }
      }
    }
  }
  // The script sorts its font names, so d.fonts must already be in that order for the strings to
  // match; it is not sorted here.
  std::string fonts;
  for (const auto& f : d.fonts) fonts += (fonts.empty() ? "" : ",") + f;
  return out + "F " + fonts + "\n";
}

// Shares one scratch directory among the tests of the suite. It starts with three files:
// python.docx, node.docx, and lo.docx, which is python.docx sent through LibreOffice. Tests add
// their own files beside them under names of their own, such as w, formats, visible and
// lists.docx, and must leave the three sources as they are, because another test may read them
// later.
class DocxInterop : public ::testing::Test {
 protected:
  // The order matters: the Python script leaves pixel.png for the Node script and python.docx for
  // LibreOffice. ASSERT returns from this function at the first failure, so the later files are
  // then not made.
  static void SetUpTestSuite() {
    dir = new ScratchDir("zz-ooxml-docx-peers");
    auto py = RunPython(kPythonFixture, {dir->path().string()});
    ASSERT_TRUE(py) << py.error().Message();
    auto js = RunProducer(kNodeFixture, {dir->path().string()});
    ASSERT_TRUE(js) << js.error().Message();
    // Through LibreOffice and back: another producer's layout of the same content.
    auto lo = testing::ConvertWithLibreOffice({*dir / "python.docx"}, "odt", dir->path());
    ASSERT_TRUE(lo) << lo.error().Message();
    // The second conversion names its result python.docx, the name of the source file, so it goes
    // to a directory of its own and is then renamed to lo.docx.
    std::filesystem::create_directories(*dir / "lo");
    lo = testing::ConvertWithLibreOffice({*dir / "python.odt"}, "docx:MS Word 2007 XML", *dir / "lo");
    ASSERT_TRUE(lo) << lo.error().Message();
    std::filesystem::rename(*dir / "lo" / "python.docx", *dir / "lo.docx");
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static ScratchDir* dir;
};
ScratchDir* DocxInterop::dir = nullptr;

TEST_F(DocxInterop, ReadsWhatPythonDocxReads) {
  for (const char* name : {"python.docx", "node.docx", "lo.docx"}) {
    auto doc = ReadDocument(ReadFile(*dir / name), DefaultCaps);
    ASSERT_TRUE(doc) << name << ": " << doc.error().Message();
    auto peer = RunPython(kPythonReading, {(*dir / name).string()});
    ASSERT_TRUE(peer) << peer.error().Message();
    EXPECT_EQ(ourReading(*doc), *peer) << name;
  }
  auto doc = *ReadDocument(ReadFile(*dir / "python.docx"), DefaultCaps);
  std::string kinds;
  for (const auto& b : doc.blocks) kinds += b.kind + " ";
  EXPECT_NE(kinds.find("image"), std::string::npos) << kinds;
  EXPECT_NE(kinds.find("pageBreak"), std::string::npos) << kinds;
  // The fixture names a font on one run only, ' calibri', and Calibri is not in the shared set.
  // Fonts of the set, such as Verdana in node.docx, are not listed.
  EXPECT_EQ(doc.fonts, (std::vector<std::string>{"Calibri"}));
  // The tokens name things in the file beyond the model: the added section, its landscape page and
  // the merged cells of the last table row. The script adds no custom XML, so customXml comes from
  // python-docx's template.
  for (const char* token : {"section:breaks", "section:landscape", "tableMerge", "customXml"}) {
    EXPECT_NE(std::find(doc.outside.begin(), doc.outside.end(), token), doc.outside.end()) << token;
  }
  bool link = false;
  for (const auto& b : doc.blocks) {
    if (!b.paragraph) continue;
    for (const auto& r : b.paragraph->runs) link = link || r.link == "https://example.com/page";
  }
  EXPECT_TRUE(link);
  // python-docx lists through paragraph styles; the npm producer numbers
  // paragraphs directly.
  for (const auto& [name, want] : {std::pair<const char*, const char*>{"python.docx", "bullet bullet ordered "},
                                   {"node.docx", "bullet ordered "}}) {
    // Kinds are joined in body order, so both a missed list paragraph and a wrong order change the
    // string. Paragraphs without a list kind are skipped.
    auto listed = *ReadDocument(ReadFile(*dir / name), DefaultCaps);
    std::string lists;
    for (const auto& b : listed.blocks) {
      if (b.paragraph && !b.paragraph->listKind.empty()) lists += b.paragraph->listKind + " ";
    }
    EXPECT_EQ(lists, want) << name;
  }
}

// The model the writing test starts from. Its order is fixed by the checks that use it: the
// expected texts are searched for in this order, and the python-docx script takes paragraphs 0 and
// 1 as the styled ones, 2 as the one with runs, and 3 and 4 as the list items. Adding or moving a
// block means changing those too.
model::Document richModel() {
  model::Document d;
  auto para = [](std::string text, std::string style = "") {
    model::Paragraph p;
    p.styleId = std::move(style);
    model::Run r;
    r.text = std::move(text);
    p.runs.push_back(r);
    return p;
  };
  auto block = [](model::Paragraph p) {
    model::Block b;
    b.kind = "paragraph";
    b.paragraph = std::move(p);
    return b;
  };
  d.blocks.push_back(block(para("Written title", "Title")));
  d.blocks.push_back(block(para("Written heading", "Heading1")));
  // Three runs make the one text "Plain start bold part linked words"; the spaces sit at the end
  // of the first run and the start of the last.
  auto styled = para("Plain start ");
  model::Run bold;
  bold.text = "bold part";
  bold.bold = true;
  bold.fontSize = 16;
  model::Run linked;
  linked.text = " linked words";
  linked.link = "https://example.net/target";
  styled.runs.push_back(bold);
  styled.runs.push_back(linked);
  d.blocks.push_back(block(styled));
  auto bullet = para("Written bullet");
  bullet.listKind = "bullet";
  auto number = para("Written number");
  number.listKind = "ordered";
  // Levels count from 0, so this is the second level and is read back as ilvl 1.
  number.listLevel = 1;
  d.blocks.push_back(block(bullet));
  d.blocks.push_back(block(number));
  model::Block table;
  table.kind = "table";
  table.table = model::Table{};
  // Widths are in points. python-docx reports them in EMU, 12700 to a point, so 120 and 240 read
  // back as 1524000 and 3048000.
  table.table->colWidthsPt = {120, 240};
  table.table->headerRows = 1;
  table.table->rows = {
      model::TableRow{{model::TableCell{"DDDDDD", {para("Head A")}}, model::TableCell{"", {para("Head B")}}}},
      model::TableRow{{model::TableCell{"", {para("Cell one")}}, model::TableCell{"", {para("Cell two")}}}}};
  d.blocks.push_back(table);
  model::Block br;
  br.kind = "pageBreak";
  d.blocks.push_back(br);
  d.blocks.push_back(block(para("Final words")));
  return d;
}

// Writes three files: fresh from the model alone, into from the same model over python.docx, and
// overnode from node.docx read and written back without a change. LibreOffice turns each into text
// and PDF, and python-docx then reads the structure of the first two.
TEST_F(DocxInterop, WrittenFilesOpenInLibreOfficeAndPythonDocx) {
  auto model = richModel();
  auto fresh = WriteDocument(&model, "", DefaultCaps);
  ASSERT_TRUE(fresh) << fresh.error().Message();
  // Writing over python.docx puts the model's content in its body but must keep the header and
  // footer of the package; the check on into.pdf below rests on this.
  auto into = WriteDocument(&model, ReadFile(*dir / "python.docx"), DefaultCaps);
  ASSERT_TRUE(into) << into.error().Message();
  auto roundTrip = ReadDocument(ReadFile(*dir / "node.docx"), DefaultCaps);
  ASSERT_TRUE(roundTrip);
  auto overNode = WriteDocument(&*roundTrip, ReadFile(*dir / "node.docx"), DefaultCaps);
  ASSERT_TRUE(overNode) << overNode.error().Message();
  std::filesystem::create_directories(*dir / "w");
  testing::WriteFile(*dir / "w" / "fresh.docx", *fresh);
  testing::WriteFile(*dir / "w" / "into.docx", *into);
  testing::WriteFile(*dir / "w" / "overnode.docx", *overNode);
  // All three go to LibreOffice in one call per format, and the results take the inputs' names in
  // the same directory: w/into.docx gives w/into.txt and w/into.pdf.
  std::vector<std::filesystem::path> files = {*dir / "w" / "fresh.docx", *dir / "w" / "into.docx",
                                              *dir / "w" / "overnode.docx"};
  auto txt = testing::ConvertWithLibreOffice(files, "txt:Text (encoded):UTF8", *dir / "w");
  ASSERT_TRUE(txt) << txt.error().Message();
  auto pdf = testing::ConvertWithLibreOffice(files, "pdf", *dir / "w");
  ASSERT_TRUE(pdf) << pdf.error().Message();

  // Every paragraph and cell text of the model, in order.
  std::vector<std::string> expected = {"Written title",  "Written heading", "Plain start bold part linked words",
                                       "Written bullet", "Written number",  "Head A",
                                       "Head B",         "Cell one",        "Cell two",
                                       "Final words"};
  for (const char* name : {"fresh", "into"}) {
    auto text = ReadFile(*dir / "w" / (std::string(name) + ".txt"));
    // Searching on from the end of the last match checks the order as well as the presence of each
    // text.
    std::size_t at = 0;
    for (const auto& want : expected) {
      auto found = text.find(want, at);
      ASSERT_NE(found, std::string::npos) << name << ": " << want << " after " << at << " in\n" << text;
      at = found + want.size();
    }
    // These words stand after the page break, so finding them in the PDF shows that the content
    // behind the break is laid out.
    auto pages = testing::PdfText(*dir / "w" / (std::string(name) + ".pdf"));
    ASSERT_TRUE(pages) << pages.error().Message();
    EXPECT_NE(pages->find("Final words"), std::string::npos) << name;
  }
  // The model sets no header or footer, so these words can only have come from python.docx's own
  // parts.
  auto intoPdf = testing::PdfText(*dir / "w" / "into.pdf");
  EXPECT_NE(intoPdf->find("Header words"), std::string::npos) << *intoPdf;
  EXPECT_NE(intoPdf->find("Footer words"), std::string::npos) << *intoPdf;
  auto nodeTxt = ReadFile(*dir / "w" / "overnode.txt");
  EXPECT_NE(nodeTxt.find("Node heading"), std::string::npos) << nodeTxt;

  // python-docx reads back styles, runs, link targets, widths, header rows and lists.
  auto back = RunPython(R"PY(
import sys, docx
from docx.oxml.ns import qn
for path in sys.argv[1:]:
    d = docx.Document(path)
    ps = d.paragraphs
    print('styles', ps[0].style.style_id, ps[1].style.style_id)
    print('runs', [(r.text, bool(r.bold), r.font.size.pt if r.font.size else 0) for r in ps[2].runs])
    rels = d.part.rels
    links = [rels[h.get(qn('r:id'))].target_ref for h in ps[2]._p.xpath('./w:hyperlink')]
    print('links', links)
    print('lists', [(p._p.pPr.numPr.ilvl.val, p._p.pPr.numPr.numId.val) for p in ps[3:5]])
    t = d.tables[0]
    print('widths', [c.w for c in t._tbl.tblGrid.gridCol_lst])
    print('header', [bool(r._tr.trPr is not None and r._tr.trPr.find(qn('w:tblHeader')) is not None) for r in t.rows])
)PY",
                        {(*dir / "w" / "fresh.docx").string(), (*dir / "w" / "into.docx").string()});
  ASSERT_TRUE(back) << back.error().Message();
  // The expected script output for one file; only the line with the list ids differs between the
  // two. The linked run is missing from the runs line because python-docx's paragraph.runs holds
  // only the direct runs, not those inside a hyperlink, so its target is checked on the links
  // line.
  auto block = [](const char* numIds) {
    return std::string(
               "styles Title Heading1\n"
               "runs [('Plain start ', False, 0), ('bold part', True, 16.0)]\n"
               "links ['https://example.net/target']\n") +
           numIds +
           "widths [1524000, 3048000]\n"
           "header [True, False]\n";
  };
  // A new file uses the fixed lists; python-docx's template has its own.
  auto idsOf = [&](const std::string& bytes) {
    // The ids come from the numbering part of the written file, so the expectation holds for
    // whatever ids python-docx's template defines. The bullet is expected at level 0 and the
    // ordered item at level 1, as the model sets them.
    auto pkg = Open(bytes, DefaultCaps);
    auto ids = smallestNumberingIDs(parseNumberingKinds(pkg->Part("word/numbering.xml")));
    return "lists [(0, " + ids.bullet + "), (1, " + ids.ordered + ")]\n";
  };
  EXPECT_EQ(*back, block(idsOf(*fresh).c_str()) + block(idsOf(*into).c_str()));
  // The comparison above finds its ids with the library's own parser. This one pins the values for
  // a new file: 1 for bullets and 2 for ordered lists.
  EXPECT_EQ(idsOf(*fresh), "lists [(0, 1), (1, 2)]\n");
}

// A document LibreOffice makes with formats the model cannot show on its
// paragraphs, runs and page.
const char* kFormatsFodt = R"FODT(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:loext="urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>
<style:style style:name="P1" style:family="paragraph" style:master-page-name="Standard"><style:paragraph-properties fo:margin-left="2cm" fo:text-indent="-1cm" style:page-number="5"/></style:style>
<style:style style:name="P2" style:family="paragraph"><style:paragraph-properties fo:border="0.5pt solid #ff0000" fo:padding="0.1cm"/></style:style>
<style:style style:name="P3" style:family="paragraph"><style:paragraph-properties fo:background-color="#dddddd"/></style:style>
<style:style style:name="P4" style:family="paragraph"><style:paragraph-properties><style:tab-stops><style:tab-stop style:position="4cm"/></style:tab-stops></style:paragraph-properties></style:style>
<style:style style:name="P5" style:family="paragraph"><style:paragraph-properties fo:keep-with-next="always"/></style:style>
<style:style style:name="T1" style:family="text"><style:text-properties fo:font-variant="small-caps"/></style:style>
<style:style style:name="T2" style:family="text"><style:text-properties fo:letter-spacing="0.1cm"/></style:style>
<style:style style:name="T3" style:family="text"><style:text-properties style:text-underline-style="solid" style:text-underline-type="double" style:text-underline-width="auto" style:text-underline-color="font-color"/></style:style>
<style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm" style:num-format="i" fo:margin-top="2cm" fo:margin-bottom="2cm" fo:margin-left="2cm" fo:margin-right="2cm" fo:border="0.5pt solid #0000ff" fo:padding="0.2cm" loext:margin-gutter="1cm" style:layout-grid-mode="line" style:layout-grid-lines="40" style:layout-grid-base-height="0.6cm" style:layout-grid-ruby-height="0cm" style:layout-grid-color="#c0c0c0" style:layout-grid-display="true" style:layout-grid-print="false"/>
<style:header-style><style:header-footer-properties fo:min-height="0cm" fo:margin-bottom="0.8cm"/></style:header-style>
<style:footer-style><style:header-footer-properties fo:min-height="0cm" fo:margin-top="0.9cm"/></style:footer-style></style:page-layout>
</office:automatic-styles>
<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1"><style:header><text:p>Head</text:p></style:header><style:footer><text:p>Foot</text:p></style:footer></style:master-page></office:master-styles>
<office:body><office:text>
<text:p text:style-name="P1">Hanging indent</text:p>
<text:p text:style-name="P2">Bordered</text:p>
<text:p text:style-name="P3">Shaded</text:p>
<text:p text:style-name="P4">Tab<text:tab/>stop</text:p>
<text:p text:style-name="P5">Keep with next</text:p>
<text:p><text:span text:style-name="T1">Small caps</text:span></text:p>
<text:p><text:span text:style-name="T2">Letter spacing</text:span></text:p>
<text:p><text:span text:style-name="T3">Double underline</text:span></text:p>
<text:p>The last paragraph</text:p>
</office:text></office:body></office:document>
)FODT";

// Each paragraph's text with the paragraph and text formats LibreOffice
// finds for it, and the page's, from a flat ODF document.
const char* kFormatsDump = R"PY(
import sys
from lxml import etree
ns = {'office': 'urn:oasis:names:tc:opendocument:xmlns:office:1.0',
      'style': 'urn:oasis:names:tc:opendocument:xmlns:style:1.0', 'text': 'urn:oasis:names:tc:opendocument:xmlns:text:1.0'}
def props(el):
    if el is None:
        return ''
    out = []
    for child in el:
        tag = etree.QName(child).localname
        if tag.endswith('properties'):
            out.append(tag + '{' + ' '.join('%s=%s' % (etree.QName(k).localname, v) for k, v in sorted(child.attrib.items())) + '}')
            for t in child.iter('{%s}tab-stop' % ns['style']):
                out.append('tab{' + ' '.join('%s=%s' % (etree.QName(k).localname, v) for k, v in sorted(t.attrib.items())) + '}')
    return ' '.join(out)
doc = etree.parse(sys.argv[1])
styles = {s.get('{%s}name' % ns['style']): s for s in doc.iterfind('.//style:style', ns)}
for p in doc.iterfind('.//office:body//text:p', ns):
    spans = [props(styles.get(sp.get('{%s}style-name' % ns['text']))) for sp in p.iterfind('.//text:span', ns)]
    print('P', ''.join(p.itertext()), '|', props(styles.get(p.get('{%s}style-name' % ns['text']))), '|', ' '.join(spans))
for pl in doc.iterfind('.//style:page-layout', ns):
    print('PAGE', props(pl))
    for hf in pl:
        if etree.QName(hf).localname in ('header-style', 'footer-style'):
            print(etree.QName(hf).localname, props(hf))
)PY";

// What LibreOffice finds in a .docx: converted to flat ODF, then dumped.
std::string formatsFound(const std::filesystem::path& docx, const std::filesystem::path& work) {
  // The converted file takes the name of the .docx, so lo/formats.docx with the work directory
  // "before" is read from before/formats.fodt. The function returns a value, which rules out
  // ASSERT; a failed dump is recorded by EXPECT and gives an empty string, which then fails the
  // caller's check too.
  std::filesystem::create_directories(work);
  auto fodt = testing::ConvertWithLibreOffice({docx}, "fodt", work);
  EXPECT_TRUE(fodt) << fodt.error().Message();
  auto dumped = RunPython(kFormatsDump, {(work / docx.filename()).replace_extension(".fodt").string()});
  EXPECT_TRUE(dumped) << dumped.error().Message();
  return dumped ? *dumped : "";
}

// Uses LibreOffice's own view of the formats as the yardstick. The flat ODF source becomes a
// .docx, and the dump of that file is the baseline; each case then edits text, writes the file and
// dumps it again. The new dump must equal the baseline apart from the edited texts, so a lost
// paragraph, text or page format that the dump prints shows up as a difference.
TEST_F(DocxInterop, EditsKeepTheFormatsLibreOfficeFinds) {
  const auto work = *dir / "formats";
  std::filesystem::create_directories(work / "lo");
  testing::WriteFile(work / "formats.fodt", kFormatsFodt);
  auto made = testing::ConvertWithLibreOffice({work / "formats.fodt"}, "docx:MS Word 2007 XML", work / "lo");
  ASSERT_TRUE(made) << made.error().Message();
  const auto original = work / "lo" / "formats.docx";
  const std::string bytes = ReadFile(original);
  const std::string found = formatsFound(original, work / "before");
  // If LibreOffice had not carried the formats into the .docx, the later comparisons would hold
  // with nothing to lose. These two stand for the paragraph and the page formats; the gutter of
  // 1cm in the source reads as 0.3937in.
  ASSERT_NE(found.find("keep-with-next=always"), std::string::npos) << found;
  ASSERT_NE(found.find("margin-gutter=0.3937in"), std::string::npos) << found;

  auto doc = ReadDocument(bytes, DefaultCaps);
  ASSERT_TRUE(doc) << doc.error().Message();
  // Formats that are kept on writing but not shown by the model must not be reported as outside
  // it.
  EXPECT_TRUE(doc->outside.empty()) << doc->outside.size();
  // An edit of the last paragraph, then of the formatted paragraphs' own text.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> texts;  // paragraph text, new text
  } cases[] = {
      {"elsewhere", {{"The last paragraph", "The last paragraph, edited"}}},
      {"in place",
       {{"Hanging indent", "Hanging indent, edited"},
        {"Bordered", "Bordered, edited"},
        {"Small caps", "Small caps, edited"},
        {"Double underline", "Double underline, edited"}}},
  };
  // Each case starts from the same parsed document and source bytes, so the edits of one do not
  // reach the other. The first leaves the formatted paragraphs alone; the second changes their
  // text and must keep the formats on them.
  for (const auto& c : cases) {
    model::Document edited = *doc;
    std::string want = found;
    for (const auto& [from, to] : c.texts) {
      for (auto& b : edited.blocks) {
        // A paragraph is found by the text of its first run, so from must be the whole of that
        // run.
        if (!b.paragraph || b.paragraph->runs.empty() || b.paragraph->runs[0].text != from) continue;
        b.paragraph->runs[0].text = to;
        // The dump prints a paragraph as "P Bordered | ...", so the piece replaced is four
        // characters longer than the text: "P " before and " |" after, 12 for "Bordered". The bar
        // keeps the search from stopping at a longer text with the same start. A text missing from
        // the dump makes replace throw.
        want.replace(want.find("P " + from + " |"), from.size() + 4, "P " + to + " |");
      }
    }
    auto written = WriteDocument(&edited, bytes, DefaultCaps);
    ASSERT_TRUE(written) << c.name << ": " << written.error().Message();
    const auto path = work / (std::string(c.name) + ".docx");
    testing::WriteFile(path, *written);
    EXPECT_EQ(formatsFound(path, work / c.name), want) << c.name;
  }
}

// python-docx lists paragraphs through their styles.
TEST_F(DocxInterop, PythonDocxListStylesReadAsLists) {
  auto made = RunPython(R"PY(
import sys, docx
d = docx.Document()
for style, text in [('List Bullet', 'one'), ('List Bullet 2', 'one.one'), ('List Number', 'first'),
                    ('List Number 2', 'first.first'), ('Normal', 'plain')]:
    d.add_paragraph(text, style=style)
d.save(sys.argv[1])
)PY",
                        {(*dir / "lists.docx").string()});
  ASSERT_TRUE(made) << made.error().Message();
  auto doc = ReadDocument(ReadFile(*dir / "lists.docx"), DefaultCaps);
  ASSERT_TRUE(doc) << doc.error().Message();
  std::string lists;
  for (const auto& b : doc->blocks) {
    if (b.paragraph) lists += b.paragraph->listKind + ":" + std::to_string(b.paragraph->listLevel) + " ";
  }
  // The level comes with the style: List Bullet 2 reads as bullet level 1. Normal has no list
  // kind, which leaves the bare ":0" at the end.
  EXPECT_EQ(lists, "bullet:0 bullet:1 ordered:0 ordered:1 :0 ");
  // Written back, the paragraphs keep their styles and gain no numbering of their own.
  auto written = WriteDocument(&*doc, ReadFile(*dir / "lists.docx"), DefaultCaps);
  ASSERT_TRUE(written);
  testing::WriteFile(*dir / "lists-back.docx", *written);
  auto back = RunPython(R"PY(
import sys, docx
for p in docx.Document(sys.argv[1]).paragraphs:
    print(p.style.name, p._p.pPr is not None and p._p.pPr.numPr is not None)
)PY",
                        {(*dir / "lists-back.docx").string()});
  ASSERT_TRUE(back) << back.error().Message();
  // False says the paragraph has no numPr of its own. A True would mean the writer had turned the
  // list inherited from the style into direct numbering.
  EXPECT_EQ(*back, "List Bullet False\nList Bullet 2 False\nList Number False\nList Number 2 False\nNormal False\n");
}

// A table of contents, a text box and a nested table made by LibreOffice.
const char* kVisibleFodt = R"FODT(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>
<text:table-of-content text:name="Contents1">
<text:table-of-content-source text:outline-level="3"><text:index-title-template>Contents Title</text:index-title-template></text:table-of-content-source>
<text:index-body><text:index-title text:name="Contents1_Head"><text:p>Contents Title</text:p></text:index-title>
<text:p>Chapter One<text:tab/>1</text:p><text:p>Chapter Two<text:tab/>1</text:p></text:index-body>
</text:table-of-content>
<text:h text:outline-level="1">Chapter One</text:h>
<text:p>Body with a box<draw:frame draw:name="Frame1" text:anchor-type="paragraph" svg:width="5cm" svg:height="2cm"><draw:text-box><text:p>Text in the box</text:p></draw:text-box></draw:frame> after.</text:p>
<text:h text:outline-level="1">Chapter Two</text:h>
<table:table table:name="Outer"><table:table-column table:number-columns-repeated="2"/>
<table:table-row><table:table-cell><text:p>Outer cell</text:p></table:table-cell><table:table-cell>
<table:table table:name="Inner"><table:table-column/><table:table-row><table:table-cell><text:p>Nested cell text</text:p></table:table-cell></table:table-row></table:table>
</table:table-cell></table:table-row></table:table>
<text:p>Last words</text:p>
</office:text></office:body></office:document>
)FODT";

// A table of contents, a text box and a nested table hold text that a reader of plain body
// paragraphs would miss. The pieces are searched for in reading order, so each must appear after
// the one before it.
TEST_F(DocxInterop, EveryVisibleTextOfALibreOfficeDocumentReachesThePlainText) {
  std::filesystem::create_directories(*dir / "visible" / "lo");
  testing::WriteFile(*dir / "visible" / "visible.fodt", kVisibleFodt);
  auto made = testing::ConvertWithLibreOffice({*dir / "visible" / "visible.fodt"}, "docx:MS Word 2007 XML",
                                              *dir / "visible" / "lo");
  ASSERT_TRUE(made) << made.error().Message();
  auto doc = ReadDocument(ReadFile(*dir / "visible" / "lo" / "visible.docx"), DefaultCaps);
  ASSERT_TRUE(doc) << doc.error().Message();
  const std::string text = doc->PlainText();
  std::size_t at = 0;
  // Chapter One and Chapter Two occur twice, in the contents with a tab and the page number and
  // later as headings. Because at has moved past the contents entries, the second search has to
  // find the heading.
  for (const char* piece : {"Contents Title", "Chapter One\t1", "Chapter Two\t1", "Chapter One", "Body with a box",
                            "Text in the box", "Chapter Two", "Outer cell", "Nested cell text", "Last words"}) {
    auto found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " after " << at << " in\n" << text;
    at = found + std::strlen(piece);
  }
  // A .docx often stores a text box twice, as a drawing and as a VML fallback for older readers.
  // Reading both would give the text two times.
  EXPECT_EQ(text.find("Text in the box", text.find("Text in the box") + 1), std::string::npos) << "the box once";
}
}  // namespace
}  // namespace zz::interchange::ooxml
