/*
 * Syncs Reminders lists with Google Tasks or with checklist notes of the open vault, and answers
 * the UI's calls about it. The scheduled job and the manual trigger both go through
 * syncMacReminders, which takes the syncing_ flag, runs the enabled mappings in order, adds up
 * their results and records the outcome under statusMu_. A permission refusal during a pass sets
 * paused_, and both entry points then turn back until RetryMacRemindersSyncPermission manages to
 * read the lists. Listing and creating reminders go straight to the client, past both the flag and
 * the pause.
 */
#include "internal/app/macreminders/feature.h"

#include <chrono>

#include <date/date.h>

#include "base/text.h"
#include "internal/applog/applog.h"
#include "internal/automation/next_run.h"
#include "internal/automation/scheduler.h"
#include "internal/bridge/bridge.h"
#include "internal/googletasks/client.h"
#include "internal/llm/gateway.h"
#include "internal/macreminders/checklist_sync.h"
#include "internal/macreminders/mapping_client.h"
#include "internal/macreminders/snapshot.h"
#include "internal/macreminders/testing/fake_client.h"
#include "internal/synchub/appaccess/appaccess.h"
#include "internal/vault/frontmatter.h"
#include "internal/vault/note_errors.h"
#include "internal/vault/note_target.h"
#include "internal/vault/permissions.h"

