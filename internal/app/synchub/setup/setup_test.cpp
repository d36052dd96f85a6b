// The guided setup on a temporary home folder (fake ~/Dropbox and
// ~/OneDrive client folders, ~/Documents) and vault, over the real
// connectors: Jira, monday.com, the work apps and Home Connect against the
// connectors' fake, recipes and the folder bridges on disk, the tokens in a
// private Secret Service.
#include "internal/app/synchub/setup/setup.h"
#include "internal/app/synchub/setup/setup_wiring.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/fs.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "internal/app/host/test_support.h"
#include "internal/synchub/connectors/testing/connector_test.h"
#include "platform/url_opener.h"

namespace zz::app {
namespace {

using base::testing::ScopedEnv;

// The tokens, site and e-mail appear both in the fake's data from services() and in the connect
// helpers, so a changed value must come from here for a connect to keep matching.
constexpr const char* kJiraToken = "ATATT3x-guided-setup-jira-52";
constexpr const char* kGitHubToken = "ghp_guided_setup_token_7e1";
constexpr const char* kHomeConnectToken = "hc-guided-setup-token-3";
constexpr const char* kSite = "myteam.atlassian.net";
constexpr const char* kEmail = "ann@example.com";

// Builds one issue whose key doubles as its id, so keys must differ within a seed. The summary is
// what the note check looks for next to the key, as in "[OPS-1] Renew certificate".
Json jiraIssue(const std::string& key, const std::string& summary) {
  return {{"id", key},
          {"key", key},
          {"fields",
           {{"summary", summary},
            {"updated", "2026-12-01T10:00:00.000+0000"},
            {"status", {{"name", "To Do"}, {"statusCategory", {{"key", "new"}}}}}}}};
}

// The fake's contents fix the numbers the tests expect: three OPS issues give "Synced 3 Jira
// issues", the one GitHub issue gives the line "- [ ] Fix the build", and the single low-salt
// status gives "1 shopping, 0 maintenance updates". Change the two together.
Json services() {
  return {
      {"jira",
       {{"accounts", Json::array({{{"email", kEmail}, {"apiToken", kJiraToken}, {"displayName", "Ann"}}})},
        {"projects", Json::array({{{"id", "1"}, {"key", "OPS"}, {"name", "Operations"}}})},
        {"issues", Json::array({jiraIssue("OPS-1", "Renew certificate"), jiraIssue("OPS-2", "Rotate keys"),
                                jiraIssue("OPS-3", "Patch servers")})}}},
      {"github",
       {{"token", kGitHubToken},
        {"issues", Json::array({{{"id", 1},
                                 {"number", 1},
                                 {"title", "Fix the build"},
                                 {"body", ""},
                                 {"state", "open"},
                                 {"html_url", ""},
                                 {"updated_at", "2026-12-01T00:00:00Z"}}})}}},
      {"homeconnect",
       {{"token", kHomeConnectToken},
        {"appliances", Json::array({{{"haId", "SIEMENS-DW1"},
                                     {"name", "Dishwasher"},
                                     {"brand", "Siemens"},
                                     {"type", "Dishwasher"}}})},
        {"status",
         {{"SIEMENS-DW1",
           {{"status", Json::array({{{"key", "Dishcare.Dishwasher.Status.SaltNearlyEmpty"}, {"value", true}}})}}}}}}}};
}

// An unreadable file gives the text "<missing>" instead of a failure, so a test can compare whole
// contents and also expect that a file was never written.
std::string slurp(const fs::path& p) {
  auto t = base::readWholeFile(p);
  return t ? *t : "<missing>";
}

// Holds one complete session: the services, the connectors and the setup under test share the same
// vault, settings and credential stores. What a helper changes through one connector is therefore
// what the setup finds through its ports.
class GuidedSetup : public synchub::connectors::testing::ConnectorTest {
 protected:
  void SetUp() override {
    ConnectorTest::SetUp();
    // The tokens are registered before any connector is used; provision() later hands each report
    // or error text to Saw or SawError.
    for (const char* t : {kJiraToken, kGitHubToken, kHomeConnectToken}) Secret(t);
    makeFolders();
    files_.SetVaultPath(vault_);
    seed(services());
    // Every test starts with the fake seeded but Jira, the work apps and Home Connect
    // disconnected. A test that needs a connection makes it with a connect helper, so "nothing
    // connected" is the default that the expected next steps rely on.
    ASSERT_TRUE(jira_->Delete());
    ASSERT_TRUE(saas_->DisconnectAll());
    ASSERT_TRUE(homeConnect_->Disconnect());
  }

