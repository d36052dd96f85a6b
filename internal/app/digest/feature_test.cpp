// The digest in the application: generation with the brief against the fake
// model server, the state file and its event, the export to "_Daily" and the
// scheduled run, the Google sources against the fake Google server.
#include "internal/app/digest/feature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "base/testing/temp_dir.h"
#include "base/text.h"
#include "internal/app/host/host_control.h"
#include "internal/app/host/test_support.h"
#include "internal/googlehttp/endpoints.h"
#include "internal/googlehttp/test_support.h"
#include "tests/fake_google/fake_google.h"
#include "tests/support/fake_model_server.h"
#include "internal/vault/note_walker.h"

namespace zz::app {
namespace {

using googlehttp::testing::requestsTo;

// The first ten characters of an RFC 3339 time are its date: "2024-05-06T07:08:09Z" gives
// "2024-05-06".
std::string today() { return FormatRFC3339(std::chrono::system_clock::now(), true).substr(0, 10); }
// Google Calendar counts an all-day event's end date as exclusive, so an event that fills today
// has to end on tomorrow's date.
std::string tomorrow() {
  return FormatRFC3339(std::chrono::system_clock::now() + std::chrono::hours(24), true).substr(0, 10);
}

// Makes the missing parent folders first, since a stream cannot create them. The temporary stream
// closes at the end of its statement, so the text is on disk when this returns; an existing file
// is replaced whole.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The feature under test is built with the fixture, before SetUp makes the Google services. That
// works because deps() hands it functions that look the members up when called, which also lets a
// test change settings, modelURL or vaultOpen halfway through.
struct DigestApp : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(google.Start());
    // One open task due today and one all-day event of today. The brief's message is later
    // expected to show them as "Pay rent [Home]" and "(all day) Stand-up".
    ASSERT_TRUE(google.Seed({{"taskLists",
                              {{{"id", "home"},
                                {"title", "Home"},
                                {"tasks",
                                 {{{"id", "t1"},
                                   {"title", "Pay rent"},
                                   {"status", "needsAction"},
                                   {"due", today() + "T00:00:00.000Z"}}}}}}},
                             {"calendars",
                              {{{"id", "primary"},
                                {"summary", "Ada"},
                                {"primary", true},
                                {"events",
                                 {{{"id", "e1"},
                                   {"summary", "Stand-up"},
                                   {"start", {{"date", today()}}},
                                   {"end", {{"date", tomorrow()}}}}}}}}}}));
    auto endpoints = *googlehttp::Endpoints::Loopback(google.BaseURL());
    auto auth = std::make_shared<googlehttp::testing::BearerProvider>(google.GrantToken());
    tasks = std::make_shared<googletasks::Service>(auth, endpoints.Tasks);
    calendar = std::make_shared<googlecalendar::Service>(auth, endpoints.Calendar);
    docs = std::make_shared<googledocs::Service>(auth, endpoints.Docs, endpoints.Drive);
    drive = std::make_shared<googledrive::Service>(auth, endpoints.Drive, endpoints.DriveUpload);
    cache = std::make_shared<notecache::NoteCache>(vault / zz::vault::kMetaDirName / "docscache.json");
    fs::create_directories(vault);
    HostControl(host).markReady();
    // The folder that keeps Private/secret.md out of the brief's message.
    setPermissions(R"({"aiExcludedFolders":["Private"]})");
  }
  // Replaces the whole permissions file, so a later call also drops the excluded folder set in
  // SetUp. The tests count on the running service following the new file without being rebuilt.
  void setPermissions(const std::string& json) { write(dir.path() / "config" / "permissions.json", json); }
  // Called while the members are being initialised, so it may read only what is declared above
  // `permissions`; the vault's path is looked up at each call.
  vault::PermissionsDeps permissionsDeps() {
    vault::PermissionsDeps d;
    d.permissionsDir = dir.path() / "config";
    d.currentVault = [this] { return vault; };
    return d;
  }
  // The text the last batch sent to a Doc in the fake inserted.
  std::string docText(const std::string& id) {
    // Each later batch for the same Doc starts the text afresh, so what an earlier export inserted
    // does not count. The inserts of one batch are joined in the order of its requests.
    std::string out;
    const Json state = google.State();
    for (const auto& b : state["batchUpdates"]) {
      if (b["documentId"] != id) continue;
      out.clear();
      for (const auto& r : b["requests"]) {
        if (r.contains("insertText")) out += r["insertText"].value("text", "");
      }
    }
    return out;
  }
  DigestFeature::Deps deps() {
    DigestFeature::Deps d;
    d.settings = [this]() -> std::optional<DigestSettings> {
      if (!haveSettings) return std::nullopt;
      // A copy, so that the fixture's own settings keep their empty client. The client reads
      // modelURL when it is made, which lets a test point it at a dead address between two runs.
      DigestSettings s = settings;
      s.chatClient = [this] {
        llm::LLMClient c = llm::NewLLMClient();
        c.BaseURL = modelURL;
        c.Model = "m";
        c.APIKey = "k";
        return c;
      };
      return s;
    };
    d.tasks = [this] { return tasks; };
    d.calendar = [this] { return calendar; };
    d.docs = [this] { return docs; };
    d.drive = [this] { return drive; };
    // An empty path is how the feature learns that no vault is open.
    d.vaultPath = [this] { return vaultOpen ? vault : fs::path(); };
    d.noteCache = [this] { return cache; };
    d.permissions = &permissions;
    return d;
  }
  // Reads the file itself and not DigestGet, so that the checks cover what was really saved.
  Json state() {
    std::ifstream in(vault / zz::vault::kMetaDirName / "digest.json");
    return Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  // The user messages the model received, in order.
  std::vector<std::string> briefMessages() {
    // Index 0 holds the system message and index 1 the user message.
    std::vector<std::string> out;
    for (const auto& r : model.Requests("/v1/chat/completions")) out.push_back(r.JSON()["messages"][1]["content"]);
    return out;
  }

  // The order of these members matters: each initialiser uses ones above it. The vault needs dir,
  // modelURL needs model, host needs events, and feature needs both permissions and host.
  // Destruction runs the other way, so feature goes before what it refers to.
  base::testing::TempDir dir;
  fs::path vault = dir.path() / "vault";
  bool vaultOpen = true;
  fake_google::FakeGoogle google;
  zz::testing::FakeModelServer model{"127.0.0.2"};
  std::string modelURL = model.BaseURL();
  std::shared_ptr<googletasks::Service> tasks;
  std::shared_ptr<googlecalendar::Service> calendar;
  std::shared_ptr<googledocs::Service> docs;
  std::shared_ptr<googledrive::Service> drive;
  std::shared_ptr<notecache::NoteCache> cache;
  vault::PermissionsService permissions{permissionsDeps()};
  bool haveSettings = true;
  // In the order of the struct: a daily cadence, tasks, calendar and notes on, the brief on, the
  // export off. deps() fills in the client.
  DigestSettings settings{"daily", true, true, true, true, false, {}};
  std::shared_ptr<testing::RecordingEvents> events = std::make_shared<testing::RecordingEvents>();
  Host host{AppPlatform{nullptr, nullptr, events, {}, {}, nullptr}, AppTimings{}};
  DigestFeature feature{host, deps()};
  Context ctx = Context::Background();
};

TEST_F(DigestApp, TheBriefSeesOnlyWhatMayReachAModel) {
  const std::string due = today();
  // The uneven blanks in the summary must come out as "Budget for Q3", and the unchecked box is
  // what gives "[1 open tasks]" in the message.
  write(vault / "work" / "plan.md", "---\nfollow_up: " + due + "\nsummary: \"  Budget   for Q3 \"\n---\n- [ ] ask\n");
  write(vault / "Private" / "secret.md", "---\nfollow_up: " + due + "\n---\nprivate\n");
  write(vault / "health" / "bp.md", "---\nsensitivity: health\nfollow_up: " + due + "\n---\n120/80\n");
  // Has neither a summary nor a follow-up, so it can appear only among the changed notes, by its
  // bare name.
  write(vault / "tagged.md", "---\ntags: [x]\n---\n");
  write(vault / "sealed.md", "-----BEGIN PGP MESSAGE-----\nabc\n-----END PGP MESSAGE-----\n");
  // The blank line inside the reply checks that the stored brief is collapsed to one line.
  model.Always("/v1/chat/completions", zz::testing::FakeReply::Text("Pay the rent first.\n\nThen the stand-up."));

  // The first run only starts tracking changes.
  auto first = feature.DigestGenerate(ctx);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_TRUE(first->FirstRun);
  EXPECT_EQ(first->AIBrief, "Pay the rent first. Then the stand-up.");
  ASSERT_EQ(first->FollowUps->size(), 3u);  // the digest itself lists them all
  EXPECT_EQ(events->count("digest-updated"), 1u);

  // Changed since: every note, and the message holds only the allowed ones.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The pause puts the new times clearly after the first run. The expected message lists tagged.md
  // before plan.md, the reverse of the order they are touched in here, so reordering this list can
  // change the message.
  for (const char* p : {"work/plan.md", "Private/secret.md", "health/bp.md", "tagged.md", "sealed.md"}) {
    fs::last_write_time(vault / p, fs::file_time_type::clock::now());
  }
  auto second = feature.DigestGenerate(ctx);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_FALSE(second->FirstRun);
  EXPECT_EQ(second->ChangedNotes->size(), 4u);  // the sealed note is never listed
  const auto requests = model.Requests("/v1/chat/completions");
  ASSERT_EQ(requests.size(), 2u);
  const Json body = requests[1].JSON();
  EXPECT_EQ(body["max_tokens"], 250);
  EXPECT_EQ(body["temperature"], 0.3);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"], kDigestBriefSystemPrompt);
  EXPECT_EQ(body["messages"][1]["role"], "user");
  // Compared whole, which pins the order of the sections, the blank lines between them and the use
  // of file names without folders: work/plan.md appears as "plan.md". The private and the health
  // note are missing from both note sections, although the digest itself still holds them.
  EXPECT_EQ(body["messages"][1]["content"], "Digest date: " + due +
                                                "\n"
                                                "\n"
                                                "Tasks due:\n"
                                                "- Pay rent [Home]\n"
                                                "\n"
                                                "Today's calendar:\n"
                                                "- (all day) Stand-up\n"
                                                "\n"
                                                "Note follow-ups due:\n"
                                                "- plan.md (due " +
                                                due +
                                                ") [1 open tasks]\n"
                                                "\n"
                                                "Notes changed since last digest:\n"
                                                "- tagged.md\n"
                                                "- plan.md: Budget for Q3\n");
  // Goes over the message of the first run too, where the private and health notes were already
  // due as follow-ups.
  for (const auto& m : briefMessages()) {
    for (const char* never : {"secret", "bp.md", "120/80", "sealed", "PGP"}) {
      EXPECT_EQ(m.find(never), std::string::npos) << never;
    }
  }
  EXPECT_EQ(events->count("digest-updated"), 2u);
  Json saved = state();
  EXPECT_EQ(saved["digest"]["aiBrief"], "Pay the rent first. Then the stand-up.");
  EXPECT_EQ(saved["digest"], Json(*second));
}

TEST_F(DigestApp, BriefFailuresAndAnEmptyDigest) {
  // With all three sources off there is nothing to tell the model, so no request goes out even
  // though the brief is still on, and no source note reports a failed brief.
  settings.sourceTasks = settings.sourceCalendar = settings.sourceNotes = false;
  auto empty = feature.generateDigest(ctx);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(model.Requests().empty());
  for (const auto& n : *empty->SourceNotes) EXPECT_EQ(n.find("Brief"), std::string::npos) << n;

  settings.sourceTasks = true;
  // Nothing is expected to listen on this port, so the request fails. The digest must still be
  // made and saved, with the failure as its last source note and no "aiBrief" key in the file.
  modelURL = "http://127.0.0.2:1";
  auto unreachable = feature.generateDigest(ctx);
  ASSERT_TRUE(unreachable);
  EXPECT_EQ(unreachable->SourceNotes->back().rfind("AI Morning Brief: ", 0), 0u) << unreachable->SourceNotes->back();
  EXPECT_FALSE(state()["digest"].contains("aiBrief"));

  EXPECT_EQ(sanitizeDigestBrief(std::string(700, 'a')), std::string(600, 'a'));
  EXPECT_EQ(sanitizeDigestBrief(" One.\n\n  Two\tthree. \n"), "One. Two three.");
  // The limit counts code points, not bytes. 599 letters and two two-byte characters make 601 code
  // points; the first 600 are kept, which is 601 bytes. A cut at 600 bytes would split the
  // character.
  EXPECT_EQ(sanitizeDigestBrief(std::string(599, 'a') + "\xc3\xa9\xc3\xa9"), std::string(599, 'a') + "\xc3\xa9");
}

TEST_F(DigestApp, SavingFailsWithoutAnEvent) {
  // A folder where the state file should be: the rename over it fails.
  fs::create_directories(vault / zz::vault::kMetaDirName / "digest.json" / "x");
  auto r = feature.generateDigest(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("persist digest: ", 0), 0u) << r.error().Message();
  // The event follows a successful save, so the UI is not told of a digest that it could not read
  // back.
  EXPECT_EQ(events->count("digest-updated"), 0u);
}

TEST_F(DigestApp, TwoGenerationsAtOnceLeaveTwoWholeStates) {
  settings.aiBrief = false;
  // Placeholders, overwritten by the threads. Each thread writes its own variable, and both are
  // read only after the joins.
  Result<digest::Digest> a = Error("not run"), b = Error("not run");
  std::thread ta([&] { a = feature.generateDigest(ctx); });
  std::thread tb([&] { b = feature.generateDigest(ctx); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a && b);
  // The second saw the first one's run.
  EXPECT_NE(a->FirstRun, b->FirstRun);
  EXPECT_EQ(events->count("digest-updated"), 2u);
  EXPECT_EQ(state()["digest"]["firstRun"], false);
}

TEST_F(DigestApp, ExportWritesTheLastSavedDigestIntoTheUsersDaily) {
  auto none = feature.DigestExportToDailyDoc(ctx);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no digest has been generated yet");

  settings.aiBrief = false;
  ASSERT_TRUE(feature.generateDigest(ctx));
  auto created = feature.DigestExportToDailyDoc(ctx);
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ(created->Title, "_Daily");
  Json files = google.State()["files"];
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["name"], "_Daily");
  EXPECT_EQ(files[0]["parents"], Json::array({"root"}));
  const std::string text = digest::renderDigestText(feature.DigestGet());
  // Trimmed on both sides, so that white space at the ends of the Doc's body does not decide the
  // result.
  EXPECT_EQ(base::TrimSpace(docText(created->ID)), base::TrimSpace(text));

  // Later exports replace the body of the newest "_Daily" of the user's.
  auto newer = docs->CreateDoc(ctx, "_Daily", "older text", "");
  ASSERT_TRUE(newer);
  auto again = feature.DigestExportToDailyDoc(ctx);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->ID, newer->ID);
  EXPECT_EQ(base::TrimSpace(docText(newer->ID)), base::TrimSpace(text));
  EXPECT_EQ(google.State()["files"].size(), 2u);

