// Figures of the Reminders.app client and the sync snapshot:
//   - reading the listing of 5,000 reminders (target: at most 3 ms);
//   - the three-way comparison of 10,000 pairs (target: at most 5 ms),
//     with the copy of every item that a caller keeping its lists pays
//     beside it;
//   - loading a snapshot of 10,000 pairs, beside nlohmann's parse of the
//     same file in the same run (target: at most 1.3 times as long).
// Local times are read in Europe/Berlin, a zone with summer time.

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "bench/stats.h"
#include "internal/macreminders/applescript.h"
#include "internal/macreminders/diff.h"
#include "internal/macreminders/snapshot.h"

namespace {

namespace fs = std::filesystem;
namespace mr = zz::macreminders;
using Clock = std::chrono::steady_clock;

void useBerlinTime() {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
}

std::string dateText(int y, int mo, int d, int h, int mi, int s) {
  return fmt::format("{}{}{}{}{}{}{}{}{}{}{}", y, mr::kDateSeparator, mo, mr::kDateSeparator, d, mr::kDateSeparator, h,
                     mr::kDateSeparator, mi, mr::kDateSeparator, s);
}

// What the list script prints for n reminders: every one modified at some
// point of 2025 and 2026, every second one with a body, every third one due.
std::string listingOf(int n) {
  std::string cols[6];
  for (int i = 0; i < n; ++i) {
    if (i) {
      for (auto& c : cols) c += mr::kUnitSeparator;
    }
    cols[0] += fmt::format("x-apple-reminderkit://REMCDReminder/{:08X}-4A1B-4C2D-9E3F-{:012X}", i, i * 7919);
    cols[1] += fmt::format("Follow up with supplier {} about the quarterly order", i);
    if (i % 2 == 0) cols[2] += fmt::format("Call before noon.\nReference {}", i);
    cols[3] += i % 5 == 0 ? "true" : "false";
    if (i % 3 == 0) cols[4] += dateText(2026, 1 + i % 12, 1 + i % 28, 9, 0, 0);
    cols[5] += dateText(2025 + i % 2, 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 60);
  }
  std::string out;
  for (int k = 0; k < 6; ++k) {
    if (k) out += mr::kRecordSeparator;
    out += cols[k];
  }
  return out;
}

void BM_ParseReminders5000(benchmark::State& state) {
  useBerlinTime();
  const std::string output = listingOf(5000);
  for (auto _ : state) {
    auto got = mr::parseReminders("Inbox", output);
    if (!got || got->size() != 5000) {
      state.SkipWithError("the listing did not parse");
      return;
    }
    benchmark::DoNotOptimize(got);
  }
  state.counters["output_kb"] = static_cast<double>(output.size()) / 1024;
}
BENCHMARK(BM_ParseReminders5000)->Unit(benchmark::kMillisecond);

struct Lists {
  std::vector<mr::Reminder> reminders;
  std::vector<zz::googletasks::Task> tasks;
  std::vector<mr::SyncItem> snapshot;
};

// n synced pairs as a pass left them; then a tenth edited on each side, and
// fifty on both.
Lists pairsOf(int n) {
  useBerlinTime();
  Lists l;
  auto output = mr::parseReminders("Inbox", listingOf(n));
  l.reminders = std::move(*output);
  for (int i = 0; i < n; ++i) {
    const mr::Reminder& r = l.reminders[static_cast<std::size_t>(i)];
    zz::googletasks::Task t;
    t.ID = fmt::format("MTY{:020}", i * 104729);
    t.Title = r.Name;
    t.Notes = r.Notes;
    t.Status = r.Completed ? "completed" : "needsAction";
    if (r.DueDate) t.Due = zz::base::FormatRFC3339(r.DueDate->time).substr(0, 10) + "T00:00:00.000Z";
    t.Updated = "2026-04-01T08:00:00.000Z";
    t.WebViewLink = "https://tasks.google.com/task/" + t.ID;
    l.snapshot.push_back({r.ID, t.ID, mr::StateFromReminder(r), mr::StateFromTask(t), i});
    l.tasks.push_back(std::move(t));
  }
  for (int i = 0; i < n; i += 10) l.reminders[static_cast<std::size_t>(i)].Name += " (moved)";
  for (int i = 5; i < n; i += 10) l.tasks[static_cast<std::size_t>(i)].Status = "completed";
  for (int i = 0; i < n && i < 500; i += 10) l.tasks[static_cast<std::size_t>(i)].Notes += " also";
  return l;
}

// The engine hands Diff the lists it has just read and is done with, so
// they are moved in; making them and freeing the changes is not timed.
void BM_Diff10000(benchmark::State& state) {
  const Lists l = pairsOf(10000);
  for (auto _ : state) {
    state.PauseTiming();
    Lists in = l;
    state.ResumeTiming();
    auto changes = mr::Diff(std::move(in.reminders), std::move(in.tasks), std::move(in.snapshot));
    state.PauseTiming();
    if (changes.size() != 10000) {
      state.SkipWithError("unexpected changes");
      return;
    }
    changes.clear();
    changes.shrink_to_fit();
    in = Lists{};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Diff10000)->Unit(benchmark::kMillisecond);

void BM_Diff10000Copied(benchmark::State& state) {
  const Lists l = pairsOf(10000);
  for (auto _ : state) {
    auto changes = mr::Diff(l.reminders, l.tasks, l.snapshot);
    benchmark::DoNotOptimize(changes);
  }
}
BENCHMARK(BM_Diff10000Copied)->Unit(benchmark::kMillisecond);

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void BM_LoadSnapshot10000BesideNlohmann(benchmark::State& state) {
  const Lists l = pairsOf(10000);
  const fs::path dir = fs::temp_directory_path() / fmt::format("zz-macreminders-bench-{}", ::getpid());
  const fs::path path = dir / "mac-reminders-list-0123456789abcdef.json";
  if (!mr::Save(path, l.snapshot)) {
    state.SkipWithError("the snapshot was not saved");
    return;
  }
  for (auto _ : state) {
    std::vector<double> load, nlohmannJson, orderedJson;
    for (int round = 0; round < 40; ++round) {
      auto t0 = Clock::now();
      auto items = mr::Load(path);
      load.push_back(msSince(t0));
      if (!items || items->size() != 10000) {
        state.SkipWithError("the snapshot did not load");
        return;
      }
      t0 = Clock::now();
      auto plain = nlohmann::json::parse(*zz::base::readWholeFile(path));
      nlohmannJson.push_back(msSince(t0));
      benchmark::DoNotOptimize(plain);
      t0 = Clock::now();
      auto ordered = nlohmann::ordered_json::parse(*zz::base::readWholeFile(path));
      orderedJson.push_back(msSince(t0));
      benchmark::DoNotOptimize(ordered);
    }
    const double loadMs = zz::bench::percentile(load, 0.5), jsonMs = zz::bench::percentile(nlohmannJson, 0.5);
    state.counters["load_ms"] = loadMs;
    state.counters["nlohmann_ms"] = jsonMs;
    state.counters["ordered_json_ms"] = zz::bench::percentile(orderedJson, 0.5);
    state.counters["load_over_nlohmann"] = loadMs / jsonMs;
    state.counters["file_kb"] = static_cast<double>(fs::file_size(path)) / 1024;
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_LoadSnapshot10000BesideNlohmann)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
