// Clip ingestion on its paths, with the bare atomic write timed in the same
// run:
//   - 1,000 distinct clips (50 KB body, two images) into one folder, the
//     ledger growing; per clip p50 <= 1.3x and p99 <= 1.5x the same files
//     (note, images, ledger) written by base::atomicWriteFile, interleaved;
//   - one clip against a 10,000-entry ledger adds <= 10 ms over an empty one;
//     peer: the bare atomic write of that ledger's bytes, in the same run;
//   - FolderIsEncrypted over 5,000 plain notes (a full scan) <= 20 ms.

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/fs.h"
#include "internal/ingest/ingest.h"

namespace {

namespace fs = std::filesystem;
using zz::ingest::ClipItem;

// A fresh folder under /tmp, removed afterwards.
struct BenchDir {
  BenchDir() {
    char tmpl[] = "/tmp/zz-clipbench-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

std::string bodyOf(int i) {
  std::string s;
  s.reserve(51'200);
  while (s.size() < 51'200) s += "Paragraph " + std::to_string(i) + " of a clipped page, with words to fill it.\n\n";
  return s;
}

ClipItem clipOf(int i) {
  ClipItem c;
  c.Source = "web-clipper";
  c.Title = "Clipped page " + std::to_string(i);
  c.CanonicalURL = "https://news.example.test/story/" + std::to_string(i);
  c.URL = c.CanonicalURL;
  c.SiteName = "Example News";
  c.Kind = "article";
  c.ClippedAt = "2024-05-01T10:00:00Z";
  c.Markdown = bodyOf(i) + "![](cid:img1)\n![](cid:img2)\n";
  c.DedupKey = zz::ingest::LedgerKey(c.Markdown, c.CanonicalURL);
  c.Tags = {"news", "bench"};
  c.Attachments = {
      {"img1", "image/png", "", std::string(40'000, static_cast<char>('a' + i % 26)) + std::to_string(i)},
      {"img2", "image/jpeg", "", std::string(60'000, static_cast<char>('A' + i % 26)) + std::to_string(i)}};
  return c;
}

std::string readAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

double pct(std::vector<double> ms, double p) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  return ms[static_cast<std::size_t>(p * double(ms.size() - 1))];
}

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_IngestThousandClipsAgainstBareWrites(benchmark::State& state) {
  constexpr int kClips = 1000;
  std::vector<double> ingestMs, bareMs;
  for (auto _ : state) {
    BenchDir vault, bare;
    fs::create_directories(bare.path / "Clippings/attachments");
    for (int i = 0; i < kClips; ++i) {
      const ClipItem c = clipOf(i);
      auto t0 = std::chrono::steady_clock::now();
      auto r = zz::ingest::Ingest(vault.path.string(), nullptr, c);
      ingestMs.push_back(msSince(t0));
      if (!r) {
        state.SkipWithError(r.error().Message().c_str());
        return;
      }
      // The same files, with the same bytes, by the bare atomic write.
      const std::string note = readAll(r->NotePath);
      const std::string ledger = readAll(vault.path / ".zedizedu/ingest-ledger.json");
      t0 = std::chrono::steady_clock::now();
      for (const auto& a : c.Attachments) {
        const std::string rel = zz::ingest::AttachmentRelPath(a.CID, a.MIMEType, a.Ext, a.Bytes);
        if (!zz::base::atomicWriteFile(bare.path / "Clippings" / rel, a.Bytes, 0644)) std::abort();
      }
      if (!zz::base::atomicWriteFile(bare.path / "Clippings" / r->NotePath.filename(), note, 0644)) std::abort();
      if (!zz::base::atomicWriteFile(bare.path / "ingest-ledger.json", ledger, 0600)) std::abort();
      bareMs.push_back(msSince(t0));
    }
  }
  const double i50 = pct(ingestMs, 0.5), i99 = pct(ingestMs, 0.99);
  const double b50 = pct(bareMs, 0.5), b99 = pct(bareMs, 0.99);
  state.counters["ingest_p50_ms"] = i50;
  state.counters["ingest_p99_ms"] = i99;
  state.counters["bare_p50_ms"] = b50;
  state.counters["bare_p99_ms"] = b99;
  state.counters["p50_ratio"] = b50 > 0 ? i50 / b50 : 0;
  state.counters["p99_ratio"] = b99 > 0 ? i99 / b99 : 0;
}
BENCHMARK(BM_IngestThousandClipsAgainstBareWrites)->Iterations(1)->Unit(benchmark::kMillisecond);

// A ledger of this many entries, each in a folder of its own so none is
// the clip's.
void seedLedger(const fs::path& vault, int entries) {
  zz::ingest::Ledger l;
  for (int i = 0; i < entries; ++i) {
    zz::ingest::LedgerEntry e;
    e.noteRelPath = "Folder " + std::to_string(i % 100) + "/Note " + std::to_string(i) + ".md";
    e.clippedAt = "2024-05-01T10:00:00Z";
    e.source = "https://site.example.test/page/" + std::to_string(i) + "?q=a&b=<c>";
    e.tags = {"one", "two"};
    l[zz::ingest::LedgerKey(std::to_string(i), e.source)] = std::move(e);
  }
  fs::create_directories(vault / ".zedizedu");
  std::ofstream(vault / ".zedizedu/ingest-ledger.json", std::ios::binary) << zz::ingest::encodeLedger(l);
}

void BM_ClipAgainstLedger(benchmark::State& state) {
  constexpr int kClips = 40;
  std::vector<double> withLedger, empty, bareBig, bareSmall;
  double ledgerBytes = 0;
  for (auto _ : state) {
    BenchDir big, small, bare;
    seedLedger(big.path, static_cast<int>(state.range(0)));
    for (int i = 0; i < kClips; ++i) {
      for (auto* pair : {&big, &small}) {
        const ClipItem c = clipOf(i);
        auto t0 = std::chrono::steady_clock::now();
        auto r = zz::ingest::Ingest(pair->path.string(), nullptr, c);
        (pair == &big ? withLedger : empty).push_back(msSince(t0));
        if (!r) {
          state.SkipWithError(r.error().Message().c_str());
          return;
        }
        // The peer: the ledger's bytes alone, by the bare atomic write and
        // its flushes, as the disk takes them.
        const std::string ledger = readAll(pair->path / ".zedizedu/ingest-ledger.json");
        if (pair == &big) ledgerBytes = static_cast<double>(ledger.size());
        t0 = std::chrono::steady_clock::now();
        if (!zz::base::atomicWriteFile(bare.path / "ingest-ledger.json", ledger, 0600)) std::abort();
        (pair == &big ? bareBig : bareSmall).push_back(msSince(t0));
      }
    }
  }
  state.counters["ledger_p50_ms"] = pct(withLedger, 0.5);
  state.counters["empty_p50_ms"] = pct(empty, 0.5);
  state.counters["added_ms"] = pct(withLedger, 0.5) - pct(empty, 0.5);
  state.counters["ledger_bytes"] = ledgerBytes;
  state.counters["bare_ledger_write_p50_ms"] = pct(bareBig, 0.5);
  state.counters["bare_added_ms"] = pct(bareBig, 0.5) - pct(bareSmall, 0.5);
}
BENCHMARK(BM_ClipAgainstLedger)->Arg(10'000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FolderIsEncrypted5000Notes(benchmark::State& state) {
  BenchDir dir;
  const std::string note = "---\ntags: [a]\n---\n\n" + std::string(2000, 'x') + "\n";
  for (int i = 0; i < 5000; ++i) {
    std::ofstream(dir.path / ("Note " + std::to_string(i) + ".md"), std::ios::binary) << note;
  }
  for (auto _ : state) {
    if (zz::ingest::FolderIsEncrypted(dir.path)) std::abort();
  }
}
BENCHMARK(BM_FolderIsEncrypted5000Notes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