  // Creating a folder that already exists changes nothing, so this serves both SetUp and the rows
  // of SetEdges, which delete the folders first.
  void makeFolders() {
    for (const fs::path& d : {home_ / "Dropbox", home_ / "OneDrive", home_ / "Documents", vault_, settings_}) {
      fs::create_directories(d);
    }
  }
  // The switch goes on before the connect call. The helpers return void because the fatal ASSERT
  // macros can only be used in a function without a return value.
  void connectJira() {
    setSwitch("workConnectors", true);
    auto s = workItems_.SyncHubJiraConnect(ctx_, {kSite, kEmail, kJiraToken});
    ASSERT_TRUE(s) << s.error().Message();
  }
  void connectGitHub() {
    setSwitch("workConnectors", true);
    ASSERT_TRUE(workApps_.SyncHubSaaSConnect(ctx_, {"github", kGitHubToken, false}));
  }
  void connectHomeConnect() {
    setSwitch("smartHome", true);
    ASSERT_TRUE(smartHome_.SyncHubHomeConnectConnect(ctx_, kHomeConnectToken));
  }
  // Reads, changes and writes the settings under the service's own lock. Going through JSON lets
  // the switch be chosen by its key and carries the other settings over from the loaded
  // configuration.
  void setSwitch(const std::string& name, bool on) {
    std::lock_guard lock(integrations_.lock());
    auto c = integrations_.loadIntegrationsLocked();
    ASSERT_TRUE(c) << c.error().Message();
    Json j = *c;
    j[name]["enabled"] = on;
    ASSERT_TRUE(vault::writeIntegrationsFile(*integrations_.integrationsPath(), j.get<vault::IntegrationsConfig>()));
  }

  // The report as JSON, or the error's text.
  Json provision(Json request) {
    // Parsing the request from JSON also exercises from_json, including requests that leave out
    // every key but setId.
    auto r = setup_.SyncHubProvisionSet(ctx_, request.get<SyncHubProvisionSetRequest>());
    // A failure comes back as a JSON string and a success as an object, which is why callers check
    // is_object() before reading keys.
    if (!r) return SawError(r.error());
    Json j = *r;
    Saw(DumpJson(j));
    return j;
  }
  // The raw text of the vault's bindings file: equal text before and after a run shows that no
  // pair or watched folder was added or altered, and "<missing>" that none was ever saved.
  std::string bindings() const { return slurp(vault_ / ".zedizedu" / kLocalBindingsFile); }

  // The Google and health answers are lambdas over this fixture, so they read the flags when
  // called. A test can flip a flag after setup_ is built and the next call sees it. The iCloud
  // answer is fixed at false.
  GuidedSetupPorts ports() {
    return guidedSetupPorts({&files_, &integrations_, hubLock_, &workItems_, &workApps_, &smartHome_, &recipes_, &bridges_,
                             [this] { return googleConnected_; }, [] { return false; },
                             [this] { return healthConfigured_; },
                             [] {
                               return Result<std::vector<macreminders::ListMapping>>(
                                   macreminders::DefaultListMappings());
                             }});
  }
  // Passes the same mutex as ports() and workItemsDeps(), so the folder bridges, the work items
  // and the setup share one hub lock.
  FolderBridgesDeps bridgeDeps() {
    FolderBridgesDeps d;
    d.host = &host_;
    d.files = &files_;
    d.integrations = &integrations_;
    d.hubLock = hubLock_;
    return d;
  }
  // The Jira service is built over jira_, the very store SetUp clears, so deleting there
  // disconnects this connector too.
  WorkItemsDeps workItemsDeps() {
    WorkItemsDeps d;
    d.files = &files_;
    d.integrations = &integrations_;
    d.hubLock = hubLock_;
    d.jira = std::make_shared<jira::Service>(jira_, client());
    // Fixed at false, unlike the setup's own port: googleConnected_ changes only what the guided
    // setup sees, not the work items or work apps.
    d.googleConnected = [] { return false; };
    return d;
  }
  WorkAppsDeps workAppsDeps() {
    WorkAppsDeps d;
    d.files = &files_;
    d.integrations = &integrations_;
    d.saas = saas_;
    d.googleConnected = [] { return false; };
    return d;
  }
  SmartHomeDeps smartHomeDeps() {
    SmartHomeDeps d;
    d.files = &files_;
    d.integrations = &integrations_;
    d.homeConnect = homeConnect_;
    return d;
  }

