// A work-item delivery as a sync runs it: 2,000 items merged into a
// 20,000-line checklist note (read, merge, the write conditional on the
// note still holding what was read, with its flushes, and the history
// store offered the old text). Every round ticks or unticks every item, so
// every round writes. Compare with zz_vault_bench's bare WriteFile.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/stats.h"
#include "internal/app/synchub/workitems/delivery.h"
#include "internal/vault/history.h"

namespace {

namespace fs = std::filesystem;
using zz::synchub::checklists::Item;

void BM_DeliverIntoLargeNote(benchmark::State& state) {
  constexpr int kItems = 2000, kLines = 20000, kRounds = 40;
  char tmpl[] = "/tmp/zz-workitems-bench-XXXXXX";
  const fs::path vault = ::mkdtemp(tmpl);
  zz::vault::FileService* files = nullptr;
  zz::vault::noteHistory history([&] { return files ? files->VaultPath() : fs::path(); }, nullptr);
  zz::vault::FileService svc({nullptr, &history, {}});
  files = &svc;
  svc.SetVaultPath(vault);

  std::string note = "# Work\n\n";
  std::vector<Item> items;
  for (int i = 0; i < kLines - 2; ++i) {
    if (i % ((kLines - 2) / kItems) == 0 && static_cast<int>(items.size()) < kItems) {
      std::string title = "[OPS-" + std::to_string(1000 + i) + "] Task number " + std::to_string(i);
      note += "- [ ] " + title + "\n";
      items.push_back(Item{0, title, false});
    } else {
      note += "Notes on line " + std::to_string(i) + " of the plan, kept as the user wrote them.\n";
    }
  }
  if (!svc.WriteFile(svc.VaultPath() / "Jira.md", note)) {
    state.SkipWithError("cannot write the note");
    return;
  }
  zz::app::DeliveryTargets targets;
  targets.files = &svc;
  zz::app::ConnectorSyncRule rule;
  rule.Enabled = true;
  rule.TargetKind = zz::app::kTargetVaultNote;
  rule.NoteRelPath = "Jira.md";
  const zz::Context ctx = zz::Context::Background();

  std::vector<double> ms;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (auto& it : items) it.Completed = round % 2 == 0;
      auto t0 = std::chrono::steady_clock::now();
      auto r = zz::app::applyConnectorItems(ctx, targets, "Jira Issues", items, rule);
      auto t1 = std::chrono::steady_clock::now();
      if (!r || r->updated != kItems) {
        state.SkipWithError(r ? "not every line was updated" : r.error().Message().c_str());
        break;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
  }
  state.counters["p50_ms"] = zz::bench::percentile(ms, 0.50);
  state.counters["p99_ms"] = zz::bench::percentile(ms, 0.99);
  std::error_code ec;
  fs::remove_all(vault, ec);
}
BENCHMARK(BM_DeliverIntoLargeNote)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
