/*
 * Connects four smart home services to the app and turns their consumable alerts into unchecked
 * checklist lines in vault notes. The token connects and the poll refuse to run while the
 * smartHome switch is off, sign-in sees to the switch itself, and status, discovery and
 * disconnects don't ask for it. A poll gathers alerts from the connected services, reads the
 * titles still open in the target notes, lets a ledger kept in the vault's meta directory pick
 * among them, and merges the picked titles into one or two notes. One mutex keeps polls from
 * overlapping. A service may be absent, and the methods test for that before using it.
 */
#include "internal/app/synchub/smarthome/smart_home.h"

#include <tuple>

#include "base/text.h"
#include "internal/app/synchub/egress.h"
#include "internal/app/synchub/hub.h"
#include "internal/app/synchub/note_merge.h"
#include "internal/app/synchub/provision.h"
#include "internal/bridge/bridge.h"
#include "internal/synchub/appliances/ledger.h"
#include "internal/synchub/checklists/checklists.h"
#include "internal/vault/atomic.h"
#include "internal/vault/guards.h"
#include "internal/vault/note_target.h"

namespace zz::app {

namespace appliances = synchub::appliances;
namespace checklists = synchub::checklists;
using appliances::ConsumableAlert;

// The keys are spelled out by hand, so renaming a struct field doesn't change the JSON. A new
// field has to be added here as well, or it never reaches the reader.
void to_json(Json& j, const SmartHomeStatus& s) {
  j = Json{{"enabled", s.enabled},
           {"homeAssistantConnected", s.homeAssistantConnected},
           {"homeAssistantBaseUrl", s.homeAssistantBaseUrl},
           {"homeAssistantAllowLan", s.homeAssistantAllowLan},
           {"homeAssistantLocationName", s.homeAssistantLocationName},
           {"homeConnectConnected", s.homeConnectConnected},
           {"homeConnectApplianceCount", s.homeConnectApplianceCount},
           {"smartThingsConnected", s.smartThingsConnected},
           {"smartThingsDeviceCount", s.smartThingsDeviceCount},
           {"lgThinQConnected", s.lgThinQConnected},
           {"lgThinQDeviceCount", s.lgThinQDeviceCount}};
}

namespace {

// A missing key and an explicit null both give an empty string, so the readers below can't tell an
// absent field from a blank one.
std::string text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? std::string() : it->get<std::string>();
}

}  // namespace

void from_json(const Json& j, LGThinQConnectRequest& r) {
  r.accessToken = text(j, "accessToken");
  r.countryCode = text(j, "countryCode");
}

void from_json(const Json& j, HomeAssistantConnectRequest& r) {
  r.baseUrl = text(j, "baseUrl");
  r.accessToken = text(j, "accessToken");
  auto lan = j.find("allowHomeHubLan");
  // LAN access has to be asked for: an absent or null field means false. The end test must come
  // first, as the iterator can't be followed otherwise.
  r.allowHomeHubLan = lan != j.end() && !lan->is_null() && lan->get<bool>();
}

void from_json(const Json& j, ApplianceRestockSyncRequest& r) {
  // The ids are assigned only when present, so without this reset a reused request would keep the
  // list from an earlier parse.
  r = ApplianceRestockSyncRequest{};
  if (auto ids = j.find("homeAssistantEntityIds"); ids != j.end() && !ids->is_null()) {
    r.homeAssistantEntityIds = ids->get<std::vector<std::string>>();
  }
  r.shoppingNoteRelPath = text(j, "shoppingNoteRelPath");
  r.maintenanceNoteRelPath = text(j, "maintenanceNoteRelPath");
}

void to_json(Json& j, const ApplianceRestockSyncResult& r) {
  j = Json{{"observedAlerts", r.observedAlerts},
           {"shoppingAdded", r.shoppingAdded},
           {"maintenanceAdded", r.maintenanceAdded}};
}

const std::vector<std::string>& homeAssistantDiscoveryCandidates() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<std::string> candidates{"http://homeassistant.local:8123", "http://homeassistant:8123"};
  return candidates;
}

std::vector<std::string> collectOpenChecklistTitles(const std::vector<std::string_view>& notes) {
  std::vector<std::string> out;
  for (std::string_view note : notes) {
    for (auto& item : checklists::Parse(note)) {
      // Ticked items are skipped, so a title counts as open only while its box is unchecked.
      // Titles are moved into strings of their own, so the result doesn't depend on the note
      // texts. The same title open in two notes appears twice.
      if (!item.Completed) out.push_back(std::move(item.Title));
    }
  }
  return out;
}

