/*
 * Drives the vault operations as the UI does, by name and with JSON arguments, and compares the
 * whole JSON answers. The first tests use a plain fixture and check results and error texts; the
 * later ones open real folders and wait for the watcher, the index walk and the background sweep.
 * Events reach the recorder only after markReady(), so where a test calls it decides what can be
 * seen. Background results are polled with a deadline, while checks that nothing more happens need
 * a fixed pause.
 */
#include "internal/app/vault/vault_api.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "base/testing/temp_dir.h"
#include "internal/app/host/host_control.h"
#include "internal/app/host/test_support.h"
#include "internal/app/vault/feature.h"
#include "internal/bridge/bridge.h"
#include "internal/search/search.h"
#include "internal/vault/atomic.h"
#include "internal/vault/file_service.h"
#include "internal/vaultcrypto/wrap.h"

namespace zz::app {
namespace {

using testing::RecordingEvents;

// A bound vault feature with no vault open. The host gets no event sink, so tests about events
// build their own set-up. The feature is declared after the host it refers to and so is destroyed
// before it.
struct Fixture {
  Fixture() {
    root = tmp.path();
    vault = root / "vault";
    fs::create_directories(vault / "Notes");
    feature.Bind(reg, google);
  }
  std::string call(const std::string& op, Json args) { return bridge::Envelope(reg.Call(op, args)); }
  // Steps share one vault and run in order, each on the state the previous one left. A mismatch is
  // reported with its operation and arguments, and the remaining steps still run.
  void run(const std::vector<std::tuple<const char*, Json, std::string>>& steps) {
    for (const auto& [op, args, want] : steps) EXPECT_EQ(call(op, args), want) << op << " " << args.dump();
  }

