// Figures of the note-to-PDF writer: a 4 MiB note of headings, wrapped
// paragraphs and checklist lines rendered to PDF bytes, beside a small cairo
// program drawing the same lines to a PDF surface in memory; and the
// tagged-note export of 1,000 notes out of a 10,000-note vault, every PDF
// flushed to disk.
// Targets: the 4 MiB note <= 40 ms; the export <= 2.5 s.

#include <cairo-pdf.h>
#include <cairo.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/fs.h"
#include "base/text.h"
#include "bench/gen_vault.h"
#include "bench/peer.h"
#include "internal/app/folderbridges/pdf_export.h"
#include "internal/synchub/pdfexport/pdfexport.h"

namespace {

namespace pdf = zz::synchub::pdfexport;

// About 4 MiB of note text: a heading every twenty lines, paragraphs of
// some 300 characters, checklist items with marks and accented words.
const std::string& bigNote() {
  static const std::string note = [] {
    std::string s = "---\ntags: [bench]\n---\n";
    std::size_t w = 0;
    for (std::size_t line = 0; s.size() < pdf::kMaxMarkdownBytes - 512; ++line) {
      if (line % 20 == 0) {
        s += "## Section " + std::to_string(line / 20) + "\n";
      } else if (line % 5 == 0) {
        s += "- ☐ café task " + zz::bench::syntheticWord(w++ % 997) + " “quoted” — done ✓\n";
      } else {
        std::string para;
        while (para.size() < 300) para += zz::bench::syntheticWord(w++ % 997) + " ";
        s += para + "\n";
      }
    }
    return s;
  }();
  return note;
}

void BM_RenderNotePDF4MiB(benchmark::State& state) {
  const std::string& note = bigNote();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = pdf::RenderNotePDF("Benchmark note", note);
    if (!out) {
      state.SkipWithError(out.error().Message().c_str());
      return;
    }
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["note_MiB"] = static_cast<double>(note.size()) / (1 << 20);
  state.counters["pdf_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_RenderNotePDF4MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The lines the writer lays out (front matter skipped), with their font
// size, boldness and step, as input for the cairo program.
struct drawnLine {
  std::string text;
  bool bold;
  double size, step;
};

std::vector<drawnLine> laidOut(const std::string& note) {
  std::vector<drawnLine> lines;
  lines.push_back({"Benchmark note", true, 16, 24});
  lines.push_back({"", false, 11, 14});
  std::string_view body = note;
  body.remove_prefix(body.find("\n---\n") + 5);
  while (!body.empty()) {
    const std::size_t nl = body.find('\n');
    const std::string_view t = zz::base::TrimSpace(body.substr(0, nl));
    body.remove_prefix(nl == std::string_view::npos ? body.size() : nl + 1);
    if (t.empty()) {
      lines.push_back({"", false, 11, 14});
    } else if (t.front() == '#') {
      for (auto& p : pdf::WrapLine(t.substr(t.find_first_not_of('#')), 72)) lines.push_back({p, true, 13, 18});
    } else {
      for (auto& p : pdf::WrapLine(t, 80)) lines.push_back({p, false, 11, 14});
    }
  }
  return lines;
}

cairo_status_t appendTo(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void BM_CairoSameLines(benchmark::State& state) {
  const std::vector<drawnLine> lines = laidOut(bigNote());
  std::size_t bytes = 0, pages = 0;
  for (auto _ : state) {
    std::string out;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendTo, &out, 612, 792);
    cairo_t* cr = cairo_create(surface);
    double baseline = 730;
    int onPage = 0;
    pages = 1;
    for (const drawnLine& l : lines) {
      if (onPage == 44 || baseline < 54) {
        cairo_show_page(cr);
        ++pages;
        onPage = 0;
        baseline = 730;
      }
      if (!l.text.empty()) {
        cairo_select_font_face(cr, "Helvetica", CAIRO_FONT_SLANT_NORMAL,
                               l.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, l.size);
        cairo_move_to(cr, 54, 792 - baseline);
        cairo_show_text(cr, l.text.c_str());
      }
      ++onPage;
      baseline -= l.step;
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    bytes = out.size();
  }
  state.counters["lines"] = static_cast<double>(lines.size());
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["pdf_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_CairoSameLines)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ExportTaggedNotes(benchmark::State& state) {
  namespace fs = std::filesystem;
  static const fs::path root = zz::bench::PeerDir("pdfexport");
  static const fs::path vault = [] {
    const fs::path v = root / "vault";
    const auto notes = zz::bench::writeSyntheticVault(v, {}).notePaths;
    // Every tenth note carries the tag.
    for (std::size_t i = 0; i < notes.size(); i += 10) {
      auto text = zz::base::readWholeFile(notes[i]);
      (void)zz::base::atomicWriteFile(notes[i], *text + "\n#pdfexport-bench\n", 0644);
    }
    return v;
  }();
  int written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dest = root / "out";
    fs::remove_all(dest);
    fs::create_directories(dest);
    state.ResumeTiming();
    auto n = zz::app::renderTaggedNotesToDir(zz::Context::Background(), vault, "pdfexport-bench", dest.string(),
                                             std::chrono::system_clock::now());
    if (!n) {
      state.SkipWithError(n.error().Message().c_str());
      return;
    }
    written = *n;
  }
  state.counters["written"] = written;
}
BENCHMARK(BM_ExportTaggedNotes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
