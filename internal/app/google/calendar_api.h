#pragma once
// The Calendar, Sheets and Slides operations of GoogleAPI: the calendar's
// listings and changes (the Google write gate first, then the service),
// attendee suggestions from calendar history and contacts, a meeting-notes
// Doc shared with the guests, an attachment shared with them, and the
// spreadsheet and presentation previews. Every widening of who can open a
// Drive file asks the user first.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "internal/app/google/google_api.h"
#include "internal/googlecalendar/googlecalendar.h"
#include "internal/googledocs/service.h"
#include "internal/googlesheets/googlesheets.h"
#include "internal/googleslides/googleslides.h"

namespace zz::applog {
class Logger;
}

namespace zz::app {

// The answer of GoogleCalendarCreateNotesDoc: the new Doc, and one "<e-mail>:
// <error>" per guest it could not be shared with (left out when none).
struct NotesDocResult {
  googledocs::Doc Doc;
  std::vector<std::string> ShareErrors;
};
void to_json(Json& j, const NotesDocResult& r);

class GoogleCalendarApi {
 public:
  struct Deps {
    // The user's consent before a Drive file opens to more people: nothing
    // when they agree, else "sharing was cancelled". The file is named by
    // a label ("“Plan”"), or by its id for its Drive name.
    std::function<Result<>(const std::string& label, const std::string& detail)> confirmShareNamed{};
    std::function<Result<>(const Context& ctx, const std::string& fileId, const std::string& detail)> confirmShare{};
    // Where a lost suggestion source is reported; none: the process log.
    std::shared_ptr<applog::Logger> log{};
    // The clock and the IANA zone of the suggestion window; empty: the
    // system clock and the local zone.
    std::function<SysTime()> now{};
    std::string timeZone{};
  };
  GoogleCalendarApi(GoogleAPI& frame, Deps deps) : frame_(frame), deps_(std::move(deps)) {}

  using Event = googlecalendar::Event;

  Result<std::vector<googlecalendar::Calendar>> GoogleCalendarListCalendars(const Context& ctx);
  // timeMin and timeMax in RFC 3339; the calendar id as given (no default).
  Result<std::vector<Event>> GoogleCalendarListEvents(const Context& ctx, std::string calendarId, std::string timeMin,
                                                      std::string timeMax);
  Result<Event> GoogleCalendarCreateEvent(const Context& ctx, std::string calendarId, Event event);
  Result<Event> GoogleCalendarUpdateEvent(const Context& ctx, std::string calendarId, Event event);
  Result<> GoogleCalendarDeleteEvent(const Context& ctx, std::string calendarId, std::string eventId);
  // The people of the primary calendar from six months back to two ahead,
  // most met first, then the other contacts by name.
  Result<std::vector<googlecalendar::AttendeeSuggestion>> GoogleCalendarListAttendeeSuggestions(const Context& ctx);
  Result<NotesDocResult> GoogleCalendarCreateNotesDoc(const Context& ctx, std::string title,
                                                      std::vector<std::string> guests);
  // The failed shares; none (null) when every one went through.
  Result<std::optional<std::vector<std::string>>> GoogleCalendarShareAttachment(const Context& ctx, std::string fileId,
                                                                                std::vector<std::string> guests);
  Result<googlesheets::Preview> GoogleSheetsPreview(const Context& ctx, std::string spreadsheetId,
                                                    std::string sheetTitle);
  Result<googleslides::Deck> GoogleSlidesDeck(const Context& ctx, std::string presentationId);

  // The window of the suggestions around now: the same local wall time six
  // calendar months back and two ahead, a day the target month lacks
  // carried into the month after (31 August back to 3 March).
  static Result<std::pair<ZonedTime, ZonedTime>> suggestionWindow(SysTime now, const std::string& timeZone);

  void bind(bridge::Registry& google);

 private:
  applog::Logger& log() const;
  // Shares the file with every guest as an editor; the failures.
  std::vector<std::string> shareWithAll(const Context& ctx, googledrive::Service& drive, const std::string& fileId,
                                        const std::vector<std::string>& guests) const;

  GoogleAPI& frame_;
  Deps deps_;
};

// The guests trimmed, the empty ones dropped; order and duplicates kept.
std::vector<std::string> nonEmptyEmails(const std::vector<std::string>& guests);
// "<guests> will be able to open it as Editor."
std::string editorShareAction(const std::vector<std::string>& guests);

}  // namespace zz::app
