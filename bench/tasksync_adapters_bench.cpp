// Pulls of the task services' adapters:
//   - Todoist: 5,000 open and 500 completed tasks from the Todoist-shaped
//     fake over loopback TLS (every page, the project check and the window
//     of completed tasks);
//   - Google Tasks: 2,000 tasks through the adapter over the Google Tasks
//     client against the fake Google server (20 pages of 100 over loopback
//     HTTP, decoding and mapping included).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "internal/tasksync/google/adapter.h"
#include "internal/tasksync/google/googlefake/tasks_side.h"
#include "internal/tasksync/todoist/adapter.h"
#include "internal/tasksync/todoist/todoistfake/todoistfake.h"

namespace {

namespace ts = zz::tasksync;

void BM_TodoistPull5000Open500Completed(benchmark::State& state) {
  ts::todoist::fake::TodoistFake fake;
  std::string project = fake.AddProject("Zarovarazuvu");
  for (int i = 0; i < 5500; ++i) {
    auto id = fake.AddTask(project, {{"content", fmt::format("Task {} with a few words", i)},
                                     {"description", i % 3 ? "" : "some notes for the task"},
                                     {"priority", 1 + i % 4},
                                     {"due_date", "2025-06-01"}});
    // Tasks 0 to 4999 stay open and 5000 to 5499 are closed, which gives the 500 completed ones.
    if (i >= 5000) fake.CloseTask(id);
  }
  ts::todoist::AdapterOptions o;
  // The CA file lets the adapter accept the fake's certificate, and the port leads its connections
  // to this process.
  o.CAFile = fake.CAFile();
  o.ConnectToLoopbackPort = fake.Port();
  ts::todoist::Adapter a(o);
  ts::Conn conn{"conn_t", "", fake.Token(), "", zz::FormatRFC3339(std::chrono::system_clock::now())};
  std::size_t items = 0;
  for (auto _ : state) {
    auto b = a.PullChanges(zz::Context::Background(), conn, project, "");
    if (!b) {
      state.SkipWithError(b.error().Message().c_str());
      // SkipWithError only records the failure; a range-based loop has to be left by hand.
      break;
    }
    items = b->Items.size();
  }
  state.counters["items"] = static_cast<double>(items);
  // The log is read once after the loop and covers every pull, so it is divided by their number:
  // 300 entries over 10 pulls would give 30.
  state.counters["requests_per_pull"] =
      static_cast<double>(fake.Log().size()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TodoistPull5000Open500Completed)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_GoogleTasksPull2000(benchmark::State& state) {
  auto side = ts::google::fake::NewSide("fake-google");
  if (!side) {
    state.SkipWithError(side.error().Message().c_str());
    return;
  }
  // The first star opens the result and the second the pointer in it. side keeps the ownership, so
  // it must outlive this reference.
  auto& google = **side;
  std::string list = google.DefaultList();
  for (int i = 0; i < 2000; ++i) {
    ts::google::Task t;
    t.Title = fmt::format("Task {}", i);
    // Each task carries a note marker under its text, so the mapping has a line to deal with
    // beyond plain notes.
    t.Notes = fmt::format("notes of the task\n\n[zariva:note=Projects/note-{}.md]", i);
    t.Due = "2025-06-01T00:00:00.000Z";
    // Every fifth task is completed, 400 of the 2,000; the rest keep the default status.
    if (i % 5 == 0) t.Status = "completed";
    google.Add(list, t);
  }
  ts::google::Adapter a(google.AdapterClient());
  std::size_t items = 0;
  for (auto _ : state) {
    auto b = a.PullChanges(zz::Context::Background(), {}, list, "");
    if (!b) {
      state.SkipWithError(b.error().Message().c_str());
      break;
    }
    items = b->Items.size();
  }
  state.counters["items"] = static_cast<double>(items);
  // Takes the requests of the last call alone, so no division by the iterations is needed.
  state.counters["requests_per_pull"] = static_cast<double>(google.Calls().back().requests.size());
}
BENCHMARK(BM_GoogleTasksPull2000)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