  Context ctx_ = Context::Background();
  // Members are initialised in the order they are declared and destroyed in reverse. The folder
  // comes first because the paths, the environment and the services below are derived from it.
  base::testing::TempDir tmp_{"zz-guided-setup"};
  fs::path home_ = tmp_ / "home";
  fs::path vault_ = tmp_ / "vault";
  // The environment is redirected before any service is constructed, so a path looked up from here
  // on lands in the temporary home and not in the home of whoever runs the tests.
  ScopedEnv envHome_{"HOME", home_.string()};
  ScopedEnv envConfig_{"XDG_CONFIG_HOME", (home_ / ".config").string()};
  ScopedEnv envCache_{"XDG_CACHE_HOME", (home_ / ".cache").string()};
  ScopedEnv envDocs_{"XDG_DOCUMENTS_DIR", (home_ / "Documents").string()};
  // Read through the lambdas in ports() at each call, so setting it in the middle of a test takes
  // effect at once.
  bool healthConfigured_ = false;
  bool googleConnected_ = false;
  vault::FileService files_{{nullptr, nullptr, {}}};
  // Lies inside the XDG_CONFIG_HOME set above. The tests write app-access.json here and delete
  // integrations.json from here, so it must stay in step with that variable.
  fs::path settings_ = home_ / ".config" / "zariva-zedizedu";
  vault::IntegrationsService integrations_{nullptr, nullptr, settings_};
  // Shared ownership, since several connectors keep this one lock.
  std::shared_ptr<std::mutex> hubLock_ = std::make_shared<std::mutex>();
  Host host_{{std::make_shared<platform::ScriptedDialogs>(), std::make_shared<platform::RecordingUrlOpener>(),
              std::make_shared<testing::RecordingEvents>()},
             {}};
  // The stores and services are kept as members, not only inside the connectors, so tests can
  // disconnect behind a connector's back, as SetUp and the discovery rows do.
  std::shared_ptr<jira::KeyringCredentialStore> jira_ = std::make_shared<jira::KeyringCredentialStore>(secrets());
  std::shared_ptr<saas::Service> saas_ = std::make_shared<saas::Service>(
      std::make_shared<saas::KeyringCredentialStore>(secrets()), client(), saas::DefaultEndpoints());
  std::shared_ptr<homeconnect::Service> homeConnect_ = std::make_shared<homeconnect::Service>(
      std::make_shared<homeconnect::KeyringCredentialStore>(secrets()), client(), "https://api.home-connect.com");
  // The connectors are built by calling the Deps functions while the fixture is still being
  // constructed. Those functions may use only members declared above this point.
  WorkItemsConnector workItems_{workItemsDeps()};
  WorkAppsConnector workApps_{workAppsDeps()};
  SmartHomeConnector smartHome_{smartHomeDeps()};
  RecipesConnector recipes_{&files_};
  FolderBridgesConnector bridges_{bridgeDeps()};
  // Must stay last: ports() takes the addresses of the connectors and services above, which have
  // to exist before the setup and outlive it.
  GuidedSetupConnector setup_{ports()};
};

// Expected items go through the same to_json as the real ones, so comparing them checks the values
// and their order; the key names themselves are not pinned by it.
Json item(const char* id, const char* state, std::vector<std::string> found = {}, bool denied = false) {
  return Json(IntegrationReadiness{id, state, std::move(found), denied});
}

TEST_F(GuidedSetup, PreflightGivesTheElevenItemsInOrder_AndOnLinuxAppAccessNeedsAMac) {
  // With no account connected and nothing remembered, only the drives and the Documents folder are
  // ready. The drives item names just the client folders that exist, OneDrive before Dropbox, in
  // the order of detection.
  const Json linux = Json::array({item("reminders", "manual"), item("icloudLists", "signin"), item("jira", "signin"),
                                  item("monday", "signin"), item("workApps", "signin"),
                                  item("drives", "ready", {"OneDrive", "Dropbox"}),
                                  item("files", "ready", {"your Documents folder"}), item("notesImport", "manual"),
                                  item("keep", "signin"), item("health", "manual"), item("smartHome", "signin")});
  const SyncHubPreflightResult first = setup_.SyncHubPreflight();
  EXPECT_EQ(Json(first.items), linux);
  EXPECT_EQ(first.discovery.platform, "linux");

  // A remembered refusal still reads as "do it by hand" here; Google Health
  // with a sign-in client asks for the sign-in.
  std::ofstream(settings_ / "app-access.json") << R"({"reminders":"denied","notes":"granted"})";
  // The flag alone moves the health item from "manual" to "signin"; no Google account is connected
  // in either run.
  healthConfigured_ = true;
  const Json second = Json(setup_.SyncHubPreflight().items);
  // The remembered refusal sets the denied mark but leaves the state at "manual", and the
  // remembered grant for notes does not make that item ready, because the platform decides first.
  EXPECT_EQ(second[0], item("reminders", "manual", {}, true));
  EXPECT_EQ(second[7], item("notesImport", "manual"));
  EXPECT_EQ(second[9], item("health", "signin"));

  // Edge cases of the items alone, on the platform the Parts name.
  PreflightInputs mac{"darwin", true, true, "granted", "", {}, false, false};
  // With automation available, a remembered "granted" makes Reminders ready while the empty
  // outcome for notes asks for permission. The empty drive list and the unavailable inbox turn
  // their items to "manual".
  const auto items = preflightItems(mac);
  EXPECT_EQ(Json(items[0]), item("reminders", "ready"));
  EXPECT_EQ(Json(items[5]), item("drives", "manual"));
  EXPECT_EQ(Json(items[6]), item("files", "manual"));
  EXPECT_EQ(Json(items[7]), item("notesImport", "permission"));

  // Even the empty kind gets the Mac message, so on this platform the kind does not affect the
  // answer.
  for (const char* kind : {"reminders", "notes", ""}) {
    auto r = setup_.SyncHubRequestAppAccess(kind);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "this needs a Mac");
  }
}

TEST_F(GuidedSetup, DiscoveryOnLinux) {
  connectGitHub();
  SyncHubDiscovery d = setup_.SyncHubDiscoverSetup();
  Json j = d;
  // The whole object is compared, so a missing key or a null in place of an empty list fails.
  // work_tasks is already listed although no set has run: the switch and one connected work app
  // are enough.
  EXPECT_EQ(j, Json::parse(R"({"vaultOpen":true,"platform":"linux","googleConnected":false,
    "icloudCalDavConnected":false,"remindersAvailable":false,"reminderLists":[],"suggestedReminderLists":[],
    "detectedCloudDrives":[{"provider":"icloud","label":"iCloud Drive","available":false},
      {"provider":"onedrive","label":"OneDrive","available":true},
      {"provider":"dropbox","label":"Dropbox","available":true},
      {"provider":"proton","label":"Proton Drive","available":false},
      {"provider":"googledrive","label":"Google Drive","available":false}],
    "defaultInboxAvailable":true,"appleNotesAvailable":false,"appleNotesFolders":[],
    "connectedWorkProviders":["github"],"connectedSmartHomeCount":0,"provisionedSetIds":["work_tasks"]})"));

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void(const SyncHubDiscovery&)> check;
  };
  const fs::path elsewhere = tmp_ / "elsewhere";
  // The rows run in order and share state. Only the vault path and a linked Documents folder are
  // restored between them, so GitHub stays connected until the fifth row disconnects it, and the
  // last row depends on that to see the health set alone.
  const std::vector<Case> cases = {
      {"no vault: nothing provisioned, drives and connections still reported",
       [&] { files_.SetVaultPath(""); },
       [](const SyncHubDiscovery& d) {
         EXPECT_FALSE(d.vaultOpen);
         EXPECT_TRUE(d.provisionedSetIds.empty());
         // Index 2 is Dropbox in the fixed drive order of iCloud, OneDrive, Dropbox, Proton and
         // Google Drive.
         EXPECT_TRUE(d.detectedCloudDrives[2].available);
         EXPECT_EQ(d.connectedWorkProviders, std::vector<std::string>{"github"});
       }},
      {"a linked Documents folder",
       [&] {
         fs::create_directories(elsewhere);
         // fs::remove deletes only an empty folder, so this row has to come before the ones that
         // create an inbox inside Documents.
         fs::remove(home_ / "Documents");
         fs::create_directory_symlink(elsewhere, home_ / "Documents");
       },
       [](const SyncHubDiscovery& d) { EXPECT_FALSE(d.defaultInboxAvailable); }},
      {"the vault at the default inbox folder",
       [&] {
         // Here the vault and the inbox are the same folder, and in the next row the vault lies
         // beneath it. Both count as overlapping, since an inbox that contains the vault would
         // watch the vault's own notes.
         fs::create_directories(home_ / "Documents" / kDefaultInboxName);
         files_.SetVaultPath(home_ / "Documents" / kDefaultInboxName);
       },
       [](const SyncHubDiscovery& d) { EXPECT_FALSE(d.defaultInboxAvailable); }},
      {"the vault inside the default inbox folder",
       [&] {
         fs::create_directories(home_ / "Documents" / kDefaultInboxName / "v");
         files_.SetVaultPath(home_ / "Documents" / kDefaultInboxName / "v");
       },
       [](const SyncHubDiscovery& d) { EXPECT_FALSE(d.defaultInboxAvailable); }},
      {"the switch on but no work app connected: no work set",
       [&] { ASSERT_TRUE(saas_->DisconnectAll()); },
       [](const SyncHubDiscovery& d) {
         // The workConnectors switch is still on from connectGitHub(), so this shows that the
         // switch by itself does not mark the set as provisioned.
         EXPECT_TRUE(d.connectedWorkProviders.empty());
         EXPECT_TRUE(d.provisionedSetIds.empty());
       }},
      {"an enabled recipe with a health trigger in capitals counts, a disabled reminders one does not",
       [&] {
         // Saving refuses capitals in a kind's namespace; a manifest edited
         // by hand (or synced in) may still hold one.
         fs::create_directories(vault_ / ".zedizedu");
         // Written straight to the manifest. The trigger's namespace is matched without regard to
         // case, so "HEALTH.sleepRollup" counts as a health recipe, while the reminders recipe has
         // a matching trigger but is skipped for being disabled.
         std::ofstream(vault_ / ".zedizedu" / kRecipesFile) << R"({"schemaVersion":1,"recipes":[
           {"id":"rec_000000000001","name":"Sleep","enabled":true,"runnerScope":"device_local",
            "trigger":{"kind":"HEALTH.sleepRollup"},"action":{"kind":"notes.appendDaily"}},
           {"id":"rec_000000000002","name":"Errands","enabled":false,"runnerScope":"device_local",
            "trigger":{"kind":"reminders.itemAdded"},"action":{"kind":"notes.append"}}]})";
       },
       [](const SyncHubDiscovery& d) {
         EXPECT_EQ(d.provisionedSetIds, std::vector<std::string>{"private_health_journal"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undone before arrange runs, because earlier rows may have cleared the vault path or moved it
    // into the inbox. Removing the link leaves its target alone.
    files_.SetVaultPath(vault_);
    if (fs::is_symlink(home_ / "Documents")) {
      fs::remove(home_ / "Documents");
      fs::create_directories(home_ / "Documents");
    }
    c.arrange();
    c.check(setup_.SyncHubDiscoverSetup());
  }

  // Duplicates are judged by the exact title, not by the form used for matching: "Groceries" and
  // "groceries" both stay, while the second "Tasks" goes. Titles come back untrimmed, as " My
  // To-Do " shows. "Work" is returned only as the first title when no keyword matches, and no
  // titles give no suggestions.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> lists = {
      {{"Groceries", "Work", "groceries"}, {"Groceries", "groceries"}},
      {{"Work", "Home"}, {"Work"}},
      {{" My To-Do ", "Tasks", "Tasks"}, {" My To-Do ", "Tasks"}},
      {{}, {}},
  };
  for (const auto& [titles, want] : lists) EXPECT_EQ(suggestHouseholdLists(titles), want);
}

