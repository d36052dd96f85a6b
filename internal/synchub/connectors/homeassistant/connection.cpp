// The Home Assistant connection: connecting with a pasted token, status,
// disconnecting, discovery, to-do lists and consumable alerts.
#include <re2/re2.h>

#include <charconv>
#include <cmath>

#include "base/parallel.h"
#include "base/text.h"
#include "internal/synchub/appliances/json_read.h"
#include "internal/synchub/connectors/homeassistant/homeassistant.h"

namespace zz::synchub::connectors::homeassistant {

using appliances::ConsumableAlert;

namespace {

std::string lowerTrim(std::string_view s) { return base::ToLower(base::TrimSpace(s)); }

// The to-do entity id in its trimmed lower-case form, or the entity error.
Result<std::string> todoEntity(std::string_view raw) {
  static const re2::RE2 re(R"(^todo\.[a-z0-9_]+$)");
  std::string id = lowerTrim(raw);
  // Quotes the text as the caller gave it, not the trimmed lower-case form, so the message shows
  // what was typed.
  if (!re2::RE2::FullMatch(id, re)) return Errorf(ErrEntity, "{} must match todo.<name>", Quote(raw));
  return id;
}

// "s" with `suffix` cut once from its end.
std::string cutSuffix(std::string s, std::string_view suffix) {
  // Callers that accept two capitalisations nest two calls, one for each spelling.
  if (base::HasSuffix(s, suffix)) s.resize(s.size() - suffix.size());
  return s;
}

// Checks that a body is a JSON object and keeps it for a later reading.
appliances::BodyDecoder keepObject(std::string& out) {
  // The decoder holds `out` by reference, so the string must outlive it. `out` is assigned after
  // the check has passed, which means a body that is no JSON object leaves it untouched.
  return [&out](std::string_view body) -> Result<> {
    TRY(appliances::DecodeJSON(body, "answer", [](jsonio::Reader&) {}));
    out.assign(body);
    return {};
  };
}

}  // namespace

// Empty uid, status and description are left out, while summary and completed are written even
// when empty or false: an item with just the summary "Milk" becomes
// {"summary":"Milk","completed":false}. The order of the assignments is the order of the keys, and
// connection_test.cpp compares it as text.
void to_json(Json& j, const TodoItem& t) {
  j = Json::object();
  if (!t.UID.empty()) j["uid"] = t.UID;
  j["summary"] = t.Summary;
  if (!t.Status.empty()) j["status"] = t.Status;
  j["completed"] = t.Completed;
  if (!t.Description.empty()) j["description"] = t.Description;
}

// Builds a record with no refresh token, which is what later makes revoke() skip its request. Both
// inputs are trimmed before the empty check, so a token of blanks is refused before anything is
// sent.
Result<Credentials> Service::Connect(const Context& ctx, std::string_view baseURL, std::string_view accessToken,
                                     bool allowLAN) {
  Credentials c;
  c.BaseURL = appliances::TrimTrailingSlashes(base::TrimSpace(baseURL));
  c.AccessToken = std::string(base::TrimSpace(accessToken));
  c.AllowHomeHubLAN = allowLAN;
  if (c.BaseURL.empty() || c.AccessToken.empty()) {
    return Error("home assistant base URL and access token are required");
  }
  return verifyAndSave(ctx, std::move(c));
}

// Asks the server for its configuration with the new credentials and saves them only if that
// succeeds. A wrong token or refused address therefore leaves an earlier record as it was. `c` is
// taken by value because the name and version from the answer are added before it is saved and
// returned.
Result<Credentials> Service::verifyAndSave(const Context& ctx, Credentials c) {
  std::string location, version;
  const appliances::BodyDecoder config = [&](std::string_view body) {
    return appliances::DecodeJSON(body, "config", [&](jsonio::Reader& r) {
      r.Str("location_name", location);
      r.Str("version", version);
    });
  };
  if (auto ok = doJSONOnce(ctx, "GET", "/api/config", nullptr, c, &config); !ok) {
    return ok.error().Wrap("verify Home Assistant instance");
  }
  c.LocationName = std::string(base::TrimSpace(location));
  c.Version = std::string(base::TrimSpace(version));
  // A failed save is returned as the error, so a caller that gets credentials back knows they are
  // stored.
  TRY(store_->Save(c));
  return c;
}

// Reads the store and sends no request: a true first field means that a readable record exists,
// not that the server answers. No record and an unreadable one both give the default StatusInfo.
StatusInfo Service::Status() const {
  auto c = store_->Load();
  if (!c) return {};
  return {true, c->BaseURL, c->AllowHomeHubLAN, c->LocationName};
}

Result<> Service::Disconnect() { return DisconnectContext(Context::Background()); }

// The order matters: the refresh token needed for the revocation is in the record, so the record
// is read and used before it is deleted. A record that cannot be loaded skips the revocation but
// is still deleted, and the result is that of the deletion alone.
Result<> Service::DisconnectContext(const Context& ctx) {
  if (auto c = store_->Load()) {
    // Derived from the caller's context with a limit of its own, so a silent server can hold up
    // the deletion by no more than this budget.
    auto [rctx, cancel] = Context::WithTimeout(ctx, kRevokeTimeout);
    (void)revoke(rctx, *c);  // the record goes whatever the server says
    cancel();
  }
  return store_->Delete();
}

Result<> Service::revoke(const Context& ctx, const Credentials& c) {
  // A pasted token has no refresh token; nothing is sent and that counts as success.
  if (c.RefreshToken.empty()) return {};
  TRY(postForm(ctx, {{"action", {"revoke"}}, {"token", {c.RefreshToken}}}, c));
  return {};
}

// Answers yes when the candidate's /manifest.json comes back with status 200 and a name containing
// "Home Assistant". Every failure on the way, from building the client to reading the JSON, is a
// plain no. No token is put into the request, since the host is not yet known to be a Home
// Assistant server.
bool Service::probe(const Context& ctx, const std::string& candidate) {
  auto client = clientBuild_(candidate, true);
  if (!client) return false;
  auto [pctx, cancel] = Context::WithTimeout(ctx, kProbeTimeout);
  platform::HttpRequest req;
  req.url = appliances::TrimTrailingSlashes(base::TrimSpace(candidate)) + "/manifest.json";
  req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kProbeTimeout);
  req.maxResponseBytes = netguard::kMaxResponseBytes;
  req.maxErrorBodyBytes = 1024;
  auto resp = (*client)->Do(pctx, req);
  cancel();
  if (!resp || resp->status != 200) return false;
  std::string name;
  auto ok = appliances::DecodeJSON(resp->body, "manifest", [&](jsonio::Reader& r) { r.Str("name", name); });
  // A case-sensitive substring test: "Home Assistant Dev" would pass, "Router admin" does not.
  return ok && name.find("Home Assistant") != std::string::npos;
}

