/*
 * Checks the vault change handler at three depths. A table test feeds it hand-made events and
 * compares the calls it makes, in order, with a list. A second test lets shell commands change a
 * temporary vault and waits for an in-memory set of note paths to match, with the real watcher and
 * file service between them. The last two put the real search service behind the handler and load
 * it with a burst of notes and an overflow of the kernel's event queue. The live tests poll up to
 * a deadline, since changes arrive on another thread.
 */
#include "internal/app/vault/vault_change.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "base/testing/temp_dir.h"
#include "internal/app/vault/search_adapters.h"
#include "internal/search/search.h"
#include "internal/vault/file_service.h"
#include "internal/vault/watcher.h"
#include "internal/vault/note_walker.h"

namespace zz::app {
namespace {

using namespace std::chrono_literals;

using Tmp = base::testing::TempDir;

void put(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << s;
}

// Records the calls the handler makes, relative to the vault.
struct Calls {
  // Index, embeddings and callbacks append to one list, so comparing `got` checks the order
  // between them as well as the calls.
  fs::path vault;
  std::vector<std::string> got;
  void add(const std::string& what, const fs::path& p) {
    // Works on the text of the paths alone, so deleted paths can be recorded too; the vault itself
    // comes out as ".".
    got.push_back(what + " " + p.lexically_relative(vault).string());
  }
};

struct RecordingIndex : ChangeIndex {
  // Keeps a reference, so the `Calls` must be declared before the handler that owns this index.
  explicit RecordingIndex(Calls& c) : calls(c) {}
  void NoteWritten(const fs::path& p) override { calls.add("index", p); }
  void FolderAdded(const fs::path& p) override { calls.add("index-all", p); }
  void PathGone(const fs::path& p) override { calls.add("remove", p); }
  void ChangesLost() override { calls.got.push_back("walk"); }
  Calls& calls;
};

struct RecordingEmbeddings : vault::EmbeddingHooks {
  explicit RecordingEmbeddings(Calls& c) : calls(c) {}
  // The comma operator records the call first, then yields a default `Result<>`, which counts as
  // success, so the handler's error branch is not taken.
  Result<> RemoveSubtree(const fs::path& p) override { return calls.add("unembed", p), Result<>{}; }
  Result<> RemoveNow(const fs::path& p) override { return RemoveSubtree(p); }
  Calls& calls;
};

TEST(VaultChangeHandler, WhatEachChangeDoes) {
  Tmp t;
  fs::path v = t.path() / "vault";
  // The disk state decides some cases: `back.md` exists, so its "rename" counts as replaced in
  // place, and `Moved` is a real folder, so its "create" indexes what is below. `vault2` shares
  // the vault's leading text but not "vault/", so it must be ignored.
  put(v / "Notes/back.md", "x");
  fs::create_directories(v / "Moved/in");
  fs::create_directories(t.path() / "vault2");
  struct Case {
    std::string path;  // relative to the vault unless absolute
    const char* op;
    std::vector<std::string> want;
  };
  // An empty `want` means the handler returned before `changed`. The trash cases show the middle
  // way: no index work, yet `changed` is told.
  const std::vector<Case> cases = {
      {"Notes/a.md", "create", {"index Notes/a.md", "maintain Notes/a.md", "changed Notes/a.md"}},
      {"Notes/a.MD", "modify", {"index Notes/a.MD", "maintain Notes/a.MD", "changed Notes/a.MD"}},
      {"Notes/a.txt", "modify", {"changed Notes/a.txt"}},
      {".zedizedu/x.md", "create", {}},
      {std::string(zz::vault::kMetaDirName), "create", {}},
      {"Notes/.zedizedu/x.md", "modify", {}},
      {".keys/private.key", "modify", {}},
      {".zariva-trash/old.md", "create", {"changed .zariva-trash/old.md"}},
      {".zariva-trash", "delete", {"changed .zariva-trash"}},
      {"Notes/a.md.tmp-12345", "create", {}},
      {"Notes/a.md.tmp-12345", "rename", {}},
      {"Notes/a.md", "", {}},
      {"Notes/a.md", "chmod", {}},
      {(t.path() / "vault2/a.md").string(), "create", {}},
      {"Notes/gone.md", "delete", {"remove Notes/gone.md", "unembed Notes/gone.md", "changed Notes/gone.md"}},
      {"Notes/old.md", "rename", {"remove Notes/old.md", "unembed Notes/old.md", "changed Notes/old.md"}},
      {"Notes/back.md", "rename", {"changed Notes/back.md"}},  // exists again: replaced in place
      {"Notes/Sub", "delete", {"remove Notes/Sub", "unembed Notes/Sub", "changed Notes/Sub"}},
      {"Notes//x/../gone.md", "delete", {"remove Notes/gone.md", "unembed Notes/gone.md", "changed Notes/gone.md"}},
      {"Moved", "create", {"index-all Moved", "changed Moved"}},
      {"Moved", "modify", {"changed Moved"}},
  };
  for (const auto& c : cases) {
    Calls calls{v, {}};
    // The vault is passed with a trailing slash here and without one further down; the handler
    // strips it, so both must behave alike.
    auto handler = vaultChangeHandler(
        {std::make_shared<RecordingIndex>(calls), std::make_shared<RecordingEmbeddings>(calls),
         [&](const fs::path& p) { calls.add("maintain", p); }, [&](const fs::path& p) { calls.add("changed", p); }},
        v.string() + "/");
    std::string path = fs::path(c.path).is_absolute() ? c.path : (v / c.path).string();
    handler({path, c.op, 0});
    EXPECT_EQ(calls.got, c.want) << c.path << " " << c.op;
  }
  Calls calls{v, {}};
  auto handler = vaultChangeHandler(
      {std::make_shared<RecordingIndex>(calls), nullptr, {}, [&](const fs::path& p) { calls.add("changed", p); }}, v);
  // For the vault folder itself "create" alone asks for a walk; the "modify" after it must add
  // nothing, which leaves two entries.
  handler({v.string(), "create", 0});
  handler({v.string(), "modify", 0});
  EXPECT_EQ(calls.got, (std::vector<std::string>{"walk", "changed ."}));
  // Without stores nothing is called and nothing fails.
  vaultChangeHandler({}, v)({(v / "Notes/a.md").string(), "create", 0});
  vaultChangeHandler({}, v)({v.string(), "create", 0});
}

// An index that keeps the set of indexed note paths, as the real one would,
// applying each change at once.
struct SetIndex : ChangeIndex {
  fs::path vault;
  std::mutex mu;  // guards notes; leaf lock
  std::set<std::string> notes;
  void NoteWritten(const fs::path& p) override {
    std::lock_guard lk(mu);
    // The note may be gone again by the time its event is handled; a path that no longer exists is
    // not added.
    if (fs::exists(p)) notes.insert(p.string());
  }
  // Takes no lock itself: `NoteWritten` locks `mu` for each note, and `std::mutex` can't be locked
  // twice by one thread. The error code ends the loop quietly if the folder vanishes during the
  // walk.
  void FolderAdded(const fs::path& dir) override {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->path().extension() == ".md") NoteWritten(it->path());
    }
  }
  void PathGone(const fs::path& p) override {
    std::lock_guard lk(mu);
    std::string s = p.string();
    std::erase_if(notes, [&](const std::string& n) {
      // The slash test keeps siblings: removing "/v/d" drops "/v/d/e/n.md", whose character 4 is
      // '/', but keeps "/v/d2.md", where it is '2'.
      return n == s || (n.size() > s.size() && n.compare(0, s.size(), s) == 0 && n[s.size()] == '/');
    });
  }
  void ChangesLost() override { FolderAdded(vault); }
  std::set<std::string> snapshot() {
    std::lock_guard lk(mu);
    return notes;
  }
};