namespace {

// With the sync hub's test peer, Home Assistant goes to the fake as the
// clouds do: every name resolves to one public address whose connections
// reach the fake's TLS port, trusting its certificate authority.
homeassistant::ClientBuilder homeAssistantClients(const TestPeers& peers) {
  const TestPeer* fake = peers.find(kSyncHubPeer);
  // Without the test peer the builder stays empty and none of the seams below are installed.
  if (!fake) return {};
  homeassistant::ClientSeams seams;
  seams.lookup = [](const Context&, const std::string&) -> Result<std::vector<base::IPAddr>> {
    return std::vector<base::IPAddr>{*base::IPAddr::Parse("151.101.1.69")};
  };
  seams.dial = [port = fake->port](const std::string&, int) -> Result<std::pair<std::string, int>> {
    return std::pair<std::string, int>{"127.0.0.1", port};
  };
  seams.caFile = fake->caFile;
  // The seams are captured by value because the builder is called after this function has returned
  // and its locals are gone.
  return [seams](const std::string& baseURL, bool allowLAN) {
    return homeassistant::buildHTTPClientWithSeams(baseURL, allowLAN, seams);
  };
}

// Builds the four services on credential stores over the host's secrets. The three cloud services
// get the connector HTTP client, while Home Assistant has its own client builder, because its
// address is chosen by the user and may be on the LAN.
SmartHomeDeps hostDeps(Host& host, const VaultPorts& vault) {
  SmartHomeDeps d;
  d.files = vault.files;
  d.integrations = vault.integrations;
  homeassistant::Service::Options ha;
  ha.store = std::make_shared<homeassistant::KeyringCredentialStore>(host.secrets());
  ha.clientBuild = homeAssistantClients(host.peers());
  d.homeAssistant = std::make_shared<homeassistant::Service>(std::move(ha));
  d.homeConnect = std::make_shared<homeconnect::Service>(
      std::make_shared<homeconnect::KeyringCredentialStore>(host.secrets()), connectorHTTPClient(host.peers()));
  d.smartThings = std::make_shared<smartthings::Service>(
      std::make_shared<smartthings::KeyringCredentialStore>(host.secrets()), connectorHTTPClient(host.peers()));
  d.lgThinQ = std::make_shared<lgthinq::Service>(std::make_shared<lgthinq::KeyringCredentialStore>(host.secrets()),
                                                 connectorHTTPClient(host.peers()));
  // Holds the host by reference, so the host must outlive the connector.
  d.openBrowser = [&host](const Context&, const std::string& url) { host.openBrowserURL(url); };
  return d;
}

}  // namespace

SmartHomeConnector::SmartHomeConnector(Host& host, const VaultPorts& vault) : SmartHomeConnector(hostDeps(host, vault)) {}

// The quoted names are what the bridge registers, so renaming a method here doesn't rename it for
// callers.
void SmartHomeConnector::bind(bridge::Registry& app, SyncHub&) {
  app.with(*this)
      .bind("SyncHubGetSmartHomeStatus", &SmartHomeConnector::SyncHubGetSmartHomeStatus)
      .bind("SyncHubHomeConnectConnect", &SmartHomeConnector::SyncHubHomeConnectConnect)
      .bind("SyncHubHomeConnectDisconnect", &SmartHomeConnector::SyncHubHomeConnectDisconnect)
      .bind("SyncHubSmartThingsConnect", &SmartHomeConnector::SyncHubSmartThingsConnect)
      .bind("SyncHubSmartThingsDisconnect", &SmartHomeConnector::SyncHubSmartThingsDisconnect)
      .bind("SyncHubLGThinQConnect", &SmartHomeConnector::SyncHubLGThinQConnect)
      .bind("SyncHubLGThinQDisconnect", &SmartHomeConnector::SyncHubLGThinQDisconnect)
      .bind("SyncHubPollAppliancesToShopping", &SmartHomeConnector::SyncHubPollAppliancesToShopping)
      .bind("SyncHubHomeAssistantConnect", &SmartHomeConnector::SyncHubHomeAssistantConnect)
      .bind("SyncHubHomeAssistantDiscover", &SmartHomeConnector::SyncHubHomeAssistantDiscover)
      .bind("SyncHubHomeAssistantSignIn", &SmartHomeConnector::SyncHubHomeAssistantSignIn)
      .bind("SyncHubHomeAssistantDisconnect", &SmartHomeConnector::SyncHubHomeAssistantDisconnect);
}

