#pragma once
// The client of Google Calendar (API version 3) and its event record: the
// user's calendars, the single events of one calendar in a window, creates,
// sparse patches, full updates and deletes, and the people the user met in
// events as attendee suggestions. JSON keys are the API's own; which are
// left out when empty, and which optional values tell absent from false, is
// part of the record.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "internal/aitools/tool.h"
#include "internal/googlehttp/googlehttp.h"

namespace zz::googlecalendar {

struct EventDateTime {
  std::string Date;      // YYYY-MM-DD, an all-day event (the end is the day after the last)
  std::string DateTime;  // RFC 3339, a timed event
  std::string TimeZone;  // IANA zone name
  bool operator==(const EventDateTime&) const = default;
};
struct EventReminder {
  std::string Method;
  long long Minutes = 0;
  bool operator==(const EventReminder&) const = default;
};
struct EventReminders {
  bool UseDefault = false;
  std::vector<EventReminder> Overrides;
  bool operator==(const EventReminders&) const = default;
};
struct Attendee {
  std::string Email;
  std::string DisplayName;
  bool Optional = false;
  std::string ResponseStatus;
  bool Organizer = false;
  bool Self = false;  // the signed-in user
  bool operator==(const Attendee&) const = default;
};
struct ConferenceSolutionKey {
  std::string Type;
  bool operator==(const ConferenceSolutionKey&) const = default;
};
struct CreateConferenceRequest {
  std::string RequestID;
  ConferenceSolutionKey SolutionKey;
  bool operator==(const CreateConferenceRequest&) const = default;
};
struct ConferenceEntryPoint {
  std::string EntryPointType;
  std::string URI;
  std::string Label;
  bool operator==(const ConferenceEntryPoint&) const = default;
};
// A create request with an empty id asks Google for a new meeting (the UI
// sends the type "hangoutsMeet"); the client fills the id in.
struct ConferenceData {
  std::optional<CreateConferenceRequest> CreateRequest;
  std::vector<ConferenceEntryPoint> EntryPoints;
  std::string ConferenceID;
  bool operator==(const ConferenceData&) const = default;
};
struct Attachment {
  std::string FileURL;
  std::string Title;
  std::string MimeType;
  std::string FileID;
  bool operator==(const Attachment&) const = default;
};
struct LocationLabel {
  std::string Label;
  bool operator==(const LocationLabel&) const = default;
};
struct WorkingLocationProperties {
  std::string Type;
  std::optional<LocationLabel> OfficeLocation;
  std::optional<LocationLabel> CustomLocation;
  bool operator==(const WorkingLocationProperties&) const = default;
};

struct Event {
  std::string ID;
  std::string Status;  // "cancelled" for a cancelled event
  std::string Summary;
  std::string Description;
  std::string Location;
  std::string ColorID;
  std::string Visibility;
  std::string Transparency;
  // Absent and empty differ for a full update: an empty list removes the
  // recurrence.
  std::optional<std::vector<std::string>> Recurrence;
  std::optional<EventReminders> Reminders;
  EventDateTime Start;
  EventDateTime End;
  std::string HTMLLink;
  std::vector<Attendee> Attendees;
  std::optional<ConferenceData> Conference;
  std::string HangoutLink;
  std::vector<Attachment> Attachments;
  std::optional<bool> GuestsCanModify;
  std::optional<bool> GuestsCanInviteOthers;
  std::optional<bool> GuestsCanSeeOtherGuests;
  std::string EventType;
  std::optional<WorkingLocationProperties> WorkingLocation;

  bool IsAllDay() const { return !Start.Date.empty(); }
  // The start or end as a point in time: "dateTime" when set (none when it
  // does not parse, whatever "date" says), else midnight UTC of "date".
  std::optional<SysTime> StartTime() const;
  std::optional<SysTime> EndTime() const;
  bool operator==(const Event&) const = default;
};

struct Calendar {
  std::string ID;
  std::string Summary;
  std::string BackgroundColor;
  bool Primary = false;
  std::string AccessRole;
};

struct AttendeeSuggestion {
  std::string Email;
  std::string DisplayName;
  long long Count = 0;  // event attendances counted
};

// A sparse change: an absent field keeps the event's value; a present empty
// text clears it. ClearConferenceData removes the meeting unless conference
// data is given as well.
struct EventPatch {
  std::optional<std::string> Summary, Description, Location, ColorID, Visibility, Transparency;
  std::optional<std::vector<std::string>> Recurrence;
  std::optional<EventReminders> Reminders;
  std::optional<EventDateTime> Start, End;
  std::optional<std::vector<Attendee>> Attendees;
  std::optional<ConferenceData> Conference;
  std::optional<std::vector<Attachment>> Attachments;
  std::optional<bool> GuestsCanModify, GuestsCanInviteOthers, GuestsCanSeeOtherGuests;
  bool ClearConferenceData = false;