// Drives the vault from a child shell, as an editor or a file manager would,
// and watches the index follow through the real watcher and file service.
struct LiveVault {
  Tmp t;
  fs::path v = t.path() / "vault";
  std::shared_ptr<SetIndex> index = std::make_shared<SetIndex>();
  // Declared last and so destroyed first, before the index and the temporary folder.
  vault::FileService files{vault::FileService::Ports{nullptr, nullptr, vault::inotifyWatchStarter()}};
  LiveVault() {
    fs::create_directories(v);
    index->vault = v;
    files.SetOnChange(vaultChangeHandler({index, nullptr, {}, {}}, v));
    files.SetVaultPath(v);
  }
  void sh(const std::string& script) {
    std::string cmd = "cd '" + v.string() + "' && " + script;
    // A failed ASSERT returns from `sh` alone; the calling test goes on to its next line.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << script;
  }
  std::set<std::string> rel(std::initializer_list<const char*> names) {
    std::set<std::string> out;
    for (auto n : names) out.insert((v / n).string());
    return out;
  }
  bool becomes(const std::set<std::string>& want, std::chrono::milliseconds within) {
    auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
      if (index->snapshot() == want) return true;
      std::this_thread::sleep_for(10ms);
    }
    // One last look after the deadline, in case the index caught up during the final sleep.
    return index->snapshot() == want;
  }
};

