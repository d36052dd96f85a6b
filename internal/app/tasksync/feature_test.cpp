#include "internal/app/tasksync/feature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "base/fs.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "internal/aitools/tool.h"
#include "internal/app/tasksync/scanner.h"
#include "internal/app/vault/feature.h"
#include "internal/tasksync/todoist/todoistfake/todoistfake.h"
#include "platform/secret_store.h"

namespace zz::app {
namespace {

namespace fs = std::filesystem;
using tasksync::todoist::fake::TodoistFake;

struct NoEvents : platform::EventSink {
  void Emit(std::string, Json) override {}
};

// Text that makes a note count as encrypted. The tests put it in files with plain .md names, so
// the scanner has to recognise it by content.
constexpr const char* kArmor = "-----BEGIN PGP MESSAGE-----\n\nhQEMA...\n-----END PGP MESSAGE-----\n";

// The application's vault side and the task-sync family over a temporary
// vault, the in-memory credential store and the Todoist fake.
struct Fixture {
  // Members are built in declaration order and destroyed in reverse. The temporary directory comes
  // first because the paths below derive from it, and config must redirect XDG_CONFIG_HOME before
  // the host and vault exist.
  base::testing::TempDir tmp{"zz-app-tasksync"};
  base::testing::ScopedEnv config{"XDG_CONFIG_HOME", (tmp.path() / "config").string()};
  fs::path vaultDir = tmp.path() / "vault";
  std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  // The host shares the secrets object with the fixture, which lets taskSecrets() see exactly what
  // the feature stored.
  Host host{{std::make_shared<platform::ScriptedDialogs>(),
             std::make_shared<platform::RecordingUrlOpener>(),
             std::make_shared<NoEvents>(),
             {},
             {},
             secrets},
            {}};
  VaultFeature vault{host};
  TodoistFake todoist{"good-token"};
  std::string project = todoist.AddProject("Inbox", true);
  // Declared last because make() takes pointers into vault and reads the fake's port and
  // certificate file. It is also destroyed first, while those are still alive.
  std::unique_ptr<TaskSyncFeature> feature = make();

