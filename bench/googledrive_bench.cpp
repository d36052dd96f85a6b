// The Drive client's large transfers: a 200 MiB archive streamed into a file
// by DownloadTo, a 50 MiB download through getMedia from the fake Google
// server, a 50 MiB preview in Base64, and the multipart body of a 50 MiB
// upload,
// prepared once and sent again as it is when the first attempt fails. Memory
// is counted per thread by replacing the global allocator, so the fake's
// own copies (it runs in this process) stay out of the client's figure.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <sys/resource.h>

#include "internal/googledrive/multipart.h"
#include "internal/googledrive/service.h"
#include "internal/googlehttp/test_support.h"
#include "tests/fake_google/fake_google.h"

namespace {

// Live and peak bytes allocated by this thread while counting is on.
thread_local bool counting = false;
thread_local long long live = 0;
thread_local long long peak = 0;

struct Counted {
  Counted() {
    live = peak = 0;
    counting = true;
  }
  ~Counted() { counting = false; }
  static double peakMiB() { return static_cast<double>(peak) / (1 << 20); }
};

constexpr std::size_t kSize = 50u << 20;

}  // namespace

void* operator new(std::size_t n) {
  // A header keeps the size so that delete can count it back.
  auto* p = static_cast<std::size_t*>(std::malloc(n + sizeof(std::max_align_t)));
  if (!p) throw std::bad_alloc();
  *p = n;
  if (counting) {
    live += static_cast<long long>(n);
    if (live > peak) peak = live;
  }
  return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);
}
#pragma GCC diagnostic push
// The pointer freed is the one malloc gave operator new above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* q) noexcept {
  if (!q) return;
  auto* p = reinterpret_cast<std::size_t*>(static_cast<char*>(q) - sizeof(std::max_align_t));
  if (counting) live -= static_cast<long long>(*p);
  std::free(p);
}
#pragma GCC diagnostic pop
void operator delete(void* q, std::size_t) noexcept { operator delete(q); }

namespace {

struct Drive {
  zz::fake_google::FakeGoogle fake;
  std::shared_ptr<zz::googledrive::Service> svc;
  bool start() {
    if (!fake.Start()) return false;
    svc = std::make_shared<zz::googledrive::Service>(
        std::make_shared<zz::googlehttp::testing::BearerProvider>(fake.GrantToken()), fake.BaseURL() + "/drive/v3",
        fake.BaseURL() + "/upload/drive/v3");
    return true;
  }
};

long maxRSSKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// First of the file, so that the process's peak is still low: the fake
// makes the archive up as it sends it, and the client copies each chunk on
// to the file, so neither side should hold more than a buffer.
void BM_DownloadTo200MiB(benchmark::State& state) {
  constexpr std::int64_t kArchive = 200ll << 20;
  Drive d;
  if (!d.start()) return state.SkipWithError("the fake did not start");
  if (!d.fake.Seed({{"files",
                     {{{"id", "z"},
                       {"name", "takeout-1.zip"},
                       {"mimeType", "application/zip"},
                       {"contentLength", kArchive}}}}})) {
    return state.SkipWithError("seed failed");
  }
  const auto ctx = zz::Context::Background();
  const long before = maxRSSKiB();
  double peakMiB = 0;
  for (auto _ : state) {
    std::FILE* out = std::tmpfile();
    if (!out) return state.SkipWithError("no temporary file");
    std::uint64_t n = 0;
    Counted c;
    auto r = d.svc->DownloadTo(
        ctx, "z",
        [out](std::string_view chunk) -> zz::Result<> {
          if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) return zz::Error("write failed");
          return {};
        },
        1ull << 30, n);
    peakMiB = std::max(peakMiB, Counted::peakMiB());
    std::fclose(out);
    if (!r || n != static_cast<std::uint64_t>(kArchive)) return state.SkipWithError("the download failed");
  }
  state.counters["client_peak_MiB"] = peakMiB;
  state.counters["rss_growth_MiB"] = static_cast<double>(maxRSSKiB() - before) / 1024;
  state.counters["limit_MiB"] = 16;
}
BENCHMARK(BM_DownloadTo200MiB)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_GetMedia50MiB(benchmark::State& state) {
  Drive d;
  if (!d.start()) return state.SkipWithError("the fake did not start");
  if (!d.fake.Seed({{"files", {{{"id", "big"}, {"name", "big.bin"}, {"content", std::string(kSize, 'x')}}}}})) {
    return state.SkipWithError("seed failed");
  }
  const auto ctx = zz::Context::Background();
  double peakMiB = 0;
  for (auto _ : state) {
    Counted c;
    auto got = d.svc->GetFileContent(ctx, "big");
    if (!got || got->size() != kSize) return state.SkipWithError("the download failed");
    peakMiB = std::max(peakMiB, Counted::peakMiB());
  }
  state.counters["client_peak_MiB"] = peakMiB;
  state.counters["limit_ms"] = 150;
}
BENCHMARK(BM_GetMedia50MiB)->Iterations(10)->Unit(benchmark::kMillisecond);

