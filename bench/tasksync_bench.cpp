// Figures of task sync's own work:
//   - reading 1,000,000 task lines;
//   - listing the task lines of the 10k-note synthetic vault, beside GNU
//     grep -rcE of the task-line pattern over the same folder;
//   - loading and saving a state of 10,000 tasks, beside Python's json.load
//     and json.dump(indent=2) of the same file;
//   - a steady run over 3,000 hub tasks and two in-process services;
//   - a first run importing 2,000 remote tasks and creating 2,000, with the
//     count of its saves, beside the variant that saves after every item;
//   - a run whose phase 4 writes 500 changed tasks into the 10k-note vault,
//     beside the cost of listing the notes again for every task;
//   - the user's task list: 3,000 hub tasks beside the untracked task lines
//     of the 10k-note vault (target: at most 150 ms).

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/gen_vault.h"
#include "internal/app/tasksync/scanner.h"
#include "internal/tasksync/engine.h"
#include "internal/tasksync/markdown.h"
#include "internal/tasksync/testsupport/provider.h"
#include "internal/tasksync/testsupport/scanner.h"
#include "internal/vault/note_walker.h"

// POSIX leaves this declaration to the program. It is passed on to the spawned commands so that
// they see the same environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ts = zz::tasksync;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

fs::path tempDir(const char* name) {
  // mkdtemp writes the final name into this string, so it needs a writable buffer and not a
  // literal.
  std::string tmpl = fmt::format("/tmp/zz-{}-XXXXXX", name);
  return ::mkdtemp(tmpl.data());
}