TEST(VaultChangeHandler, IndexFollowsAChildShell) {
  LiveVault lv;
  struct Step {
    const char* script;
    std::set<std::string> want;
  };
  // Each step starts from the files the one before left. `mv d f` must both drop d/e/n.md and find
  // f/e/n.md, though no file inside changed. After `mv f ../away`, a note written there must stay
  // out of the index.
  const std::vector<Step> steps = {
      {"echo one > a.md", lv.rel({"a.md"})},
      {"echo two >> a.md && echo x > b.txt", lv.rel({"a.md"})},
      {"mkdir -p d/e && echo n > d/e/n.md", lv.rel({"a.md", "d/e/n.md"})},
      {"mv a.md c.md", lv.rel({"c.md", "d/e/n.md"})},
      {"mv d f", lv.rel({"c.md", "f/e/n.md"})},
      {"echo m > f/e/m.md", lv.rel({"c.md", "f/e/m.md", "f/e/n.md"})},
      {"mkdir ../outside && echo o > ../outside/o.md && mv ../outside g",
       lv.rel({"c.md", "f/e/m.md", "f/e/n.md", "g/o.md"})},
      {"mv f ../away", lv.rel({"c.md", "g/o.md"})},
      {"echo late > ../away/e/late.md && rm c.md", lv.rel({"g/o.md"})},
      {"mkdir -p .zariva-trash && mv g .zariva-trash/", lv.rel({})},
  };
  for (const auto& s : steps) {
    lv.sh(s.script);
    EXPECT_TRUE(lv.becomes(s.want, 2s)) << s.script;
  }
}

