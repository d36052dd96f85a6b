#pragma once
// A sync recipe: a stored trigger-to-action rule of the sync hub with a say
// on which device runs it, its validation (step kinds, no credentials in
// parameters, health data kept local, runner scope), the badge that tells
// where it runs, and the manifest file that holds every recipe of a vault.
// Recipes are stored and described here, never run.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::synchub::recipe {

namespace fs = std::filesystem;

inline constexpr Sentinel ErrInvalidRecipe{"invalid sync recipe"};
inline constexpr Sentinel ErrHealthEgress{
    "health data can only be routed to notes, the dashboard, local reminders, or a health writer"};

inline constexpr const char* kDeviceLocal = "device_local";
inline constexpr const char* kPinnedDevice = "pinned_device";
inline constexpr std::size_t kMaxParamBytes = 4096;
inline constexpr std::size_t kMaxNameBytes = 160;
inline constexpr int kSchemaVersion = 1;

struct StepSpec {
  std::string Kind;
  std::string ConnectorRef;                   // left out when empty
  std::map<std::string, std::string> Params;  // left out when empty
};

struct Recipe {
  std::string ID;
  std::string Name;
  bool Enabled = false;
  std::string RunnerScope;
  std::string OwnerDeviceID, OwnerDeviceName, OwnerPlatform, PrimaryDeviceID;  // each left out when empty
  int FailoverAfterMinutes = 0;                                                 // left out when 0
  StepSpec Trigger, Action;
  std::string CreatedAt, UpdatedAt;  // RFC 3339 UTC; left out when empty
};
void to_json(Json& j, const StepSpec& s);
void from_json(const Json& j, StepSpec& s);
void to_json(Json& j, const Recipe& r);
void from_json(const Json& j, Recipe& r);

struct Manifest {
  int SchemaVersion = kSchemaVersion;
  std::vector<Recipe> Recipes;
};

// The first rule the recipe breaks: ErrInvalidRecipe with the complaint,
// or ErrHealthEgress for a health trigger whose action may not receive it.
Result<> Validate(const Recipe& r);

// "notes.", "dashboard.", "health." and exactly "reminders.local" (trimmed,
// lower case).
bool IsHealthEgressAllowed(std::string_view actionKind);

struct Execution {
  bool here = false;
  std::string badge;
};
// Whether the recipe runs on this device (its id and platform name) and
// the badge that says where it runs; `Enabled` plays no part.
Execution ExecutionStatus(std::string_view deviceID, std::string_view platform, const Recipe& r);

// A missing file is version 1 with no recipes; "corrupt sync recipes
// manifest: …" for one that does not decode.
Result<Manifest> LoadFile(const fs::path& path);
// Validates every recipe in order (the first error is returned and nothing
// is written), then replaces the file whole (".sync-recipes-*.json",
// flushed, 0600, two-space indentation, no trailing line break).
Result<> SaveFile(const fs::path& path, int schemaVersion, const std::vector<Recipe>& recipes);

}  // namespace zz::synchub::recipe
