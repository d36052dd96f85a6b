/*
 * Turns calendar records into the JSON of the Calendar API and back, and derives points in time
 * and patches from an event. The JSON library finds the to_json and from_json overloads by
 * argument type, so encoding an Event also runs those of its nested records. Reading treats an
 * absent key and a null alike. An EventPatch has its own encoding, in which presence rather than
 * content decides what is written, and patchOfEvent turns a whole event into such a patch.
 */
#include "base/text.h"
#include "internal/googlecalendar/googlecalendar.h"

namespace zz::googlecalendar {

namespace {

// A member's value, or T's empty value when absent or null; a value of
// another type fails the decode.
template <class T>
T get(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return T{};
  return it->get<T>();
}
// Keeps absent apart from present but empty: a key holding false gives an optional with false in
// it, a missing key gives nullopt.
template <class T>
std::optional<T> getOptional(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}
// False is left out, which loses nothing because get reads an absent flag as false.
void setTrue(Json& j, const char* key, bool v) {
  if (v) j[key] = true;
}
// Tests only whether the optional is filled, so false, an empty text and an empty list are still
// written.
template <class T>
void setPresent(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

std::optional<SysTime> timeOf(const EventDateTime& t) {
  if (!t.DateTime.empty()) {
    auto r = ParseRFC3339(t.DateTime);
    if (!r) return std::nullopt;
    return *r;
  }
  if (!t.Date.empty()) {
    auto r = ParseRFC3339(t.Date + "T00:00:00Z");
    // The date is parsed as midnight UTC, 2026-10-24 becoming 2026-10-24T00:00:00Z. It must be
    // exactly ten characters, so longer or shorter text gives no time whatever the parser makes of
    // it.
    if (!r || t.Date.size() != 10) return std::nullopt;
    return *r;
  }
  return std::nullopt;
}

// A patch's time: both forms present, the unused one null; the zone null
// beside a date and left out beside a date-time when there is none.
Json patchDateTime(const EventDateTime& t) {
  Json j = Json::object();
  j["date"] = t.Date.empty() ? Json(nullptr) : Json(t.Date);
  j["dateTime"] = t.DateTime.empty() ? Json(nullptr) : Json(t.DateTime);
  // With no zone given, a date-time sends no zone key and so leaves the event's zone as it is. A
  // value with all three texts empty gives two nulls and no zone key.
  if (!t.TimeZone.empty()) {
    j["timeZone"] = t.TimeZone;
  } else if (!t.Date.empty()) {
    j["timeZone"] = nullptr;
  }
  return j;
}

}  // namespace

// The form used inside a whole Event: empty parts are dropped, never null, so an unset time
// encodes as {}. Patches need the nulls and go through patchDateTime instead.
void to_json(Json& j, const EventDateTime& v) {
  j = Json::object();
  base::SetIfNotEmpty(j, "date", v.Date);
  base::SetIfNotEmpty(j, "dateTime", v.DateTime);
  base::SetIfNotEmpty(j, "timeZone", v.TimeZone);
}
void from_json(const Json& j, EventDateTime& v) {
  v.Date = get<std::string>(j, "date");
  v.DateTime = get<std::string>(j, "dateTime");
  v.TimeZone = get<std::string>(j, "timeZone");
}

// Both keys are written even when empty or zero, since a reminder at 0 minutes is a real setting.
void to_json(Json& j, const EventReminder& v) { j = Json{{"method", v.Method}, {"minutes", v.Minutes}}; }
void from_json(const Json& j, EventReminder& v) {
  v.Method = get<std::string>(j, "method");
  v.Minutes = get<long long>(j, "minutes");
}

void to_json(Json& j, const EventReminders& v) {
  // Written even when false, so overrides never stand without the flag beside them.
  j = Json{{"useDefault", v.UseDefault}};
  if (!v.Overrides.empty()) j["overrides"] = v.Overrides;
}
void from_json(const Json& j, EventReminders& v) {
  v.UseDefault = get<bool>(j, "useDefault");
  v.Overrides = get<std::vector<EventReminder>>(j, "overrides");
}

void to_json(Json& j, const Attendee& v) {
  j = Json{{"email", v.Email}};
  base::SetIfNotEmpty(j, "displayName", v.DisplayName);
  setTrue(j, "optional", v.Optional);
  base::SetIfNotEmpty(j, "responseStatus", v.ResponseStatus);
  setTrue(j, "organizer", v.Organizer);
  setTrue(j, "self", v.Self);
}
void from_json(const Json& j, Attendee& v) {
  v.Email = get<std::string>(j, "email");
  v.DisplayName = get<std::string>(j, "displayName");
  v.Optional = get<bool>(j, "optional");
  v.ResponseStatus = get<std::string>(j, "responseStatus");
  v.Organizer = get<bool>(j, "organizer");
  v.Self = get<bool>(j, "self");
}

void to_json(Json& j, const ConferenceData& v) {
  j = Json::object();
  if (v.CreateRequest) {
    // The id and the type are written even when empty. The doubled braces around "type" make the
    // inner value an object; a single pair would become a two-element array.
    j["createRequest"] = {{"requestId", v.CreateRequest->RequestID},
                          {"conferenceSolutionKey", {{"type", v.CreateRequest->SolutionKey.Type}}}};
  }
  if (!v.EntryPoints.empty()) {
    Json points = Json::array();
    for (const auto& p : v.EntryPoints) {
      // An entry point with no texts still adds {}, so the list keeps its length and order.
      Json e = Json::object();
      base::SetIfNotEmpty(e, "entryPointType", p.EntryPointType);
      base::SetIfNotEmpty(e, "uri", p.URI);
      base::SetIfNotEmpty(e, "label", p.Label);
      points.push_back(std::move(e));
    }
    j["entryPoints"] = std::move(points);
  }
  base::SetIfNotEmpty(j, "conferenceId", v.ConferenceID);
}
void from_json(const Json& j, ConferenceData& v) {
  // The request and the entry points are filled only when their keys are present, so both are
  // cleared first; otherwise a reused record would keep its old values.
  v.CreateRequest.reset();
  if (auto it = j.find("createRequest"); it != j.end() && !it->is_null()) {
    CreateConferenceRequest r;
    r.RequestID = get<std::string>(*it, "requestId");
    // Without a solution key the request is still kept, with an empty type.
    if (auto k = it->find("conferenceSolutionKey"); k != it->end() && !k->is_null())
      r.SolutionKey.Type = get<std::string>(*k, "type");
    v.CreateRequest = r;
  }
  v.EntryPoints.clear();
  if (auto it = j.find("entryPoints"); it != j.end() && !it->is_null()) {
    for (const auto& p : *it) {
      v.EntryPoints.push_back(
          {get<std::string>(p, "entryPointType"), get<std::string>(p, "uri"), get<std::string>(p, "label")});
    }
  }
  v.ConferenceID = get<std::string>(j, "conferenceId");
}

void to_json(Json& j, const Attachment& v) {
  j = Json{{"fileUrl", v.FileURL}};
  base::SetIfNotEmpty(j, "title", v.Title);
  base::SetIfNotEmpty(j, "mimeType", v.MimeType);
  base::SetIfNotEmpty(j, "fileId", v.FileID);
}
void from_json(const Json& j, Attachment& v) {
  v.FileURL = get<std::string>(j, "fileUrl");
  v.Title = get<std::string>(j, "title");
  v.MimeType = get<std::string>(j, "mimeType");
  v.FileID = get<std::string>(j, "fileId");
}

void to_json(Json& j, const WorkingLocationProperties& v) {
  j = Json::object();
  base::SetIfNotEmpty(j, "type", v.Type);
  // Gives an object even for an empty label, so a location that is present but unnamed is written
  // as {} and reads back as present.
  auto label = [](const LocationLabel& l) {
    Json o = Json::object();
    base::SetIfNotEmpty(o, "label", l.Label);
    return o;
  };
  if (v.OfficeLocation) j["officeLocation"] = label(*v.OfficeLocation);
  if (v.CustomLocation) j["customLocation"] = label(*v.CustomLocation);
}
void from_json(const Json& j, WorkingLocationProperties& v) {
  v.Type = get<std::string>(j, "type");
  // Cleared first for the same reason as in ConferenceData: an absent key must not leave an
  // earlier location behind.
  v.OfficeLocation.reset();
  v.CustomLocation.reset();
  if (auto it = j.find("officeLocation"); it != j.end() && !it->is_null())
    v.OfficeLocation = LocationLabel{get<std::string>(*it, "label")};
  if (auto it = j.find("customLocation"); it != j.end() && !it->is_null())
    v.CustomLocation = LocationLabel{get<std::string>(*it, "label")};
}

// The order of the assignments is the order of the keys in the output, which the tests compare as
// text. Summary, start and end are written for every event; other plain texts and lists only when
// not empty.
void to_json(Json& j, const Event& v) {
  j = Json::object();
  base::SetIfNotEmpty(j, "id", v.ID);
  base::SetIfNotEmpty(j, "status", v.Status);
  j["summary"] = v.Summary;
  base::SetIfNotEmpty(j, "description", v.Description);
  base::SetIfNotEmpty(j, "location", v.Location);
  base::SetIfNotEmpty(j, "colorId", v.ColorID);
  base::SetIfNotEmpty(j, "visibility", v.Visibility);
  base::SetIfNotEmpty(j, "transparency", v.Transparency);
  // An empty list is left out just like an absent one, so it reads back as nullopt. Only the patch
  // encoding can send an empty recurrence.
  if (v.Recurrence && !v.Recurrence->empty()) j["recurrence"] = *v.Recurrence;
  setPresent(j, "reminders", v.Reminders);
  j["start"] = v.Start;
  j["end"] = v.End;
  base::SetIfNotEmpty(j, "htmlLink", v.HTMLLink);
  if (!v.Attendees.empty()) j["attendees"] = v.Attendees;
  setPresent(j, "conferenceData", v.Conference);
  base::SetIfNotEmpty(j, "hangoutLink", v.HangoutLink);
  if (!v.Attachments.empty()) j["attachments"] = v.Attachments;
  setPresent(j, "guestsCanModify", v.GuestsCanModify);
  setPresent(j, "guestsCanInviteOthers", v.GuestsCanInviteOthers);
  setPresent(j, "guestsCanSeeOtherGuests", v.GuestsCanSeeOtherGuests);
  base::SetIfNotEmpty(j, "eventType", v.EventType);
  setPresent(j, "workingLocationProperties", v.WorkingLocation);
}
// Every field is assigned, so nothing of the target's earlier content survives. A missing start or
// end reads as an empty EventDateTime and does not fail the decode.
void from_json(const Json& j, Event& v) {
  v.ID = get<std::string>(j, "id");
  v.Status = get<std::string>(j, "status");
  v.Summary = get<std::string>(j, "summary");
  v.Description = get<std::string>(j, "description");
  v.Location = get<std::string>(j, "location");
  v.ColorID = get<std::string>(j, "colorId");
  v.Visibility = get<std::string>(j, "visibility");
  v.Transparency = get<std::string>(j, "transparency");
  // Read as an optional, so a patch later made from this event can leave recurrence out when the
  // event had none.
  v.Recurrence = getOptional<std::vector<std::string>>(j, "recurrence");
  v.Reminders = getOptional<EventReminders>(j, "reminders");
  v.Start = get<EventDateTime>(j, "start");
  v.End = get<EventDateTime>(j, "end");
  v.HTMLLink = get<std::string>(j, "htmlLink");
  v.Attendees = get<std::vector<Attendee>>(j, "attendees");
  v.Conference = getOptional<ConferenceData>(j, "conferenceData");
  v.HangoutLink = get<std::string>(j, "hangoutLink");
  v.Attachments = get<std::vector<Attachment>>(j, "attachments");
  v.GuestsCanModify = getOptional<bool>(j, "guestsCanModify");
  v.GuestsCanInviteOthers = getOptional<bool>(j, "guestsCanInviteOthers");
  v.GuestsCanSeeOtherGuests = getOptional<bool>(j, "guestsCanSeeOtherGuests");
  v.EventType = get<std::string>(j, "eventType");
  v.WorkingLocation = getOptional<WorkingLocationProperties>(j, "workingLocationProperties");
}

void to_json(Json& j, const Calendar& v) {
  j = Json{{"id", v.ID}, {"summary", v.Summary}};
  base::SetIfNotEmpty(j, "backgroundColor", v.BackgroundColor);
  setTrue(j, "primary", v.Primary);
  base::SetIfNotEmpty(j, "accessRole", v.AccessRole);
}
void from_json(const Json& j, Calendar& v) {
  v.ID = get<std::string>(j, "id");
  v.Summary = get<std::string>(j, "summary");
  v.BackgroundColor = get<std::string>(j, "backgroundColor");
  v.Primary = get<bool>(j, "primary");
  v.AccessRole = get<std::string>(j, "accessRole");
}

void to_json(Json& j, const AttendeeSuggestion& v) {
  j = Json{{"email", v.Email}};
  base::SetIfNotEmpty(j, "displayName", v.DisplayName);
  // Written even at zero.
  j["count"] = v.Count;
}

// Looks at presence, not content: a Description of "" counts as a change because it clears the
// text, and ClearConferenceData counts on its own. A field added to EventPatch must be added here
// and to its to_json, or a patch setting only that field would look empty.
bool EventPatch::isEmpty() const {
  return !Summary && !Description && !Location && !ColorID && !Visibility && !Transparency && !Recurrence &&
         !Reminders && !Start && !End && !Attendees && !Conference && !Attachments && !GuestsCanModify &&
         !GuestsCanInviteOthers && !GuestsCanSeeOtherGuests && !ClearConferenceData;
}

void to_json(Json& j, const EventPatch& v) {
  j = Json::object();
  setPresent(j, "summary", v.Summary);
  setPresent(j, "description", v.Description);
  setPresent(j, "location", v.Location);
  setPresent(j, "colorId", v.ColorID);
  setPresent(j, "visibility", v.Visibility);
  setPresent(j, "transparency", v.Transparency);
  setPresent(j, "recurrence", v.Recurrence);
  setPresent(j, "reminders", v.Reminders);
  // Calls patchDateTime directly, because plain assignment would use the EventDateTime overload
  // and drop the nulls that clear the unused form.
  if (v.Start) j["start"] = patchDateTime(*v.Start);
  if (v.End) j["end"] = patchDateTime(*v.End);
  setPresent(j, "attendees", v.Attendees);
  // Given data wins over the clear flag; null is sent only when the flag stands alone, and with
  // neither the key is left out.
  if (v.Conference) {
    j["conferenceData"] = *v.Conference;
  } else if (v.ClearConferenceData) {
    j["conferenceData"] = nullptr;
  }
  setPresent(j, "attachments", v.Attachments);
  setPresent(j, "guestsCanModify", v.GuestsCanModify);
  setPresent(j, "guestsCanInviteOthers", v.GuestsCanInviteOthers);
  setPresent(j, "guestsCanSeeOtherGuests", v.GuestsCanSeeOtherGuests);
}

std::optional<SysTime> Event::StartTime() const { return timeOf(Start); }
std::optional<SysTime> Event::EndTime() const { return timeOf(End); }

// The result is never empty, since Summary is set even when its text is "". The id, status, links,
// event type and working location are not carried over.
EventPatch patchOfEvent(const Event& e) {
  EventPatch p;
  // These texts are set even when empty, so an event without a description clears the stored one.
  p.Summary = e.Summary;
  p.Description = e.Description;
  p.Location = e.Location;
  p.Start = e.Start;
  p.End = e.End;
  // These three are set only when not empty, so an empty value keeps what the event already has
  // instead of clearing it.
  if (!e.ColorID.empty()) p.ColorID = e.ColorID;
  if (!e.Visibility.empty()) p.Visibility = e.Visibility;
  if (!e.Transparency.empty()) p.Transparency = e.Transparency;
  // Optionals are copied as they are: nullopt leaves the stored value alone, while an empty
  // recurrence list is sent and removes it.
  p.Recurrence = e.Recurrence;
  p.Reminders = e.Reminders;
  p.GuestsCanModify = e.GuestsCanModify;
  p.GuestsCanInviteOthers = e.GuestsCanInviteOthers;
  p.GuestsCanSeeOtherGuests = e.GuestsCanSeeOtherGuests;
  // A plain list always fills the optional, so an event without attendees sends [] and removes
  // them all; attachments work the same way.
  p.Attendees = e.Attendees;
  p.Attachments = e.Attachments;
  p.Conference = e.Conference;
  // Makes a missing conference explicit as null; without the flag the key would be left out and
  // the meeting would stay.
  p.ClearConferenceData = !e.Conference;
  return p;
}

}  // namespace zz::googlecalendar
