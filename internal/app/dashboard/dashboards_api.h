#pragma once
// The bound dashboard operations of the open vault: resolving a dashboard
// into its widgets' rows, the in-place edits and the checklist tick, the
// assistant's proposals, the list of dashboards, the daily digest and the
// creation from a template. Paths may be vault-relative or absolute inside
// the vault; the path guards resolve them.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/app/dashboard/host_approvals_api.h"
#include "internal/app/dashboard/ports.h"
#include "internal/app/host/host.h"
#include "internal/dashboard/parse.h"
#include "internal/dashboard/query.h"
#include "internal/dashboard/refresh.h"
#include "internal/dashboard/resolver.h"
#include "internal/dashboard/service_dashboard.h"
#include "internal/dashboard/suggest.h"
#include "internal/dashboard/templates.h"
#include "internal/vault/file_service.h"
#include "internal/vault/keyed_mutex.h"

namespace zz::app {

namespace fs = std::filesystem;

// One entry of the dashboard list.
struct DashboardInfo {
  std::string Path;      // absolute
  std::string Title;     // the note's display title
  std::string Modified;  // RFC 3339, whole seconds, local time
};
void to_json(Json& j, const DashboardInfo& d);

// One data connection a generated dashboard can read.
struct DashboardConnectionInfo {
  std::string ID, Label, Description, Category;
  bool Available = false;
  bool Connected = false;
};
void to_json(Json& j, const DashboardConnectionInfo& c);

struct DashboardServiceCreateRequest {
  dashboard::ServiceSpec Spec;
  std::string Folder;  // empty: Dashboards
};
void from_json(const Json& j, DashboardServiceCreateRequest& r);
void to_json(Json& j, const DashboardServiceCreateRequest& r);

struct HealthUpgradeStatus {
  bool NeedsUpgrade = false;
  int LegacyImports = 0;
};
void to_json(Json& j, const HealthUpgradeStatus& s);

struct HealthUpgradeResult {
  bool DashboardUpdated = false;
  int Converted = 0;
  int Skipped = 0;
};
void to_json(Json& j, const HealthUpgradeResult& r);

// Where converted legacy health-log notes go, vault-relative.
inline constexpr const char* kLegacyHealthArchive = "Health/Archive/health-log";

// The assistant's refusal of encrypted notes.
inline constexpr Sentinel ErrEncryptedNoteRefused{
    "note is PGP-encrypted; encrypted notes are excluded from AI features"};

class DashboardsApi final : public DashboardTools {
 public:
  DashboardsApi(Host& host, DashboardHostsApi& hosts) : host_(host), hosts_(hosts) {}

  // The open vault's file service; until it is given every operation
  // answers as with no vault open.
  void useFiles(vault::FileService& files) { files_ = &files; }
  void setPeers(DashboardPeers peers) { peers_ = std::move(peers); }

  // ---- resolving ----
  // The operations that walk the vault or wait on a service take the call's
  // context: quitting, or the caller going away, ends them; a budget of
  // their own only narrows it.
  Result<dashboard::ResolveResult> DashboardResolve(const Context& ctx, std::string path, std::string reason);
  Result<dashboard::ResolveResult> DashboardResolveRange(const Context& ctx, std::string path, std::string reason,
                                                         std::string rangeOverride);
  // The resolve behind both; `now` replaces the resolver's clock when set.
  Result<dashboard::ResolveResult> resolveDashboard(const Context& ctx, const std::string& path,
                                                    const std::string& reason, const std::string& rangeOverride,
                                                    std::function<dashboard::Now()> now = {});
  // The resolver of one resolve, its ports over this application.
  dashboard::Resolver dashboardResolver(const std::string& reason);

  // ---- edits ----
  Result<> DashboardReorderWidgets(std::string path, std::vector<std::string> ids);
  Result<> DashboardSetWidgetLayout(std::string path, std::string id, int span, int rows);
  Result<> DashboardUpsertWidget(std::string path, std::string block);
  Result<> DashboardRemoveWidget(std::string path, std::string id);
  Result<> DashboardSetRefresh(std::string path, std::string value);
  Result<> DashboardSetChecklistItem(std::string path, std::string hash, int line, std::string expected, bool done);
  // Read, edit and write one note under its lock; writes and announces
  // only a changed text. Returns the guarded path.
  Result<fs::path> editDashboard(const std::string& path,
                                 const std::function<Result<std::string>(const std::string&)>& edit);

