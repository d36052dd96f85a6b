// One checklist-note pass of a 5,000-line note against a Reminders list of
// 5,000 reminders, every pair already synced and nothing changed (target:
// at most 10 ms). Reminders answers from memory and the snapshot lives on
// /dev/shm, so the figure is the reconcile and its snapshot, not the disk.

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/context.h"
#include "internal/macreminders/checklist_sync.h"
#include "internal/macreminders/testing/fake_client.h"

namespace {

namespace fs = std::filesystem;
namespace mr = zz::macreminders;

void BM_ChecklistPass5000(benchmark::State& state) {
  const fs::path dir = fs::path("/dev/shm") / fmt::format("zz-checklist-bench-{}", ::getpid());
  auto apple = std::make_shared<mr::testing::FakeClient>([] { return std::chrono::system_clock::now(); });
  std::string note = "# Errands\n\n";
  for (int i = 0; i < 5000; ++i) {
    mr::Reminder r;
    r.Name = fmt::format("Errand number {} before the weekend", i);
    r.Completed = i % 3 == 0;
    apple->Put("Errands", r);
    note += fmt::format("- [{}] {}\n", i % 3 == 0 ? 'x' : ' ', r.Name);
  }
  const fs::path snapshot = dir / "mac-reminders-list-bench.json";
  auto read = [&note]() -> zz::Result<std::string> { return note; };
  auto write = [&note](const std::string& text) -> zz::Result<> {
    note = text;
    return {};
  };
  // The first pass pairs everything; the timed ones find nothing to do.
  auto first = mr::SyncChecklistNoteOnce(zz::Context::Background(), *apple, "Errands", snapshot, read, write);
  if (!first) {
    state.SkipWithError(first.error().Message().c_str());
    return;
  }
  for (auto _ : state) {
    auto r = mr::SyncChecklistNoteOnce(zz::Context::Background(), *apple, "Errands", snapshot, read, write);
    if (!r || r->Created + r->Updated + r->Deleted != 0) {
      state.SkipWithError("the steady pass changed something");
      break;
    }
  }
  state.counters["snapshot_kb"] = static_cast<double>(fs::file_size(snapshot)) / 1024;
  fs::remove_all(dir);
}
BENCHMARK(BM_ChecklistPass5000)->Unit(benchmark::kMillisecond);

}  // namespace
