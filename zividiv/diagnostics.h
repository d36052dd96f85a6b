#pragma once
// Read-outs of a manager: its module contract, phase timings and a
// diagnostics record, with their JSON form.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace zz::zividiv {

struct ModuleTiming {
  std::string Name;
  std::int64_t DurationNs = 0;
};

// The last init and start phases; a failed phase lists the modules up to and
// including the one that failed.
struct LifecycleTimings {
  std::int64_t InitModules = 0;   // nanoseconds
  std::int64_t StartModules = 0;  // nanoseconds
  std::vector<ModuleTiming> ModuleInit;
  std::vector<ModuleTiming> ModuleStart;
};

struct ModuleContractEntry {
  std::string Name;
  std::vector<std::string> DependsOn;
};

struct ModuleContract {
  std::vector<ModuleContractEntry> Modules;
};

struct TaskDiagnostic {
  std::string Name;
  bool Done = false;
  std::string Err;
};

// Every list is sorted by name, byte by byte.
struct Diagnostics {
  std::string State;
  ModuleContract Modules;
  std::vector<std::string> Services;
  std::vector<TaskDiagnostic> Tasks;
  std::vector<std::string> HealthChecks;
  std::vector<std::string> ReadinessChecks;
  LifecycleTimings Timings;
};

void to_json(Json& j, const ModuleTiming& t);
void to_json(Json& j, const LifecycleTimings& t);
void to_json(Json& j, const ModuleContractEntry& e);
void to_json(Json& j, const ModuleContract& c);
void to_json(Json& j, const TaskDiagnostic& t);
void to_json(Json& j, const Diagnostics& d);

}  // namespace zz::zividiv