std::vector<std::string> Service::Discover(const Context& ctx, const std::vector<std::string>& candidates) {
  // One char per candidate instead of vector<bool>: tasks write their own elements at the same
  // time, and packed bits would make neighbouring writes race. A slot that is never written stays
  // 0 and reads as no.
  std::vector<char> yes(candidates.size(), 0);
  (void)base::ParallelFor(ctx, candidates.size(), static_cast<int>(candidates.size()),
                          [&](std::size_t i) { yes[i] = probe(ctx, candidates[i]); });
  std::vector<std::string> out;
  // Collecting by index after the probes have finished keeps the caller's order, whichever server
  // answered first.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (yes[i]) out.push_back(candidates[i]);
  }
  return out;
}

Result<std::vector<TodoItem>> Service::ListTodoItems(const Context& ctx, std::string_view entityID) {
  // Loaded before the entity id is checked, so "not connected" is reported ahead of a malformed
  // id. AddTodoItem keeps the same order.
  const Credentials c = TRY(store_->Load());
  const std::string id = TRY(todoEntity(entityID));
  const Json body = {{"entity_id", id}};
  std::string answer;
  // The body is kept here and parsed after doJSON, so an answer of the wrong shape gets the to-do
  // error of parseTodoGetItemsResponse. `answer` must be declared before `keep`, which refers to
  // it.
  const appliances::BodyDecoder keep = keepObject(answer);
  TRY(doJSON(ctx, "POST", "/api/services/todo/get_items?return_response", &body, c, &keep));
  return parseTodoGetItemsResponse(answer, id);
}

Result<> Service::AddTodoItem(const Context& ctx, std::string_view entityID, std::string_view text) {
  const Credentials c = TRY(store_->Load());
  const std::string id = TRY(todoEntity(entityID));
  // Cleaned before the empty check, so "\r\n " is refused as having no summary. " Oat\r\nmilk\n"
  // is sent as "Oat  milk": the two line-break characters become two spaces and the ends are
  // trimmed.
  const std::string item = sanitizeItemText(text);
  if (item.empty()) return Error("todo item summary is required");
  const Json body = {{"entity_id", id}, {"item", item}};
  return doJSON(ctx, "POST", "/api/services/todo/add_item", &body, c, nullptr);
}