namespace zz::app {

namespace mr = macreminders;

namespace {

// Relative to the vault and shown in the status whichever mapping ran. The passes derive a
// snapshot name from each mapping instead.
constexpr const char* kStatusSnapshotPath = ".zedizedu/mac-reminders-sync.json";

// Counts add up and messages are appended, so a held-back delete from one mapping can still be
// found in the total of the pass. A counter added to SyncResult has to be added here too, or it is
// lost between mappings.
void mergeReminderResult(mr::SyncResult& total, mr::SyncResult part) {
  total.Created += part.Created;
  total.Updated += part.Updated;
  total.Deleted += part.Deleted;
  total.Conflicts += part.Conflicts;
  total.Skipped += part.Skipped;
  for (auto& e : part.Errors) total.Errors.push_back(std::move(e));
  for (auto& w : part.Warnings) total.Warnings.push_back(std::move(w));
}

// The pointer leads into r.Errors, so it is good only while r lives and its errors stay unchanged.
const Error* heldBackDeletes(const mr::SyncResult& r) {
  for (const auto& e : r.Errors) {
    if (e.Is(mr::ErrDeletesHeldBack)) return &e;
  }
  return nullptr;
}

// The failure's result so far, where it carries one.
mr::SyncResult resultOf(const Error& e) {
  // The detail is what executeMacReminderMappings attaches with WithDetail. An error without one
  // gives zero counts and no messages.
  const auto* r = e.As<mr::SyncResult>();
  return r ? *r : mr::SyncResult{};
}

// "YYYY-MM-DD" of a real day, at midnight UTC; anything else is none.
std::optional<ZonedTime> dueDay(std::string_view s) {
  // Gives -1 at the first character that is not a digit. It does not check the range itself, so
  // the length test below must come before the calls.
  auto digits = [&](std::size_t from, std::size_t n) {
    int v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  // The length is tested first, which keeps s[4] and s[7] in range.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  const int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (y < 0 || m < 0 || d < 0) return std::nullopt;
  const date::year_month_day ymd{date::year(y), date::month(static_cast<unsigned>(m)),
                                 date::day(static_cast<unsigned>(d))};
  // Digits alone do not make a day: "2023-02-29" and "2024-13-01" stop here, while "2024-02-29"
  // passes.
  if (!ymd.ok()) return std::nullopt;
  return ZonedTime{date::sys_days(ymd), 0};
}

}  // namespace

// lastSyncAt is missing until a pass has succeeded, as only success sets the time.
void to_json(Json& j, const MacRemindersSyncStatus& s) {
  j = Json{{"authorized", s.Authorized}, {"paused", s.Paused},           {"snapshotUnreadable", s.SnapshotUnreadable},
           {"snapshotPath", s.SnapshotPath}, {"deletesHeldBack", s.DeletesHeldBack}, {"lastError", s.LastError}};
  base::SetIfNotEmpty(j, "lastSyncAt", s.LastSyncAt);
}

// A client given in the deps wins over the fake, and the fake over the real one. Away from macOS
// client_ is still set but clientReaches_ stays false, so readers get none while the bound
// operations return the client's own error. The initialisers read deps_ and not deps, which has
// been moved from, so deps_ must stay declared before client_ and gatewayHTTP_.
MacRemindersFeature::MacRemindersFeature(Host& host, Deps deps)
    : host_(host), deps_(std::move(deps)), client_(deps_.client), gatewayHTTP_(deps_.gatewayHTTP) {
  if (client_) {
    clientReaches_ = true;
  } else if (host.peers().usesFake("reminders")) {
    // A fresh Mac's Reminders: its one list, empty.
    auto fake = std::make_shared<mr::testing::FakeClient>([] { return std::chrono::system_clock::now(); });
    fake->AddList("Reminders");
    client_ = std::move(fake);
    clientReaches_ = true;
  } else {
    client_ = mr::NewService();
#ifdef __APPLE__
    clientReaches_ = true;
#endif
  }
  if (!gatewayHTTP_) gatewayHTTP_ = platform::NewHttpClient();
}

void MacRemindersFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(*this)
      .bind("GetMacRemindersSyncStatus", &MacRemindersFeature::GetMacRemindersSyncStatus)
      .bind("TriggerMacRemindersSync", &MacRemindersFeature::TriggerMacRemindersSync)
      .bind("RetryMacRemindersSyncPermission", &MacRemindersFeature::RetryMacRemindersSyncPermission)
      .bind("GetMacRemindersListMappings", &MacRemindersFeature::GetMacRemindersListMappings)
      .bind("SaveMacRemindersListMappings", &MacRemindersFeature::SaveMacRemindersListMappings)
      .bind("GetMacRemindersLists", &MacRemindersFeature::GetMacRemindersLists)
      .bind("PushToMacReminders", &MacRemindersFeature::PushToMacReminders);
}

// Without a scheduler there is no periodic job, but the manual trigger still works. The job
// captures this, so the feature must outlive the scheduler's runs.
void MacRemindersFeature::Start(const Context&) {
  if (auto sched = host_.scheduler()) {
    sched->Register({"mac-reminders-periodic-sync", automation::everyInterval(std::chrono::minutes(15)),
                     [this](const Context& c) { return runMacRemindersScheduledSync(c); }});
  }
}

std::shared_ptr<mr::RemindersClient> MacRemindersFeature::readerClient() const {
  return clientReaches_ ? client_ : nullptr;
}

bool MacRemindersFeature::syncPaused() const {
  std::lock_guard lk(statusMu_);
  return paused_;
}

// An empty path is the sign for "no vault open", and callers test for it before they build any
// path from it.
fs::path MacRemindersFeature::vaultPath() const {
  if (!deps_.vault || !deps_.vault->vaultPath) return {};
  return deps_.vault->vaultPath();
}

std::vector<mr::ListMapping> MacRemindersFeature::defaultReminderMappings(const fs::path& vault) const {
  return mr::DefaultListMappingsFor(vault / ".zedizedu" / mr::kLegacySnapshotName);
}

// No error means that access worked. An empty outcome is one not worth remembering, and it leaves
// the stored value alone. The record goes into the folder of the integrations file; if that path
// cannot be had, the call quietly does nothing.
void MacRemindersFeature::rememberReminderAccess(const std::optional<Error>& err) {
  const std::string outcome = synchub::appaccess::accessOutcome(err);
  if (outcome.empty() || !deps_.vault || !deps_.vault->integrations) return;
  auto path = deps_.vault->integrations->integrationsPath();
  if (!path) return;
  synchub::appaccess::rememberAppAccess(path->parent_path(), "reminders", outcome);
}

// ---- The mappings.

Result<std::vector<mr::ListMapping>> MacRemindersFeature::GetMacRemindersListMappings() {
  const fs::path vault = vaultPath();
  // Reading without a vault shows the plain defaults, while saving without one is an error.
  if (vault.empty()) return mr::DefaultListMappings();
  return mr::LoadMappings(vault / ".zedizedu" / mr::kMappingsFileName, defaultReminderMappings(vault));
}

Result<std::vector<mr::ListMapping>> MacRemindersFeature::SaveMacRemindersListMappings(
    std::vector<mr::ListMapping> mappings) {
  const fs::path vault = vaultPath();
  if (vault.empty()) return Error(vault::ErrNoVaultOpen);
  // An empty list asks for the defaults, not for having no mappings.
  if (mappings.empty()) mappings = defaultReminderMappings(vault);
  for (auto& m : mappings) {
    if (m.TargetKind != mr::kTargetVaultNote) continue;
    // A note that fails the check returns before SaveMappings, so one bad mapping leaves the whole
    // stored file as it was.
    const fs::path abs = TRY(vault::validateUnencryptedVaultNoteTarget(vault, m.NoteRelPath));
    const fs::path rel = abs.lexically_relative(vault);
    // The comparison is on the path's text. With the vault at /v, /v/Lists/Shop.md becomes
    // Lists/Shop.md, while /w/x.md becomes ../w/x.md and is refused for its first part.
    if (rel.empty() || *rel.begin() == "..") return Error(vault::ErrPathOutsideVault);
    std::string text = rel.generic_string();
    std::replace(text.begin(), text.end(), '\\', '/');
    m.NoteRelPath = std::move(text);
  }
  TRY(mr::SaveMappings(vault / ".zedizedu" / mr::kMappingsFileName, mappings));
  // Returns the list as stored, with defaults filled in and note paths rewritten, so the caller
  // can show what was really saved.
  return mappings;
}

// ---- The passes.

Result<mr::SyncResult> MacRemindersFeature::syncMacReminders(const Context& ctx) {
  bool expected = false;
  // A second caller is refused at once instead of waiting, and its refusal is not recorded, so the
  // status keeps describing real passes.
  if (!syncing_.compare_exchange_strong(expected, true)) return Error(ErrMacRemindersSyncBusy);
  // Clears the flag on every way out. It is declared after the exchange has succeeded, so a
  // refused caller cannot clear the flag of the running pass. The flag stays set until the outcome
  // is recorded, which keeps outcomes in the order of their passes.
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag.store(false); }
  } clear{syncing_};
  auto res = runMacRemindersSync(ctx);
  if (res) {
    recordMacRemindersSyncOutcome(std::nullopt, *res);
  } else {
    // A failed pass may have finished some mappings, and their merged result travels in the error,
    // so held-back deletes among them still reach the status.
    recordMacRemindersSyncOutcome(res.error(), resultOf(res.error()));
    // Only a refusal is remembered here. A success proves nothing about access, because a pass
    // with no enabled mapping never calls Reminders.
    if (res.error().Is(mr::ErrNotAuthorized)) rememberReminderAccess(res.error());
  }
  return res;
}

