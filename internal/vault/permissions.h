#pragma once
// The user's permission and privacy settings (permissions.json): write
// switches for outside services, the notes withheld from every AI feature,
// the policy for destructive assistant tools, and the settings page's
// operations over them.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/vault/approvals.h"

namespace zz::vault {

namespace fs = std::filesystem;

class IntegrationsService;

inline constexpr Sentinel ErrGoogleWriteOff{
    "google workspace write access is turned off (Settings → Permissions & Privacy)"};
inline constexpr Sentinel ErrICloudWriteOff{"icloud write access is turned off (Settings → Permissions & Privacy)"};
inline constexpr Sentinel ErrTasksWriteOff{"cloud tasks write access is turned off (Settings → Permissions & Privacy)"};
inline constexpr Sentinel ErrSyncDeletesOff{"two-way sync deletions are turned off (Settings → Permissions & Privacy)"};
inline constexpr Sentinel ErrShareLinksOff{
    "external public link sharing is turned off (Settings → Permissions & Privacy)"};

inline constexpr const char* kPermissionsFile = "permissions.json";
inline constexpr const char* kPolicyAskNativeDialog = "ask_native_dialog";
inline constexpr const char* kPolicyDisabled = "disabled";

// The content of permissions.json. A default-built record holds the
// defaults of a missing file.
struct PermissionsConfig {
  bool googleWriteAllowed = true;
  bool icloudWriteAllowed = true;
  bool tasksWriteAllowed = true;
  std::vector<std::string> aiExcludedFolders;
  std::vector<std::string> aiExcludedTags;
  bool askVaultLocalNotes = true;
  bool askVaultGoogleDocs = true;
  std::string destructiveToolPolicy = kPolicyAskNativeDialog;
  bool allowTwoWaySyncDeletes = true;
  bool allowExternalShareLinks = true;