TEST_F(GuidedSetup, RecommendedBundleWithOneDriveRunsFourSetsInOrder) {
  // Leaves Dropbox as the only drive present, so the cloud step of the bundle has to pair with it.
  fs::remove_all(home_ / "OneDrive");
  fs::create_directories(home_ / "Dropbox" / "Zarovarazuvu");
  std::ofstream(home_ / "Dropbox" / "Zarovarazuvu" / "plan.md") << "from the cloud\n";
  // The blanks around the id are trimmed, and the report carries the trimmed id.
  const Json report = provision({{"setId", " recommended_bundle "}});
  // The action order shows the sets running as shopping, inbox, work tasks, then cloud mirror.
  // Shopping turns on no switch here, so filesAutomation comes first in enabledFlags. The bundle
  // also registers the default inbox without being asked through useDefaultInboxFolder.
  EXPECT_EQ(report, Json::parse(R"json({"setId":"recommended_bundle",
    "enabledFlags":["filesAutomation","workConnectors","twoDriveSync"],
    "createdNotes":["Shopping List.md","Work Tasks.md"],
    "createdFolders":["Inbox","Receipts","Shared Docs"],
    "createdRecipes":["Shopping & Reminders sync","Assigned Jira issues to Work Tasks"],
    "autoActions":["Created checklist note Shopping List.md","Enabled recipe \"Shopping & Reminders sync\"",
      "Turned on Inbox folder and PDFs","Created folder Inbox/ in your zedizedu",
      "Created folder Receipts/ in your zedizedu","Created & watched ~/Documents/Zarovarazuvu Inbox -> Inbox/",
      "Turned on Work apps","Created checklist note Work Tasks.md",
      "Enabled recipe \"Assigned Jira issues to Work Tasks\"","Turned on Cloud folders",
      "Created folder Shared Docs/ in your zedizedu","Paired Shared Docs/ with dropbox (Zarovarazuvu)",
      "Completed initial folder mirror sync"],
    "nextSteps":["Optional: connect your iCloud Reminders app-specific password if you want two-way iCloud sync on Windows or Linux.",
      "Connect Jira, monday.com, Todoist, GitHub, or Linear whenever you are ready — your Work Tasks note and recipe are already active."],
    "primaryNotePath":"Shopping List.md"})json"));
  EXPECT_EQ(slurp(vault_ / "Shopping List.md"), "# Shopping & Reminders\n\n- [ ] Add groceries or household errands here\n");
  EXPECT_EQ(slurp(vault_ / "Shared Docs" / "plan.md"), "from the cloud\n") << "the first sync ran";
  EXPECT_TRUE(fs::is_directory(home_ / "Documents" / kDefaultInboxName));
  EXPECT_EQ(setup_.SyncHubDiscoverSetup().provisionedSetIds,
            (std::vector<std::string>{"inbox_receipts", "cloud_mirror", "shopping_reminders"}))
      << "work counts by a connected app, shopping by its recipe's trigger";
}

