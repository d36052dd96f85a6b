/*
 * Turns the replies of the LG ThinQ cloud into devices and consumable alerts. Connect tries a
 * token by listing the devices with the service's current country. ListDevices and
 * PollConsumableAlerts load the stored record first and use the country in it instead. A poll
 * lists the devices, fetches the state of each through the collector and maps it to alerts with
 * alertsOf.
 */
#include "internal/synchub/connectors/lgthinq/lgthinq.h"

#include <re2/re2.h>

#include "base/text.h"
#include "internal/randhex/randhex.h"
#include "internal/synchub/appliances/json_read.h"

namespace zz::synchub::connectors::lgthinq {

using appliances::ConsumableAlert;

namespace {

bool validCountry(std::string_view c) {
  // SetCountry capitalises before asking, but headers passes the stored text as it is, so a stored
  // "de" fails here.
  static const re2::RE2 re("^[A-Z]{2}$");
  return re2::RE2::FullMatch(c, re);
}

// The members of a device state the alert rules read; absent ones are
// empty, 0 or missing.
struct State {
  std::string waterFilterState, waterFilter, tubCleanState, lintFilter, batteryState;
  // Optional keeps a reported 0 apart from a missing member: a battery level of 0 must raise an
  // alert, a missing level must not.
  std::optional<int> remainPercent, batteryLevelNested, batteryLevel;
  int tclCount = 0, cycleCount = 0;
};

// The nested readers write straight into s, so a failed decode can leave it half filled; the
// caller returns the error and drops it.
Result<> decodeState(std::string_view body, State& s) {
  return appliances::DecodeJSON(body, "device state", [&](jsonio::Reader& r) {
    appliances::WithObject(r, "response", "response", [&](jsonio::Reader& st) {
      appliances::WithObject(st, "waterFilterInfo", "waterFilterInfo", [&](jsonio::Reader& w) {
        w.Str("waterFilterState", s.waterFilterState);
        s.remainPercent = appliances::OptInt(w, "remainPercent");
      });
      st.Str("waterFilter", s.waterFilter);
      st.Int("tclCount", s.tclCount);
      st.Int("cycleCount", s.cycleCount);
      st.Str("tubCleanState", s.tubCleanState);
      st.Str("lintFilter", s.lintFilter);
      appliances::WithObject(st, "battery", "battery",
                             [&](jsonio::Reader& b) { s.batteryLevelNested = appliances::OptInt(b, "level"); });
      // Kept apart from battery.level, so that neither reading overwrites the other; either one
      // can raise the alert.
      s.batteryLevel = appliances::OptInt(st, "batteryLevel");
      st.Str("batteryState", s.batteryState);
    });
  });
}

Result<> decodeList(std::string_view body, std::vector<Device>& out) {
  return appliances::DecodeJSON(body, "device list", [&](jsonio::Reader& r) {
    appliances::EachObject(r, "response", "device", [&](jsonio::Reader& d) {
      Device x;
      std::string alias, infoAlias;
      d.Str("deviceId", x.DeviceID);
      d.Str("alias", alias);
      appliances::WithObject(d, "deviceInfo", "deviceInfo", [&](jsonio::Reader& info) {
        info.Str("alias", infoAlias);
        info.Str("deviceType", x.DeviceType);
        info.Str("modelName", x.ModelName);
      });
      // Only trimmed, not passed through SanitizeLabel like the labels below, because the
      // identifier goes into the state URL.
      x.DeviceID = std::string(base::TrimSpace(x.DeviceID));
      x.Alias = appliances::SanitizeLabel(alias);
      // The fallback looks at the cleaned alias, so an alias of one space also gives way to
      // deviceInfo.alias.
      if (x.Alias.empty()) x.Alias = appliances::SanitizeLabel(infoAlias);
      x.DeviceType = appliances::SanitizeLabel(x.DeviceType);
      x.ModelName = appliances::SanitizeLabel(x.ModelName);
      out.push_back(std::move(x));
    });
  });
}

// Compares the whole word, without regard to case or outer spaces: " replace " matches, "LOWISH"
// and "clean soon" do not. An absent member is empty and matches nothing.
bool alertToken(std::string_view s) {
  const std::string t = base::ToUpper(base::TrimSpace(s));
  for (const char* w : {"LOW", "ALERT", "CLEAN", "EMPTY", "NEEDED", "OVERDUE", "REPLACE"}) {
    if (t == w) return true;
  }
  return false;
}

// Gives at most one alert for each need, however many readings point to it, in the fixed order
// water filter, tub or filter clean, battery.
std::vector<ConsumableAlert> alertsOf(const Device& d, const State& s, base::SysTime now) {
  const std::string name = d.DisplayName();
  std::vector<ConsumableAlert> out;
  auto add = [&](std::string title, const char* category) {
    // The values are positional and must follow the field order of ConsumableAlert; true fills
    // Low.
    out.push_back({kProvider, d.DeviceID, name, std::move(title), category, true, now});
  };
  // The limit is inclusive: 10 percent left raises the alert, 11 does not.
  if (alertToken(s.waterFilterState) || alertToken(s.waterFilter) || (s.remainPercent && *s.remainPercent <= 10)) {
    add("LG replacement water filter", "shopping");
  }
  if (s.tclCount >= 30 || s.cycleCount >= 30 || alertToken(s.tubCleanState) || alertToken(s.lintFilter)) {
    add("Run tub/filter clean — " + name, "maintenance");
  }
  // Both levels are tested for presence before they are read. 20 raises the alert, 21 does not.
  if (alertToken(s.batteryState) || (s.batteryLevelNested && *s.batteryLevelNested <= 20) ||
      (s.batteryLevel && *s.batteryLevel <= 20)) {
    add("Replace battery — " + name, "maintenance");
  }
  return out;
}

}  // namespace

void to_json(Json& j, const Credentials& c) {
  j = Json{{"accessToken", c.AccessToken}};
  if (!c.CountryCode.empty()) j["countryCode"] = c.CountryCode;
  if (c.DeviceCount != 0) j["deviceCount"] = c.DeviceCount;
}

void readRecord(jsonio::Reader& r, Credentials& c) {
  r.Str("accessToken", c.AccessToken);
  r.Str("countryCode", c.CountryCode);
  r.Int("deviceCount", c.DeviceCount);
}

std::string Device::DisplayName() const {
  if (!Alias.empty()) return Alias;
  if (!ModelName.empty()) return ModelName;
  return DeviceID;
}

std::string DefaultBaseURL() { return ZZ_LGTHINQ_API_URL; }

// A null store selects the keyring one, with its default session.
Service::Service(std::shared_ptr<appliances::CredentialStore<Credentials>> store,
                 std::shared_ptr<platform::HttpClient> client, std::string_view baseURL)
    : appliances::CloudClient<Credentials>(appliances::NewCloudClient<Credentials>(
          store ? std::move(store) : std::make_shared<KeyringCredentialStore>(), std::move(client), baseURL)),
      random_(randhex::Generate) {}

Result<> Service::SetCountry(std::string_view code) {
  std::string c = base::ToUpper(base::TrimSpace(code));
  // Checked before the lock is taken, so a bad code never reaches country_. The message quotes the
  // text as given, not the trimmed form.
  if (!validCountry(c)) return Errorf("invalid LG ThinQ country code {}", Quote(code));
  std::lock_guard lock(mu_);
  country_ = std::move(c);
  return {};
}

std::string Service::Country() const {
  std::lock_guard lock(mu_);
  // The copy is made while the lock is held; a reference would be read after its release.
  return country_;
}

// random_ is not covered by mu_, so set it only while no request is running.
void Service::SetRandomForTest(std::function<Result<std::string>(std::size_t)> random) { random_ = std::move(random); }

// Called once for each request, so each draws its own message id. A country that is empty or
// malformed in the stored record is sent as "US".
std::map<std::string, std::string> Service::headers(const std::string& country) const {
  // 11 random bytes become 22 hex digits.
  auto id = random_(11);
  return {{"x-client-id", kClientID},
          {"x-country", validCountry(country) ? country : "US"},
          {"x-message-id", id ? *id : kFallbackMessageID}};
}

// Takes the country from c and not from country_, so Connect can pass a record that is not stored
// yet.
Result<std::vector<Device>> Service::list(const Context& ctx, const Credentials& c) const {
  std::vector<Device> out;
  TRY(appliances::DoBearerGet(
      ctx, *Client, [&](std::string_view body) { return decodeList(body, out); }, BaseURL + "/devices", c.AccessToken,
      {}, kLabel, headers(c.CountryCode)));
  return out;
}

Result<Credentials> Service::Connect(const Context& ctx, std::string_view accessToken) {
  return ConnectWith(accessToken, "lg ThinQ personal access token is required", "verify LG ThinQ account",
                     [&](const std::string& token) -> Result<Credentials> {
                       Credentials c{token, Country(), 0};  // the country is read once for the call
                       // Listing is the check of the token: a refusal leaves through TRY before a
                       // record is returned. An empty list is accepted here and counts 0.
                       c.DeviceCount = static_cast<int>(TRY(list(ctx, c)).size());
                       return c;
                     });
}

std::pair<bool, int> Service::Status() const {
  // The number saved by Connect, so devices added since then do not show in it.
  return CountStatus([](const Credentials& c) { return c.DeviceCount; });
}

Result<std::vector<Device>> Service::ListDevices(const Context& ctx) {
  const Credentials c = TRY(Store->Load());
  return list(ctx, c);
}

Result<std::vector<ConsumableAlert>> Service::PollConsumableAlerts(const Context& ctx) {
  // Loaded once, so all requests of a poll carry the same token and country even if Connect
  // replaces the record meanwhile.
  const Credentials c = TRY(Store->Load());
  const std::vector<Device> found = TRY(list(ctx, c));
  appliances::DeviceAlertCollector<Device> collector;
  // Reported for an identifier such as "dev/1", which would change the path that FetchAlerts
  // builds.
  collector.InvalidIDErr = &ErrInvalidDeviceID;
  collector.IDOf = [](const Device& d) { return d.DeviceID; };
  collector.FetchAlerts = [&](const Context& cx, const Device& d,
                              base::SysTime now) -> Result<std::vector<ConsumableAlert>> {
    // A fresh State for each device, so that members absent from one reply cannot keep the values
    // of another.
    State s;
    TRY(appliances::DoBearerGet(
        cx, *Client, [&](std::string_view body) { return decodeState(body, s); },
        BaseURL + "/devices/" + d.DeviceID + "/state", c.AccessToken, {}, kLabel, headers(c.CountryCode)));
    return alertsOf(d, s, now);
  };
  return collector.Collect(ctx, found);
}

}  // namespace zz::synchub::connectors::lgthinq
