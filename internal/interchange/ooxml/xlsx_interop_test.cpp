// The XLSX codec against openpyxl, the npm exceljs producer and LibreOffice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "internal/interchange/ooxml/testing/peers.h"
#include "internal/interchange/ooxml/xlsx.h"

namespace zz::interchange::ooxml {
namespace {

using testing::ReadFile;
using testing::RunProducer;
using testing::RunPython;
using testing::ScratchDir;

// The script saves openpyxl.xlsx into the directory given as its argument. D2 carries the styles
// and E2 the font that ReadsWhatOpenpyxlReads checks by name, so a change here needs a change
// there. The merge, freeze pane, width and height should come out of both readings as "M A4:B5",
// "Z B2", "W B 20" and "H 2 30".
const char* kOpenpyxlFixture = R"PY(
import sys, datetime, openpyxl
from openpyxl.styles import Font, PatternFill, Border, Side, Alignment
out = sys.argv[1]
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Types'
ws['A1'] = 'shared text'
ws['B1'] = 42
ws['C1'] = 2.5
ws['D1'] = True
ws['E1'] = '#N/A'
ws['E1'].data_type = 'e'
ws['F1'] = '=SUM(B1:C1)'
ws['A2'] = 1234.5
ws['A2'].number_format = '#,##0.00'
ws['B2'] = datetime.date(2024, 3, 1)
ws['B2'].number_format = 'mm-dd-yy'
ws['C2'] = 0.25
ws['C2'].number_format = '0.000%'
ws['D2'] = 'styled'
ws['D2'].font = Font(name='Georgia', size=14, bold=True, italic=True, color='FF112233')
ws['D2'].fill = PatternFill('solid', fgColor='FFFFEE00')
ws['D2'].border = Border(left=Side('thin'), right=Side('thin'), top=Side('thin'), bottom=Side('thin'))
ws['D2'].alignment = Alignment(horizontal='center', vertical='top', wrap_text=True)
ws['E2'] = 'comic'
ws['E2'].font = Font(name='Comic Sans MS')
ws.merge_cells('A4:B5')
ws.freeze_panes = 'B2'
ws.column_dimensions['B'].width = 20
ws.row_dimensions[2].height = 30
two = wb.create_sheet('Second')
two['A1'] = 'x'
two['C3'] = 3
wb.save(out + '/openpyxl.xlsx')
)PY";

// A flat OpenDocument sheet that LibreOffice converts to calc.xlsx, which gives the tests a file
// with LibreOffice as its producer. The stored results agree with the formulas: column B doubles
// 1, 2 and 3 to 2, 4 and 6, and B4 sums them to 12.
const char* kFods = R"FODS(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet><table:table table:name="Calc">
<table:table-row><table:table-cell office:value-type="float" office:value="1"/><table:table-cell table:formula="of:=[.A1]*2" office:value-type="float" office:value="2"/></table:table-row>
<table:table-row><table:table-cell office:value-type="float" office:value="2"/><table:table-cell table:formula="of:=[.A2]*2" office:value-type="float" office:value="4"/></table:table-row>
<table:table-row><table:table-cell office:value-type="float" office:value="3"/><table:table-cell table:formula="of:=[.A3]*2" office:value-type="float" office:value="6"/></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>words</text:p></table:table-cell><table:table-cell table:formula="of:=SUM([.B1:.B3])" office:value-type="float" office:value="12"/></table:table-row>
</table:table></office:spreadsheet></office:body></office:document>
)FODS";

// Saves exceljs.xlsx. C1 stores a formula with its result, 3.75 * 2 = 7.5. The sheet Empty checks
// that a sheet without cells still yields its "S Empty" line, and ySplit 1 with xSplit 0 should
// read as a pane frozen at A2. The catch turns a rejected promise into exit status 1.
const char* kExcelJS = R"JS(
const ExcelJS = require('exceljs');
const out = process.argv[1];
(async () => {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('Sheet A');
  ws.getCell('A1').value = 'hello';
  ws.getCell('B1').value = 3.75;
  ws.getCell('C1').value = {formula: 'B1*2', result: 7.5};
  ws.getCell('A2').value = true;
  ws.getCell('B2').value = 0.5;
  ws.getCell('B2').numFmt = '0.00%';
  ws.getCell('C2').value = 'bold';
  ws.getCell('C2').font = {name: 'Verdana', bold: true, size: 12};
  ws.mergeCells('A4:C4');
  ws.getColumn(2).width = 18;
  ws.views = [{state: 'frozen', xSplit: 0, ySplit: 1}];
  wb.addWorksheet('Empty');
  await wb.xlsx.writeFile(out + '/exceljs.xlsx');
})().catch((e) => { console.error(e); process.exit(1); });
)JS";

