#pragma once
// The application's Apple Reminders client. Only macOS has one; on other
// systems the application holds none and every reader of it says so.

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/timefmt.h"

namespace zz::macreminders {

// Returned, possibly wrapped, when the system refuses access to Reminders.
inline constexpr Sentinel ErrNotAuthorized{
    "not authorized to access Reminders.app (Automation permission denied) -- re-enable it in System Settings > "
    "Privacy & Security > Automation"};

struct Reminder {
  std::string ID;
  std::string ListName;
  std::string Name;
  std::string Notes;
  bool Completed = false;
  std::optional<SysTime> DueDate;
  SysTime ModifiedDate;
};

class RemindersClient {
 public:
  virtual ~RemindersClient() = default;
  virtual Result<std::vector<std::string>> ListLists(const Context& ctx) = 0;
  virtual Result<std::vector<Reminder>> ListReminders(const Context& ctx, const std::string& list) = 0;
};

}  // namespace zz::macreminders