// The vault open as OpenVault opens it: the real watcher, the change handler and
// the search service over its on-disk index.
struct LiveSearchVault {
  Tmp t;
  fs::path v = t.path() / "vault";
  std::shared_ptr<search::SearchService> svc;
  std::mutex gate;  // held by a test to stall the watcher's loop in its callback
  std::atomic<int> walks{0};
  vault::FileService files{vault::FileService::Ports{nullptr, nullptr, vault::inotifyWatchStarter()}};
  LiveSearchVault() {
    fs::create_directories(v);
    // The index lies in the metadata folder, whose changes the handler ignores, so its own writes
    // cause no further indexing.
    svc = std::make_shared<search::SearchService>(v / zz::vault::kMetaDirName / "textindex");
    svc->SetVaultDir(v);
    EXPECT_TRUE(svc->Open());
    auto done = [this](Result<> r) { walks += r ? 1 : 0; };
    auto handler = vaultChangeHandler({std::make_shared<SearchChangeIndex>(svc, v, done), nullptr, {}, {}}, v);
    // The gate is released before the handler runs: a test holding it stops the loop here, and
    // events pile up in the kernel.
    files.SetOnChange([this, handler](const vault::FileChangeEvent& ev) {
      { std::lock_guard pass(gate); }
      handler(ev);
    });
    files.SetVaultPath(v);
  }
  // Watching stops first, so no change is handed to a service that is closing.
  ~LiveSearchVault() {
    files.StopWatching();
    (void)svc->Close();
  }
  std::set<std::string> found(const std::string& word) {
    std::set<std::string> out;
    // The limit is far above the 5,000 notes of the largest test. A failed search gives an empty
    // set, so `finds` just tries again.
    if (auto hits = svc->Search(word, 100000)) {
      for (const auto& h : *hits) out.insert(h.path);
    }
    return out;
  }
  bool finds(const std::string& word, const std::set<std::string>& want, std::chrono::seconds within) {
    auto end = std::chrono::steady_clock::now() + within;
    while (found(word) != want) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  std::string note(const std::string& rel) { return (v / rel).string(); }
};

// 5,000 new notes in about two seconds: every one becomes searchable. The
// wait is generous for the sanitizer build; the release figure is a
// benchmark's.
TEST(VaultChangeHandler, ABurstOfNotesIsAllSearchable) {
  LiveSearchVault lv;
  std::set<std::string> want;
  for (int i = 0; i < 5000; ++i) want.insert(lv.note("burst/n" + std::to_string(i) + ".md"));
  fs::create_directories(lv.v / "burst");
  std::thread writer([&] {
    auto start = std::chrono::steady_clock::now();
    int i = 0;
    for (const auto& p : want) {
      std::ofstream(p) << "burstword note " << i;
      // Paces against the start time, so delays don't add up: file 50 waits for 20 ms, file 5,000
      // for 2 s.
      if (++i % 50 == 0) std::this_thread::sleep_until(start + i * 400us);
    }
  });
  writer.join();
  EXPECT_TRUE(lv.finds("burstword", want, 60s));
}

// The kernel's event queue overflows while the watcher's loop is stalled.
// The walk that follows runs after the changes queued before the overflow,
// so a note deleted before it and written again after it is found.
TEST(VaultChangeHandler, ChangesLostInAnOverflowAreIndexedByTheWalk) {
  LiveSearchVault lv;
  const std::string keep = lv.note("keep.md");
  std::ofstream(keep) << "lostword first";
  // The note must be indexed before it is deleted, or the deletion below would have nothing to
  // remove.
  ASSERT_TRUE(lv.finds("lostword", {keep}, 60s));
  std::set<std::string> want = {keep};
  {
    std::unique_lock hold(lv.gate);
    // Gives the loop an event to block on while the gate is held.
    std::ofstream(lv.v / "start.txt") << "";
    fs::remove(keep);
    for (int i = 0; i < 20; ++i) want.insert(lv.note("early" + std::to_string(i) + ".md"));
    for (const auto& p : want) {
      if (p != keep) std::ofstream(p) << "lostword";
    }
    // More events than the kernel queues (16384 by default): writes to two
    // files in turn, which it cannot merge.
    {
      std::ofstream a(lv.v / "a.txt"), b(lv.v / "b.txt");
      // 2 × 10,000 flushed writes make 20,000 events, above the default limit. Only identical
      // neighbours are merged, hence the alternation.
      for (int i = 0; i < 10000; ++i) {
        a << 'x' << std::flush;
        b << 'x' << std::flush;
      }
    }
    std::ofstream(keep) << "lostword again";
    for (int i = 0; i < 20; ++i) {
      want.insert(lv.note("late" + std::to_string(i) + ".md"));
      std::ofstream(lv.note("late" + std::to_string(i) + ".md")) << "lostword";
    }
  }
  EXPECT_TRUE(lv.finds("lostword", want, 60s));
  // "again" occurs only in the second text of `keep`, so a hit proves the new content was indexed.
  EXPECT_EQ(lv.found("again"), std::set<std::string>{keep});
  // The notes can be searchable before the walk has reported its end, so the queue is drained
  // before `walks` is read.
  lv.svc->WaitForQueued();
  EXPECT_GE(lv.walks, 1);
}

}  // namespace
}  // namespace zz::app
