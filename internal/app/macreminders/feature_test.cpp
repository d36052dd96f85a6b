// Apple Reminders in the application over a temporary vault, with the fake
// Reminders client (and the real one, whose script runner this platform
// lacks), the fake Google server for Google Tasks mappings.
#include "internal/app/macreminders/feature.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "base/fs.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "internal/app/vault/feature.h"
#include "internal/googlehttp/endpoints.h"
#include "internal/googlehttp/test_support.h"
#include "internal/macreminders/testing/fake_client.h"
#include "internal/synchub/appaccess/appaccess.h"
#include "internal/vault/note_errors.h"
#include "tests/fake_google/fake_google.h"

namespace zz::app {
namespace {

namespace mr = macreminders;
using namespace std::chrono_literals;

// Discards what the host emits, so these tests observe a pass through its result, the status, the
// notes and the fake's reminders.
struct NoEvents : platform::EventSink {
  void Emit(std::string, Json) override {}
};

// The fake Reminders, with a hook before every operation.
struct Hooked final : mr::RemindersClient {
  // Shared and public, so a test can seed or inspect the fake directly, without setting off the
  // hook.
  std::shared_ptr<mr::testing::FakeClient> fake =
      std::make_shared<mr::testing::FakeClient>([] { return std::chrono::system_clock::now(); });
  // Runs on the calling thread before the call is forwarded, so it can block the pass or change
  // what the fake is about to answer. Only CreateReminder, EnsureList and ListLists go through it;
  // an empty function means no hook.
  std::function<void(const std::string& op, const std::string& arg)> before;
  void hook(const char* op, const std::string& arg) {
    if (before) before(op, arg);
  }
  Result<std::string> CreateReminder(const Context& c, const std::string& l, const mr::Reminder& r) override {
    hook("CreateReminder", l);
    return fake->CreateReminder(c, l, r);
  }
  Result<> DeleteReminder(const Context& c, const std::string& id) override { return fake->DeleteReminder(c, id); }
  Result<> EnsureList(const Context& c, const std::string& l) override {
    hook("EnsureList", l);
    return fake->EnsureList(c, l);
  }
  Result<std::vector<std::string>> ListLists(const Context& c) override {
    hook("ListLists", "");
    return fake->ListLists(c);
  }
  Result<std::vector<mr::Reminder>> ListReminders(const Context& c, const std::string& l) override {
    return fake->ListReminders(c, l);
  }
  Result<> UpdateReminder(const Context& c, const std::string& id, const mr::Reminder& r) override {
    return fake->UpdateReminder(c, id, r);
  }
};

// Filled by position, so it depends on the field order of ListMapping: the fourth field stays
// empty and the note path is the fifth, the reverse of the Google Tasks mapping further down.
mr::ListMapping noteMapping(std::string id, std::string list, std::string note) {
  return {std::move(id), std::move(list), mr::kTargetVaultNote, "", std::move(note), true};
}

// Members are built from top to bottom and destroyed in reverse: the environment is set before the
// host exists, and the feature goes before the ports, host and directory it uses. Lambdas capture
// this, so a Fixture must stay where it was built.
struct Fixture {
  base::testing::TempDir tmp{"zz-app-macreminders"};
  base::testing::ScopedEnv config{"XDG_CONFIG_HOME", (tmp.path() / "config").string()};
  base::testing::ScopedEnv gateway{"ZARIVA_GATEWAY_URL", ""};
  // The comma operator creates the directory first, since fs::canonical fails on a path that does
  // not exist. The canonical form has no symlinks, so it can serve as a prefix of absolute note
  // paths.
  fs::path vaultDir = (fs::create_directories(tmp.path() / "vault"), fs::canonical(tmp.path() / "vault"));
  Host host{{std::make_shared<platform::ScriptedDialogs>(), std::make_shared<platform::RecordingUrlOpener>(),
             std::make_shared<NoEvents>()},
            {}};
  VaultFeature vault{host};
  bool vaultOpen = true;
  // Takes the vault's own ports but replaces the path with one that reads vaultOpen at each call,
  // so a test closes the vault by flipping the flag. An empty path stands for "no vault".
  VaultPorts ports = [this] {
    VaultPorts p = vault.ports();
    p.vaultPath = [this] { return vaultOpen ? vaultDir : fs::path(); };
    return p;
  }();
  std::shared_ptr<Hooked> apple = std::make_shared<Hooked>();
  // Null means no Google account. The feature gets a function that reads this member, so a test
  // may set it after the feature has been built.
  std::shared_ptr<googletasks::Service> tasks;
  std::unique_ptr<MacRemindersFeature> feature = make(apple);