  Fixture() {
    fs::create_directories(vaultDir);
    vault.vault().files().SetVaultPath(vaultDir);
  }
  // Can be called again to play a restart: the new feature has fresh memory but the same vault,
  // settings files and secret store. The Google callbacks stay empty, so Google counts as not
  // connected.
  std::unique_ptr<TaskSyncFeature> make() {
    TaskSyncFeature::Deps d;
    d.files = &vault.vault().files();
    d.integrations = &vault.vault().integrations();
    d.permissions = &vault.vault().permissions();
    d.todoist.CAFile = todoist.CAFile();
    d.todoist.ConnectToLoopbackPort = todoist.Port();
    return std::make_unique<TaskSyncFeature>(host, d);
  }
  // Loads the stored settings and changes just two fields under the service's lock, so other
  // values, such as the provider a confirm has switched on, survive. A failed ASSERT leaves only
  // this helper, not the calling test.
  void setEnabled(bool on, bool noteChecklists = true) {
    auto& in = vault.vault().integrations();
    auto path = *in.integrationsPath();
    std::lock_guard lk(in.lock());
    auto cfg = *in.loadIntegrationsLocked();
    cfg.taskSync.enabled = on;
    cfg.taskSync.syncNoteChecklists = noteChecklists;
    ASSERT_TRUE(vault::writeIntegrationsFile(path, cfg));
  }
  // Starts from a default PermissionsConfig, not from the stored one, so a second call drops
  // whatever the first one set.
  void setPermissions(const std::function<void(vault::PermissionsConfig&)>& change) {
    vault::PermissionsConfig p;
    change(p);
    ASSERT_TRUE(vault::writePermissionsFile(*vault.vault().permissions().permissionsFilePath(), p));
  }
  // Replaces an existing file. Binary mode keeps the bytes as given, which the exact size limits
  // and the compare-before-write checks depend on.
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((vaultDir / rel).parent_path());
    std::ofstream(vaultDir / rel, std::ios::binary) << text;
  }
  std::string read(const std::string& rel) { return *base::readWholeFile(vaultDir / rel); }
  // Keeps the scanner's own order, so comparing the result also checks the sorting. A failed
  // listing is recorded as a test failure and yields an empty vector.
  std::vector<std::string> listed(TaskSyncVaultScanner& s) {
    auto notes = s.ListUnencryptedNotes(Context::Background());
    EXPECT_TRUE(notes) << notes.error().Message();
    std::vector<std::string> out;
    if (notes) {
      for (const auto& n : *notes) out.push_back(n.RelPath);
    }
    return out;
  }
  // Connects the fake's account with a preview and a confirm.
  Result<tasksync::RunResult> connectTodoist(Json request = Json::object()) {
    // The spaces around the token check that the feature trims it, as the fake knows it without
    // them. If the preview fails, TRY returns its error and no confirm is sent.
    auto plan = TRY(feature->TaskSyncConnectTodoistToken(Context::Background(), " good-token "));
    Json r = {{"connectionId", plan.ConnectionID},
              {"provider", "todoist"},
              {"accountLabel", "Todoist"},
              {"remoteListId", plan.RemoteListID},
              {"remoteListTitle", plan.RemoteListTitle},
              {"syncNoteChecklists", true}};
    // Keys in the caller's request replace the defaults. For example, {"createSeparateList": true,
    // "remoteListId": ""} blanks the previewed list but keeps the connection ID.
    r.update(request);
    return feature->TaskSyncConfirmConnection(Context::Background(), r.dump());
  }
  // Entries are keyed by service and account. Only those of the task-sync service count, and their
  // account is the connection ID.
  std::vector<std::string> taskSecrets() const {
    std::vector<std::string> out;
    for (const auto& [key, value] : secrets->Entries()) {
      if (key.first == tasksync::kTokenService) out.push_back(key.second);
    }
    return out;
  }
  // Covers every request since the fixture was built, so a "not found" check speaks for the whole
  // test up to that point.
  std::string requestBodies() const {
    std::string all;
    for (const auto& r : todoist.Log()) all += r.path + " " + r.body + "\n";
    return all;
  }
};

TEST(TaskSyncScanner, ListsThePlainMarkdownNotesAPassMayRewrite) {
  Fixture f;
  f.write("a.md", "- [ ] a\n");
  f.write("B.MD", "capitals\n");
  f.write(".hidden.md", "a hidden file in a normal folder\n");
  f.write(".zedizedu/x.md", "inside the app's folder\n");
  f.write("deep/er/.private/x.md", "a hidden folder further down\n");
  f.write("deep/er/y.md", "kept\n");
  f.write("notes.txt", "not markdown\n");
  // The size limit is inclusive: 1048576 bytes (1 MiB) is still listed, one byte more is not.
  f.write("big/in.md", std::string(1048576, 'x'));
  f.write("big/out.md", std::string(1048577, 'x'));
  f.write("secret.md", kArmor);
  fs::create_directories(f.tmp.path() / "outside");
  std::ofstream(f.tmp.path() / "outside" / "linked.md") << "- [ ] outside the vault\n";
  fs::create_symlink(f.tmp.path() / "outside" / "linked.md", f.vaultDir / "link.md");
  fs::create_directory_symlink(f.tmp.path() / "outside", f.vaultDir / "linkdir");
  // A FIFO with a note's name. Opening it for reading in the ordinary way would block until a
  // writer came, so the scanner must pass over it without hanging.
  ASSERT_EQ(::mkfifo((f.vaultDir / "x.md").c_str(), 0600), 0);

  TaskSyncVaultScanner s(f.vault.vault().files());
  // Byte order: '.' sorts before 'B', and 'B' before 'a'. The extension matches in either case,
  // and a leading dot excludes a folder but not a file.
  EXPECT_EQ(f.listed(s), (std::vector<std::string>{".hidden.md", "B.MD", "a.md", "big/in.md", "deep/er/y.md"}));
  EXPECT_FALSE(s.HitCap());
  // A note read again is what the listing gives: the listed ones and no other.
  for (const char* rel : {"a.md", "deep/er/y.md", ".hidden.md"}) {
    auto again = s.ReadNote(Context::Background(), rel);
    ASSERT_TRUE(again && *again) << rel;
    EXPECT_EQ((*again)->Content, f.read(rel)) << rel;
  }
  for (const char* rel : {".zedizedu/x.md", "deep/er/.private/x.md", "notes.txt", "big/out.md", "secret.md", "link.md",
                          "linkdir/linked.md", "x.md", "gone.md", "../outside/linked.md"}) {
    // Two layers of result: the outer one says whether reading failed, the inner one whether there
    // is a note to sync. An excluded, missing or out-of-vault path is an empty success, not an
    // error.
    auto again = s.ReadNote(Context::Background(), rel);
    ASSERT_TRUE(again) << rel << ": " << again.error().Message();
    EXPECT_FALSE(*again) << rel;
  }

  // The expected old text is the note's real content, so the refusal can only come from the
  // encryption test and not from the changed-note test.
  auto refused = s.WriteNoteAtomic(Context::Background(), "secret.md", kArmor, "- [ ] plain\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "refusing to sync tasks into an encrypted note");
  EXPECT_EQ(f.read("secret.md"), kArmor);
  // A write goes through only while the note holds what the pass read.
  ASSERT_TRUE(s.WriteNoteAtomic(Context::Background(), "a.md", "- [ ] a\n", "- [x] a\n"));
  EXPECT_EQ(f.read("a.md"), "- [x] a\n");
  // The write still expects "- [ ] a", but the note has held "- [x] a" since the previous write.
  // It must fail and leave the newer text alone.
  auto stale = s.WriteNoteAtomic(Context::Background(), "a.md", "- [ ] a\n", "- [ ] lost edit\n");
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().Is(tasksync::ErrNoteChanged));
  EXPECT_EQ(f.read("a.md"), "- [x] a\n");
  // The old text matches here too, so it is the hidden folder that gets the write refused.
  EXPECT_FALSE(s.WriteNoteAtomic(Context::Background(), ".zedizedu/x.md", "inside the app's folder\n", "x"));

  f.vault.vault().files().SetVaultPath("");
  auto none = s.ListUnencryptedNotes(Context::Background());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no vault is open");
}

TEST(TaskSyncScanner, StopsAtTheCapAndSaysSo) {
  Fixture f;
  // One note more than the cap. Starting at 10000 keeps every name at five digits, so text order
  // equals number order: the files run from 10000 to 15000, the first 5000 end at 14999, and 15000
  // is left out.
  for (int i = 0; i < 5001; ++i) f.write("n/" + std::to_string(10000 + i) + ".md", "no tasks here\n");
  TaskSyncVaultScanner s(f.vault.vault().files());
  auto notes = s.ListUnencryptedNotes(Context::Background());
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->size(), 5000u);
  EXPECT_EQ(notes->back().RelPath, "n/14999.md");
  EXPECT_TRUE(s.HitCap());