  // ---- the day: its brief and its Daily note ----
  // Resolves with the day (YYYY-MM-DD in the local zone; empty: today) at
  // the present clock time as every source's now.
  Result<dashboard::ResolveResult> DashboardResolveDay(const Context& ctx, std::string path, std::string reason,
                                                       std::string day);
  Result<> DashboardSetIntention(std::string day, int slot, std::string text);
  // The number of intentions added from yesterday's open ones or the oldest
  // overdue items.
  Result<int> DashboardCarryOverIntentions(const Context& ctx, std::string day);
  // Stamped with the present local clock time, whatever the day.
  Result<> DashboardAppendScratch(std::string day, std::string text);
  // Reads the day's Daily note (a missing one as a new note's text), edits
  // its body and writes it when changed, under the note's edit lock; then
  // announces "dashboard-updated" with "".
  Result<> editDailyNote(const std::string& day, const std::function<Result<std::string>(const std::string&)>& edit);
  // Test seam: the present time of the day operations.
  void setClock(std::function<SysTime()> clock) { clock_ = std::move(clock); }

  // ---- the assistant's proposals ----
  Result<std::string> DashboardApplyProposal(std::string path, std::string markdown, std::string anchor);
  Result<std::shared_ptr<dashboard::Dashboard>> validateDashboardProposalMarkdown(std::string_view markdown);
  Result<std::string> applyExistingDashboardProposal(const std::string& path, const std::string& markdown,
                                                     const std::string& anchor);
  Result<std::string> createDashboardFromProposal(const std::string& path, const std::string& markdown,
                                                  const std::string& title);
  Result<std::vector<fs::path>> resolveDashboardProposalCandidates(const std::string& path, const std::string& title);
  // The whole text of a note of at most 1 MiB, decrypted when armored.
  Result<std::string> readDashboardNoteCapped(const fs::path& path);
  // DashboardTools
  std::shared_ptr<dashboard::VaultReader> aiVault() override { return dashboardAIVault(*this); }
  std::shared_ptr<dashboard::ReminderReader> reminderReader() override { return appDashboardReminders(*this); }
  std::shared_ptr<dashboard::ImageReader> imageReader() override { return appDashboardImages(*this); }
  Result<std::string> createFromTemplate(const std::string& templateID, const std::string& folder) override {
    return DashboardCreateFromTemplate(templateID, folder);
  }
  Result<std::string> readNoteCapped(const fs::path& path) override { return readDashboardNoteCapped(path); }

  // ---- listing and creating ----
  Result<std::vector<DashboardInfo>> DashboardsList(const Context& ctx);
  Result<std::string> DashboardEnsureDailyDigest(const Context& ctx);
  std::vector<dashboard::TemplateInfo> DashboardTemplates();
  Result<std::string> DashboardCreateFromTemplate(std::string templateID, std::string folder);
  // A new note under the first free name "<stem>.md", "<stem> 2.md", … in
  // the folder (empty: Dashboards); returns its absolute path.
  Result<std::string> writeNewDashboardInFolder(const std::string& stem, const std::string& markdown,
                                                const std::string& folder);
  // Writes, indexes and announces a just-created note; removes it when the
  // write fails.
  Result<> cleanupOrPublishNewDashboard(const fs::path& path, const std::string& markdown, bool logIndexFailure = true);

  // ---- service dashboards and suggestions ----
  // The seven connections, always in the same order.
  std::vector<DashboardConnectionInfo> DashboardConnections();
  Result<std::string> DashboardCreateFromService(DashboardServiceCreateRequest request);
  // Ideas from the notes the assistant may see and the connected services.
  Result<std::vector<dashboard::Suggestion>> DashboardSuggestions(const Context& ctx);