// Tests the switch and doesn't change it. A missing integrations service counts as off.
Result<> SmartHomeConnector::switchOn() {
  if (!d_.integrations || !d_.integrations->integrationEnabled("smartHome")) return Error(vault::ErrIntegrationOff);
  return {};
}

// A clock given in the dependencies wins over the system clock, so the restock cooldown can be
// judged at a chosen time.
SysTime SmartHomeConnector::now() const { return d_.now ? d_.now() : std::chrono::system_clock::now(); }

// Takes a fresh snapshot and can't return an error: an absent service just leaves its fields at
// their defaults. The enabled flag is read separately from the connections, so a service can show
// as connected while the switch is off.
SmartHomeStatus SmartHomeConnector::SyncHubGetSmartHomeStatus() {
  SmartHomeStatus s;
  s.enabled = d_.integrations && d_.integrations->integrationEnabled("smartHome");
  if (d_.homeAssistant) {
    const auto ha = d_.homeAssistant->Status();
    s.homeAssistantConnected = ha.Connected;
    s.homeAssistantBaseUrl = ha.BaseURL;
    s.homeAssistantAllowLan = ha.AllowHomeHubLAN;
    s.homeAssistantLocationName = ha.LocationName;
  }
  // The pair is unpacked in order, the connected flag first and then the count.
  if (d_.homeConnect) std::tie(s.homeConnectConnected, s.homeConnectApplianceCount) = d_.homeConnect->Status();
  if (d_.smartThings) std::tie(s.smartThingsConnected, s.smartThingsDeviceCount) = d_.smartThings->Status();
  if (d_.lgThinQ) std::tie(s.lgThinQConnected, s.lgThinQDeviceCount) = d_.lgThinQ->Status();
  return s;
}

Result<SmartHomeStatus> SmartHomeConnector::SyncHubHomeConnectConnect(const Context& ctx, std::string accessToken) {
  // The switch is tested before the token goes anywhere, so a disabled integration never passes it
  // to the service. The other token connects follow the same order.
  TRY(switchOn());
  if (!d_.homeConnect) return Error("home connect connector is unavailable");
  TRY(d_.homeConnect->Connect(ctx, accessToken));
  return SyncHubGetSmartHomeStatus();
}

Result<> SmartHomeConnector::SyncHubHomeConnectDisconnect() {
  // No switch test here, so a connection can still be dropped after the integration is turned off.
  // With no service there is nothing to drop, which counts as success.
  return d_.homeConnect ? d_.homeConnect->Disconnect() : Result<>{};
}

Result<SmartHomeStatus> SmartHomeConnector::SyncHubSmartThingsConnect(const Context& ctx, std::string accessToken) {
  TRY(switchOn());
  if (!d_.smartThings) return Error("smartthings connector is unavailable");
  TRY(d_.smartThings->Connect(ctx, accessToken));
  return SyncHubGetSmartHomeStatus();
}

Result<> SmartHomeConnector::SyncHubSmartThingsDisconnect() {
  return d_.smartThings ? d_.smartThings->Disconnect() : Result<>{};
}

Result<SmartHomeStatus> SmartHomeConnector::SyncHubLGThinQConnect(const Context& ctx, LGThinQConnectRequest req) {
  TRY(switchOn());
  if (!d_.lgThinQ) return Error("lg ThinQ connector is unavailable");
  // The country is set before Connect so that the connection is made with it in place. A blank
  // code skips the step and leaves the current country alone.
  if (!base::TrimSpace(req.countryCode).empty()) TRY(d_.lgThinQ->SetCountry(req.countryCode));
  TRY(d_.lgThinQ->Connect(ctx, req.accessToken));
  return SyncHubGetSmartHomeStatus();
}

Result<> SmartHomeConnector::SyncHubLGThinQDisconnect() { return d_.lgThinQ ? d_.lgThinQ->Disconnect() : Result<>{}; }

Result<SmartHomeStatus> SmartHomeConnector::SyncHubHomeAssistantConnect(const Context& ctx,
                                                                        HomeAssistantConnectRequest req) {
  TRY(switchOn());
  if (!d_.homeAssistant) return Error("home assistant connector is unavailable");
  TRY(d_.homeAssistant->Connect(ctx, req.baseUrl, req.accessToken, req.allowHomeHubLan));
  return SyncHubGetSmartHomeStatus();
}

