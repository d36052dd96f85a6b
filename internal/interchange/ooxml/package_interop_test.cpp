// The package layer against real producers and readers: files made by
// python-docx, openpyxl and the npm producers open, and what Bytes writes is
// what the reference zipfile module expects of it.
#include <gtest/gtest.h>

#include <random>

#include "internal/interchange/ooxml/common.h"
#include "internal/interchange/ooxml/package.h"
#include "internal/interchange/ooxml/testing/peers.h"

namespace zz::interchange::ooxml {
namespace {

using testing::ReadFile;
using testing::RunProducer;
using testing::RunPython;
using testing::ScratchDir;

// Saves python.docx and python.xlsx into the directory passed as argv[1]; fixtures() lists both
// names, so a rename has to happen in both places.
const char* kPythonFixtures = R"PY(
import sys, docx, openpyxl
out = sys.argv[1]
d = docx.Document()
d.add_heading('Title', 0)
d.add_paragraph('Hello', style='List Bullet')
d.add_table(rows=2, cols=2).cell(0, 0).text = 'cell'
d.sections[0].header.paragraphs[0].text = 'Header'
d.save(out + '/python.docx')
wb = openpyxl.Workbook()
wb.active['A1'] = 1
wb.active['B1'] = 'text'
wb.create_sheet('Two')['C3'] = 2.5
wb.save(out + '/python.xlsx')
)PY";

// Takes the output directory from process.argv[1], the slot a script path would fill if node ran
// this from a file. The note in node.xlsx and the chart in node.pptx are what
// PeerFilesOpenWithTheirFamilies looks for at its end. A rejected promise ends in exit code 1, so
// a failed producer does not pass for a finished one.
const char* kNodeFixtures = R"JS(
const fs = require('fs');
const docx = require('docx');
const ExcelJS = require('exceljs');
const PptxGenJS = require('pptxgenjs');
const out = process.argv[1];
(async () => {
  const d = new docx.Document({sections: [{children: [
    new docx.Paragraph({heading: docx.HeadingLevel.HEADING_1, children: [new docx.TextRun('Heading')]}),
    new docx.Paragraph({children: [new docx.TextRun({text: 'Bold', bold: true}), new docx.TextRun(' plain')]}),
  ]}]});
  fs.writeFileSync(out + '/node.docx', await docx.Packer.toBuffer(d));
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('Data');
  ws.getCell('A1').value = 42;
  ws.getCell('B2').value = 'words';
  ws.getCell('A1').note = 'a comment';
  await wb.xlsx.writeFile(out + '/node.xlsx');
  const p = new PptxGenJS();
  const s = p.addSlide();
  s.addText('Slide text', {x: 1, y: 1, w: 4, h: 1});
  s.addChart(p.ChartType.bar, [{name: 'S', labels: ['a', 'b'], values: [1, 2]}], {x: 1, y: 2, w: 4, h: 3});
  s.addNotes('Notes');
  await p.writeFile({fileName: out + '/node.pptx'});
})().catch((e) => { console.error(e); process.exit(1); });
)JS";

// The feature families, derived independently from zipfile's names.
const char* kFamilies = R"PY(
import sys, zipfile
for path in sys.argv[1:]:
    names = zipfile.ZipFile(path).namelist()
    fam = set()
    for n in names:
        last = n.rsplit('/', 1)[-1]
        if n.startswith(('xl/charts/', 'word/charts/', 'ppt/charts/')): fam.add('chart')
        if n.startswith(('xl/pivotTables/', 'xl/pivotCache/')): fam.add('pivotTable')
        if last.startswith('comments') and last.endswith('.xml') and '/_rels/' not in n: fam.add('comments')
        if n.startswith('xl/drawings/'): fam.add('drawing')
        if n.startswith(('xl/embeddings/', 'word/embeddings/', 'ppt/embeddings/')): fam.add('embeddedObject')
        if n.startswith('customXml/'): fam.add('customXml')
        if n.startswith('xl/externalLinks/'): fam.add('externalLink')
        if n.startswith(('xl/slicers/', 'xl/slicerCaches/')): fam.add('slicer')
        if n in ('word/footnotes.xml', 'word/endnotes.xml'): fam.add('footnote')
    print(path.rsplit('/', 1)[-1] + ':' + ','.join(sorted(fam)))
)PY";

