/*
 * Checks the approval store, the approval rule and the displayed path against temporary folders,
 * with scripted dialogs in place of native ones. Tests of the rule build a store, then the fake
 * dialogs, then a VaultApproval that points at them; where a folder may need confirming, the store
 * is also given a callback that leads back into that approval. The fake records the questions it
 * gets and returns the scripted answer. Outcomes are then read from the result, the recorded
 * questions and the saved JSON file, so both memory and disk are checked.
 */
#include "internal/vault/approvals.h"

#include <gtest/gtest.h>

#include <deque>

#include "base/json.h"
#include "internal/applog/applog.h"
#include "internal/vault/settings_test_util.h"

using namespace zz;
using namespace zz::vault;
using namespace zz::vault::testutil;

namespace {

// The process logger opens app.log in the configuration folder on first use.
// Build it while that folder points into a temporary one, so the failures
// these tests log never reach the real home folder.
class PrivateLogHome : public ::testing::Environment {
 public:
  // Points XDG_CONFIG_HOME at dir_ just long enough for the first call of applog::Process, then
  // puts the old value back. Tests run after this, so what they log goes to the logger built here.
  void SetUp() override {
    const char* old = ::getenv("XDG_CONFIG_HOME");
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the same variable.
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    (void)applog::Process();
    // An unset variable and an empty one are different states, so an unset one is removed again
    // instead of being set to empty text.
    if (saved) {
      ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }

 private:
  // A member and not a local of SetUp: the folder has to outlive SetUp, since the logger built
  // there goes on using it while the tests run.
  TempDir dir_;
};
// The initialiser runs before main, which registers the environment ahead of the tests. googletest
// takes ownership of the object and deletes it, so it must not be deleted here. The pointer itself
// is never read.
[[maybe_unused]] ::testing::Environment* const kPrivateLogHome =
    ::testing::AddGlobalTestEnvironment(new PrivateLogHome);

// Dialogs answered from fields the test sets beforehand. The answers are not used up: the same one
// is returned however often a dialog is asked for.
class FakeDialogs : public ApprovalDialogs {
 public:
  bool ready = true;
  Result<std::string> folderAnswer = std::string();
  // Refusal is the default, so a test that expects a folder to be confirmed has to script "Open
  // vault" itself.
  Result<std::string> questionAnswer = std::string("Cancel");
  int folderCalls = 0;
  // Every question in the order asked; its size tells how often the user would have been
  // interrupted.
  std::deque<QuestionDialogOptions> questions;
  std::string folderTitle;

  bool windowReady() const override { return ready; }
  Result<std::string> selectFolder(const std::string& title) override {
    // Fails before the counter moves, so folderCalls counts only pickers that would really have
    // appeared.
    if (!ready) return Error("the application window is not ready yet");
    ++folderCalls;
    folderTitle = title;
    return folderAnswer;
  }
  // Unlike selectFolder this does not look at ready: a question asked too early is recorded and
  // shows up in the count instead of being hidden behind an error.
  Result<std::string> askQuestion(const QuestionDialogOptions& q) override {
    questions.push_back(q);
    return questionAnswer;
  }
};

std::vector<std::string> fileVaults(const fs::path& file) {
  auto j = ParseJson(slurp(file));
  // A marker no test expects, so a broken file shows up as a readable mismatch in the comparison.
  if (!j) return {"<unparsable>"};
  return (*j)["vaults"].get<std::vector<std::string>>();
}

}  // namespace

// Each row puts one kind of content in place before the store is built, because the constructor is
// what reads the file. Bad content must give an empty list and not a failure.
TEST(ApprovalStore, LoadsWhatTheFileHolds) {
  TempDir t;
  fs::create_directories(t.path() / "real");
  fs::create_directory_symlink(t.path() / "real", t.path() / "link");
  const std::string real = (t.path() / "real").string();
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file; "<dir>": a folder in its place
    std::vector<std::string> want;
  };
  // In the last row the empty entry goes, the link becomes the folder it points to and "/b/../a"
  // becomes "/a". The file lists the link first, yet "/a" is wanted first because list() sorts.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, {}},
      {"unreadable", "<dir>", {}},
      {"not json", "{vaults:", {}},
      {"wrong shape", R"({"vaults": "x"})", {}},
      {"top level list", R"(["/a"])", {}},
      {"entries canonicalised, empty ones dropped",
       R"({"vaults": ["", ")" + (t.path() / "link").string() + R"(", "/b/../a"]})",
       {"/a", real}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path cfg = t.path() / "cfg" / c.name;
    fs::create_directories(cfg);
    // A folder at the file's path makes reading fail even for root, which removing permission bits
    // would not.
    if (c.content && *c.content == "<dir>") {
      fs::create_directory(cfg / kApprovedVaultsFile);
    } else if (c.content) {
      spit(cfg / kApprovedVaultsFile, *c.content);
    }
    auto store = newVaultApprovalStore(cfg);
    EXPECT_EQ(store->list(), c.want);
  }
}

