// Imported notes and watched inbox folders on a temporary home folder and
// vault, with the real file service (over a stand-in cipher), the window's
// dialogs scripted.
#include "internal/app/folderbridges/imports.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <set>

#include "base/fs.h"
#include "base/text.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "internal/app/folderbridges/folderbridges.h"
#include "internal/app/host/host_control.h"
#include "internal/app/host/test_support.h"
#include "internal/vault/atomic.h"
#include "internal/vault/test_support.h"
#include "platform/url_opener.h"

namespace zz::app {
namespace {

using base::testing::ScopedEnv;
using Files = std::map<std::string, std::string>;

// Writes over files already there, which is how the tests edit a source file. A failed ASSERT ends
// only this helper, not the test that called it.
void put(const fs::path& root, const Files& files) {
  for (const auto& [rel, text] : files) {
    fs::create_directories((root / rel).parent_path());
    ASSERT_TRUE(base::atomicWriteFile(root / rel, text, 0644)) << rel;
  }
}

// Every regular file below root by its relative path.
Files treeOf(const fs::path& root) {
  Files out;
  // A missing folder reads as an empty one, so it compares equal to an empty Files instead of
  // throwing.
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), root).generic_string()] = *base::readWholeFile(e.path());
  }
  return out;
}

// Counts the renames onto one file of a folder, as the atomic writer makes
// them.
class RenameCounter {
 public:
  // Only renames made after construction are seen, so the counter has to be created after any
  // setup that rewrites the file, and the watched folder must exist by then.
  RenameCounter(const fs::path& dir, std::string name) : name_(std::move(name)) {
    // Without the non-blocking flag, the read loop in count() would hang once the queued events
    // were used up.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The writer's temporary files come between the renames, so that no
    // two renames in a row are merged into one event.
    ::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CREATE);
  }
  ~RenameCounter() { ::close(fd_); }
  // Drains the events queued since the last call and adds them to seen_, so calling it twice in a
  // row gives the same total, not zero the second time.
  int count() {
    alignas(inotify_event) char buf[1 << 16];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if ((e->mask & IN_MOVED_TO) && e->len && name_ == e->name) ++seen_;
        // Events vary in length: each header is followed by e->len bytes of name, padded with
        // zeros. That is why the name is compared as a C string and the step adds both sizes.
        p += sizeof(inotify_event) + e->len;
      }
    }
    return seen_;
  }

 private:
  std::string name_;
  int fd_ = -1;
  int seen_ = 0;
};