Result<mr::SyncResult> MacRemindersFeature::runMacRemindersSync(const Context& ctx) {
  if (!client_) return Error(ErrMacRemindersSyncUnavailable);
  const fs::path vault = vaultPath();
  // The missing vault is named only when Google is connected; otherwise the missing account is
  // reported. The recorder and the scheduled job treat both as nothing to do.
  if (vault.empty()) {
    if (deps_.googleTasks && deps_.googleTasks()) return Error(vault::ErrNoVaultOpen);
    return Error(mr::ErrRemindersNeedGoogle);
  }
  auto mappings = TRY(mr::LoadMappings(vault / ".zedizedu" / mr::kMappingsFileName, defaultReminderMappings(vault)));
  return executeMacReminderMappings(ctx, vault, mappings);
}

Result<mr::SyncResult> MacRemindersFeature::executeMacReminderMappings(const Context& ctx, const fs::path& vault,
                                                                       const std::vector<mr::ListMapping>& mappings) {
  mr::SyncResult total;
  int ran = 0, skippedCount = 0;
  for (const auto& m : mappings) {
    // A disabled mapping counts as neither run nor skipped, so a vault with all of them disabled
    // gives an empty success.
    if (!m.Enabled) continue;
    bool skipped = false;
    auto one = runOneReminderMapping(ctx, vault, m, skipped);
    // The first failure ends the pass, and later mappings wait for the next one. The error's
    // detail becomes the total so far: if one mapping created 2 and the next created 1 before
    // failing, it says 3.
    if (!one) {
      mergeReminderResult(total, resultOf(one.error()));
      return one.error().WithDetail(total);
    }
    if (skipped) {
      ++skippedCount;
      continue;
    }
    ++ran;
    mergeReminderResult(total, std::move(*one));
  }
  // An error only if nothing ran at all. One note mapping that ran beside a skipped Google Tasks
  // mapping makes the pass a success.
  if (skippedCount > 0 && ran == 0) return Error(mr::ErrRemindersNeedGoogle);
  return total;
}

