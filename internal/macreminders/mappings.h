#pragma once
// The Reminders lists the user keeps in step, each with its target: a
// Google Tasks list or a checklist note of the vault. The mappings live in
// mac-reminders-mappings.json in the vault's .zedizedu folder; each has a
// snapshot file of its own beside it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::macreminders {

namespace fs = std::filesystem;

inline constexpr Sentinel ErrRemindersNeedGoogle{
    "connect your Google account first to sync Apple Reminders with Google Tasks"};

inline constexpr const char* kTargetGoogleTasks = "google_tasks";
inline constexpr const char* kTargetVaultNote = "vault_note";
// The snapshot of the one list synced before lists could be mapped.
inline constexpr const char* kLegacySnapshotName = "mac-reminders-sync.json";
inline constexpr const char* kMappingsFileName = "mac-reminders-mappings.json";

struct ListMapping {
  std::string ID;
  std::string AppleListName;
  std::string TargetKind;       // "google_tasks" or "vault_note"
  std::string GoogleListTitle;  // left out of JSON when empty
  std::string NoteRelPath;      // vault-relative, forward slashes; left out when empty
  bool Enabled = false;
  bool operator==(const ListMapping&) const = default;
};
void to_json(Json& j, const ListMapping& m);
void from_json(const Json& j, ListMapping& m);

// The first rule the mapping breaks, on its values trimmed.
Result<> ValidateMapping(const ListMapping& m);

// One default mapping to Google Tasks, both lists "Zarovarazuvu"; the
// legacy one names both "Zariva Zedizedu".
std::vector<ListMapping> DefaultListMappings();
std::vector<ListMapping> LegacyListMappings();
// The legacy mapping while the vault still has the legacy snapshot (or its
// presence cannot be told), else the default one.
std::vector<ListMapping> DefaultListMappingsFor(const fs::path& legacySnapshot);

// The file name of the mapping's snapshot: the legacy name for the exact
// legacy default mapping, else one derived from the mapping's identity
// (switching it off and on keeps it; any other change starts afresh).
std::string SnapshotFileNameForMapping(std::string_view legacyName, const ListMapping& m);

// The stored mappings (not validated), or the defaults when the file is
// missing or lists none. An undecodable file wraps ErrSnapshotUnreadable.
Result<std::vector<ListMapping>> LoadMappings(const fs::path& path, std::vector<ListMapping> defaults);
// Validates every mapping, refuses a repeated identifier and writes them.
Result<> SaveMappings(const fs::path& path, const std::vector<ListMapping>& mappings);

// JSON indented by two spaces, mode 0600, replaced atomically with the
// file and its folder flushed.
Result<> writeAtomicJSON(const fs::path& path, const Json& value);

}  // namespace zz::macreminders
