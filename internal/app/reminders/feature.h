#pragma once
// Durable reminders: a short text with a fire time, kept in the open vault's
// .zedizedu/reminders.json so that it survives restarts, and delivered when
// its time comes as a task in the user's default Google task list. Each
// reminder is one one-shot "durable-reminder:<id>" job on the application's
// scheduler, armed again whenever a vault opens and when the scheduler
// starts. A failed delivery reaches the UI as "scheduler-error"; the
// reminder stays stored and is armed again at the next load.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "internal/app/dashboard/ports.h"
#include "internal/app/google/services.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/reminders/store.h"
#include "internal/app/vault/events.h"
#include "internal/app/vault/ports.h"
#include "internal/app/vaulttools/ports.h"
#include "internal/googletasks/googletasks.h"

namespace zz::app {

inline constexpr const char* kReminderJobPrefix = "durable-reminder:";
// A fire time that is not in the future fires this long after arming.
inline constexpr std::chrono::seconds kReminderGrace{10};

// The notes and due date of the task a reminder becomes, from its fire time
// read in its own offset: "Reminder set in Zedizedu for 15:00 on Thu, Nov 12
// 2026." and "2026-11-12T00:00:00.000Z".
struct ReminderTaskFields {
  std::string notes;
  std::string due;
};
ReminderTaskFields reminderTaskFields(const ZonedTime& fireAt);

class RemindersFeature : public Feature, public ReminderTools, public LocalReminders, public VaultObserver {
 public:
  struct Deps {
    // The Tasks client; null while Google Tasks is unavailable.
    std::function<std::shared_ptr<googletasks::Service>()> tasks{};
    // The scheduler's clock; empty: the system clock.
    std::function<SysTime()> now{};
  };

  RemindersFeature(Host& host, Deps deps) : host_(host), deps_(std::move(deps)) {}
  // The reminders of each vault that opens, delivered through the Google
  // Tasks client.
  RemindersFeature(Host& host, const VaultPorts& vault, const GoogleServices& google);

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Arms every reminder of the store open now.
  void Start(const Context& ctx) override;

  // Another vault opened (empty: none is open): the old vault's jobs are
  // unregistered, its store replaced by the new vault's, whose reminders are
  // then armed.
  void reloadDurableReminders(const fs::path& vault);

  // The bound operations, also the assistant's reminder tools.
  Result<Reminder> ReminderCreate(const std::string& text, const std::string& fireAt);
  std::vector<Reminder> RemindersListAll();
  Result<> ReminderCancel(const std::string& id) override;

  // ReminderTools
  Result<std::vector<ToolReminder>> RemindersList() override;
  Result<ToolReminder> createReminder(const std::string& text, const std::string& fireAt) override;

  // The reminders of the open vault; empty without one.
  std::vector<Reminder> reminders();
  // LocalReminders: the same for dashboards.
  std::vector<LocalReminder> localReminders() override;
  // Another vault opened: its reminders are armed.
  void vaultOpened(const fs::path& vault, const vaultcrypto::EncryptedTest&) override { reloadDurableReminders(vault); }

  // Delivers one reminder as a Google task, then removes it; nothing when
  // it is no longer stored.
  Result<> fireReminder(const Context& ctx, const std::shared_ptr<ReminderStore>& store, const Reminder& r);

 private:
  std::shared_ptr<ReminderStore> currentStore();
  void armReminder(const std::shared_ptr<ReminderStore>& store, SysTime now, const Reminder& r);
  SysTime now() const;

  Host& host_;
  Deps deps_;
  // Guards store_, which reloadDurableReminders replaces. Leaf lock, held
  // only to copy or swap the reference.
  std::mutex storeMu_;
  std::shared_ptr<ReminderStore> store_;
};

}  // namespace zz::app
