// Reading and splicing a note's front matter of twenty keys.

#include <string>

#include <benchmark/benchmark.h>

#include "internal/vault/frontmatter.h"

namespace {

// Eighteen scalar keys, each with a trailing YAML comment, plus tags and summary make twenty; the
// quoted list entry holds a space.
std::string note() {
  std::string t = "---\n";
  for (int i = 0; i < 18; ++i) t += "key" + std::to_string(i) + ": value number " + std::to_string(i) + "  # note\n";
  t += "tags: [alpha, beta, \"gamma delta\"]\nsummary: A short summary of the note.\n---\n";
  t += std::string(2000, 'x') + "\n";
  return t;
}

// The YAML reader alone on the same block: the floor under both figures.
void BM_YamlParseBlock(benchmark::State& state) {
  const std::string text = note();
  // The split is done once, before the loop, so the timing covers the YAML parse and not the
  // search for the block's delimiters.
  const auto split = zz::vault::splitFrontMatter(text);
  for (auto _ : state) {
    auto doc = zz::base::yaml::Parse(split.block);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_YamlParseBlock);

void BM_ParseFrontMatter(benchmark::State& state) {
  const std::string text = note();
  for (auto _ : state) {
    auto parsed = zz::vault::ParseFrontMatter(text);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseFrontMatter);

void BM_SpliceFrontMatter(benchmark::State& state) {
  const std::string text = note();
  auto parsed = zz::vault::ParseFrontMatter(text);
  // The updates start from the parsed keys and only tags gets a new value, "gamma delta" giving
  // way to "epsilon". Parsing stays outside the loop, so the figure is the splice alone.
  auto updates = parsed.frontMatter;
  updates["tags"] = zz::Json::array({"alpha", "beta", "epsilon"});
  for (auto _ : state) {
    auto out = zz::vault::spliceFrontMatter(text, updates, parsed.body);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SpliceFrontMatter);

}  // namespace

BENCHMARK_MAIN();