// openpyxl's reading in one line per fact, in the form ourReading prints.
const char* kOpenpyxlReading = R"PY(
import sys, datetime, openpyxl
from openpyxl.utils.datetime import to_excel
from openpyxl.utils import get_column_letter
builtin = {0: '', 1: '0', 2: '0.00', 3: '#,##0', 4: '#,##0.00', 9: '0%', 10: '0.00%', 20: 'h:mm'}
def num(v):
    r = repr(float(v))
    return r[:-2] if r.endswith('.0') else r
wb = openpyxl.load_workbook(sys.argv[1])
for ws in wb.worksheets:
    print('S ' + ws.title)
    for row in ws.iter_rows():
        for c in row:
            if c.value is None:
                continue
            fid = c._style.numFmtId if c.has_style else 0
            fmt = builtin.get(fid, 'builtin:%d' % fid if fid < 164 else c.number_format)
            if c.data_type == 'f':
                v = 'f ' + str(c.value)[1:]
            elif isinstance(c.value, bool):
                v = 'b ' + ('TRUE' if c.value else 'FALSE')
            elif isinstance(c.value, (datetime.datetime, datetime.date)):
                v = 'n ' + num(to_excel(c.value))
            elif isinstance(c.value, (int, float)):
                v = 'n ' + num(c.value)
            elif c.data_type == 'e':
                v = 'e ' + c.value
            else:
                v = 's ' + c.value
            print('%s %s [%s]' % (c.coordinate, v, fmt))
    for m in sorted(str(r) for r in ws.merged_cells.ranges):
        print('M ' + m)
    if ws.freeze_panes:
        print('Z ' + ws.freeze_panes)
    for key, d in sorted(ws.column_dimensions.items()):
        if d.width and abs(d.width - 9.140625) > 0.01 and d.customWidth:
            for col in range(d.min, min(d.max, ws.max_column) + 1):
                print('W %s %s' % (get_column_letter(col), num(d.width)))
    for r, d in sorted(ws.row_dimensions.items()):
        if d.ht and abs(d.ht - 15) > 0.01:
            print('H %d %s' % (r, num(d.ht)))
)PY";

std::string num(double v) { return model::Value{"number", "", v, false}.Text(); }

// Prints a model as one fact per line in the order the Python script uses: sheet name, cells,
// merges, freeze pane, widths, heights. Cells come out as the model holds them while the script
// walks row by row, so cells stored out of row order make the comparison fail.
std::string ourReading(const model::Workbook& wb) {
  std::string out;
  for (const auto& s : wb.sheets) {
    out += "S " + s.name + "\n";
    for (const auto& c : s.cells) {
      std::string v;
      // The formula is tested before the value type, as in the script, because a formula cell may
      // carry a cached result as well. C1 of the exceljs file prints "f B1*2" and not "n 7.5".
      if (!c.formula.empty()) {
        v = "f " + c.formula;
      } else if (c.value.type == "bool") {
        v = "b " + c.value.Text();
      } else if (c.value.type == "number") {
        v = "n " + num(c.value.number);
      } else if (c.value.type == "error") {
        v = "e " + c.value.string;
      } else if (c.value.type == "string") {
        v = "s " + c.value.string;
      } else {
        continue;
      }
      out += c.ref + " " + v + " [" + c.numberFormat + "]\n";
    }
    std::vector<std::string> merges;
    for (const auto& m : s.merges) merges.push_back(m.range);
    std::sort(merges.begin(), merges.end());
    for (const auto& m : merges) out += "M " + m + "\n";
    // The model counts frozen rows and columns, while openpyxl names the first cell that scrolls.
    // One row and one column frozen give ColumnLetters(2) and row 2, so "B2"; one row alone gives
    // "A2".
    if (s.freeze.rows || s.freeze.cols) {
      out += "Z " + model::ColumnLetters(s.freeze.cols + 1) + std::to_string(s.freeze.rows + 1) + "\n";
    }
    // The script omits widths within 0.01 of 9.140625 and heights within 0.01 of 15. Nothing is
    // filtered here, so where a file states such a default the texts agree only if the reader
    // leaves it out of the map.
    for (const auto& [col, w] : s.columnWidths) out += "W " + col + " " + num(w) + "\n";
    for (const auto& [row, h] : s.rowHeights) out += "H " + std::to_string(row) + " " + num(h) + "\n";
  }
  return out;
}

