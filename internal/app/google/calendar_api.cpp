/*
 * Serves the Google calls the UI reaches by name: calendars and events, guest suggestions, notes
 * documents, sharing, and previews of sheets and slides. Each call fetches its service from frame_
 * when it runs, and those that change something at Google first ask frame_ whether writing is
 * allowed. Where guests are to get access, the user's consent comes before anything is created or
 * shared. A guest who cannot be added is reported in the result and does not fail the call.
 */
#include "internal/app/google/calendar_api.h"

#include <date/tz.h>

#include <algorithm>
#include <set>

#include "base/text.h"
#include "internal/app/google/share_consent.h"
#include "internal/applog/applog.h"
#include "internal/bridge/bridge.h"

namespace zz::app {

namespace {

// The role every guest gets, and how the question names it.
constexpr const char* kGuestRole = "writer";
// Change this together with kGuestRole, or the user agrees to one kind of access and the guests
// get another.
constexpr const char* kGuestRoleLabel = "Editor";

// The calendar day some months away with the same day of the month; one
// the target month lacks runs over into the month after (31 August, six
// months back, is 3 March).
date::local_days addMonths(date::local_days day, int months) {
  const date::year_month_day ymd{day};
  // The sum carries into the next year: two months after December 2026 is February 2027. Counting
  // days from the first of the target month avoids an impossible date, so 31 December 2026 becomes
  // 1 February plus 30 days, which is 3 March 2027.
  const date::year_month target = date::year_month{ymd.year(), ymd.month()} + date::months{months};
  return date::local_days{target / date::day{1}} + date::days{static_cast<unsigned>(ymd.day()) - 1};
}

}  // namespace

void to_json(Json& j, const NotesDocResult& r) {
  j = Json{{"doc", r.Doc}};
  // The key is left out when no share failed, so a reader must take its absence as success.
  if (!r.ShareErrors.empty()) j["shareErrors"] = r.ShareErrors;
}

// Trims the addresses and drops blank ones; order and duplicates stay. Callers use the one
// resulting list for both the question and the sharing, so the user agrees to exactly the guests
// who get access.
std::vector<std::string> nonEmptyEmails(const std::vector<std::string>& guests) {
  std::vector<std::string> out;
  for (const auto& g : guests) {
    std::string_view t = base::TrimSpace(g);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// Guests A and B give "A, B will be able to open it as Editor." An empty list would leave the
// sentence without a subject, so callers ask only when there is a guest.
std::string editorShareAction(const std::vector<std::string>& guests) {
  std::string who;
  for (const auto& g : guests) who += (who.empty() ? "" : ", ") + g;
  return who + " will be able to open it as " + kGuestRoleLabel + ".";
}

applog::Logger& GoogleCalendarApi::log() const { return deps_.log ? *deps_.log : applog::Process(); }

// The span searched for past guests: from six months back to two months ahead, at the same
// wall-clock time in the given zone, or in the system's zone when none is named.
Result<std::pair<ZonedTime, ZonedTime>> GoogleCalendarApi::suggestionWindow(SysTime now, const std::string& timeZone) {
  const date::time_zone* zone = nullptr;
  try {
    // The time zone library reports an unknown zone by throwing; the exception is turned into an
    // error here.
    zone = timeZone.empty() ? date::current_zone() : date::locate_zone(timeZone);
  } catch (const std::exception& e) {
    return Error(e.what()).Wrap("failed to find the local time zone");
  }
  const auto secs = std::chrono::floor<std::chrono::seconds>(now);
  const auto local = zone->to_local(secs);
  const date::local_days day = date::floor<date::days>(local);
  // Kept apart from the day so that the wall time survives a clock change. In Berlin, 15:30 on 10
  // August (13:30 UTC) leads back to 15:30 on 10 February, which is 14:30 UTC.
  const auto timeOfDay = local - day;
  auto at = [&](int months) {
    const auto wall = addMonths(day, months) + timeOfDay;
    // A wall time the clocks skip or pass twice takes the zone's offset
    // before the change.
    const auto offset = zone->get_info(wall).first.offset;
    // Where clocks jump from 02:00 (one hour ahead of UTC) to 03:00, the skipped 02:30 takes the
    // old offset and becomes 01:30 UTC, which the new clock shows as 03:30.
    const SysTime t{(wall - offset).time_since_epoch()};
    return ZonedTime{t, static_cast<long>(offset.count())};
  };
  return std::pair{at(-6), at(2)};
}

Result<std::vector<googlecalendar::Calendar>> GoogleCalendarApi::GoogleCalendarListCalendars(const Context& ctx) {
  auto svc = TRY(frame_.googleCalendar());
  return svc->ListCalendars(ctx);
}

Result<std::vector<googlecalendar::Event>> GoogleCalendarApi::GoogleCalendarListEvents(const Context& ctx,
                                                                                       std::string calendarId,
                                                                                       std::string timeMin,
                                                                                       std::string timeMax) {
  auto svc = TRY(frame_.googleCalendar());
  // Both bounds must be RFC 3339 times. They are parsed before the request, and the error says
  // which of them is wrong.
  auto from = base::ParseRFC3339Zoned(timeMin);
  if (!from) return from.error().Wrap("invalid timeMin");
  auto to = base::ParseRFC3339Zoned(timeMax);
  if (!to) return to.error().Wrap("invalid timeMax");
  return svc->ListEvents(ctx, calendarId, *from, *to);
}

Result<googlecalendar::Event> GoogleCalendarApi::GoogleCalendarCreateEvent(const Context& ctx, std::string calendarId,
                                                                           Event event) {
  // Comes before the service is fetched, so a refused write does not get as far as Google. The
  // other changing calls keep this order.
  TRY(frame_.requireGoogleWrite());
  auto svc = TRY(frame_.googleCalendar());
  return svc->CreateEvent(ctx, calendarId, event);
}

Result<googlecalendar::Event> GoogleCalendarApi::GoogleCalendarUpdateEvent(const Context& ctx, std::string calendarId,
                                                                           Event event) {
  TRY(frame_.requireGoogleWrite());
  auto svc = TRY(frame_.googleCalendar());
  return svc->UpdateEvent(ctx, calendarId, event);
}

Result<> GoogleCalendarApi::GoogleCalendarDeleteEvent(const Context& ctx, std::string calendarId, std::string eventId) {
  TRY(frame_.requireGoogleWrite());
  auto svc = TRY(frame_.googleCalendar());
  return svc->DeleteEvent(ctx, calendarId, eventId);
}

Result<std::vector<googlecalendar::AttendeeSuggestion>> GoogleCalendarApi::GoogleCalendarListAttendeeSuggestions(
    const Context& ctx) {
  auto calendar = TRY(frame_.googleCalendar());
  const SysTime now = deps_.now ? deps_.now() : std::chrono::system_clock::now();
  auto window = TRY(suggestionWindow(now, deps_.timeZone));
  // A failure here is logged but not returned yet, because the contacts alone may still give a
  // useful list.
  auto past = calendar->ListPastAttendees(ctx, "primary", window.first, window.second);
  if (!past) log().Error("attendee suggestions: calendar history unavailable", "err", past.error());

  auto people = frame_.googlePeople();
  // Unset means that contacts were not asked for because the service was unavailable; an error
  // inside means that they were asked for and failed.
  std::optional<Result<std::vector<googlepeople::Contact>>> contacts;
  if (people) {
    contacts = (*people)->ListContacts(ctx);
    if (!*contacts) {
      log().Error("attendee suggestions: contacts unavailable (reconnect Google to grant the contacts scopes)", "err",
                  contacts->error());
    }
  }
  // Gives up only when neither source delivered. The calendar's error is returned; one from the
  // contacts has been logged above.
  if (!past && (!contacts || !*contacts)) return past.error();

  std::vector<googlecalendar::AttendeeSuggestion> out;
  // Holds lower-cased addresses, so a contact that differs from a past guest only in case is not
  // suggested twice.
  std::set<std::string> seen;
  if (past) {
    for (auto& s : *past) {
      // The address must be noted before the next line moves the suggestion away. Past guests keep
      // the calendar's order and come ahead of all contacts.
      seen.insert(base::ToLower(s.Email));
      out.push_back(std::move(s));
    }
  }
  if (contacts && *contacts) {
    struct Keyed {
      std::string key;
      googlecalendar::AttendeeSuggestion suggestion;
    };
    std::vector<Keyed> fromContacts;
    for (const auto& c : **contacts) {
      // The insertion fails for an address already listed, whether from the calendar or from an
      // earlier contact, so the first one wins.
      if (!seen.insert(base::ToLower(c.Email)).second) continue;
      // A contact without a name is sorted by its address, among the names.
      fromContacts.push_back(
          {base::ToLower(c.DisplayName.empty() ? c.Email : c.DisplayName), {c.Email, c.DisplayName, 0}});
    }
    // Stable, so contacts with the same key stay in the order the service gave.
    std::stable_sort(fromContacts.begin(), fromContacts.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    for (auto& k : fromContacts) out.push_back(std::move(k.suggestion));
  }
  return out;
}

// Tries each guest even after a failure and returns one "address: message" line per failed share;
// an empty list means that none failed.
std::vector<std::string> GoogleCalendarApi::shareWithAll(const Context& ctx, googledrive::Service& drive,
                                                         const std::string& fileId,
                                                         const std::vector<std::string>& guests) const {
  std::vector<std::string> failures;
  for (const auto& email : guests) {
    if (email.empty()) continue;
    if (auto shared = drive.ShareFileWithUser(ctx, fileId, email, kGuestRole); !shared) {
      failures.push_back(email + ": " + shared.error().Message());
    }
  }
  return failures;
}

Result<NotesDocResult> GoogleCalendarApi::GoogleCalendarCreateNotesDoc(const Context& ctx, std::string title,
                                                                       std::vector<std::string> guests) {
  TRY(frame_.requireGoogleWrite());
  auto docs = frame_.googleDocs();
  auto drive = frame_.googleDrive();
  // Both services are needed even without guests. Checking them first means the user is not asked
  // about, and no document is created for, a share that could not be made.
  if (!docs || !drive) return Error(ErrGoogleDocsUnavailable);
  const std::vector<std::string> emails = nonEmptyEmails(guests);
  if (!emails.empty()) {
    std::string label = shareLabel(title);
    // Without a way to ask, sharing is refused rather than done unasked.
    if (!deps_.confirmShareNamed) return Error(ErrSharingCancelled);
    // A refusal returns from here, before the document exists. An empty label is shown as a pair
    // of empty quotation marks, so the question still has something to name.
    TRY(deps_.confirmShareNamed(label.empty() ? "\u201c\u201d" : label, editorShareAction(emails)));
  }
  NotesDocResult out;
  out.Doc = TRY((*docs)->CreateDoc(ctx, title, "", ""));
  // The document exists by now, so failed shares travel beside it in the result; returning an
  // error would lose its id for the caller.
  out.ShareErrors = shareWithAll(ctx, **drive, out.Doc.ID, emails);
  return out;
}

// An empty optional means that nothing failed, which includes the case of no guests; otherwise it
// holds the failures. A refused question is an error.
Result<std::optional<std::vector<std::string>>> GoogleCalendarApi::GoogleCalendarShareAttachment(
    const Context& ctx, std::string fileId, std::vector<std::string> guests) {
  TRY(frame_.requireGoogleWrite());
  auto drive = TRY(frame_.googleDrive());
  if (fileId.empty()) return Error("fileID is required");
  const std::vector<std::string> emails = nonEmptyEmails(guests);
  // Nobody to share with, so the user is not asked.
  if (emails.empty()) return std::optional<std::vector<std::string>>();
  if (!deps_.confirmShare) return Error(ErrSharingCancelled);
  TRY(deps_.confirmShare(ctx, fileId, editorShareAction(emails)));
  auto failures = shareWithAll(ctx, *drive, fileId, emails);
  if (failures.empty()) return std::optional<std::vector<std::string>>();
  return std::optional(std::move(failures));
}

Result<googlesheets::Preview> GoogleCalendarApi::GoogleSheetsPreview(const Context& ctx, std::string spreadsheetId,
                                                                     std::string sheetTitle) {
  auto svc = TRY(frame_.googleSheets());
  auto preview = svc->GetPreview(ctx, spreadsheetId, sheetTitle);
  // The service's error is passed through UserFacing before it reaches the UI; the slides call
  // below does the same.
  if (!preview) return googlehttp::UserFacing(preview.error());
  return preview;
}

Result<googleslides::Deck> GoogleCalendarApi::GoogleSlidesDeck(const Context& ctx, std::string presentationId) {
  auto svc = TRY(frame_.googleSlides());
  auto deck = svc->GetDeck(ctx, presentationId);
  if (!deck) return googlehttp::UserFacing(deck.error());
  return deck;
}

// The strings are the names the calls are reached by, so they must stay as they are when a method
// is renamed.
void GoogleCalendarApi::bind(bridge::Registry& google) {
  google.with(*this)
      .bind("GoogleCalendarListCalendars", &GoogleCalendarApi::GoogleCalendarListCalendars)
      .bind("GoogleCalendarListEvents", &GoogleCalendarApi::GoogleCalendarListEvents)
      .bind("GoogleCalendarCreateEvent", &GoogleCalendarApi::GoogleCalendarCreateEvent)
      .bind("GoogleCalendarUpdateEvent", &GoogleCalendarApi::GoogleCalendarUpdateEvent)
      .bind("GoogleCalendarDeleteEvent", &GoogleCalendarApi::GoogleCalendarDeleteEvent)
      .bind("GoogleCalendarListAttendeeSuggestions", &GoogleCalendarApi::GoogleCalendarListAttendeeSuggestions)
      .bind("GoogleCalendarCreateNotesDoc", &GoogleCalendarApi::GoogleCalendarCreateNotesDoc)
      .bind("GoogleCalendarShareAttachment", &GoogleCalendarApi::GoogleCalendarShareAttachment)
      .bind("GoogleSheetsPreview", &GoogleCalendarApi::GoogleSheetsPreview)
      .bind("GoogleSlidesDeck", &GoogleCalendarApi::GoogleSlidesDeck);
}

}  // namespace zz::app