// `entityID` goes into the path unescaped, so callers must have checked it first;
// PollConsumableAlerts lets through just lower-case letters, digits, underscores and one dot. The
// decoder fills `st` by reference while doJSON runs.
Result<haEntityState> Service::fetchEntityState(const Context& ctx, const std::string& entityID, const Credentials& c) {
  haEntityState st;
  const appliances::BodyDecoder decode = [&](std::string_view body) {
    return appliances::DecodeJSON(body, "entity state", [&](jsonio::Reader& r) {
      r.Str("entity_id", st.entity_id);
      r.Str("state", st.state);
      r.Str("last_updated", st.last_updated);
      appliances::WithObject(r, "attributes", "attributes", [&](jsonio::Reader& a) {
        a.Str("friendly_name", st.friendly_name);
        a.Str("device_class", st.device_class);
        a.Str("unit_of_measurement", st.unit_of_measurement);
        a.Str("consumable_item", st.consumable_item);
      });
    });
  };
  TRY(doJSON(ctx, "GET", "/api/states/" + entityID, nullptr, c, &decode));
  // An answer without an entity id takes the requested one, which later becomes the alert's
  // DeviceID and takes part in the classification.
  if (st.entity_id.empty()) st.entity_id = entityID;
  return st;
}

// Entities are checked and fetched one after another in the given order. The first bad id or
// failed fetch ends the poll and drops the alerts gathered so far, although the entities before it
// have already been fetched. An id listed twice is fetched twice.
Result<std::vector<ConsumableAlert>> Service::PollConsumableAlerts(const Context& ctx,
                                                                   const std::vector<std::string>& entityIDs) {
  static const re2::RE2 pattern(R"(^[a-z0-9_]+\.[a-z0-9_]+$)");
  const Credentials c = TRY(store_->Load());
  // Read once before the loop, so all alerts without a readable timestamp carry the same time.
  const base::SysTime pollTime = now();
  std::vector<ConsumableAlert> out;
  for (const auto& raw : entityIDs) {
    const std::string id = lowerTrim(raw);
    if (!re2::RE2::FullMatch(id, pattern)) return Errorf(ErrEntity, "{}", Quote(raw));
    const haEntityState st = TRY(fetchEntityState(ctx, id, c));
    if (auto alert = evaluateEntityConsumable(pollTime, st)) out.push_back(std::move(*alert));
  }
  return out;
}

Result<std::vector<TodoItem>> parseTodoGetItemsResponse(std::string_view body, const std::string& entityID) {
  std::vector<TodoItem> items;
  auto read = [&](jsonio::Reader& map) {
    // An answer that does not mention the entity gives an empty list, not an error.
    auto entry = map.Member(entityID);
    if (!entry) return;
    jsonio::Reader raw(*entry, "todo items");
    appliances::EachObject(raw, "items", "todo item", [&](jsonio::Reader& r) {
      TodoItem t;
      std::string summary, description;
      r.Str("uid", t.UID);
      r.Str("summary", summary);
      r.Str("status", t.Status);
      r.Str("description", description);
      t.Summary = std::string(base::TrimSpace(summary));
      // Skips an item whose summary is empty or blank and goes on with the rest.
      if (t.Summary.empty()) return;
      t.Description = std::string(base::TrimSpace(description));
      // Ignores case, so "Completed" sets the flag, while Status keeps the spelling the server
      // sent.
      t.Completed = base::EqualFold(t.Status, "completed");
      items.push_back(std::move(t));
    });
  };
  auto ok = appliances::DecodeJSON(body, "todo answer", [&](jsonio::Reader& top) {
    // The lists may sit under "service_response" or directly at the top level. Without an object
    // under that key, the top level itself is read as the map from entity id to list.
    auto inner = top.Member("service_response");
    if (inner && inner->is_object()) {
      jsonio::Reader map(*inner, "service_response");
      read(map);
    } else {
      read(top);
    }
  });
  if (!ok) return Error("unexpected Home Assistant todo response");
  return items;
}

