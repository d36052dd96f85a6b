// A 500-page document (20,000 paragraphs of 5 runs and 200 tables): read
// (target ≤ 150 ms) and written as a new file (target ≤ 200 ms), each beside
// python-docx reading and building + saving the same document.

#include <fstream>

#include <benchmark/benchmark.h>

#include "bench/peer.h"
#include "internal/interchange/ooxml/docx.h"
#include "internal/interchange/ooxml/docx_edit.h"

namespace {

using namespace zz::interchange;

// The same large document feeds all the benchmarks here. It is built once as a model, for the
// writer, and bigFile turns that model into bytes once, for both readers, the editor and the
// Python peer. The peer that writes builds its own copy in its script, so the shape made here and
// the loops in that script have to be changed together. Targets are only reported as counters
// beside the times; missing one fails nothing.
const model::Document& bigDocument() {
  static const model::Document doc = [] {
    model::Document d;
    d.page = ooxml::defaultDocPage();
    for (int i = 0; i < 20000; ++i) {
      model::Paragraph p;
      // Paragraphs 0, 50, 100 and so on, which makes 400 headings.
      if (i % 50 == 0) p.styleId = "Heading1";
      // Run 1 is bold, run 2 italic, run 3 has a size of 12, and runs 0 and 4 are plain.
      // Neighbours always differ in format, so the five runs stay distinct.
      for (int r = 0; r < 5; ++r) {
        model::Run run;
        run.text = "Paragraph " + std::to_string(i) + " run " + std::to_string(r) + " with some words in it. ";
        run.bold = r == 1;
        run.italic = r == 2;
        if (r == 3) run.fontSize = 12;
        p.runs.push_back(std::move(run));
      }
      model::Block b;
      b.kind = "paragraph";
      b.paragraph = std::move(p);
      d.blocks.push_back(std::move(b));
      // A table follows paragraphs 99, 199 and so on up to 19999: 200 tables, and 20,200 blocks in
      // all.
      if (i % 100 == 99) {
        model::Table t;
        // One width for each of the three cells that every row gets below.
        t.colWidthsPt = {150, 150, 150};
        for (int row = 0; row < 4; ++row) {
          model::TableRow tr;
          for (int c = 0; c < 3; ++c) {
            model::Paragraph cp;
            model::Run cr;
            cr.text = "cell " + std::to_string(row) + "," + std::to_string(c);
            cp.runs.push_back(cr);
            tr.cells.push_back(model::TableCell{"", {cp}});
          }
          t.rows.push_back(std::move(tr));
        }
        model::Block tb;
        tb.kind = "table";
        tb.table = std::move(t);
        d.blocks.push_back(std::move(tb));
      }
    }
    return d;
  }();
  return doc;
}

const std::string& bigFile() {
  // The bytes come from the writer measured below, so the read benchmarks, the Python one
  // included, parse this writer's output.
  static const std::string bytes = *ooxml::WriteDocument(&bigDocument(), "", ooxml::DefaultCaps);
  return bytes;
}

void BM_DocxRead500Pages(benchmark::State& state) {
  const std::string& bytes = bigFile();
  for (auto _ : state) {
    auto doc = ooxml::ReadDocument(bytes, ooxml::DefaultCaps);
    if (!doc) state.SkipWithError(doc.error().Message().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.counters["target_ms"] = 150;
}
BENCHMARK(BM_DocxRead500Pages)->Unit(benchmark::kMillisecond);

void BM_DocxWriteNew500Pages(benchmark::State& state) {
  const model::Document& doc = bigDocument();
  for (auto _ : state) {
    auto bytes = ooxml::WriteDocument(&doc, "", ooxml::DefaultCaps);
    if (!bytes) state.SkipWithError(bytes.error().Message().c_str());
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["target_ms"] = 200;
}
BENCHMARK(BM_DocxWriteNew500Pages)->Unit(benchmark::kMillisecond);

void BM_PeerPythonDocxRead(benchmark::State& state) {
  auto dir = zz::bench::PeerDir("docx-read");
  // The unnamed stream is closed when this statement ends, so the file is complete before Python
  // opens it.
  std::ofstream(dir / "big.docx", std::ios::binary) << bigFile();
  for (auto _ : state) {
    // The script takes its own time and prints it, and that value becomes the iteration's time.
    // Its clock starts after the imports, so starting the interpreter and loading the library are
    // left out. It visits each run and cell because python-docx works out text and formatting only
    // when asked.
    state.SetIterationTime(zz::bench::RunPythonPeer(dir, R"PY(
import sys, time, docx
start = time.perf_counter()
d = docx.Document(sys.argv[1])
n = 0
for p in d.paragraphs:
    for r in p.runs:
        n += len(r.text) + bool(r.bold) + bool(r.italic)
for t in d.tables:
    for row in t.rows:
        for c in row.cells:
            n += len(c.text)
print('seconds=%f' % (time.perf_counter() - start))
)PY",
                                                    {(dir / "big.docx").string()}));
  }
}
BENCHMARK(BM_PeerPythonDocxRead)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PeerPythonDocxBuildAndSave(benchmark::State& state) {
  auto dir = zz::bench::PeerDir("docx-write");
  for (auto _ : state) {
    // The clock covers building as well as saving, while the C++ writer starts from a finished
    // model. 'Heading 1' is the style's display name, for which the model above uses the id
    // Heading1.
    state.SetIterationTime(zz::bench::RunPythonPeer(dir, R"PY(
import sys, time, docx
from docx.shared import Pt
start = time.perf_counter()
d = docx.Document()
for i in range(20000):
    p = d.add_paragraph(style='Heading 1' if i % 50 == 0 else None)
    for r in range(5):
        run = p.add_run('Paragraph %d run %d with some words in it. ' % (i, r))
        run.bold = r == 1
        run.italic = r == 2
        if r == 3:
            run.font.size = Pt(12)
    if i % 100 == 99:
        t = d.add_table(rows=4, cols=3)
        for ri, row in enumerate(t.rows):
            for ci, cell in enumerate(row.cells):
                cell.text = 'cell %d,%d' % (ri, ci)
d.save(sys.argv[1])
print('seconds=%f' % (time.perf_counter() - start))
)PY",
                                                    {(dir / "out.docx").string()}));
  }
}
BENCHMARK(BM_PeerPythonDocxBuildAndSave)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The in-place editor on the same document: reading its blocks (target
// ≤ 150 ms), and keeping every block while adding 100 paragraphs (≤ 100 ms).
void BM_EditorReadEditable500Pages(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = ooxml::ReadEditable(bigFile(), ooxml::DefaultCaps);
    if (!doc) state.SkipWithError(doc.error().Message().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.counters["target_ms"] = 150;
}
BENCHMARK(BM_EditorReadEditable500Pages)->Unit(benchmark::kMillisecond);

void BM_EditorKeepAllAdd100(benchmark::State& state) {
  auto doc = *ooxml::ReadEditable(bigFile(), ooxml::DefaultCaps);
  std::vector<ooxml::BlockEdit> edits;
  for (std::size_t i = 0; i < doc.Blocks.size(); ++i) {
    // An edit with a block's ID and no new content keeps that block; the one below, with an empty
    // ID and a block, adds a new paragraph after it.
    edits.push_back(ooxml::BlockEdit{doc.Blocks[i].ID, {}});
    // Adds after blocks 0, 200 and so on up to 19,800. With 20,200 blocks, index 20,000 would
    // qualify too, and the second condition stops it at exactly 100.
    if (i % 200 == 0 && i / 200 < 100) {
      model::Paragraph p;
      model::Run r;
      r.text = "A new paragraph among the kept ones.";
      p.runs.push_back(r);
      edits.push_back(ooxml::BlockEdit{"", model::Block{"", "paragraph", p, {}, {}, {}}});
    }
  }
  for (auto _ : state) {
    // Each pass edits the same original bytes, so additions do not build up from one pass to the
    // next.
    auto out = ooxml::WriteEdits(bigFile(), edits, ooxml::DefaultCaps);
    if (!out) state.SkipWithError(out.error().Message().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.counters["target_ms"] = 100;
}
BENCHMARK(BM_EditorKeepAllAdd100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
