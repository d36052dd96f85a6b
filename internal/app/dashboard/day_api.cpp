// The day-planning operations: a dashboard resolved for a chosen day, and
// the edits of that day's Daily note.
#include <date/date.h>
#include <date/tz.h>

#include "base/fs.h"
#include "base/text.h"
#include "internal/app/dashboard/dashboards_api.h"
#include "internal/automation/next_run.h"
#include "internal/dashboard/daily.h"
#include "internal/vault/frontmatter.h"
#include "internal/vault/guards.h"
#include "internal/vault/note_errors.h"

namespace zz::app {

dashboard::Now dayAtClock(const dashboard::Now& day, SysTime clock) {
  const date::time_zone* zone = day.zone;
  const auto wall = zone->to_local(std::chrono::floor<std::chrono::seconds>(clock));
  const auto timeOfDay = wall - date::floor<date::days>(wall);
  const auto local = date::local_days(dashboard::dayOf(day)) + timeOfDay;
  return {zone->to_sys(local, date::choose::earliest), zone};
}

namespace {

std::string clockHHMM(SysTime t, const date::time_zone* zone) {
  return date::format("%H:%M", zone->to_local(std::chrono::floor<std::chrono::minutes>(t)));
}

}  // namespace

Result<dashboard::ResolveResult> DashboardsApi::DashboardResolveDay(const Context& ctx, std::string path,
                                                                    std::string reason, std::string day) {
  const SysTime clock = clock_ ? clock_() : std::chrono::system_clock::now();
  const date::time_zone* zone = automation::localZone();
  dashboard::Now now{clock, zone};
  if (!base::TrimSpace(day).empty()) now = dayAtClock(TRY(dashboard::ParseDay(day, zone)), clock);
  return resolveDashboard(ctx, path, reason, "", [now] { return now; });
}

Result<> DashboardsApi::editDailyNote(const std::string& day,
                                      const std::function<Result<std::string>(const std::string&)>& edit) {
  const dashboard::Now parsed = TRY(dashboard::ParseDay(day, automation::localZone()));
  const fs::path vault = vaultPath();
  if (vault.empty()) return vault::ErrNoVaultOpen;
  const fs::path target =
      TRY(vault::requireDestructiveTarget(vault, vault / fs::path(dashboard::DailyNotePath(dashboard::dayOf(parsed)))));
  vault::keyedMutex::Unlock unlock = editLocks_.Lock(target.native());
  std::string text;
  if (auto read = files_->ReadFile(target)) {
    text = std::move(*read);
  } else if (base::isNotExist(read.error())) {
    text = dashboard::NewDailyNote(dashboard::dayOf(parsed));
  } else {
    return read.error();
  }
  const vault::ParsedNote note = vault::ParseFrontMatter(text);
  if (note.body.size() > text.size() || std::string_view(text).substr(text.size() - note.body.size()) != note.body) {
    return Error("could not read the Daily note's frontmatter");
  }
  const std::string body = TRY(edit(note.body));
  const std::string next = text.substr(0, text.size() - note.body.size()) + body;
  if (next == text) return {};
  std::error_code ec;
  if (!fs::exists(target.parent_path(), ec)) TRY(files_->CreateDir(target.parent_path()));
  TRY(files_->WriteFile(target, next));
  unlock();
  announce("");
  return {};
}

Result<> DashboardsApi::DashboardSetIntention(std::string day, int slot, std::string text) {
  return editDailyNote(day, [&](const std::string& body) { return dashboard::SetIntention(body, slot, text); });
}

Result<> DashboardsApi::DashboardAppendScratch(std::string day, std::string text) {
  const SysTime clock = clock_ ? clock_() : std::chrono::system_clock::now();
  const std::string stamp = clockHHMM(clock, automation::localZone());
  return editDailyNote(day, [&](const std::string& body) { return dashboard::AppendScratch(body, stamp, text); });
}

Result<int> DashboardsApi::DashboardCarryOverIntentions(const Context& ctx, std::string day) {
  const dashboard::Now midnight = TRY(dashboard::ParseDay(day, automation::localZone()));
  const dashboard::NoteSnapshot notes = TRY(allNotes(ctx));
  const dashboard::CarryOver carry = dashboard::CarryCandidates(*notes, midnight);
  if (carry.Texts.empty()) return Error("nothing unfinished to pull in");
  int added = 0;
  TRY(editDailyNote(day, [&](const std::string& body) -> Result<std::string> {
    auto [next, n] = dashboard::AddIntentions(body, carry.Texts);
    added = n;
    return next;
  }));
  return added;
}

}  // namespace zz::app
