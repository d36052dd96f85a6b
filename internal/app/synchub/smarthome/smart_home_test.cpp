// The smart home in the application, on a real temporary vault with the
// real FileService, the connectors' fake serving all four services (Home
// Assistant on its LAN listener), under a private Secret Service.
#include "internal/app/synchub/smarthome/smart_home.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "base/url.h"
#include "internal/synchub/appliances/ledger.h"
#include "internal/synchub/connectors/testing/connector_test.h"
#include "internal/vault/integrations.h"

namespace zz::app {
namespace {

using namespace std::chrono_literals;

const char* const kHABase = "http://192.168.1.20:8123";
// Noon UTC. The connector's clock starts here and moves only when a test stores a new value in
// clock_, so the cooldown tests need no waiting.
const base::SysTime kT0 = std::chrono::sys_days{std::chrono::year{2026} / 12 / 28} + 12h;

Json hcAppliance(const std::string& id, const std::string& name, const std::string& type) {
  return {{"haId", id}, {"name", name}, {"brand", "Bosch"}, {"type", type}, {"connected", true}};
}
// Wraps key and value pairs as {"status": [{"key", "value"}, ...]}. Values are Json because one
// appliance may report a boolean and a text side by side, as the dishwasher below does with true
// and "empty".
Json hcStatus(std::vector<std::pair<std::string, Json>> entries) {
  Json list = Json::array();
  for (auto& [k, v] : entries) list.push_back({{"key", k}, {"value", v}});
  return {{"status", list}};
}

// Home Connect: a dishwasher short of salt and tabs, a coffee machine whose
// water tank is empty. SmartThings and LG ThinQ: one device each with
// nothing to report unless `extra` says otherwise. Home Assistant: a salt
// sensor reading low.
Json services(Json smartthingsDevices = Json::array({{{"deviceId", "st-1"}, {"label", "Washer"}}}),
              Json hcAppliances = Json::array({hcAppliance("SIEMENS-DW1", "Dishwasher", "Dishwasher"),
                                               hcAppliance("BOSCH-CM2", "Kitchen", "CoffeeMaker")})) {
  // The token texts must match the ones connectClouds() and the Home Assistant connects pass in.
  // With the defaults the three clouds yield three alerts: salt, tabs and the water tank; a filter
  // with 50 percent left yields none.
  return {{"homeconnect",
           {{"token", "hc-token-1"},
            {"appliances", hcAppliances},
            {"status",
             {{"SIEMENS-DW1", hcStatus({{"Dishcare.Dishwasher.Status.SaltNearlyEmpty", true},
                                        {"Dishcare.TabsEmpty", "empty"}})},
              {"BOSCH-CM2", hcStatus({{"Coffee.WaterTankEmpty", "empty"}})}}}}},
          {"smartthings", {{"token", "st-token-1"}, {"devices", smartthingsDevices}, {"status", {{"st-1", Json::object()}}}}},
          {"lgthinq",
           {{"token", "lg-token-1"},
            {"devices", Json::array({{{"deviceId", "lg-1"}, {"alias", "Fridge"}}})},
            {"states", {{"lg-1", {{"waterFilterInfo", {{"remainPercent", 50}}}}}}}}},
          {"homeassistant",
           {{"tokens", {"ha-long-1"}},
            {"states", {{"sensor.salt", {{"entity_id", "sensor.salt"}, {"state", "low"}}}}}}}};
}

// A GET of http://127.0.0.1:<port><target>, as the browser makes it; the
// answer's status and Location.
std::pair<int, std::string> browse(int port, const std::string& target) {
  // The client doesn't follow redirects unless told to, so a 302 comes back as itself with its
  // Location. No answer at all gives status 0, which matches no expected code.
  httplib::Client cli("127.0.0.1", port);
  auto res = cli.Get(target.c_str());
  if (!res) return {0, ""};
  return {res->status, res->get_header_value("Location")};
}

// Each test gets its own temporary vault, config folder and ledger, while the credentials go
// through the base's secret store. The connector under test is built together with the fixture,
// before SetUp() runs, so SetUp() prepares the state around it rather than the connector itself.
class SmartHomeTest : public synchub::connectors::testing::ConnectorTest {
 protected:
  void SetUp() override {
    ConnectorTest::SetUp();
    for (const char* s : {"hc-token-1", "st-token-1", "lg-token-1", "ha-long-1"}) Secret(s);
    // Each deps() call builds new services over the same secret store, so a disconnect made
    // through these also counts for connector_. Every test then starts with no service connected,
    // which the first status check of the four-service test relies on.
    ASSERT_TRUE(deps().homeAssistant->Disconnect());
    ASSERT_TRUE(deps().homeConnect->Disconnect());
    ASSERT_TRUE(deps().smartThings->Disconnect());
    ASSERT_TRUE(deps().lgThinQ->Disconnect());
    fs::create_directories(vault_);
    files_.SetVaultPath(vault_);
    setSwitch(true);
    seed(services());
  }
  void TearDown() override {
    Saw(DumpJson(Json(connector_->SyncHubGetSmartHomeStatus())));
    ConnectorTest::TearDown();
  }