TEST_F(GuidedSetup, EverySetTwiceCreatesNothingTheSecondTime) {
  // Nothing is reset between the sets, so later ones meet what earlier ones made. The bundle comes
  // last and finds its notes, folders, inbox and pair already there, even on its first run.
  for (const char* id : {"shopping_reminders", "work_tasks", "inbox_receipts", "cloud_mirror", "notes_migration",
                         "smart_home_lists", "private_health_journal", "recommended_bundle"}) {
    SCOPED_TRACE(id);
    // The flag is sent with every set; it makes inbox_receipts register a watched folder, so that
    // the repeat has one to find again.
    const Json request = {{"setId", id}, {"useDefaultInboxFolder", true}};
    const Json first = provision(request);
    ASSERT_TRUE(first.is_object()) << first;
    const std::string before = bindings();
    const Json second = provision(request);
    ASSERT_TRUE(second.is_object()) << second;
    // Lines such as "Enabled recipe" or "Verified" may appear again; only wording that claims a
    // new switch, item or pair is refused.
    for (const auto& line : second["autoActions"]) {
      EXPECT_FALSE(base::HasPrefix(line.get<std::string>(), "Turned on")) << line;
      EXPECT_FALSE(base::HasPrefix(line.get<std::string>(), "Created")) << line;
      EXPECT_FALSE(base::HasPrefix(line.get<std::string>(), "Paired")) << line;
    }
    EXPECT_EQ(second["enabledFlags"], Json::array());
    EXPECT_EQ(second["createdNotes"], Json::array());
    EXPECT_EQ(second["createdFolders"], Json::array());
    EXPECT_EQ(second["createdRecipes"], first["createdRecipes"]) << "presets are saved and reported again";
    EXPECT_EQ(bindings(), before) << "no second pair or watched folder";
  }
  auto b = bridges_.loadLocalSyncBindings();
  ASSERT_TRUE(b);
  // cloud_mirror and the bundle each ran twice, four runs in all, and must still share one pair.
  // The same holds for the one watched folder of inbox_receipts and the bundle.
  EXPECT_EQ(b->drivePairs.size(), 1u);
  EXPECT_EQ(b->watchedFolders.size(), 1u);
}