// Runs a command, its output to `out` (or /dev/null); the time it took.
double timedCommand(std::vector<std::string> args, std::string* out = nullptr) {
  // The pointers refer to the strings in args, a copy owned by this function, so they stay valid
  // until the child has ended. The list must end in a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The name depends on the process id alone, so two captures must not run at the same time in one
  // process.
  fs::path outFile = fs::temp_directory_path() / fmt::format("zz-bench-out-{}", ::getpid());
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only standard output is redirected; error messages still reach the terminal. O_TRUNC clears
  // what an earlier capture may have left.
  posix_spawn_file_actions_addopen(&fa, 1, out ? outFile.c_str() : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  // Started before the spawn, so the time includes starting the program and its exit.
  auto t0 = Clock::now();
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  double took = ms(Clock::now() - t0);
  posix_spawn_file_actions_destroy(&fa);
  if (out) {
    // The output is read once the clock has stopped, so reading it costs the sample nothing.
    std::ifstream in(outFile);
    out->assign(std::istreambuf_iterator<char>(in), {});
    fs::remove(outFile);
  }
  return took;
}

// The two capability sets differ on purpose: this one takes due times, subtasks, priorities and
// tags, while googleLike() takes subtasks alone.
ts::Capabilities todoistLike() {
  ts::Capabilities c;
  c.DueTime = c.Subtasks = c.Priority = c.Tags = true;
  return c;
}
ts::Capabilities googleLike() {
  ts::Capabilities c;
  c.Subtasks = true;
  return c;
}

// Builds one task line of random shape. It uses the raw mt19937 numbers, whose sequence the C++
// standard fixes, so a given seed yields the same lines with every standard library.
std::string taskLine(std::mt19937& rng, int i) {
  static const char* words[] = {"Pay", "rent", "call", "Ann", "about", "the", "[report](https://x)", "café", "milk"};
  // About two lines in three are open; the rest are indented, starred and done, so both list
  // markers and both states occur.
  std::string line = rng() % 3 ? "- [ ] " : "  * [x] ";
  // Between 2 and 6 words. The bound is drawn once, in the loop's initialiser, and not again at
  // each step.
  for (int w = 0, n = 2 + rng() % 5; w < n; ++w) line += std::string(words[rng() % 9]) + " ";
  line += "#" + std::to_string(i);
  switch (rng() % 4) {
    // The day runs from 10 to 28, so it has two digits and exists in the month.
    case 0: line += " [due: 2024-05-" + std::to_string(10 + rng() % 19) + " 9:30] [flag]"; break;
    case 1: line += " [due: 2024-06-01] [repeat: weekly] [owner: Bob]"; break;
    case 2: line += " 📅 2024-05-02 🔁 weekly"; break;
    default: line += " [priority: medium]"; break;
  }
  // About half of the lines end with an id marker, the same one each time, so lines with and
  // without it are both read.
  if (rng() % 2) line += " <!-- zariva:tsk_0123456789abcdef0123456789abcdef -->";
  return line;
}

void BM_ParseLines1M(benchmark::State& state) {
  std::mt19937 rng(1);
  std::vector<std::string> lines;
  // The million lines are built before the loop, so the time is that of the parser alone.
  for (int i = 0; i < 1000000; ++i) lines.push_back(taskLine(rng, i));
  for (auto _ : state) {
    std::size_t n = 0;
    for (const auto& l : lines) n += ts::ParseMarkdownTaskLine(l).has_value();
    // The sum is handed to the framework so that the compiler cannot drop the parsing as unused
    // work.
    benchmark::DoNotOptimize(n);
  }
  state.counters["lines"] = 1e6;
}
BENCHMARK(BM_ParseLines1M)->Unit(benchmark::kMillisecond)->Iterations(3);

// The 10k-note synthetic vault; every tenth note gains three task lines.
struct Vault {
  // Members are initialised in this order, and vault is derived from root, so root must stay
  // first.
  fs::path root = tempDir("tasksync-bench");
  fs::path vault = root / "vault";
  std::vector<ts::VaultNote> notes;

  // Built on first use and shared by the extraction and the task list benchmarks, so the 10,000
  // notes are written once for both.
  static Vault& get() {
    static Vault v;
    return v;
  }
  Vault() {
    auto made = zz::bench::writeSyntheticVault(vault, {});
    std::mt19937 rng(2);
    int i = 0;
    for (const auto& p : made.notePaths) {
      // i has already gone up when taskLine sees it: the first note gets three lines numbered #1,
      // the eleventh three numbered #11. With 10,000 notes that makes 1,000 notes and 3,000 lines.
      if (i++ % 10 == 0) {
        // The temporary stream closes at the end of the statement, so the lines are in the file
        // before the listing below reads it.
        std::ofstream(p, std::ios::app) << "\n"
                                        << taskLine(rng, i) << "\n"
                                        << taskLine(rng, i) << "\n"
                                        << taskLine(rng, i) << "\n";
      }
    }
    // The listing runs after the additions, so the contents held in memory include the new task
    // lines.
    auto listed = ts::testsupport::DirScanner(vault).ListUnencryptedNotes(zz::Context::Background());
    notes = std::move(*listed);
  }
  ~Vault() { fs::remove_all(root); }
};

void BM_ExtractNoteTasks10k(benchmark::State& state) {
  auto& v = Vault::get();
  std::size_t bytes = 0;
  for (const auto& n : v.notes) bytes += n.Content.size();
  std::size_t found = 0;
  for (auto _ : state) {
    // Reset in each iteration, so the counter gives the lines of one pass and not of all ten.
    found = 0;
    for (const auto& n : v.notes) found += ts::ExtractNoteTasks(n.RelPath, n.Content).size();
  }
  state.counters["notes"] = static_cast<double>(v.notes.size());
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["task_lines"] = static_cast<double>(found);
  // GNU grep over the same files (read from the page cache).
  std::vector<double> g;
  for (int i = 0; i < 5; ++i) {
    // The arguments go to grep without a shell, so the pattern needs no quoting. This time
    // includes starting the process and reading the files, while the loop above works on text
    // already in memory.
    g.push_back(timedCommand({"grep", "-rcE", R"(^\s*[-*] \[[ xX]\] ?)", v.vault.string()}));
  }
  std::sort(g.begin(), g.end());
  // The middle of five sorted times, so one slow run does not move it: 31, 29, 40, 30 and 33 give
  // 31.
  state.counters["grep_rcE_ms"] = g[2];
}
BENCHMARK(BM_ExtractNoteTasks10k)->Unit(benchmark::kMillisecond)->Iterations(10);

ts::State bigState(int tasks, int links) {
  ts::State s;
  s.Version = 1;
  for (int c = 0; c < links; ++c) {
    s.Connections.push_back({fmt::format("conn_{:032x}", c),
                             c ? "google_tasks" : "todoist",
                             "",
                             "col_primary",
                             "",
                             "",
                             "list",
                             "List",
                             "",
                             "2024-05-15T12:00:00+02:00",
                             "",
                             {}});
  }
  for (int i = 0; i < tasks; ++i) {
    ts::TrackedTask t;
    // The factor spreads the ids while keeping them distinct: task 2 gets 15838, which is 3dde in
    // hex, padded to 32 digits. For 10,000 tasks the product stays below 80 million and fits an
    // int.
    t.Task.ID = fmt::format("tsk_{:032x}", i * 7919);
    t.Task.CollectionID = "col_primary";
    t.Task.Title = fmt::format("Task number {} with <some> words & more", i);
    // A third of the tasks have notes, with a line break that JSON has to escape.
    if (i % 3 == 0) t.Task.Notes = "a few notes\nover two lines";
    t.Task.DueDate = "2024-06-01";
    if (i % 2) t.Task.DueTime = "09:30";
    t.Task.Priority = "medium";
    t.Task.NoteRef = fmt::format("Projects/area{}/note-{}.md", i % 40, i);
    t.Task.NoteLine = i % 50 + 1;
    t.Task.UpdatedAt = "2024-05-15T12:00:00+02:00";
    t.NoteBaseHash = std::string(64, 'a');
    // Reads the connections filled above, so that loop has to run first.
    for (const auto& c : s.Connections) {
      t.Links[c.ID] = {c.ID,
                       "list",
                       std::to_string(1000000 + i),
                       "2024-05-15T10:00:00.000000Z",
                       std::string(64, 'b'),
                       R"({"due":"2024-06-01","recurring":false,"string":"2024-06-01"})",
                       ts::FieldValues{{"title", t.Task.Title}, {"completed", "false"}, {"dueDate", "2024-06-01"}},
                       {}};
    }
    // std::move is only a cast here: the key is read from the task before the assignment moves it
    // away.
    s.Tasks[t.Task.ID] = std::move(t);
  }
  return s;
}

void BM_StateLoadSave10k(benchmark::State& state) {
  fs::path dir = tempDir("tasksync-state");
  fs::path path = dir / "state.json";
  // This first save creates the file that the loop loads.
  if (!ts::SaveState(path, bigState(10000, 1))) state.SkipWithError("save failed");
  // Where the time goes: the load, the encoding alone, the rest of the
  // save (writing the file and flushing it and its folder to the disk) and
  // what the caller's thread spends destroying the loaded state.
  std::vector<double> load, encode, save, destroy;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // The optional lets the loop end the state's life at a chosen point, so that its destruction
    // can be timed by itself.
    std::optional<zz::Result<ts::State>> s(ts::LoadState(path));
    auto t1 = Clock::now();
    // Writes the state just loaded back to the same path, so the next iteration finds the same
    // content.
    if (!*s || !ts::SaveState(path, **s)) state.SkipWithError("load or save failed");
    auto t2 = Clock::now();
    // The save above already contains an encoding. This second one only splits its cost, so the
    // framework's clock is paused to keep it out of the total.
    state.PauseTiming();
    auto t3 = Clock::now();
    benchmark::DoNotOptimize(ts::EncodeState(**s));
    auto t4 = Clock::now();
    state.ResumeTiming();
    auto t5 = Clock::now();
    // Frees 10,000 tasks with their strings and links. This step counts in the framework's time
    // too.
    s.reset();
    auto t6 = Clock::now();
    load.push_back(ms(t1 - t0));
    save.push_back(ms(t2 - t1));
    encode.push_back(ms(t4 - t3));
    destroy.push_back(ms(t6 - t5));
  }
  // Takes its list by value, so sorting leaves the caller's order alone. It needs at least one
  // sample; of the ten here it takes the sixth smallest.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["load_ms"] = median(load);
  state.counters["encode_ms"] = median(encode);
  state.counters["save_ms"] = median(save);
  state.counters["destroy_ms"] = median(destroy);
  state.counters["MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
  std::string out;
  // The script times itself and prints the best of five load-and-dump rounds in milliseconds, so
  // starting Python is not in the figure. Compare it with load and save together. Its copy lands
  // beside the state file and goes with the folder.
  timedCommand({"/usr/bin/python3", "-c",
                "import json, sys, time\n"
                "best = 1e9\n"
                "for _ in range(5):\n"
                "    t = time.perf_counter()\n"
                "    with open(sys.argv[1]) as f: d = json.load(f)\n"
                "    with open(sys.argv[1] + '.py', 'w') as f: json.dump(d, f, indent=2)\n"
                "    best = min(best, time.perf_counter() - t)\n"
                "print(best * 1000)\n",
                path.string()},
               &out);
  state.counters["python_json_ms"] = std::atof(out.c_str());
  fs::remove_all(dir);
}
BENCHMARK(BM_StateLoadSave10k)->Unit(benchmark::kMillisecond)->Iterations(10);

// Every connection's secret.
struct OneToken final : ts::TokenStore {
  // Deleting and saving succeed without keeping anything.
  zz::Result<> DeleteSecret(const std::string&) override { return {}; }
  // The same token for each connection id, so no run stops for want of a secret.
  zz::Result<std::string> LoadSecret(const std::string&) override { return std::string("token"); }
  zz::Result<> SaveSecret(const std::string&, const std::string&) override { return {}; }
};

// A vault with a state file and the services of the benchmark.
struct SyncedVault {
  // The members below build on one another in this order: the vault from root, the state path and
  // the scanner from the vault.
  fs::path root = tempDir("tasksync-run");
  fs::path vault = root / "vault";
  // The state lies inside the vault, in its metadata folder, so removing root removes it as well.
  fs::path statePath = vault / zz::vault::kMetaDirName / "tasksync" / "state.json";
  std::shared_ptr<ts::testsupport::DirScanner> scanner = std::make_shared<ts::testsupport::DirScanner>(vault);
  ts::EngineOptions opts;

  SyncedVault() {
    fs::create_directories(vault);
    opts.StatePath = statePath;
    opts.Scanner = scanner;
    opts.SyncNoteChecklists = true;
    opts.Tokens = std::make_shared<OneToken>();
  }
  ~SyncedVault() { fs::remove_all(root); }
  // Adds a connection to the state file, so it must be called before the run that is to use it.
  // The remote list is named "list" for each connection; tasks put into a provider must go under
  // that name to be found.
  void connect(const std::string& id, const std::string& provider) {
    (void)ts::UpdateState(zz::Context::Background(), statePath, [&](ts::State& s) -> zz::Result<bool> {
      s.Connections.push_back({id, provider, "", "col_primary", "", "", "list", "List", "", "", "", {}});
      return true;
    });
  }
  void writeTasks(int tasks, int perNote) {
    // Numbers the tasks across the notes and leaves a shorter last note when the count does not
    // divide: 25 tasks at 10 a note give notes of 10, 10 and 5.
    for (int n = 0; n * perNote < tasks; ++n) {
      std::ofstream f(vault / fmt::format("note-{}.md", n));
      f << "# Note " << n << "\n\nSome text.\n";
      for (int i = 0; i < perNote && n * perNote + i < tasks; ++i) {
        f << "- [ ] Task " << n * perNote + i << " [due: 2024-06-01] [flag]\n";
      }
    }
  }
  ts::RunResult run() {
    // A new engine for each run, so nothing kept in memory carries over and each run starts from
    // the state file. A failed run comes back as an empty result, which the checks against an
    // exact total catch.
    auto r = ts::Engine(opts).RunOnce(zz::Context::Background());
    return r ? *r : ts::RunResult{};
  }
};

void BM_SteadyRun3000(benchmark::State& state) {
  SyncedVault v;
  v.writeTasks(3000, 10);
  // The keys must equal the provider names given to connect(), since that name is what ties a
  // connection to its provider.
  v.opts.Providers = {
      {"todoist", std::make_shared<ts::testsupport::ScriptedProvider>("todoist", todoistLike())},
      {"google_tasks", std::make_shared<ts::testsupport::ScriptedProvider>("google_tasks", googleLike())}};
  v.connect("conn_t", "todoist");
  v.connect("conn_g", "google_tasks");
  auto first = v.run();
  // 3,000 hub tasks from the note lines plus 3,000 copies in each of the two services make 9,000.
  // Any other total means the loop would not start from a settled state.
  if (first.Created != 9000) state.SkipWithError("the first run did not converge");
  for (auto _ : state) {
    auto r = v.run();
    // A run that still creates or updates something is not steady, and its time would measure
    // other work.
    if (r.Created + r.Updated != 0) state.SkipWithError("a steady run changed something");
  }
  state.counters["hub_tasks"] = 3000;
}
BENCHMARK(BM_SteadyRun3000)->Unit(benchmark::kMillisecond)->Iterations(10);

// Times a run on a fresh vault. The interval is the engine's save interval; 0 gives the variant
// that saves after each item.
void firstRun(benchmark::State& state, std::chrono::milliseconds interval) {
  double saves = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new vault for each iteration: a second run over the same state would find the tasks
    // already imported.
    SyncedVault v;
    v.writeTasks(2000, 20);
    auto svc = std::make_shared<ts::testsupport::ScriptedProvider>("todoist", todoistLike());
    for (int i = 0; i < 2000; ++i) {
      ts::CanonicalTask t;
      // These titles differ from the "Task n" lines in the notes, so no remote task looks like a
      // copy of a local one.
      t.Title = fmt::format("Remote task {}", i);
      svc->Add("list", t);
    }
    v.opts.Providers = {{"todoist", svc}};
    v.connect("conn_t", "todoist");
    v.opts.SaveInterval = interval;
    std::atomic<int> count{0};
    // Counts the save and then carries it out, so the run still pays the full cost of writing.
    v.opts.SaveStateFunc = [&](const fs::path& p, const ts::State& s) {
      ++count;
      return ts::SaveState(p, s);
    };
    state.ResumeTiming();
    auto r = v.run();
    state.PauseTiming();
    // 2,000 hub tasks from the notes, 2,000 from the service, and 2,000 of the notes' tasks
    // created in the service: 6,000.
    if (r.Created != 2000 + 2000 + 2000) state.SkipWithError("the first run did not import and create all");
    // The count of the last iteration is the one reported.
    saves = count;
    state.ResumeTiming();
  }
  state.counters["saves"] = saves;
}