Result<mr::SyncResult> MacRemindersFeature::runOneReminderMapping(const Context& ctx, const fs::path& vault,
                                                                  const mr::ListMapping& m, bool& skipped) {
  // The flag is needed because an empty result could also come from a mapping that ran and found
  // nothing to change.
  skipped = false;
  const fs::path snapshot = vault / ".zedizedu" / mr::SnapshotFileNameForMapping(mr::kLegacySnapshotName, m);
  if (m.TargetKind == mr::kTargetVaultNote) return runNoteMapping(ctx, vault, m, snapshot);
  if (m.TargetKind == mr::kTargetGoogleTasks) {
    // Asked for at each mapping, so a disconnect during the pass is noticed at the next one. The
    // shared pointer is handed on to the engine's client.
    auto tasks = deps_.googleTasks ? deps_.googleTasks() : nullptr;
    if (!tasks) {
      skipped = true;
      return mr::SyncResult{};
    }
    auto registry = mr::NewHTTPMappingClient(llm::zarivaGatewayURL(), deps_.apiKey, gatewayHTTP_);
    mr::Engine engine(client_, googletasks::NewServiceClient(std::move(tasks)), std::move(registry), snapshot,
                      m.AppleListName, m.GoogleListTitle);
    return engine.RunOnce(ctx);
  }
  // An unknown target kind ends the pass with an error; it is not skipped.
  return Errorf("unsupported reminder mapping target {}", Quote(m.TargetKind));
}

Result<mr::SyncResult> MacRemindersFeature::runNoteMapping(const Context& ctx, const fs::path& vault,
                                                           const mr::ListMapping& m, const fs::path& snapshot) {
  vault::FileService* files = deps_.vault ? deps_.vault->files : nullptr;
  if (!files) return Error(vault::ErrNoVaultOpen);
  // Checked again on each pass, because the note or the mappings file may have changed since the
  // mapping was saved.
  const fs::path note = TRY(vault::validateUnencryptedVaultNoteTarget(vault, m.NoteRelPath));
  const std::string text = TRY(vault::readOptionalPlainNote(*files, note));
  // A note the privacy settings keep from outside services stays here:
  // nothing of it (not even the list) is sent.
  if (!text.empty()) {
    auto perms = deps_.vault->permissions ? deps_.vault->permissions->PermissionsGet()
                                          : Result<vault::PermissionsConfig>(Error("no permission settings"));
    const auto front = vault::ParseFrontMatter(text).frontMatter;
    // Permission settings that are missing or cannot be read count as an exclusion, so in doubt
    // the note is not synced.
    if (!perms || vault::isNoteExcludedByPermissions(*perms, vault, note.string(), front)) {
      // A success with a warning, so the pass goes on to the next mapping and this one counts as
      // run.
      mr::SyncResult withheld;
      withheld.Warnings.push_back(fmt::format(
          "The note {} is kept from outside services by the vault's privacy settings, so the Reminders list {} was "
          "not synced with it.",
          Quote(m.NoteRelPath), Quote(m.AppleListName)));
      return withheld;
    }
  }
  // The reader hands over the text that passed the privacy check instead of reading the note
  // again, so what is synced is what was checked.
  return mr::SyncChecklistNoteOnce(
      ctx, *client_, m.AppleListName, snapshot, [&text]() -> Result<std::string> { return text; },
      [files, note](const std::string& content) { return files->WriteFile(note, content); });
}

void MacRemindersFeature::recordMacRemindersSyncOutcome(const std::optional<Error>& err, const mr::SyncResult& res) {
  const Error* held = heldBackDeletes(res);
  std::lock_guard lk(statusMu_);
  if (!err) {
    snapshotUnreadable_ = false;
    deletesHeldBack_ = held != nullptr;
    lastSyncAt_ = std::chrono::system_clock::now();
    // Held-back deletes do not make the pass fail. Their message fills lastErr_ only when it is
    // empty, so an earlier error text stays, and a pass without them clears it.
    if (!held) {
      lastErr_.clear();
    } else if (lastErr_.empty()) {
      lastErr_ = applog::sanitizeForLog(held->Message());
    }
    return;
  }
  // Nothing was attempted, so the earlier error, flags and time all stay.
  if (err->Is(mr::ErrRemindersNeedGoogle) || err->Is(vault::ErrNoVaultOpen)) return;
  lastErr_ = applog::sanitizeForLog(err->Message());
  snapshotUnreadable_ = err->Is(mr::ErrSnapshotUnreadable);
  deletesHeldBack_ = held != nullptr;
  // Only a permission error pauses, and nothing in this method lifts the pause again; that is left
  // to RetryMacRemindersSyncPermission.
  if (!snapshotUnreadable_ && client_ && client_->IsPermissionError(*err)) paused_ = true;
}

