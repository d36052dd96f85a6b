// The Docs model: decoding a 200-page Doc and building its block model, and
// the mis-decoded-text repair on plain and on mis-decoded text.

#include <random>

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "internal/googledocs/model.h"
#include "internal/googledocs/repair.h"

namespace {

using zz::Json;

// Builds one text run of 6 to 22 words, each followed by a space, with a single style property
// picked at random. `index` is the running position in the tab: the run starts there and moves it
// on by the length of its text. The words are plain ASCII, so a byte count is also a character
// count: at index 1, a 30-byte text gives the range 1 to 31 and leaves `index` at 31.
Json run(std::mt19937& rng, int& index) {
  static const char* words[] = {"plan", "budget", "review", "the", "team", "will", "ship", "notes", "and", "quarter"};
  std::string text;
  int n = 6 + static_cast<int>(rng() % 17);
  for (int i = 0; i < n; ++i) text += std::string(words[rng() % 10]) + " ";
  Json style = Json::object();
  switch (rng() % 5) {
    case 0: style["bold"] = true; break;
    case 1: style["italic"] = true; break;
    case 2:
      style["foregroundColor"] = {{"color", {{"rgbColor", {{"red", 0.2}, {"green", 0.4}, {"blue", 0.6}}}}}};
      break;
    case 3: style["weightedFontFamily"] = {{"fontFamily", "Georgia"}, {"weight", 400}}; break;
    default: style["fontSize"] = {{"magnitude", 11}, {"unit", "PT"}};
  }
  // Kept before `index` moves, because the returned range needs both ends; the end is exclusive
  // and is where the next run starts.
  int start = index;
  index += static_cast<int>(text.size());
  return {{"startIndex", start}, {"endIndex", index}, {"textRun", {{"content", text}, {"textStyle", style}}}};
}

// Joins 1 to 4 runs into a paragraph, passing them the same `index` so that their ranges follow
// one another. Body paragraphs and table cells both come from here.
Json paragraph(std::mt19937& rng, int& index) {
  int start = index;
  Json elements = Json::array();
  int runs = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < runs; ++i) elements.push_back(run(rng, index));
  elements.back()["textRun"]["content"] = elements.back()["textRun"]["content"].get<std::string>() + "\n";
  // Counts the newline just added, so the paragraph's end and the start of whatever comes next lie
  // after it.
  index += 1;
  // NORMAL_TEXT fills three of the five slots, so about 60% of the paragraphs are body text and
  // the rest headings.
  static const char* styles[] = {"NORMAL_TEXT", "NORMAL_TEXT", "NORMAL_TEXT", "HEADING_2", "HEADING_3"};
  // `spaceBelow` has a unit but no magnitude, so the decoder also meets a dimension whose number
  // is left out.
  return {{"startIndex", start},
          {"endIndex", index},
          {"paragraph",
           {{"elements", elements},
            {"paragraphStyle",
             {{"namedStyleType", styles[rng() % 5]},
              {"direction", "LEFT_TO_RIGHT"},
              {"spacingMode", "COLLAPSE_LISTS"},
              {"spaceAbove", {{"magnitude", 6}, {"unit", "PT"}}},
              {"spaceBelow", {{"unit", "PT"}}}}}}}};
}

// 4,000 paragraphs of 1-4 styled runs and 30 tables over 10 tabs.
std::string generateDoc() {
  // The fixed seed gives the same document on every call, so the times of the benchmarks that call
  // this can be compared with one another.
  std::mt19937 rng(42);
  Json tabs = Json::array();
  for (int t = 0; t < 10; ++t) {
    // Positions start again in each tab, at 1, where the section break below ends.
    int index = 1;
    Json content = Json::array({{{"endIndex", 1}, {"sectionBreak", Json::object()}}});
    for (int p = 0; p < 400; ++p) {
      content.push_back(paragraph(rng, index));
      // True for p = 66, 199 and 332, which puts three tables in each tab and 30 in the document.
      if (p % 133 == 66) {
        Json rows = Json::array();
        for (int r = 0; r < 4; ++r) {
          Json cells = Json::array();
          // A braced list is evaluated left to right, so `startIndex` takes the position before
          // `paragraph` moves it on.
          for (int c = 0; c < 3; ++c)
            cells.push_back({{"startIndex", index}, {"content", Json::array({paragraph(rng, index)})}});
          rows.push_back({{"tableCells", cells}});
        }
        content.push_back({{"startIndex", index},
                           {"endIndex", index + 1},
                           {"table", {{"rows", 4}, {"columns", 3}, {"tableRows", rows}}}});
      }
    }
    tabs.push_back(
        {{"tabProperties", {{"tabId", "t." + std::to_string(t)}, {"title", "Tab " + std::to_string(t)}, {"index", t}}},
         {"documentTab", {{"body", {{"content", content}}}}}});
  }
  return zz::DumpJson(Json{{"documentId", "bench"}, {"title", "Bench"}, {"revisionId", "r1"}, {"tabs", tabs}});
}