std::vector<std::string> SmartHomeConnector::SyncHubHomeAssistantDiscover(const Context& ctx) {
  // An absent service gives an empty list, the same answer as finding nothing, since this method
  // has no error to return.
  if (!d_.homeAssistant) return {};
  return d_.homeAssistant->Discover(ctx, homeAssistantDiscoveryCandidates());
}

Result<SmartHomeStatus> SmartHomeConnector::SyncHubHomeAssistantSignIn(const Context& ctx, std::string baseURL) {
  if (!d_.homeAssistant) return Error("home assistant connector is unavailable");
  // Tests only that the service exists instead of calling switchOn, because the next step sees to
  // the switch and a switch that is still off must not stop the sign-in.
  if (!d_.integrations) return Error(vault::ErrIntegrationOff);
  SyncHubProvisionSetResult report;
  // Done before the browser opens, so a failure here ends the call without starting a sign-in. The
  // report is needed for the call and then dropped.
  TRY(ensureIntegrationSwitchOn(*d_.integrations, "smartHome", report, "Smart home"));
  // An opener that does nothing takes the place of a missing one, so SignIn gets something it can
  // call.
  const homeassistant::BrowserOpener open =
      d_.openBrowser ? d_.openBrowser : homeassistant::BrowserOpener([](const Context&, const std::string&) {});
  // LAN access is worked out from the address here, whereas the token connect takes it from the
  // request.
  TRY(d_.homeAssistant->SignIn(ctx, baseURL, homeassistant::NeedsLAN(baseURL), open));
  return SyncHubGetSmartHomeStatus();
}

Result<> SmartHomeConnector::SyncHubHomeAssistantDisconnect(const Context& ctx) {
  return d_.homeAssistant ? d_.homeAssistant->DisconnectContext(ctx) : Result<>{};
}