  Fixture() { vault.vault().files().SetVaultPath(vaultDir); }
  // A null client makes the feature fall back on the client of the platform. The ports are passed
  // by address and belong to the Fixture.
  std::unique_ptr<MacRemindersFeature> make(std::shared_ptr<mr::RemindersClient> client) {
    return std::make_unique<MacRemindersFeature>(
        host, MacRemindersFeature::Deps{&ports, [this] { return tasks; }, [] { return std::string(); },
                                        std::move(client), nullptr});
  }
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((vaultDir / rel).parent_path());
    std::ofstream(vaultDir / rel, std::ios::binary) << text;
  }
  // A file that cannot be read gives "(none)", which keeps a missing note apart from an empty one.
  std::string read(const std::string& rel) {
    auto t = base::readWholeFile(vaultDir / rel);
    return t ? *t : "(none)";
  }
  // A failed ASSERT here returns from save only; the calling test records the failure and goes on.
  void save(const std::vector<mr::ListMapping>& m) {
    auto saved = feature->SaveMacRemindersListMappings(m);
    ASSERT_TRUE(saved) << saved.error().Message();
  }
  MacRemindersSyncStatus status() { return feature->GetMacRemindersSyncStatus(); }
  Result<> trigger() { return feature->TriggerMacRemindersSync(Context::Background()); }
};

TEST(MacRemindersMappings, DefaultsSavingAndTheNoteRules) {
  Fixture f;
  auto defaults = *f.feature->GetMacRemindersListMappings();
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(defaults[0].AppleListName, "Zarovarazuvu");
  // A snapshot in the vault, even one without items, changes the name of the default list. With
  // the vault closed below, the snapshot is out of reach and the first name returns.
  f.write(".zedizedu/mac-reminders-sync.json", R"({"items":[]})");
  EXPECT_EQ(f.feature->GetMacRemindersListMappings()->at(0).AppleListName, "Zariva Zedizedu");
  f.vaultOpen = false;
  EXPECT_EQ(f.feature->GetMacRemindersListMappings()->at(0).AppleListName, "Zarovarazuvu");
  EXPECT_EQ(f.feature->SaveMacRemindersListMappings({}).error().Message(), "no vault is open");
  f.vaultOpen = true;

  // Empty: the defaults. A note path inside the vault: stored relative.
  EXPECT_EQ(f.feature->SaveMacRemindersListMappings({})->at(0).GoogleListTitle, "Zariva Zedizedu");
  // The absolute path loses the vault prefix and becomes "Lists/Shop.md". The test has created
  // neither the folder nor the note, so a mapping may name a note that does not exist yet.
  auto saved = f.feature->SaveMacRemindersListMappings(
      {noteMapping("shop", "Groceries", (f.vaultDir / "Lists" / "Shop.md").string())});
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(saved->at(0).NoteRelPath, "Lists/Shop.md");
  EXPECT_EQ(f.feature->GetMacRemindersListMappings()->at(0).NoteRelPath, "Lists/Shop.md");

  struct Case {
    std::string path, want;
  } refused[] = {
      {".zedizedu/x.md", "path is inside a protected vault directory (.keys or .zedizedu)"},
      {f.vaultDir.string(), "the vault root cannot be deleted, renamed or recreated"},
      {"/etc/passwd", "path is outside the vault"},
      {" List.md.GPG ", "encrypted notes (.gpg) cannot be synced to Apple Reminders"},
  };
  // The last path has outer spaces and an upper-case ending, so the encrypted-note rule must hold
  // in spite of both.
  for (const auto& c : refused) {
    auto got = f.feature->SaveMacRemindersListMappings({noteMapping("n", "L", c.path)});
    ASSERT_FALSE(got) << c.path;
    // The ".gpg" rule of the note target comes first, in its own words.
    if (c.path.find("GPG") != std::string::npos) {
      EXPECT_EQ(got.error().Message(), "encrypted notes cannot be synced externally");
    } else {
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }
  // The refused saves must leave the mapping stored earlier untouched.
  EXPECT_EQ(f.feature->GetMacRemindersListMappings()->at(0).NoteRelPath, "Lists/Shop.md");
}

TEST(MacRemindersSync, ANotePassAndTheStatus) {
  Fixture f;
  // Before any pass: authorized, not paused, no "lastSyncAt" key.
  Json before = f.status();
  // Compared as a whole object, so a missing or an additional key fails too; that is what proves
  // "lastSyncAt" is absent.
  EXPECT_EQ(before, (Json{{"authorized", true},
                          {"paused", false},
                          {"snapshotUnreadable", false},
                          {"snapshotPath", ".zedizedu/mac-reminders-sync.json"},
                          {"deletesHeldBack", false},
                          {"lastError", ""}}));

  f.apple->fake->AddList("Groceries");
  mr::Reminder milk;
  milk.Name = "Milk";
  f.apple->fake->Put("Groceries", milk);
  f.save({noteMapping("shop", "Groceries", "Lists/Shop.md")});
  // The note and its folder do not exist yet: the pass creates both, with the list's name as
  // heading and one open checkbox for the reminder.
  ASSERT_TRUE(f.trigger());
  EXPECT_EQ(f.read("Lists/Shop.md"), "# Groceries\n\n- [ ] Milk\n");
  auto s = f.status();
  EXPECT_FALSE(s.LastSyncAt.empty());
  EXPECT_EQ(s.LastError, "");
}

TEST(MacRemindersSync, APermissionRefusalPausesTheSyncUntilARetrySucceeds) {
  Fixture f;
  f.save({noteMapping("a", "A", "A.md"), noteMapping("b", "B", "B.md"), noteMapping("c", "C", "C.md")});
  std::vector<std::string> ensured;
  // The hook starts the refusal just before B's EnsureList is forwarded, so A has completed and B
  // is the first mapping to be refused.
  f.apple->before = [&](const std::string& op, const std::string& list) {
    if (op == "EnsureList") ensured.push_back(list);
    if (op == "EnsureList" && list == "B") f.apple->fake->RefusePermission();
  };
  auto r = f.trigger();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(mr::ErrNotAuthorized));
  // C is missing because a permission error ends the whole pass instead of moving on to the next
  // mapping. A's note, written before that, stays.
  EXPECT_EQ(ensured, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(f.read("A.md"), "# A\n");
  EXPECT_EQ(f.read("C.md"), "(none)");
  auto s = f.status();
  EXPECT_TRUE(s.Paused);
  EXPECT_FALSE(s.Authorized);
  EXPECT_NE(s.LastError.find("not authorized to access Reminders.app"), std::string::npos) << s.LastError;
  // The refusal is also recorded in the configuration directory, apart from the feature's own
  // status. At the end of the test the same record reads "granted".
  EXPECT_EQ(synchub::appaccess::loadAppAccess(f.tmp.path() / "config" / "zariva-zedizedu").reminders, "denied");

  // Paused: the manual pass is refused, the scheduled one does nothing.
  EXPECT_EQ(f.trigger().error().Message(), "mac reminders sync is paused, re-enable Reminders access first");
  // Emptied so that names from the first pass cannot be taken for calls made by the scheduled one.
  ensured.clear();
  EXPECT_TRUE(f.feature->runMacRemindersScheduledSync(Context::Background()));
  EXPECT_TRUE(ensured.empty());

  // A retry still refused keeps the pause; one that lists the lists ends it.
  EXPECT_FALSE(f.feature->RetryMacRemindersSyncPermission(Context::Background()));
  EXPECT_TRUE(f.status().Paused);
  f.apple->fake->RefusePermission(false);
  // Without this the hook would bring the refusal back as soon as the next pass reached B.
  f.apple->before = nullptr;
  ASSERT_TRUE(f.feature->RetryMacRemindersSyncPermission(Context::Background()));
  EXPECT_FALSE(f.status().Paused);
  EXPECT_EQ(f.status().LastError, "");
  ASSERT_TRUE(f.trigger());
  EXPECT_EQ(f.read("C.md"), "# C\n");
  ASSERT_TRUE(f.feature->GetMacRemindersLists(Context::Background()));
  EXPECT_EQ(synchub::appaccess::loadAppAccess(f.tmp.path() / "config" / "zariva-zedizedu").reminders, "granted");
}

TEST(MacRemindersSync, OnePassAtATime) {
  Fixture f;
  f.save({noteMapping("a", "A", "A.md")});
  // One promise reports that the first pass is inside EnsureList, the other lets it continue, so
  // the overlap is certain and needs no sleeps.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  // set_value throws when called twice, so this hook allows for a single EnsureList: one mapping,
  // one pass.
  f.apple->before = [&](const std::string& op, const std::string&) {
    if (op != "EnsureList") return;
    entered.set_value();
    released.wait();
  };
  // The async policy forces a separate thread. A deferred task would start only at get(), and the
  // wait on the next line would never end.
  auto first = std::async(std::launch::async, [&] { return f.trigger(); });
  entered.get_future().wait();
  auto second = f.trigger();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "a mac reminders sync is already in progress");
  release.set_value();
  EXPECT_TRUE(first.get());
  // The promise is already used up, so the hook has to go before another pass. That pass also
  // shows that the first one gave up its claim when it finished.
  f.apple->before = nullptr;
  EXPECT_TRUE(f.trigger());
}

TEST(MacRemindersSync, HeldBackDeletesKeepAnOlderError) {
  Fixture f;
  f.apple->fake->AddList("L");
  for (int i = 0; i < 10; ++i) {
    mr::Reminder r;
    r.Name = "item " + std::to_string(i);
    f.apple->fake->Put("L", r);
  }
  f.save({noteMapping("a", "L", "L.md")});
  // This pass gives the ten reminders their ten note lines, so that lines missing later read as
  // ten deletes.
  ASSERT_TRUE(f.trigger());
  // A failed pass, then one whose deletes are held back (every line gone).
  f.apple->fake->FailNext("EnsureList", "execution error: the disk is full");
  ASSERT_FALSE(f.trigger());
  const std::string failed = f.status().LastError;
  ASSERT_NE(failed.find("the disk is full"), std::string::npos);
  f.write("L.md", "# L\n\nno lines any more\n");
  // Holding deletes back is not a failure: the pass returns success and raises the flag. It does
  // not count as clean either, so the earlier error stays in the status.
  ASSERT_TRUE(f.trigger());
  auto s = f.status();
  EXPECT_TRUE(s.DeletesHeldBack);
  EXPECT_EQ(s.LastError, failed);
  // All ten are still in Apple Reminders although the note no longer has a line for them.
  EXPECT_EQ(f.apple->fake->ListReminders(Context::Background(), "L")->size(), 10u);
  // A clean pass clears both.
  f.write("L.md", f.read("L.md") + [] {
    // Writes the titles "item 0" to "item 9" again, so every reminder has its line and nothing is
    // left to delete.
    std::string lines;
    for (int i = 0; i < 10; ++i) lines += "- [ ] item " + std::to_string(i) + "\n";
    return lines;
  }());
  ASSERT_TRUE(f.trigger());
  EXPECT_FALSE(f.status().DeletesHeldBack);
  EXPECT_EQ(f.status().LastError, "");
}

TEST(MacRemindersSync, WhatTheScheduledJobCountsAsNothingToDo) {
  // No vault; no Google account for a Google Tasks mapping; this
  // platform's script runner: quiet. Any other failure reaches the scheduler.
  Fixture f;
  f.vaultOpen = false;
  EXPECT_TRUE(f.feature->runMacRemindersScheduledSync(Context::Background()));
  // With the vault closed the default mapping applies, and it targets Google Tasks while tasks is
  // null. The manual pass reports the same condition that the scheduled one treats as success.
  EXPECT_EQ(f.trigger().error().Message(),
            "connect your Google account first to sync Apple Reminders with Google Tasks");
  f.vaultOpen = true;
  EXPECT_TRUE(f.feature->runMacRemindersScheduledSync(Context::Background()));
  EXPECT_TRUE(f.feature->syncMacReminders(Context::Background()).error().Is(mr::ErrRemindersNeedGoogle));
  // A missing Google account is not recorded as a sync error, even after direct calls that
  // returned it.
  EXPECT_EQ(f.status().LastError, "");

  // A note mapping needs no Google account, so the pass gets as far as EnsureList and meets the
  // injected failure.
  f.save({noteMapping("a", "A", "A.md")});
  f.apple->fake->FailNext("EnsureList", "execution error: something else");
  auto failed = f.feature->runMacRemindersScheduledSync(Context::Background());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Message().find("something else"), std::string::npos);