  bool isEmpty() const;
};

struct UpdateEventOptions {
  std::string SendUpdates;  // exactly "all", "externalOnly" or "none"
};

void to_json(Json& j, const EventDateTime& v);
void from_json(const Json& j, EventDateTime& v);
void to_json(Json& j, const EventReminder& v);
void from_json(const Json& j, EventReminder& v);
void to_json(Json& j, const EventReminders& v);
void from_json(const Json& j, EventReminders& v);
void to_json(Json& j, const Attendee& v);
void from_json(const Json& j, Attendee& v);
void to_json(Json& j, const ConferenceData& v);
void from_json(const Json& j, ConferenceData& v);
void to_json(Json& j, const Attachment& v);
void from_json(const Json& j, Attachment& v);
void to_json(Json& j, const WorkingLocationProperties& v);
void from_json(const Json& j, WorkingLocationProperties& v);
void to_json(Json& j, const Event& v);
void from_json(const Json& j, Event& v);
void to_json(Json& j, const Calendar& v);
void from_json(const Json& j, Calendar& v);
void to_json(Json& j, const AttendeeSuggestion& v);
// The patch as its PATCH body: present fields only; "start" and "end" with
// both forms of the time (the unused one null) and "timeZone" null beside a
// date, so a change between all-day and timed leaves nothing of the other.
void to_json(Json& j, const EventPatch& v);

inline constexpr Sentinel ErrInvalidSendUpdates{"googlecalendar: invalid SendUpdates value"};
inline constexpr Sentinel ErrEmptyPatch{"googlecalendar: patch sets no fields"};

class Service : public std::enable_shared_from_this<Service> {
 public:
  Service(std::shared_ptr<googlehttp::HTTPClientProvider> auth, std::string baseURL)
      : auth_(std::move(auth)), baseURL_(std::move(baseURL)) {}

  Result<std::vector<Calendar>> ListCalendars(const Context& ctx);
  // The single events between start and end, in start order; the ends are
  // sent in their own offsets.
  Result<std::vector<Event>> ListEvents(const Context& ctx, const std::string& calendarId, const ZonedTime& start,
                                        const ZonedTime& end);
  // The people of the window's events by how often they attended (the user
  // left out), most first, then by e-mail.
  Result<std::vector<AttendeeSuggestion>> ListPastAttendees(const Context& ctx, const std::string& calendarId,
                                                            const ZonedTime& start, const ZonedTime& end);
  // Notifies every guest.
  Result<Event> CreateEvent(const Context& ctx, const std::string& calendarId, const Event& event);
  Result<Event> PatchEvent(const Context& ctx, const std::string& calendarId, const std::string& eventId,
                           const UpdateEventOptions& options, const EventPatch& patch);
  // Every editable field of the event, attendees and attachments as given
  // (none removes them all) and the conference data as given (none removes
  // the meeting); notifies every guest.
  Result<Event> UpdateEvent(const Context& ctx, const std::string& calendarId, const Event& event);
  Result<> DeleteEvent(const Context& ctx, const std::string& calendarId, const std::string& eventId);

  // The assistant's calendar tools over this service (made with make_shared).
  std::vector<aitools::Tool> Tools();

  const std::shared_ptr<googlehttp::HTTPClientProvider>& auth() const { return auth_; }
  const std::string& baseURL() const { return baseURL_; }

 private:
  Result<> call(const Context& ctx, const std::string& method, const std::string& pathAndQuery,
                const std::optional<Json>& body, Json* out);

  std::shared_ptr<googlehttp::HTTPClientProvider> auth_;
  std::string baseURL_;
};

// The patch of an update: every editable field of the event.
EventPatch patchOfEvent(const Event& e);
// A copy of the conference data with a new 32-digit request id when its
// create request has none.
Result<std::optional<ConferenceData>> withRequestID(const std::optional<ConferenceData>& data);

}  // namespace zz::googlecalendar