// Member order carries the setup. The environment variables point into the temporary folder before
// the services are built, and bridges_ comes last because deps() hands it pointers to the members
// above it. Destruction runs the other way, so the connector goes before what it points to.
class Imports : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(vault_);
    fs::create_directories(home_);
    files_.SetVaultPath(vault_);
    setSwitch(true);
    HostControl(host_).markReady();
  }
  void setSwitch(bool on) {
    // The lock is held over the load and the write, so that the change is one step for anyone else
    // who takes it.
    std::lock_guard lock(integrations_.lock());
    auto c = integrations_.loadIntegrationsLocked();
    ASSERT_TRUE(c) << c.error().Message();
    c->filesAutomation.enabled = on;
    ASSERT_TRUE(vault::writeIntegrationsFile(*integrations_.integrationsPath(), *c));
  }
  FolderBridgesDeps deps() {
    FolderBridgesDeps d;
    d.host = &host_;
    d.files = &files_;
    d.integrations = &integrations_;
    // Each call makes a new lock, so a second connector built from deps() does not share the
    // fixture's lock.
    d.hubLock = std::make_shared<std::mutex>();
    // Called from several writer threads at once, hence the atomic counter. failOn_ is a plain
    // string and may be changed only between scans. The count includes the attempt that is made to
    // fail.
    d.beforeImportWrite = [this](const fs::path& target) -> Result<> {
      ++writes_;
      if (target.filename() == failOn_) return Errorf("disk full at {}", target.filename().string());
      return {};
    };
    return d;
  }
  WatchedFolderView add(const fs::path& outside, std::string dest = "") {
    fs::create_directories(outside);
    // The scripted answer must be queued before the call, since the picker takes it during the
    // call.
    dialogs_->Queue({outside.string()});
    auto v = bridges_.SyncHubAddWatchedFolder({dest});
    EXPECT_TRUE(v) << v.error().Message();
    return v ? *v : WatchedFolderView{};
  }
  int scan(const std::string& id) {
    auto n = bridges_.SyncHubScanWatchedFolderNow(Context::Background(), id);
    EXPECT_TRUE(n) << n.error().Message();
    // A failed scan gives -1, which no expected count matches, so the caller's own check fails as
    // well.
    return n ? *n : -1;
  }
  LocalBindingsManifest bindings() {
    auto m = bridges_.loadLocalSyncBindings();
    EXPECT_TRUE(m) << m.error().Message();
    return m ? *m : LocalBindingsManifest{};
  }

  base::testing::TempDir tmp_{"zz-imports"};
  fs::path home_ = tmp_ / "home";
  fs::path vault_ = tmp_ / "vault";
  ScopedEnv envHome_{"HOME", home_.string()};
  ScopedEnv envConfig_{"XDG_CONFIG_HOME", (home_ / ".config").string()};
  ScopedEnv envCache_{"XDG_CACHE_HOME", (home_ / ".cache").string()};
  vault::vaulttest::FakeCrypto crypto_;
  vault::vaulttest::FakeHistory history_;
  vault::FileService files_{{&crypto_, &history_, {}}};
  vault::IntegrationsService integrations_{nullptr, nullptr, home_ / ".config" / "zariva-zedizedu"};
  std::shared_ptr<platform::ScriptedDialogs> dialogs_ = std::make_shared<platform::ScriptedDialogs>();
  Host host_{{dialogs_, std::make_shared<platform::RecordingUrlOpener>(),
              std::make_shared<testing::RecordingEvents>()},
             {}};
  std::atomic<int> writes_{0};  // notes written, a few at a time
  std::string failOn_;          // the note whose write fails
  FolderBridgesConnector bridges_{deps()};
};

