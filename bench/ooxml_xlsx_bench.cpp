// Workbooks of 100,000 cells (4 sheets, strings and numbers, 20 styles):
// read (target ≤ 150 ms) and written into the existing file (≤ 300 ms); and
// 1,000,000 cells read (≤ 1.5 s). Each beside openpyxl doing the same.

#include <fstream>

#include <benchmark/benchmark.h>

#include "bench/peer.h"
#include "internal/interchange/ooxml/xlsx.h"

namespace {

using namespace zz::interchange;

// Spreads the cells evenly over four sheets, ten columns to a row: 100,000 cells give 25,000 a
// sheet in 2,500 rows. The division drops a remainder, so pass a multiple of four to get the exact
// count.
model::Workbook makeWorkbook(int cells) {
  model::Workbook wb;
  const int perSheet = cells / 4;
  for (int s = 0; s < 4; ++s) {
    model::Sheet sheet;
    sheet.name = "Sheet" + std::to_string(s + 1);
    for (int i = 0; i < perSheet; ++i) {
      // Rows and columns count from 1: i = 9 is J1, i = 10 is A2 and i = 23 is D3.
      int row = i / 10 + 1, col = i % 10 + 1;
      model::Cell c;
      c.ref = model::ColumnLetters(col) + std::to_string(row);
      if (col % 2) {
        // Odd columns fall on even i, so i % 5000 yields 2,500 distinct texts. In a sheet of
        // 25,000 cells each of them occurs five times, and the four sheets repeat the same ones.
        c.value = model::Value{"string", "text " + std::to_string(i % 5000), 0, false};
      } else {
        c.value = model::Value{"number", "", i * 0.5, false};
      }
      // Style 0 leaves the cell at its defaults; the other 19 values mix the properties. Style 12,
      // for example, is not bold, has size 12, a fill and the number format, while style 9 is bold
      // at size 14 with a fill and no format.
      int style = i % 20;
      if (style) {
        c.style.bold = style % 2;
        c.style.fontSize = 10 + style % 5;
        if (style % 3 == 0) c.style.fill = "FFEE00";
        if (style % 4 == 0) c.numberFormat = "0.00";
      }
      sheet.cells.push_back(std::move(c));
    }
    wb.sheets.push_back(std::move(sheet));
  }
  return wb;
}

// Caches the encoded workbook by cell count, an empty string meaning not built yet. References
// into a std::map stay valid when other sizes are added, so callers may hold on to the result.
const std::string& file(int cells) {
  static std::map<int, std::string> files;
  auto& f = files[cells];
  if (f.empty()) f = *ooxml::WriteWorkbook(makeWorkbook(cells), "", ooxml::DefaultCaps);
  return f;
}

void BM_XlsxRead(benchmark::State& state) {
  // Fetched before the loop, so building and encoding the workbook is not part of the measured
  // read.
  const std::string& bytes = file(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto wb = ooxml::ReadWorkbook(bytes, ooxml::DefaultCaps);
    if (!wb) state.SkipWithError(wb.error().Message().c_str());
    benchmark::DoNotOptimize(wb);
  }
  state.counters["target_ms"] = state.range(0) == 100000 ? 150 : 1500;
}
BENCHMARK(BM_XlsxRead)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_XlsxWriteIntoExisting(benchmark::State& state) {
  const std::string& bytes = file(100000);
  auto wb = makeWorkbook(100000);
  // Raises each number by one, so the workbook written differs from the stored file in its number
  // cells, while texts and styles stay the same.
  for (auto& s : wb.sheets) {
    for (auto& c : s.cells) {
      if (c.value.type == "number") c.value.number += 1;
    }
  }
  for (auto _ : state) {
    // Each iteration starts from the same original bytes; the output is never fed back, so the
    // input does not grow or drift between runs.
    auto out = ooxml::WriteWorkbook(wb, bytes, ooxml::DefaultCaps);
    if (!out) state.SkipWithError(out.error().Message().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.counters["target_ms"] = 300;
}
BENCHMARK(BM_XlsxWriteIntoExisting)->Unit(benchmark::kMillisecond);

void BM_PeerOpenpyxlLoadAndIterate(benchmark::State& state) {
  auto dir = zz::bench::PeerDir("xlsx-read");
  std::ofstream(dir / "wb.xlsx", std::ios::binary) << file(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Visiting each cell and testing its value makes the peer touch the cells, beyond just loading
    // the workbook. The clock starts after openpyxl is imported.
    state.SetIterationTime(zz::bench::RunPythonPeer(dir, R"PY(
import sys, time, openpyxl
start = time.perf_counter()
wb = openpyxl.load_workbook(sys.argv[1])
n = 0
for ws in wb.worksheets:
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None:
                n += 1
print('seconds=%f' % (time.perf_counter() - start))
)PY",
                                                    {(dir / "wb.xlsx").string()}));
  }
}
BENCHMARK(BM_PeerOpenpyxlLoadAndIterate)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Makes the same edit as BM_XlsxWriteIntoExisting, one added to each number, but its time also
// covers loading the workbook. Saving goes to out.xlsx, so wb.xlsx stays as it was.
void BM_PeerOpenpyxlLoadModifySave(benchmark::State& state) {
  auto dir = zz::bench::PeerDir("xlsx-write");
  std::ofstream(dir / "wb.xlsx", std::ios::binary) << file(100000);
  for (auto _ : state) {
    state.SetIterationTime(zz::bench::RunPythonPeer(dir, R"PY(
import sys, time, openpyxl
start = time.perf_counter()
wb = openpyxl.load_workbook(sys.argv[1])
for ws in wb.worksheets:
    for row in ws.iter_rows():
        for c in row:
            if isinstance(c.value, (int, float)):
                c.value = c.value + 1
wb.save(sys.argv[2])
print('seconds=%f' % (time.perf_counter() - start))
)PY",
                                                    {(dir / "wb.xlsx").string(), (dir / "out.xlsx").string()}));
  }
}
BENCHMARK(BM_PeerOpenpyxlLoadModifySave)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// One cell at XFD1048576 under the declared dimension A1:XFD1048576 is read
// as stored (target ≤ 10 ms).
void BM_XlsxReadFarCorner(benchmark::State& state) {
  model::Workbook wb;
  wb.sheets.resize(1);
  wb.sheets[0].name = "S";
  wb.sheets[0].cells = {model::Cell{"XFD1048576", model::Value{"number", "", 1, false}, "", "", {}}};
  // The workbook is written normally and then reopened as a package, so that the dimension in the
  // sheet's XML can be replaced by hand.
  auto pkg = *ooxml::Open(*ooxml::WriteWorkbook(wb, "", ooxml::DefaultCaps), ooxml::DefaultCaps);
  auto& sheet = pkg.Parts["xl/worksheets/sheet1.xml"];
  auto at = sheet.find("<dimension ref=\"");
  // The replaced span runs from the start of the element to just past its "/>", hence the + 2. The
  // element must be present, since replace throws out_of_range when find returned npos.
  sheet.replace(at, sheet.find("/>", at) + 2 - at, "<dimension ref=\"A1:XFD1048576\"/>");
  // The sheet reference points into pkg, so the edit has to come before the package is turned back
  // into bytes.
  auto bytes = *pkg.Bytes();
  for (auto _ : state) {
    auto read = ooxml::ReadWorkbook(bytes, ooxml::DefaultCaps);
    // Exactly one cell must come back. A reader that filled the declared range would have to make
    // 1,048,576 * 16,384 cells, over 17 billion.
    if (!read || read->sheets[0].cells.size() != 1) state.SkipWithError("not read");
    benchmark::DoNotOptimize(read);
  }
  state.counters["target_ms"] = 10;
}
BENCHMARK(BM_XlsxReadFarCorner)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