  // The lock is held from the load to the write, so no other holder of it can change the file in
  // between. The loaded settings are written back with one field changed, which keeps the rest. A
  // failed ASSERT here leaves only this helper; the calling test goes on.
  void setSwitch(bool on) {
    std::lock_guard lock(integrations_.lock());
    auto c = integrations_.loadIntegrationsLocked();
    ASSERT_TRUE(c) << c.error().Message();
    c->smartHome.enabled = on;
    ASSERT_TRUE(vault::writeIntegrationsFile(*integrations_.integrationsPath(), *c));
  }
  SmartHomeDeps deps() {
    SmartHomeDeps d;
    d.files = &files_;
    d.integrations = &integrations_;
    homeassistant::Service::Options ha;
    ha.store = std::make_shared<homeassistant::KeyringCredentialStore>(secrets());
    ha.clientBuild = [this](const std::string& url, bool lan) {
      homeassistant::ClientSeams seams;
      seams.lookup = [](const Context&, const std::string& host) -> Result<std::vector<base::IPAddr>> {
        return Errorf("lookup {}: no such host", host);
      };
      seams.dial = [this](const std::string& ip, int port) -> Result<std::pair<std::string, int>> {
        dialled_.push_back(ip + ":" + std::to_string(port));
        return std::pair<std::string, int>{"127.0.0.1", port == 443 ? fake().Port() : fake().HTTPPort()};
      };
      seams.caFile = fake().CAFile();
      return homeassistant::buildHTTPClientWithSeams(url, lan, seams);
    };
    ha.signInTimeout = 10s;
    d.homeAssistant = std::make_shared<homeassistant::Service>(std::move(ha));
    d.homeConnect = std::make_shared<homeconnect::Service>(
        std::make_shared<homeconnect::KeyringCredentialStore>(secrets()), client(), "https://api.home-connect.com");
    d.smartThings = std::make_shared<smartthings::Service>(
        std::make_shared<smartthings::KeyringCredentialStore>(secrets()), client(), "https://api.smartthings.com/v1");
    d.lgThinQ = std::make_shared<lgthinq::Service>(std::make_shared<lgthinq::KeyringCredentialStore>(secrets()),
                                                   client(), "https://api-aic.lgthinq.com");
    // The whole browser exchange runs inside the opener call, so the sign-in must already be
    // listening for its callback when it opens the page.
    d.openBrowser = [this](const Context&, const std::string& url) { playBrowser(url); };
    // Read on every call, so a test can move the time without rebuilding the connector. It is
    // atomic because passes may run on several threads.
    d.now = [this] { return clock_.load(); };
    return d;
  }
  // Replaces the connector with one whose dependencies were changed first. Connections made
  // earlier carry over, since the credentials live in the secret store and not in the connector.
  void rebuild(const std::function<void(SmartHomeDeps&)>& change) {
    SmartHomeDeps d = deps();
    change(d);
    connector_ = std::make_unique<SmartHomeConnector>(std::move(d));
  }

