/*
 * Offers the Calendar client to the assistant as four tools: list, create, update and delete. Each
 * pairs a JSON schema with a lambda that decodes the raw arguments, calls the Service and returns
 * text. Update has the longest path: decodeUpdate keeps omitted fields apart from empty ones,
 * patchOf and patchTimes check them and build the patch, and PatchEvent makes the last checks
 * before sending. Errors return early at each stage, so arguments refused here cause no request.
 */
#include "base/text.h"
#include "internal/aitools/tool_args.h"
#include "internal/googlecalendar/googlecalendar.h"

namespace zz::googlecalendar {

namespace {

constexpr const char* kCalendarId = "Calendar ID, or omit for the user's primary calendar.";

// "primary" is Calendar's own alias for the signed-in user's main calendar. An omitted calendarId
// arrives here as "", so both forms get the alias.
std::string defaultCalendar(const std::string& id) { return id.empty() ? "primary" : id; }

// Without a description the key is left out altogether, giving {"type":"string"}.
Json text(const char* description = nullptr) {
  Json p = {{"type", "string"}};
  if (description) p["description"] = description;
  return p;
}

// Puts calendarId first and then the tool's own properties in the order given. The tests compare
// the resulting text exactly, so the order matters. calendarId stays optional because the callers
// don't list it in required.
std::string schema(Json properties, const std::vector<std::string>& required) {
  Json props = {{"calendarId", text(kCalendarId)}};
  for (auto it = properties.begin(); it != properties.end(); ++it) props[it.key()] = *it;
  return DumpJson(Json{{"type", "object"}, {"properties", props}, {"required", required}});
}

// What the update tool was given: every field but the ids tells an argument
// left out from one set to "".
struct updateEventToolArgs {
  // Plain strings, because for the IDs empty and omitted mean the same: the calendar falls back to
  // "primary" and PatchEvent refuses an empty event ID.
  std::string CalendarID, EventID;
  std::optional<std::string> Summary, Start, End, Description, Location, SendUpdates;
};

// Stops at the first argument that can't be read and returns its error.
Result<updateEventToolArgs> decodeUpdate(const Json& args) {
  updateEventToolArgs a;
  a.CalendarID = TRY(aitools::TextArgument(args, "calendarId"));
  a.EventID = TRY(aitools::TextArgument(args, "eventId"));
  a.Summary = TRY(aitools::OptionalTextArgument(args, "summary"));
  a.Start = TRY(aitools::OptionalTextArgument(args, "start"));
  a.End = TRY(aitools::OptionalTextArgument(args, "end"));
  a.Description = TRY(aitools::OptionalTextArgument(args, "description"));
  a.Location = TRY(aitools::OptionalTextArgument(args, "location"));
  a.SendUpdates = TRY(aitools::OptionalTextArgument(args, "sendUpdates"));
  return a;
}

// value is what goes to Calendar; at is used just to compare start with end.
struct PatchTime {
  EventDateTime value;
  SysTime at;
};

// The text as a date-time, else as a date, sent as given.
Result<PatchTime> parsePatchTime(const char* name, const std::string& text) {
  // A date-time fills the second field of EventDateTime and a date, below, fills the first.
  // patchTimes later tells the two forms apart by whether Date is empty.
  if (auto t = ParseRFC3339(text)) return PatchTime{{"", text, ""}, *t};
  // Ten characters is the length of YYYY-MM-DD. Midnight UTC is added only to check the date and
  // get a comparable instant: "2026-10-24" is compared as 2026-10-24T00:00:00Z but sent as
  // "2026-10-24".
  if (text.size() == 10) {
    if (auto d = ParseRFC3339(text + "T00:00:00Z")) return PatchTime{{text, "", ""}, *d};
  }
  return Errorf("{} must be an RFC3339 time or a YYYY-MM-DD date, got {}", name, base::Quote(text));
}

Result<std::pair<std::optional<EventDateTime>, std::optional<EventDateTime>>> patchTimes(
    const std::optional<std::string>& start, const std::optional<std::string>& end) {
  // With neither given, both results are empty and the patch leaves the event's time alone.
  if (!start && !end) return std::pair<std::optional<EventDateTime>, std::optional<EventDateTime>>{};
  if (!start || !end) return Error("start and end must be supplied together to change the event's time");
  auto s = TRY(parsePatchTime("start", *start));
  auto e = TRY(parsePatchTime("end", *end));
  // True when one side is a date and the other a date-time, a mix that would describe neither an
  // all-day nor a timed event.
  if (s.value.Date.empty() != e.value.Date.empty()) {
    return Error("start and end must both be RFC3339 times or both YYYY-MM-DD dates");
  }
  // Compares instants, so the offsets may differ: a start of 09:00-04:00 is 13:00Z, and an end of
  // 12:00Z on that day is refused. An all-day end is exclusive, so equal dates are refused too,
  // and one day on the 24th runs from the 24th to the 25th.
  if (e.at <= s.at) return Error("end must be after start");
  return std::pair<std::optional<EventDateTime>, std::optional<EventDateTime>>{s.value, e.value};
}

Result<EventPatch> patchOf(const updateEventToolArgs& a) {
  // Trimming serves this check alone; the patch carries the summary as typed, so " Planning "
  // keeps its spaces.
  if (a.Summary && base::TrimSpace(*a.Summary).empty()) return Error("summary must not be empty when supplied");
  auto [start, end] = TRY(patchTimes(a.Start, a.End));
  // Testing Start is enough, since patchTimes has already refused one time without the other.
  // sendUpdates doesn't count as a change. Empty description and location do, because "" clears
  // the field.
  if (!a.Summary && !a.Description && !a.Location && !a.Start) {
    return Error("nothing to update: supply at least one of summary, description, location, or both start and end");
  }
  EventPatch p;
  p.Summary = a.Summary;
  p.Description = a.Description;
  p.Location = a.Location;
  p.Start = start;
  p.End = end;
  return p;
}

// what names the value in the error, as in "failed to encode events".
Result<std::string> encode(const Json& value, const char* what) {
  auto r = aitools::MarshalResult(value);
  if (!r) return r.error().Wrap(std::string("failed to encode ") + what);
  return r;
}

}  // namespace

std::vector<aitools::Tool> Service::Tools() {
  // Each lambda holds this pointer, so the Service lives as long as any of the tools.
  // shared_from_this needs a Service already owned by a shared_ptr and throws std::bad_weak_ptr
  // otherwise, so don't call Tools on a stack object.
  std::shared_ptr<Service> self = shared_from_this();
  // The tests pick the update tool by its position, so keep the order. The last value of each
  // entry is its ReadOnly flag, true for the listing and false for the tools that change
  // something.
  std::vector<aitools::Tool> out;

  out.push_back(
      {"list_calendar_events",
       "List the user's Google Calendar events in a time range. Use this to answer questions like 'what's on my "
       "calendar' or 'am I free at 3pm'.",
       schema({{"timeMin", text("Start of the range, RFC3339 (e.g. 2026-08-23T00:00:00Z).")},
               {"timeMax", text("End of the range, RFC3339.")}},
              {"timeMin", "timeMax"}),
       [self](const Context& ctx, std::string_view raw) -> Result<std::string> {
         Json args = TRY(aitools::DecodeArguments(raw));
         std::string cal = TRY(aitools::TextArgument(args, "calendarId"));
         std::string min = TRY(aitools::TextArgument(args, "timeMin"));
         std::string max = TRY(aitools::TextArgument(args, "timeMax"));
         // Keeps the offset as typed, so the request carries the same one. A plain date is
         // refused, and a missing argument reads as "" and fails here too.
         auto from = base::ParseRFC3339Zoned(min);
         if (!from) return from.error().Wrap("invalid timeMin");
         auto to = base::ParseRFC3339Zoned(max);
         if (!to) return to.error().Wrap("invalid timeMax");
         auto events = TRY(self->ListEvents(ctx, defaultCalendar(cal), *from, *to));
         return encode(base::ArrayOf(events), "events");
       },
       true});

  out.push_back({"create_calendar_event", "Create a new event on the user's Google Calendar.",
                 schema({{"summary", text("Event title.")},
                         {"start", text("Start time, RFC3339.")},
                         {"end", text("End time, RFC3339.")},
                         {"description", text()},
                         {"location", text()}},
                        {"summary", "start", "end"}),
                 [self](const Context& ctx, std::string_view raw) -> Result<std::string> {
                   Json args = TRY(aitools::DecodeArguments(raw));
                   std::string cal = TRY(aitools::TextArgument(args, "calendarId"));
                   // Fills DateTime and not Date, so this tool makes timed events. The texts are
                   // passed on as given, and CreateEvent notifies all guests.
                   Event e;
                   e.Summary = TRY(aitools::TextArgument(args, "summary"));
                   e.Description = TRY(aitools::TextArgument(args, "description"));
                   e.Location = TRY(aitools::TextArgument(args, "location"));
                   e.Start.DateTime = TRY(aitools::TextArgument(args, "start"));
                   e.End.DateTime = TRY(aitools::TextArgument(args, "end"));
                   auto created = TRY(self->CreateEvent(ctx, defaultCalendar(cal), e));
                   return encode(Json(created), "created event");
                 },
                 false});

  // Built ahead of the schema because text() has no way to add an enum.
  Json sendUpdates = text("Who to notify about the change. Defaults to \"none\" if omitted.");
  sendUpdates["enum"] = {"all", "externalOnly", "none"};
  out.push_back(
      {"update_calendar_event",
       "Update an existing Google Calendar event. Only the fields you supply are changed; anything you omit keeps its "
       "current value. To change the time, supply both start and end: RFC3339 date-times with an offset (e.g. "
       "2026-10-24T09:00:00-04:00) for a timed event, or YYYY-MM-DD dates for an all-day event, where end is the day "
       "after the last day. summary cannot be empty; pass description or location as \"\" to clear it. sendUpdates "
       "controls who is emailed about the change (\"all\", \"externalOnly\", or \"none\"); it defaults to \"none\" if "
       "omitted.",
       schema({{"eventId", text()},
               {"summary", text("New event title. Must not be empty.")},
               {"start", text("New start: RFC3339, or YYYY-MM-DD for all-day. Supply together with end.")},
               {"end", text("New end: RFC3339, or YYYY-MM-DD (exclusive) for all-day. Supply together with start.")},
               {"description", text("New description, or \"\" to clear it.")},
               {"location", text("New location, or \"\" to clear it.")},
               {"sendUpdates", sendUpdates}},
              {"eventId"}),
       [self](const Context& ctx, std::string_view raw) -> Result<std::string> {
         Json args = TRY(aitools::DecodeArguments(raw));
         auto a = TRY(decodeUpdate(args));
         auto patch = TRY(patchOf(a));
         // The "none" default covers an omitted sendUpdates; an explicit "" or "ALL" goes through
         // and PatchEvent refuses it. UpdateEvent, in contrast, notifies everyone.
         auto updated = TRY(
             self->PatchEvent(ctx, defaultCalendar(a.CalendarID), a.EventID, {a.SendUpdates.value_or("none")}, patch));
         return encode(Json(updated), "updated event");
       },
       false});

  out.push_back({"delete_calendar_event",
                 "Delete an event from the user's Google Calendar. Destructive -- only call this after the user has "
                 "explicitly confirmed.",
                 schema({{"eventId", text()}}, {"eventId"}),
                 [self](const Context& ctx, std::string_view raw) -> Result<std::string> {
                   Json args = TRY(aitools::DecodeArguments(raw));
                   std::string cal = TRY(aitools::TextArgument(args, "calendarId"));
                   std::string id = TRY(aitools::TextArgument(args, "eventId"));
                   // DeleteEvent notifies all guests and yields no value, so a fixed word is
                   // returned on success.
                   TRY(self->DeleteEvent(ctx, defaultCalendar(cal), id));
                   return std::string("deleted");
                 },
                 false});
  return out;
}

}  // namespace zz::googlecalendar
