/*
 * Keeps reminders in a store inside the open vault and turns each into a Google task when its time
 * comes. Creating one saves it and registers a scheduler job under its id; when the job runs, it
 * creates the task and then removes the reminder from the store. Start arms what is stored, and a
 * change of vault swaps the store and its jobs. The store pointer is shared between callers under
 * storeMu_, and work on the store itself happens outside that lock.
 */
#include "internal/app/reminders/feature.h"

#include <date/date.h>

#include "base/text.h"
#include "internal/applog/applog.h"
#include "internal/automation/scheduler.h"
#include "internal/bridge/bridge.h"
#include "internal/randhex/randhex.h"
#include "internal/vault/note_errors.h"
#include "internal/vault/note_walker.h"

namespace zz::app {

namespace {

// Fixed English names: the notes read the same in every locale.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed from 0 while date::month counts from 1, hence the subtraction at the lookup.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Google Tasks accepts this as the id of the account's default list.
constexpr const char* kDeliveryList = "@default";

ToolReminder toTool(const Reminder& r) { return {r.id, r.text, r.fireAt, r.createdAt}; }

SysTime wholeSeconds(SysTime t) { return std::chrono::floor<std::chrono::seconds>(t); }

}  // namespace

ReminderTaskFields reminderTaskFields(const ZonedTime& fireAt) {
  // Adding the offset gives the wall clock of the reminder's own zone, and day and time are both
  // taken from that. With 23:30 UTC and an offset of 3600 seconds, the text reads 00:30 on the
  // following day.
  const auto wall = fireAt.time + std::chrono::seconds(fireAt.offsetSeconds);
  const auto day = date::floor<date::days>(wall);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss hms{std::chrono::floor<std::chrono::seconds>(wall - day)};
  // c_encoding gives 0 for Sunday, which matches the order of kWeekdays.
  const unsigned weekday = date::weekday{day}.c_encoding();
  const std::string when = fmt::format("{:02}:{:02} on {}, {} {} {}", hms.hours().count(), hms.minutes().count(),
                                       kWeekdays[weekday], kMonths[static_cast<unsigned>(ymd.month()) - 1],
                                       static_cast<unsigned>(ymd.day()), static_cast<int>(ymd.year()));
  return {"Reminder set in Zedizedu for " + when + ".", googletasks::DueDateOnly(fireAt)};
}

void RemindersFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(*this)
      .bind("ReminderCreate", &RemindersFeature::ReminderCreate)
      .bind("RemindersList", &RemindersFeature::RemindersListAll)
      .bind("ReminderCancel", &RemindersFeature::ReminderCancel);
}

SysTime RemindersFeature::now() const { return deps_.now ? deps_.now() : std::chrono::system_clock::now(); }

// Returns a shared copy, so a caller can go on using its store after a reload has replaced it.
std::shared_ptr<ReminderStore> RemindersFeature::currentStore() {
  std::lock_guard lk(storeMu_);
  return store_;
}

void RemindersFeature::Start(const Context&) {
  auto store = currentStore();
  if (!store) return;
  const SysTime t = now();
  for (const Reminder& r : store->list()) armReminder(store, t, r);
}

// Switches to another vault's reminders; an empty path means no vault, which leaves no store and
// no jobs from the old one.
void RemindersFeature::reloadDurableReminders(const fs::path& vault) {
  std::shared_ptr<ReminderStore> next;
  if (!vault.empty()) next = std::make_shared<ReminderStore>(vault / vault::kMetaDirName / "reminders.json");
  std::shared_ptr<ReminderStore> prev;
  {
    std::lock_guard lk(storeMu_);
    prev = std::exchange(store_, next);
  }
  auto sched = host_.scheduler();
  // The old jobs go before the new ones are armed. If the same vault is loaded again the ids are
  // equal, and the reverse order would remove the jobs just registered.
  if (prev && sched) {
    for (const Reminder& r : prev->list()) sched->Unregister(kReminderJobPrefix + r.id);
  }
  if (!next) return;
  const SysTime t = now();
  for (const Reminder& r : next->list()) armReminder(next, t, r);
}

// Registers a job that runs once for the reminder. Without a scheduler, or with a time that does
// not parse, nothing is registered and the stored reminder is left as it is.
void RemindersFeature::armReminder(const std::shared_ptr<ReminderStore>& store, SysTime t, const Reminder& r) {
  auto sched = host_.scheduler();
  if (!sched) return;
  auto at = base::ParseRFC3339(r.fireAt);
  if (!at) {
    host_.log().Warn("reminder has an unparseable fire time, skipping", "id", applog::sanitizeForLog(r.id));
    return;
  }
  // A time already past is moved to kReminderGrace after t, so a reminder missed while the
  // application was closed still fires.
  const SysTime due = *at > t ? *at : t + kReminderGrace;
  // A weak pointer keeps the job from holding a replaced store alive.
  std::weak_ptr<ReminderStore> weak = store;
  sched->Register({kReminderJobPrefix + r.id,
                   [due](SysTime instant) { return due > instant ? due : automation::kNoNextRun; },
                   [this, weak, r](const Context& ctx) -> Result<> {
                     auto s = weak.lock();
                     if (!s) return {};  // the vault was closed meanwhile
                     return fireReminder(ctx, s, r);
                   }});
}