  base::testing::TempDir tmp{"bind-vault"};
  fs::path root, vault;
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();
  Host host{{dialogs, nullptr, nullptr}, {}};
  VaultFeature feature{host};
  bridge::Registry reg{"App"}, google{"GoogleAPI"};
};

const std::string kOk = R"({"ok":true,"r":null})";
const std::string kTrue = R"({"ok":true,"r":true})";
const std::string kFalse = R"({"ok":true,"r":false})";
// The text is inserted without JSON escaping, so it suits messages free of quotes and backslashes.
std::string fails(const std::string& e) { return R"({"ok":false,"e":")" + e + R"("})"; }

// Follows the refusals from no vault, to a vault without a key, to one with half a key pair.
// Locking with nothing open still succeeds.
TEST(VaultApi, WithoutAVaultOrAKey) {
  Fixture f;
  f.run({
      {"HasEncryptionKey", Json::array(), kFalse},
      {"IsVaultUnlocked", Json::array(), kFalse},
      {"SetupEncryptionPassphrase", {"long enough passphrase"}, fails("no vault is open")},
      {"UnlockVault", {"x"}, fails("no vault is open")},
      {"LockVault", Json::array(), kOk},
  });
  // Sets the path without open(), so no approval is needed and there is no search service: the key
  // operations run with a null search port.
  f.feature.vault().files().SetVaultPath(f.vault);
  ASSERT_EQ(f.call("WriteFile", {"Notes/a.md", "plain"}), kOk);
  // Three spaces count as no passphrase at all, while the five letters of "short" fail the minimum
  // of ten.
  f.run({
      {"UnlockVault", {"anything"}, fails("this vault has no encryption key set up yet")},
      {"SetupEncryptionPassphrase", {"   "}, fails("passphrase is required")},
      {"SetupEncryptionPassphrase", {"short"}, fails("passphrase must be at least 10 characters")},
      {"EncryptNote", {"Notes/a.md"}, fails("unlock the vault before encrypting a note")},
      {"IsNoteEncrypted", {"Notes/a.md"}, kFalse},
  });
  // A public key without its private key is enough to block a new set-up, which could otherwise
  // replace a key that notes depend on; unlocking asks for a restore instead.
  fs::create_directories(f.vault / ".keys");
  std::ofstream(f.vault / ".keys/public.key") << "x";
  f.run({
      {"SetupEncryptionPassphrase",
       {"long enough passphrase"},
       fails("this vault already has an encryption key set up")},
      {"UnlockVault",
       {"long enough passphrase"},
       fails("the vault's encryption key files are incomplete or missing -- restore them from a key backup")},
  });
}

// Takes one note through the full cycle. Set-up leaves the vault unlocked, so encrypting works at
// once; after the lock, reading and decrypting give the same locked error.
TEST(VaultApi, SetUpEncryptLockUnlockDecrypt) {
  Fixture f;
  f.feature.vault().files().SetVaultPath(f.vault);
  // The outer spaces are part of the passphrase: unlocking with the trimmed form fails below, and
  // the exact form works.
  const std::string pass = "  correct horse battery ";
  const std::string locked = fails("vault is locked -- unlock with your passphrase to view this note");
  f.run({
      {"WriteFile", {"Notes/a.md", "secret words"}, kOk},
      {"SetupEncryptionPassphrase", {pass}, kOk},
      {"HasEncryptionKey", Json::array(), kTrue},
      {"IsVaultUnlocked", Json::array(), kTrue},
      {"EncryptNote", {"Notes/a.md"}, kOk},
      {"IsNoteEncrypted", {"Notes/a.md"}, kTrue},
      {"ReadFile", {"Notes/a.md"}, R"({"ok":true,"r":"secret words"})"},
      {"EncryptNote", {"Notes/a.md"}, kOk},  // re-encrypts the decrypted text
      {"LockVault", Json::array(), kOk},
      {"IsVaultUnlocked", Json::array(), kFalse},
      {"ReadFile", {"Notes/a.md"}, locked},
      {"DecryptNote", {"Notes/a.md"}, locked},
      {"UnlockVault", {"correct horse battery"}, fails("incorrect passphrase")},
      {"UnlockVault", {""}, fails("incorrect passphrase")},
      {"IsVaultUnlocked", Json::array(), kFalse},
      {"UnlockVault", {pass}, kOk},
      {"ReadFile", {"Notes/a.md"}, R"({"ok":true,"r":"secret words"})"},
      {"DecryptNote", {"Notes/a.md"}, kOk},
      {"IsNoteEncrypted", {"Notes/a.md"}, kFalse},
      {"IsNoteEncrypted", {".keys/private.key"}, kFalse},
      {"EncryptNote", {".keys/public.key"}, fails("path is inside a protected vault directory (.keys or .zedizedu)")},
      {"SetupEncryptionPassphrase", {pass}, fails("this vault already has an encryption key set up")},
  });
  // Read straight from disk, past the file service, to show that decrypting restored the exact
  // plain bytes.
  std::ifstream in(f.vault / "Notes/a.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "secret words");

  // A note too large to be decrypted again is never encrypted: the plain
  // file stays as it was.
  const std::string big(65u << 20, 'w');
  // The text is 65 MiB, 68157440 bytes, against a limit of 64 MiB or 67108864 bytes; the limit
  // applies to encryption, so the plain write goes through.
  ASSERT_TRUE(f.feature.vault().files().WriteFile(f.vault / "Notes/big.md", big));
  const std::string tooLarge =
      "failed to encrypt note: text larger than 64 MiB cannot be encrypted -- it could never be decrypted again";
  EXPECT_EQ(f.call("EncryptNote", {"Notes/big.md"}), fails(tooLarge));
  // Writing the text directly as an encrypted file meets the same limit with the same message, and
  // the size check below shows that the existing file was not cut or replaced.
  auto sealed = f.feature.vault().files().WriteEncryptedFile(f.vault / "Notes/big.md", big);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().Message(), tooLarge);
  EXPECT_EQ(f.call("IsNoteEncrypted", {"Notes/big.md"}), kFalse);
  EXPECT_EQ(fs::file_size(f.vault / "Notes/big.md"), big.size());
}

// The same call is made twice, before and after Documents exists, and must choose a different
// folder each time, looking at the home folder afresh.
TEST(VaultApi, DefaultVaultFolderIsCreatedUnderDocumentsOrHome) {
  Fixture f;
  std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  fs::path home = f.root / "home";
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  std::string withoutDocs = f.call("GetDefaultVaultPath", Json::array());
  fs::create_directories(home / "Documents");
  std::string withDocs = f.call("GetDefaultVaultPath", Json::array());
  // HOME is put back before the checks, which use the answers already taken.
  setenv("HOME", saved.c_str(), 1);
  EXPECT_EQ(withoutDocs, R"({"ok":true,"r":")" + (home / "zariva-notes").string() + R"("})");
  EXPECT_EQ(withDocs, R"({"ok":true,"r":")" + (home / "Documents/zariva-notes").string() + R"("})");
  EXPECT_TRUE(fs::is_directory(home / "zariva-notes"));
  EXPECT_TRUE(fs::is_directory(home / "Documents/zariva-notes"));
  EXPECT_EQ(f.feature.vault().files().VaultPath(), fs::path());  // not opened
}

// Points HOME at a folder for the test's lifetime.
struct HomeAt {
  // Initialised before the constructor body changes HOME, so it holds the earlier value.
  std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  explicit HomeAt(const fs::path& home) {
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
  }
  ~HomeAt() { setenv("HOME", saved.c_str(), 1); }
};

// Expected both when no question can be asked yet and when the user cancels it.
const std::string kNotApproved =
    "this folder has not been approved as a vault: choose it with the folder picker, or confirm it when asked";

// Each refused opening is followed by a look at the current path or the unlocked state, because a
// failure must leave the open vault as it was.
TEST(VaultApi, SetVaultPathOpensOnlyWhatItShould) {
  Fixture f;
  HomeAt home(f.root / "home");
  const fs::path def = f.root / "home/zariva-notes";
  const std::string file = (f.vault / "Notes/a.md").string();
  std::ofstream(file) << "x";
  // The window is not up in these steps, so an unapproved folder fails without a dialog while the
  // default folder opens. The empty path is accepted only while the current path is empty too;
  // once a vault is open, it is looked up as a folder and fails.
  f.run({
      {"SetVaultPath", {""}, kOk},  // nothing open yet: nothing changes
      {"VaultPath", Json::array(), R"({"ok":true,"r":""})"},
      {"SetVaultPath", {file}, fails("vault path is not a folder: " + file)},
      {"SetVaultPath",
       {(f.root / "missing").string()},
       fails("vault folder is not accessible: stat " + (f.root / "missing").string() + ": No such file or directory")},
      {"SetVaultPath", {f.vault.string()}, fails(kNotApproved)},
      {"VaultPath", Json::array(), R"({"ok":true,"r":""})"},
      {"GetDefaultVaultPath", Json::array(), R"({"ok":true,"r":")" + def.string() + R"("})"},
      {"SetVaultPath", {def.string()}, kOk},
      {"VaultPath", Json::array(), R"({"ok":true,"r":")" + def.string() + R"("})"},
      {"SetupEncryptionPassphrase", {"long enough passphrase"}, kOk},
      // The open vault under another spelling is not opened again: it stays
      // unlocked.
      {"SetVaultPath", {(f.root / "home/./zariva-notes/../zariva-notes/").string()}, kOk},
      {"IsVaultUnlocked", Json::array(), kTrue},
      {"SetVaultPath", {""}, fails("vault folder is not accessible: stat : No such file or directory")},
      {"SetVaultPath", {f.vault.string()}, fails(kNotApproved)},
      {"VaultPath", Json::array(), R"({"ok":true,"r":")" + def.string() + R"("})"},
      {"IsVaultUnlocked", Json::array(), kTrue},
  });

  // Once the window is up, an unapproved folder is confirmed in a dialog.
  HostControl(f.host).markReady();
  // The refusal must not lock the vault that stays open.
  f.dialogs->Queue({"Cancel"});
  f.run({
      {"SetVaultPath", {f.vault.string()}, fails(kNotApproved)},
      {"VaultPath", Json::array(), R"({"ok":true,"r":")" + def.string() + R"("})"},
      {"IsVaultUnlocked", Json::array(), kTrue},
  });
  // Switching away from the unlocked vault and back leaves it locked.
  f.dialogs->Queue({"Open vault"});
  // Returning to the default folder needs no queued answer, since that folder counts as approved.
  f.run({
      {"SetVaultPath", {f.vault.string()}, kOk},
      {"VaultPath", Json::array(), R"({"ok":true,"r":")" + f.vault.string() + R"("})"},
      {"IsVaultUnlocked", Json::array(), kFalse},
      {"SetVaultPath", {def.string()}, kOk},
      {"IsVaultUnlocked", Json::array(), kFalse},
      {"ReadFile", {"missing.md"}, fails("open " + def.string() + "/missing.md: No such file or directory")},
  });
  // One question was cancelled and one confirmed; the refusals before the window was up asked
  // nothing.
  EXPECT_EQ(f.dialogs->Asked().size(), 2u);
}

// Polls until the predicate holds or two seconds have passed.
template <class F>
bool within2s(F pred) {
  // 200 rounds of 10 ms make the two seconds, not counting the time the predicate itself takes.
  for (int i = 0; i < 200; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look, for a result that arrived during the last sleep.
  return pred();
}

// A vault feature on a temporary HOME whose default vault folder is
// `vault`, with every event it sends recorded.
struct LiveFeature {
  explicit LiveFeature(const char* name) : tmp(name), root(tmp.path()), home(root / "home") {
    feature->Bind(reg, google);
  }
  std::string call(const std::string& op, Json args) { return bridge::Envelope(reg.Call(op, args)); }

  // The order of these members matters: HOME points into the temporary folder before the host and
  // the feature are built, and is restored after both are gone.
  base::testing::TempDir tmp;
  fs::path root;
  HomeAt home;
  fs::path vault = root / "home/zariva-notes";
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  Host host{{std::make_shared<platform::ScriptedDialogs>(), nullptr, events}, {}};
  std::unique_ptr<VaultFeature> feature = std::make_unique<VaultFeature>(host);
  bridge::Registry reg{"App"}, google{"GoogleAPI"};
};

// One long scenario on a live vault: the first walk, outside changes, encryption, lock, unlock and
// tags. Later parts rely on files and counts left by earlier ones.
TEST(VaultApi, TheIndexFollowsTheOpenVault) {
  LiveFeature live("vault-open");
  auto& events = live.events;
  auto& host = live.host;
  auto& feature = live.feature;
  const fs::path& vault = live.vault;
  auto call = [&](const std::string& op, Json args) { return live.call(op, args); };
  fs::create_directories(vault / "Old");
  std::ofstream(vault / "Old/early.md") << "quokka before opening";
  // Fetches the current service on each call; no service or a failed search counts as not found,
  // so polling can start before the index is ready.
  auto finds = [&](const std::string& word) {
    auto svc = feature->vault().currentSearchSvc();
    auto hits = svc ? svc->Search(word, 10) : Result<std::vector<search::SearchResult>>(Error("none"));
    return hits && !hits->empty();
  };
  auto successes = [&] {
    auto n = events->names();
    return std::count(n.begin(), n.end(), "index-success");
  };

  ASSERT_EQ(call("SetVaultPath", {vault.string()}), kOk);  // before the window is up: no event
  EXPECT_TRUE(within2s([&] { return finds("quokka"); }));
  HostControl(host).markReady();
  ASSERT_EQ(call("SetVaultPath", {vault.string()}), kOk);  // the same vault: no new walk
  // A shell makes the changes behind the feature's back, so the index can learn of them through
  // the watcher alone. The renamed folder tests that a whole subtree moves.
  ASSERT_EQ(std::system(("cd '" + vault.string() +
                         "' && echo 'wombat notes' > fresh.md && mkdir In && "
                         "echo 'numbat' > In/x.md && mv Old Renamed")
                            .c_str()),
            0);
  EXPECT_TRUE(within2s([&] { return finds("wombat") && finds("numbat"); }));
  // Exactly one hit under the new path: the entry for Old/early.md must have gone, not just gained
  // a twin.
  EXPECT_TRUE(within2s([&] {
    auto svc = feature->vault().currentSearchSvc();
    auto hits = svc->Search("quokka", 10);
    return hits && hits->size() == 1 && (*hits)[0].path == (vault / "Renamed/early.md").string();
  }));
  // The walk of the first opening may end after the window came up and then
  // reports; the same-vault call and the file changes add no walk.
  const auto walksBefore = successes();
  // Zero if the first walk ended before markReady(), when its event was dropped, and one if it
  // ended later. The count is kept as the base for the check after unlocking.
  EXPECT_LE(walksBefore, 1);

  ASSERT_EQ(call("SetupEncryptionPassphrase", {"long enough passphrase"}), kOk);
  ASSERT_EQ(call("EncryptNote", {"fresh.md"}), kOk);
  // Once the watcher has reported the rewrite, the note is still found, now
  // as an encrypted note.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The vault is unlocked, so the content of the encrypted note can still be searched.
  EXPECT_TRUE(finds("wombat"));
  ASSERT_EQ(call("LockVault", Json::array()), kOk);
  // Locking must take the decrypted words out of the index, not just refuse to read the file.
  EXPECT_TRUE(within2s([&] { return !finds("wombat"); }));
  ASSERT_EQ(call("UnlockVault", {"long enough passphrase"}), kOk);
  // Unlocking starts a whole-vault walk, which brings the evicted note back and adds exactly one
  // success.
  EXPECT_TRUE(within2s([&] { return successes() == walksBefore + 1; }));
  EXPECT_TRUE(within2s([&] { return finds("wombat"); }));
  // Gives a surplus walk time to report before the count is checked again.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(successes(), walksBefore + 1);

  // Tags: added to one note, then renamed across the vault through the index.
  std::ofstream(vault / "t1.md") << "---\ntags: [old, old]\ntitle: keep me\n---\nbody one\n";
  std::ofstream(vault / "t2.md") << "---\ntags: [project]\n---\nbody two\n";
  // "  new " is trimmed and added, "old" is already there and is not added again, and the
  // duplicate the note already had stays: [old, old] becomes [old, old, new].
  EXPECT_EQ(call("AddNoteTags", {"t1.md", {"  new ", "old"}}), R"({"ok":true,"r":["old","old","new"]})");
  EXPECT_EQ(call("AddNoteTags", {"", {"x"}}), fails("path is required"));
  EXPECT_EQ(call("AddNoteTags", {"fresh.md", {"x"}}),
            fails("note is encrypted -- excluded from embeddings and AI features"));
  EXPECT_EQ(call("AddNoteTags", {".zedizedu/x.md", {"x"}}),
            fails("path is inside a protected vault directory (.keys or .zedizedu)"));
  // The merge finds its notes through the index, so it has to wait until the watcher has brought
  // in t2.md.
  EXPECT_TRUE(within2s([&] {
    auto hits = feature->vault().currentSearchSvc()->SearchByTag("project", 10);
    return hits && hits->size() == 1;
  }));
  // t1.md goes from [old, old, new] to [work, new] and t2.md from [project] to [work]: two notes
  // updated, with both old entries folded into one.
  EXPECT_EQ(call("MergeTags", {"old", "project", "work"}), R"({"ok":true,"r":{"updated":2,"skipped":0}})");
  std::ifstream in(vault / "t1.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "---\ntags: [work, new]\ntitle: keep me\n---\nbody one\n");
  feature.reset();
}

// Changes made outside reach the UI as "vault-changed" with their paths,
// once the window is up, one event per burst; the vault's own data never.
TEST(VaultApi, OutsideChangesAreToldToTheUI) {
  LiveFeature live("vault-changed");
  auto& events = live.events;
  const fs::path& vault = live.vault;
  fs::create_directories(vault / "Notes");
  ASSERT_EQ(live.call("SetVaultPath", {vault.string()}), kOk);
  // Joins the paths of all events so far into one set relative to the vault, so neither the split
  // into events nor repeated paths matter.
  auto changed = [&] {
    std::set<std::string> paths;
    for (const auto& [name, payload] : events->named("vault-changed")) {
      for (const auto& p : payload) paths.insert(fs::path(p.get<std::string>()).lexically_relative(vault).string());
    }
    return paths;
  };
  std::ofstream(vault / "Notes/early.md") << "before the window";
  // Long enough for the watcher to report the file, so that a count of zero means the event was
  // dropped and not merely late.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(events->count("vault-changed"), 0u);  // not ready: dropped

  HostControl(live.host).markReady();
  // One shell command keeps the changes close together, so that they form a burst.
  ASSERT_EQ(std::system(("cd '" + vault.string() +
                         "' && echo a > Notes/a.md && echo b > Notes/b.md && mkdir -p .zedizedu && "
                         "echo x > .zedizedu/state.json && mv Notes/early.md Notes/later.md")
                            .c_str()),
            0);
  // A rename is told under both names, old and new; .zedizedu/state.json must not appear.
  const std::set<std::string> want = {"Notes/a.md", "Notes/b.md", "Notes/early.md", "Notes/later.md"};
  EXPECT_TRUE(within2s([&] { return changed() == want; }));
  // Allows for the burst being split once by timing; one event per file would exceed this.
  EXPECT_LE(events->count("vault-changed"), 2u);
  live.feature.reset();
}

// A switch to another vault while the first one's walk runs closes the
// first search service: its walk reports nothing, the second vault's once.
TEST(VaultApi, ASwitchDuringAWalkSendsNoEventForIt) {
  // Built by hand because the test must queue a dialog answer, and LiveFeature keeps no handle on
  // its dialogs.
  base::testing::TempDir tmp("vault-switch");
  const fs::path root = tmp.path();
  HomeAt home(root / "home");
  auto events = std::make_shared<RecordingEvents>();
  auto dialogs = std::make_shared<platform::ScriptedDialogs>();
  Host host({dialogs, nullptr, events}, {});
  auto feature = std::make_unique<VaultFeature>(host);
  // Ready before the first opening, so a report from the first walk would be recorded and not
  // dropped.
  HostControl(host).markReady();
  const fs::path first = root / "home/zariva-notes", second = root / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  // Enough notes to keep the first walk busy until the switch.
  for (int i = 0; i < 2000; ++i) std::ofstream(first / ("n" + std::to_string(i) + ".md")) << "walkword " << i;
  std::ofstream(second / "b.md") << "other";
  ASSERT_TRUE(feature->vault().open(first.string()));
  // The first folder is the default vault and opens without a question; the second needs this
  // answer.
  dialogs->Queue({"Open vault"});
  // Returns once the first service is closed and its walk has ended.
  ASSERT_TRUE(feature->vault().open(second.string()));
  EXPECT_TRUE(within2s([&] { return !events->names().empty(); }));
  // After the first event, leaves time for an unwanted second one.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(events->names(), std::vector<std::string>{"index-success"});
  feature.reset();
  // The first walk was cut short, so the test saw the case it is about.
  search::SearchService again(first / ".zedizedu/textindex");
  // Opens the index that the first vault's service left on disk.
  ASSERT_TRUE(again.Open());
  // The limit of 5000 is above the 2000 notes written, so a smaller count comes from the index and
  // not from the limit.
  auto hits = again.Search("walkword", 5000);
  ASSERT_TRUE(hits);
  EXPECT_LT(hits->size(), 2000u);
  (void)again.Close();
}

// What a crash left in a vault is settled when it opens: the copy of a key
// wrapped by the passphrase before an interrupted change at once, and
// temporary files of writes cut short (old ones only) by a sweep in the
// background.
TEST(VaultApi, OpeningSettlesWhatACrashLeft) {
  Fixture f;
  const fs::path keys = f.vault / ".keys";
  fs::create_directories(keys);
  // The current key file is complete and properly wrapped, so the .bak copy beside it is no longer
  // needed.
  std::ofstream(keys / "private.key") << *vaultcrypto::wrapPrivateKey("the key", "the new passphrase");
  std::ofstream(keys / "private.key.bak") << "the key wrapped by the old passphrase";
  const fs::path stale = f.vault / "Notes/a.md.tmp-123", fresh = f.vault / "Notes/.tmp-456";
  std::ofstream(stale) << "half";
  std::ofstream(fresh) << "half";
  // Ten minutes back makes this file old enough for the sweep, while the other keeps its current
  // time and could belong to a write still running.
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::minutes(10));
  // Approved beforehand, because the window is not up and no question could be asked.
  ASSERT_TRUE(f.feature.vault().vaultApprovals().add(vault::canonicalVaultPath(f.vault)));
  ASSERT_TRUE(f.feature.vault().open(f.vault.string()));
  // Checked without waiting: the key copy is settled within open() itself.
  EXPECT_FALSE(fs::exists(keys / "private.key.bak"));
  EXPECT_TRUE(fs::exists(keys / "private.key"));
  // The sweep runs in the background, so this waits up to 500 times 20 ms, ten seconds, and stops
  // as soon as the file is gone.
  for (int i = 0; i < 500 && fs::exists(stale); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
  // The temporary file that was kept must not show up as a note.
  EXPECT_EQ(f.call("ListFiles", {"Notes"}), R"({"ok":true,"r":[]})");
}

}  // namespace
}  // namespace zz::app