  f.setEnabled(true);
  // Nothing is connected, yet the pass succeeds. The cap is reported as an entry in Errors, and
  // the status repeats it as lastError.
  auto r = f.feature->TaskSyncRunNow(Context::Background());
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_FALSE(r->Errors.empty());
  EXPECT_EQ(r->Errors.back(), "task sync read only the first 5000 notes of this vault");
  EXPECT_EQ(f.feature->TaskSyncStatus(Context::Background())->lastError,
            "task sync read only the first 5000 notes of this vault");
}

// Nothing of an encrypted note, a health note or a note withheld from AI by
// folder or tag reaches the task service, not even as a preview count.
TEST(TaskSyncPrivacy, WithheldNotesNeverReachTheService) {
  Fixture f;
  f.setEnabled(true);
  f.setPermissions([](vault::PermissionsConfig& p) {
    p.aiExcludedFolders = {"Private"};
    p.aiExcludedTags = {"secret"};
  });
  // None of these lines has a due date, so the flag is what gets them past the default
  // "due_or_flagged" filter. Without it the withheld lines would be missing for the wrong reason.
  f.write("Open.md", "- [ ] visible errand [flag]\n");
  f.write("Private/Diary.md", "- [ ] diary errand [flag]\n");
  f.write("Health.md", "---\nsensitivity: health\n---\n- [ ] pharmacy errand [flag]\n");
  f.write("Tagged.md", "---\ntags: [secret]\n---\n- [ ] tagged errand [flag]\n");
  f.write("Locked.md", kArmor);
  auto plan = f.feature->TaskSyncConnectTodoistToken(Context::Background(), "good-token");
  ASSERT_TRUE(plan) << plan.error().Message();
  // Only Open.md counts, out of five notes. The preview must not reveal even the number of
  // withheld lines.
  EXPECT_EQ(plan->PushCount, 1);
  auto r = f.connectTodoist();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Created, 2) << "one line in, one task out";
  const std::string sent = f.requestBodies();
  EXPECT_NE(sent.find("visible errand"), std::string::npos);
  for (const char* word : {"diary", "pharmacy", "tagged", "PGP"}) EXPECT_EQ(sent.find(word), std::string::npos) << word;

  // The user's own list shows every note's lines; the assistant's leaves
  // the withheld ones out.
  auto mine = f.feature->TaskSyncListTasks(Context::Background());
  ASSERT_TRUE(mine);
  // One line each from Open, Diary, Health and Tagged. Locked.md adds nothing, since an encrypted
  // note is not read for tasks even for the user.
  EXPECT_EQ(mine->size(), 4u);
  aitools::Registry reg;
  f.feature->AddTools(reg);
  auto listed = reg.Lookup("tasksync_list")->Execute(Context::Background(), "{}");
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_NE(listed->find("visible errand"), std::string::npos);
  for (const char* word : {"diary", "pharmacy", "tagged"}) EXPECT_EQ(listed->find(word), std::string::npos) << word;

  // Unreadable permission settings withhold every note and turn writes off.
  std::ofstream(*f.vault.vault().permissions().permissionsFilePath()) << "{broken";
  // No folder, tag or health rule covers this note, so it would be sent if broken settings fell
  // back to the defaults.
  f.write("Later.md", "- [ ] later errand [flag]\n");
  r = f.feature->TaskSyncRunNow(Context::Background());
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(f.requestBodies().find("later errand"), std::string::npos);
}