// Makes one file per peer producer, once for the whole suite, and shares them through dir. Tests
// read these files from the top of the directory and write to the subdirectories w and styled, so
// one test does not alter the input of another. Keep to that when adding a test, as gtest can
// shuffle the order.
class XlsxInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new ScratchDir("zz-ooxml-xlsx-peers");
    auto py = RunPython(kOpenpyxlFixture, {dir->path().string()});
    ASSERT_TRUE(py) << py.error().Message();
    auto js = RunProducer(kExcelJS, {dir->path().string()});
    ASSERT_TRUE(js) << js.error().Message();
    testing::WriteFile(*dir / "calc.fods", kFods);
    auto lo = testing::ConvertWithLibreOffice({*dir / "calc.fods"}, "xlsx:Calc MS Excel 2007 XML", dir->path());
    ASSERT_TRUE(lo) << lo.error().Message();
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  // Static because gtest calls the suite hooks without an object and builds a new fixture object
  // for each test. SetUpTestSuite allocates it and TearDownTestSuite frees it; tests borrow it.
  static ScratchDir* dir;
};
ScratchDir* XlsxInterop::dir = nullptr;

// The peer's reading is the expected value: both readings are reduced to the same line format and
// compared as whole texts, so a missed or extra cell fails as well as a wrong value. What the
// lines do not show, the style of D2 and the list of fonts, is checked separately.
TEST_F(XlsxInterop, ReadsWhatOpenpyxlReads) {
  for (const char* name : {"openpyxl.xlsx", "exceljs.xlsx", "calc.xlsx"}) {
    auto wb = ReadWorkbook(ReadFile(*dir / name), DefaultCaps);
    ASSERT_TRUE(wb) << name << ": " << wb.error().Message();
    auto peer = RunPython(kOpenpyxlReading, {(*dir / name).string()});
    ASSERT_TRUE(peer) << peer.error().Message();
    EXPECT_EQ(ourReading(*wb), *peer) << name;
  }
  auto wb = *ReadWorkbook(ReadFile(*dir / "openpyxl.xlsx"), DefaultCaps);
  EXPECT_EQ(wb.fonts, (std::vector<std::string>{"Comic Sans MS"}));
  for (const auto& c : wb.sheets[0].cells) {
    if (c.ref != "D2") continue;
    EXPECT_EQ(c.style.fontFamily, "Georgia");
    EXPECT_TRUE(c.style.bold && c.style.italic);
    // The fixture states colours as ARGB, FF112233 and FFFFEE00, and the model holds them as RGB,
    // so the leading FF is gone.
    EXPECT_EQ(c.style.fontColor, "112233");
    EXPECT_EQ(c.style.fill, "FFEE00");
    EXPECT_EQ(c.style.border, "thin");
    EXPECT_EQ(c.style.hAlign, "center");
    EXPECT_TRUE(c.style.wrap);
  }
}

