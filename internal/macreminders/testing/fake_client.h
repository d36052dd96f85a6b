#pragma once
// Reminders.app in memory behind RemindersClient, for the tests of its
// users. It interprets no AppleScript, but keeps what the scripts would
// leave: reminders in the order made, names and bodies without the
// separator characters 30 and 31, modification dates from the injected
// clock in whole seconds in the machine's local zone, and a due date at
// the wall-clock time it was given, in that zone. Its failures read as the
// real client's do, runner detail and operation message included.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/timefmt.h"
#include "internal/macreminders/client.h"

namespace zz::macreminders::testing {

class FakeClient final : public RemindersClient {
 public:
  explicit FakeClient(std::function<SysTime()> now);

  // Makes a list unless it exists.
  void AddList(const std::string& name);
  // Puts a reminder into the list (made when missing) as Reminders.app
  // holds it, its fields as given; an empty ID gets a fresh one and an
  // unset ModifiedDate the clock's time. Gives the ID.
  std::string Put(const std::string& list, Reminder r);
  // The reminder as held now, ListName set.
  std::optional<Reminder> Find(const std::string& id) const;
  // The operations asked, in order: "ListLists", "EnsureList LIST",
  // "ListReminders LIST", "CreateReminder LIST", "UpdateReminder ID",
  // "DeleteReminder ID".
  std::vector<std::string> Calls() const;

  // While refused, every operation fails as a refused automation
  // permission does (wrapping ErrNotAuthorized).
  void RefusePermission(bool refused = true);
  // The next call of the named operation fails as though the runner had
  // printed `detail` on standard error and exited with status 1: a detail
  // ending in "(-1728)" wraps ErrReminderNotFound, one ending in "(-1743)"
  // ErrNotAuthorized, anything else reads "osascript failed: ...". Nothing
  // is changed by that call.
  void FailNext(const std::string& operation, const std::string& detail);
  // While refused, an update without a due date of a reminder that has one
  // writes the other fields, keeps the due date and fails wrapping
  // ErrDueDateClearUnsupported.
  void RefuseDueDateClear(bool refused = true);

  Result<std::string> CreateReminder(const Context& ctx, const std::string& list, const Reminder& r) override;
  Result<> DeleteReminder(const Context& ctx, const std::string& id) override;
  Result<> EnsureList(const Context& ctx, const std::string& list) override;
  Result<std::vector<std::string>> ListLists(const Context& ctx) override;
  Result<std::vector<Reminder>> ListReminders(const Context& ctx, const std::string& list) override;
  Result<> UpdateReminder(const Context& ctx, const std::string& id, const Reminder& r) override;

 private:
  struct List {
    std::string name;
    std::vector<Reminder> reminders;
  };
  // The failure the call meets before it does anything, if any.
  std::optional<Error> before(const Context& ctx, const std::string& operation, const std::string& arg);
  List* findList(const std::string& name);
  // The list's and the reminder's positions, or none.
  std::optional<std::pair<std::size_t, std::size_t>> locate(const std::string& id) const;
  ZonedTime nowLocal() const;
  std::optional<ZonedTime> localDue(const std::optional<ZonedTime>& due) const;
  void write(Reminder& held, const Reminder& r);

  const std::function<SysTime()> now_;
  // Guards everything below; a leaf lock.
  mutable std::mutex mu_;
  std::vector<List> lists_;
  std::vector<std::string> calls_;
  std::vector<std::pair<std::string, std::string>> failNext_;  // operation, detail
  bool refused_ = false;
  bool refuseDueDateClear_ = false;
  int nextID_ = 1;
};

}  // namespace zz::macreminders::testing