void BM_FirstRun2000x2000(benchmark::State& state) { firstRun(state, std::chrono::milliseconds(200)); }
BENCHMARK(BM_FirstRun2000x2000)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_FirstRun2000x2000_SaveEachItem(benchmark::State& state) { firstRun(state, std::chrono::milliseconds(0)); }
BENCHMARK(BM_FirstRun2000x2000_SaveEachItem)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Phase4_500Changed10kVault(benchmark::State& state) {
  SyncedVault v;
  auto made = zz::bench::writeSyntheticVault(v.vault, {});
  // 500 of the 10,000 notes gain one synced task line each.
  for (std::size_t i = 0; i < 500; ++i) {
    // A step of 20 spreads the tasks over the vault, from note 0 to note 9980, instead of filling
    // neighbouring notes.
    std::ofstream(made.notePaths[i * 20], std::ios::app) << "\n- [ ] Changed task " << i << " [flag]\n";
  }
  auto svc = std::make_shared<ts::testsupport::ScriptedProvider>("google_tasks", googleLike());
  v.opts.Providers = {{"google_tasks", svc}};
  v.connect("conn_g", "google_tasks");
  // The first run, outside the timed loop, brings the 500 tasks into the service. Without it the
  // loop would find nothing there to edit.
  v.run();
  double listing = 0;
  int changed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new number in each round, so the titles differ from the last round's and each task counts
    // as changed again.
    int round = changed++;
    for (const auto& t : svc->Tasks("list")) {
      svc->Edit(t.Ref.RemoteID, [&](ts::CanonicalTask& c) {
        // Cuts an earlier suffix before adding the new one, so titles do not grow: "Changed task 7
        // v0" becomes "Changed task 7 v1". In the first round find() has no match and substr()
        // keeps the whole title.
        c.Title = c.Title.substr(0, c.Title.find(" v")) + " v" + std::to_string(round);
      });
    }
    state.ResumeTiming();
    auto r = v.run();
    state.PauseTiming();
    // With fewer or more updates than 500 the time would belong to another amount of work, so the
    // benchmark stops with the run's first error.
    if (r.Updated != 500) {
      state.SkipWithError(
          fmt::format("{} of 500 tasks changed: {}", r.Updated, r.Errors.empty() ? "" : r.Errors[0]).c_str());
      break;
    }
    // One listing is timed by hand while the framework's clock is paused, so it does not add to
    // the run's time.
    auto t0 = Clock::now();
    (void)v.scanner->ListUnencryptedNotes(zz::Context::Background());
    listing = ms(Clock::now() - t0);
    state.ResumeTiming();
  }
  state.counters["one_listing_ms"] = listing;
  // Listing the notes again for each of the 500 rewrites.
  state.counters["relisting_variant_s"] = 500 * listing / 1000;
}
BENCHMARK(BM_Phase4_500Changed10kVault)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

