// Notes brought in from outside, with a peer timed in the same run:
//   - HTMLToMarkdown of a 16 MiB Notes-style HTML file (one div per line,
//     bold and italic runs, empty lines, checklists, headings), target
//     >= 60 MB/s, beside Turndown 7 under Node on the same file
//     (bench/macnotes_turndown.mjs);
//   - an exported folder of 5,000 notes (Markdown and HTML files) read and
//     imported into a fresh vault through the file service, every note and
//     the records flushed, target <= 5 s, beside the same import with every
//     note's record written at once (no batches);
//   - the same import again with nothing changed, target <= 0.3 s.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/fs.h"
#include "bench/peer.h"
#include "internal/app/folderbridges/imports.h"
#include "internal/macnotes/markdown.h"
#include "internal/macnotes/notes.h"
#include "internal/vault/file_service.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kNotesHTMLBytes = 16u << 20;
constexpr int kExportedNotes = 5000;

const std::string& notesHTML() {
  static const std::string html = [] {
    std::string s = "<html><head><meta charset=\"utf-8\"></head><body>";
    for (int i = 0; s.size() < kNotesHTMLBytes; ++i) {
      s += fmt::format("<div><h2>Trip {} plans</h2></div>\n", i);
      s += fmt::format("<div>Line {} with <b>bold words</b> and <i>a few</i> more&nbsp;words about the day.</div>\n", i);
      s += "<div><br></div>\n";
      s += "<ul><li><input type=\"checkbox\" checked>Book the train</li><li><input type=\"checkbox\">Pack</li>"
           "<li>Call the hotel</li></ul>\n";
      s += "<div>\u2610 Water the plants</div>\n<div><br></div>\n";
    }
    s += "</body></html>";
    return s;
  }();
  return html;
}

void BM_HTMLToMarkdownNotes16MiB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zz::macnotes::HTMLToMarkdown(notesHTML()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * notesHTML().size()));
}
BENCHMARK(BM_HTMLToMarkdownNotes16MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_TurndownNotes16MiBPeer(benchmark::State& state) {
  const fs::path dir = zz::bench::PeerDir("macnotes-turndown");
  {
    std::ofstream out(dir / "notes.html", std::ios::binary);
    out << notesHTML();
  }
  const fs::path script = fs::path(ZZ_SOURCE_DIR) / "bench/macnotes_turndown.mjs";
  for (auto _ : state) state.SetIterationTime(zz::bench::RunNodePeer(script, {(dir / "notes.html").string(), "2"}));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * notesHTML().size()));
}
BENCHMARK(BM_TurndownNotes16MiBPeer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// 5,000 notes in 50 folders, every other one an HTML file as a converter
// exports it, each about 2 KiB.
const fs::path& exportedFolder() {
  static const fs::path root = [] {
    const fs::path r = zz::bench::PeerDir("macnotes-export") / "export";
    for (int i = 0; i < kExportedNotes; ++i) {
      const fs::path dir = r / fmt::format("Folder {:02}", i % 50);
      fs::create_directories(dir);
      std::string body;
      if (i % 2 == 0) {
        body = fmt::format("<h1>Note {}</h1>\n", i);
        for (int p = 0; p < 12; ++p) body += fmt::format("<p>Paragraph {} of note {} with <em>some</em> text.</p>\n", p, i);
        std::ofstream(dir / fmt::format("note-{:04}.html", i), std::ios::binary) << body;
      } else {
        body = fmt::format("# Note {}\n\n", i);
        for (int p = 0; p < 12; ++p) body += fmt::format("- item {} of note {} with *some* text and more\n", p, i);
        std::ofstream(dir / fmt::format("note-{:04}.md", i), std::ios::binary) << body;
      }
    }
    return r;
  }();
  return root;
}

[[noreturn]] void fail(const zz::Error& e) {
  std::fprintf(stderr, "import failed: %s\n", e.Message().c_str());
  std::exit(1);
}

// One import of the exported folder into Imported Notes; the notes written.
int importOnce(zz::vault::FileService& files, std::mutex& hubLock, std::size_t batch) {
  auto notes = zz::macnotes::ImportExportFolder(zz::Context::Background(), exportedFolder().string());
  if (!notes) fail(notes.error());
  zz::app::ImportedNoteWriter writer(files, hubLock, {batch, {}});
  const fs::path dest = files.VaultPath() / "Imported Notes";
  int written = 0;
  for (const auto& n : *notes) {
    auto w = writer.writeImportedNoteOnce("export:" + n.ID, n.ContentHash, dest, n.Title, n.Markdown, {});
    if (!w) fail(w.error());
    written += *w;
  }
  if (auto ok = writer.flush(); !ok) fail(ok.error());
  return written;
}

struct Vault {
  fs::path dir;
  zz::vault::FileService files{{}};
  std::mutex hubLock;
  explicit Vault(const std::string& name) : dir(zz::bench::PeerDir(name)) { files.SetVaultPath(dir); }
};

void importFresh(benchmark::State& state, std::size_t batch) {
  (void)exportedFolder();
  static int round = 0;
  int n = 0;
  for (auto _ : state) {
    Vault v(fmt::format("macnotes-import-{}", ++round));
    const auto start = Clock::now();
    n = importOnce(v.files, v.hubLock, batch);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    std::error_code ec;
    fs::remove_all(v.dir, ec);
  }
  if (n != kExportedNotes) abort();
  state.counters["notes"] = n;
}

void BM_ImportExportFolder5000(benchmark::State& state) { importFresh(state, zz::app::kImportRecordBatch); }
BENCHMARK(BM_ImportExportFolder5000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_ImportExportFolder5000Unchanged(benchmark::State& state) {
  // The library may call this more than once: a fresh vault each time.
  static int round = 0;
  Vault v(fmt::format("macnotes-import-again-{}", ++round));
  if (const int first = importOnce(v.files, v.hubLock, zz::app::kImportRecordBatch); first != kExportedNotes) {
    std::fprintf(stderr, "the first import wrote %d notes\n", first);
    std::exit(1);
  }
  for (auto _ : state) {
    if (const int again = importOnce(v.files, v.hubLock, zz::app::kImportRecordBatch); again != 0) {
      std::fprintf(stderr, "the import again wrote %d notes\n", again);
      std::exit(1);
    }
  }
}
BENCHMARK(BM_ImportExportFolder5000Unchanged)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The records written note by note: the whole bindings file each time.
void BM_ImportExportFolder5000Unbatched(benchmark::State& state) { importFresh(state, 1); }
BENCHMARK(BM_ImportExportFolder5000Unbatched)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
