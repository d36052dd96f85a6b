// The in-place editor on files of python-docx, the npm docx producer and
// LibreOffice: every result opens in LibreOffice, python-docx sees the kept
// paragraphs unchanged and the new ones where the edits put them, and kept
// blocks are the source's bytes.
#include <gtest/gtest.h>

#include "internal/interchange/ooxml/docx_edit.h"
#include "internal/interchange/ooxml/testing/peers.h"
#include "internal/interchange/ooxml/xml.h"

namespace zz::interchange::ooxml {
namespace {

using testing::ReadFile;
using testing::RunProducer;
using testing::RunPython;
using testing::ScratchDir;

// The merge gives the first table row one cell spanning two columns, which the editor reads as a
// locked block, and the picture becomes a paragraph of its own without text. The 1x1 PNG is put
// together by hand, with a CRC over each chunk's type and data, so the script needs no image file.
const char* kPython = R"PY(
import sys, struct, zlib, docx
from docx.shared import Inches
out = sys.argv[1]
chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 1, 1, 8, 2, 0, 0, 0)) + \
    chunk(b'IDAT', zlib.compress(b'\x00\xff\x00\x00')) + chunk(b'IEND', b'')
open(out + '/pixel.png', 'wb').write(png)
d = docx.Document()
d.add_heading('Edited document', 1)
d.add_paragraph('A plain paragraph to change.')
d.add_paragraph('A bulleted line', style='List Bullet')
t = d.add_table(rows=2, cols=2)
t.cell(0, 0).text = 'locked?'
t.cell(0, 0).merge(t.cell(0, 1))
d.add_picture(out + '/pixel.png', width=Inches(1))
d.add_paragraph('The last words.')
d.save(out + '/python.docx')
)PY";

const char* kNode = R"JS(
const fs = require('fs');
const docx = require('docx');
const out = process.argv[1];
(async () => {
  const d = new docx.Document({sections: [{children: [
    new docx.Paragraph({heading: docx.HeadingLevel.HEADING_1, children: [new docx.TextRun('Node title')]}),
    new docx.Paragraph('Node paragraph to change.'),
    new docx.Paragraph({children: [new docx.ExternalHyperlink({link: 'https://example.org/', children: [new docx.TextRun('kept link')]})]}),
    new docx.Paragraph('Node closing.'),
  ]}]});
  fs.writeFileSync(out + '/node.docx', await docx.Packer.toBuffer(d));
})().catch((e) => { console.error(e); process.exit(1); });
)JS";

// Body children (section properties left out) with the text of paragraphs.
const char* kChildren = R"PY(
import sys, docx
from docx.oxml.ns import qn
d = docx.Document(sys.argv[1])
for el in d.element.body.iterchildren():
    if el.tag == qn('w:sectPr'):
        continue
    if el.tag == qn('w:p'):
        print('p\t' + docx.text.paragraph.Paragraph(el, d).text)
    else:
        print('x\t')
)PY";

// Each input line is a flag, a tab and the text, so substr(2) drops the first two characters:
// "p\tNode title" gives {true, "Node title"} and "x\t" gives {false, ""}. A line shorter than two
// characters would make substr throw, and a paragraph whose text holds a line break would split
// into two lines, so the peer files must have none.
std::vector<std::pair<bool, std::string>> children(const std::string& out) {
  std::vector<std::pair<bool, std::string>> res;
  std::size_t start = 0;
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    auto line = out.substr(start, nl - start);
    res.emplace_back(line[0] == 'p', line.substr(2));
  }
  return res;
}