// The titles and bodies pin the trimming and the heading rule. With a title and no body, the text
// ends in three line breaks: two after the heading and one that closes every document.
TEST(BuildImportedMarkdownDoc, Cases) {
  struct Case {
    const char* title;
    const char* body;
    std::vector<std::string> tags;
    const char* doc;
  } cases[] = {
      {"Plan", "first line\n", {}, "# Plan\n\nfirst line\n"},
      {"  Plan  ", "\n\n# Own heading\ntext  \n\n", {}, "# Own heading\ntext\n"},
      {"Plan", "#hashtag, no heading", {}, "# Plan\n\n#hashtag, no heading\n"},
      {"", "body", {}, "body\n"},
      {"Title", "", {}, "# Title\n\n\n"},
      {"", "", {}, "\n"},
      {"Trip", "pack", {" travel ", "work"}, "---\ntags:\n  - travel\n  - work\n---\n\n# Trip\n\npack\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(buildImportedMarkdownDoc(c.title, c.body, c.tags), c.doc) << c.title;
}

// The edge cases of one writer, each case in a folder of its own with keys
// of its own.
TEST_F(Imports, WriterCases) {
  // One call on the writer. written is the expected return value, which is also true when the note
  // was found already in place and only its record was added.
  struct Step {
    const char* key;
    const char* hash;
    const char* title;
    const char* body;
    bool written;
  };
  // The steps of a case run in order on the same folder, and each sees the files and records left
  // by the one before it.
  struct Case {
    const char* name;
    Files before;                              // the case's folder before
    std::map<std::string, std::string> known;  // importedHashes before, without paths
    std::vector<Step> steps;
    Files after;  // the case's folder after
  } cases[] = {
      {"the same hash twice writes once", {}, {},
       {{"k:1", "h1", "Plan", "a", true}, {"k:1", "h1", "Plan", "b", false}},
       {{"plan.md", "# Plan\n\na\n"}}},
      {"a new hash replaces the key's own note", {}, {},
       {{"k:1", "h1", "Plan", "a", true}, {"k:1", "h2", "Plan", "b", true}},
       {{"plan.md", "# Plan\n\nb\n"}}},
      {"a new title writes under the new slug, the old note stays", {}, {},
       {{"k:1", "h1", "Plan", "a", true}, {"k:1", "h2", "Renamed", "b", true}},
       {{"plan.md", "# Plan\n\na\n"}, {"renamed.md", "# Renamed\n\nb\n"}}},
      {"another key of the same slug gets the next free name", {}, {},
       {{"k:1", "h1", "Shopping", "milk", true}, {"k:2", "h2", "shopping", "eggs", true},
        {"k:1", "h3", "Shopping", "bread", true}},
       {{"shopping.md", "# Shopping\n\nbread\n"}, {"shopping-2.md", "# shopping\n\neggs\n"}}},
      {"the user's notes are never replaced", {{"plan.md", "mine"}, {"plan-2.md", "mine too"}}, {},
       {{"k:1", "h1", "Plan", "a", true}, {"k:1", "h2", "Plan", "b", true}},
       {{"plan.md", "mine"}, {"plan-2.md", "mine too"}, {"plan-3.md", "# Plan\n\nb\n"}}},
      {"a key stored without a path writes to a free name", {{"plan.md", "# Plan\n\nold\n"}}, {{"k:1", "h0"}},
       {{"k:1", "h1", "Plan", "new", true}},
       {{"plan.md", "# Plan\n\nold\n"}, {"plan-2.md", "# Plan\n\nnew\n"}}},
      {"a note holding exactly this text is taken as the key's own", {{"plan.md", "# Plan\n\nsame\n"}}, {},
       {{"k:1", "h1", "Plan", "same", true}, {"k:1", "h2", "Plan", "changed", true}},
       {{"plan.md", "# Plan\n\nchanged\n"}}},
      {"an accented letter becomes a hyphen, no title gives note.md", {}, {},
       {{"k:1", "h1", "Café au lait", "x", true}, {"k:2", "h2", "", "y", true}},
       {{"caf-au-lait.md", "# Café au lait\n\nx\n"}, {"note.md", "y\n"}}},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = fmt::format("case{}", ++i);
    // The folder name in front, as in "case3:k:1", keeps the cases apart in the one bindings file
    // they all share.
    const auto key = [&](const char* k) { return folder + ":" + k; };
    put(vault_ / folder, c.before);
    if (!c.known.empty()) {
      // Seeds hashes with no path beside them. The key then has no note of its own to replace, so
      // the "plan.md" already there must survive and the new text goes to "plan-2.md".
      ASSERT_TRUE(bridges_.mutateLocalSyncBindings([&](LocalBindingsManifest& m) -> Result<> {
        for (const auto& [k, h] : c.known) m.importedHashes[key(k.c_str())] = h;
        return {};
      }));
    }
    for (const Step& s : c.steps) {
      // The one-note form records at once, so the next step finds the note on disk and its path in
      // the bindings. In the case of the user's notes, the first step skips two taken names and
      // creates "plan-3.md", and the second finds that path recorded and replaces it.
      auto w = bridges_.writeImportedNoteOnce(key(s.key), s.hash, vault_ / folder, s.title, s.body, {});
      ASSERT_TRUE(w) << w.error().Message();
      EXPECT_EQ(*w, s.written) << s.key << " " << s.hash;
    }
    // The whole folder is compared, so a stray extra note fails the case just as a wrong text
    // does.
    EXPECT_EQ(treeOf(vault_ / folder), c.after);
  }
}

TEST_F(Imports, WriterRefusesProtectedFoldersAndAClosedVault) {
  // Two protected folders, the vault's root itself and a folder outside the vault: each must be
  // refused before a folder is created or a record made.
  for (const fs::path& dest : {vault_ / ".zedizedu", vault_ / ".keys" / "x", vault_, tmp_ / "outside"}) {
    auto w = bridges_.writeImportedNoteOnce("k", "h", dest, "T", "b", {});
    ASSERT_FALSE(w) << dest;
  }
  EXPECT_FALSE(fs::exists(tmp_ / "outside"));
  EXPECT_TRUE(bindings().importedHashes.empty());
  // No SetVaultPath call is made on this service, so its vault path is empty.
  vault::FileService noVault{{}};
  FolderBridgesDeps d = deps();
  d.files = &noVault;
  FolderBridgesConnector closedBridges(d);
  // home_ has no note files at its top, so the writer would never be asked for anything. The error
  // has to come from the check of the subfolder, which runs before the scan.
  auto closed = closedBridges.importMarkdownFromExternalDir(Context::Background(), home_, "");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().Message(), "no vault is open");
}

TEST_F(Imports, ScanImportsTopLevelMarkdownAndTextFilesOnce) {
  const fs::path drop = home_ / "Drop";
  put(drop, {{"Plan.MD", "# Plan\nfirst"},
             {"plan.txt", "second"},
             {"x.markdown", "no"},
             {"sub/inner.md", "no"},
             {".hidden.md", "hidden"},
             {"notes.pdf", "no"}});
  put(home_, {{"elsewhere.md", "linked"}});
  // The target is a readable Markdown file, so only the rule against links keeps it out.
  fs::create_symlink(home_ / "elsewhere.md", drop / "link.md");
  const WatchedFolderView w = add(drop);
  EXPECT_EQ(w.folderLabel, "Drop");
  EXPECT_EQ(w.destZedizedu, "Inbox");

  // Three of the seven entries qualify: "Plan.MD", "plan.txt" and ".hidden.md". The others fall to
  // their extension, to being a folder or to being a link.
  EXPECT_EQ(scan(w.id), 3);
  // "Plan.MD" has its own first-level heading, so no title is added. The title of ".hidden.md"
  // keeps its leading dot in the heading but loses it in the file name.
  EXPECT_EQ(treeOf(vault_ / "Inbox"), (Files{{"hidden.md", "# .hidden\n\nhidden\n"},
                                             {"plan.md", "# Plan\nfirst\n"},
                                             {"plan-2.md", "# plan\n\nsecond\n"}}));
  const auto m = bindings();
  EXPECT_EQ(m.importedPaths.at("inbox:Plan.MD"), "Inbox/plan.md");
  EXPECT_EQ(m.importedPaths.at("inbox:plan.txt"), "Inbox/plan-2.md");
  EXPECT_EQ(m.importedHashes.at("inbox:plan.txt"), importContentHash("second"));

  EXPECT_EQ(scan(w.id), 0);
  // The number of history captures before the edit; replacing the note must add to it, which shows
  // that the old text was handed to the history.
  const std::size_t captured = history_.captures.size();
  put(drop, {{"plan.txt", "second, edited"}});
  EXPECT_EQ(scan(w.id), 1);
  EXPECT_EQ(*base::readWholeFile(vault_ / "Inbox" / "plan-2.md"), "# plan\n\nsecond, edited\n");
  EXPECT_GT(history_.captures.size(), captured);

  // Deleted in the vault: not brought back while the source is unchanged.
  fs::remove(vault_ / "Inbox" / "plan.md");
  EXPECT_EQ(scan(w.id), 0);
  EXPECT_FALSE(fs::exists(vault_ / "Inbox" / "plan.md"));

  // The same unchanged folder into another subfolder writes nothing there.
  EXPECT_EQ(scan(add(drop, "Other").id), 0);
  EXPECT_FALSE(fs::exists(vault_ / "Other"));

  // Removed and added again: only what changed since is written.
  ASSERT_TRUE(bridges_.SyncHubRemoveWatchedFolder("  " + w.id + " "));
  // Removing the watch leaves the three import records in place. They are what stops a folder that
  // is added again from being imported a second time.
  EXPECT_EQ(bindings().importedHashes.size(), 3u);
  put(drop, {{"Plan.MD", "# Plan\nchanged"}});
  const WatchedFolderView again = add(drop);
  // Only "Plan.MD" has a new hash. Its note was deleted in the vault above, but a changed source
  // brings it back.
  EXPECT_EQ(scan(again.id), 1);
}

TEST_F(Imports, FilesOfTheSameSlugAndTheUsersOwnNoteAllSurvive) {
  put(vault_, {{"Inbox/plan.md", "the user's own"}});
  const fs::path a = home_ / "A", b = home_ / "B";
  // Both names give the slug "plan". "Plan!.md" sorts first because capitals come before small
  // letters, so it gets the plain name.
  put(a, {{"Plan!.md", "one"}, {"plan.md", "two"}});
  put(b, {{"Plan.txt", "three"}});
  EXPECT_EQ(scan(add(a, "Notes").id), 2);
  EXPECT_EQ(treeOf(vault_ / "Notes"), (Files{{"plan.md", "# Plan!\n\none\n"}, {"plan-2.md", "# plan\n\ntwo\n"}}));
  // The key "inbox:Plan.txt" has no record, so the user's "plan.md" is passed over and the note
  // becomes "plan-2.md".
  EXPECT_EQ(scan(add(b).id), 1);
  EXPECT_EQ(treeOf(vault_ / "Inbox"), (Files{{"plan.md", "the user's own"}, {"plan-2.md", "# Plan\n\nthree\n"}}));
}

TEST_F(Imports, TwoWatchedFoldersShareAKeyByFileName) {
  const fs::path a = home_ / "A", b = home_ / "B";
  put(a, {{"list.md", "from a"}});
  put(b, {{"list.md", "from b"}});
  const auto wa = add(a, "A"), wb = add(b, "B");
  EXPECT_EQ(scan(wa.id), 1);
  EXPECT_EQ(scan(wb.id), 1);
  // The second folder's scan put its own hash and path under the shared key, so the first folder's
  // file looks changed again. The recorded path is not in "A", and the search by name finds
  // "A/list.md" holding exactly this text. It is counted and recorded, but no further note
  // appears.
  EXPECT_EQ(scan(wa.id), 1);
  // The record now matches the first folder's file again, so the hash check ends it.
  EXPECT_EQ(scan(wa.id), 0);
  EXPECT_EQ(bindings().importedPaths.at("inbox:list.md"), "A/list.md");
  EXPECT_EQ(treeOf(vault_ / "A"), (Files{{"list.md", "# list\n\nfrom a\n"}}));
  EXPECT_EQ(treeOf(vault_ / "B"), (Files{{"list.md", "# list\n\nfrom b\n"}}));
}

TEST_F(Imports, OnlyRegularFilesUpToTheCapAreRead) {
  const fs::path drop = home_ / "Drop";
  put(drop, {{"b.md", "fine"}});
  ASSERT_EQ(::mkfifo((drop / "a.md").c_str(), 0600), 0);
  // 17 MiB, one above kImportFileCap.
  ASSERT_TRUE(base::atomicWriteFile(drop / "big.md", std::string(17 << 20, 'x'), 0644));
  // A FIFO with no writer would block a blocking open for ever.
  EXPECT_EQ(scan(add(drop).id), 1);
  EXPECT_EQ(treeOf(vault_ / "Inbox"), (Files{{"b.md", "# b\n\nfine\n"}}));
  // A skipped file leaves no record, so it is looked at again on the next scan.
  EXPECT_EQ(bindings().importedHashes.count("inbox:big.md"), 0u);
}

TEST_F(Imports, AWatchedFolderSwappedForALinkIsRefused) {
  const fs::path drop = home_ / "Drop";
  put(drop, {{"a.md", "x"}});
  const auto w = add(drop);
  // The path that was approved stays the same, but it now leads into the vault. The scan therefore
  // has to check the folder again and cannot rely on the check made when it was added.
  fs::rename(drop, home_ / "Moved");
  fs::create_directory_symlink(vault_, drop);
  auto n = bridges_.SyncHubScanWatchedFolderNow(Context::Background(), w.id);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().Is(ErrExternalFolderRefused)) << n.error().Message();
  EXPECT_FALSE(fs::exists(vault_ / "Inbox"));
}