void BM_DecodeAndConvertDoc(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the number
  // of iterations; the text is built once, before the timed loop.
  static const std::string doc = generateDoc();
  for (auto _ : state) {
    auto raw = zz::googledocs::decodeDocument(doc);
    if (!raw) {
      state.SkipWithError(raw.error().Message().c_str());
      return;
    }
    // Reached only with a decoded document, since `*raw` has no value to give after an error.
    auto model = zz::googledocs::toDocument(*raw);
    benchmark::DoNotOptimize(model);
  }
  state.counters["doc_MB"] = static_cast<double>(doc.size()) / 1e6;
  // Gives the throughput over the JSON text, so the figure stays comparable if the size of the
  // document changes.
  state.SetBytesProcessed(static_cast<long long>(state.iterations()) * static_cast<long long>(doc.size()));
}
BENCHMARK(BM_DecodeAndConvertDoc)->Unit(benchmark::kMillisecond);

void BM_RepairPlainText(benchmark::State& state) {
  std::string text(10 << 20, 'a');
  // Leaves words of 60 letters between single spaces, all of it ASCII with nothing to repair.
  for (std::size_t i = 0; i < text.size(); i += 61) text[i] = ' ';
  // Clean text comes back in the buffer it went in with: no allocation.
  const char* buffer = text.data();
  bool same = true;
  for (auto _ : state) {
    // The result goes back into `text`, so each pass works on the string the last one returned,
    // and a single change of buffer leaves `same` false for the rest of the run.
    text = zz::googledocs::RepairMojibake(std::move(text));
    same = same && text.data() == buffer;
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["same_buffer"] = same ? 1 : 0;
  state.SetBytesProcessed(static_cast<long long>(state.iterations()) * static_cast<long long>(text.size()));
}
BENCHMARK(BM_RepairPlainText)->Unit(benchmark::kMillisecond);

void BM_RepairMisdecodedText(benchmark::State& state) {
  std::string piece = "Caf\xC3\x83\xC2\xA9 it\xC3\xA2\xE2\x82\xAC\xE2\x84\xA2s d\xC3\x83\xC2\xA9j\xC3\x83\xC2\xA0 vu ";
  // Grows by whole pieces to at least 10 MiB, so no multi-byte sequence is cut at the end.
  std::string text;
  while (text.size() < (10u << 20)) text += piece;
  for (auto _ : state) {
    // Passed without std::move, since every iteration needs the mis-decoded text again.
    auto out = zz::googledocs::RepairMojibake(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations()) * static_cast<long long>(text.size()));
}
BENCHMARK(BM_RepairMisdecodedText)->Unit(benchmark::kMillisecond);

}  // namespace

// The two halves on their own.
namespace {
void BM_DecodeOnly(benchmark::State& state) {
  static const std::string doc = generateDoc();
  for (auto _ : state) {
    // `raw` is destroyed at the end of each pass, so the time includes freeing the decoded
    // document.
    auto raw = zz::googledocs::decodeDocument(doc);
    benchmark::DoNotOptimize(raw);
  }
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);
void BM_ConvertOnly(benchmark::State& state) {
  static const std::string doc = generateDoc();
  // Decoded once outside the loop, so that the loop times the conversion alone.
  auto raw = zz::googledocs::decodeDocument(doc);
  for (auto _ : state) {
    auto m = zz::googledocs::toDocument(*raw);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ConvertOnly)->Unit(benchmark::kMillisecond);
}  // namespace
BENCHMARK_MAIN();