  setPermissions(R"({"googleWriteAllowed":false})");
  EXPECT_EQ(feature.DigestExportToDailyDoc(ctx).error().Message(),
            "google workspace write access is turned off (Settings → Permissions & Privacy)");
  // Lifts the write ban again, so that the next refusal can only come from the closed vault.
  setPermissions("{}");
  vaultOpen = false;
  EXPECT_EQ(feature.DigestExportToDailyDoc(ctx).error().Message(), "no vault is open");
  EXPECT_EQ(feature.generateDigest(ctx).error().Message(), "no vault is open");
  const digest::Digest closed = feature.DigestGet();
  // Without a vault the lists are null, not empty arrays, and there is no "aiBrief" key. The
  // comparison also fixes the order of the keys.
  EXPECT_EQ(DumpJson(Json(closed)),
            R"({"generatedAt":"","date":"","firstRun":false,"tasks":null,"events":null,"changedNotes":null,)"
            R"("followUps":null,"sourceNotes":null})");
}

TEST_F(DigestApp, TheScheduledRun) {
  settings.aiBrief = false;
  // No cadence and, further down, no settings at all both count as success with nothing done: the
  // missing state file proves that no digest was made.
  settings.cadence = "";
  EXPECT_TRUE(feature.runDailyDigest(ctx));
  EXPECT_FALSE(fs::exists(vault / zz::vault::kMetaDirName / "digest.json"));
  haveSettings = false;
  EXPECT_TRUE(feature.runDailyDigest(ctx));
  EXPECT_FALSE(fs::exists(vault / zz::vault::kMetaDirName / "digest.json"));

  haveSettings = true;
  settings.cadence = "daily";
  settings.autoExport = true;
  ASSERT_TRUE(feature.runDailyDigest(ctx));
  EXPECT_TRUE(fs::exists(vault / zz::vault::kMetaDirName / "digest.json"));
  EXPECT_EQ(google.State()["files"][0]["name"], "_Daily");

  // The export is refused only after the digest has been made and saved, so the job reports an
  // error although a new digest exists.
  setPermissions(R"({"googleWriteAllowed":false})");
  auto r = feature.runDailyDigest(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "digest generated but export to the _Daily doc failed: google workspace write access is turned off "
            "(Settings → Permissions & Privacy)");
  // One event for each of the two runs that generated, including the one whose export failed; the
  // two skipped runs announced nothing.
  EXPECT_EQ(events->count("digest-updated"), 2u);
}

