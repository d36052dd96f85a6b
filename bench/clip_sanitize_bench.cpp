// The clip sanitizer on its paths, with its peers timed in the same run:
//   - throughput over a 5 MB synthetic corpus (bench/gen_clip_corpus.h),
//     target >= 0.8x the bare HTML5 fragment parse of the same bytes and
//     >= 10x DOMPurify on jsdom set to the same allow-list (timed on a tenth
//     of the corpus);
//   - one 1 MiB article, target <= 130 ms;
//   - adversarial 5 MiB inputs (unclosed <div>, nested <span>, nested
//     <table>, one text node), target <= 1 s each.

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <fstream>

#include "base/json.h"
#include "bench/gen_clip_corpus.h"
#include "bench/peer.h"
#include "internal/clipper/sanitize.h"
#include "internal/htmltree/parse.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCorpusBytes = 5'000'000;
constexpr std::size_t kFiveMiB = 5 << 20;

const fs::path kCorpus = fs::path(ZZ_SOURCE_DIR) / "internal/clipper/testdata/corpus";

const std::vector<std::string>& pages() {
  static const std::vector<std::string> p = zz::bench::SyntheticClipCorpus(kCorpus, kCorpusBytes);
  return p;
}

std::size_t corpusBytes() {
  std::size_t n = 0;
  for (const auto& p : pages()) n += p.size();
  return n;
}

void BM_SanitizeCorpus(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& p : pages()) benchmark::DoNotOptimize(zz::clipper::SanitizeHTML(p));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpusBytes()));
  state.counters["pages"] = static_cast<double>(pages().size());
}
BENCHMARK(BM_SanitizeCorpus)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Peer: the parser by itself, as it comes: a fragment parse in a body
// context with its default options, and the free of its tree.
void rawParse(const std::string& html) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_BODY;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
  benchmark::DoNotOptimize(out);
  gumbo_destroy_output(&options, out);
}

void BM_ParseCorpusPeer(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& p : pages()) rawParse(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpusBytes()));
}
BENCHMARK(BM_ParseCorpusPeer)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Peer: DOMPurify on jsdom over the first pages of the same corpus (a
// tenth of it: it is that much slower), timed by itself in Node.
void BM_DOMPurifyCorpusPeer(benchmark::State& state) {
  const fs::path dir = zz::bench::PeerDir("clip-sanitize");
  std::size_t bytes = 0;
  {
    std::vector<std::string> some;
    for (std::size_t i = 0; i < pages().size() && bytes < kCorpusBytes / 10; ++i) {
      some.push_back(pages()[i]);
      bytes += pages()[i].size();
    }
    std::ofstream out(dir / "pages.json", std::ios::binary);
    out << zz::Json(some).dump(-1, ' ', false, zz::Json::error_handler_t::replace);
  }
  const fs::path script = fs::path(ZZ_SOURCE_DIR) / "bench/clip_sanitize_purify.mjs";
  for (auto _ : state) {
    const double seconds = zz::bench::RunNodePeer(script, {(dir / "pages.json").string(), "3"});
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_DOMPurifyCorpusPeer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

const std::string& article() {
  static const std::string a = zz::bench::SyntheticClipArticle(kCorpus, 1 << 20);
  return a;
}

void BM_SanitizeArticle1MiB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zz::clipper::SanitizeHTML(article()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * article().size()));
  state.counters["target_ms"] = 130;
}
BENCHMARK(BM_SanitizeArticle1MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ParseArticle1MiBPeer(benchmark::State& state) {
  for (auto _ : state) rawParse(article());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * article().size()));
}
BENCHMARK(BM_ParseArticle1MiBPeer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

std::string repeatTo(std::string_view unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

const std::string& adversarial(int kind) {
  static const std::string inputs[] = {
      repeatTo("<div>", kFiveMiB),
      repeatTo("<span>", kFiveMiB),
      repeatTo("<table><tr><td>", kFiveMiB),
      repeatTo("lorem ipsum dolor sit amet ", kFiveMiB),
  };
  return inputs[kind];
}

void BM_SanitizeAdversarial5MiB(benchmark::State& state) {
  static const char* names[] = {"unclosed div", "nested span", "nested table", "one text node"};
  const std::string& html = adversarial(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zz::clipper::SanitizeHTML(html));
  state.SetLabel(names[state.range(0)]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
  state.counters["target_ms"] = 1000;
}
BENCHMARK(BM_SanitizeAdversarial5MiB)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Peer: the same inputs parsed alone, after the nesting cap, for the share
// of the sanitizer's own pass.
void BM_ParseAdversarial5MiBPeer(benchmark::State& state) {
  const std::string& html = adversarial(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zz::htmltree::ParseFragment(html));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_ParseAdversarial5MiBPeer)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