TEST_F(GuidedSetup, WorkTasksWithJiraAndGitHubFillsOneNote) {
  connectJira();
  connectGitHub();
  const Json report = provision({{"setId", "work_tasks"}});
  ASSERT_TRUE(report.is_object()) << report;
  const auto& actions = report["autoActions"];
  // Looked up anywhere in the list, so the order of the Jira and GitHub steps is left open.
  for (const char* line : {"Configured Jira issues to sync into Work Tasks.md", "Synced 3 Jira issues",
                           "Synced github into Work Tasks.md"}) {
    EXPECT_NE(std::find(actions.begin(), actions.end(), line), actions.end()) << line << " in " << actions;
  }
  EXPECT_EQ(report["nextSteps"], Json::array());
  const std::string note = slurp(vault_ / "Work Tasks.md");
  // The first and last Jira issue together with the GitHub line show that the second sync into the
  // same note keeps what the first one wrote.
  for (const char* line : {"[OPS-1] Renew certificate", "[OPS-3] Patch servers", "- [ ] Fix the build"}) {
    EXPECT_NE(note.find(line), std::string::npos) << line << " in\n" << note;
  }
  const Json again = provision({{"setId", "work_tasks"}});
  EXPECT_NE(std::find(again["autoActions"].begin(), again["autoActions"].end(),
                      "Enabled recipe \"Assigned Jira issues to Work Tasks\""),
            again["autoActions"].end());
}

TEST_F(GuidedSetup, SmartHomeListsChecksTheConnectedAppliances) {
  connectHomeConnect();
  const Json report = provision({{"setId", "smart_home_lists"}});
  ASSERT_TRUE(report.is_object()) << report;
  // The appliance check must be the last action, and the one seeded salt warning counts as a
  // shopping line, not as maintenance.
  EXPECT_EQ(report["autoActions"].back(), "Checked appliances (1 shopping, 0 maintenance updates)");
  EXPECT_EQ(report["nextSteps"], Json::array());
  EXPECT_EQ(report["primaryNotePath"], "Shopping List.md");
}

