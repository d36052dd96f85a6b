// The DOCX codec against python-docx, the npm docx producer and LibreOffice:
// files they make read as python-docx reads them, and files we write open in
// LibreOffice and read back in python-docx.
#include <gtest/gtest.h>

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

std::string ourReading(const model::Document& d) {
  std::string out;
  auto show = [](const model::Paragraph& p) {
    std::string s;
    for (const auto& r : p.runs) {
      std::string text = r.text;
      for (std::size_t k; (k = text.find('\n')) != std::string::npos;) text.replace(k, 1, "\\n");
      if (!s.empty()) s += " ";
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
  std::string fonts;
  for (const auto& f : d.fonts) fonts += (fonts.empty() ? "" : ",") + f;
  return out + "F " + fonts + "\n";
}

class DocxInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new ScratchDir("zz-ooxml-docx-peers");
    auto py = RunPython(kPythonFixture, {dir->path().string()});
    ASSERT_TRUE(py) << py.error().Message();
    auto js = RunProducer(kNodeFixture, {dir->path().string()});
    ASSERT_TRUE(js) << js.error().Message();
    // Through LibreOffice and back: another producer's layout of the same content.
    auto lo = testing::ConvertWithLibreOffice({*dir / "python.docx"}, "odt", dir->path());
    ASSERT_TRUE(lo) << lo.error().Message();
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
  EXPECT_EQ(doc.fonts, (std::vector<std::string>{"Calibri"}));
  for (const char* token : {"section:breaks", "section:landscape", "tableMerge", "customXml"}) {
    EXPECT_NE(std::find(doc.outside.begin(), doc.outside.end(), token), doc.outside.end()) << token;
  }
  bool link = false;
  for (const auto& b : doc.blocks) {
    if (!b.paragraph) continue;
    for (const auto& r : b.paragraph->runs) link = link || r.link == "https://example.com/page";
  }
  EXPECT_TRUE(link);
  // python-docx lists through paragraph styles, which the reader does not
  // follow; the npm producer numbers paragraphs directly.
  auto node = *ReadDocument(ReadFile(*dir / "node.docx"), DefaultCaps);
  std::string lists;
  for (const auto& b : node.blocks) {
    if (b.paragraph && !b.paragraph->listKind.empty()) lists += b.paragraph->listKind + " ";
  }
  EXPECT_EQ(lists, "bullet ordered ");
}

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
  number.listLevel = 1;
  d.blocks.push_back(block(bullet));
  d.blocks.push_back(block(number));
  model::Block table;
  table.kind = "table";
  table.table = model::Table{};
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

TEST_F(DocxInterop, WrittenFilesOpenInLibreOfficeAndPythonDocx) {
  auto model = richModel();
  auto fresh = WriteDocument(&model, "", DefaultCaps);
  ASSERT_TRUE(fresh) << fresh.error().Message();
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
    std::size_t at = 0;
    for (const auto& want : expected) {
      auto found = text.find(want, at);
      ASSERT_NE(found, std::string::npos) << name << ": " << want << " after " << at << " in\n" << text;
      at = found + want.size();
    }
    auto pages = testing::PdfText(*dir / "w" / (std::string(name) + ".pdf"));
    ASSERT_TRUE(pages) << pages.error().Message();
    EXPECT_NE(pages->find("Final words"), std::string::npos) << name;
  }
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
    auto pkg = Open(bytes, DefaultCaps);
    auto ids = smallestNumberingIDs(parseNumberingKinds(pkg->Part("word/numbering.xml")));
    return "lists [(0, " + ids.bullet + "), (1, " + ids.ordered + ")]\n";
  };
  EXPECT_EQ(*back, block(idsOf(*fresh).c_str()) + block(idsOf(*into).c_str()));
  EXPECT_EQ(idsOf(*fresh), "lists [(0, 1), (1, 2)]\n");
}

}  // namespace
}  // namespace zz::interchange::ooxml
