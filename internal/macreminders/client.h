#pragma once
// The system's only access to Apple Reminders: every operation builds one
// AppleScript text, runs it through the script runner and reads what the
// runner prints. The runner exists only on macOS; elsewhere every operation
// fails wrapping ErrRunnerUnavailable.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/timefmt.h"

namespace zz::macreminders {

// The automation permission to Reminders.app is refused.
inline constexpr Sentinel ErrNotAuthorized{
    "not authorized to access Reminders.app (Automation permission denied) -- re-enable it in System Settings > "
    "Privacy & Security > Automation"};
// The runner reported AppleScript error -1728: no such reminder (or list).
inline constexpr Sentinel ErrReminderNotFound{"no reminder exists with that id"};
// An update asked to remove a due date, which Reminders.app refused; the
// name, body and completed flag were written all the same.
inline constexpr Sentinel ErrDueDateClearUnsupported{
    "reminders.app has no way to clear an already-set due date via AppleScript; it was left unchanged"};
// This platform has no script runner.
inline constexpr Sentinel ErrRunnerUnavailable{"osascript is not available on this platform"};

// One reminder as read from Reminders.app; it has no serialised form.
// Date-times read are whole seconds in the machine's local time zone; a due
// date handed to a write is set by its calendar date and clock time in its
// own offset.
struct Reminder {
  std::string ID;        // Reminders.app's identifier; opaque
  std::string ListName;  // the list it was read from; writes ignore it
  std::string Name;
  std::string Notes;  // the body; empty when it has none
  bool Completed = false;
  std::optional<ZonedTime> DueDate;
  ZonedTime ModifiedDate;  // always set on a reminder that was read
};

class RemindersClient {
 public:
  virtual ~RemindersClient() = default;
  // Makes a reminder in the list from r's Name, Notes, Completed and
  // DueDate; gives its ID.
  virtual Result<std::string> CreateReminder(const Context& ctx, const std::string& list, const Reminder& r) = 0;
  // ErrReminderNotFound when there is no such reminder.
  virtual Result<> DeleteReminder(const Context& ctx, const std::string& id) = 0;
  // Makes the list unless one of that name exists.
  virtual Result<> EnsureList(const Context& ctx, const std::string& list) = 0;
  // Whether the error (through any wrapping) is a refused permission.
  virtual bool IsPermissionError(const Error& err) const { return err.Is(ErrNotAuthorized); }
  // The names of all lists, in Reminders.app's order.
  virtual Result<std::vector<std::string>> ListLists(const Context& ctx) = 0;
  // Every reminder of the list, completed ones included, in Reminders.app's
  // order, each with ListName set to `list`.
  virtual Result<std::vector<Reminder>> ListReminders(const Context& ctx, const std::string& list) = 0;
  // Writes r's Name, Notes, Completed and DueDate to the reminder. Without a
  // due date the reminder's is removed where Reminders.app allows it, else
  // the update fails wrapping ErrDueDateClearUnsupported.
  virtual Result<> UpdateReminder(const Context& ctx, const std::string& id, const Reminder& r) = 0;
};

// Runs one script and gives its standard output without surrounding white
// space, or the runner's failure.
using ScriptRunner = std::function<Result<std::string>(const Context& ctx, const std::string& script)>;

// The client over a script runner. It keeps no other state: operations may
// run at the same time, each in its own runner process.
class Service final : public RemindersClient {
 public:
  explicit Service(ScriptRunner run) : run_(std::move(run)) {}

  Result<std::string> CreateReminder(const Context& ctx, const std::string& list, const Reminder& r) override;
  Result<> DeleteReminder(const Context& ctx, const std::string& id) override;
  Result<> EnsureList(const Context& ctx, const std::string& list) override;
  Result<std::vector<std::string>> ListLists(const Context& ctx) override;
  Result<std::vector<Reminder>> ListReminders(const Context& ctx, const std::string& list) override;
  Result<> UpdateReminder(const Context& ctx, const std::string& id, const Reminder& r) override;

 private:
  ScriptRunner run_;
};

// The client over this platform's script runner (runAppleScript).
std::shared_ptr<Service> NewService();

}  // namespace zz::macreminders
