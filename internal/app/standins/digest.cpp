// STAND-IN(digest)
#include "internal/app/standins/digest.h"

#include "internal/app/standins/standin.h"
#include "internal/automation/next_run.h"
#include "internal/automation/scheduler.h"

namespace zz::app {

void DigestStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      // Google services in App: digest, reminders, Doc encryption, migration, workspace apps
      {unavailable("the daily digest"), {{"DigestGet", 0}, {"DigestGenerate", 0}, {"DigestExportToDailyDoc", 0}}},
  };
  bindStandIns(app, rows);
}

// A missing callback counts as no schedule, which makes reschedule() remove the job.
void DigestStandIn::Start(const Context&) { reschedule(schedule_ ? schedule_() : std::nullopt); }

void DigestStandIn::reschedule(std::optional<DigestSchedule> s) {
  auto sched = host_.scheduler();
  // The schedule is not kept for later, so a call made without a scheduler has no effect.
  if (!sched) return;
  const auto* zone = automation::localZone();
  automation::NextRunFunc rule;
  // Daily ignores the weekday. A weekly schedule with weekday 1, hour 8 and minute 30 runs on
  // Mondays at 8:30 local time.
  if (s && s->cadence == "daily") {
    rule = automation::dailyAt(s->hour, s->minute, zone);
  } else if (s && s->cadence == "weekly") {
    rule = automation::weeklyAt(s->weekday, s->hour, s->minute, zone);
  } else {
    // Covers no schedule and unknown cadences too, so an earlier job does not keep running.
    sched->Unregister("daily-digest");
    return;
  }
  sched->Register({"daily-digest", std::move(rule), [this](const Context& c) { return dailyDigest(c); }});
}

}  // namespace zz::app
