/*
 * Turns each client operation into one script run: the script text comes from a builder, run_
 * executes it, and a failure is wrapped in that operation's own message with the runner's error as
 * its cause. Listings are then parsed from the output.
 */
#include "internal/macreminders/client.h"

#include "internal/macreminders/applescript.h"

namespace zz::macreminders {

Result<std::string> Service::CreateReminder(const Context& ctx, const std::string& list, const Reminder& r) {
  auto id = run_(ctx, createReminderScript(list, r));
  if (!id) return createReminderFailed(r.Name, list, id.error());
  // The script's trimmed output is the new reminder's ID.
  return id;
}

Result<> Service::DeleteReminder(const Context& ctx, const std::string& id) {
  auto out = run_(ctx, deleteReminderScript(id));
  if (!out) return deleteReminderFailed(id, out.error());
  return {};
}

Result<> Service::EnsureList(const Context& ctx, const std::string& list) {
  auto out = run_(ctx, ensureListScript(list));
  if (!out) return ensureListFailed(list, out.error());
  return {};
}

Result<std::vector<std::string>> Service::ListLists(const Context& ctx) {
  auto out = run_(ctx, listListsScript());
  if (!out) return listListsFailed(out.error());
  return parseListNames(*out);
}

Result<std::vector<Reminder>> Service::ListReminders(const Context& ctx, const std::string& list) {
  auto out = run_(ctx, listRemindersScript(list));
  if (!out) return listRemindersFailed(list, out.error());
  // A parse failure is returned as it is, without the message listRemindersFailed adds.
  return parseReminders(list, *out);
}

Result<> Service::UpdateReminder(const Context& ctx, const std::string& id, const Reminder& r) {
  auto out = run_(ctx, updateReminderScript(id, r));
  if (!out) return updateReminderFailed(id, out.error());
  // Here the script itself ran without failing and reports the refusal in its output; the exact
  // comparison relies on the runner trimming white space.
  if (*out == kDueDateClearUnsupportedOutput) return updateReminderFailed(id, Error(ErrDueDateClearUnsupported));
  return {};
}

std::shared_ptr<Service> NewService() { return std::make_shared<Service>(runAppleScript(platform::NewOsascript())); }

}  // namespace zz::macreminders