// Checks the writer with two outside readers. files[i] and models[i] belong together: indexes 0 to
// 2 are the peer files written back into their own bytes, and 3 is a workbook built from nothing.
// The last part sends file 0 through a load and save by openpyxl.
TEST_F(XlsxInterop, WrittenFilesOpenInLibreOfficeAndOpenpyxl) {
  // Our reading of each peer file written back into it, and a new file.
  std::vector<std::filesystem::path> files;
  std::vector<model::Workbook> models;
  std::filesystem::create_directories(*dir / "w");
  for (const char* name : {"openpyxl.xlsx", "exceljs.xlsx", "calc.xlsx"}) {
    auto bytes = ReadFile(*dir / name);
    auto wb = *ReadWorkbook(bytes, DefaultCaps);
    if (std::string(name) == "openpyxl.xlsx") {
      // A9 lies below the fixture's other cells, so appending it keeps row order. Its text holds a
      // tab, which XML can carry, a bell, which XML 1.0 cannot, and a carriage return, which an
      // XML parser turns into a line feed if it stands unescaped. The space after \x07 also ends
      // the C++ escape; without it the c would be read as another hexadecimal digit.
      model::Cell ctl{"A9", model::Value{"string", std::string("tab\tbell\x07 cr\r end"), 0, false}, "", "", {}};
      wb.sheets[0].cells.push_back(ctl);
    }
    auto written = WriteWorkbook(wb, bytes, DefaultCaps);
    ASSERT_TRUE(written) << name << ": " << written.error().Message();
    files.push_back(*dir / "w" / (std::string("back-") + name));
    testing::WriteFile(files.back(), *written);
    // The model kept is the one handed to the writer, not one read back, so the openpyxl
    // comparison below tests what was meant to be written.
    models.push_back(wb);
  }
  model::Workbook fresh;
  fresh.sheets.resize(2);
  fresh.sheets[0].name = "New";
  // C2 stores 25 as the result of B1*2, in line with the 12.5 in B1. B1 has a number format, so
  // the CSV check further down passes over it.
  fresh.sheets[0].cells = {model::Cell{"A1", model::Value{"string", "head", 0, false}, "", "", {}},
                           model::Cell{"B1", model::Value{"number", "", 12.5, false}, "", "0.00", {}},
                           model::Cell{"C2", model::Value{"number", "", 25, false}, "B1*2", "", {}}};
  fresh.sheets[0].cells[0].style.bold = true;
  fresh.sheets[0].merges = {model::Merge{"A3:B4"}};
  fresh.sheets[0].freeze.rows = 1;
  fresh.sheets[0].columnWidths["A"] = 30;
  fresh.sheets[0].rowHeights[2] = 28;
  fresh.sheets[1].name = "Other sheet";
  fresh.sheets[1].cells = {model::Cell{"B2", model::Value{"bool", "", 0, true}, "", "", {}}};
  auto bytes = WriteWorkbook(fresh, "", DefaultCaps);
  ASSERT_TRUE(bytes);
  files.push_back(*dir / "w" / "fresh.xlsx");
  testing::WriteFile(files.back(), *bytes);
  models.push_back(*ReadWorkbook(*bytes, DefaultCaps));

  // LibreOffice: every sheet as CSV; its rows hold our plain text's values.
  auto csv = testing::ConvertWithLibreOffice(
      files, "csv:Text - txt - csv (StarCalc):9,34,76,1,,0,false,true,false,false,false,-1", *dir / "w");
  ASSERT_TRUE(csv) << csv.error().Message();
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto written = *ReadWorkbook(ReadFile(files[i]), DefaultCaps);
    for (const auto& sheet : written.sheets) {
      auto path = files[i];
      // Each sheet is expected in a file of its own, named after the workbook without its
      // extension and the sheet: sheet Types of back-openpyxl.xlsx is in back-openpyxl-Types.csv.
      path.replace_extension("");
      auto text = ReadFile(path.string() + "-" + sheet.name + ".csv");
      ASSERT_FALSE(text.empty()) << path << " " << sheet.name;
      for (const auto& c : sheet.cells) {
        // Text with a tab, a carriage return or a bell, such as A9, is left out because it need
        // not look the same in CSV. The search takes a match anywhere in the sheet's text, so it
        // shows that a value arrived, not in which cell.
        if (c.value.type == "string" && c.value.string.find_first_of("\t\r\x07") == std::string::npos) {
          EXPECT_NE(text.find(c.value.string), std::string::npos) << sheet.name << " " << c.ref << " in\n" << text;
        } else if (c.value.type == "number" && c.numberFormat.empty() && c.formula.empty()) {
          // Only plain numbers are looked up. A number format can change the digits shown, as
          // #,##0.00 turns 1234.5 into 1,234.50, and formula results are LibreOffice's own to
          // compute.
          EXPECT_NE(text.find(num(c.value.number)), std::string::npos) << sheet.name << " " << c.ref << " in\n" << text;
        }
      }
    }
  }
  // openpyxl reads back what we wrote, exactly as we read it ourselves (it
  // keeps the escapes of control characters as text, which we unescape).
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto peer = RunPython(kOpenpyxlReading, {files[i].string()});
    ASSERT_TRUE(peer) << peer.error().Message();
    auto ours = ourReading(models[i]);
    // File 0 is the one with A9. openpyxl keeps _x0007_ and _x000D_ as text, so our line is
    // rewritten to that form before comparing. The 9 is the length of the text found: four
    // letters, the bell, a space, two letters and the carriage return.
    if (i == 0) ours.replace(ours.find("bell\x07 cr\r"), 9, "bell_x0007_ cr_x000D_");
    EXPECT_EQ(ours, *peer) << files[i];
  }
  auto styles = RunPython(R"PY(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
c = wb['New']['A1']
print(c.font.b, wb['New'].freeze_panes, wb['New'].column_dimensions['A'].width, wb['New'].row_dimensions[2].height)
print(wb['Types']['D2'].font.name if 'Types' in wb.sheetnames else '')
)PY",
                          {files.back().string()});
  ASSERT_TRUE(styles) << styles.error().Message();
  // The script's second print finds no sheet named Types in the new workbook and prints an empty
  // line, hence the second line break.
  EXPECT_EQ(*styles, "True A2 30.0 28.0\n\n");
  // Control characters survive a round trip through openpyxl: it loads and
  // saves our file, and we read them back.
  auto saved = (*dir / "w" / "resaved.xlsx").string();
  auto ctl = RunPython("import sys, openpyxl\nwb = openpyxl.load_workbook(sys.argv[1])\nwb.save(sys.argv[2])",
                       {files[0].string(), saved});
  ASSERT_TRUE(ctl) << ctl.error().Message();
  auto again = ReadWorkbook(ReadFile(saved), DefaultCaps);
  ASSERT_TRUE(again) << again.error().Message();
  // Without this flag the test would pass if A9 were lost on the way, since the loop would then
  // compare nothing.
  bool found = false;
  for (const auto& c : again->sheets[0].cells) {
    if (c.ref == "A9") {
      found = true;
      EXPECT_EQ(c.value.string, std::string("tab\tbell\x07 cr\r end"));
    }
  }
  EXPECT_TRUE(found);
}