TEST(TaskSyncConnect, TodoistPreviewConfirmAndTheSecrets) {
  Fixture f;
  auto off = f.feature->TaskSyncConnectTodoistToken(Context::Background(), "good-token");
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().Message(), "this integration is turned off (Settings → Integrations)");
  f.setEnabled(true);

  auto rejected = f.feature->TaskSyncConnectTodoistToken(Context::Background(), "bad-token");
  ASSERT_FALSE(rejected);
  // The error text must not repeat the token, since messages get shown and stored.
  EXPECT_EQ(rejected.error().Message().find("bad-token"), std::string::npos);
  auto empty = f.feature->TaskSyncConnectTodoistToken(Context::Background(), "  ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "todoist API token cannot be empty");
  // The preview fails after the token was stored: the token goes again.
  f.todoist.Inject({"projects", 500, 1, 1});
  EXPECT_FALSE(f.feature->TaskSyncConnectTodoistToken(Context::Background(), "good-token"));
  EXPECT_TRUE(f.taskSecrets().empty());

  auto plan = f.feature->TaskSyncConnectTodoistToken(Context::Background(), "good-token");
  ASSERT_TRUE(plan) << plan.error().Message();
  Json req = {{"connectionId", plan->ConnectionID}, {"provider", "todoist"}, {"remoteListId", ""}};
  auto noList = f.feature->TaskSyncConfirmConnection(Context::Background(), req.dump());
  ASSERT_FALSE(noList);
  EXPECT_EQ(noList.error().Message(), "remoteListId is required");
  auto bad = f.feature->TaskSyncConfirmConnection(Context::Background(), "{\"provider\":1}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "invalid connection request: provider must be a string");
  auto noID = f.feature->TaskSyncConfirmConnection(Context::Background(), R"({"provider":"todoist"})");
  ASSERT_FALSE(noID);
  EXPECT_EQ(noID.error().Message(), "connectionId and provider are required");

  // An abandoned preview's token is gone after the next start-up.
  ASSERT_EQ(f.taskSecrets().size(), 1u);
  // The new feature never saw the preview. It can find the leftover token only through what the
  // old one saved, and Start does the sweep.
  f.feature = f.make();
  f.feature->Start(Context::Background());
  EXPECT_TRUE(f.taskSecrets().empty());

  // A separate list reuses the one that exists.
  const std::string own = f.todoist.AddProject("Zarovarazuvu");
  // An empty remoteListId is accepted here, unlike above, because createSeparateList makes the
  // feature find the list by its title.
  auto r = f.connectTodoist({{"createSeparateList", true}, {"remoteListId", ""}});
  ASSERT_TRUE(r) << r.error().Message();
  auto status = f.feature->TaskSyncStatus(Context::Background());
  ASSERT_TRUE(status);
  ASSERT_EQ(status->connections.size(), 1u);
  EXPECT_EQ(status->connections[0].RemoteListID, own);
  EXPECT_EQ(status->connections[0].RemoteListTitle, "Zarovarazuvu");
  EXPECT_FALSE(status->lastSyncAt.empty());
  EXPECT_EQ(f.todoist.RequestCount("create project"), 0u);
  EXPECT_EQ(f.taskSecrets(), std::vector<std::string>{status->connections[0].ID});
  // The settings now name the provider.
  {
    // loadIntegrationsLocked expects the caller to hold this lock. The braces release it before
    // the feature is called again.
    std::lock_guard lk(f.vault.vault().integrations().lock());
    auto cfg = *f.vault.vault().integrations().loadIntegrationsLocked();
    EXPECT_TRUE(cfg.taskSync.providers.todoist);
    EXPECT_EQ(cfg.taskSync.noteChecklistFilter, "due_or_flagged");
  }

  ASSERT_TRUE(f.feature->TaskSyncDisconnect(Context::Background(), status->connections[0].ID));
  EXPECT_TRUE(f.feature->TaskSyncStatus(Context::Background())->connections.empty());
  EXPECT_TRUE(f.taskSecrets().empty());
  auto google = f.feature->TaskSyncPreviewGoogleTasks(Context::Background());
  ASSERT_FALSE(google);
  EXPECT_EQ(google.error().Message(), "connect your Google account first in Settings -> Google");
}

TEST(TaskSyncRuns, OnePassAtATime) {
  Fixture f;
  f.setEnabled(true);
  ASSERT_TRUE(f.connectTodoist());
  // Set after connecting, so only later passes are slowed. The delay keeps the first pass open
  // long enough for the next two calls to meet it.
  f.todoist.SetLatency("tasks", std::chrono::milliseconds(300));
  Result<tasksync::RunResult> first;
  // The thread writes first by reference, so it is read only after the join. Waiting for
  // taskSyncRunning() makes sure this pass, not the second call, gets the slot.
  std::thread t([&] { first = f.feature->TaskSyncRunNow(Context::Background()); });
  while (!f.feature->taskSyncRunning()) std::this_thread::yield();
  auto second = f.feature->TaskSyncRunNow(Context::Background());
  auto scheduled = f.feature->runTaskSyncScheduled(Context::Background());
  t.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "a task sync pass is already in progress");
  EXPECT_TRUE(scheduled) << "meeting a running pass is no failure";
  EXPECT_TRUE(first) << first.error().Message();

  // A quick add returns before its background pass is done with the service.
  auto added = f.feature->TaskSyncQuickAdd(Context::Background(), "call the plumber friday");
  ASSERT_TRUE(added) << added.error().Message();
  EXPECT_EQ(f.feature->backgroundRunsStarted(), 1);
  // The delay on "tasks" is still in force, so the background pass has not yet pushed the new task
  // when this looks.
  EXPECT_EQ(f.requestBodies().find("call the plumber"), std::string::npos);
  f.feature->waitForBackgroundRuns();
  EXPECT_NE(f.requestBodies().find("call the plumber"), std::string::npos);

  // Switched off, a quick add stores the task and starts nothing.
  f.setEnabled(false);
  ASSERT_TRUE(f.feature->TaskSyncQuickAdd(Context::Background(), "water the plants"));
  EXPECT_EQ(f.feature->backgroundRunsStarted(), 1);
  // With the switch off, the scheduled job quietly succeeds without a pass, while the explicit
  // TaskSyncRunNow below reports an error.
  EXPECT_TRUE(f.feature->runTaskSyncScheduled(Context::Background()));
  auto tasks = f.feature->TaskSyncListTasks(Context::Background());
  ASSERT_TRUE(tasks);
  EXPECT_EQ(tasks->size(), 2u);
  auto runNow = f.feature->TaskSyncRunNow(Context::Background());
  ASSERT_FALSE(runNow);
  EXPECT_EQ(runNow.error().Message(), "this integration is turned off (Settings → Integrations)");
}

