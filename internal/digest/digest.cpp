/*
 * Gathers the day's tasks, calendar events and vault notes into one Digest, then turns it into
 * JSON or plain text and keeps the last one in a state file. buildDigest passes one list of source
 * notes through the task and calendar collectors: a failed call adds a line there and the build
 * goes on with what was read. The collectors sort their lists, so rendering and saving take them
 * in the order given. The JSON functions serve both loadDigestState and saveDigestState, and what
 * is saved as LastRunAt can come back as lastRun, the point from which note changes count.
 */
#include "internal/digest/digest.h"

#include <algorithm>
#include <set>

#include "base/fs.h"
#include "base/text.h"
#include "internal/applog/applog.h"
#include "internal/vault/atomic.h"

namespace zz::digest {

// The vault's notes for one build (digest_notes.cpp).
void collectVaultNotes(const Context& ctx, const DigestSources& sources, const std::string& today,
                       std::optional<SysTime> since, std::vector<DigestFollowUp>& followUps,
                       std::vector<DigestNote>* changed);

namespace {

// Writes null instead of leaving the key out, so the JSON tells an unset list (null) from one that
// was built and came out empty ([]).
template <class T>
void putList(Json& j, const char* key, const std::optional<std::vector<T>>& v) {
  if (v) j[key] = *v;
  else j[key] = nullptr;
}

// One text covers both causes, because buildDigest sees just a null source pointer and cannot tell
// them apart.
constexpr const char* kTasksUnavailable =
    "Google Tasks: unavailable (no Google account connected, or this source is off in the digest controls)";
constexpr const char* kCalendarUnavailable =
    "Google Calendar: unavailable (no Google account connected, or this source is off in the digest controls)";
constexpr const char* kNotesOff = "Vault notes: off (turn on in the digest controls)";

// Error text ends up in the saved digest and in its rendered text, so it goes through the log's
// sanitizer first.
std::string sanitized(const Error& e) { return applog::sanitizeForLog(e.Message()); }

// YYYY-MM-DD of t in the offset.
std::string dateIn(SysTime t, long offsetSeconds) {
  // The first ten characters of the zoned text are the local date: 2024-05-01T23:30:00Z at offset
  // 7200 is 01:30 on the next day, so the result is 2024-05-02.
  return FormatRFC3339Zoned(ZonedTime{t, offsetSeconds}).substr(0, 10);
}

// Gives nothing for a task that is completed, has no due time or falls due after today. Dates are
// compared as text, which matches date order for YYYY-MM-DD: with today 2024-05-10, a task of the
// 9th is overdue, one of the 10th is due and not overdue, and one of the 11th is dropped.
std::optional<DigestTask> classifyDueTask(const std::string& listTitle, const std::string& today,
                                          const googletasks::Task& t) {
  if (t.Status == "completed") return std::nullopt;
  auto due = t.DueTime();
  if (!due) return std::nullopt;
  // The local offset is left out on purpose of the date: Google Tasks keeps just the day, as
  // midnight UTC, and moving that by -5 hours would give the day before.
  std::string date = FormatRFC3339(*due).substr(0, 10);
  if (date > today) return std::nullopt;
  return DigestTask{t.Title, listTitle, date, date < today};
}

void collectTasks(const Context& ctx, DigestTasksSource& src, const std::string& today, std::vector<DigestTask>& out,
                  std::vector<std::string>& notes) {
  auto lists = src.ListTaskLists(ctx);
  // Without the task lists there is nothing to go through, so this failure ends the source; a
  // failure further down costs one list and the loop goes on.
  if (!lists) {
    notes.push_back("Google Tasks: " + sanitized(lists.error()));
    return;
  }
  for (const auto& l : *lists) {
    auto tasks = src.ListTasks(ctx, l.ID);
    if (!tasks) {
      notes.push_back("Google Tasks list " + base::Quote(l.Title) + ": " + sanitized(tasks.error()));
      continue;
    }
    for (const auto& t : *tasks) {
      if (auto d = classifyDueTask(l.Title, today, t)) out.push_back(std::move(*d));
    }
  }
  // Overdue tasks lead, the oldest first, then titles in order. Full ties keep the order in which
  // the lists were read.
  std::stable_sort(out.begin(), out.end(), [](const DigestTask& a, const DigestTask& b) {
    if (a.Overdue != b.Overdue) return a.Overdue;
    if (a.Due != b.Due) return a.Due < b.Due;
    return a.Title < b.Title;
  });
}

// Local midnight of now's date and of the day after.
std::pair<ZonedTime, ZonedTime> todayWindow(const ZonedTime& now) {
  using namespace std::chrono;
  // Adding the offset makes floor<days> cut at local midnight instead of UTC midnight, and
  // subtracting it again gives the real instant. 2024-05-01T23:30Z at 7200 becomes 01:30 local on
  // the 2nd, is cut to 00:00, and start is 2024-05-01T22:00Z.
  const auto local = now.time + seconds(now.offsetSeconds);
  const auto midnightLocal = floor<days>(local);
  ZonedTime start{midnightLocal - seconds(now.offsetSeconds), now.offsetSeconds};
  // In the process's zone the next midnight may have another offset (a
  // change of daylight saving time); a given fixed offset keeps its own.
  long endOffset = now.offsetSeconds;
  if (now.offsetSeconds == base::LocalOffsetSeconds(now.time)) {
    endOffset = base::LocalOffsetSeconds(start.time + hours(24));
  }
  // The end is counted from the local date, not as start plus 24 hours. If the clocks go back from
  // +2 to +1 later in the day, endOffset is 3600 while start used 7200, and the window is 25 hours
  // long.
  ZonedTime end{midnightLocal + days(1) - seconds(endOffset), endOffset};
  return {start, end};
}

void collectEvents(const Context& ctx, DigestCalendarSource& src, const ZonedTime& now, std::vector<DigestEvent>& out,
                   std::vector<std::string>& notes) {
  auto calendars = src.ListCalendars(ctx);
  if (!calendars) {
    notes.push_back("Google Calendar: " + sanitized(calendars.error()));
    return;
  }
  auto [start, end] = todayWindow(now);
  // Shared by all calendars, so an event that appears in several is listed once, under the first
  // calendar that returned it.
  std::set<std::string> seen;
  for (const auto& c : *calendars) {
    auto events = src.ListEvents(ctx, c.ID, start, end);
    if (!events) {
      notes.push_back("Google Calendar " + base::Quote(c.Summary) + ": " + sanitized(events.error()));
      continue;
    }
    for (const auto& e : *events) {
      // This test has to come before the ID is recorded; otherwise a cancelled copy in one
      // calendar would hide a live one with the same ID in the next.
      if (e.Status == "cancelled") continue;
      // Events without an ID cannot be matched with each other, so they skip the duplicate test
      // and are kept.
      if (!e.ID.empty() && !seen.insert(e.ID).second) continue;
      DigestEvent d;
      d.Summary = e.Summary;
      d.Calendar = c.Summary;
      // Google Calendar gives a timed event a dateTime and an all-day event a plain date, so Start
      // and End hold either form. AllDay records which one it was for the sort and for
      // eventTimeLabel.
      d.Start = e.Start.DateTime.empty() ? e.Start.Date : e.Start.DateTime;
      d.End = e.End.DateTime.empty() ? e.End.Date : e.End.DateTime;
      d.AllDay = !e.Start.Date.empty();
      out.push_back(std::move(d));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const DigestEvent& a, const DigestEvent& b) {
    if (a.AllDay != b.AllDay) return a.AllDay;
    if (a.Start != b.Start) return a.Start < b.Start;
    return a.Summary < b.Summary;
  });
}

}  // namespace

// The keys in these functions are the format of the state file. Each to_json must agree with its
// from_json, or a value saved under one name is lost when the digest is loaded again.
void to_json(Json& j, const DigestTask& v) {
  j = Json{{"title", v.Title}, {"listTitle", v.ListTitle}, {"due", v.Due}, {"overdue", v.Overdue}};
}
void from_json(const Json& j, DigestTask& v) {
  base::ReadIfPresent(j, "title", v.Title);
  base::ReadIfPresent(j, "listTitle", v.ListTitle);
  base::ReadIfPresent(j, "due", v.Due);
  base::ReadIfPresent(j, "overdue", v.Overdue);
}
void to_json(Json& j, const DigestEvent& v) {
  j = Json{{"summary", v.Summary}, {"calendar", v.Calendar}, {"start", v.Start}, {"end", v.End}, {"allDay", v.AllDay}};
}
void from_json(const Json& j, DigestEvent& v) {
  base::ReadIfPresent(j, "summary", v.Summary);
  base::ReadIfPresent(j, "calendar", v.Calendar);
  base::ReadIfPresent(j, "start", v.Start);
  base::ReadIfPresent(j, "end", v.End);
  base::ReadIfPresent(j, "allDay", v.AllDay);
}
void to_json(Json& j, const DigestNote& v) {
  j = Json{{"path", v.Path}, {"name", v.Name}, {"modifiedAt", v.ModifiedAt}};
}
void from_json(const Json& j, DigestNote& v) {
  base::ReadIfPresent(j, "path", v.Path);
  base::ReadIfPresent(j, "name", v.Name);
  base::ReadIfPresent(j, "modifiedAt", v.ModifiedAt);
}
void to_json(Json& j, const DigestFollowUp& v) {
  j = Json{{"path", v.Path}, {"name", v.Name}};
  base::SetIfNotEmpty(j, "student", v.Student);
  j["due"] = v.Due;
  j["overdue"] = v.Overdue;
  j["openTasks"] = v.OpenTasks;
}
void from_json(const Json& j, DigestFollowUp& v) {
  base::ReadIfPresent(j, "path", v.Path);
  base::ReadIfPresent(j, "name", v.Name);
  base::ReadIfPresent(j, "student", v.Student);
  base::ReadIfPresent(j, "due", v.Due);
  base::ReadIfPresent(j, "overdue", v.Overdue);
  base::ReadIfPresent(j, "openTasks", v.OpenTasks);
}
void to_json(Json& j, const Digest& v) {
  j = Json{{"generatedAt", v.GeneratedAt}, {"date", v.Date}, {"firstRun", v.FirstRun}};
  putList(j, "tasks", v.Tasks);
  putList(j, "events", v.Events);
  putList(j, "changedNotes", v.ChangedNotes);
  putList(j, "followUps", v.FollowUps);
  base::SetIfNotEmpty(j, "aiBrief", v.AIBrief);
  putList(j, "sourceNotes", v.SourceNotes);
}
void from_json(const Json& j, Digest& v) {
  base::ReadIfPresent(j, "generatedAt", v.GeneratedAt);
  base::ReadIfPresent(j, "date", v.Date);
  base::ReadIfPresent(j, "firstRun", v.FirstRun);
  base::ReadIfPresent(j, "tasks", v.Tasks);
  base::ReadIfPresent(j, "events", v.Events);
  base::ReadIfPresent(j, "changedNotes", v.ChangedNotes);
  base::ReadIfPresent(j, "followUps", v.FollowUps);
  base::ReadIfPresent(j, "aiBrief", v.AIBrief);
  base::ReadIfPresent(j, "sourceNotes", v.SourceNotes);
}

Digest buildDigest(const Context& ctx, const ZonedTime& now, std::optional<SysTime> lastRun,
                   const DigestSources& sources) {
  Digest d;
  d.GeneratedAt = FormatRFC3339Zoned(ZonedTime{std::chrono::floor<std::chrono::seconds>(now.time), now.offsetSeconds});
  d.Date = dateIn(now.time, now.offsetSeconds);
  // Without a last run there is no moment to compare modification times with. The flag lets
  // renderDigestText tell this case from a day on which no note changed.
  d.FirstRun = !lastRun.has_value();
  // Filled in the order tasks, calendar, vault, which is also the order of the Sources section in
  // the text.
  std::vector<std::string> notes;

  std::vector<DigestTask> tasks;
  if (sources.tasks) collectTasks(ctx, *sources.tasks, d.Date, tasks, notes);
  else notes.push_back(kTasksUnavailable);

  std::vector<DigestEvent> events;
  if (sources.calendar) collectEvents(ctx, *sources.calendar, now, events, notes);
  else notes.push_back(kCalendarUnavailable);

  std::vector<DigestFollowUp> followUps;
  std::vector<DigestNote> changed;
  if (sources.notesOn) {
    // A null list tells collectVaultNotes to leave out changed notes; follow-ups are collected on
    // a first run too.
    collectVaultNotes(ctx, sources, d.Date, lastRun, followUps, d.FirstRun ? nullptr : &changed);
  } else {
    notes.push_back(kNotesOff);
  }
  d.Tasks = std::move(tasks);
  d.Events = std::move(events);
  d.ChangedNotes = std::move(changed);
  d.FollowUps = std::move(followUps);
  d.SourceNotes = std::move(notes);
  return d;
}

std::string eventTimeLabel(const DigestEvent& e) {
  if (e.AllDay) return "(all day)";
  auto start = base::ParseRFC3339Zoned(e.Start);
  // A start that does not parse is shown as it stands, while an end that does not parse is just
  // left off.
  if (!start) return e.Start;
  // In 2024-05-02T09:30:00+02:00 the five characters from index 11 are 09:30. With an end at 10:15
  // the label reads 09:30–10:15.
  auto clock = [](const ZonedTime& t) { return FormatRFC3339Zoned(t).substr(11, 5); };
  auto end = base::ParseRFC3339Zoned(e.End);
  if (!end) return clock(*start);
  return clock(*start) + "\u2013" + clock(*end);
}

std::string formatDigestTaskBullet(const DigestTask& t) {
  std::string s = "- " + t.Title;
  // A task without this mark is due on the digest's own date, since classifyDueTask drops later
  // ones, so its date is not repeated.
  if (t.Overdue) s += " (overdue since " + t.Due + ")";
  if (!t.ListTitle.empty()) s += " [" + t.ListTitle + "]";
  return s;
}

// Null and empty lists count the same. The source notes and the AI brief are not looked at, so a
// digest that holds nothing but "unavailable" lines has no items.
bool digestHasItems(const Digest& d) {
  auto any = [](const auto& l) { return l && !l->empty(); };
  return any(d.Tasks) || any(d.Events) || any(d.ChangedNotes) || any(d.FollowUps);
}

std::string renderDigestText(const Digest& d) {
  std::string out;
  auto line = [&](std::string_view s) {
    out += s;
    out += '\n';
  };
  line("Zedizedu \u2014 Daily Digest " + d.Date);
  // Trimmed before the test, so a brief of nothing but white space prints no heading.
  if (auto brief = base::TrimSpace(d.AIBrief); !brief.empty()) {
    line("");
    line("Morning brief");
    line(brief);
  }
  line("");
  line("Tasks due");
  // The same line appears when the source was off or failed; the Sources section at the end tells
  // the difference.
  if (!d.Tasks || d.Tasks->empty()) line("- Nothing due today.");
  else
    for (const auto& t : *d.Tasks) line(formatDigestTaskBullet(t));
  line("");
  line("Today's calendar");
  if (!d.Events || d.Events->empty()) line("- No events today.");
  else
    for (const auto& e : *d.Events) line("- " + eventTimeLabel(e) + " " + e.Summary);
  if (d.FollowUps && !d.FollowUps->empty()) {
    line("");
    line("Follow-ups due");
    for (const auto& f : *d.FollowUps) {
      std::string s = "- " + f.Name;
      if (!f.Student.empty()) s += " (" + f.Student + ")";
      s += f.Overdue ? " [overdue since " + f.Due + "]" : " [due " + f.Due + "]";
      if (f.OpenTasks > 0) s += " \u00b7 " + std::to_string(f.OpenTasks) + " open task(s)";
      line(s);
    }
  }
  line("");
  line("Notes changed since the last digest");
  // Tested before the list, because ChangedNotes is empty on a first run as well and would read as
  // "No notes changed."
  if (d.FirstRun) line("- First digest \u2014 note changes are tracked from now on.");
  else if (!d.ChangedNotes || d.ChangedNotes->empty()) line("- No notes changed.");
  else
    for (const auto& n : *d.ChangedNotes) line("- " + n.Name);
  if (d.SourceNotes && !d.SourceNotes->empty()) {
    line("");
    line("Sources");
    for (const auto& n : *d.SourceNotes) line("- " + n);
  }
  return out;
}

fs::path digestStatePath(const fs::path& vault) { return vault::metaPath(vault, "digest.json"); }

// How a state without a recorded run writes its time.
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

// All or nothing: a field of the wrong form returns a fresh empty state, even if the other field
// was read. A key that is missing or null is accepted and leaves its part empty.
DigestState loadDigestState(const fs::path& path) {
  auto bytes = base::readWholeFile(path, kMaxNoteBytes);
  if (!bytes) return {};
  auto j = ParseJson(*bytes);
  if (!j || !j->is_object()) return {};
  DigestState s;
  if (auto it = j->find("lastRunAt"); it != j->end() && !it->is_null()) {
    if (!it->is_string()) return {};
    const std::string text = it->get<std::string>();
    // Matches the start of the text and not all of kZeroTime, so the zero time with a fraction or
    // a numeric offset also means that no run is recorded.
    if (!base::HasPrefix(text, "0001-01-01T00:00:00")) {
      auto t = base::ParseRFC3339(text);
      if (!t) return {};
      s.LastRunAt = *t;
    }
  }
  if (auto it = j->find("digest"); it != j->end() && !it->is_null()) {
    auto d = base::JsonTo<Digest>(*it);
    if (!d) return {};
    s.Last = std::move(*d);
  }
  return s;
}

Result<> saveDigestState(const fs::path& path, const DigestState& state) {
  Json j = Json::object();
  // The fraction of a second matters when this time comes back as lastRun: a run at 08:00:00.7
  // stored as 08:00:00 would report a note changed at 08:00:00.3 a second time.
  j["lastRunAt"] =
      state.LastRunAt ? FormatRFC3339(*state.LastRunAt, true, base::Fraction::kNanosTrimmed) : std::string(kZeroTime);
  j["digest"] = state.Last;
  // The directory has to exist before the file can be written in it. If it cannot be made, TRY
  // returns the error here and an earlier state file is left alone.
  TRY(base::mkdirAll(path.parent_path(), 0700));
  return base::atomicWriteFile(path, DumpJson(j), 0644);
}

}  // namespace zz::digest