  // The client of this platform: its runner is missing.
  f.feature = f.make(nullptr);
  EXPECT_FALSE(f.feature->readerClient());
  auto quiet = f.feature->runMacRemindersScheduledSync(Context::Background());
  EXPECT_TRUE(quiet) << quiet.error().Message();
  // Quiet towards the scheduler, yet kept in the status, unlike the missing account. It does not
  // pause the sync either, since no permission was refused.
  EXPECT_NE(f.status().LastError.find("osascript is not available on this platform"), std::string::npos);
  EXPECT_FALSE(f.status().Paused);
  auto manual = f.trigger();
  ASSERT_FALSE(manual);
  EXPECT_TRUE(manual.error().Is(mr::ErrRunnerUnavailable));
  auto lists = f.feature->GetMacRemindersLists(Context::Background());
  ASSERT_FALSE(lists);
  EXPECT_TRUE(lists.error().Is(mr::ErrRunnerUnavailable));
}

TEST(MacRemindersSync, NotesKeptFromOutsideServicesAreNotSent) {
  Fixture f;
  f.write("Health.md", "---\nsensitivity: health\n---\n- [ ] Take the pills\n");
  f.write("Private.md", "---\ntags: [private]\n---\n- [ ] Call the bank\n");
  // The name has no .gpg ending, so only the armoured text marks this note as encrypted.
  f.write("Locked.md", "-----BEGIN PGP MESSAGE-----\n\nhQEMA\n-----END PGP MESSAGE-----\n");
  vault::PermissionsConfig p;
  // The tag is listed here as it appears in the front matter of Private.md. Health.md has no tags
  // and is held back by its sensitivity alone.
  p.aiExcludedTags = {"private"};
  ASSERT_TRUE(vault::writePermissionsFile(*f.vault.vault().permissions().permissionsFilePath(), p));
  f.save({noteMapping("h", "Health", "Health.md"), noteMapping("p", "Private", "Private.md")});
  // Called directly because its result carries the warnings, which TriggerMacRemindersSync does
  // not return. A note held back gives a warning in mapping order and leaves the pass successful.
  auto res = f.feature->syncMacReminders(Context::Background());
  ASSERT_TRUE(res) << res.error().Message();
  ASSERT_EQ(res->Warnings.size(), 2u);
  EXPECT_NE(res->Warnings[0].find("\"Health.md\" is kept from outside services"), std::string::npos);
  EXPECT_TRUE(f.apple->fake->Calls().empty());  // not even the list was asked for
  EXPECT_EQ(f.read("Health.md"), "---\nsensitivity: health\n---\n- [ ] Take the pills\n");

  // An encrypted note is refused when its mapping is saved, whereas the two notes above are
  // accepted there and skipped by the pass.
  auto locked = f.feature->SaveMacRemindersListMappings({noteMapping("l", "Locked", "Locked.md")});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().Message(), "encrypted notes cannot be synced externally");
}