Result<> RemindersFeature::fireReminder(const Context& ctx, const std::shared_ptr<ReminderStore>& store,
                                        const Reminder& r) {
  // The job holds a copy of the reminder, so the store is asked whether it was cancelled or
  // already delivered.
  if (!store->contains(r.id)) return {};
  auto at = base::ParseRFC3339Zoned(r.fireAt);
  if (!at) return at.error().Wrap("reminder " + Quote(r.text));
  const ReminderTaskFields fields = reminderTaskFields(*at);
  // Looked up when the job fires rather than when it is armed, so an account connected in between
  // is used.
  auto svc = deps_.tasks ? deps_.tasks() : nullptr;
  if (!svc) {
    return Errorf("reminder {}: google tasks is unavailable (no Google account connected); will retry next launch",
                  Quote(r.text));
  }
  googletasks::Task task;
  task.Title = r.text;
  task.Notes = fields.notes;
  task.Due = fields.due;
  // The task is created before the reminder is removed, so a failed creation leaves it stored for
  // the next Start to arm again.
  TRY_WRAP("reminder " + Quote(r.text), svc->CreateTask(ctx, kDeliveryList, task));
  TRY_WRAP("reminder " + Quote(r.text) + " fired but could not be removed from the store", store->remove(r.id));
  return {};
}

Result<Reminder> RemindersFeature::ReminderCreate(const std::string& text, const std::string& fireAt) {
  auto store = currentStore();
  if (!store) return vault::ErrNoVaultOpen;
  const std::string trimmed(base::TrimSpace(text));
  if (trimmed.empty()) return Error("reminder text is empty");
  auto at = base::ParseRFC3339Zoned(fireAt);
  if (!at) return at.error().Wrap("invalid reminder time " + Quote(fireAt));
  auto id = randhex::Generate(8);
  if (!id) return id.error().Wrap("could not make a reminder id from the secure random source");
  const SysTime t = now();
  // Fractions of a second are dropped, but the caller's offset is kept, because the task's notes
  // and due date are later worked out in that zone.
  Reminder r{*id, trimmed, base::FormatRFC3339Zoned({wholeSeconds(at->time), at->offsetSeconds}),
             base::FormatRFC3339(wholeSeconds(t), true)};
  // Saved before it is armed: the job does nothing for an id the store lacks, and a failed save
  // leaves no job behind.
  TRY_WRAP("persist reminder", store->add(r));
  armReminder(store, t, r);
  return r;
}

// The lambda holds google by reference, so those services must outlive this feature.
RemindersFeature::RemindersFeature(Host& host, const VaultPorts& vault, const GoogleServices& google)
    : RemindersFeature(host, Deps{[&google] { return google.tasks(); }, {}}) {
  vault.observe(this);
}

// With no vault open this gives an empty list, while creating and cancelling report an error.
std::vector<Reminder> RemindersFeature::reminders() {
  auto store = currentStore();
  return store ? store->list() : std::vector<Reminder>{};
}

std::vector<Reminder> RemindersFeature::RemindersListAll() { return reminders(); }

std::vector<LocalReminder> RemindersFeature::localReminders() {
  std::vector<LocalReminder> out;
  for (const Reminder& x : reminders()) out.push_back({x.id, x.text, x.fireAt});
  return out;
}

Result<> RemindersFeature::ReminderCancel(const std::string& id) {
  auto store = currentStore();
  if (!store) return vault::ErrNoVaultOpen;
  // The store is changed first, so a job that starts before Unregister finds the id gone and
  // delivers nothing. An unknown id is reported as an error.
  const bool found = TRY_WRAP("persist reminder removal", store->remove(id));
  if (!found) return Errorf("no reminder with id {}", Quote(id));
  if (auto sched = host_.scheduler()) sched->Unregister(kReminderJobPrefix + id);
  return {};
}

Result<std::vector<ToolReminder>> RemindersFeature::RemindersList() {
  std::vector<ToolReminder> out;
  for (const Reminder& r : reminders()) out.push_back(toTool(r));
  return out;
}

// Goes through ReminderCreate, so the tool's reminders get the same checks, saving and arming; TRY
// hands any error back unchanged.
Result<ToolReminder> RemindersFeature::createReminder(const std::string& text, const std::string& fireAt) {
  return toTool(TRY(ReminderCreate(text, fireAt)));
}

}  // namespace zz::app