TEST(TaskSyncStatus, UnreadableStateAndRefusedDeletes) {
  Fixture f;
  // Works before anything is configured. Empty lists must appear as [] and not null in the JSON.
  auto blank = Json(*f.feature->TaskSyncStatus(Context::Background()));
  EXPECT_EQ(blank["connections"], Json::array());
  EXPECT_EQ(blank["notices"], Json::array());
  EXPECT_EQ(blank["stateRelPath"], ".zedizedu/tasksync/state.json");
  EXPECT_EQ(blank["checklistFilter"], "due_or_flagged");

  f.setEnabled(true);
  auto added = f.feature->TaskSyncQuickAdd(Context::Background(), "keep me");
  ASSERT_TRUE(added);
  // The quick add started a pass because the switch is on. It has to end before the state file is
  // read, or it could change the file between the two comparisons.
  f.feature->waitForBackgroundRuns();
  f.setPermissions([](vault::PermissionsConfig& p) { p.allowTwoWaySyncDeletes = false; });
  const std::string before = f.read(kTaskSyncStateRelPath);
  auto refused = f.feature->TaskSyncDeleteTask(Context::Background(), added->ID);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "two-way sync deletions are turned off (Settings → Permissions & Privacy)");
  EXPECT_EQ(f.read(kTaskSyncStateRelPath), before);
  // Switched off, a delete removes the hub entry without the test.
  f.setEnabled(false);
  ASSERT_TRUE(f.feature->TaskSyncDeleteTask(Context::Background(), added->ID));
  EXPECT_TRUE(f.feature->TaskSyncListTasks(Context::Background())->empty());

  f.write(kTaskSyncStateRelPath, "{not json");
  // A broken state file does not fail the call: the status comes back with a flag, an error text
  // and no connections.
  auto status = f.feature->TaskSyncStatus(Context::Background());
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->stateUnreadable);
  EXPECT_NE(status->lastError.find("task sync state file is unreadable"), std::string::npos);
  EXPECT_TRUE(status->connections.empty());

  f.vault.vault().files().SetVaultPath("");
  // With no vault open, the task list is an empty success, whereas the scanner reports an error in
  // the same situation.
  auto none = f.feature->TaskSyncListTasks(Context::Background());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(f.feature->TaskSyncStatus(Context::Background())->lastSyncAt.empty());
}

}  // namespace
}  // namespace zz::app
