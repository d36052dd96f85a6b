/*
 * Keeps the named health and readiness checks of a manager and turns its state into read-outs: a
 * module contract, a diagnostics record with JSON output, and a Mermaid graph. Registering and
 * copying checks go through shared helpers that lock the mutex passed along with the map. The
 * record is put together from the other read-outs, each taken under its own lock, so its parts can
 * stem from slightly different moments.
 */
#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "zividiv/apperrors/apperrors.h"
#include "zividiv/manager.h"

namespace zz::zividiv {

using zz::base::Result;
using zz::base::TrimSpace;

namespace {

// The name is tested before the function, so an empty name with an empty function gives the name
// error. Names are trimmed first: "  db " is stored as "db", and a later " db" is a duplicate,
// which is refused and leaves the first check in place.
Result<> registerCheck(std::shared_mutex& mu, std::map<std::string, Check>& checks, std::string_view kind,
                       const apperrors::Error& emptyName, const apperrors::Error& nilCheck, std::string_view rawName,
                       Check check) {
  std::string name(TrimSpace(rawName));
  if (name.empty()) return emptyName;
  if (!check) return nilCheck;
  std::unique_lock<std::shared_mutex> lk(mu);
  if (checks.count(name)) return zz::base::Errorf("{} check {} already registered", kind, zz::base::Quote(name));
  checks.emplace(std::move(name), std::move(check));
  return {};
}

// Hands out a copy so that the caller can run the checks with no lock held; checks registered
// later do not show up in it.
std::map<std::string, Check> copyChecks(std::shared_mutex& mu, const std::map<std::string, Check>& checks) {
  std::shared_lock<std::shared_mutex> lk(mu);
  return checks;
}

std::vector<std::string> namesOf(const std::map<std::string, Check>& checks) {
  std::vector<std::string> out;
  out.reserve(checks.size());
  for (const auto& [name, c] : checks) out.push_back(name);
  return out;
}

// Follows the map, so modules come out by name and not in the order in which they ran.
std::vector<ModuleTiming> timingList(const std::map<std::string, std::chrono::nanoseconds>& m) {
  std::vector<ModuleTiming> out;
  out.reserve(m.size());
  for (const auto& [name, d] : m) out.push_back({name, static_cast<std::int64_t>(d.count())});
  return out;
}

// One or more ASCII letters, digits, underscores or hyphens.
bool isPlainMermaidName(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Gives each distinct name one id, in two passes. Plain names claim their own text first, then the
// others get n0, n1 and so on. With "a b" and "n0", the first skips the taken n0 and gets n1; a
// single pass could hand out n0 twice.
std::map<std::string, std::string> mermaidNodeIDs(const std::vector<std::string>& names) {
  std::map<std::string, std::string> ids;
  for (const auto& n : names) {
    if (isPlainMermaidName(n)) ids.emplace(n, n);
  }
  int counter = 0;
  for (const auto& n : names) {
    if (ids.count(n)) continue;
    std::string id;
    do {
      id = "n" + std::to_string(counter++);
    } while (ids.count(id));  // only plain names are entered so far under their own text
    ids.emplace(n, std::move(id));
  }
  return ids;
}

// Runs before mermaidNode quotes the label, so Quote finds no double quote or line break left to
// escape with a backslash.
std::string mermaidEscapeLabel(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    switch (c) {
      case '"': out += "#quot;"; break;
      case '<': out += "#lt;"; break;
      case '>': out += "#gt;"; break;
      case '\n':
      case '\r': out += ' '; break;
      default: out += c;
    }
  }
  return out;
}

std::string mermaidNode(const std::string& id, const std::string& label) {
  if (isPlainMermaidName(label)) return id + "[" + label + "]";
  return id + "[" + zz::base::Quote(mermaidEscapeLabel(label)) + "]";
}

}  // namespace

Result<> Manager::RegisterHealthCheck(std::string_view name, Check check) {
  return registerCheck(healthMu_, healthChecks_, "health", apperrors::ErrHealthCheckNameEmpty,
                       apperrors::ErrHealthCheckNil, name, std::move(check));
}

Result<> Manager::RegisterReadinessCheck(std::string_view name, Check check) {
  return registerCheck(readinessMu_, readinessChecks_, "readiness", apperrors::ErrReadinessCheckNameEmpty,
                       apperrors::ErrReadinessCheckNil, name, std::move(check));
}

std::map<std::string, Check> Manager::HealthChecks() const { return copyChecks(healthMu_, healthChecks_); }

std::map<std::string, Check> Manager::ReadinessChecks() const { return copyChecks(readinessMu_, readinessChecks_); }

::zz::zividiv::ModuleContract Manager::ModuleContract() const {
  ::zz::zividiv::ModuleContract c;
  std::shared_lock<std::shared_mutex> lk(mu_);
  c.Modules.reserve(modules_.size());
  for (const auto& [name, m] : modules_) {
    ModuleContractEntry e{name, {}};
    // Trimming comes before sorting, so " a" and "a" end up side by side; blanks are dropped and
    // duplicates stay. DependsOn runs under mu_, so a module must not call back from it into a
    // method that locks mu_.
    for (const auto& raw : m->DependsOn()) {
      std::string dep(TrimSpace(raw));
      if (!dep.empty()) e.DependsOn.push_back(std::move(dep));
    }
    std::sort(e.DependsOn.begin(), e.DependsOn.end());
    c.Modules.push_back(std::move(e));
  }
  return c;
}

::zz::zividiv::Diagnostics Manager::Diagnostics() const {
  ::zz::zividiv::Diagnostics d;
  // State and ModuleContract do their own locking, so they are called before mu_ is taken here;
  // one thread must not lock a shared_mutex twice.
  d.State = std::string(String(State()));
  d.Modules = ModuleContract();
  {
    std::shared_lock<std::shared_mutex> lk(mu_);
    for (const auto& [name, s] : services_) d.Services.push_back(name);
  }
  d.Tasks = taskDiagnostics();
  d.HealthChecks = namesOf(HealthChecks());
  d.ReadinessChecks = namesOf(ReadinessChecks());
  {
    std::shared_lock<std::shared_mutex> lk(timingsMu_);
    d.Timings.InitModules = initTotal_.count();
    d.Timings.StartModules = startTotal_.count();
    d.Timings.ModuleInit = timingList(initTimings_);
    d.Timings.ModuleStart = timingList(startTimings_);
  }
  return d;
}

std::string Manager::ExportDAG() const {
  std::shared_lock<std::shared_mutex> lk(mu_);
  std::vector<std::pair<std::string, std::vector<std::string>>> mods;
  std::vector<std::string> names;
  for (const auto& [name, m] : modules_) {
    names.push_back(name);
    auto raw = m->DependsOn();
    // Sorted as returned, before trimming.
    std::sort(raw.begin(), raw.end());
    std::vector<std::string> deps;
    for (const auto& r : raw) {
      std::string dep(TrimSpace(r));
      if (!dep.empty()) deps.push_back(std::move(dep));
    }
    mods.emplace_back(name, std::move(deps));
  }
  // Registered modules come before their dependencies in the list and so get the lower generated
  // ids. With both in the list, the ids.at calls below always find an entry.
  for (const auto& [name, deps] : mods) names.insert(names.end(), deps.begin(), deps.end());
  auto ids = mermaidNodeIDs(names);

  std::string out = "graph TD\n";
  for (const auto& [name, deps] : mods) {
    const std::string& id = ids.at(name);
    out += "    " + mermaidNode(id, name) + "\n";
    for (const auto& dep : deps) out += "    " + id + " --> " + ids.at(dep) + "\n";
  }
  return out;
}

void to_json(Json& j, const ModuleTiming& t) { j = Json{{"name", t.Name}, {"duration_ns", t.DurationNs}}; }

void to_json(Json& j, const LifecycleTimings& t) {
  // Starting from an object makes timings with nothing to show print as {}. A zero total or an
  // empty list is left out, so a phase that has not run adds no keys.
  j = Json::object();
  if (t.InitModules != 0) j["init_modules_ns"] = t.InitModules;
  if (t.StartModules != 0) j["start_modules_ns"] = t.StartModules;
  if (!t.ModuleInit.empty()) j["module_init"] = t.ModuleInit;
  if (!t.ModuleStart.empty()) j["module_start"] = t.ModuleStart;
}

void to_json(Json& j, const ModuleContractEntry& e) {
  j = Json{{"name", e.Name}, {"depends_on", zz::base::ArrayOf(e.DependsOn)}};
}

void to_json(Json& j, const ModuleContract& c) { j = Json{{"modules", zz::base::ArrayOf(c.Modules)}}; }

void to_json(Json& j, const TaskDiagnostic& t) {
  j = Json{{"name", t.Name}, {"done", t.Done}};
  if (!t.Err.empty()) j["error"] = t.Err;
}

void to_json(Json& j, const Diagnostics& d) {
  j = Json::object();
  j["state"] = d.State;
  j["modules"] = d.Modules;
  j["services"] = zz::base::ArrayOf(d.Services);
  j["tasks"] = zz::base::ArrayOf(d.Tasks);
  j["health_checks"] = zz::base::ArrayOf(d.HealthChecks);
  j["readiness_checks"] = zz::base::ArrayOf(d.ReadinessChecks);
  j["timings"] = d.Timings;
}

}  // namespace zz::zividiv