TEST(DigestBrief, SummariesOnlyOfReadableVaultNotes) {
  base::testing::TempDir dir;
  const fs::path vault = dir.path() / "v";
  // The line break and blanks inside the quoted value collapse to "Short text".
  write(vault / "a.md", "---\nsummary: \" Short\n  text \"\n---\n");
  // A list under the key is not taken as a summary.
  write(vault / "list.md", "---\nsummary: [a, b]\n---\n");
  write(vault / "sealed.md", "-----BEGIN PGP MESSAGE-----\n");
  // It exists and has a proper summary, so only its place outside the vault can explain the empty
  // result.
  write(dir.path() / "outside.md", "---\nsummary: Outside\n---\n");
  digest::DigestSources src;
  src.vaultPath = vault;
  src.notesOn = true;
  struct Case {
    std::string path, want;
  };
  const std::vector<Case> cases = {
      {(vault / "a.md").string(), "Short text"}, {(vault / "list.md").string(), ""},
      {(vault / "sealed.md").string(), ""},      {(dir.path() / "outside.md").string(), ""},
      {(vault / "missing.md").string(), ""},     {"gdoc://abc/Plan", ""}};
  for (const auto& c : cases) EXPECT_EQ(readChangedNoteSummary(src, c.path), c.want) << c.path;
  // The same note gave "Short text" above; with the notes source off it gives nothing.
  src.notesOn = false;
  EXPECT_EQ(readChangedNoteSummary(src, (vault / "a.md").string()), "");
}

}  // namespace
}  // namespace zz::app
