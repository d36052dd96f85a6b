// The clip Markdown converter on its paths, with its peers timed in the
// same run:
//   - throughput over a 5 MB synthetic corpus of sanitized pages
//     (bench/gen_clip_corpus.h), parsed, sanitized again and rendered as the
//     converter does, target >= 2.5x Turndown 7 with turndown-plugin-gfm on
//     the same pages;
//   - one 1 MiB article sanitized and rendered from the handed-on nodes,
//     target <= 150 ms and <= 1.6x one bare HTML5 fragment parse of it;
//   - the sanitizer's adversarial 5 MiB inputs converted, <= 1 s each.

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <fstream>

#include "base/json.h"
#include "bench/gen_clip_corpus.h"
#include "bench/peer.h"
#include "internal/clipper/markdown.h"
#include "internal/clipper/sanitize.h"

namespace {

namespace fs = std::filesystem;
using zz::clipper::ClipMarkdownInput;

constexpr std::size_t kCorpusBytes = 5'000'000;
constexpr std::size_t kFiveMiB = 5 << 20;

const fs::path kCorpus = fs::path(ZZ_SOURCE_DIR) / "internal/clipper/testdata/corpus";

const ClipMarkdownInput& article() {
  static const ClipMarkdownInput in = [] {
    ClipMarkdownInput a;
    a.Kind = "article";
    return a;
  }();
  return in;
}

// The pages as the endpoint hands them on: sanitized.
const std::vector<std::string>& pages() {
  static const std::vector<std::string> p = [] {
    std::vector<std::string> out;
    for (const auto& page : zz::bench::SyntheticClipCorpus(kCorpus, kCorpusBytes)) {
      out.push_back(zz::clipper::SanitizeHTML(page));
    }
    return out;
  }();
  return p;
}

std::size_t corpusBytes() {
  std::size_t n = 0;
  for (const auto& p : pages()) n += p.size();
  return n;
}

void BM_ConvertCorpus(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& p : pages()) benchmark::DoNotOptimize(zz::clipper::ConvertClipToMarkdown(p, article()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpusBytes()));
  state.counters["pages"] = static_cast<double>(pages().size());
}
BENCHMARK(BM_ConvertCorpus)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Peer: Turndown with the gfm plugin over the same pages, timed by itself
// in Node.
void BM_TurndownCorpusPeer(benchmark::State& state) {
  const fs::path dir = zz::bench::PeerDir("clip-markdown");
  {
    std::ofstream out(dir / "pages.json", std::ios::binary);
    out << zz::Json(pages()).dump(-1, ' ', false, zz::Json::error_handler_t::replace);
  }
  const fs::path script = fs::path(ZZ_SOURCE_DIR) / "bench/clip_markdown_turndown.mjs";
  for (auto _ : state) {
    state.SetIterationTime(zz::bench::RunNodePeer(script, {(dir / "pages.json").string(), "3"}));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpusBytes()));
}
BENCHMARK(BM_TurndownCorpusPeer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

const std::string& longArticle() {
  static const std::string a = zz::bench::SyntheticClipArticle(kCorpus, 1 << 20);
  return a;
}

void BM_SanitizeAndConvertArticle1MiB(benchmark::State& state) {
  for (auto _ : state) {
    const auto nodes = zz::clipper::parseAndSanitizeNodes(longArticle(), false);
    benchmark::DoNotOptimize(zz::clipper::ConvertSanitizedClipToMarkdown(nodes, article()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * longArticle().size()));
  state.counters["target_ms"] = 150;
}
BENCHMARK(BM_SanitizeAndConvertArticle1MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Peer: the bare parser on the same bytes, a fragment parse in a body
// context with its default options, and the free of its tree; the article
// target is 1.6x of it.
void BM_ParseArticle1MiBPeer(benchmark::State& state) {
  for (auto _ : state) {
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    GumboOutput* out = gumbo_parse_with_options(&options, longArticle().data(), longArticle().size());
    benchmark::DoNotOptimize(out);
    gumbo_destroy_output(&options, out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * longArticle().size()));
}
BENCHMARK(BM_ParseArticle1MiBPeer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

std::string repeatTo(std::string_view unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

const char* const kAdversarialNames[] = {"unclosed div", "nested span", "nested table", "one text node"};

const std::string& adversarial(std::int64_t kind) {
  static const std::string inputs[] = {
      repeatTo("<div>", kFiveMiB),
      repeatTo("<span>", kFiveMiB),
      repeatTo("<table><tr><td>", kFiveMiB),
      repeatTo("lorem ipsum dolor sit amet ", kFiveMiB),
  };
  return inputs[kind];
}

void BM_ConvertAdversarial5MiB(benchmark::State& state) {
  const std::string& html = adversarial(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(zz::clipper::ConvertClipToMarkdown(html, article()));
  state.SetLabel(kAdversarialNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
  state.counters["target_ms"] = 1000;
}
BENCHMARK(BM_ConvertAdversarial5MiB)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The share of the sanitizer's node pass (parse included) in the above.
void BM_SanitizeNodesAdversarial5MiB(benchmark::State& state) {
  const std::string& html = adversarial(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(zz::clipper::parseAndSanitizeNodes(html, false));
  state.SetLabel(kAdversarialNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_SanitizeNodesAdversarial5MiB)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SanitizeNodesArticle1MiB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zz::clipper::parseAndSanitizeNodes(longArticle(), false));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * longArticle().size()));
}
BENCHMARK(BM_SanitizeNodesArticle1MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
