/*
 * Builds the rows for widgets about the current day: the daily note's scratchpad or intentions,
 * and an agenda of calendar events and reminders. Both builders take the day from run.now and get
 * notes, events and reminders through the shared resolveRun. Agenda entries carry their instant
 * beside the row until they are sorted; only then is the clock text added.
 */
#include "internal/dashboard/source_day.h"

#include <algorithm>

#include "internal/dashboard/daily.h"
#include "internal/dashboard/resolver.h"
#include "internal/dashboard/source_service.h"

namespace zz::dashboard {

namespace {

Json number(int v) { return Json(static_cast<double>(v)); }

// The instant as the clock of now's zone reads it (UTC without a zone).
ZonedTime inZoneOf(const Now& now, SysTime instant) {
  if (!now.zone) return {instant, std::chrono::seconds(0)};
  // The offset is looked up for the instant itself, not for now, so times on both sides of a
  // daylight-saving change read correctly.
  return {instant, now.zone->get_info(instant).offset};
}

std::string clockText(const ZonedTime& t) {
  const auto wall = t.instant + t.offset;
  // Rounds down to the minute: 09:59:59 shows as 09:59.
  return date::format("%H:%M", std::chrono::floor<std::chrono::minutes>(wall));
}

Rows scratchRows(std::string_view body, const std::string& path, const std::string& day) {
  Rows rows;
  for (const ScratchLine& s : ParseScratch(body)) {
    rows.push_back(Json{{"text", s.Text}, {"time", s.Time}, {"line", number(s.Line)}, {"path", path}, {"day", day}});
  }
  return rows;
}

// Gives exactly kMaxIntentions rows, whatever the note holds. Unused slots have empty text and no
// "line" or "raw"; intentions past the limit are left out.
Rows intentionRows(const std::vector<Intention>& intentions, const std::string& path, const std::string& hash,
                   const std::string& day) {
  Rows rows;
  for (int slot = 1; slot <= kMaxIntentions; ++slot) {
    Row row{{"slot", number(slot)}, {"text", ""}, {"done", false}, {"path", path}, {"hash", hash}, {"day", day}};
    if (static_cast<std::size_t>(slot) <= intentions.size()) {
      const Intention& in = intentions[static_cast<std::size_t>(slot) - 1];
      row["text"] = in.Text;
      row["done"] = in.Done;
      row["line"] = number(in.Line);
      row["raw"] = in.Raw;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The sort keys stay outside the row, which holds its times only in their timeText form.
struct agendaEntry {
  SysTime at;
  bool all = false;
  Row row;
};

Result<std::vector<agendaEntry>> calendarEntries(resolveRun& run, const Context& ctx, const std::string& calendar,
                                                 SysTime start, SysTime end) {
  std::vector<agendaEntry> out;
  // Having no calendar provider is not an error; the agenda simply gets no events.
  if (!run.resolver.GoogleCalendar) return out;
  auto events = run.resolver.GoogleCalendar->GoogleEvents(ctx, calendar, start, end);
  if (!events) {
    // Google not connected: the agenda shows the reminders alone.
    if (events.error().As<ConnectionError>()) return out;
    return events.error().Wrap("could not read Google Calendar");
  }
  for (const CalendarEvent& e : *events) {
    out.push_back({e.Start.instant, e.AllDay,
                   Row{{"id", e.ID},
                       {"title", e.Title},
                       {"location", e.Location},
                       {"kind", "Calendar"},
                       {"allDay", e.AllDay},
                       {"start", timeText(e.Start)},
                       {"end", timeText(e.End)}}});
  }
  return out;
}

Result<std::vector<agendaEntry>> reminderEntries(resolveRun& run, SysTime start, SysTime end) {
  std::vector<agendaEntry> out;
  if (!run.resolver.Reminders) return out;
  const std::vector<Reminder> reminders = TRY_WRAP("could not read reminders", run.allReminders());
  for (const Reminder& r : reminders) {
    const SysTime at = r.FireAt.instant;
    // The end is exclusive: a reminder at the very start of the day counts, one at the next day's
    // start does not.
    if (at < start || at >= end) continue;
    out.push_back({at, false,
                   Row{{"id", r.ID},
                       {"title", r.Text},
                       {"kind", "Reminder"},
                       {"allDay", false},
                       {"start", timeText(inZoneOf(run.now, at))}}});
  }
  return out;
}

}  // namespace

Result<Built> dailyNoteRows(resolveRun& run, const Context&, const Source& source) {
  const Result<NoteSnapshot>& read = run.vaultNotes();
  if (!read) return read.error().Wrap("could not read the vault");
  const std::vector<Note>* notes = read->get();
  const Day day = dayOf(run.now);
  const std::string path = DailyNotePath(day);
  const std::string date = dayText(day);
  const auto it = std::find_if(notes->begin(), notes->end(), [&](const Note& n) { return n.Path == path; });
  Built out;
  std::string_view body, hash;
  // Without a daily note today, body and hash stay empty, but the rows still carry the path the
  // note would have.
  if (it != notes->end()) {
    out.isProtected = it->isPrivate();
    body = it->Body;
    hash = it->Hash;
  }
  if (source.Section == "scratchpad") {
    out.rows = scratchRows(body, path, date);
    return out;
  }
  const std::vector<Intention> intentions = ParseIntentions(body);
  out.rows = intentionRows(intentions, path, std::string(hash), date);
  // Candidates from an earlier note are offered only while today has no intentions. They follow
  // the empty slots, marked by "carry" and without a "slot".
  if (intentions.empty()) {
    const CarryOver carry = CarryCandidates(*notes, run.now);
    for (const std::string& text : carry.Texts) {
      out.rows.push_back(Json{{"carry", true}, {"text", text}, {"from", carry.From}, {"day", date}});
    }
  }
  return out;
}

Result<Built> agendaRows(resolveRun& run, const Context& ctx, const Source& source) {
  const auto [start, end] = calendarBounds(run.now, "today");
  std::vector<agendaEntry> entries = TRY(calendarEntries(run, ctx, source.Calendar, start, end));
  std::vector<agendaEntry> reminders = TRY(reminderEntries(run, start, end));
  entries.insert(entries.end(), std::make_move_iterator(reminders.begin()), std::make_move_iterator(reminders.end()));
  // All-day entries come first, then the rest by instant. The sort is stable and events were put
  // in before reminders, so at the same instant the event stays ahead.
  std::stable_sort(entries.begin(), entries.end(), [](const agendaEntry& a, const agendaEntry& b) {
    if (a.all != b.all) return a.all;
    return a.at < b.at;
  });
  Built out;
  for (agendaEntry& e : entries) {
    // The time is shown in now's zone, even when an event's own start carries another offset.
    e.row["time"] = e.all ? std::string("All day") : clockText(inZoneOf(run.now, e.at));
    out.rows.push_back(std::move(e.row));
  }
  return out;
}

}  // namespace zz::dashboard