// One set per row, with what the report (or the error) must show.
TEST_F(GuidedSetup, SetEdges) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Json request;
    std::function<void(const Json&)> check;
  };
  // A refused request reaches the check as a plain JSON string, so the whole error text is
  // compared.
  const auto error = [](const char* text) { return [text](const Json& r) { EXPECT_EQ(r, text); }; };
  // The text is captured by value because the returned check runs long after this call. The object
  // test comes first, as an error string has no keys to read.
  const auto lastStep = [](std::string text) {
    return [text](const Json& r) {
      ASSERT_TRUE(r.is_object()) << r;
      ASSERT_FALSE(r["nextSteps"].empty()) << r;
      EXPECT_EQ(r["nextSteps"].back(), text);
    };
  };
  const auto noDrives = [this] {
    fs::remove_all(home_ / "Dropbox");
    fs::remove_all(home_ / "OneDrive");
  };
  const std::vector<Case> cases = {
      {"an unknown set", [] {}, {{"setId", "shopping"}}, error("unknown automation set \"shopping\"")},
      {"no vault", [this] { files_.SetVaultPath(""); }, {{"setId", "work_tasks"}}, error("no vault is open")},
      {"an encrypted note", [] {}, {{"setId", "shopping_reminders"}, {"noteRelPath", "Lists/Shop.md.gpg"}},
       error("encrypted notes cannot be synced externally")},
      {"a note outside the vault", [] {}, {{"setId", "work_tasks"}, {"noteRelPath", "../Work.md"}},
       error("path is outside the vault")},
      {"a bad cloud folder", [] {}, {{"setId", "cloud_mirror"}, {"cloudFolder", "a/../b"}},
       error("the drive folder cannot contain \"..\"")},
      {"the inbox without the default folder", [] {}, {{"setId", "inbox_receipts"}},
       [this](const Json& r) {
         EXPECT_EQ(r["createdFolders"], Json({"Inbox", "Receipts"}));
         EXPECT_EQ(r["nextSteps"],
                   Json({"Optional: pick a drop folder on this computer to automatically turn dropped files into "
                         "notes in Inbox/."}));
         // The two folders are made inside the vault, but without the flag nothing on the computer
         // is watched, so the bindings file is never written.
         EXPECT_EQ(bindings(), "<missing>");
       }},
      {"the default inbox under a linked Documents folder",
       [this] {
         // Works because makeFolders() has just made Documents empty for this row; the link then
         // takes its place.
         fs::remove(home_ / "Documents");
         fs::create_directories(tmp_ / "docs");
         fs::create_directory_symlink(tmp_ / "docs", home_ / "Documents");
       },
       {{"setId", "inbox_receipts"}, {"useDefaultInboxFolder", true}},
       [this](const Json& r) {
         // The refused inbox does not fail the set: it becomes a next step for the user, and
         // nothing is created through the link.
         EXPECT_EQ(r["nextSteps"],
                   Json({"Click 'Choose folder' on Inbox folder and PDFs to pick where you drop incoming files."}));
         EXPECT_FALSE(fs::exists(tmp_ / "docs" / kDefaultInboxName));
       }},
      {"the default inbox with two files already in it",
       [this] {
         const fs::path inbox = home_ / "Documents" / kDefaultInboxName;
         fs::create_directories(inbox);
         std::ofstream(inbox / "Receipt.md") << "# Receipt\n\nPaid.\n";
         std::ofstream(inbox / "call.txt") << "Call the plumber\n";
       },
       {{"setId", "inbox_receipts"}, {"useDefaultInboxFolder", true}},
       [this](const Json& r) {
         const auto& actions = r["autoActions"];
         // Guards the index below, since size() is unsigned and subtracting 2 from a shorter list
         // would wrap around.
         ASSERT_GE(actions.size(), 2u) << r;
         EXPECT_EQ(actions[actions.size() - 2], "Created & watched ~/Documents/Zarovarazuvu Inbox -> Inbox/");
         EXPECT_EQ(actions.back(), "Imported 2 existing file(s) into Inbox/");
         auto b = bridges_.loadLocalSyncBindings();
         ASSERT_TRUE(b && b->watchedFolders.size() == 1u);
         // The stored root is the resolved path, so the expected one is made canonical as well; a
         // temporary folder reached through a link would differ otherwise.
         EXPECT_EQ(b->watchedFolders[0].ExternalRoot, fs::canonical(home_ / "Documents" / kDefaultInboxName).string());
         int notes = 0;
         for (const auto& e : fs::directory_iterator(vault_ / "Inbox")) notes += e.path().extension() == ".md";
         // Both files must end up as .md notes, including call.txt, so the import converts the
         // text file and does not just copy it.
         EXPECT_EQ(notes, 2);
       }},
      {"the earlier inbox folder already watched",
       [this] {
         const fs::path legacy = home_ / "Documents" / kLegacyInboxName;
         fs::create_directories(legacy);
         // Puts the watched folder straight into the manifest, as an earlier registration would
         // have left it. The set must then recognise the earlier folder name and keep it, without
         // making a second inbox under the current name.
         ASSERT_TRUE(bridges_.mutateLocalSyncBindings([&](LocalBindingsManifest& m) -> Result<> {
           m.watchedFolders.push_back({"watch_0123456789ab", legacy.string(), kLegacyInboxName, "Inbox"});
           return {};
         }));
       },
       {{"setId", "inbox_receipts"}, {"useDefaultInboxFolder", true}},
       [this](const Json& r) {
         EXPECT_EQ(r["autoActions"].back(), "Verified watched folder Zariva Inbox -> Inbox/");
         EXPECT_FALSE(fs::exists(home_ / "Documents" / kDefaultInboxName));
       }},
      {"a cloud mirror without any drive", noDrives, {{"setId", "cloud_mirror"}},
       lastStep("Choose your cloud sync folder (iCloud Drive, Google Drive, Proton Drive, OneDrive, or Dropbox) to "
                "finish pairing Shared Docs/.")},
      {"a named provider without its folder", [] {}, {{"setId", "cloud_mirror"}, {"cloudProvider", " Proton "}},
       lastStep("Choose your cloud sync folder to finish pairing Shared Docs/.")},
      {"the bundle without any drive", noDrives, {{"setId", "recommended_bundle"}},
       [](const Json& r) {
         // Without a drive the bundle leaves the cloud set out altogether: twoDriveSync stays off
         // and there is no third next step about pairing. Asking for cloud_mirror by itself, as
         // above, does give that step.
         EXPECT_EQ(r["enabledFlags"], Json({"filesAutomation", "workConnectors"}));
         EXPECT_EQ(r["nextSteps"].size(), 2u) << r;
       }},
      {"a pair to the earlier default folder",
       [this] {
         const fs::path legacy = home_ / "Dropbox" / kLegacyCloudFolder;
         fs::create_directories(legacy);
         ASSERT_TRUE(bridges_.mutateLocalSyncBindings([&](LocalBindingsManifest& m) -> Result<> {
           // The pair's drive folder is stored in resolved form, with the earlier default name
           // beside it. The set has to accept it as the existing mirror of Shared Docs and not
           // pair the current default folder as well.
           m.drivePairs.push_back({"pair_0123456789ab", "dropbox", "md", "two_way", "Shared Docs",
                                   fs::canonical(legacy).string(), kLegacyCloudFolder, ""});
           return {};
         }));
       },
       {{"setId", "cloud_mirror"}, {"cloudProvider", "dropbox"}},
       [this](const Json& r) {
         EXPECT_EQ(r["autoActions"].back(), "Verified dropbox mirror (Shared Docs/ in Zariva Zedizedu)");
         EXPECT_FALSE(fs::exists(home_ / "Dropbox" / kDefaultCloudFolder));
       }},
      {"smart home with nothing connected, both notes there already",
       [this] {
         std::ofstream(vault_ / "Shopping List.md") << "# Mine\n";
         std::ofstream(vault_ / "Home Maintenance.md") << "# Mine too\n";
       },
       {{"setId", "smart_home_lists"}},
       [this](const Json& r) {
         // The primary note is reported even when this run did not create it, and the user's own
         // text in an existing note is left as it was.
         EXPECT_EQ(r["primaryNotePath"], "Shopping List.md");
         EXPECT_EQ(r["createdNotes"], Json::array());
         EXPECT_EQ(r["nextSteps"].back(),
                   "Connect Home Assistant, Bosch/Siemens Home Connect, Samsung SmartThings, or LG ThinQ to start "
                   "automatic restock alerts.");
         EXPECT_EQ(slurp(vault_ / "Shopping List.md"), "# Mine\n");
       }},
      {"the health journal", [] {}, {{"setId", "private_health_journal"}, {"destSubfolder", "Health Log"}},
       [](const Json& r) {
         EXPECT_EQ(r["createdRecipes"], Json({"Morning sleep summary to daily note"}));
         // The chosen subfolder is carried into the advice: "Health Log" in the request becomes
         // "Health Log/" in the text.
         EXPECT_EQ(r["nextSteps"],
                   Json({"Drop in an Apple Health export.zip anytime to populate Health Log/ — Health notes stay 100% "
                         "local and are never sent to AI or cloud apps."}));
       }},
      {"shopping into Google Tasks while Google is connected", [this] { googleConnected_ = true; },
       {{"setId", "shopping_reminders"}, {"targetGoogleTasks", true}, {"selectedReminderLists", {"Groceries"}}},
       [this](const Json& r) {
         // The flag belongs to the fixture and is not part of the reset between rows, so the row
         // puts it back before the next one runs.
         googleConnected_ = false;
         auto recipes = recipes_.SyncHubListRecipes();
         ASSERT_TRUE(recipes && recipes->size() == 1u);
         // With Google connected and the target chosen, the recipe writes to a task list called
         // "Shopping" instead of a note. The starter note is created all the same.
         EXPECT_EQ(Json((*recipes)[0].recipe.Action), Json::parse(R"({"kind":"tasks.upsert","params":{"listTitle":"Shopping"}})"));
         EXPECT_EQ(r["createdNotes"], Json({"Shopping List.md"}));
       }},
      {"note imports", [] {}, {{"setId", "notes_migration"}, {"selectedAppleNotesFolders", {"Work"}}},
       [](const Json& r) {
         // The chosen Apple Notes folder leaves no trace here, since Apple Notes is not available
         // on this platform; only the general import folder is made.
         EXPECT_EQ(r["enabledFlags"], Json({"notesBridges"}));
         EXPECT_EQ(r["createdFolders"], Json({"Imported Notes"}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from an empty vault, home and settings.
    fs::remove_all(vault_);
    // .config is spared because the settings folder lies in it; the switches are reset by deleting
    // integrations.json below. The recipes and bindings live inside the vault and went with it.
    for (const auto& e : fs::directory_iterator(home_)) {
      if (e.path().filename() != ".config") fs::remove_all(e.path());
    }
    fs::remove(settings_ / "integrations.json");
    makeFolders();
    // Set again for every row, since the "no vault" row clears it, and before arrange so that a
    // row can still override it.
    files_.SetVaultPath(vault_);
    c.arrange();
    c.check(provision(c.request));
  }
}

}  // namespace
}  // namespace zz::app
