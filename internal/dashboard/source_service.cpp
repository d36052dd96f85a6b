/*
 * Reads outside services through the resolver's ports and turns their records into dashboard rows.
 * Each builder first checks that its port is present, then makes one call, passes a failure on,
 * and filters or sorts what came back before flattening it. The run supplies the ports, the clock
 * that ranges are measured against and the hosts the dashboard allows. Web bodies and sheet cells
 * go to shared parsers instead of the row helpers here.
 */
#include "internal/dashboard/source_service.h"

#include <algorithm>
#include <charconv>

#include <date/date.h>

#include "base/text.h"
#include "internal/dashboard/transform.h"
#include "internal/dashboard/web_rows.h"

namespace zz::dashboard {

namespace {

// The due date is passed on as the service's own text, so a value that parseDate cannot read still
// shows up in the row.
Row taskRow(const TaskItem& t) {
  Row r = Json::object();
  r["id"] = t.ID;
  r["listId"] = t.ListID;
  r["title"] = t.Title;
  r["notes"] = t.Notes;
  r["due"] = t.Due;
  r["done"] = t.Completed;
  return r;
}

Row eventRow(const CalendarEvent& e) {
  Row r = Json::object();
  r["id"] = e.ID;
  r["calendar"] = e.Calendar;
  r["title"] = e.Title;
  r["start"] = timeText(e.Start);
  r["end"] = timeText(e.End);
  // Taken from the start alone, so an event lasting several days is filed under its first day.
  r["date"] = dateText(e.Start);
  r["allDay"] = e.AllDay;
  r["location"] = e.Location;
  return r;
}

Row appleReminderRow(const AppleReminder& a) {
  Row r = Json::object();
  r["id"] = a.ID;
  r["list"] = a.List;
  r["title"] = a.Title;
  // The instant is kept but shown with offset zero: 18:00 in Berlin in June reads as 16:00Z, and
  // the date column follows UTC too.
  const ZonedTime utc{a.DueAt.instant, std::chrono::seconds(0)};
  // DueAt counts only when HasDue is set; otherwise both keys are present with empty text.
  r["due"] = a.HasDue ? timeText(utc) : std::string();
  r["date"] = a.HasDue ? dateText(utc) : std::string();
  r["done"] = a.Completed;
  return r;
}

}  // namespace

std::pair<SysTime, SysTime> calendarBounds(const Now& now, std::string_view range) {
  using date::days;
  // Each edge is the local midnight of a calendar day, not the start plus multiples of 24 hours,
  // so the window holds whole days even across a clock change.
  const date::local_days today = dayOf(now.instant, now);
  const SysTime start = midnight(today, now);
  if (range.empty() || range == "today") return {start, midnight(today + days(1), now)};
  if (range == "yesterday") return {midnight(today - days(1), now), start};
  long n = 0;
  if (range.size() >= 2) {
    const std::string_view count = range.substr(0, range.size() - 1);
    auto [p, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
    // The count must be read to its last character. "2.5w" stops at the point and an overflowing
    // number reports an error; both become 0 and end in the seven-day fallback, as do "0d" and
    // negative counts.
    if (ec != std::errc() || p != count.data() + count.size()) n = 0;
  }
  if (n >= 1) {
    switch (range.back()) {
      case 'd': return {start, midnight(today + days(n), now)};
      case 'w': return {start, midnight(today + days(7 * n), now)};
      case 'm': return {start, midnight(addMonths(today, n), now)};
      case 'y': return {start, midnight(addMonths(today, 12 * n), now)};
      default: break;
    }
  }
  return {start, midnight(today + days(7), now)};
}

Result<Built> googleTasks(resolveRun& run, const Context& ctx, const Source& source) {
  if (!run.resolver.GoogleTasks) return connectionError("connect_google", "not connected to Google Tasks");
  auto tasks = run.resolver.GoogleTasks->GoogleTasks(ctx, source.List);
  if (!tasks) return tasks.error().Wrap("could not read Google Tasks");
  Built out;
  for (const TaskItem& t : *tasks) {
    if (source.Show == "open" && t.Completed) continue;
    if (source.Show == "done" && !t.Completed) continue;
    // A range drops a task only when its due date can be read and lies outside; tasks with no date
    // or an unreadable one stay listed.
    if (!source.Range.empty() && !t.Due.empty()) {
      if (auto due = parseDate(Json(t.Due)); due && !inRange(*due, run.now, source.Range, true)) continue;
    }
    out.rows.push_back(taskRow(t));
  }
  return out;
}

Result<Built> googleCalendar(resolveRun& run, const Context& ctx, const Source& source) {
  if (!run.resolver.GoogleCalendar) return connectionError("connect_google", "not connected to Google Calendar");
  // The window goes to the port with the request; the events that come back are not checked
  // against it again.
  const auto [from, to] = calendarBounds(run.now, source.Range);
  auto events = run.resolver.GoogleCalendar->GoogleEvents(ctx, source.Calendar, from, to);
  if (!events) return events.error().Wrap("could not read Google Calendar");
  // Comparing instants orders events with different offsets correctly, and the stable sort keeps
  // the service's order for equal starts.
  std::stable_sort(events->begin(), events->end(),
                   [](const CalendarEvent& a, const CalendarEvent& b) { return a.Start.instant < b.Start.instant; });
  Built out;
  for (const CalendarEvent& e : *events) out.rows.push_back(eventRow(e));
  return out;
}

Result<Built> googleSheets(resolveRun& run, const Context& ctx, const Source& source) {
  if (!run.resolver.GoogleSheets) return connectionError("connect_google", "not connected to Google Sheets");
  // Range is handed to the port along with the sheet here, not read as a span of days.
  auto cells = run.resolver.GoogleSheets->GoogleSheetRows(ctx, source.SpreadsheetID, source.Sheet, source.Range);
  if (!cells) return cells.error().Wrap("could not read Google Sheets");
  return Built{sheetRecordsToRows(*cells)};
}

Result<Built> appleReminders(resolveRun& run, const Context& ctx, const Source& source) {
  // A plain error, so unlike the Google ports this one offers no connect step.
  if (!run.resolver.AppleReminders) return Error("local Apple Reminders is not available");
  auto reminders = run.resolver.AppleReminders->AppleReminders(ctx, source.List);
  if (!reminders) return reminders.error().Wrap("could not read Apple Reminders");
  Built out;
  for (const AppleReminder& a : *reminders) {
    if (a.Completed) continue;
    // An undated reminder is listed only when no range is given, the opposite of googleTasks,
    // which keeps undated tasks under any range.
    if (a.HasDue ? !inRange(a.DueAt, run.now, source.Range, true) : !source.Range.empty()) continue;
    out.rows.push_back(appleReminderRow(a));
  }
  return out;
}

Result<Built> webSource(resolveRun& run, const Context& ctx, const Source& source) {
  if (!run.resolver.Web) return connectionError("enable_web_sources", "web sources are disabled");
  // A fetch error is returned without a prefix, and a request for host approval reaches the widget
  // as the port made it.
  const std::string body = TRY(run.resolver.Web->FetchWeb(ctx, run.notePath, run.dashboard.AllowHosts, source.URL));
  if (source.Kind == "web.csv") return Built{TRY(parseWebCSVRows(body))};
  if (source.Kind == "web.rss") return Built{TRY(parseWebRSSRows(body))};
  if (source.Kind == "web.json") return Built{TRY(parseWebJSONRows(body, source.Path))};
  return Errorf("unsupported web source {}", Quote(source.Kind));
}

}  // namespace zz::dashboard
