// ApplyDesired of 2,000 desired items into a checklist note of 20,000 lines
// (half of them checkbox lines, a third of the desired ones new), beside an
// awk keyed merge of the same input in the same run: the same matching key
// (lower case, white space collapsed), checks flipped in place, new items
// appended.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/context.h"
#include "bench/peer.h"
#include "internal/synchub/checklists/checklists.h"
#include "platform/process.h"

namespace {

using zz::synchub::checklists::Item;

struct Input {
  std::string note;
  std::vector<Item> desired;
};

const Input& input() {
  static const Input in = [] {
    Input in;
    in.note = "---\ntitle: Jira\n---\n# Jira Issues\n";
    for (int i = 0; i < 20000; ++i) {
      in.note += i % 2 ? "- [ ] PROJ-" + std::to_string(i) + " Fix the  thing\n" : "Some text line " + std::to_string(i) + "\n";
    }
    for (int i = 0; i < 2000; ++i) {
      // Two thirds match existing lines (every third of them ticked), one third is new.
      int n = i % 3 == 2 ? 100000 + i : 2 * (i * 3) + 1;
      in.desired.push_back(Item{0, "proj-" + std::to_string(n) + " fix the thing", i % 3 == 0});
    }
    return in;
  }();
  return in;
}

void BM_ApplyDesired(benchmark::State& state) {
  const auto& in = input();
  int added = 0;
  for (auto _ : state) {
    auto r = zz::synchub::checklists::ApplyDesired(in.note, in.desired, "Jira Issues");
    added = r.added;
    benchmark::DoNotOptimize(r.content.data());
  }
  state.counters["added"] = added;
}
BENCHMARK(BM_ApplyDesired)->Unit(benchmark::kMillisecond);

constexpr const char* kAwkMerge = R"AWK(
function key(s) { s = tolower(s); gsub(/[ \t\r]+/, " ", s); sub(/^ /, "", s); sub(/ $/, "", s); return s }
FNR == NR { done = substr($0, 1, 1) == "x"; t = substr($0, 3); k = key(t); if (!(k in want)) { order[++n] = k }
            want[k] = done; text[k] = t; next }
{ line = $0
  if (match(line, /^[ \t]*[-*][ \t]+\[[ xX]\][ \t]+/)) {
    head = substr(line, 1, RLENGTH); k = key(substr(line, RLENGTH + 1))
    if ((k in want) && !(k in seen)) { seen[k] = 1; sub(/\[[ xX]\]/, want[k] ? "[x]" : "[ ]", head); line = head text[k] }
  }
  print line }
END { for (i = 1; i <= n; i++) if (!(order[i] in seen)) print (want[order[i]] ? "- [x] " : "- [ ] ") text[order[i]] }
)AWK";

void BM_AwkKeyedMerge(benchmark::State& state) {
  const auto& in = input();
  const auto dir = zz::bench::PeerDir("checklists");
  {
    std::ofstream(dir / "note.md") << in.note;
    std::ofstream(dir / "merge.awk") << kAwkMerge;
    std::ofstream desired(dir / "desired.txt");
    for (const auto& d : in.desired) desired << (d.Completed ? "x " : "  ") << d.Title << "\n";
  }
  auto runner = zz::platform::NewProcessRunner();
  for (auto _ : state) {
    auto r = runner->Run(zz::Context::Background(),
                         {"awk", {"-f", "merge.awk", "desired.txt", "note.md"}, {}, dir.string(), ""});
    if (!r || r->exitCode != 0) {
      state.SkipWithError("awk failed");
      return;
    }
    benchmark::DoNotOptimize(r->output.data());
  }
}
BENCHMARK(BM_AwkKeyedMerge)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
