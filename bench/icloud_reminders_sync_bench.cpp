// Figures of a reminder list kept in step with a checklist note:
//   - an unchanged pass over a list of 500 reminders in radicale and its
//     note of 500 lines (target: at most 300 ms);
//   - the reconcile alone: an unchanged pass over 5,000 reminders and 5,000
//     lines, the reminders answered from memory (target: at most 10 ms).
// Both start from a pass that already paired every line, so the passes
// measured change nothing on either side.

#include <stdlib.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "internal/icloud/reminders_sync.h"
#include "internal/icloud/service.h"
#include "internal/icloud/testing/peers.h"
#include "platform/secret_store.h"

namespace {

namespace ic = zz::icloud;
namespace fs = std::filesystem;

constexpr char kUser[] = "alice@example.com";
constexpr char kPassword[] = "bench-pw";

[[noreturn]] void die(const std::string& why) {
  fmt::print(stderr, "icloud_reminders_sync_bench: {}\n", why);
  std::exit(1);
}

std::string noteOf(int n) {
  std::string out = "# Groceries\n\n";
  for (int i = 0; i < n; ++i) out += fmt::format("- [{}] Item number {} of the weekly shopping\n", i % 3 ? ' ' : 'x', i);
  return out;
}

// The note and the snapshot of one pair, in a folder of their own (left
// under /tmp for a look after the run).
struct Pair {
  fs::path dir = [] {
    char tmpl[] = "/tmp/zz-icloud-sync-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) die("cannot make a temporary folder");
    return fs::path(tmpl);
  }();
  fs::path note = dir / "Groceries.md";
  fs::path snapshot = dir / ".zedizedu" / ic::caldavSnapshotFileName("Groceries");
  int writes = 0;

  ic::NoteReader reader() {
    return [this]() -> zz::Result<std::optional<std::string>> {
      std::ifstream f(note, std::ios::binary);
      if (!f) return std::optional<std::string>();
      std::stringstream s;
      s << f.rdbuf();
      return std::optional<std::string>(s.str());
    };
  }
  ic::NoteWriter writer() {
    return [this](const std::string& text) -> zz::Result<> {
      ++writes;
      std::ofstream(note, std::ios::binary | std::ios::trunc) << text;
      return {};
    };
  }
};

// The first pass, which pairs every line with its reminder.
void pairUp(const ic::ReminderListBackend& backend, Pair& pair) {
  ic::CalDAVReminderSync sync;
  auto first = sync.SyncCalDAVListWithChecklistNote(zz::Context::Background(), &backend, "Groceries", pair.snapshot,
                                                    pair.reader(), pair.writer());
  if (!first) die(first.error().Message());
  if (!first->Errors.empty()) die(first->Errors.front().Message());
}

void runUnchanged(benchmark::State& state, const ic::ReminderListBackend& backend, Pair& pair) {
  ic::CalDAVReminderSync sync;
  const auto ctx = zz::Context::Background();
  const int writes = pair.writes;
  for (auto _ : state) {
    auto r = sync.SyncCalDAVListWithChecklistNote(ctx, &backend, "Groceries", pair.snapshot, pair.reader(), pair.writer());
    if (!r || r->Created + r->Updated + r->Deleted + r->Skipped != 0 || !r->Errors.empty()) {
      state.SkipWithError("the pass changed something");
    }
    benchmark::DoNotOptimize(r);
  }
  if (pair.writes != writes) state.SkipWithError("an unchanged pass wrote the note");
}

struct OnRadicale {
  std::unique_ptr<ic::testing::CalDAVPeer> peer;
  std::shared_ptr<ic::Service> svc;
  Pair pair;
};

// radicale with a list whose 500 reminders the first pass made from the note.
OnRadicale& onRadicale() {
  static OnRadicale r = [] {
    OnRadicale made;
    auto p = ic::testing::startRadicale({{kUser, kPassword}});
    if (!p) die(p.error().Message());
    made.peer = std::move(*p);
    const std::string list = fmt::format("/{}/groceries/", kUser);
    if (auto ok = made.peer->mkcalendar(kUser, kPassword, list, "Groceries", {"VTODO"}); !ok) die(ok.error().Message());
    made.svc = ic::NewService(std::make_shared<zz::platform::MemorySecretStore>(), zz::platform::NewHttpClient(),
                              made.peer->base() + "/");
    if (auto c = made.svc->Connect(zz::Context::Background(), kUser, kPassword); !c) die(c.error().Message());
    std::ofstream(made.pair.note, std::ios::binary) << noteOf(500);
    return made;
  }();
  static const bool paired = (pairUp(*r.svc, r.pair), true);
  (void)paired;
  return r;
}

void BM_UnchangedPass500OnRadicale(benchmark::State& state) {
  auto& r = onRadicale();
  runUnchanged(state, *r.svc, r.pair);
}
BENCHMARK(BM_UnchangedPass500OnRadicale)->Unit(benchmark::kMillisecond);

// One list of reminders answered from memory; nothing is ever written.
class MemoryList final : public ic::ReminderListBackend {
 public:
  explicit MemoryList(int n) {
    for (int i = 0; i < n; ++i) {
      ic::Reminder r;
      r.Path = fmt::format("/groceries/item-{:05}.ics", i);
      r.UID = fmt::format("item-{:05}", i);
      r.Title = fmt::format("Item number {} of the weekly shopping", i);
      r.Completed = i % 3 == 0;
      r.ETag = fmt::format("\"{}\"", i);
      reminders_.push_back(std::move(r));
    }
  }
  zz::Result<ic::Reminder> CompleteReminder(const zz::Context&, const ic::Reminder&) const override { return refuse(); }
  zz::Result<ic::Reminder> CreateReminder(const zz::Context&, const std::string&, const ic::Reminder&) const override {
    return refuse();
  }
  zz::Result<> DeleteReminder(const zz::Context&, const std::string&) const override { return refuse().error(); }
  zz::Result<std::vector<ic::Calendar>> ListReminderLists(const zz::Context&) const override {
    return std::vector<ic::Calendar>{{"/groceries/", "Groceries"}};
  }
  zz::Result<std::vector<ic::Reminder>> ListReminders(const zz::Context&, const std::string&) const override {
    return reminders_;
  }
  zz::Result<ic::Reminder> ReopenReminder(const zz::Context&, const ic::Reminder&) const override { return refuse(); }

 private:
  static zz::Result<ic::Reminder> refuse() { return zz::Error("an unchanged pass writes nothing"); }
  std::vector<ic::Reminder> reminders_;
};

void BM_ReconcileUnchanged5000(benchmark::State& state) {
  static const MemoryList backend(5000);
  static Pair pair = [] {
    Pair made;
    std::ofstream(made.note, std::ios::binary) << noteOf(5000);
    return made;
  }();
  // Every line has its reminder in the same state: the first pass only
  // writes the snapshot.
  static const bool paired = (pairUp(backend, pair), true);
  (void)paired;
  runUnchanged(state, backend, pair);
}
BENCHMARK(BM_ReconcileUnchanged5000)->Unit(benchmark::kMillisecond);

}  // namespace