TEST_F(Imports, RecordsAreWrittenInBatchesAndAFailureKeepsWhatWasWritten) {
  const fs::path drop = home_ / "Drop";
  Files many;
  for (int i = 0; i < 1000; ++i) many[fmt::format("n{:04}.md", i)] = fmt::format("note {}", i);
  put(drop, many);
  const auto w = add(drop);
  const fs::path meta = *vault::EnsureMetaDir(vault_);
  // Created after add(), whose own rewrite of the bindings file would otherwise be counted.
  RenameCounter rewrites(meta, kLocalBindingsFile);
  EXPECT_EQ(scan(w.id), 1000);
  // 1000 notes in batches of 100 make ten rewrites. The last batch fills exactly, so the closing
  // flush has nothing left to record; the limit leaves room for one more.
  EXPECT_LE(rewrites.count(), 11);
  EXPECT_GE(rewrites.count(), 10);
  EXPECT_EQ(bindings().importedPaths.size(), 1000u);

  // A failure at the 250th note of a fresh folder: its batch (notes 201 to
  // 300) is written, the failed note is not recorded, the others are.
  fs::remove_all(drop);
  Files next;
  for (int i = 0; i < 300; ++i) next[fmt::format("m{:04}.md", i)] = fmt::format("more {}", i);
  put(drop, next);
  // Counting from zero, this is the 250th file, in the third batch, "m0200.md" to "m0299.md".
  failOn_ = "m0249.md";
  auto failed = bridges_.SyncHubScanWatchedFolderNow(Context::Background(), w.id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "disk full at m0249.md");
  const auto after = bindings();
  // The 1000 earlier records stay although their source files are gone. Of the 300 new notes all
  // but one are recorded, including those queued after the failed one in the same batch.
  EXPECT_EQ(after.importedHashes.size(), 1000u + 299u);
  EXPECT_EQ(after.importedHashes.count("inbox:m0248.md"), 1u);
  EXPECT_EQ(after.importedHashes.count("inbox:m0249.md"), 0u);
  EXPECT_FALSE(fs::exists(vault_ / "Inbox" / "m0249.md"));
  failOn_.clear();
  writes_ = 0;
  // The other 299 match their records, so only the failed note is tried again.
  EXPECT_EQ(scan(w.id), 1);
  // The hook was asked once, which shows that the unchanged notes were not rewritten behind the
  // count.
  EXPECT_EQ(writes_, 1);
  EXPECT_TRUE(fs::exists(vault_ / "Inbox" / "m0249.md"));
}