  // The browser: the fake's sign-in page (on its LAN listener), then the
  // callback it redirects to.
  void playBrowser(const std::string& url) {
    opened_.push_back(url);
    // Only the part from /auth/authorize on is kept, because the page's LAN host can't be reached
    // from here and the fake answers on loopback. A URL without that text makes substr throw.
    auto [status, location] = browse(fake().HTTPPort(), url.substr(url.find("/auth/authorize")));
    ASSERT_EQ(status, 302);
    auto u = base::ParseURL(location);
    ASSERT_TRUE(u);
    // The callback's port is taken from the redirect, since the sign-in's listener has no fixed
    // one. The query is passed on unchanged, as a browser would.
    EXPECT_EQ(browse(std::stoi(u->Port()), u->path + "?" + u->rawQuery).first, 200);
  }

  // Leaves Home Assistant out, so a pass after this observes three alerts, not four. The empty
  // country code shows that LG ThinQ connects without one.
  void connectClouds() {
    ASSERT_TRUE(connector_->SyncHubHomeConnectConnect(ctx_, "hc-token-1"));
    ASSERT_TRUE(connector_->SyncHubSmartThingsConnect(ctx_, "st-token-1"));
    ASSERT_TRUE(connector_->SyncHubLGThinQConnect(ctx_, {"lg-token-1", ""}));
  }
  // The default request has blank note paths and no entity ids, so it writes to the two default
  // notes.
  Result<ApplianceRestockSyncResult> pass(ApplianceRestockSyncRequest req = {}) {
    return connector_->SyncHubPollAppliancesToShopping(ctx_, std::move(req));
  }
  ApplianceRestockSyncResult passOK(ApplianceRestockSyncRequest req = {}) {
    auto r = pass(std::move(req));
    EXPECT_TRUE(r) << r.error().Message();
    // A failed pass returns counts of -1, which no real pass can give, so the caller's comparison
    // fails too and the error is never dereferenced as a result.
    return r ? *r : ApplianceRestockSyncResult{-1, -1, -1};
  }
  std::string passError(ApplianceRestockSyncRequest req = {}) {
    auto r = pass(std::move(req));
    EXPECT_FALSE(r);
    return r ? "" : SawError(r.error());
  }
  std::string note(const char* rel) const {
    auto t = base::readWholeFile(vault_ / rel);
    return t ? *t : "<missing>";
  }
  fs::path ledgerFile() const { return vault_ / ".zedizedu" / synchub::appliances::kLedgerFileName; }
  // Ticks (or unticks) the line of the title, as the user does.
  void check(const char* rel, bool done, const std::string& title) {
    std::string text = note(rel);
    const std::string from = std::string("- [") + (done ? " " : "x") + "] " + title;
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << text;
    text[at + 3] = done ? 'x' : ' ';
    ASSERT_TRUE(files_.WriteFile(vault_ / rel, text));
  }