// A workbook made by LibreOffice with formats the model cannot show on
// some cells, and formulas whose results it stored.
const char* kStyledSource = R"PY(
import sys, openpyxl
from openpyxl.styles import Alignment, Border, Side, PatternFill, Protection, Font
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Budget'
for ref, v in {'A1': 'Item', 'B1': 'Cost', 'A2': 'Rent', 'B2': 4, 'A3': 'Food', 'B3': 3, 'A4': 'Total',
               'B4': '=SUM(B2:B3)', 'C4': '=SUMPRODUCT(B2:B3,B2:B3)'}.items():
    ws[ref] = v
ws['A1'].alignment = Alignment(textRotation=45)
ws['A2'].alignment = Alignment(indent=2, horizontal='left')
ws['A3'].alignment = Alignment(shrink_to_fit=True)
ws['B1'].border = Border(left=Side('dashed'), right=Side('dashed'), top=Side('dashed'), bottom=Side('dashed'))
ws['B3'].border = Border(diagonal=Side('thin'), diagonalUp=True)
ws['B3'].fill = PatternFill('darkGrid', fgColor='FFFF0000', bgColor='FF00FF00')
ws['A4'].protection = Protection(locked=False)
ws['B4'].protection = Protection(hidden=True)
ws['A4'].font = Font(bold=True, name='Georgia')
wb.save(sys.argv[1])
)PY";

// Every format openpyxl reads of every cell, one line per cell.
const char* kStyleDump = R"PY(
import sys, openpyxl
def side(s):
    return '%s/%s' % (s.style, s.color.rgb if s.color is not None else '')