// A pause counts as success here, so the job stays quiet, whereas the manual trigger reports it as
// an error. Other failures, a busy pass included, go back to the scheduler.
Result<> MacRemindersFeature::runMacRemindersScheduledSync(const Context& ctx) {
  if (syncPaused()) return {};
  auto res = syncMacReminders(ctx);
  if (res) return {};
  const Error& e = res.error();
  // Nothing to do here: no vault, no Google account, or a platform whose
  // Reminders cannot be reached (recorded as the last error all the same).
  if (e.Is(mr::ErrRemindersNeedGoogle) || e.Is(vault::ErrNoVaultOpen) || e.Is(mr::ErrRunnerUnavailable)) return {};
  return e;
}

Result<> MacRemindersFeature::TriggerMacRemindersSync(const Context& ctx) {
  if (syncPaused()) return Error(ErrMacRemindersPaused);
  auto res = syncMacReminders(ctx);
  if (!res) return res.error();
  applog::Info("mac reminders sync: pass complete", "created", res->Created, "updated", res->Updated, "deleted",
               res->Deleted, "conflicts", res->Conflicts, "skipped", res->Skipped, "errors", res->Errors.size(),
               "warnings", res->Warnings.size());
  // Held-back deletes are logged but do not fail the trigger; the UI learns of them from the
  // status.
  if (const Error* held = heldBackDeletes(*res)) {
    applog::Error("mac reminders sync: deletes were held back", "err", *held);
  }
  return {};
}

// Reading the lists is the test of the permission, and it runs before the lock is taken. A failure
// replaces the error text and leaves the pause as it is. Success lifts the pause but starts no
// pass, and the snapshot and held-back flags wait for the next one.
Result<> MacRemindersFeature::RetryMacRemindersSyncPermission(const Context& ctx) {
  if (!client_) return Error(ErrMacRemindersSyncUnavailable);
  auto lists = client_->ListLists(ctx);
  std::lock_guard lk(statusMu_);
  if (!lists) {
    lastErr_ = applog::sanitizeForLog(lists.error().Message());
    return lists.error();
  }
  paused_ = false;
  lastErr_.clear();
  return {};
}

// Copies everything under one lock, so the fields belong together. Authorized is just the opposite
// of the pause: it is true before the first pass, and macOS is not asked.
MacRemindersSyncStatus MacRemindersFeature::GetMacRemindersSyncStatus() {
  std::lock_guard lk(statusMu_);
  MacRemindersSyncStatus s;
  s.Authorized = !paused_;
  s.Paused = paused_;
  s.SnapshotUnreadable = snapshotUnreadable_;
  s.SnapshotPath = kStatusSnapshotPath;
  s.DeletesHeldBack = deletesHeldBack_;
  s.LastError = lastErr_;
  if (lastSyncAt_ != SysTime{}) s.LastSyncAt = base::FormatRFC3339(lastSyncAt_);
  return s;
}

Result<std::vector<std::string>> MacRemindersFeature::GetMacRemindersLists(const Context& ctx) {
  if (!client_) return Error(ErrMacRemindersUnavailable);
  auto lists = client_->ListLists(ctx);
  // Success is remembered as well as refusal. This neither checks nor lifts the pause of the sync.
  rememberReminderAccess(lists ? std::nullopt : std::optional<Error>(lists.error()));
  return lists;
}

Result<> MacRemindersFeature::PushToMacReminders(const Context& ctx, std::string listName, std::string title, std::string dueDate) {
  if (!client_) return Error(ErrMacRemindersUnavailable);
  mr::Reminder r;
  r.Name = std::move(title);
  // A date that is not a real day gives a reminder without a due date, not an error.
  if (!dueDate.empty()) r.DueDate = dueDay(dueDate);
  auto id = client_->CreateReminder(ctx, listName, r);
  if (!id) return id.error();
  return {};
}

}  // namespace zz::app