// Follows one store through adds and revokes and compares the exact bytes on disk. The steps build
// on each other, so their order matters.
TEST(ApprovalStore, SavesSortedCompactPrivateAndRevokeOfAbsentWritesNothing) {
  TempDir t;
  // Neither "missing" nor "cfg" exists yet: the first save has to create both levels.
  fs::path cfg = t.path() / "missing" / "cfg";
  vaultApprovalStore store(cfg);
  const fs::path file = cfg / kApprovedVaultsFile;

  ASSERT_TRUE(store.revoke("/nope"));
  EXPECT_FALSE(fs::exists(file));

  ASSERT_TRUE(store.add("/b"));
  ASSERT_TRUE(store.add("/a"));
  // Differs from "/b" only in case and must stay a separate entry. It sorts first because 'B' is
  // 0x42, below 'a' at 0x61.
  ASSERT_TRUE(store.add("/B"));
  EXPECT_EQ(slurp(file), R"({"vaults":["/B","/a","/b"]})");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(cfg), 0700u);
  EXPECT_TRUE(store.has("/a"));
  EXPECT_FALSE(store.has("/A/"));

  ASSERT_TRUE(store.revoke("/a"));
  EXPECT_EQ(fileVaults(file), (std::vector<std::string>{"/B", "/b"}));
  // With the file deleted behind the store's back, a needless save by the next revoke would bring
  // it back and be noticed.
  fs::remove(file);
  ASSERT_TRUE(store.revoke("/a"));  // already gone: no write
  EXPECT_FALSE(fs::exists(file));

  ASSERT_TRUE(store.revoke("/B"));
  ASSERT_TRUE(store.revoke("/b"));
  // Revoking the last folder leaves a file with an empty list; the file is not deleted.
  EXPECT_EQ(slurp(file), R"({"vaults":[]})");

  // A store without a location keeps approvals in memory and reports the save.
  vaultApprovalStore memory{fs::path()};
  // The result reports the failed save, while the next line shows that the approval still holds in
  // memory.
  EXPECT_FALSE(memory.add("/x"));
  EXPECT_TRUE(memory.has("/x"));
}

// Starting from garbage, one confirmed folder must produce a valid file that holds that folder
// alone.
TEST(ApprovalStore, CorruptFileIsRewrittenWithOnlyTheNextApproval) {
  TempDir t;
  spit(t.path() / kApprovedVaultsFile, "garbage {");
  auto store = newVaultApprovalStore(t.path());
  FakeDialogs dialogs;
  dialogs.questionAnswer = std::string("Open vault");
  VaultApproval approval(store.get(), &dialogs, [] { return Result<fs::path>(fs::path("/home/u/zariva-notes")); });
  // Wired last because the callback needs the approval, which in turn needs the store. It captures
  // the approval by reference, so it must not be called once that object is gone.
  store->setConfirm([&](const fs::path& p) { return approval.confirmVaultIfWindowReady(p); });

  ASSERT_TRUE(approval.requireApprovedVault("/data/notes"));
  EXPECT_EQ(dialogs.questions.size(), 1u);
  EXPECT_EQ(fileVaults(t.path() / kApprovedVaultsFile), (std::vector<std::string>{"/data/notes"}));
}