TEST_F(Imports, TheWatchedFolderOperations) {
  // Add: a bad subfolder is refused before the dialog; a cancel stores
  // nothing; the view never holds the outside path.
  auto bad = bridges_.SyncHubAddWatchedFolder({"../x"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "path is outside the vault");
  // No dialog was opened, so the subfolder was checked before the user was asked for anything.
  EXPECT_TRUE(dialogs_->Shown().empty());
  // An empty answer stands for a cancelled dialog. That is a success with an empty view, not an
  // error.
  dialogs_->Queue({""});
  auto cancelled = bridges_.SyncHubAddWatchedFolder({"Receipts"});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(DumpJson(Json(*cancelled)), R"({"id":"","folderLabel":"","destZedizedu":""})");
  ASSERT_EQ(dialogs_->Shown().size(), 1u);
  EXPECT_EQ(dialogs_->Shown()[0].kind, "directory");
  EXPECT_EQ(dialogs_->Shown()[0].title, kWatchedFolderPickerTitle);
  // A folder inside the vault cannot be an outside folder, so the pick is refused and nothing is
  // stored.
  dialogs_->Queue({vault_.string() + "/Sub"});
  fs::create_directories(vault_ / "Sub");
  auto refused = bridges_.SyncHubAddWatchedFolder({""});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrExternalFolderRefused));
  EXPECT_TRUE(bindings().watchedFolders.empty());

  const auto w = add(home_ / "Scans", " Receipts/2026 ");
  // "watch_" has 6 characters, which leaves 12 for the rest of the id.
  EXPECT_TRUE(w.id.size() == 18 && w.id.rfind("watch_", 0) == 0) << w.id;
  const auto listed = bridges_.SyncHubListWatchedFolders();
  ASSERT_TRUE(listed);
  EXPECT_EQ(DumpJson(Json(*listed)),
            fmt::format(R"([{{"id":"{}","folderLabel":"Scans","destZedizedu":"Receipts/2026"}}])", w.id));
  // Adding a watch only stores it; the subfolder is made when the first note is written there.
  EXPECT_FALSE(fs::exists(vault_ / "Receipts"));

  // The id is quoted in the message as it was given, with its leading space.
  auto missing = bridges_.SyncHubScanWatchedFolderNow(Context::Background(), " x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "watched folder \" x\" not found");

  // The switch off: an empty list, add and scan refused, remove works.
  setSwitch(false);
  EXPECT_TRUE(bridges_.SyncHubListWatchedFolders()->empty());
  for (auto r : {bridges_.SyncHubAddWatchedFolder({""}).error(),
                 bridges_.SyncHubScanWatchedFolderNow(Context::Background(), w.id).error()}) {
    EXPECT_EQ(r.Message(), "this integration is turned off (Settings → Integrations)");
  }
  // Removing an id that is not there succeeds, so a repeated removal does no harm. It also works
  // with the switch off.
  ASSERT_TRUE(bridges_.SyncHubRemoveWatchedFolder("unknown"));
  ASSERT_TRUE(bridges_.SyncHubRemoveWatchedFolder(w.id));
  EXPECT_TRUE(bindings().watchedFolders.empty());
}