// Expects `state` trimmed and in lower case, as evaluateEntityConsumable passes it; the words are
// compared exactly. Binary sensors are judged by words alone, other entities by words first and
// then as a number.
bool isStateLow(std::string_view entityID, std::string_view state, std::string_view unit) {
  auto oneOf = [&](std::initializer_list<std::string_view> words) {
    for (auto w : words) {
      if (state == w) return true;
    }
    return false;
  };
  // Returns for binary sensors whatever the outcome, so "empty" or a number is never low for them.
  if (base::HasPrefix(entityID, "binary_sensor.")) return oneOf({"on", "low", "problem"});
  if (oneOf({"on", "low", "empty", "needed", "problem", "replace", "critical", "nearly_empty", "replace_soon"})) {
    return true;
  }
  if (oneOf({"ok", "off", "full", "good", "normal"})) return false;
  std::string_view digits = state;
  // std::from_chars takes a leading minus but not a plus, so "+1.5" needs its sign removed first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The whole text has to be a number: "5 l" stops early and is not low. from_chars also accepts
  // "nan", which is why that is tested separately.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || std::isnan(v)) return false;
  // Percentages are low up to and including 20, other or absent units up to and including 2: "15"
  // with "%" is low and "25" is not, "2" with "L" is low and "2.5" is not.
  return base::TrimSpace(unit) == "%" ? v <= 20 : v <= 2;
}

// Returns the title and category of the first rule that matches, so the order of the rules
// matters. An explicit consumable item wins over everything; the battery rule comes next, so a
// printer's battery is not taken for toner.
std::pair<std::string, std::string> classifyHAConsumable(std::string_view entityID, std::string_view deviceName,
                                                         std::string_view deviceClass,
                                                         std::string_view consumableItem) {
  if (std::string item = sanitizeItemText(consumableItem); !item.empty()) return {item, "shopping"};
  // Id, name and class are searched as one lower-case text. Ids use underscores and names use
  // spaces, hence the two spellings of rinse aid below.
  const std::string key = base::ToLower(fmt::format("{} {} {}", entityID, deviceName, deviceClass));
  auto has = [&](const char* s) { return key.find(s) != std::string::npos; };
  if (has("battery")) {
    return {"Replace battery — " + cutSuffix(cutSuffix(std::string(deviceName), " Battery"), " battery"),
            "maintenance"};
  }
  if (has("rinse_aid") || has("rinse aid")) return {"Dishwasher rinse aid", "shopping"};
  if (has("tab") || has("detergent")) return {"Dishwasher tabs", "shopping"};
  if (has("salt")) return {"Dishwasher salt", "shopping"};
  // The shortened word matches both "descaler" and "descaling".
  if (has("descal")) return {"Coffee machine descaler", "shopping"};
  if (has("toner") || has("ink")) return {"Printer toner", "shopping"};
  if (has("filter")) return {"Replacement water filter", "shopping"};
  // With no rule matching, the device name is the title without a closing "Low": "Water Jug Low"
  // becomes "Water Jug".
  std::string title(base::TrimSpace(cutSuffix(cutSuffix(std::string(deviceName), " Low"), " low")));
  if (title.empty()) title = std::string(entityID);
  return {title, "shopping"};
}

// No alert means either that there is no usable reading or that the level is fine; the caller
// cannot tell the two apart.
std::optional<ConsumableAlert> evaluateEntityConsumable(base::SysTime now, const haEntityState& st) {
  const std::string state = lowerTrim(st.state);
  if (state.empty() || state == "unavailable" || state == "unknown") return std::nullopt;
  if (!isStateLow(st.entity_id, state, st.unit_of_measurement)) return std::nullopt;
  std::string name = sanitizeItemText(st.friendly_name);
  // Set before the classification, so a device without a name is listed under its entity id, as in
  // "sensor.jug".
  if (name.empty()) name = st.entity_id;
  auto [title, category] = classifyHAConsumable(st.entity_id, name, st.device_class, st.consumable_item);
  // A timestamp that is empty or does not parse falls back to the poll time instead of dropping
  // the alert.
  auto observed = base::ParseRFC3339(base::TrimSpace(st.last_updated));
  return ConsumableAlert{
      kProvider, st.entity_id, name, std::move(title), std::move(category), true, observed ? *observed : now};
}

// Used for text sent to Home Assistant and for text shown in alerts, so both follow the same
// rules: "Dishwasher\nSalt" becomes "Dishwasher Salt".
std::string sanitizeItemText(std::string_view s) { return appliances::SanitizeLabel(s); }

}  // namespace zz::synchub::connectors::homeassistant