TEST(DocxEditInterop, EditsOfPeerFiles) {
  ScratchDir dir("zz-ooxml-edit-peers");
  auto py = RunPython(kPython, {dir.path().string()});
  ASSERT_TRUE(py) << py.error().Message();
  auto js = RunProducer(kNode, {dir.path().string()});
  ASSERT_TRUE(js) << js.error().Message();
  auto odt = testing::ConvertWithLibreOffice({dir / "python.docx"}, "odt", dir.path());
  ASSERT_TRUE(odt) << odt.error().Message();
  // LibreOffice names its output after the input, so python.odt becomes python.docx again. The
  // separate directory keeps it from overwriting python-docx's own file before the rename.
  std::filesystem::create_directories(dir / "lo");
  auto lo = testing::ConvertWithLibreOffice({dir / "python.odt"}, "docx:MS Word 2007 XML", dir / "lo");
  ASSERT_TRUE(lo) << lo.error().Message();
  std::filesystem::rename(dir / "lo" / "python.docx", dir / "lo.docx");

  std::filesystem::create_directories(dir / "w");
  std::vector<std::filesystem::path> outputs;
  std::vector<std::vector<std::string>> expected;
  for (const char* name : {"python.docx", "node.docx", "lo.docx"}) {
    auto bytes = ReadFile(dir / name);
    auto doc = ReadEditable(bytes, DefaultCaps);
    ASSERT_TRUE(doc) << name << ": " << doc.error().Message();
    auto peer = RunPython(kChildren, {(dir / name).string()});
    ASSERT_TRUE(peer) << peer.error().Message();
    auto kids = children(*peer);
    // Blocks and python-docx's body children must pair up one to one, since kids[i] is used below
    // as the text of Blocks[i].
    ASSERT_EQ(kids.size(), doc->Blocks.size()) << name;
    // Keep every block, insert one after the first, replace the first
    // editable paragraph after it.
    std::vector<BlockEdit> edits;
    std::vector<std::string> want;
    bool replaced = false;
    for (std::size_t i = 0; i < doc->Blocks.size(); ++i) {
      const auto& b = doc->Blocks[i];
      // Starting at i > 0 leaves the first block for the insertion below. Picture, locked and
      // empty paragraphs don't qualify; in python.docx the choice falls on block 1, "A plain
      // paragraph to change."
      if (!replaced && i > 0 && b.Paragraph && !b.Paragraph->runs.empty()) {
        model::Paragraph p = *b.Paragraph;
        // Cutting to one run keeps the first run's formatting and makes the paragraph's whole text
        // the new sentence.
        p.runs.resize(1);
        p.runs[0].text = "Changed paragraph.";
        edits.push_back(BlockEdit{"", model::Block{"", "paragraph", p, {}, {}, {}}});
        want.push_back("Changed paragraph.");
        replaced = true;
      } else {
        edits.push_back(BlockEdit{b.ID, {}});
        // Only paragraphs go into want; a kept table is left out here and skipped again when got
        // is collected.
        if (kids[i].first) want.push_back(kids[i].second);
      }
      if (i == 0) {
        model::Paragraph p;
        model::Run r;
        r.text = "Inserted paragraph.";
        p.runs.push_back(r);
        edits.push_back(BlockEdit{"", model::Block{"", "paragraph", p, {}, {}, {}}});
        want.push_back("Inserted paragraph.");
      }
    }
    ASSERT_TRUE(replaced) << name;
    auto out = WriteEdits(bytes, edits, DefaultCaps);
    ASSERT_TRUE(out) << name << ": " << out.error().Message();
    // Kept blocks are the source's bytes, in order.
    auto src = std::string(Open(bytes, DefaultCaps)->Part("word/document.xml"));
    auto dst = std::string(Open(*out, DefaultCaps)->Part("word/document.xml"));
    auto srcTree = *newStrictXMLDecoder(src).Decode();
    std::size_t at = 0;
    std::size_t kept = 0;
    for (const auto& c : srcTree.root.child("body")->children) {
      auto bytesOf = src.substr(c.start, c.end - c.start);
      // The position at only moves forward, so a block counts only when its bytes come after those
      // of the one found before it. A block that is not found leaves at where it was.
      if (c.local() == "sectPr" || dst.find(bytesOf, at) == std::string::npos) continue;
      at = dst.find(bytesOf, at) + bytesOf.size();
      ++kept;
    }
    // One block per file is replaced and the rest are kept: node.docx has four blocks, so at least
    // three spans must be found.
    EXPECT_GE(kept, doc->Blocks.size() - 1) << name;
    outputs.push_back(dir / "w" / name);
    testing::WriteFile(outputs.back(), *out);
    expected.push_back(want);
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    auto peer = RunPython(kChildren, {outputs[i].string()});
    ASSERT_TRUE(peer) << peer.error().Message();
    std::vector<std::string> got;
    for (const auto& [isP, text] : children(*peer)) {
      if (isP) got.push_back(text);
    }
    EXPECT_EQ(got, expected[i]) << outputs[i];
  }
  // All outputs are converted in one call; the results take the inputs' names, so w/node.docx is
  // read back from w/node.txt. Order was checked through python-docx, so presence is enough here.
  auto txt = testing::ConvertWithLibreOffice(outputs, "txt:Text (encoded):UTF8", dir / "w");
  ASSERT_TRUE(txt) << txt.error().Message();
  for (const auto& o : outputs) {
    auto path = o;
    path.replace_extension(".txt");
    auto text = ReadFile(path);
    EXPECT_NE(text.find("Inserted paragraph."), std::string::npos) << path << "\n" << text;
    EXPECT_NE(text.find("Changed paragraph."), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace zz::interchange::ooxml