wb = openpyxl.load_workbook(sys.argv[1])
for ws in wb.worksheets:
    for row in ws.iter_rows():
        for c in row:
            f, b, a, p, fl = c.font, c.border, c.alignment, c.protection, c.fill
            print(ws.title, c.coordinate, f.name, f.b, f.i, f.sz, f.color.rgb if f.color is not None else '',
                  fl.fill_type, fl.fgColor.rgb, fl.bgColor.rgb, side(b.left), side(b.right), side(b.top),
                  side(b.bottom), side(b.diagonal), b.diagonalUp, b.diagonalDown, a.horizontal, a.vertical,
                  a.textRotation, a.indent, a.shrink_to_fit, a.wrap_text, p.locked, p.hidden, c.number_format)
)PY";

// Indexes a kStyleDump text by sheet and cell, so two dumps can be compared even if one has more
// cells. The key ends at the second space: "Budget B2 Calibri False" is filed under "Budget B2".
// That needs sheet titles without spaces.
std::map<std::string, std::string> linesByCell(const std::string& dump) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < dump.size()) {
    auto nl = dump.find('\n', at);
    // For a last line without a line break nl is npos, and substr cuts the huge length at the end
    // of the text.
    std::string line = dump.substr(at, nl - at);
    auto key = line.substr(0, line.find(' ', line.find(' ') + 1));
    out[key] = line;
    at = nl == std::string::npos ? dump.size() : nl + 1;
  }
  return out;
}

// A sheet part with the given cells' elements, the formula results and the
// recorded extent cut out.
std::string withoutCells(std::string xml, const std::vector<std::string>& refs) {
  // The recorded extent goes from both texts, because adding D4 can widen it in the patched sheet
  // alone.
  if (auto at = xml.find("<dimension "); at != std::string::npos) xml.erase(at, xml.find("/>", at) + 2 - at);
  for (const auto& ref : refs) {
    auto at = xml.find("<c r=\"" + ref + "\"");
    if (at == std::string::npos) continue;
    auto selfEnd = xml.find("/>", at), end = xml.find("</c>", at);
    auto close = xml.find('>', at);
    // The character before the first closing bracket tells the two forms apart. An empty element
    // ends two characters after the start of its "/>", one with content four after the start of
    // its end tag. Taking the next "/>" regardless could run on into a later cell.
    xml.erase(at, (xml[close - 1] == '/' ? selfEnd + 2 : end + 4) - at);
  }
  // PatchCells drops the t attribute together with a cached result, so the types a formula cell
  // can lose this way are removed from both texts.
  for (const char* gone : {" t=\"n\"", " t=\"str\""}) {
    for (auto at = xml.find(gone); at != std::string::npos; at = xml.find(gone)) xml.erase(at, std::strlen(gone));
  }
  // Keeps the four characters that close the formula and cuts the value element after it. The
  // search starts again from the front and ends because each pass removes one match.
  for (auto at = xml.find("</f><v>"); at != std::string::npos; at = xml.find("</f><v>")) {
    xml.erase(at + 4, xml.find("</v>", at) + 4 - at - 4);
  }
  return xml;
}