void BM_ListTasks3000Over10kVault(benchmark::State& state) {
  auto& v = Vault::get();
  // Under root but outside the vault folder, so the state stays out of the note listing and still
  // goes when the shared vault is removed.
  fs::path statePath = v.root / "list-state" / "state.json";
  ts::State st;
  for (int i = 0; i < 3000; ++i) {
    ts::TrackedTask t;
    t.Task.ID = fmt::format("tsk_{:032x}", i);
    t.Task.Title = fmt::format("Hub task {}", i);
    // Every third task has no due date and every seventh is flagged, so the list holds a mix of
    // dated, undated and flagged tasks.
    t.Task.DueDate = i % 3 ? "2024-06-01" : "";
    t.Task.Flagged = i % 7 == 0;
    // The link carries the id of the connection added below; the two must agree.
    t.Links["conn_t"] = ts::RemoteLink{"conn_t", "list", std::to_string(i), "", "", "", {}, {}};
    st.Tasks[t.Task.ID] = std::move(t);
  }
  st.Connections.push_back({"conn_t", "todoist", "", "col_primary", "", "", "list", "List", "", "", "", {}});
  if (!ts::SaveState(statePath, st)) state.SkipWithError("cannot save the state");
  // The application's scanner, over the file service, as the task list uses it.
  zz::vault::FileService files({});
  // The path is set before the scanner is put to use. files is declared before the engine, so it
  // outlives the scanner that works on it.
  files.SetVaultPath(v.vault);
  ts::EngineOptions o;
  o.StatePath = statePath;
  o.Scanner = std::make_shared<zz::app::TaskSyncVaultScanner>(files);
  // One engine serves all the iterations, unlike the sync runs above, which make a new one each
  // time.
  ts::Engine engine(o);
  std::size_t listed = 0;
  for (auto _ : state) {
    auto r = engine.ListTasks(zz::Context::Background());
    if (!r) state.SkipWithError(r.error().Message().c_str());
    // Falls back to 0 when the call fails, so the result is not read without a value.
    listed = r ? r->size() : 0;
  }
  state.counters["listed"] = static_cast<double>(listed);
  state.counters["notes"] = static_cast<double>(v.notes.size());
}
BENCHMARK(BM_ListTasks3000Over10kVault)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