  Context ctx_ = Context::Background();
  base::testing::TempDir tmp_{"zz-smart-home"};
  fs::path vault_ = tmp_ / "vault";
  vault::FileService files_{{nullptr, nullptr, {}}};
  vault::IntegrationsService integrations_{nullptr, nullptr, tmp_ / "config"};
  std::atomic<base::SysTime> clock_{kT0};
  std::vector<std::string> opened_, dialled_;
  // Declared last because deps() takes the addresses of files_ and integrations_ and captures this
  // for clock_ and the logs. Members are built in declaration order and destroyed in reverse, so
  // those outlive the connector.
  std::unique_ptr<SmartHomeConnector> connector_ = std::make_unique<SmartHomeConnector>(deps());
};

// Whole-file texts, compared byte for byte: a heading, one blank line, the items in alert order
// and a final newline.
const char* const kShoppingFirst = "# Shopping List\n\n- [ ] Dishwasher salt\n- [ ] Dishwasher tabs\n";
const char* const kMaintenanceFirst = "# Home Maintenance\n\n- [ ] Refill water tank — Kitchen\n";

TEST_F(SmartHomeTest, FirstPassWritesBothNotesAndCheckedItemsComeBackAfterTheCooldown) {
  connectClouds();
  // Three alerts are observed; salt and tabs go to the shopping note, the water tank to the
  // maintenance note.
  EXPECT_EQ(passOK(), (ApplianceRestockSyncResult{3, 2, 1}));
  EXPECT_EQ(note("Shopping List.md"), kShoppingFirst);
  EXPECT_EQ(note("Home Maintenance.md"), kMaintenanceFirst);
  EXPECT_TRUE(fs::exists(ledgerFile()));

  // At once again: the lines are open, nothing is written.
  EXPECT_EQ(passOK(), (ApplianceRestockSyncResult{3, 0, 0}));
  EXPECT_EQ(note("Shopping List.md"), kShoppingFirst);

  // Checked off, the salt comes back in place after 25 hours...
  check("Shopping List.md", true, "Dishwasher salt");
  // 25 hours is just past the 24 of kRestockCooldown. The old line is unticked where it stands
  // instead of a second one being appended, so the note equals its first text again.
  clock_ = kT0 + 25h;
  EXPECT_EQ(passOK(), (ApplianceRestockSyncResult{3, 1, 0}));
  EXPECT_EQ(note("Shopping List.md"), kShoppingFirst);
  // ...and, checked off again at once, stays checked 2 hours later.
  check("Shopping List.md", true, "Dishwasher salt");
  // 27 hours after the first pass but only 2 after the salt came back. Were the cooldown still
  // counted from the first pass, 27 would exceed 24 and the line would be opened again.
  clock_ = kT0 + 27h;
  EXPECT_EQ(passOK(), (ApplianceRestockSyncResult{3, 0, 0}));
  EXPECT_EQ(note("Shopping List.md"), "# Shopping List\n\n- [x] Dishwasher salt\n- [ ] Dishwasher tabs\n");
}

TEST_F(SmartHomeTest, AllFourServicesFeedOnePassAndTheirStatusShows) {
  // Compares the whole object, so a renamed, missing or extra JSON field fails here as well as a
  // wrong value.
  EXPECT_EQ(Json(connector_->SyncHubGetSmartHomeStatus()),
            (Json{{"enabled", true},
                  {"homeAssistantConnected", false},
                  {"homeAssistantBaseUrl", ""},
                  {"homeAssistantAllowLan", false},
                  {"homeAssistantLocationName", ""},
                  {"homeConnectConnected", false},
                  {"homeConnectApplianceCount", 0},
                  {"smartThingsConnected", false},
                  {"smartThingsDeviceCount", 0},
                  {"lgThinQConnected", false},
                  {"lgThinQDeviceCount", 0}}));
  connectClouds();
  auto ha = connector_->SyncHubHomeAssistantConnect(ctx_, {kHABase, "ha-long-1", true});
  ASSERT_TRUE(ha) << ha.error().Message();
  EXPECT_TRUE(ha->homeAssistantConnected);
  EXPECT_EQ(ha->homeAssistantBaseUrl, kHABase);
  EXPECT_TRUE(ha->homeAssistantAllowLan);
  EXPECT_EQ(ha->homeConnectApplianceCount, 2);
  EXPECT_EQ(ha->smartThingsDeviceCount, 1);
  EXPECT_EQ(ha->lgThinQDeviceCount, 1);

  // Home Assistant's salt comes first and is written once; Home Connect's
  // salt only marks its own episode.
  fake().Reset();
  seed(services());
  ApplianceRestockSyncRequest req;
  req.homeAssistantEntityIds = {"sensor.salt"};
  // The blanks around the path are trimmed, and the Home folder doesn't exist beforehand, so the
  // pass has to create it.
  req.shoppingNoteRelPath = " Home/Buy.md ";
  // Four alerts but only two shopping lines: both salt alerts carry the same title and share one
  // line.
  EXPECT_EQ(passOK(req), (ApplianceRestockSyncResult{4, 2, 1}));
  EXPECT_EQ(note("Home/Buy.md"), kShoppingFirst);
  const auto log = requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0]["path"], "/api/states/sensor.salt");
  for (const char* path : {"/api/homeappliances", "/v1/devices/st-1/status", "/devices/lg-1/state"}) {
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const Json& r) { return r["path"] == path; })) << path;
  }
  // Opens the ledger from disk anew, which shows that the pass saved it. Keys join the service,
  // the device and the lower-cased title, so the two salts keep separate episodes although they
  // share a line.
  auto ledger = synchub::appliances::NewShoppingDedupLedger(ledgerFile().string());
  ASSERT_TRUE(ledger);
  EXPECT_TRUE((*ledger)->Episodes().count("homeassistant|sensor.salt|dishwasher salt"));
  EXPECT_TRUE((*ledger)->Episodes().at("homeconnect|SIEMENS-DW1|dishwasher salt").Active);

  // Disconnecting twice is fine; the status then shows each gone.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(connector_->SyncHubHomeConnectDisconnect());
    EXPECT_TRUE(connector_->SyncHubSmartThingsDisconnect());
    EXPECT_TRUE(connector_->SyncHubLGThinQDisconnect());
    EXPECT_TRUE(connector_->SyncHubHomeAssistantDisconnect(ctx_));
  }
  const auto gone = connector_->SyncHubGetSmartHomeStatus();
  EXPECT_FALSE(gone.homeConnectConnected || gone.smartThingsConnected || gone.lgThinQConnected ||
               gone.homeAssistantConnected);
}