  // ---- template refresh and the health upgrade ----
  Result<dashboard::TemplateRefreshStatus> DashboardTemplateRefreshStatus(std::string path);
  Result<> DashboardRefreshTemplate(std::string path);
  Result<HealthUpgradeStatus> DashboardHealthUpgradeStatus(const Context& ctx, std::string path);
  // Upgrades the dashboard when it needs it, then converts the legacy
  // health-log notes when asked.
  Result<HealthUpgradeResult> DashboardUpgradeHealth(const Context& ctx, std::string path, bool convert);

  // The legacy health-log notes of the vault, in walk order (absolute).
  Result<std::vector<fs::path>> legacyHealthLogs(const Context& ctx);
  struct LegacyConversion {
    int converted = 0;
    int skipped = 0;
  };
  Result<LegacyConversion> convertLegacyHealthLogs(const Context& ctx);
  // Writes one legacy note's day note (unless one exists) and archives the
  // note. Not converted without an error: the note is not a readable
  // legacy note.
  struct LegacyOutcome {
    bool converted = false;
    std::optional<Error> error;
  };
  LegacyOutcome convertLegacyHealthLog(const fs::path& vault, const fs::path& path, SysTime updated);
  Result<> archiveLegacyHealthLog(const fs::path& vault, const fs::path& path);
  // Test seams: the cap of one search, and how many searches ran.
  void setLegacyHealthLogCap(std::size_t cap) { legacyCap_ = cap; }
  int legacyHealthLogWalks() const { return legacyWalks_.load(); }

  bool wasDailyDigestSeeded(const fs::path& vaultRoot);
  void markDailyDigestSeeded(const fs::path& vaultRoot);
  std::optional<DashboardInfo> seedDefaultDailyDigest(const fs::path& vaultRoot);

  // What the adapters reach.
  Host& host() { return host_; }
  vault::FileService* files() { return files_; }
  const DashboardPeers& peers() const { return peers_; }
  DashboardHostsApi& hosts() { return hosts_; }

  // Test seam: the file service's create, write and delete of new notes.
  struct NoteWriter {
    std::function<Result<>(const fs::path&)> create;
    std::function<Result<>(const fs::path&, std::string_view)> write;
    std::function<Result<>(const fs::path&)> remove;
  };
  void setNoteWriter(NoteWriter w) { writer_ = std::move(w); }

 private:
  fs::path vaultPath() const { return files_ ? files_->VaultPath() : fs::path(); }
  // The vault's notes within the walk's own 10 s, inside the call's context.
  Result<dashboard::NoteSnapshot> allNotes(const Context& ctx);
  Result<> createFile(const fs::path& p);
  Result<> writeFile(const fs::path& p, std::string_view text);
  Result<> deleteFile(const fs::path& p);
  void announce(const std::string& path);
  void indexNote(const fs::path& p, bool logFailure);

  Host& host_;
  DashboardHostsApi& hosts_;
  vault::FileService* files_ = nullptr;
  DashboardPeers peers_;
  NoteWriter writer_;
  std::function<SysTime()> clock_;
  // One lock per guarded note path, held across the read, the edit and the
  // write of a dashboard edit or tick. Before the file service's own locks.
  vault::keyedMutex editLocks_;
  std::size_t legacyCap_ = 5000;
  std::atomic<int> legacyWalks_{0};
};

// The day's date (a midnight in its zone) at the clock's wall-clock time
// there, whole seconds; a time the zone skips that day gives the instant
// after the skip.
dashboard::Now dayAtClock(const dashboard::Now& day, SysTime clock);
// The note parses and reads the health source in some widget.
bool isHealthDashboard(std::string_view text);

// The file stem of a new dashboard from its title: at most 80 characters,
// characters file systems refuse as blanks, dots and blanks trimmed,
// blanks collapsed; "Dashboard" when nothing is left.
std::string sanitizeDashboardFileStem(std::string_view title);
// The display title of a note.
std::string dashboardTitle(const dashboard::Note& note);
// <vault>/.zedizedu/dashboards-state.json
fs::path dashboardsStatePath(const fs::path& vaultRoot);

}  // namespace zz::app
