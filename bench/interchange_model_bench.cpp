// Validation and plain text of a 1,000,000-cell workbook model (target: both
// together within 300 ms), and the reference interpreter building the same
// plain text from the model's JSON.

#include <chrono>
#include <fstream>

#include <benchmark/benchmark.h>

#include "bench/peer.h"
#include "internal/interchange/model/model.h"
#include "internal/interchange/model/profile.h"

namespace {

using namespace zz::interchange::model;

// Built once, on first use, and shared read-only by both benchmarks, so they work on the same
// model: 4 sheets of 25,000 rows and 10 columns.
const Workbook& bigWorkbook() {
  static const Workbook wb = [] {
    Workbook w;
    for (int s = 0; s < 4; ++s) {
      Sheet sheet;
      sheet.name = "Sheet" + std::to_string(s + 1);
      // 25,000 rows by 10 columns, reserved so that the cells are not moved again and again while
      // the sheet grows.
      sheet.cells.reserve(250000);
      for (int r = 1; r <= 25000; ++r) {
        for (int c = 1; c <= 10; ++c) {
          Cell cell;
          cell.ref = ColumnLetters(c) + std::to_string(r);
          // Columns 3, 6 and 9 hold text and the other seven hold numbers; row 2, column 3 is
          // "item 6".
          if (c % 3 == 0) {
            cell.value = Value{"string", "item " + std::to_string(r * c), 0, false};
          } else {
            // Most sevenths have no short decimal form, so many numbers need their full digits: A1
            // is 1.25 + 1/7, about 1.392857. Column 7 stays short, with 2.25 in row 1.
            cell.value = Value{"number", "", r * 1.25 + c / 7.0, false};
          }
          // The formula in column E covers only A to D of its own row, so it never refers to
          // itself.
          if (c == 5) cell.formula = "SUM(A" + std::to_string(r) + ":D" + std::to_string(r) + ")";
          if (c == 2) cell.numberFormat = "#,##0.00";
          if (c == 1) cell.style.fontFamily = "Arial";
          sheet.cells.push_back(std::move(cell));
        }
      }
      w.sheets.push_back(std::move(sheet));
    }
    return w;
  }();
  return wb;
}

void BM_WorkbookValidateAndPlainText(benchmark::State& state) {
  // Fetched before the loop, so building the model is not timed.
  const Workbook& wb = bigWorkbook();
  for (auto _ : state) {
    auto findings = wb.Validate(VIP1Spreadsheet());
    auto text = wb.PlainText();
    benchmark::DoNotOptimize(findings);
    benchmark::DoNotOptimize(text);
  }
  // A fixed figure that must follow the sizes in bigWorkbook.
  state.counters["cells"] = 1000000;
  state.counters["target_ms"] = 300;
}
BENCHMARK(BM_WorkbookValidateAndPlainText)->Unit(benchmark::kMillisecond);

// Cells are sorted by row and column, then joined with tabs within a row and newlines between
// rows. num takes the digits of repr and lays them out again, using an exponent below 1e-4 and
// from 1e6 up: 1250000.0 becomes 1.25e+06, while 31250.25 stays as it is. The clock covers reading
// the JSON and building the text, but not starting the interpreter or writing the result.
const char* kPeerScript = R"PY(
import json, sys, time

def num(x):
    r = repr(x)
    if r in ('inf', '-inf', 'nan'):
        return {'inf': '+Inf', '-inf': '-Inf', 'nan': 'NaN'}[r]
    sign = ''
    if r[0] == '-':
        sign, r = '-', r[1:]
    exp = 0
    if 'e' in r:
        r, e = r.split('e')
        exp = int(e)
    if '.' in r:
        i, f = r.split('.')
    else:
        i, f = r, ''
    digits = (i + f).lstrip('0')
    point = len(i) - (len(i + f) - len((i + f).lstrip('0')))
    digits = digits.rstrip('0') or '0'
    if digits == '0':
        return sign + '0'
    e10 = exp + point - 1
    if e10 < -4 or e10 >= 6:
        m = digits[0] + ('.' + digits[1:] if len(digits) > 1 else '')
        return sign + m + 'e' + ('-' if e10 < 0 else '+') + '%02d' % abs(e10)
    if e10 < 0:
        return sign + '0.' + '0' * (-e10 - 1) + digits
    n = e10 + 1
    if len(digits) <= n:
        return sign + digits + '0' * (n - len(digits))
    return sign + digits[:n] + '.' + digits[n:]

def text(v):
    t = v.get('type', '')
    if t in ('string', 'error'):
        return v.get('string', '')
    if t == 'number':
        return num(float(v.get('number', 0)))
    if t == 'bool':
        return 'TRUE' if v.get('bool') else 'FALSE'
    return ''

def split(ref):
    i = 0
    while i < len(ref) and 'A' <= ref[i] <= 'Z':
        i += 1
    letters, digits = ref[:i], ref[i:]
    if not letters or not digits or not digits.isdigit():
        return 0, 0
    col = 0
    for ch in letters:
        col = col * 26 + ord(ch) - 64
    return int(digits), col

start = time.perf_counter()
wb = json.load(open(sys.argv[1]))
out = []
for n, sheet in enumerate(wb.get('sheets') or []):
    if n:
        out.append('\n')
    out.append('## ' + sheet['name'] + '\n')
    keyed = sorted(((split(c['ref']), k) for k, c in enumerate(sheet.get('cells') or [])))
    cells = sheet.get('cells') or []
    last = None
    for (row, col), k in keyed:
        if last is not None:
            out.append('\t' if row == last else '\n')
        out.append(text(cells[k].get('value') or {}))
        last = row
    if keyed:
        out.append('\n')
result = ''.join(out)
elapsed = time.perf_counter() - start
open(sys.argv[2], 'w').write(result)
print('seconds=%f' % elapsed)
)PY";

void BM_PeerPythonPlainTextFromJson(benchmark::State& state) {
  auto dir = zz::bench::PeerDir("model");
  {
    // The inner block frees this large JSON tree before the peer runs.
    zz::Json j = bigWorkbook();
    std::ofstream(dir / "wb.json") << zz::DumpJson(j);
  }
  for (auto _ : state) {
    double s = zz::bench::RunPythonPeer(dir, kPeerScript, {(dir / "wb.json").string(), (dir / "out.txt").string()});
    // The script's own seconds become the iteration time, which counts only because the
    // registration below asks for manual time.
    state.SetIterationTime(s);
  }
  std::ifstream in(dir / "out.txt");
  std::string peer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 1 when the peer's text equals PlainText byte for byte. Only then do the two timings describe
  // the same work; a difference shows as 0 and does not stop the run.
  state.counters["same_text"] = peer == bigWorkbook().PlainText() ? 1 : 0;
}
BENCHMARK(BM_PeerPythonPlainTextFromJson)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