// The largest preview: the bytes are encoded as they arrive, so the
// client holds their Base64 text and a buffer, well under 2.5 times the file.
void BM_DownloadFileBase64_50MiB(benchmark::State& state) {
  Drive d;
  if (!d.start()) return state.SkipWithError("the fake did not start");
  if (!d.fake.Seed({{"files",
                     {{{"id", "pdf"},
                       {"name", "scan.pdf"},
                       {"mimeType", "application/pdf"},
                       {"size", std::to_string(kSize)},
                       {"contentLength", kSize}}}}})) {
    return state.SkipWithError("seed failed");
  }
  const auto ctx = zz::Context::Background();
  double peakMiB = 0;
  for (auto _ : state) {
    Counted c;
    auto got = d.svc->DownloadFileBase64(ctx, "pdf");
    if (!got || got->Size != static_cast<std::int64_t>(kSize)) return state.SkipWithError("the preview failed");
    peakMiB = std::max(peakMiB, Counted::peakMiB());
  }
  state.counters["client_peak_MiB"] = peakMiB;
  state.counters["peak_over_file"] = peakMiB / (static_cast<double>(kSize) / (1 << 20));
  state.counters["limit_ms"] = 250;
  state.counters["limit_peak_over_file"] = 2.5;
}
BENCHMARK(BM_DownloadFileBase64_50MiB)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_BuildMultipart50MiB(benchmark::State& state) {
  const std::string content(kSize, 'y');
  const std::string meta = R"({"name":"whiteboard.json","parents":["root"]})";
  for (auto _ : state) {
    auto body = zz::googledrive::buildMultipartRelated(meta, "text/plain; charset=utf-8", content);
    if (!body) return state.SkipWithError("the body failed");
    benchmark::DoNotOptimize(body->head->data());
  }
  state.counters["limit_ms"] = 30;
}
BENCHMARK(BM_BuildMultipart50MiB)->Iterations(20)->Unit(benchmark::kMillisecond);

// A content replacement whose first attempt meets a 503: the client holds
// no copy of the content, whatever the number of attempts.
void BM_UploadRetryReusesTheBody(benchmark::State& state) {
  Drive d;
  if (!d.start()) return state.SkipWithError("the fake did not start");
  if (!d.fake.Seed({{"files", {{{"id", "wb"}, {"name", "wb.json"}, {"content", "{}"}}}}})) {
    return state.SkipWithError("seed failed");
  }
  const std::string content(kSize, 'z');
  const auto ctx = zz::Context::Background();
  double peakMiB = 0;
  for (auto _ : state) {
    d.fake.Script({"PATCH", "/upload/drive/v3/files/wb", 1, 503, R"({"error":{"code":503}})"});
    Counted c;
    if (!d.svc->UpdateFileContent(ctx, "wb", content, "")) return state.SkipWithError("the upload failed");
    peakMiB = std::max(peakMiB, Counted::peakMiB());
  }
  state.counters["client_peak_MiB"] = peakMiB;
  state.counters["attempts"] =
      static_cast<double>(zz::googlehttp::testing::requestsTo(d.fake.Requests(), "PATCH").size()) /
      static_cast<double>(state.iterations());
}
BENCHMARK(BM_UploadRetryReusesTheBody)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