TEST(MacRemindersSync, AGoogleTasksMappingSyncsWithGoogle) {
  Fixture f;
  fake_google::FakeGoogle google;
  ASSERT_TRUE(google.Start());
  ASSERT_TRUE(google.Seed({{"taskLists", {{{"id", "inbox"}, {"title", "My Tasks"}, {"tasks", Json::array()}}}}}));
  auto endpoints = *googlehttp::Endpoints::Loopback(google.BaseURL());
  // Set after the feature was built; its getter picks the service up on the next pass.
  f.tasks = std::make_shared<googletasks::Service>(
      std::make_shared<googlehttp::testing::BearerProvider>(google.GrantToken()), endpoints.Tasks);
  f.apple->fake->AddList("Errands");
  mr::Reminder r;
  r.Name = "Post the parcel";
  f.apple->fake->Put("Errands", r);
  f.save({{"errands", "Errands", mr::kTargetGoogleTasks, "Errands", "", true}});
  auto res = f.feature->syncMacReminders(Context::Background());
  ASSERT_TRUE(res) << res.error().Message();
  // Counts the one task. The Google list made for it is not included.
  EXPECT_EQ(res->Created, 1);
  const Json lists = google.State()["taskLists"];
  // Google began with "My Tasks" only. No list there was titled "Errands", so the pass created
  // one, which comes second.
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[1]["title"], "Errands");
  EXPECT_EQ(lists[1]["tasks"][0]["title"], "Post the parcel");
}