TEST_F(SmartHomeTest, RefusalsComeBeforeAnyRequestAndLeaveTheVaultAlone) {
  // No service connected, entity ids given: nothing to do, nothing made.
  ApplianceRestockSyncRequest withIDs;
  withIDs.homeAssistantEntityIds = {"sensor.salt"};
  // Entity ids alone don't count as a connection. The pass succeeds with zeros instead of failing,
  // and creates neither note nor ledger.
  EXPECT_EQ(passOK(withIDs), ApplianceRestockSyncResult{});
  EXPECT_FALSE(fs::exists(vault_ / "Shopping List.md"));
  EXPECT_FALSE(fs::exists(ledgerFile()));

  connectClouds();
  fake().Reset();
  seed(services());
  ApplianceRestockSyncRequest gpg;
  // The upper-case extension shows that the check ignores case. Only the maintenance path is bad,
  // so both destinations must be checked before the first request goes out.
  gpg.maintenanceNoteRelPath = "Home/Chores.GPG";
  EXPECT_EQ(passError(gpg), "encrypted notes cannot be synced externally");
  EXPECT_TRUE(requests().empty());

  // A SmartThings device id off its pattern fails the whole pass, though
  // Home Connect's alerts were in hand.
  seed(services(Json::array({{{"deviceId", "a/b"}, {"label", "Odd"}}})));
  EXPECT_EQ(passError(), R"(invalid SmartThings deviceId: "a/b")");
  EXPECT_FALSE(fs::exists(vault_ / "Shopping List.md"));
  EXPECT_FALSE(fs::exists(ledgerFile()));

  files_.SetVaultPath("");
  EXPECT_EQ(passError(), "no vault is open");
  // The vault is opened again so that the switch is the only thing left to refuse the calls below.
  files_.SetVaultPath(vault_);

  // Switch off: the pass and every connect refuse; the status still answers.
  setSwitch(false);
  const std::string off = "this integration is turned off (Settings → Integrations)";
  EXPECT_EQ(passError(), off);
  EXPECT_EQ(SawError(connector_->SyncHubHomeConnectConnect(ctx_, "hc-token-1").error()), off);
  EXPECT_EQ(SawError(connector_->SyncHubSmartThingsConnect(ctx_, "st-token-1").error()), off);
  EXPECT_EQ(SawError(connector_->SyncHubLGThinQConnect(ctx_, {"lg-token-1", "de"}).error()), off);
  EXPECT_EQ(SawError(connector_->SyncHubHomeAssistantConnect(ctx_, {kHABase, "ha-long-1", true}).error()), off);
  const auto st = connector_->SyncHubGetSmartHomeStatus();
  EXPECT_FALSE(st.enabled);
  // Turning the switch off keeps the stored credentials, so the service still shows as connected.
  EXPECT_TRUE(st.homeConnectConnected);
}