TEST_F(XlsxInterop, CellPatchesKeepEverythingElseOfALibreOfficeWorkbook) {
  std::filesystem::create_directories(*dir / "styled" / "lo");
  auto made = RunPython(kStyledSource, {(*dir / "styled" / "source.xlsx").string()});
  ASSERT_TRUE(made) << made.error().Message();
  auto lo = testing::ConvertWithLibreOffice({*dir / "styled" / "source.xlsx"}, "xlsx:Calc MS Excel 2007 XML",
                                            *dir / "styled" / "lo");
  ASSERT_TRUE(lo) << lo.error().Message();
  const auto original = *dir / "styled" / "lo" / "source.xlsx";
  const std::string bytes = ReadFile(original);

  // An input changes, and a new total comes with a formula typed as a user types it.
  auto patched = PatchCells(bytes, "Budget",
                            {CellEdit{"B2", model::Value{"number", "", 42, false}, "", ""},
                             CellEdit{"D4", model::Value{}, "=SUM(B2:B3)*2", ""}},
                            DefaultCaps);
  ASSERT_TRUE(patched) << patched.error().Message();
  const auto out = *dir / "styled" / "patched.xlsx";
  testing::WriteFile(out, *patched);

  // Every format of every other cell, as openpyxl reads it, is as it was.
  auto before = RunPython(kStyleDump, {original.string()});
  auto after = RunPython(kStyleDump, {out.string()});
  ASSERT_TRUE(before && after);
  auto was = linesByCell(*before), is = linesByCell(*after);
  for (const auto& [cell, line] : was) {
    if (cell == "Budget B2" || cell == "Budget D4") continue;
    EXPECT_EQ(is[cell], line) << cell;
  }
  EXPECT_EQ(is["Budget B2"].substr(is["Budget B2"].find(' ', 10)),
            was["Budget B2"].substr(was["Budget B2"].find(' ', 10)))
      << "B2 keeps its own format";
  // The sheet part is the same outside the patched cells and the results
  // every reader now computes; every other part is byte for byte the same.
  auto a = *Open(bytes, DefaultCaps), b = *Open(*patched, DefaultCaps);
  EXPECT_EQ(withoutCells(std::string(b.Part("xl/worksheets/sheet1.xml")), {"B2", "D4"}),
            withoutCells(std::string(a.Part("xl/worksheets/sheet1.xml")), {"B2", "D4"}));
  for (const auto& [name, part] : a.Parts) {
    // The sheet part was compared above, and workbook.xml changes because a recalculation on
    // loading is asked for. The loop holds as long as the source has no calculation chain:
    // PatchCells would remove that part and edit the relationships and content types.
    if (name == "xl/worksheets/sheet1.xml" || name == "xl/workbook.xml") continue;
    EXPECT_EQ(b.Part(name), part) << name;
  }

  // LibreOffice shows the new totals, and so do the results it stores,
  // which is what openpyxl and the tools that use it read.
  std::filesystem::create_directories(*dir / "styled" / "csv");
  auto csv =
      testing::ConvertWithLibreOffice({out}, "csv:Text - txt - csv (StarCalc):44,34,76,1", *dir / "styled" / "csv");
  ASSERT_TRUE(csv) << csv.error().Message();
  auto text = ReadFile(*dir / "styled" / "csv" / "patched.csv");
  // With B2 = 42 and B3 = 3 the sum is 45, the sum of products is 42*42 + 3*3 = 1773, and D4
  // doubles the sum to 90.
  EXPECT_NE(text.find("\"Total\",45,1773,90"), std::string::npos) << text;
  std::filesystem::create_directories(*dir / "styled" / "resaved");
  auto resaved = testing::ConvertWithLibreOffice({out}, "xlsx:Calc MS Excel 2007 XML", *dir / "styled" / "resaved");
  ASSERT_TRUE(resaved) << resaved.error().Message();
  // data_only makes openpyxl return stored results instead of formulas. PatchCells dropped the old
  // ones, so these values were computed by LibreOffice when it loaded and saved the patched file.
  auto cached = RunPython(
      "import sys, openpyxl\nws = openpyxl.load_workbook(sys.argv[1], data_only=True)['Budget']\n"
      "print(ws['B4'].value, ws['C4'].value, ws['D4'].value)",
      {(*dir / "styled" / "resaved" / "patched.xlsx").string()});
  ASSERT_TRUE(cached) << cached.error().Message();
  EXPECT_EQ(*cached, "45 1773 90\n");

  // The whole model written back keeps the formats of the cells it leaves as they were.
  auto wb = *ReadWorkbook(bytes, DefaultCaps);
  for (auto& c : wb.sheets[0].cells) {
    if (c.ref == "B2") c.value.number = 42;
  }
  const auto whole = *dir / "styled" / "whole.xlsx";
  testing::WriteFile(whole, *WriteWorkbook(wb, bytes, DefaultCaps));
  auto rewritten = RunPython(kStyleDump, {whole.string()});
  ASSERT_TRUE(rewritten) << rewritten.error().Message();
  auto kept = linesByCell(*rewritten);
  for (const auto& [cell, line] : was) {
    // Just B2 is left out, since D4 is not part of this model. Formats such as rotated text, the
    // dashed border and cell protection have to come from the existing file passed to
    // WriteWorkbook.
    if (cell == "Budget B2") continue;
    EXPECT_EQ(kept[cell], line) << cell;
  }
}
}  // namespace
}  // namespace zz::interchange::ooxml
