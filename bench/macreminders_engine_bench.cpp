// A first pass of the Reminders and Google Tasks sync: 500 reminders and
// 500 tasks, none paired yet, against Reminders and Google Tasks in memory
// and a registry that answers at once (target: at most 5 s on the build
// disk). Every create rewrites and flushes the whole snapshot before the
// next change: the bytes those progress saves wrote are printed.

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/context.h"
#include "bench/stats.h"
#include "internal/googletasks/testing/fake_client.h"
#include "internal/macreminders/engine.h"
#include "internal/macreminders/testing/fake_client.h"

namespace {

namespace fs = std::filesystem;
namespace mr = zz::macreminders;

// A registry that accepts every pair at version 1.
struct InstantRegistry final : mr::mappingClient {
  zz::Result<std::vector<mr::taskMapping>> BulkGet(const zz::Context&, const std::vector<std::string>&) override {
    return std::vector<mr::taskMapping>{};
  }
  zz::Result<std::vector<mr::mappingResult>> BulkUpdate(const zz::Context&,
                                                        const std::vector<mr::mappingUpdate>& u) override {
    return std::vector<mr::mappingResult>{{u.front().GoogleTaskID, "ok", 1, "", ""}};
  }
};

void BM_FirstPass500And500(benchmark::State& state) {
  const fs::path dir = fs::current_path() / fmt::format("zz-macreminders-engine-bench-{}", ::getpid());
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    auto apple = std::make_shared<mr::testing::FakeClient>([] { return std::chrono::system_clock::now(); });
    auto google = std::make_shared<zz::googletasks::testing::FakeTasksClient>();
    const std::string listID = google->AddList("Errands");
    for (int i = 0; i < 500; ++i) {
      mr::Reminder r;
      r.Name = fmt::format("Reminder {} to pick up the parcel", i);
      if (i % 2 == 0) r.Notes = fmt::format("Counter {}, before six", i);
      apple->Put("Errands", r);
      zz::googletasks::Task t;
      t.Title = fmt::format("Task {} from the planning meeting", i);
      if (i % 3 == 0) t.Due = "2026-06-01T00:00:00.000Z";
      google->Add(listID, t);
    }
    mr::Engine engine(apple, google, std::make_shared<InstantRegistry>(), dir / "snapshot.json", "Errands", "Errands");
    const double wroteBefore = zz::bench::ioNow().wchar;
    state.ResumeTiming();
    auto res = engine.RunOnce(zz::Context::Background());
    state.PauseTiming();
    // Everything the pass wrote is snapshots: 1000 progress saves and the last.
    const double snapshotBytes = zz::bench::ioNow().wchar - wroteBefore;
    if (!res || res->Created != 1000) {
      state.SkipWithError("the first pass did not create 1000 items");
      break;
    }
    state.counters["progress_saves"] = 1000;
    const double finalBytes = static_cast<double>(fs::file_size(dir / "snapshot.json"));
    state.counters["progress_mb"] = (snapshotBytes - finalBytes) / (1 << 20);
    state.counters["snapshot_kb"] = finalBytes / 1024;
    state.ResumeTiming();
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_FirstPass500And500)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