TEST_F(SmartHomeTest, LGCountryAndAbsentConnectors) {
  auto bad = connector_->SyncHubLGThinQConnect(ctx_, {"lg-token-1", "DEU"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(SawError(bad.error()), R"(invalid LG ThinQ country code "DEU")");
  EXPECT_TRUE(requests().empty());
  // The code is trimmed and upper-cased before it is stored, so " de " is kept as "DE". The
  // three-letter code above is refused before any request.
  ASSERT_TRUE(connector_->SyncHubLGThinQConnect(ctx_, {"lg-token-1", " de "}));
  EXPECT_NE(lookup("zariva-zedizedu-synchub-lgthinq").find(R"("countryCode":"DE")"), std::string::npos)
      << lookup("zariva-zedizedu-synchub-lgthinq");

  // The switch is on, so the errors below come from the null connectors. Connecting and signing in
  // fail, while discovery, disconnecting and the status answer as if there were simply nothing
  // there.
  SmartHomeConnector none(SmartHomeDeps{&files_, &integrations_, nullptr, nullptr, nullptr, nullptr, {}, {}, {}});
  EXPECT_EQ(none.SyncHubHomeConnectConnect(ctx_, "t").error().Message(), "home connect connector is unavailable");
  EXPECT_EQ(none.SyncHubSmartThingsConnect(ctx_, "t").error().Message(), "smartthings connector is unavailable");
  EXPECT_EQ(none.SyncHubLGThinQConnect(ctx_, {"t", ""}).error().Message(), "lg ThinQ connector is unavailable");
  EXPECT_EQ(none.SyncHubHomeAssistantConnect(ctx_, {kHABase, "t", true}).error().Message(),
            "home assistant connector is unavailable");
  EXPECT_EQ(none.SyncHubHomeAssistantSignIn(ctx_, kHABase).error().Message(),
            "home assistant connector is unavailable");
  EXPECT_TRUE(none.SyncHubHomeAssistantDiscover(ctx_).empty());
  EXPECT_TRUE(none.SyncHubHomeConnectDisconnect() && none.SyncHubSmartThingsDisconnect() &&
              none.SyncHubLGThinQDisconnect() && none.SyncHubHomeAssistantDisconnect(ctx_));
  EXPECT_EQ(none.SyncHubGetSmartHomeStatus().homeConnectApplianceCount, 0);
}

TEST_F(SmartHomeTest, BothTargetsOnOneNoteKeepBothLists) {
  connectClouds();
  ApplianceRestockSyncRequest req;
  req.shoppingNoteRelPath = "Home.md";
  // The two paths differ as text but name one file. The maintenance step must build on what the
  // shopping step wrote; its line joins the existing list without a second heading.
  req.maintenanceNoteRelPath = "./Home.md";
  EXPECT_EQ(passOK(req), (ApplianceRestockSyncResult{3, 2, 1}));
  EXPECT_EQ(note("Home.md"),
            "# Shopping List\n\n- [ ] Dishwasher salt\n- [ ] Dishwasher tabs\n- [ ] Refill water tank — Kitchen\n");
}

TEST_F(SmartHomeTest, ConcurrentPassesDoubleNoLine) {
  connectClouds();
  constexpr int kPasses = 6;
  std::atomic<int> shopping{0}, maintenance{0}, failures{0};
  std::vector<std::thread> passes;
  for (int i = 0; i < kPasses; ++i) {
    passes.emplace_back([&] {
      auto r = pass();
      // Failures are counted here and checked after the join. The cast to void lets a lambda
      // without a result count and return in one statement.
      if (!r) return void(++failures);
      shopping += r->shoppingAdded;
      maintenance += r->maintenanceAdded;
    });
  }
  for (auto& t : passes) t.join();
  EXPECT_EQ(failures, 0);
  // Sums over all six passes: one adds everything and the other five find the lines already open.
  // Passes deciding at the same time could push these totals higher.
  EXPECT_EQ(shopping, 2);
  EXPECT_EQ(maintenance, 1);
  EXPECT_EQ(note("Shopping List.md"), kShoppingFirst);
  EXPECT_EQ(note("Home Maintenance.md"), kMaintenanceFirst);
}

TEST_F(SmartHomeTest, AUserSaveBetweenTheReadAndTheWriteIsKept) {
  connectClouds();
  ASSERT_TRUE(files_.WriteFile(vault_ / "Shopping List.md", "# Shopping List\n\n- [ ] bread\n"));
  std::atomic<int> pauses{0};
  rebuild([&](SmartHomeDeps& d) {
    d.beforeNoteWrite = [&](const fs::path& p) {
      // The user's save lands after the pass has read the note, so its conditional write no longer
      // matches and it must read again. It happens only once, on the first attempt, so the retry
      // can succeed. The name is tested first, so the maintenance note never uses up the pause.
      if (p.filename() == "Shopping List.md" && pauses++ == 0) {
        ASSERT_TRUE(files_.WriteFile(p, "# Shopping List\n\n- [ ] bread\n- [ ] milk\n"));
      }
    };
  });
  EXPECT_EQ(passOK(), (ApplianceRestockSyncResult{3, 2, 1}));
  EXPECT_EQ(note("Shopping List.md"),
            "# Shopping List\n\n- [ ] bread\n- [ ] milk\n- [ ] Dishwasher salt\n- [ ] Dishwasher tabs\n");
}

TEST_F(SmartHomeTest, BrowserSignInTurnsTheSwitchOnAndUsesTheLANForAnHTTPAddress) {
  setSwitch(false);
  // The token connect refuses while the switch is off; only the browser sign-in below turns it on.
  ASSERT_TRUE(connector_->SyncHubHomeAssistantConnect(ctx_, {kHABase, "ha-long-1", true}).error().Is(
      vault::ErrIntegrationOff));
  // The trailing slash is dropped, as the opened address below has a single slash before auth.
  auto s = connector_->SyncHubHomeAssistantSignIn(ctx_, std::string(kHABase) + "/");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_TRUE(s->enabled);
  EXPECT_TRUE(integrations_.integrationEnabled("smartHome"));
  EXPECT_TRUE(s->homeAssistantConnected);
  EXPECT_TRUE(s->homeAssistantAllowLan);
  EXPECT_EQ(s->homeAssistantLocationName, "Home");
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_TRUE(opened_[0].starts_with(std::string(kHABase) + "/auth/authorize?client_id=http%3A%2F%2F127.0.0.1%3A"));
  ASSERT_FALSE(dialled_.empty());
  // The dial logs addresses before rerouting them to loopback, so this shows that the client asked
  // for the LAN address and nothing else.
  for (const auto& d : dialled_) EXPECT_EQ(d, "192.168.1.20:8123");
}

}  // namespace
}  // namespace zz::app