  // Every switch off, no exclusions, destructive tools disabled: what a
  // consumer gets when the file cannot be read.
  static PermissionsConfig closed();
  bool operator==(const PermissionsConfig&) const = default;
};

void to_json(Json& j, const PermissionsConfig& c);
// Decodes over the record's current values: a key the object lacks (or holds
// null) keeps its value. Throws nlohmann's type_error on a mismatched type.
void from_json(const Json& j, PermissionsConfig& c);

std::vector<std::string> normalizeExcludedFolders(const std::vector<std::string>& folders);
std::vector<std::string> normalizeExcludedTags(const std::vector<std::string>& tags);
PermissionsConfig normalizePermissionsConfig(PermissionsConfig c);

// A note's front matter: key to value (text, list, or nested value).
using NoteFrontMatter = std::map<std::string, Json, std::less<>>;

// The note's tags from the front-matter map's "tags" (a list, or text split
// at commas).
std::vector<std::string> frontMatterTags(const NoteFrontMatter& frontMatter);
// True when "sensitivity" names health: the text "health", or "health" as
// one item of a list or of comma-separated text (trimmed, a leading "#"
// dropped, any case).
bool frontMatterHealthSensitive(const NoteFrontMatter& frontMatter);

// Tool-name tests, on the lower-cased name.
bool isTaskWriteTool(std::string_view lowerName);
bool isGoogleWriteTool(std::string_view lowerName);
bool isICloudWriteTool(std::string_view lowerName);

// Whether the path lies in one of the folders (vault-relative, any case).
// Paths outside the vault and "gdoc://" documents never do.
bool isPathExcludedByAIFolders(const fs::path& vault, std::string_view path, const std::vector<std::string>& folders);

// Whether these settings withhold the note from AI features: a health
// note, a note in an excluded folder or with an excluded tag. For a caller
// that tests many notes against one reading of the settings.
bool isNoteExcludedByPermissions(const PermissionsConfig& p, const fs::path& vault, std::string_view notePath,
                                 const NoteFrontMatter& frontMatter);

// Creates the folder (0700) and replaces the file atomically (0600), JSON
// indented by two spaces.
Result<> writePermissionsFile(const fs::path& file, const PermissionsConfig& c);

// The assistant's consent confirmer: approves (true) or refuses (false or an
// error) one tool call with its arguments as JSON text.
using ToolConfirmer =
    std::function<Result<bool>(const base::Context& ctx, std::string_view tool, std::string_view argsJson)>;

struct ApprovedVaultEntry {
  std::string path;
  bool isCurrent = false;
  bool isDefault = false;
  bool operator==(const ApprovedVaultEntry&) const = default;
};
void to_json(Json& j, const ApprovedVaultEntry& e);

struct DashboardHostGrant {
  std::string dashboardPath;
  std::string relativePath;
  std::string host;
  // Listed in the vault's file but not approved on this machine (a vault
  // from elsewhere): no dashboard reads from it until approved here.
  bool pending = false;
  bool operator==(const DashboardHostGrant&) const = default;
};
void to_json(Json& j, const DashboardHostGrant& g);

// What the settings page needs of the dashboards.
class DashboardHostApprovals {
 public:
  virtual ~DashboardHostApprovals() = default;
  // Approved hosts per dashboard note of the vault, keyed by the note's
  // vault-relative path in forward-slash form, as the vault's own file
  // lists them. Empty when the vault has no approvals file.
  virtual Result<std::map<std::string, std::vector<std::string>>> loadHostApprovals(const fs::path& vault) = 0;
  // The same, as this user approved them on this machine: only these count.
  virtual Result<std::map<std::string, std::vector<std::string>>> loadLocalHostApprovals(const fs::path& vault) = 0;
  virtual Result<> revokeHost(const fs::path& vault, const std::string& relativePath, const std::string& host) = 0;
  virtual void clearRemoteDataCache() = 0;
  // Lower case, IPv6 in brackets, port 443 dropped.
  virtual Result<std::string> NormalizeHostPort(std::string_view host) = 0;
};

// What the settings page needs of usage analytics.
class AnalyticsConsent {
 public:
  virtual ~AnalyticsConsent() = default;
  virtual bool optedIn() = 0;
  virtual Result<> optOut() = 0;
};

struct PermissionsDeps {
  // Folder of permissions.json; blank: the application's configuration folder.
  fs::path permissionsDir;
  // The file service's vault folder; blank when no vault is open.
  std::function<fs::path()> currentVault;
  std::function<Result<fs::path>()> defaultVaultDir;
  vaultApprovalStore* approvals = nullptr;
  DashboardHostApprovals* dashboards = nullptr;  // absent: no hosts, revoking fails
  AnalyticsConsent* analytics = nullptr;         // absent: nothing collected, opted out
  IntegrationsService* integrations = nullptr;
  std::function<bool()> runtimeReady;
  std::function<void(const std::string& event, const Json& payload)> emit;
};

class PermissionsService {
 public:
  explicit PermissionsService(PermissionsDeps deps);

  Result<fs::path> permissionsFilePath() const;
  // Never fails: the closed record when the file cannot be read or decoded.
  PermissionsConfig currentPermissions();
  // Health-sensitive notes, notes in excluded folders or with excluded tags,
  // and every note while the settings cannot be read.
  bool isNoteExcludedFromAI(std::string_view notePath, const NoteFrontMatter& frontMatter);
  // The write gates in front of the inner confirmer; refusals wrap `denied`
  // (the tool policy's denial error) so callers can tell them from failures.
  // The confirmer refers to this service, which must outlive it.
  ToolConfirmer permissionsWrapConfirmer(ToolConfirmer inner, const Sentinel& denied);

  Result<PermissionsConfig> PermissionsGet();
  Result<PermissionsConfig> PermissionsSet(PermissionsConfig config);
  Result<std::vector<ApprovedVaultEntry>> PermissionsListApprovedVaults();
  Result<> PermissionsRevokeApprovedVault(std::string path);
  Result<std::vector<DashboardHostGrant>> PermissionsListDashboardHosts();
  Result<> PermissionsRevokeDashboardHost(std::string dashboardPath, std::string host);
  Result<std::string> PermissionsExportSummaryJSON();
  Result<> PermissionsClearLocalTelemetryAndCaches();

 private:
  // The caller holds mu_. On an error the defaults come with it.
  Result<PermissionsConfig> loadPermissionsLocked();
  Result<PermissionsConfig> readPermissions();
  fs::path currentVault() const;

  PermissionsDeps deps_;
  // The permissions lock: around every read and write of permissions.json,
  // never while a dialog is open or the inner confirmer runs, never together
  // with the integrations lock. A leaf lock.
  std::mutex mu_;
};

}  // namespace zz::vault
