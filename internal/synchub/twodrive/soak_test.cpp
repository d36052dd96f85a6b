// Passes run back to back while two writers create, edit, delete and rename
// files on both sides. Nothing a writer left for the engine may be lost,
// and once the writers stop the pair settles.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/synchub/twodrive/engine.h"
#include "internal/synchub/twodrive/local_store.h"

namespace zz::synchub::twodrive {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 200;

std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink() || !it->is_regular_file()) continue;
    auto bytes = base::readWholeFile(it->path());
    if (bytes) out[fs::relative(it->path(), root).generic_string()] = *bytes;
  }
  return out;
}

// What the writers wrote and have not themselves replaced or deleted: the
// engine must keep every one of these somewhere.
class Ledger {
 public:
  void wrote(const std::string& bytes) {
    std::lock_guard<std::mutex> lk(mu_);
    kept_.insert(bytes);
  }
  void replaced(const std::string& bytes) {
    std::lock_guard<std::mutex> lk(mu_);
    kept_.erase(bytes);
  }
  std::set<std::string> kept() {
    std::lock_guard<std::mutex> lk(mu_);
    return kept_;
  }

 private:
  std::mutex mu_;  // guards kept_; leaf
  std::set<std::string> kept_;
};

// A user changing one side. Every change is atomic, and what it replaces
// is taken aside by the same rename and read, so the ledger knows exactly
// which contents the user, not the engine, made go away.
class Writer {
 public:
  Writer(fs::path root, std::string side, unsigned seed, Ledger& ledger)
      : root_(std::move(root)), side_(std::move(side)), rng_(seed), ledger_(ledger) {}

  // One random change to one of a few names in two folders.
  void step(int round) {
    static const char* kNames[] = {"a.md", "b.md", "c.md", "d/e.md", "d/f.md", "d/g.md"};
    auto pick = [&] { return root_ / kNames[rng_() % std::size(kNames)]; };
    const auto pause = std::chrono::microseconds(rng_() % 3000);
    const unsigned op = rng_() % 4;
    const fs::path p = pick(), to = pick();
    std::this_thread::sleep_for(pause);
    fs::create_directories(p.parent_path());
    switch (op) {
      case 0:
      case 1: {  // create or edit
        const std::string bytes = fmt::format("{} round {} seq {}\n", side_, round, seq_++);
        ledger_.wrote(bytes);
        const fs::path tmp = aside(p);
        ASSERT_TRUE(base::atomicWriteFile(tmp, bytes, 0644));
        // Swapped in whole; what it replaced is now at tmp.
        if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, p.c_str(), RENAME_EXCHANGE) == 0) {
          takeAside(tmp);
        } else {
          ASSERT_EQ(errno, ENOENT);
          if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, p.c_str(), RENAME_NOREPLACE) != 0) {
            ledger_.replaced(bytes);  // the engine made the file meanwhile: give up
            fs::remove(tmp);
          }
        }
        break;
      }
      case 2:  // delete
        remove(p);
        break;
      case 3:  // rename over another name
        if (to == p) break;
        remove(to);
        fs::create_directories(to.parent_path());
        if (::renameat2(AT_FDCWD, p.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) break;
        break;
    }
  }

 private:
  fs::path aside(const fs::path& p) { return p.parent_path() / fmt::format(".tmp-{}{}", side_ == "vault" ? 1 : 2, seq_++); }
  void remove(const fs::path& p) {
    const fs::path tmp = aside(p);
    if (::rename(p.c_str(), tmp.c_str()) == 0) takeAside(tmp);
  }
  void takeAside(const fs::path& tmp) {
    if (auto bytes = base::readWholeFile(tmp)) ledger_.replaced(*bytes);
    fs::remove(tmp);
  }

  fs::path root_;
  std::string side_;
  std::mt19937 rng_;
  int seq_ = 0;
  Ledger& ledger_;
};

unsigned soakSeed() {
  if (const char* s = std::getenv("ZZ_TWODRIVE_SOAK_SEED")) return static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  return 20260305;
}

TEST(TwoDriveSoak, ConcurrentEditsLoseNothingAndSettle) {
  const unsigned seed = soakSeed();
  SCOPED_TRACE(fmt::format("seed {} (rerun with ZZ_TWODRIVE_SOAK_SEED={})", seed, seed));
  base::testing::TempDir tmp("zz-twodrive-soak");
  const fs::path vault = tmp / "vault", cloud = tmp / "cloud";
  fs::create_directories(vault);
  fs::create_directories(cloud);
  auto vs = NewLocalFolderStore(vault.string());
  auto cs = NewLocalFolderStore(cloud.string());
  ASSERT_TRUE(vs && cs);
  Config cfg;
  cfg.PairID = "soak";
  cfg.Direction = kTwoWay;
  cfg.SnapshotPath = (tmp / "meta/twodrive-soak.json").string();
  cfg.ApplyWorkers = 4;  // the few units overlap as a large pass's do
  auto sync = [&](SyncReport& rep) { return NewEngine(*vs, *cs, cfg).Sync(Context::Background(), rep); };

  Ledger ledger;
  Writer wv(vault, "vault", seed, ledger), wc(cloud, "cloud", seed + 1, ledger);
  int failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::thread tv([&] { wv.step(round); });
    std::thread tc([&] { wc.step(round); });
    SyncReport rep;
    if (!sync(rep)) ++failed;  // a pass may end at a file that moved under it
    tv.join();
    tc.join();
  }
  for (int i = 0; i < 2; ++i) {
    SyncReport rep;
    auto r = sync(rep);
    ASSERT_TRUE(r) << r.error().Message();
  }
  SyncReport last;
  ASSERT_TRUE(sync(last));
  EXPECT_TRUE(last.PushedToSecondary.empty() && last.PulledToPrimary.empty() && last.HeldPaths.empty())
      << DumpJson(Json(last));

  const auto v = treeOf(vault), c = treeOf(cloud);
  EXPECT_EQ(v, c);
  std::set<std::string> present;
  for (const auto& [_, bytes] : v) present.insert(bytes);
  for (const auto& [_, bytes] : c) present.insert(bytes);
  for (const std::string& bytes : ledger.kept()) EXPECT_TRUE(present.count(bytes)) << "lost: " << bytes;
  std::printf("soak: %d of %d passes ended early, %zu files per side\n", failed, kRounds, v.size());
}

}  // namespace
}  // namespace zz::synchub::twodrive