// The producers run once for the whole suite and the tests share their files. A test copies what
// it reads before changing it and may add files of its own, as written.zip shows, but must leave
// the five fixtures as they are.
class PackageInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before the first ASSERT, which returns from this function on failure: the directory is
    // then already owned by dir, and TearDownTestSuite still deletes it.
    dir = new ScratchDir("zz-ooxml-package-peers");
    auto py = RunPython(kPythonFixtures, {dir->path().string()});
    ASSERT_TRUE(py) << py.error().Message();
    auto js = RunProducer(kNodeFixtures, {dir->path().string()});
    ASSERT_TRUE(js) << js.error().Message();
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static std::vector<std::string> fixtures() {
    return {"python.docx", "python.xlsx", "node.docx", "node.xlsx", "node.pptx"};
  }
  // Static because the suite hooks are static and run without a fixture object.
  static ScratchDir* dir;
};
ScratchDir* PackageInterop::dir = nullptr;

TEST_F(PackageInterop, PeerFilesOpenWithTheirFamilies) {
  std::vector<std::string> paths;
  for (const auto& f : fixtures()) paths.push_back((*dir / f).string());
  auto fam = RunPython(kFamilies, paths);
  ASSERT_TRUE(fam) << fam.error().Message();
  for (const auto& f : fixtures()) {
    auto pkg = Open(ReadFile(*dir / f), DefaultCaps);
    ASSERT_TRUE(pkg) << f << ": " << pkg.error().Message();
    std::string line = f + ":";
    auto inv = pkg->Inventory();
    // Joins the families in the form kFamilies prints, such as "x.xlsx:comments,drawing". Both
    // sides sort by byte value, so the text can be compared directly.
    for (std::size_t i = 0; i < inv.size(); ++i) line += (i ? "," : "") + inv[i];
    // The newline in the search text makes the match exact: without it, a line listing further
    // families after these would also match.
    EXPECT_NE(fam->find(line + "\n"), std::string::npos) << line << " not in\n" << *fam;
  }
  // The producers really made the families this checks.
  EXPECT_NE(fam->find("node.pptx:chart"), std::string::npos) << *fam;
  // Matches the start of the line, so more families may follow. It works because "comments" sorts
  // first here: the script puts no chart in this workbook. Without these two checks, two empty
  // lists would agree and the test would prove little.
  EXPECT_NE(fam->find("node.xlsx:comments"), std::string::npos) << *fam;
}

TEST_F(PackageInterop, BytesAsTheReferenceZipReaderSeesThem) {
  auto pkg = Open(ReadFile(*dir / "python.docx"), DefaultCaps);
  ASSERT_TRUE(pkg);
  // Names listed twice and names missing from Parts.
  pkg->Order.insert(pkg->Order.begin() + 1, pkg->Order[0]);
  pkg->Order.push_back("missing.xml");
  // The explicit length matters, since the literal starts with a zero byte and would otherwise
  // give an empty string. Both extra parts go straight into Parts, not through Put, so Order does
  // not name them.
  pkg->Parts["zz/extra.bin"] = std::string("\x00\x01\x02", 3);
  pkg->Parts["aa/extra.xml"] = "<a/>";
  auto bytes = pkg->Bytes();
  ASSERT_TRUE(bytes);
  testing::WriteFile(*dir / "written.zip", *bytes);
  // A date field of zero reads back as year 1980, month 0, day 0, which is why the expected tuple
  // is no real date. z.read checks each entry's CRC, and a failed assert ends the script with an
  // error.
  auto out = RunPython(R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.comment == b'', z.comment
for i in z.infolist():
    assert i.compress_type == zipfile.ZIP_DEFLATED, (i.filename, i.compress_type)
    assert i.date_time == (1980, 0, 0, 0, 0, 0), (i.filename, i.date_time)
    assert i.extra == b'', (i.filename, i.extra)
    assert i.comment == b'', (i.filename, i.comment)
    z.read(i)
print('\n'.join(z.namelist()))
)PY",
                       {(*dir / "written.zip").string()});
  ASSERT_TRUE(out) << out.error().Message();
  std::string want;
  std::set<std::string> seen;
  // Rebuilds the expected list from the rule itself: first Order, without repeats and without
  // names Parts lacks, then the remaining parts in map order, so "aa/extra.xml" comes before
  // "zz/extra.bin" although it was added later.
  for (const auto& n : pkg->Order) {
    if (pkg->Parts.count(n) && seen.insert(n).second) want += n + "\n";
  }
  for (const auto& [n, _] : pkg->Parts) {
    if (seen.insert(n).second) want += n + "\n";
  }
  EXPECT_EQ(*out, want);
}

