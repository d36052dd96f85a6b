/*
 * Lists the devices of a SmartThings account and turns their status readings into consumable
 * alerts. Connect checks a token by listing devices, and the credentials it returns carry the
 * device count that Status reports. Later calls load the stored token and list the devices afresh.
 * When polling, a collector is given that list and a callback that fetches one device's status,
 * decodes it into Main and applies the alert rules.
 */
#include "internal/synchub/connectors/smartthings/smartthings.h"

#include "base/text.h"
#include "internal/synchub/appliances/json_read.h"

namespace zz::synchub::connectors::smartthings {

using appliances::ConsumableAlert;

namespace {

// The readings of the main component the alert rules use.
struct Main {
  // Stays empty when the device does not report the reading, and alertWord treats empty as no
  // alert.
  std::string waterFilterStatus, filterStatus, tubCleanStatus, lintFilterStatus;
  // Optional, so a missing reading differs from zero: a battery at 0 raises an alert, an absent
  // one does not.
  std::optional<double> waterFilterUsage, cyclesSinceClean, battery;
};

// Runs `read` over the reading capability.attribute of the component.
void reading(jsonio::Reader& main, const char* capability, const char* attribute,
             const std::function<void(jsonio::Reader&)>& read) {
  // Capabilities hold attributes, and attributes hold the value, hence two nested objects. The
  // battery level, for example, sits at components.main.battery.battery.value.
  appliances::WithObject(main, capability, capability,
                         [&](jsonio::Reader& cap) { appliances::WithObject(cap, attribute, attribute, read); });
}

void text(jsonio::Reader& main, const char* capability, const char* attribute, std::string& out) {
  reading(main, capability, attribute, [&](jsonio::Reader& r) { r.Str("value", out); });
}

void number(jsonio::Reader& main, const char* capability, const char* attribute, std::optional<double>& out) {
  reading(main, capability, attribute, [&](jsonio::Reader& r) { out = appliances::OptNum(r, "value"); });
}

Result<> decodeStatus(std::string_view body, Main& m) {
  return appliances::DecodeJSON(body, "device status", [&](jsonio::Reader& r) {
    appliances::WithObject(r, "components", "components", [&](jsonio::Reader& comps) {
      appliances::WithObject(comps, "main", "main", [&](jsonio::Reader& main) {
        text(main, "custom.waterFilter", "waterFilterStatus", m.waterFilterStatus);
        number(main, "custom.waterFilter", "waterFilterUsage", m.waterFilterUsage);
        text(main, "filterStatus", "filterStatus", m.filterStatus);
        text(main, "samsungce.drumClean", "tubCleanStatus", m.tubCleanStatus);
        number(main, "samsungce.drumClean", "cyclesSinceClean", m.cyclesSinceClean);
        text(main, "samsungce.dryerLintFilter", "lintFilterStatus", m.lintFilterStatus);
        number(main, "battery", "battery", m.battery);
      });
    });
  });
}

// Appends to out as it reads, so a failed decode can leave some devices behind; list drops them by
// returning the error instead.
Result<> decodeList(std::string_view body, std::vector<Device>& out) {
  return appliances::DecodeJSON(body, "device list", [&](jsonio::Reader& r) {
    appliances::EachObject(r, "items", "device", [&](jsonio::Reader& d) {
      Device x;
      d.Str("deviceId", x.DeviceID);
      d.Str("name", x.Name);
      d.Str("label", x.Label);
      d.Str("manufacturerName", x.ManufacturerName);
      // The ID is only trimmed, not run through SanitizeLabel, because it later forms part of the
      // status URL.
      x.DeviceID = std::string(base::TrimSpace(x.DeviceID));
      x.Name = appliances::SanitizeLabel(x.Name);
      x.Label = appliances::SanitizeLabel(x.Label);
      x.ManufacturerName = appliances::SanitizeLabel(x.ManufacturerName);
      out.push_back(std::move(x));
    });
  });
}

// Compares the whole trimmed word without regard to case: " Replace " matches, "replace soon" does
// not.
bool alertWord(std::string_view s) {
  const std::string t = base::ToLower(base::TrimSpace(s));
  for (const char* w : {"low", "alert", "clean", "needed", "overdue", "replace", "abnormal"}) {
    if (t == w) return true;
  }
  return false;
}

// Yields at most three alerts, since the readings are grouped by the chore they call for: two
// signs of a worn water filter still make one alert.
std::vector<ConsumableAlert> alertsOf(const Device& d, const Main& m, base::SysTime now) {
  const std::string name = d.DisplayName();
  std::vector<ConsumableAlert> out;
  auto add = [&](std::string title, const char* category) {
    out.push_back({kProvider, d.DeviceID, name, std::move(title), category, true, now});
  };
  // Either a status word or the number is enough. The limit is inclusive: usage 90 alerts, 89 does
  // not. The optional is tested before it is dereferenced.
  if (alertWord(m.waterFilterStatus) || alertWord(m.filterStatus) ||
      (m.waterFilterUsage && *m.waterFilterUsage >= 90)) {
    add("Replacement water filter", "shopping");
  }
  // Drum and lint filter share one alert; 30 cycles trigger it, 29 do not.
  if (alertWord(m.tubCleanStatus) || alertWord(m.lintFilterStatus) ||
      (m.cyclesSinceClean && *m.cyclesSinceClean >= 30)) {
    add("Run drum/filter maintenance — " + name, "maintenance");
  }
  // Here low values alert: 20 does, 21 does not.
  if (m.battery && *m.battery <= 20) add("Replace battery — " + name, "maintenance");
  return out;
}

}  // namespace

void to_json(Json& j, const Credentials& c) {
  j = Json{{"accessToken", c.AccessToken}};
  // A zero count is left out of the JSON, so a record without deviceCount is valid and stands for
  // 0.
  if (c.DeviceCount != 0) j["deviceCount"] = c.DeviceCount;
}

void readRecord(jsonio::Reader& r, Credentials& c) {
  r.Str("accessToken", c.AccessToken);
  r.Int("deviceCount", c.DeviceCount);
}

// Falls back from label to name to ID, so the text is empty only when all three are.
std::string Device::DisplayName() const {
  if (!Label.empty()) return Label;
  if (!Name.empty()) return Name;
  return DeviceID;
}

std::string DefaultBaseURL() { return ZZ_SMARTTHINGS_API_URL; }

// A null store is replaced by the keyring-backed one, so callers may pass nothing for the default.
Service::Service(std::shared_ptr<appliances::CredentialStore<Credentials>> store,
                 std::shared_ptr<platform::HttpClient> client, std::string_view baseURL)
    : appliances::CloudClient<Credentials>(appliances::NewCloudClient<Credentials>(
          store ? std::move(store) : std::make_shared<KeyringCredentialStore>(), std::move(client), baseURL)) {}

Result<std::vector<Device>> Service::list(const Context& ctx, const std::string& token) {
  std::vector<Device> out;
  TRY(appliances::DoBearerGet(
      ctx, *Client, [&](std::string_view body) { return decodeList(body, out); }, BaseURL + "/devices", token, {},
      kLabel));
  return out;
}

// ConnectWith receives the error texts and a callback that turns a token into credentials. The
// callback lists the devices, so a token that cannot do that yields an error, while an account
// with no devices is accepted with count 0.
Result<Credentials> Service::Connect(const Context& ctx, std::string_view accessToken) {
  return ConnectWith(accessToken, "smartthings access token is required", "verify SmartThings account",
                     [&](const std::string& token) -> Result<Credentials> {
                       const auto found = TRY(list(ctx, token));
                       return Credentials{token, static_cast<int>(found.size())};
                     });
}

std::pair<bool, int> Service::Status() const {
  return CountStatus([](const Credentials& c) { return c.DeviceCount; });
}

Result<std::vector<Device>> Service::ListDevices(const Context& ctx) {
  const Credentials c = TRY(Store->Load());
  return list(ctx, c.AccessToken);
}

// Both the token and the device list must be obtained before polling starts; a failure in either
// ends the call without alerts.
Result<std::vector<ConsumableAlert>> Service::PollConsumableAlerts(const Context& ctx) {
  const Credentials c = TRY(Store->Load());
  const std::vector<Device> found = TRY(list(ctx, c.AccessToken));
  appliances::DeviceAlertCollector<Device> collector;
  collector.InvalidIDErr = &ErrInvalidDeviceID;
  collector.IDOf = [](const Device& d) { return d.DeviceID; };
  // Captures c and this by reference, so the collector must not outlive this call.
  collector.FetchAlerts = [&](const Context& cx, const Device& d,
                              base::SysTime now) -> Result<std::vector<ConsumableAlert>> {
    // A fresh Main for each device keeps one device's readings from raising alerts for the next.
    Main m;
    TRY(appliances::DoBearerGet(
        cx, *Client, [&](std::string_view body) { return decodeStatus(body, m); },
        BaseURL + "/devices/" + d.DeviceID + "/status", c.AccessToken, {}, kLabel));
    return alertsOf(d, m, now);
  };
  return collector.Collect(ctx, found);
}

}  // namespace zz::synchub::connectors::smartthings
