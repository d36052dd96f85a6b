/*
 * Converts the task records to and from JSON, and stores references to a note or a calendar event
 * as bracketed markers inside a task's free-text notes. Missing or null text reads as empty, and
 * empty fields other than titles are left out on writing. The marker methods return a changed copy
 * and send nothing, so a caller must pass that copy to an update for it to reach the service.
 */
#include <date/date.h>
#include <re2/re2.h>

#include "base/text.h"
#include "internal/googletasks/googletasks.h"

namespace zz::googletasks {

namespace {

std::string textOf(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return "";
  return it->get<std::string>();  // a value of another type fails the decode
}

// "[zariva:note=" and one or more characters other than "]", then "]".
const RE2& noteMarker() {
  // Compiled once, on first use, and shared by later calls.
  static const RE2 re(R"(\[zariva:note=([^\]]+)\])");
  return re;
}
// "[zariva:event=", a calendar id without ":", ":", an event id without "]"
// (it may hold ":"), then "]".
const RE2& eventMarker() {
  // The first group stops at the first ":", so "[zariva:event=primary:ev:1]" gives calendar
  // "primary" and event "ev:1".
  static const RE2 re(R"(\[zariva:event=([^:]+):([^\]]+)\])");
  return re;
}

// The notes with every marker of the kind removed, then trimmed.
std::string withoutMarkers(const std::string& notes, const RE2& re) {
  std::string out = notes;
  // Only the marker itself goes; spaces around it in mid-text stay, so "x [zariva:note=a] y"
  // becomes "x  y" with two spaces.
  RE2::GlobalReplace(&out, re, "");
  return std::string(base::TrimSpace(out));
}

// Old markers of the kind are dropped before the new one is appended, so writing the same
// reference again leaves the notes as they were.
std::string withMarker(const std::string& notes, const RE2& re, const std::string& marker) {
  std::string rest = withoutMarkers(notes, re);
  return rest.empty() ? marker : rest + "\n\n" + marker;
}

// Empty and unreadable times both give nullopt; a caller cannot tell them apart here.
std::optional<SysTime> rfc3339(const std::string& s) {
  if (s.empty()) return std::nullopt;
  auto t = ParseRFC3339(s);
  if (!t) return std::nullopt;
  return *t;
}

}  // namespace

void to_json(Json& j, const TaskLink& l) {
  j = Json::object();
  base::SetIfNotEmpty(j, "type", l.Type);
  base::SetIfNotEmpty(j, "description", l.Description);
  base::SetIfNotEmpty(j, "link", l.Link);
}
void from_json(const Json& j, TaskLink& l) {
  l.Type = textOf(j, "type");
  l.Description = textOf(j, "description");
  l.Link = textOf(j, "link");
}

void to_json(Json& j, const TaskList& l) {
  j = Json::object();
  base::SetIfNotEmpty(j, "id", l.ID);
  j["title"] = l.Title;
}
void from_json(const Json& j, TaskList& l) {
  l.ID = textOf(j, "id");
  l.Title = textOf(j, "title");
}

void to_json(Json& j, const Task& t) {
  j = Json::object();
  base::SetIfNotEmpty(j, "id", t.ID);
  // Written even when empty, so an update built from a task without a title sends "title" as "".
  j["title"] = t.Title;
  base::SetIfNotEmpty(j, "notes", t.Notes);
  base::SetIfNotEmpty(j, "status", t.Status);
  base::SetIfNotEmpty(j, "due", t.Due);
  base::SetIfNotEmpty(j, "completed", t.Completed);
  base::SetIfNotEmpty(j, "updated", t.Updated);
  if (!t.Links.empty()) j["links"] = t.Links;
  base::SetIfNotEmpty(j, "webViewLink", t.WebViewLink);
}
void from_json(const Json& j, Task& t) {
  t.ID = textOf(j, "id");
  t.Title = textOf(j, "title");
  t.Notes = textOf(j, "notes");
  t.Status = textOf(j, "status");
  t.Due = textOf(j, "due");
  t.Completed = textOf(j, "completed");
  t.Updated = textOf(j, "updated");
  // Cleared first, so a record that is read into again does not keep its old links.
  t.Links.clear();
  if (auto it = j.find("links"); it != j.end() && !it->is_null()) t.Links = it->get<std::vector<TaskLink>>();
  t.WebViewLink = textOf(j, "webViewLink");
}

std::string DueDateOnly(const ZonedTime& t) {
  // The offset is added before rounding down, so the day is the local one. For 01:00 on the 10th
  // at +02:00, the UTC time is 23:00 on the 9th; adding 7200 seconds brings back the 10th.
  const auto day = date::floor<date::days>(t.time + std::chrono::seconds(t.offsetSeconds));
  return date::format("%F", day) + "T00:00:00.000Z";
}

std::optional<SysTime> Task::DueTime() const { return rfc3339(Due); }
std::optional<SysTime> Task::UpdatedTime() const { return rfc3339(Updated); }

std::optional<std::string> Task::NoteRef() const {
  std::string ref;
  if (!RE2::PartialMatch(Notes, noteMarker(), &ref)) return std::nullopt;
  return ref;
}

// NoteRef reads the same value back only if ref is not empty and holds no "]".
Task Task::WithNoteRef(std::string_view ref) const {
  Task t = *this;
  t.Notes = withMarker(Notes, noteMarker(), "[zariva:note=" + std::string(ref) + "]");
  return t;
}

Task Task::WithoutNoteRef() const {
  Task t = *this;
  t.Notes = withoutMarkers(Notes, noteMarker());
  return t;
}

std::optional<Task::EventLink> Task::EventRef() const {
  EventLink link;
  if (!RE2::PartialMatch(Notes, eventMarker(), &link.CalendarID, &link.EventID)) return std::nullopt;
  return link;
}

// To be read back unchanged, the calendar id must be non-empty and without ":", and the event id
// non-empty and without "]".
Task Task::WithEventRef(std::string_view calendarId, std::string_view eventId) const {
  Task t = *this;
  t.Notes =
      withMarker(Notes, eventMarker(), "[zariva:event=" + std::string(calendarId) + ":" + std::string(eventId) + "]");
  return t;
}

Task Task::WithoutEventRef() const {
  Task t = *this;
  t.Notes = withoutMarkers(Notes, eventMarker());
  return t;
}

// Emptying the two link fields makes to_json omit them. Everything else that is set is still sent,
// the id included.
Task Task::writable() const {
  Task t = *this;
  t.Links.clear();
  t.WebViewLink.clear();
  return t;
}

}  // namespace zz::googletasks
