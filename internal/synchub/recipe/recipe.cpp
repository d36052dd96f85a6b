#include "internal/synchub/recipe/recipe.h"

#include "base/fs.h"
#include "base/text.h"
#include "internal/applog/applog.h"
#include "internal/synchub/checklists/checklists.h"

namespace zz::synchub::recipe {

namespace {

std::string lowerTrimmed(std::string_view s) { return base::AsciiLower(base::TrimSpace(s)); }

bool isIDChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// "^[a-z0-9_]+\.[A-Za-z0-9_]+$"
bool isStepKind(std::string_view k) {
  const auto dot = k.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == k.size()) return false;
  for (char c : k.substr(0, dot)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  for (char c : k.substr(dot + 1)) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Parameter names that say they hold a credential.
bool credentialName(std::string_view name) {
  const std::string n = lowerTrimmed(name);
  for (const char* word : {"token", "password", "secret", "apikey", "api_key", "credential", "authorization"}) {
    if (n.find(word) != std::string::npos) return true;
  }
  return false;
}

bool hasPrefix(std::string_view kind, std::initializer_list<const char*> prefixes) {
  const std::string k = lowerTrimmed(kind);
  for (const char* p : prefixes) {
    if (base::HasPrefix(k, p)) return true;
  }
  return false;
}

bool requiresDeviceLocal(std::string_view kind) {
  return hasPrefix(kind, {"files.", "health.", "homekit.", "macnotes.", "reminders.eventkit"});
}

Result<> validateStep(const char* label, const StepSpec& s) {
  if (!isStepKind(base::TrimSpace(s.Kind))) {
    return Errorf(ErrInvalidRecipe, "{} kind {} must match <namespace>.<operation>", label, Quote(s.Kind));
  }
  for (const auto& [name, value] : s.Params) {
    // A recipe is stored in the vault, which backups copy to a cloud
    // remote: a credential has no place in it, by its name or by its look.
    if (credentialName(name)) {
      return Errorf(ErrInvalidRecipe, "{} param {} cannot store credentials in recipe manifest", label, Quote(name));
    }
    if (value.size() > kMaxParamBytes) {
      return Errorf(ErrInvalidRecipe, "{} param {} exceeds {} bytes", label, Quote(name), kMaxParamBytes);
    }
    if (applog::hasKeyLike(value)) {
      return Errorf(ErrInvalidRecipe, "{} param {} cannot store credentials in recipe manifest", label, Quote(name));
    }
  }
  return {};
}

Result<> validateHealthIsolation(const Recipe& r) {
  bool health = base::HasPrefix(lowerTrimmed(r.Trigger.Kind), "health.");
  if (auto s = r.Trigger.Params.find("sensitivity"); s != r.Trigger.Params.end()) {
    health = health || base::EqualFold(base::TrimSpace(s->second), "health");
  }
  if (health && !IsHealthEgressAllowed(r.Action.Kind)) {
    return Errorf(ErrHealthEgress, "trigger {} cannot target {}", Quote(r.Trigger.Kind), Quote(r.Action.Kind));
  }
  return {};
}

Result<> validateRunnerScope(const Recipe& r) {
  if (r.RunnerScope == kDeviceLocal) {
    if (base::TrimSpace(r.OwnerDeviceID).empty() && base::TrimSpace(r.OwnerPlatform).empty()) {
      return Errorf(ErrInvalidRecipe, "device_local recipe requires ownerDeviceId or ownerPlatform");
    }
    return {};
  }
  if (r.RunnerScope == kPinnedDevice) {
    if (requiresDeviceLocal(r.Trigger.Kind) || requiresDeviceLocal(r.Action.Kind)) {
      return Errorf(ErrInvalidRecipe, "{} / {} requires runnerScope {}", Quote(r.Trigger.Kind), Quote(r.Action.Kind),
                    Quote(kDeviceLocal));
    }
    if (base::TrimSpace(r.PrimaryDeviceID).empty()) {
      return Errorf(ErrInvalidRecipe, "pinned_device recipe requires primaryDeviceId");
    }
    if (r.FailoverAfterMinutes < 0) return Errorf(ErrInvalidRecipe, "failoverAfterMinutes cannot be negative");
    return {};
  }
  return Errorf(ErrInvalidRecipe, "unsupported runnerScope {}", Quote(r.RunnerScope));
}

std::string foreignDeviceBadge(const Recipe& r) {
  if (!r.OwnerDeviceName.empty()) return "Runs on " + r.OwnerDeviceName;
  const std::string p = base::AsciiLower(r.OwnerPlatform);
  if (p == "darwin") return "Runs on macOS";
  if (p == "ios" || p == "android" || p == "mobile") return "Runs on paired iPhone / Android";
  return "Runs on another device";
}

void putIfNotEmpty(Json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

std::string str(const Json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? std::string() : it->get<std::string>();
}

}  // namespace

void to_json(Json& j, const StepSpec& s) {
  j = Json{{"kind", s.Kind}};
  putIfNotEmpty(j, "connectorRef", s.ConnectorRef);
  if (!s.Params.empty()) j["params"] = s.Params;
}

void from_json(const Json& j, StepSpec& s) {
  s = StepSpec{};
  if (j.is_null()) return;
  s.Kind = str(j, "kind");
  s.ConnectorRef = str(j, "connectorRef");
  if (auto p = j.find("params"); p != j.end() && !p->is_null()) s.Params = p->get<std::map<std::string, std::string>>();
}

void to_json(Json& j, const Recipe& r) {
  j = Json{{"id", r.ID}, {"name", r.Name}, {"enabled", r.Enabled}, {"runnerScope", r.RunnerScope}};
  putIfNotEmpty(j, "ownerDeviceId", r.OwnerDeviceID);
  putIfNotEmpty(j, "ownerDeviceName", r.OwnerDeviceName);
  putIfNotEmpty(j, "ownerPlatform", r.OwnerPlatform);
  putIfNotEmpty(j, "primaryDeviceId", r.PrimaryDeviceID);
  if (r.FailoverAfterMinutes != 0) j["failoverAfterMinutes"] = r.FailoverAfterMinutes;
  j["trigger"] = r.Trigger;
  j["action"] = r.Action;
  putIfNotEmpty(j, "createdAt", r.CreatedAt);
  putIfNotEmpty(j, "updatedAt", r.UpdatedAt);
}

void from_json(const Json& j, Recipe& r) {
  r = Recipe{};
  r.ID = str(j, "id");
  r.Name = str(j, "name");
  if (auto e = j.find("enabled"); e != j.end() && !e->is_null()) r.Enabled = e->get<bool>();
  r.RunnerScope = str(j, "runnerScope");
  r.OwnerDeviceID = str(j, "ownerDeviceId");
  r.OwnerDeviceName = str(j, "ownerDeviceName");
  r.OwnerPlatform = str(j, "ownerPlatform");
  r.PrimaryDeviceID = str(j, "primaryDeviceId");
  if (auto f = j.find("failoverAfterMinutes"); f != j.end() && !f->is_null()) r.FailoverAfterMinutes = f->get<int>();
  if (auto t = j.find("trigger"); t != j.end()) r.Trigger = t->get<StepSpec>();
  if (auto a = j.find("action"); a != j.end()) r.Action = a->get<StepSpec>();
  r.CreatedAt = str(j, "createdAt");
  r.UpdatedAt = str(j, "updatedAt");
}

bool IsHealthEgressAllowed(std::string_view actionKind) {
  const std::string k = lowerTrimmed(actionKind);
  return k == "reminders.local" || hasPrefix(k, {"notes.", "dashboard.", "health."});
}

Result<> Validate(const Recipe& r) {
  const std::string_view id = base::TrimSpace(r.ID);
  bool idOK = !id.empty() && id.size() <= 80;
  for (char c : id) idOK = idOK && isIDChar(c);
  if (!idOK) return Errorf(ErrInvalidRecipe, "id must be 1-80 ASCII letters, digits, '-' or '_'");
  if (base::TrimSpace(r.Name).empty() || r.Name.size() > kMaxNameBytes) {
    return Errorf(ErrInvalidRecipe, "name must be 1-160 characters");
  }
  TRY(validateStep("trigger", r.Trigger));
  TRY(validateStep("action", r.Action));
  TRY(validateHealthIsolation(r));
  return validateRunnerScope(r);
}

Execution ExecutionStatus(std::string_view deviceID, std::string_view platform, const Recipe& r) {
  if (r.RunnerScope == kDeviceLocal) {
    const bool here = r.OwnerDeviceID.empty() ? base::EqualFold(r.OwnerPlatform, platform) : r.OwnerDeviceID == deviceID;
    return here ? Execution{true, "Runs on this device"} : Execution{false, foreignDeviceBadge(r)};
  }
  if (r.RunnerScope == kPinnedDevice) {
    if (!r.PrimaryDeviceID.empty() && r.PrimaryDeviceID == deviceID) return {true, "Pinned to this device"};
    return {false, r.OwnerDeviceName.empty() ? "Pinned to another device" : "Pinned to " + r.OwnerDeviceName};
  }
  return {false, "Inactive"};
}

Result<Manifest> LoadFile(const fs::path& path) {
  auto text = base::readWholeFile(path);
  if (!text) {
    if (base::isNotExist(text.error())) return Manifest{};
    return text.error();
  }
  auto corrupt = [](const Error& e) { return e.Wrap("corrupt sync recipes manifest"); };
  auto j = ParseJson(*text);
  if (!j) return corrupt(j.error());
  Manifest m;
  try {
    if (!j->is_object()) throw std::runtime_error("the manifest is not a JSON object");
    if (auto v = j->find("schemaVersion"); v != j->end() && !v->is_null()) m.SchemaVersion = v->get<int>();
    if (auto list = j->find("recipes"); list != j->end() && !list->is_null()) {
      m.Recipes = list->get<std::vector<Recipe>>();
    }
  } catch (const std::exception& e) {
    return corrupt(Error(e.what()));
  }
  if (m.SchemaVersion == 0) m.SchemaVersion = kSchemaVersion;
  return m;
}

Result<> SaveFile(const fs::path& path, int schemaVersion, const std::vector<Recipe>& recipes) {
  for (const auto& r : recipes) TRY(Validate(r));
  Json list = Json::array();
  for (const auto& r : recipes) list.push_back(r);
  const Json manifest{{"schemaVersion", schemaVersion == 0 ? kSchemaVersion : schemaVersion},
                      {"recipes", std::move(list)}};
  return checklists::WriteJSONAtomic(path, ".sync-recipes-*.json", manifest);
}

}  // namespace zz::synchub::recipe
