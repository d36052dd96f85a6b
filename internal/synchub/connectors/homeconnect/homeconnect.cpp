/*
 * Fetches the appliances of a Home Connect account and derives alerts from what they report.
 * Connect tries a token on the appliance list before storing it; later calls load it from the
 * store first and fail there when it holds none. A poll lists the appliances afresh, fetches the
 * status of each, and decodes values and events into one list of entries. An entry becomes an
 * alert when its value is active and its key names a consumable. Nothing is remembered between
 * polls except the stored credential.
 */
#include "internal/synchub/connectors/homeconnect/homeconnect.h"

#include "base/text.h"
#include "internal/synchub/appliances/json_read.h"

namespace zz::synchub::connectors::homeconnect {

using appliances::ConsumableAlert;

namespace {

// One status value or event as the alert rules see it.
struct Entry {
  // Tells which of the fields below holds the value. kOther covers a missing value, null, objects
  // and lists, and is never active.
  enum Kind { kOther, kBool, kNumber, kText } kind = kOther;
  std::string key;
  bool flag = false;
  double number = 0;
  std::string text;
};

// Keeps the key even when there is no value; such an entry stays kOther and drops out in active().
Entry readEntry(jsonio::Reader& r) {
  Entry e;
  r.Str("key", e.key);
  auto v = r.Member("value");
  if (!v) return e;
  using Kind = jsonio::Value::Kind;
  switch (v->kind()) {
    case Kind::kBool:
      e.kind = Entry::kBool;
      e.flag = *v->Bool();
      break;
    case Kind::kInteger:
    case Kind::kUnsigned:
    case Kind::kDouble:
      e.kind = Entry::kNumber;
      e.number = *v->Number();
      break;
    case Kind::kString:
      e.kind = Entry::kText;
      e.text = std::string(*v->String());
      break;
    default: break;  // objects and lists are never active
  }
  return e;
}

// Decides on the value alone, ignoring case and outer blanks. The off test comes first, so
// "Low.Off" is inactive although it contains "low".
bool textActive(std::string_view raw) {
  const std::string t = base::ToLower(base::TrimSpace(raw));
  if (t == "off" || base::HasSuffix(t, ".off")) return false;
  // Whole values, not parts: "full" is inactive, while "nearly empty" goes on to the word search
  // below.
  if (t == "ok" || t == "full" || t == "normal") return false;
  if (base::HasSuffix(t, ".present") || base::HasSuffix(t, ".confirmed")) return true;
  for (const char* word : {"empty", "low", "overdue"}) {
    if (t.find(word) != std::string::npos) return true;
  }
  // Text that matched nothing above, such as "on" or an empty string, is inactive.
  return t == "true";
}

bool active(const Entry& e) {
  switch (e.kind) {
    case Entry::kBool: return e.flag;
    // Zero or less is active: 0 and -2.5 raise an alert, 15 does not.
    case Entry::kNumber: return e.number <= 0;
    case Entry::kText: return textActive(e.text);
    default: return false;
  }
}

// The item title and category of a key, or nothing when it names no
// consumable; the first matching row wins.
std::optional<std::pair<std::string, const char*>> classify(std::string_view rawKey, const std::string& name) {
  // Keys are matched by substring in lower case, so "Dishcare.RinseAidLevel" hits the "rinseaid"
  // row wherever it stands in the key.
  const std::string k = base::ToLower(base::TrimSpace(rawKey));
  auto has = [&](const char* s) { return k.find(s) != std::string::npos; };
  if (has("rinseaid")) return std::pair<std::string, const char*>{"Dishwasher rinse aid", "shopping"};
  if (has("tab") || has("detergent")) return std::pair<std::string, const char*>{"Dishwasher tabs", "shopping"};
  if (has("salt")) return std::pair<std::string, const char*>{"Dishwasher salt", "shopping"};
  if (has("beancontainer") || has("beans")) return std::pair<std::string, const char*>{"Coffee beans", "shopping"};
  // Must stay above the descaler row: "Coffee.WaterTankDescaling" matches both and is meant to be
  // a water-tank reminder.
  if (has("watertank")) return std::pair<std::string, const char*>{"Refill water tank — " + name, "maintenance"};
  if (has("descal") || has("calcnclean")) {
    return std::pair<std::string, const char*>{"Coffee machine descaler", "shopping"};
  }
  return std::nullopt;
}

// Appends to out as it reads, so the list is of use just when decoding succeeds; list() returns
// the error otherwise.
Result<> decodeList(std::string_view body, std::vector<Appliance>& out) {
  return appliances::DecodeJSON(body, "appliance list", [&](jsonio::Reader& r) {
    appliances::WithObject(r, "data", "data", [&](jsonio::Reader& data) {
      appliances::EachObject(data, "homeappliances", "appliance", [&](jsonio::Reader& a) {
        Appliance x;
        a.Str("haId", x.HaID);
        a.Str("name", x.Name);
        a.Str("brand", x.Brand);
        a.Str("type", x.Type);
        a.Bool("connected", x.Connected);
        x.HaID = std::string(base::TrimSpace(x.HaID));
        x.Name = appliances::SanitizeLabel(x.Name);
        x.Brand = appliances::SanitizeLabel(x.Brand);
        x.Type = appliances::SanitizeLabel(x.Type);
        out.push_back(std::move(x));
      });
    });
  });
}

// The status entries, then the events.
Result<> decodeStatus(std::string_view body, std::vector<Entry>& out) {
  return appliances::DecodeJSON(body, "appliance status", [&](jsonio::Reader& r) {
    appliances::WithObject(r, "data", "data", [&](jsonio::Reader& data) {
      std::vector<Entry> status, events;
      appliances::EachObject(data, "status", "status entry",
                             [&](jsonio::Reader& e) { status.push_back(readEntry(e)); });
      appliances::EachObject(data, "events", "event", [&](jsonio::Reader& e) { events.push_back(readEntry(e)); });
      // Replaces what out held. Two status entries and one event give three entries, the event
      // last, and the alerts keep that order.
      out = std::move(status);
      for (auto& e : events) out.push_back(std::move(e));
    });
  });
}

}  // namespace

// The member names must match those in readRecord, or a stored credential would not load back.
void to_json(Json& j, const Credentials& c) {
  j = Json{{"accessToken", c.AccessToken}};
  if (!c.RefreshToken.empty()) j["refreshToken"] = c.RefreshToken;
  if (c.ApplianceCount != 0) j["applianceCount"] = c.ApplianceCount;
}

void readRecord(jsonio::Reader& r, Credentials& c) {
  r.Str("accessToken", c.AccessToken);
  r.Str("refreshToken", c.RefreshToken);
  r.Int("applianceCount", c.ApplianceCount);
}

std::string Appliance::DisplayName() const {
  if (!Name.empty()) return Name;
  if (!Brand.empty() && !Type.empty()) return Brand + " " + Type;
  return HaID;
}

std::string DefaultBaseURL() { return ZZ_HOMECONNECT_API_URL; }

Service::Service(std::shared_ptr<appliances::CredentialStore<Credentials>> store,
                 std::shared_ptr<platform::HttpClient> client, std::string_view baseURL)
    : appliances::CloudClient<Credentials>(appliances::NewCloudClient<Credentials>(
          store ? std::move(store) : std::make_shared<KeyringCredentialStore>(), std::move(client), baseURL)) {}

// Takes the token as an argument because Connect has to try one that is not stored yet.
Result<std::vector<Appliance>> Service::list(const Context& ctx, const std::string& token) {
  std::vector<Appliance> out;
  TRY(appliances::DoBearerGet(
      ctx, *Client, [&](std::string_view body) { return decodeList(body, out); }, BaseURL + "/api/homeappliances",
      token, kAccept, kLabel));
  return out;
}

Result<Credentials> Service::Connect(const Context& ctx, std::string_view accessToken) {
  return ConnectWith(accessToken, "home connect access token is required", "verify Home Connect account",
                     [&](const std::string& token) -> Result<Credentials> {
                       const auto found = TRY(list(ctx, token));
                       // An account without appliances still connects, with a count of 0.
                       return Credentials{token, "", static_cast<int>(found.size())};
                     });
}

std::pair<bool, int> Service::Status() const {
  return CountStatus([](const Credentials& c) { return c.ApplianceCount; });
}

Result<std::vector<Appliance>> Service::ListAppliances(const Context& ctx) {
  const Credentials c = TRY(Store->Load());
  return list(ctx, c.AccessToken);
}

Result<std::vector<ConsumableAlert>> Service::PollConsumableAlerts(const Context& ctx) {
  // Loaded once, so the list and the status requests of one poll use the same token even if the
  // stored one changes meanwhile.
  const Credentials c = TRY(Store->Load());
  const std::vector<Appliance> found = TRY(list(ctx, c.AccessToken));
  appliances::DeviceAlertCollector<Appliance> collector;
  collector.InvalidIDErr = &ErrInvalidHaID;
  collector.IDOf = [](const Appliance& a) { return a.HaID; };
  // The time comes from the collector, not from a clock read here. The captured locals outlive the
  // lambda's use, since Collect runs before this method returns.
  collector.FetchAlerts = [&](const Context& cx, const Appliance& a,
                              base::SysTime now) -> Result<std::vector<ConsumableAlert>> {
    std::vector<Entry> entries;
    // The haId goes into the path unescaped, which relies on the collector refusing a malformed
    // one before this is called.
    TRY(appliances::DoBearerGet(
        cx, *Client, [&](std::string_view body) { return decodeStatus(body, entries); },
        BaseURL + "/api/homeappliances/" + a.HaID + "/status", c.AccessToken, kAccept, kLabel));
    const std::string name = a.DisplayName();
    std::vector<ConsumableAlert> out;
    for (const Entry& e : entries) {
      if (!active(e)) continue;
      auto what = classify(e.key, name);
      if (!what) continue;
      // Entries are not merged: two active ones for the same consumable give two alerts.
      out.push_back({kProvider, a.HaID, name, std::move(what->first), what->second, true, now});
    }
    return out;
  };
  return collector.Collect(ctx, found);
}

}  // namespace zz::synchub::connectors::homeconnect
