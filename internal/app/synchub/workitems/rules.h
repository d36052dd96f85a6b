#pragma once
// The stored sync rules of the two work-item connectors: what each fetches
// (a Jira project, a monday.com board) and where its items land (a checklist
// note of the vault or a Google Tasks list), in the vault's
// .zedizedu/synchub-connector-rules.json.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace zz::app {

namespace fs = std::filesystem;

inline constexpr const char* kConnectorRulesFile = "synchub-connector-rules.json";
inline constexpr const char* kTargetVaultNote = "vault_note";
inline constexpr const char* kTargetGoogleTasks = "google_tasks";

struct ConnectorSyncRule {
  bool Enabled = false;
  std::string SourceID;     // Jira: project key (empty: all); monday.com: board id
  std::string SourceLabel;  // the project's or board's name as the UI chose it
  std::string TargetKind;   // kTargetVaultNote or kTargetGoogleTasks
  std::string GoogleListTitle;
  std::string NoteRelPath;  // "/" separators
  bool operator==(const ConnectorSyncRule&) const = default;
};
// Every key is always written; reading takes what is there (the UI's form).
void to_json(Json& j, const ConnectorSyncRule& r);
void from_json(const Json& j, ConnectorSyncRule& r);

struct StoredConnectorRules {
  ConnectorSyncRule jira;
  ConnectorSyncRule monday;
};
void to_json(Json& j, const StoredConnectorRules& r);

// Both disabled, target a note: "Jira Tasks.md" and "Monday Tasks.md".
StoredConnectorRules defaultConnectorRules();

// The rules of the vault (empty: none open): the defaults without a file,
// the file read over the defaults otherwise (absent keys and fields keep
// theirs); "invalid synchub connector rules: …" when it does not decode; a
// read error unchanged.
Result<StoredConnectorRules> loadConnectorRules(const fs::path& vault);
// The same, with the defaults for any error.
StoredConnectorRules loadConnectorRulesBestEffort(const fs::path& vault);
// Under the hub lock: load strictly, change, write the whole file.
Result<> mutateConnectorRules(const fs::path& vault, std::mutex& hubLock,
                              const std::function<void(StoredConnectorRules&)>& change);

// The rule as the UI sent it, normalised: texts trimmed (the kind compared
// as sent), a note target resolved inside the vault even for a disabled
// rule and kept vault-relative with "/" separators, the other target's
// field emptied.
Result<ConnectorSyncRule> validateConnectorSyncRule(const fs::path& vault, bool requireSource,
                                                    const ConnectorSyncRule& sent);

}  // namespace zz::app