// Seeded mutations of the peer files through Open and the decoder: nothing
// crashes, and every refusal is one of the package errors.
TEST_F(PackageInterop, MutatedFilesFailCleanly) {
  // seeds[i] holds the bytes and opened0[i] the opened package of the same fixture, so one random
  // index serves both kinds of damage.
  std::vector<std::string> seeds;
  std::vector<Package> opened0;
  for (const auto& f : fixtures()) {
    seeds.push_back(ReadFile(*dir / f));
    auto pkg = Open(seeds.back(), DefaultCaps);
    ASSERT_TRUE(pkg);
    opened0.push_back(std::move(*pkg));
  }
  // Parts up to 64 KiB are decoded: every kind of part but the boilerplate
  // style sheets of one template, which would only slow the run down.
  auto decodable = [](const std::string& name, const std::string& data) {
    return data.size() <= (64u << 10) && (name.ends_with(".xml") || name.ends_with(".rels"));
  };
  // The fixed seed gives the same number sequence on each run; where the damage lands also depends
  // on the fixture bytes, which the producers write anew.
  std::mt19937 rng(77);
  int opened = 0, refused = 0, xmlRefused = 0;
  auto decodeAll = [&](const Package& pkg) {
    for (const auto& [name, data] : pkg.Parts) {
      if (!decodable(name, data)) continue;
      auto t = newStrictXMLDecoder(data).Decode();
      if (!t) {
        // Codecs wrap a decoding failure as a format error.
        auto wrapped = sentinelErrorf(ErrNotOOXML, "invalid {}: {}", name, t.error().Message());
        // The message may quote damaged input. It is passed as an argument and not as the format
        // string, so braces in it are harmless.
        EXPECT_TRUE(wrapped.Is(ErrNotOOXML));
        ++xmlRefused;
      }
    }
  };
  // Even rounds damage the archive and odd rounds a single part, 10,000 of each. Damaged archives
  // are mostly refused before any XML is decoded, so the odd rounds are what exercise the decoder
  // in earnest.
  for (int i = 0; i < 20000; ++i) {
    auto seed = rng() % seeds.size();
    if (i % 2 == 0) {
      std::string data = seeds[seed];
      // Archive-level damage: flipped bytes, a cut, or inserted junk.
      int kind = static_cast<int>(rng() % 3);
      if (kind == 0) {
        // Flips one bit in each of 1 to 8 places. Two flips can hit the same bit and cancel out.
        for (int k = 0, n = 1 + static_cast<int>(rng() % 8); k < n; ++k)
          data[rng() % data.size()] ^= static_cast<char>(1 << (rng() % 8));
      } else if (kind == 1) {
        // The new size lies between 0 and one byte less than before, so something is always cut
        // and the result may be empty.
        data.resize(rng() % data.size());
      } else {
        data.insert(rng() % data.size(), std::string(1 + rng() % 16, static_cast<char>(rng())));
      }
      auto pkg = Open(data, DefaultCaps);
      if (pkg) {
        ++opened;
        decodeAll(*pkg);
      } else {
        ++refused;
        const auto& e = pkg.error();
        ASSERT_TRUE(e.Is(ErrNotOOXML) || e.Is(ErrTooLarge) || e.Is(ErrMacros)) << e.Message();
      }
    } else {
      // Part-level damage: one XML part changed before it is decoded.
      std::vector<const std::string*> names;
      // The pointers refer to map keys in opened0, which stays unchanged during the loop. Each
      // fixture needs at least one decodable part, or the modulo below would divide by zero.
      for (const auto& [n, d] : opened0[seed].Parts) {
        if (decodable(n, d)) names.push_back(&n);
      }
      const std::string& name = *names[rng() % names.size()];
      std::string part = opened0[seed].Parts.at(name);
      if (!part.empty()) {
        for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k) {
          std::size_t at = rng() % part.size();
          static const char junk[] = "<>&;/\"'=!?[]-x\xC3\xFF\x00";
          // sizeof counts the terminator the compiler adds; subtracting it leaves 17 choices, the
          // last being the zero byte written out. 0xC3 opens a UTF-8 sequence that is then left
          // unfinished, and 0xFF is not valid in UTF-8 at all.
          part[at] = junk[rng() % (sizeof junk - 1)];
        }
      }
      Package one;
      one.Parts[name] = std::move(part);
      decodeAll(one);
    }
  }
  // Floors that show the damage takes effect: without them, a loop whose mutations changed nothing
  // would pass too.
  EXPECT_GT(refused, 1000);
  EXPECT_GT(xmlRefused, 1000);
  EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace zz::interchange::ooxml
