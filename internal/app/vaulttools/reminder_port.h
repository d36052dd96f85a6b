#pragma once
// The durable reminders of the open vault as the assistant's reminder tools
// reach them; the reminders family implements it.

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::app {

// A durable reminder as the tools hand it to the model.
struct ToolReminder {
  std::string id;
  std::string text;
  std::string fireAt;     // RFC 3339
  std::string createdAt;  // RFC 3339
};
inline void to_json(Json& j, const ToolReminder& r) {
  j = Json{{"id", r.id}, {"text", r.text}, {"fireAt", r.fireAt}, {"createdAt", r.createdAt}};
}

class ReminderTools {
 public:
  virtual ~ReminderTools() = default;
  virtual Result<std::vector<ToolReminder>> RemindersList() = 0;
  // Trims the text, parses fireAt, stores and arms the reminder.
  virtual Result<ToolReminder> createReminder(const std::string& text, const std::string& fireAt) = 0;
  // Trims nothing: the tool hands the trimmed id.
  virtual Result<> ReminderCancel(const std::string& id) = 0;
};

}  // namespace zz::app