// Runs the rule over combinations of store, earlier approval, folder, window state and answer. The
// rows that script "Cancel" yet want the folder allowed prove that the answer was never needed.
TEST(VaultApproval, RequireApprovedVault) {
  const fs::path kDefault = "/home/u/zariva-notes";
  struct Case {
    const char* name;
    bool withStore;
    bool approvedBefore;
    fs::path folder;
    bool ready;
    Result<std::string> answer;
    bool wantAllowed;
    // Kept apart from wantAllowed because a refusal can come without a question, as when the
    // window is not ready, and so can an approval, as for the default folder.
    bool wantAsked;
  };
  const std::vector<Case> cases = {
      {"approved before", true, true, "/data/a", true, std::string("Cancel"), true, false},
      {"default folder", true, false, kDefault, true, std::string("Cancel"), true, false},
      {"confirmed", true, false, "/data/a", true, std::string("Open vault"), true, true},
      {"cancelled", true, false, "/data/a", true, std::string("Cancel"), false, true},
      {"dismissed", true, false, "/data/a", true, std::string(""), false, true},
      {"dialog fails", true, false, "/data/a", true, Error("no display"), false, true},
      {"window not ready", true, false, "/data/a", false, std::string("Open vault"), false, false},
      {"no store still asks", false, false, "/data/a", true, std::string("Cancel"), false, true},
      {"no store, confirmed", false, false, "/data/a", true, std::string("Open vault"), true, true},
      {"no store, default folder", false, false, kDefault, true, std::string("Cancel"), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    // Built in every row, even those without withStore; those rows only pass a null pointer to the
    // approval below.
    auto store = newVaultApprovalStore(t.path());
    if (c.approvedBefore) {
      // Goes straight to the store, so no dialog takes part in the earlier approval.
      ASSERT_TRUE(store->add(c.folder));
    }
    FakeDialogs dialogs;
    dialogs.ready = c.ready;
    dialogs.questionAnswer = c.answer;
    VaultApproval approval(c.withStore ? store.get() : nullptr, &dialogs, [&] { return Result<fs::path>(kDefault); });
    // The approval is declared after the store and so destroyed before it; the callback is not
    // used in between.
    store->setConfirm([&](const fs::path& p) { return approval.confirmVaultIfWindowReady(p); });

    auto r = approval.requireApprovedVault(c.folder);
    EXPECT_EQ(r.has_value(), c.wantAllowed);
    if (!r) {
      // The same error is wanted whether the user refused, the dialog failed or the window was not
      // ready.
      EXPECT_TRUE(r.error().Is(ErrVaultNotApproved));
      EXPECT_EQ(r.error().Message(),
                "this folder has not been approved as a vault: choose it with the folder picker, or "
                "confirm it when asked");
    }
    EXPECT_EQ(dialogs.questions.size(), c.wantAsked ? 1u : 0u);
    if (c.withStore) {
      // Works in both directions: an allowed folder must be recorded, and a refused one must leave
      // no entry behind.
      EXPECT_EQ(store->has(c.folder), c.wantAllowed);
      // Recorded approvals reach the file; nothing is asked twice.
      if (c.wantAllowed) {
        EXPECT_EQ(fileVaults(t.path() / kApprovedVaultsFile), std::vector<std::string>{c.folder.string()});
        // The second call finds the recorded folder. In the "confirmed" row the count therefore
        // stays at 1 and does not become 2.
        ASSERT_TRUE(approval.requireApprovedVault(c.folder));
        EXPECT_EQ(dialogs.questions.size(), c.wantAsked ? 1u : 0u);
      }
    }
  }
}

// The path looks like the default folder, but when that folder cannot be determined nothing may
// match it. With no dialogs there is nobody to ask either, so the folder is refused and nothing is
// recorded.
TEST(VaultApproval, DefaultFolderSkippedWithoutHome) {
  TempDir t;
  auto store = newVaultApprovalStore(t.path());
  VaultApproval approval(store.get(), nullptr, [] { return Result<fs::path>(Error("$HOME is not defined")); });
  EXPECT_FALSE(approval.requireApprovedVault("/home/u/zariva-notes"));
  EXPECT_TRUE(store->list().empty());
}

// Calls confirmVaultRoot directly, with neither a store nor a default folder, to pin the exact
// wording and buttons. The line feed in the path must vanish from the message, or a folder name
// could add lines of its own to the text.
TEST(VaultApproval, ConfirmationDialog) {
  FakeDialogs dialogs;
  dialogs.questionAnswer = std::string("Open vault");
  VaultApproval approval(nullptr, &dialogs, nullptr);
  EXPECT_TRUE(approval.confirmVaultRoot("/data/My\nNotes"));
  ASSERT_EQ(dialogs.questions.size(), 1u);
  const auto& q = dialogs.questions.front();
  EXPECT_EQ(q.title, "Open this folder as your vault?");
  EXPECT_EQ(q.message,
            "Zedizedu will be able to read, change and delete files in:\n\n/data/MyNotes\n\nOnly open a "
            "folder you chose.");
  EXPECT_EQ(q.buttons, (std::vector<std::string>{"Open vault", "Cancel"}));
  // Cancel is both the default button and the answer on dismissal, so approving takes a deliberate
  // choice of the other button.
  EXPECT_EQ(q.defaultButton, "Cancel");
  EXPECT_EQ(q.cancelButton, "Cancel");
}

// Separates what the UI gets from what is stored. For the pick with a trailing slash the caller
// receives the answer unchanged, while the store holds the canonical path without the slash.
TEST(VaultApproval, SelectDirectory) {
  struct Case {
    const char* name;
    bool ready;
    Result<std::string> answer;
    std::string wantError;  // empty: success with the answer unchanged
    std::vector<std::string> wantApproved;
  };
  TempDir t;
  const std::string picked = (t.path() / "picked").string();
  fs::create_directory(picked);
  const std::vector<Case> cases = {
      {"not ready", false, std::string(picked), "the application window is not ready yet", {}},
      {"cancelled", true, std::string(""), "", {}},
      {"blank", true, std::string("  "), "", {}},
      {"picked", true, std::string(picked + "/"), "", {picked}},
      {"dialog fails", true, Error("dialog broke"), "dialog broke", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir cfg;
    auto store = newVaultApprovalStore(cfg.path());
    FakeDialogs dialogs;
    dialogs.ready = c.ready;
    dialogs.folderAnswer = c.answer;
    VaultApproval approval(store.get(), &dialogs, nullptr);
    auto r = approval.SelectDirectory();
    if (c.wantError.empty()) {
      ASSERT_TRUE(r);
      // Holds for the cancelled and blank rows too: they succeed with the text as answered but
      // approve nothing.
      EXPECT_EQ(*r, *c.answer);
      EXPECT_EQ(dialogs.folderTitle, "Select Notes Directory");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.wantError);
    }
    EXPECT_EQ(dialogs.folderCalls, c.ready ? 1 : 0);
    EXPECT_EQ(store->list(), c.wantApproved);
    if (!c.wantApproved.empty()) {
      // In the file before the UI asks to open it.
      EXPECT_EQ(fileVaults(cfg.path() / kApprovedVaultsFile), c.wantApproved);
    }
  }
}

// Covers removal of characters, replacement of invalid bytes and the cut at 300 bytes.
TEST(VaultApproval, DisplayPath) {
  const std::string a299(299, 'a');
  const std::string a400(400, 'a');
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // Removal comes before the cut: 401 bytes with a line feed become 400, then 300 plus "…". In the
  // row with 299 letters, "é" takes bytes 300 and 301, so the cut falls back to 299. Some literals
  // are split after a hex escape because a following "b" or "c" would be read as another hex
  // digit.
  const std::vector<Case> cases = {
      {"plain", "/home/u/notes", "/home/u/notes"},
      {"line feed inside a long path", a400.substr(0, 200) + "\n" + a400.substr(200), std::string(300, 'a') + "…"},
      {"exactly 300 bytes", std::string(300, 'b'), std::string(300, 'b')},
      {"tab, DEL and C1 control",
       "/a\t\x7f"
       "b\xc2\x85"
       "c",
       "/abc"},
      {"bidirectional override", "/home/u/\u202Egpj.exe", "/home/u/gpj.exe"},
      {"zero-width and separators", "/a\u200B\u2028\u2029\uFEFFb", "/ab"},
      {"cut never splits a character", a299 + "\u00e9z", a299 + "…"},
      {"invalid byte replaced",
       "/a\xff"
       "b",
       "/a\uFFFDb"},
      {"non-Latin kept", "/home/u/メモ", "/home/u/メモ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(displayVaultPath(c.in), c.want);
  }
}
