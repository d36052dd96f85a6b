#pragma once
// STAND-IN(reminders): durable timed reminders until the Google services
// land: creating one answers "reminders is unavailable in this session",
// none is stored, and firing one answers the same. Stored reminders are
// armed on the scheduler at start-up, as the real ones will be.

#include <string>
#include <vector>

#include "base/error.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/vaulttools/reminder_port.h"

namespace zz::app {

// A stored timed reminder, as the scheduler arms it.
struct StoredReminder {
  std::string id;
  std::string fireAt;  // RFC 3339
};

class RemindersStandIn : public Feature, public ReminderTools {
 public:
  explicit RemindersStandIn(Host& host) : host_(host) {}

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Registers "durable-reminder:<id>" for each stored reminder, once, at its
  // time (10 s from now when that has passed); one with an unreadable time
  // is skipped and logged.
  void Start(const Context& ctx) override;

  virtual std::vector<StoredReminder> storedReminders() { return {}; }
  virtual Result<> fireReminder(const Context& ctx, const std::string& id);

  // The assistant's reminder tools: each answers the unavailable text.
  Result<std::vector<ToolReminder>> RemindersList() override;
  Result<ToolReminder> createReminder(const std::string& text, const std::string& fireAt) override;
  Result<> ReminderCancel(const std::string& id) override;

 private:
  Host& host_;
};

}  // namespace zz::app