TEST_F(Imports, AFolderAddedTwiceToOneSubfolderIsWatchedOnce) {
  // Adds of one folder, spelt differently, race each other; the same
  // folder feeding another subfolder is a watch of its own.
  const fs::path scans = home_ / "Scans";
  fs::create_directories(scans);
  // Six spellings of one outside folder. The subfolders "Inbox", "", "Inbox/" and "." all mean
  // "Inbox", so just two different watches may result.
  const std::vector<std::pair<std::string, std::string>> adds = {
      {scans.string(), "Inbox"},          {scans.string() + "/", ""},
      {scans.string() + "/./", "Inbox/"}, {(home_ / "x" / ".." / "Scans").string(), "."},
      {scans.string(), "Receipts"},       {scans.string() + "/", "Receipts"},
  };
  // The path with ".." in it resolves only if the folder "x" exists.
  fs::create_directories(home_ / "x");
  std::vector<std::future<Result<WatchedFolderView>>> running;
  std::promise<void> go;
  // Holds the threads back until all 24 have been launched, so that the adds overlap instead of
  // finishing one by one.
  std::shared_future<void> started = go.get_future().share();
  for (int round = 0; round < 4; ++round) {
    for (const auto& [outside, dest] : adds) {
      // outside and dest are copied into the task because they belong to the loop and may be gone
      // by the time the thread runs.
      running.push_back(std::async(std::launch::async, [&, outside, dest] {
        started.wait();
        return bridges_.addWatchedFolder(outside, dest);
      }));
    }
  }
  go.set_value();
  std::map<std::string, std::set<std::string>> idsByDest;
  for (auto& r : running) {
    auto v = r.get();
    ASSERT_TRUE(v) << v.error().Message();
    // Adds that lose the race must return the id of the watch already stored, so each subfolder
    // collects a single id.
    idsByDest[v->destZedizedu].insert(v->id);
  }
  ASSERT_EQ(idsByDest.size(), 2u);
  EXPECT_EQ(idsByDest["Inbox"].size(), 1u);
  EXPECT_EQ(idsByDest["Receipts"].size(), 1u);
  const auto watched = bindings().watchedFolders;
  ASSERT_EQ(watched.size(), 2u);
  for (const auto& w : watched) {
    // Whichever spelling won, the stored root is the plain path without the trailing slash or
    // dots.
    EXPECT_EQ(w.ExternalRoot, scans.string());
    EXPECT_EQ(idsByDest[w.DestZedizedu], std::set<std::string>{w.ID});
  }
}

TEST_F(Imports, ADamagedBindingsFileStopsTheImportBeforeAnyWrite) {
  const fs::path drop = home_ / "Drop";
  put(drop, {{"a.md", "x"}});
  const fs::path meta = *vault::EnsureMetaDir(vault_);
  // Valid JSON with a number where a path text is expected, so it is the check of the fields that
  // fails, not the parsing.
  ASSERT_TRUE(base::atomicWriteFile(meta / kLocalBindingsFile, R"({"importedPaths": {"k": 1}})", 0600));
  // The bindings are loaded at the first item, before its folder is made or its note queued, so
  // the damage stops the import at "a.md".
  auto n = bridges_.importMarkdownFromExternalDir(Context::Background(), drop, "");
  ASSERT_FALSE(n);
  EXPECT_TRUE(base::HasPrefix(n.error().Message(), "invalid synchub local bindings: ")) << n.error().Message();
  EXPECT_FALSE(fs::exists(vault_ / "Inbox" / "a.md"));
}

}  // namespace
}  // namespace zz::app
