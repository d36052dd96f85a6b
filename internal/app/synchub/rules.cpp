/*
 * Stores the Jira and Monday sync rules as one JSON file in the vault's metadata directory.
 * Loading starts from built-in defaults and lays the file over them, and changing is a load, edit
 * and write under the hub lock. Validation is a separate step that mutateConnectorRules does not
 * perform, so a rule sent by a user has to go through validateConnectorSyncRule before it is put
 * into the stored set.
 */
#include "internal/app/synchub/rules.h"

#include "base/fs.h"
#include "base/text.h"
#include "internal/app/synchub/atomic_json.h"
#include "internal/synchub/connectors/wire.h"
#include "internal/vault/atomic.h"
#include "internal/vault/guards.h"
#include "internal/vault/note_target.h"

namespace zz::app {

namespace {

ConnectorSyncRule defaultRule(const char* note) {
  ConnectorSyncRule r;
  r.TargetKind = kTargetVaultNote;
  r.NoteRelPath = note;
  return r;
}

// Overlays one rule on the defaults that r already holds. When the member is absent, the early
// return leaves those defaults in place.
void readRule(jsonio::Reader& parent, std::string_view key, ConnectorSyncRule& r) {
  auto m = parent.Member(key);
  if (!m) return;
  jsonio::Reader rr(*m, key == "jira" ? "jira" : "monday");
  rr.Bool("enabled", r.Enabled);
  rr.Str("sourceId", r.SourceID);
  rr.Str("sourceLabel", r.SourceLabel);
  rr.Str("targetKind", r.TargetKind);
  rr.Str("googleListTitle", r.GoogleListTitle);
  rr.Str("noteRelPath", r.NoteRelPath);
}

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

}  // namespace

void to_json(Json& j, const ConnectorSyncRule& r) {
  j = Json{{"enabled", r.Enabled},
           {"sourceId", r.SourceID},
           {"sourceLabel", r.SourceLabel},
           {"targetKind", r.TargetKind},
           {"googleListTitle", r.GoogleListTitle},
           {"noteRelPath", r.NoteRelPath}};
}

// Starts from a blank rule, so a missing key ends up false or empty and does not fall back to the
// default note as in readRule. A key that is present with null or another wrong type throws.
void from_json(const Json& j, ConnectorSyncRule& r) {
  r = ConnectorSyncRule{};
  r.Enabled = j.value("enabled", false);
  r.SourceID = j.value("sourceId", "");
  r.SourceLabel = j.value("sourceLabel", "");
  r.TargetKind = j.value("targetKind", "");
  r.GoogleListTitle = j.value("googleListTitle", "");
  r.NoteRelPath = j.value("noteRelPath", "");
}

void to_json(Json& j, const StoredConnectorRules& r) { j = Json{{"jira", r.jira}, {"monday", r.monday}}; }

StoredConnectorRules defaultConnectorRules() {
  return StoredConnectorRules{defaultRule("Jira Tasks.md"), defaultRule("Monday Tasks.md")};
}

// No open vault and no rules file both mean defaults. Any other read failure, and text that does
// not decode, is an error, so a caller can tell "never configured" from "unreadable".
Result<StoredConnectorRules> loadConnectorRules(const fs::path& vault) {
  StoredConnectorRules rules = defaultConnectorRules();
  if (vault.empty()) return rules;
  auto text = base::readWholeFile(vault::metaPath(vault, kConnectorRulesFile));
  if (!text) {
    if (base::isNotExist(text.error())) return rules;
    return text.error();
  }
  auto ok = synchub::connectors::DecodeJSON(*text, [&](const jsonio::Value& e) {
    jsonio::Reader r(e, "rules");
    readRule(r, "jira", rules.jira);
    readRule(r, "monday", rules.monday);
  });
  if (!ok) return ok.error().Wrap("invalid synchub connector rules");
  return rules;
}

StoredConnectorRules loadConnectorRulesBestEffort(const fs::path& vault) {
  auto r = loadConnectorRules(vault);
  return r ? *r : defaultConnectorRules();
}

// The lock spans load, change and write, so two concurrent changes cannot overwrite each other.
// The callback runs with hubLock held and must not lock it again. A file that fails to load stops
// the call before the write, so damaged rules are not replaced by defaults.
Result<> mutateConnectorRules(const fs::path& vault, std::mutex& hubLock,
                              const std::function<void(StoredConnectorRules&)>& change) {
  if (vault.empty()) return Error("no vault is open");
  std::lock_guard lock(hubLock);
  StoredConnectorRules rules = TRY(loadConnectorRules(vault));
  change(rules);
  const fs::path dir = TRY(vault::EnsureMetaDir(vault));
  return writeSyncHubAtomicJSON(dir / kConnectorRulesFile, Json(rules));
}

// Builds a new rule from the sent one and copies only the fields its target uses: a note rule
// comes back without a Google list title, and a Google Tasks rule without a note path.
Result<ConnectorSyncRule> validateConnectorSyncRule(const fs::path& vault, bool requireSource,
                                                    const ConnectorSyncRule& sent) {
  if (vault.empty()) return Error("no vault is open");
  ConnectorSyncRule r;
  r.Enabled = sent.Enabled;
  r.SourceID = trimmed(sent.SourceID);
  r.SourceLabel = trimmed(sent.SourceLabel);
  r.TargetKind = sent.TargetKind;
  // A source is demanded only of an enabled rule, so a half-filled rule can still be saved while
  // it is switched off.
  if (requireSource && r.Enabled && r.SourceID.empty()) return Error("select a board to sync");
  if (r.TargetKind == kTargetVaultNote) {
    // A backslash is a separator here as on Windows, so that the note the
    // rule was checked for is the note a sync writes.
    std::string note = trimmed(sent.NoteRelPath);
    for (char& c : note) {
      if (c == '\\') c = '/';
    }
    const fs::path resolved = TRY(vault::validateUnencryptedVaultNoteTarget(vault, note));
    // The path is stored relative to the vault and with forward slashes, taken from the resolved
    // target and not from the text that was sent.
    auto rel = vault::vaultRelPath(vault, resolved);
    if (!rel.ok) return Error(vault::ErrPathOutsideVault);
    r.NoteRelPath = rel.rel.generic_string();
    return r;
  }
  if (r.TargetKind == kTargetGoogleTasks) {
    r.GoogleListTitle = trimmed(sent.GoogleListTitle);
    if (r.Enabled && r.GoogleListTitle.empty()) return Error("google Task list title is required");
    return r;
  }
  return Errorf("unsupported targetKind {}", Quote(r.TargetKind));
}

}  // namespace zz::app
