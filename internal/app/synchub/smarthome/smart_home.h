#pragma once
// The sync hub's smart home in the application: Home Assistant (a pasted
// token or the browser sign-in, and discovery on the local network) and
// the three appliance clouds (Home Connect, SmartThings, LG ThinQ), their
// status, and the restock pass, which asks every connected service for
// consumable alerts, lets the restock ledger choose the new ones and adds
// them as unchecked lines to the shopping and the maintenance note.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/pool.h"
#include "base/timefmt.h"
#include "internal/app/host/host.h"
#include "internal/app/synchub/connector.h"
#include "internal/app/vault/ports.h"
#include "internal/synchub/connectors/homeassistant/homeassistant.h"
#include "internal/synchub/connectors/homeconnect/homeconnect.h"
#include "internal/synchub/connectors/lgthinq/lgthinq.h"
#include "internal/synchub/connectors/smartthings/smartthings.h"
#include "internal/vault/file_service.h"
#include "internal/vault/integrations.h"

namespace zz::app {

namespace homeassistant = synchub::connectors::homeassistant;
namespace homeconnect = synchub::connectors::homeconnect;
namespace lgthinq = synchub::connectors::lgthinq;
namespace smartthings = synchub::connectors::smartthings;

// An absent connector reads as not connected, 0 and empty texts.
struct SmartHomeStatus {
  bool enabled = false;
  bool homeAssistantConnected = false;
  std::string homeAssistantBaseUrl;
  bool homeAssistantAllowLan = false;
  std::string homeAssistantLocationName;
  bool homeConnectConnected = false;
  int homeConnectApplianceCount = 0;
  bool smartThingsConnected = false;
  int smartThingsDeviceCount = 0;
  bool lgThinQConnected = false;
  int lgThinQDeviceCount = 0;
};
void to_json(Json& j, const SmartHomeStatus& s);

struct LGThinQConnectRequest {
  std::string accessToken;
  std::string countryCode;  // may be empty
};
void from_json(const Json& j, LGThinQConnectRequest& r);

struct HomeAssistantConnectRequest {
  std::string baseUrl;
  std::string accessToken;
  bool allowHomeHubLan = false;
};
void from_json(const Json& j, HomeAssistantConnectRequest& r);

struct ApplianceRestockSyncRequest {
  std::vector<std::string> homeAssistantEntityIds;
  std::string shoppingNoteRelPath;     // blank: "Shopping List.md"
  std::string maintenanceNoteRelPath;  // blank: "Home Maintenance.md"
};
void from_json(const Json& j, ApplianceRestockSyncRequest& r);

struct ApplianceRestockSyncResult {
  int observedAlerts = 0;
  int shoppingAdded = 0;
  int maintenanceAdded = 0;
  bool operator==(const ApplianceRestockSyncResult&) const = default;
};
void to_json(Json& j, const ApplianceRestockSyncResult& r);

inline constexpr const char* kDefaultShoppingNote = "Shopping List.md";
inline constexpr const char* kDefaultMaintenanceNote = "Home Maintenance.md";
inline constexpr const char* kShoppingHeading = "Shopping List";
inline constexpr const char* kMaintenanceHeading = "Home Maintenance";
// How long an item the user checked off stays off while its appliance
// still reports it.
inline constexpr std::chrono::hours kRestockCooldown{24};
// Where discovery looks: the two addresses a fresh installation answers on.
const std::vector<std::string>& homeAssistantDiscoveryCandidates();

struct SmartHomeDeps {
  vault::FileService* files = nullptr;
  vault::IntegrationsService* integrations = nullptr;
  // Any of them may be null ("… connector is unavailable").
  std::shared_ptr<homeassistant::Service> homeAssistant;
  std::shared_ptr<homeconnect::Service> homeConnect;
  std::shared_ptr<smartthings::Service> smartThings;
  std::shared_ptr<lgthinq::Service> lgThinQ;
  // Opens the browser sign-in's page (the shell's URL opener).
  homeassistant::BrowserOpener openBrowser;
  // Empty: the system clock.
  std::function<SysTime()> now;
  // A test seam: called between a note's read and its conditional write.
  std::function<void(const std::filesystem::path& note)> beforeNoteWrite;
};

class SmartHomeConnector final : public SyncHubConnector {
 public:
  explicit SmartHomeConnector(SmartHomeDeps deps) : d_(std::move(deps)) {}
  // The four connectors over the host's credential store and the egress
  // guard's clients (the test peer's fake when there is one); the sign-in
  // opens pages with the host's URL opener.
  SmartHomeConnector(Host& host, const VaultPorts& vault);

  std::string name() const override { return "smart_home"; }
  void bind(bridge::Registry& app, SyncHub& hub) override;

  // Never fails, whatever the switch says.
  SmartHomeStatus SyncHubGetSmartHomeStatus();
  Result<SmartHomeStatus> SyncHubHomeConnectConnect(const Context& ctx, std::string accessToken);
  Result<> SyncHubHomeConnectDisconnect();
  Result<SmartHomeStatus> SyncHubSmartThingsConnect(const Context& ctx, std::string accessToken);
  Result<> SyncHubSmartThingsDisconnect();
  Result<SmartHomeStatus> SyncHubLGThinQConnect(const Context& ctx, LGThinQConnectRequest req);
  Result<> SyncHubLGThinQDisconnect();
  Result<SmartHomeStatus> SyncHubHomeAssistantConnect(const Context& ctx, HomeAssistantConnectRequest req);
  std::vector<std::string> SyncHubHomeAssistantDiscover(const Context& ctx);
  // Turns the smart-home switch on when it is off, then signs in through
  // the browser (with LAN access when the address needs it).
  Result<SmartHomeStatus> SyncHubHomeAssistantSignIn(const Context& ctx, std::string baseURL);
  Result<> SyncHubHomeAssistantDisconnect(const Context& ctx);
  // One pass at a time: a second waits for the first (or until its context
  // ends).
  Result<ApplianceRestockSyncResult> SyncHubPollAppliancesToShopping(const Context& ctx,
                                                                     ApplianceRestockSyncRequest req);

 private:
  Result<> switchOn();
  SysTime now() const;
  Result<std::vector<synchub::appliances::ConsumableAlert>> collectConnectedApplianceAlerts(
      const Context& ctx, const std::vector<std::string>& entityIDs);
  // Adds the titles that have no open line yet as unchecked lines under
  // heading; nothing is written when nothing changes.
  Result<> appendUncheckedChecklistItems(const std::filesystem::path& note, std::string_view shown,
                                         std::string_view heading, const std::vector<std::string>& titles);

  SmartHomeDeps d_;
  // Held for a whole restock pass, across its requests, so that passes
  // never decide against each other's ledger or notes. Taken before any
  // other lock of a pass.
  base::ContextMutex passMu_;
};

// The unchecked items' titles of each note, in note order, the first
// note's first.
std::vector<std::string> collectOpenChecklistTitles(const std::vector<std::string_view>& notes);

}  // namespace zz::app
