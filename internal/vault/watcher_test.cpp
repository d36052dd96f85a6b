/*
 * Runs the inotify watcher against real temporary folders and checks the events it delivers. The
 * watcher's loop appends them to an Events collector on its own task, while the test thread
 * changes files and waits for a path and kind to turn up. Where a test must show that something is
 * not reported, it first waits for a later event or sleeps, since silence alone proves nothing.
 * Events must outlive the loop that writes to it, so a watch is stopped and waited for before its
 * collector goes.
 */
#include "internal/vault/watcher.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/vault/test_support.h"
#include "internal/vault/note_walker.h"

namespace zz::vault {
namespace {

using namespace std::chrono_literals;
using vaulttest::put;
using vaulttest::TempDir;

// Masks with several bits pin the order of the tests in watchOpFor: IN_DELETE | IN_MOVED_FROM
// gives "delete" because the delete bit is looked at first. IN_ISDIR has no effect on the kind.
TEST(WatchOpFor, PrecedenceOfKinds) {
  struct Case {
    std::uint32_t mask;
    const char* op;
  } cases[] = {
      {IN_CREATE, "create"},     {IN_MOVED_TO, "create"}, {IN_CREATE | IN_MODIFY, "create"},
      {IN_MODIFY, "modify"},     {IN_DELETE, "delete"},   {IN_DELETE | IN_MOVED_FROM, "delete"},
      {IN_MOVED_FROM, "rename"}, {IN_ATTRIB, ""},         {IN_ISDIR | IN_CREATE, "create"},
  };
  for (const auto& c : cases) EXPECT_EQ(watchOpFor(c.mask), c.op) << std::hex << c.mask;
}

// Collects delivered events and waits for the one a test expects.
class Events {
 public:
  // The callback keeps a pointer to this object and runs on the watcher's task, hence the lock.
  std::function<void(const FileChangeEvent&)> sink() {
    return [this](const FileChangeEvent& ev) {
      std::lock_guard lk(mu_);
      got_.push_back(ev);
      cv_.notify_all();
    };
  }
  // Searches all events received so far, so one that arrived before the call counts too. The order
  // of events is not checked.
  bool waitFor(const std::string& path, const std::string& op, std::chrono::milliseconds d = 2s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, d, [&] { return hasLocked(path, op); });
  }
  bool has(const std::string& path, const std::string& op) {
    std::lock_guard lk(mu_);
    return hasLocked(path, op);
  }
  // A plain string prefix test. Callers pass a trailing slash, so "old/" matches "old/sub" but not
  // the event of the folder "old" itself.
  bool anyAtOrBelow(const std::string& prefix) {
    std::lock_guard lk(mu_);
    for (const auto& e : got_) {
      if (e.Path.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

 private:
  bool hasLocked(const std::string& path, const std::string& op) const {
    for (const auto& e : got_) {
      if (e.Path == path && e.Op == op) return true;
    }
    return false;
  }
  std::mutex mu_;  // guards got_; leaf lock
  std::condition_variable cv_;
  std::vector<FileChangeEvent> got_;
};

// The vault is a subfolder of the temporary folder, which leaves room beside it for moving folders
// in and out by a plain rename.
struct Watched {
  TempDir dir;
  fs::path vault;
  Events events;
  std::unique_ptr<VaultWatch> watch;
  explicit Watched(const std::function<void(const fs::path&)>& before = {}) {
    vault = dir.path() / "vault";
    fs::create_directories(vault);
    // Runs before the watch starts, so what it creates raises no events and is found by the
    // initial walk.
    if (before) before(vault);
    watch = startInotifyWatch(vault, events.sink());
  }
  ~Watched() {
    if (watch) {
      // Stop just signals the loop. Without Wait, a late callback could write to events after its
      // destruction.
      watch->Stop();
      watch->Wait();
    }
  }
  std::string p(const std::string& rel) const { return (vault / rel).string(); }
};

TEST(InotifyWatch, ReportsChangesInTheTreeWithTheirKinds) {
  Watched w([](const fs::path& v) {
    put(v / "a.md", "x");
    put(v / ".zedizedu/history/h/old.json", "{}");
    put(v / ".keys/k", "k");
  });
  ASSERT_NE(w.watch, nullptr);
  put(w.vault / "b.md", "new");
  EXPECT_TRUE(w.events.waitFor(w.p("b.md"), "create"));
  std::ofstream(w.vault / "a.md", std::ios::app) << "more";
  EXPECT_TRUE(w.events.waitFor(w.p("a.md"), "modify"));
  // A change of permissions arrives as IN_ATTRIB, which has no kind but is still delivered, with
  // an empty one.
  fs::permissions(w.vault / "a.md", fs::perms::owner_all);
  EXPECT_TRUE(w.events.waitFor(w.p("a.md"), ""));
  // One rename gives two events: "rename" for the old name and "create" for the new one.
  fs::rename(w.vault / "a.md", w.vault / "c.md");
  EXPECT_TRUE(w.events.waitFor(w.p("a.md"), "rename"));
  EXPECT_TRUE(w.events.waitFor(w.p("c.md"), "create"));
  fs::remove(w.vault / "c.md");
  EXPECT_TRUE(w.events.waitFor(w.p("c.md"), "delete"));
  // Folders that existed at the start are watched, hidden ones and the
  // history included.
  put(w.vault / ".zedizedu/history/h/new.json", "{}");
  EXPECT_TRUE(w.events.waitFor(w.p(".zedizedu/history/h/new.json"), "create"));
  put(w.vault / ".keys/k2", "k");
  EXPECT_TRUE(w.events.waitFor(w.p(".keys/k2"), "create"));
}

TEST(InotifyWatch, NewAndMovedInFoldersAreWatchedWithTheirSubtrees) {
  Watched w;
  fs::create_directories(w.vault / "new");
  // The loop adds the watches for a new folder before it delivers the event, so a file written
  // after this wait cannot be missed.
  ASSERT_TRUE(w.events.waitFor(w.p("new"), "create"));
  put(w.vault / "new/n.md", "x");
  EXPECT_TRUE(w.events.waitFor(w.p("new/n.md"), "create"));

  // Built outside the vault, so the move is the sole event for it. The file written two folders
  // down then shows that the whole subtree got watches.
  put(w.dir.path() / "outside/deep/er/x.md", "x");
  fs::rename(w.dir.path() / "outside", w.vault / "moved");
  ASSERT_TRUE(w.events.waitFor(w.p("moved"), "create"));
  put(w.vault / "moved/deep/er/y.md", "y");
  EXPECT_TRUE(w.events.waitFor(w.p("moved/deep/er/y.md"), "create"));
}

TEST(InotifyWatch, NewFoldersAtOrBelowTheHistoryGetNoWatch) {
  // The history folder must not exist yet: the walk at the start would watch it, whereas folders
  // that appear later are added with the history left out.
  Watched w([](const fs::path& v) { fs::create_directories(v / zz::vault::kMetaDirName); });
  fs::create_directories(w.vault / ".zedizedu/history/n");
  ASSERT_TRUE(w.events.waitFor(w.p(".zedizedu/history"), "create"));
  put(w.vault / ".zedizedu/history/x.json", "{}");
  put(w.vault / ".zedizedu/history/n/y.json", "{}");
  // Events are read in the order they were queued, so once the marker arrives, events for the two
  // history files would have arrived as well.
  put(w.vault / "marker.md", "m");
  ASSERT_TRUE(w.events.waitFor(w.p("marker.md"), "create"));
  EXPECT_FALSE(w.events.anyAtOrBelow(w.p(".zedizedu/history/")));
}

TEST(InotifyWatch, RenamedFolderReportsUnderItsNewPath) {
  Watched w([](const fs::path& v) { put(v / "old/sub/a.md", "a"); });
  fs::rename(w.vault / "old", w.vault / "fresh");
  ASSERT_TRUE(w.events.waitFor(w.p("old"), "rename"));
  ASSERT_TRUE(w.events.waitFor(w.p("fresh"), "create"));
  // The watches stay on the same folders and just their stored paths change, here from old/sub to
  // fresh/sub.
  put(w.vault / "fresh/sub/b.md", "b");
  EXPECT_TRUE(w.events.waitFor(w.p("fresh/sub/b.md"), "create"));
  EXPECT_FALSE(w.events.anyAtOrBelow(w.p("old/")));
}

TEST(InotifyWatch, FolderMovedOutIsNoLongerReported) {
  Watched w([](const fs::path& v) { put(v / "gone/sub/a.md", "a"); });
  fs::rename(w.vault / "gone", w.dir.path() / "away");
  ASSERT_TRUE(w.events.waitFor(w.p("gone"), "rename"));
  std::this_thread::sleep_for(100ms);  // past the wait for a move's pair
  // A watch follows its folder wherever it is moved. Had the loop not dropped it after its 20 ms
  // wait, this file would be reported as gone/sub/b.md.
  put(w.dir.path() / "away/sub/b.md", "b");
  put(w.vault / "marker.md", "m");
  ASSERT_TRUE(w.events.waitFor(w.p("marker.md"), "create"));
  EXPECT_FALSE(w.events.anyAtOrBelow(w.p("gone/")));
}

TEST(InotifyWatch, OverflowReportsTheVaultAsCreated) {
  std::mutex gate;  // held by the test to stall the loop in its first callback
  // Taken before the watch starts, so the first callback blocks and the loop stops reading while
  // the kernel queue fills.
  std::unique_lock hold(gate);
  TempDir dir;
  Events events;
  auto sink = events.sink();
  auto watch = startInotifyWatch(dir.path(), [&](const FileChangeEvent& ev) {
    { std::lock_guard pass(gate); }
    sink(ev);
  });
  ASSERT_NE(watch, nullptr);
  // More distinct events than the kernel queues by default (16384).
  for (int i = 0; i < 20000; ++i) put(dir.path() / ("f" + std::to_string(i)), "");
  hold.unlock();
  // The longer limit leaves time for the backlog queued ahead of the overflow notice.
  EXPECT_TRUE(events.waitFor(dir.path().string(), "create", 10s));
  watch->Stop();
  // The callback refers to locals of this test, so the loop has to end before they go.
  watch->Wait();
}

TEST(InotifyWatch, StopThenWaitEndsTheLoopAndRepeats) {
  Watched w;
  w.watch->Stop();
  w.watch->Wait();
  // The loop never reads the stop descriptor and its done flag is never reset, so both calls can
  // be repeated.
  w.watch->Stop();
  w.watch->Wait();  // returns at once
  put(w.vault / "late.md", "x");
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(w.events.has(w.p("late.md"), "create"));
}

TEST(InotifyWatch, ThroughTheFileService) {
  TempDir dir;
  Events events;
  FileService svc(FileService::Ports{nullptr, nullptr, inotifyWatchStarter()});
  svc.SetOnChange(events.sink());
  svc.SetVaultPath(dir.path());
  ASSERT_TRUE(svc.WriteFile(dir.path() / "n.md", "hello").has_value());
  EXPECT_TRUE(events.waitFor((dir.path() / "n.md").string(), "create"));
  svc.StopWatching();
  svc.StopWatching();
}

}  // namespace
}  // namespace zz::vault