TEST(MacRemindersPush, OnlyARealCalendarDayBecomesTheDueDate) {
  Fixture f;
  f.apple->fake->AddList("Inbox");
  struct Case {
    // Serves as both title and due date, so each stored reminder shows the input it came from.
    const char* due;
    bool dated;
  } cases[] = {{"2026-03-01", true}, {"2026-02-30", false}, {"2026-03-01T10:00:00Z", false}, {"", false},
               {"1 March", false}};
  for (const auto& c : cases) {
    // Text that is no plain calendar day does not fail the push: "2026-02-30" has the right shape
    // but names no day, and its reminder is stored undated.
    ASSERT_TRUE(f.feature->PushToMacReminders(Context::Background(), "Inbox", c.due, c.due)) << c.due;
  }
  const auto held = *f.apple->fake->ListReminders(Context::Background(), "Inbox");
  ASSERT_EQ(held.size(), 5u);
  // Pairs reminders with cases by index, which relies on the fake listing them in the order they
  // were pushed.
  for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i].DueDate.has_value(), cases[i].dated) << cases[i].due;
  // Compares the date part of the zoned text only; the time of day and the offset are left open.
  EXPECT_EQ(base::FormatRFC3339Zoned(*held[0].DueDate).substr(0, 10), "2026-03-01");
  // An unknown list is an error; a push does not create it.
  EXPECT_FALSE(f.feature->PushToMacReminders(Context::Background(), "Missing", "x", ""));
}

}  // namespace
}  // namespace zz::app
