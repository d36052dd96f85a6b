/*
 * Keeps Reminders lists in memory and answers the client calls from them, for tests. Each client
 * call takes the lock, passes through before(), which logs it and may fail it, and then looks up
 * the list or reminder it needs. Failures are built with the runner's error helpers and
 * osascript's wording. The private helpers take no lock themselves and count on the caller holding
 * it.
 */
#include "internal/macreminders/testing/fake_client.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "internal/macreminders/applescript.h"

namespace zz::macreminders::testing {

namespace {

// What osascript prints on standard error in each case.
constexpr const char* kRefusedDetail = "execution error: Not authorized to send Apple events to Reminders. (-1743)";
// The name is escaped as in a script, so a quote in it appears with its escape in the error text.
std::string missingListDetail(const std::string& list) {
  return fmt::format("execution error: Reminders got an error: Can\u2019t get list \"{}\". (-1728)",
                     escapeAppleScriptString(list));
}
std::string missingReminderDetail(const std::string& id) {
  return fmt::format("execution error: Reminders got an error: Can\u2019t get reminder id \"{}\". (-1728)",
                     escapeAppleScriptString(id));
}

Error failedRun(const std::string& detail) { return runnerFailure(detail, Error("exit status 1")); }

}  // namespace

FakeClient::FakeClient(std::function<SysTime()> now) : now_(std::move(now)) {}

void FakeClient::AddList(const std::string& name) {
  std::lock_guard lock(mu_);
  // Adding a name twice keeps the first list and its reminders.
  if (!findList(name)) lists_.push_back({name, {}});
}

// Seeds a reminder without logging a call, and creates the list if needed. A given ID or
// modification date is kept; the rest is filled in.
std::string FakeClient::Put(const std::string& list, Reminder r) {
  std::lock_guard lock(mu_);
  List* l = findList(list);
  if (!l) l = &lists_.emplace_back(List{list, {}});
  if (r.ID.empty()) r.ID = fmt::format("fake-reminder-{}", nextID_++);
  if (r.ModifiedDate.time == SysTime{}) r.ModifiedDate = nowLocal();
  r.ListName = list;
  l->reminders.push_back(std::move(r));
  // r has been moved from by now, so the ID is read from the stored reminder.
  return l->reminders.back().ID;
}

std::optional<Reminder> FakeClient::Find(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto at = locate(id);
  if (!at) return std::nullopt;
  return lists_[at->first].reminders[at->second];
}

std::vector<std::string> FakeClient::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void FakeClient::RefusePermission(bool refused) {
  std::lock_guard lock(mu_);
  refused_ = refused;
}

void FakeClient::FailNext(const std::string& operation, const std::string& detail) {
  std::lock_guard lock(mu_);
  // Failures queue up: two for the same operation hit its next two calls in that order, and other
  // operations pass them by.
  failNext_.emplace_back(operation, detail);
}

void FakeClient::RefuseDueDateClear(bool refused) {
  std::lock_guard lock(mu_);
  refuseDueDateClear_ = refused;
}

std::optional<Error> FakeClient::before(const Context& ctx, const std::string& operation, const std::string& arg) {
  // Logged before any check, so failed calls appear in Calls() too. An entry reads "EnsureList
  // Inbox", or just "ListLists" when there is no argument.
  calls_.push_back(arg.empty() ? operation : operation + " " + arg);
  // The order matters: an ended context or a refused permission returns first and leaves a
  // scripted failure waiting for a later call.
  if (auto ended = ctx.Err()) return runnerFailure("", *ended);
  if (refused_) return failedRun(kRefusedDetail);
  auto scripted = std::find_if(failNext_.begin(), failNext_.end(), [&](const auto& f) { return f.first == operation; });
  if (scripted != failNext_.end()) {
    // The error is built before the erase, which destroys the text it is made from.
    Error e = failedRun(scripted->second);
    failNext_.erase(scripted);
    return e;
  }
  return std::nullopt;
}

FakeClient::List* FakeClient::findList(const std::string& name) {
  for (List& l : lists_) {
    if (l.name == name) return &l;
  }
  return nullptr;
}

// Gives positions rather than a pointer, which lets DeleteReminder erase by index. If an ID occurs
// twice, the first one found wins.
std::optional<std::pair<std::size_t, std::size_t>> FakeClient::locate(const std::string& id) const {
  for (std::size_t l = 0; l < lists_.size(); ++l) {
    for (std::size_t i = 0; i < lists_[l].reminders.size(); ++i) {
      if (lists_[l].reminders[i].ID == id) return std::make_pair(l, i);
    }
  }
  return std::nullopt;
}

ZonedTime FakeClient::nowLocal() const {
  // Cut to whole seconds, so 10:00:00.9 becomes 10:00:00, with the local offset of that very
  // moment.
  const SysTime t = std::chrono::floor<std::chrono::seconds>(now_());
  return {t, base::LocalOffsetSeconds(t)};
}

std::optional<ZonedTime> FakeClient::localDue(const std::optional<ZonedTime>& due) const {
  if (!due) return std::nullopt;
  // The script sets the calendar date and clock time on a local date.
  const WallClock w = wallClockOf(*due);
  auto local = LocalTimes().At(w.year, w.month, w.day, 0, 0, w.sinceMidnight);
  return local ? *local : *due;
}

// Leaves the due date to the callers, since creating and updating treat it differently. The
// modification date comes from the clock, not from r.
void FakeClient::write(Reminder& held, const Reminder& r) {
  held.Name = stripFieldDelimiterBytes(r.Name);
  held.Notes = stripFieldDelimiterBytes(r.Notes);
  held.Completed = r.Completed;
  held.ModifiedDate = nowLocal();
}

Result<std::string> FakeClient::CreateReminder(const Context& ctx, const std::string& list, const Reminder& r) {
  std::lock_guard lock(mu_);
  if (auto e = before(ctx, "CreateReminder", list)) return createReminderFailed(r.Name, list, *e);
  List* l = findList(list);
  // Unlike Put, a missing list is an error here; callers have to use EnsureList first.
  if (!l) return createReminderFailed(r.Name, list, failedRun(missingListDetail(list)));
  Reminder& made = l->reminders.emplace_back();
  made.ID = fmt::format("fake-reminder-{}", nextID_++);
  made.ListName = list;
  write(made, r);
  made.DueDate = localDue(r.DueDate);
  return made.ID;
}

Result<> FakeClient::DeleteReminder(const Context& ctx, const std::string& id) {
  std::lock_guard lock(mu_);
  if (auto e = before(ctx, "DeleteReminder", id)) return deleteReminderFailed(id, *e);
  auto at = locate(id);
  if (!at) return deleteReminderFailed(id, failedRun(missingReminderDetail(id)));
  auto& held = lists_[at->first].reminders;
  // The later reminders move up, so positions from an earlier locate() no longer hold.
  held.erase(held.begin() + static_cast<std::ptrdiff_t>(at->second));
  return {};
}

Result<> FakeClient::EnsureList(const Context& ctx, const std::string& list) {
  std::lock_guard lock(mu_);
  if (auto e = before(ctx, "EnsureList", list)) return ensureListFailed(list, *e);
  // An existing list is left as it is, so repeated calls succeed.
  if (!findList(list)) lists_.push_back({list, {}});
  return {};
}

Result<std::vector<std::string>> FakeClient::ListLists(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (auto e = before(ctx, "ListLists", "")) return listListsFailed(*e);
  std::vector<std::string> names;
  for (const List& l : lists_) names.push_back(l.name);
  return names;
}

Result<std::vector<Reminder>> FakeClient::ListReminders(const Context& ctx, const std::string& list) {
  std::lock_guard lock(mu_);
  if (auto e = before(ctx, "ListReminders", list)) return listRemindersFailed(list, *e);
  const List* l = findList(list);
  if (!l) return listRemindersFailed(list, failedRun(missingListDetail(list)));
  // Hands out a copy, so later changes in the fake do not reach the caller's reminders.
  return l->reminders;
}

Result<> FakeClient::UpdateReminder(const Context& ctx, const std::string& id, const Reminder& r) {
  std::lock_guard lock(mu_);
  if (auto e = before(ctx, "UpdateReminder", id)) return updateReminderFailed(id, *e);
  auto at = locate(id);
  if (!at) return updateReminderFailed(id, failedRun(missingReminderDetail(id)));
  Reminder& held = lists_[at->first].reminders[at->second];
  // Written before the due date is dealt with, so a refused clearing still leaves the new name,
  // notes and completion in place.
  write(held, r);
  if (r.DueDate) {
    held.DueDate = localDue(r.DueDate);
  } else if (held.DueDate && refuseDueDateClear_) {
    // Reached when a held due date would have to go; the old date stays. A reminder without one
    // updates normally even while clearing is refused.
    return updateReminderFailed(id, Error(ErrDueDateClearUnsupported));
  } else {
    held.DueDate.reset();
  }
  return {};
}

}  // namespace zz::macreminders::testing