Result<std::vector<ConsumableAlert>> SmartHomeConnector::collectConnectedApplianceAlerts(
    const Context& ctx, const std::vector<std::string>& entityIDs) {
  // Polls the services one after another, skipping those that are absent or not connected. The
  // first poll that fails ends the call, and alerts already gathered from earlier services are
  // dropped with it, so the caller works from a complete set or none.
  std::vector<ConsumableAlert> all;
  auto add = [&all](std::vector<ConsumableAlert> more) {
    all.insert(all.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };
  // Home Assistant needs entity ids as well as a connection; with an empty list it is passed over
  // without an error.
  if (d_.homeAssistant && !entityIDs.empty() && d_.homeAssistant->Status().Connected) {
    add(TRY(d_.homeAssistant->PollConsumableAlerts(ctx, entityIDs)));
  }
  if (d_.homeConnect && d_.homeConnect->Status().first) add(TRY(d_.homeConnect->PollConsumableAlerts(ctx)));
  if (d_.smartThings && d_.smartThings->Status().first) add(TRY(d_.smartThings->PollConsumableAlerts(ctx)));
  if (d_.lgThinQ && d_.lgThinQ->Status().first) add(TRY(d_.lgThinQ->PollConsumableAlerts(ctx)));
  return all;
}

namespace {

// The titles that have no open line in the text yet, as unchecked items.
std::vector<checklists::Item> missingOpenItems(std::string_view text, const std::vector<std::string>& titles) {
  std::vector<checklists::Item> items;
  for (const auto& t : titles) {
    // A ticked line isn't an open one, so a title whose old line is already done gets a new line.
    if (!checklists::HasOpenItem(text, t)) items.push_back(checklists::Item{0, t, false});
  }
  return items;
}

}  // namespace

Result<> SmartHomeConnector::appendUncheckedChecklistItems(const std::filesystem::path& note, std::string_view shown,
                                                           std::string_view heading,
                                                           const std::vector<std::string>& titles) {
  // Resolved once more right before the write, as every automatic write is.
  const auto target = TRY(vault::requireDestructiveTarget(d_.files->VaultPath(), note));
  TRY(mergeIntoNote(
      *d_.files, target, shown,
      [&](const std::string& current) {
        // Compared with the text the merge hands in, not with the text the poll read earlier. A
        // line added to the note in the meantime is therefore seen and not written twice.
        const auto items = missingOpenItems(current, titles);
        // Handing back the same text tells the merge that there is nothing to change.
        if (items.empty()) return current;
        return checklists::ApplyDesired(current, items, heading).content;
      },
      d_.beforeNoteWrite));
  return {};
}

Result<ApplianceRestockSyncResult> SmartHomeConnector::SyncHubPollAppliancesToShopping(
    const Context& ctx, ApplianceRestockSyncRequest req) {
  TRY(switchOn());
  // A missing file service and a closed vault both end up as an empty path, so the one test below
  // covers both.
  const std::filesystem::path vault = d_.files ? d_.files->VaultPath() : std::filesystem::path();
  if (vault.empty()) return Error("no vault is open");
  std::string shoppingRel(base::TrimSpace(req.shoppingNoteRelPath));
  // A path of blanks only is trimmed to nothing and gets the default too.
  if (shoppingRel.empty()) shoppingRel = kDefaultShoppingNote;
  std::string maintenanceRel(base::TrimSpace(req.maintenanceNoteRelPath));
  if (maintenanceRel.empty()) maintenanceRel = kDefaultMaintenanceNote;
  // Both notes are checked before the lock is taken or a service is asked, so a bad maintenance
  // path fails the call even if no maintenance alert would have come up.
  const auto shoppingNote = TRY(vault::validateUnencryptedVaultNoteTarget(vault, shoppingRel));
  const auto maintenanceNote = TRY(vault::validateUnencryptedVaultNoteTarget(vault, maintenanceRel));

  // Held until the method returns, covering the reads, the ledger and the writes. Without it two
  // polls could both find a title missing and both choose it. The guard must stay a named
  // variable, or the lock would be released at once.
  auto onePass = TRY(passMu_.Lock(ctx));
  const auto alerts = TRY(collectConnectedApplianceAlerts(ctx, req.homeAssistantEntityIds));
  // Leaves with zero counts before the notes are read or the ledger is opened.
  if (alerts.empty()) return ApplianceRestockSyncResult{};

  // Compares the validated paths rather than the request's strings, which may be blank and filled
  // in with defaults.
  const bool oneNote = shoppingNote == maintenanceNote;
  const std::string shoppingText = TRY(vault::readOptionalPlainNote(*d_.files, shoppingNote));
  // The list holds views into the two strings, so both must stay alive and unchanged until the
  // titles are collected. That is why maintenanceText is filled before its view is added.
  std::vector<std::string_view> texts{shoppingText};
  std::string maintenanceText;
  if (!oneNote) {
    maintenanceText = TRY(vault::readOptionalPlainNote(*d_.files, maintenanceNote));
    texts.push_back(maintenanceText);
  }
  // Titles from both notes form one list, so an item open in either note is known to the ledger
  // whichever list the alert belongs to.
  const auto open = collectOpenChecklistTitles(texts);

  const auto meta = TRY(vault::EnsureMetaDir(vault));
  auto ledger = TRY(appliances::NewShoppingDedupLedger((meta / appliances::kLedgerFileName).string()));
  // Takes the alerts, the open titles, the cooldown and the time together; what it returns is what
  // gets written below.
  const auto chosen = TRY(ledger->EvaluateRestockAlerts(alerts, open, kRestockCooldown, now()));

  std::vector<std::string> shopping, maintenance;
  // Only the exact category "maintenance" goes to the maintenance list, and any other value falls
  // to shopping. Three alerts in the categories "maintenance", "filter" and "" give one
  // maintenance title and two shopping titles.
  for (const auto& a : chosen) (a.Category == "maintenance" ? maintenance : shopping).push_back(a.ItemTitle);
  // Counts the alerts seen and the titles chosen, before the merge. Five alerts of which two
  // shopping and one maintenance title are chosen give 5, 2 and 1.
  ApplianceRestockSyncResult result{static_cast<int>(alerts.size()), static_cast<int>(shopping.size()),
                                    static_cast<int>(maintenance.size())};
  if (oneNote) {
    // Both lists in one merge and one write, shopping first, so neither
    // list's lines are lost to the other's write.
    std::vector<std::string> both = shopping;
    both.insert(both.end(), maintenance.begin(), maintenance.end());
    // With one note the maintenance titles go under the shopping heading as well.
    if (!both.empty()) TRY(appendUncheckedChecklistItems(shoppingNote, shoppingRel, kShoppingHeading, both));
    return result;
  }
  // An empty list skips its note altogether. The shopping note goes first, and if its write fails
  // the call ends before the maintenance note is touched.
  if (!shopping.empty()) TRY(appendUncheckedChecklistItems(shoppingNote, shoppingRel, kShoppingHeading, shopping));
  if (!maintenance.empty()) {
    TRY(appendUncheckedChecklistItems(maintenanceNote, maintenanceRel, kMaintenanceHeading, maintenance));
  }
  return result;
}

}  // namespace zz::app
