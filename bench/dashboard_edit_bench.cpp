// Dashboards: each in-place edit on a 40-widget note of about 16 KiB, its
// parse of the note and its check of the result included.
//
// Target: every edit <= 6 ms.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/dashboard_fixtures.h"
#include "internal/dashboard/edit.h"

namespace {

namespace db = zz::dashboard;

// The fixture note without its heading, which layout edits refuse.
std::string fortyWidgetNote() {
  std::string note = zz::bench::noteOf(zz::bench::typicalBlocks());
  // The 8 is the length of "# Week" and two newlines. The text must match what noteOf writes: if
  // it is not found, erase throws std::out_of_range.
  note.erase(note.find("# Week\n\n"), 8);
  return note;
}

// Runs one edit repeatedly on the same unchanged note. The edit takes it by const reference and
// returns a new text, so changes do not pile up from one iteration to the next.
void edit(benchmark::State& state, const std::function<zz::Result<std::string>(const std::string&)>& f) {
  const std::string note = fortyWidgetNote();
  for (auto _ : state) {
    auto out = f(note);
    if (!out) state.SkipWithError(out.error().Message().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.counters["KiB"] = static_cast<double>(note.size()) / 1024;
}

void BM_EditReorder(benchmark::State& state) {
  std::vector<std::string> ids;
  // The prefixes must follow the order of kinds in typicalBlocks, since the ids have to name
  // widgets that exist: i = 7 gives 7 % 5 = 2 and so open-7.
  for (int i = 0; i < 40; ++i)
    ids.push_back(std::string(i % 5 == 0   ? "steps-"
                              : i % 5 == 1 ? "words-"
                              : i % 5 == 2 ? "open-"
                              : i % 5 == 3 ? "note-"
                                           : "links-") +
                  std::to_string(i));
  // Reversed, the list runs from links-39 to steps-0, so every widget changes its place.
  std::reverse(ids.begin(), ids.end());
  edit(state, [&](const std::string& n) { return db::Reorder(n, ids); });
}
BENCHMARK(BM_EditReorder)->Unit(benchmark::kMillisecond);

void BM_EditSetLayout(benchmark::State& state) {
  // The id exists because 21 % 5 = 1 selects the words block.
  edit(state, [](const std::string& n) { return db::SetLayout(n, "words-21", 8, 3); });
}
BENCHMARK(BM_EditSetLayout)->Unit(benchmark::kMillisecond);

void BM_EditUpsertReplace(benchmark::State& state) {
  // The id is already in the note (23 % 5 = 3), which makes this a replacement and not an
  // insertion.
  edit(state, [](const std::string& n) { return db::UpsertWidget(n, "id: note-23\ntype: text\nmarkdown: changed\n"); });
}
BENCHMARK(BM_EditUpsertReplace)->Unit(benchmark::kMillisecond);

void BM_EditUpsertAfter(benchmark::State& state) {
  const std::string note = fortyWidgetNote();
  // Each iteration performs two edits, the second on the output of the first, so the time covers
  // both.
  edit(state, [](const std::string& n) {
    // A note of 40 holds no more: make room first, as the assistant would.
    auto fewer = db::RemoveWidget(n, "links-39");
    // Passing the failed result on lets the shared loop report its message.
    if (!fewer) return fewer;
    return db::UpsertWidgetAfter(*fewer, "id: added\ntype: text\nmarkdown: new\n", "open-12");
  });
}
BENCHMARK(BM_EditUpsertAfter)->Unit(benchmark::kMillisecond);

void BM_EditRemove(benchmark::State& state) {
  // The id exists because 20 % 5 = 0 selects the steps block.
  edit(state, [](const std::string& n) { return db::RemoveWidget(n, "steps-20"); });
}
BENCHMARK(BM_EditRemove)->Unit(benchmark::kMillisecond);

void BM_EditAllowHost(benchmark::State& state) {
  // The fixture's front matter lists no hosts, so each iteration starts with this one absent.
  edit(state, [](const std::string& n) {
    return db::EnsureAllowHostsForYAML(
        n, "id: web\ntype: list\nsource:\n  kind: web.rss\n  url: https://news.example.com/rss\n",
        db::EditOriginHumanUI);
  });
}
BENCHMARK(BM_EditAllowHost)->Unit(benchmark::kMillisecond);

void BM_EditSetRefresh(benchmark::State& state) {
  // The fixture is written with 5m, so the value really changes.
  edit(state, [](const std::string& n) { return db::SetRefresh(n, "15m"); });
}
BENCHMARK(BM_EditSetRefresh)->Unit(benchmark::kMillisecond);

}  // namespace
