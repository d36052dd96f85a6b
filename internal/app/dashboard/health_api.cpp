// Bringing dashboards up to date: the refresh of built-in template copies,
// the health dashboard upgrade, and the conversion of legacy health-log
// notes into health day notes.
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>

#include "base/fs.h"
#include "base/text.h"
#include "internal/app/dashboard/dashboards_api.h"
#include "internal/synchub/applehealth/legacy.h"
#include "internal/synchub/applehealth/metrics.h"
#include "internal/vault/guards.h"
#include "internal/vault/note_errors.h"
#include "internal/vault/note_walker.h"

namespace zz::app {

namespace {

// 1 MiB, inclusive: a note of exactly 1048576 bytes is still read.
constexpr std::size_t kMaxLegacyNoteBytes = 1 << 20;
// Counts the plain name too, so the numbered copies run from 2 to 100.
constexpr int kArchiveNames = 100;

Error noVault() { return vault::ErrNoVaultOpen; }

// Case is ignored, so x-Health.MD matches, while x-health.markdown and xhealth.md do not.
bool legacyName(std::string_view name) {
  const std::string lower = base::AsciiLower(name);
  return base::HasSuffix(lower, "-health.md");
}

// Hidden folders, the health sources and the archive are never entered.
bool legacyFolder(std::string_view rel, std::string_view name) {
  // The path is compared whole, so just these two folders at the vault's root are meant. Leaving
  // out the archive is what keeps a converted note from being found again. The name must not be
  // empty, as its first character is read.
  return name.front() != '.' && rel != "Health/Sources" && rel != kLegacyHealthArchive;
}

}  // namespace

void to_json(Json& j, const HealthUpgradeStatus& s) {
  // The keys are what callers read from the reply, so they stay fixed even if the fields are
  // renamed.
  j = Json{{"needsUpgrade", s.NeedsUpgrade}, {"legacyImports", s.LegacyImports}};
}

void to_json(Json& j, const HealthUpgradeResult& r) {
  j = Json{{"dashboardUpdated", r.DashboardUpdated}, {"converted", r.Converted}, {"skipped", r.Skipped}};
}

// True as soon as one widget draws on health.daily. Text that does not parse as a dashboard gives
// false rather than an error.
bool isHealthDashboard(std::string_view text) {
  auto d = dashboard::Parse(text);
  if (!d) return false;
  return std::any_of((*d)->Widgets.begin(), (*d)->Widgets.end(),
                     [](const dashboard::Widget& w) { return w.Source && w.Source->Kind == "health.daily"; });
}

Result<dashboard::TemplateRefreshStatus> DashboardsApi::DashboardTemplateRefreshStatus(std::string path) {
  if (!files_) return noVault();
  // Status calls just read, so they use the guard for user paths and not the stricter one for
  // targets that get changed.
  const fs::path target = TRY(vault::requireUserPath(vaultPath(), fs::path(path)));
  const std::string text = TRY(files_->ReadFile(target));
  return dashboard::CheckTemplateRefresh(text);
}

Result<> DashboardsApi::DashboardRefreshTemplate(std::string path) {
  if (!files_) return noVault();
  // When there is nothing to refresh, the error comes out of the edit and ends the call before any
  // write or event.
  TRY(editDashboard(path, [](const std::string& text) { return dashboard::RefreshTemplate(text); }));
  return {};
}

Result<HealthUpgradeStatus> DashboardsApi::DashboardHealthUpgradeStatus(const Context& ctx, std::string path) {
  if (!files_) return noVault();
  const fs::path target = TRY(vault::requireUserPath(vaultPath(), fs::path(path)));
  const std::string text = TRY(files_->ReadFile(target));
  HealthUpgradeStatus s;
  s.NeedsUpgrade = dashboard::NeedsHealthUpgrade(text);
  // The search below walks the vault, so it is skipped for a board that is neither due for the
  // upgrade nor shows health data.
  if (!s.NeedsUpgrade && !isHealthDashboard(text)) return s;
  const std::vector<fs::path> found = TRY(legacyHealthLogs(ctx));
  s.LegacyImports = static_cast<int>(found.size());
  return s;
}

// The dashboard is edited first and the notes are converted after it. A failed edit therefore
// stops the call before any note is moved, while an error in the conversion comes when the
// dashboard has already been written.
Result<HealthUpgradeResult> DashboardsApi::DashboardUpgradeHealth(const Context& ctx, std::string path, bool convert) {
  if (!files_) return noVault();
  HealthUpgradeResult r;
  TRY(editDashboard(path, [&](const std::string& text) -> Result<std::string> {
    // Returning the text as it came makes editDashboard skip the write and the event, and the flag
    // stays false.
    if (!dashboard::NeedsHealthUpgrade(text)) return text;
    r.DashboardUpdated = true;
    return dashboard::UpgradeHealthDashboard(text);
  }));
  if (convert) {
    const LegacyConversion c = TRY(convertLegacyHealthLogs(ctx));
    r.Converted = c.converted;
    r.Skipped = c.skipped;
  }
  return r;
}

// Walks the vault and returns absolute paths of the notes to convert. The tests run from cheap to
// dear: name, then size, then content. A note that cannot be read, such as a sealed one without
// its passphrase, is left out without an error.
Result<std::vector<fs::path>> DashboardsApi::legacyHealthLogs(const Context& ctx) {
  ++legacyWalks_;
  const fs::path vault = vaultPath();
  if (vault.empty()) return noVault();
  auto root = files_->vaultRoot();
  if (!root) return noVault();
  vault::NoteWalker walk = TRY(vault::NoteWalker::Open(**root, {}, {legacyFolder, false}));
  std::vector<fs::path> found;
  std::vector<vault::WalkedNote> batch;
  for (bool more = true; more;) {
    batch.clear();
    // Up to 64 notes come per step. The last batch can arrive together with a false, so it is
    // handled before the loop ends.
    more = TRY(walk.Next(ctx, 64, batch));
    for (const vault::WalkedNote& n : batch) {
      if (ctx.Done()) return *ctx.Err();
      // A full list is a normal result. What is left turns up in a later run, because converted
      // notes have moved to the archive by then.
      if (found.size() >= legacyCap_) return found;
      if (!legacyName(n.name)) continue;
      auto st = vault::statWalkedNote(n);
      if (!st || static_cast<std::size_t>(st->st_size) > kMaxLegacyNoteBytes) continue;
      const fs::path abs = vault / fs::path(n.rel);
      auto text = files_->ReadFile(abs);
      if (!text || !synchub::applehealth::IsHealthLogNote(*text)) continue;
      found.push_back(abs);
    }
  }
  return found;
}

// One failed note adds to the skipped count and the run goes on. Cancelling ends it with an error
// and no counts, although notes handled before that stay converted.
Result<DashboardsApi::LegacyConversion> DashboardsApi::convertLegacyHealthLogs(const Context& ctx) {
  const std::vector<fs::path> found = TRY(legacyHealthLogs(ctx));
  const fs::path vault = vaultPath();
  // Taken once, so every day note of a run carries the same update time.
  const SysTime now = std::chrono::system_clock::now();
  LegacyConversion c;
  for (const fs::path& p : found) {
    if (ctx.Done()) return *ctx.Err();
    const LegacyOutcome o = convertLegacyHealthLog(vault, p, now);
    // A day note may be in place while the move to the archive failed; that counts as skipped,
    // since the old note is still there and will be found again.
    if (o.converted && !o.error) {
      ++c.converted;
    } else {
      ++c.skipped;
    }
  }
  return c;
}

// The day note is written before the old one is moved. If the run stops in between, the old note
// is still in place, and the next run finds the day note and has only the move left to do. An
// empty outcome means not converted, with no error to report.
DashboardsApi::LegacyOutcome DashboardsApi::convertLegacyHealthLog(const fs::path& vault, const fs::path& path,
                                                                   SysTime updated) {
  auto text = files_->ReadFile(path);
  if (!text) return {};
  synchub::applehealth::DailyMetrics day;
  if (!synchub::applehealth::ParseHealthLogNote(*text, day)) return {};
  auto note = synchub::applehealth::RenderHealthDaily(day, updated);
  if (!note) return {};
  auto target = vault::requireDestructiveTarget(vault, vault / fs::path(note->path));
  if (!target) return {false, target.error()};
  struct stat st {};
  // lstat does not follow links, so even a dangling link counts as a note that is there. Only a
  // clear ENOENT leads to a write; any other failure leaves both files alone.
  if (::lstat(target->c_str(), &st) != 0) {
    if (errno != ENOENT) return {};
    // A sealed source gives a sealed day note, so health data does not end up in plain text on the
    // way.
    const bool encrypted = vault::hasEncryptedPrefix(path);
    auto written = encrypted ? files_->WriteEncryptedFile(*target, note->text) : files_->WriteFile(*target, note->text);
    if (!written) return {false, written.error()};
  }
  // A day note that is there already stays as it is and wins.
  if (auto archived = archiveLegacyHealthLog(vault, path); !archived) return {true, archived.error()};
  return {true, std::nullopt};
}

// Tries the note's own name first, then numbered ones: n-health.md, n-health 2.md and so on up to
// 100. Numbered names end in .md whatever the case of the source, so x-Health.MD becomes x-Health
// 2.md.
Result<> DashboardsApi::archiveLegacyHealthLog(const fs::path& vault, const fs::path& path) {
  const std::string name = path.filename().string();
  const std::string stem = path.stem().string();
  for (int n = 1; n <= kArchiveNames; ++n) {
    const std::string candidate = n == 1 ? name : fmt::format("{} {}.md", stem, n);
    const fs::path target = TRY(vault::requireDestructiveTarget(vault, vault / kLegacyHealthArchive / candidate));
    struct stat st {};
    // Anything at that name counts as taken, links included, because a rename would replace it.
    if (::lstat(target.c_str(), &st) == 0) continue;
    // The archive folder may not exist before the first conversion, and the rename needs it.
    TRY(files_->CreateDir(target.parent_path()));
    return files_->Rename(path, target);
  }
  return Errorf("could not archive {}: too many copies", name);
}

}  // namespace zz::app
