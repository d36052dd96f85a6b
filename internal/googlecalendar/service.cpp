/*
 * Turns Calendar operations into REST calls and decodes the JSON replies. Requests go through
 * Service::call, which joins baseURL_ and a path the caller has already escaped. Listings repeat
 * that call page by page, while create and patch first fill in a missing conference request ID. A
 * full update is a patch built from the whole event, and the attendee tally is worked out locally
 * from the event listing.
 */
#include <algorithm>
#include <map>

#include "base/text.h"
#include "base/url_escape.h"
#include "internal/googlecalendar/googlecalendar.h"
#include "internal/googlehttp/json_call.h"
#include "internal/randhex/randhex.h"

namespace zz::googlecalendar {

namespace {

constexpr googlehttp::ClientNames kNames{"google calendar", "Calendar"};

// The ID is escaped because it may hold characters that would change the path: "a/b?c@d" gives
// "/calendars/a%2Fb%3Fc@d/events".
std::string eventsPath(const std::string& calendarId) {
  return "/calendars/" + base::PathEscape(calendarId) + "/events";
}

template <class T>
Result<T> decoded(const Json& j) {
  auto r = base::JsonTo<T>(j);
  if (!r) return r.error().Wrap("failed to decode response");
  return r;
}

}  // namespace

Result<> Service::call(const Context& ctx, const std::string& method, const std::string& pathAndQuery,
                       const std::optional<Json>& body, Json* out) {
  return googlehttp::CallJSON(ctx, *auth_, kNames, method, baseURL_ + pathAndQuery, body, out);
}

// The items of every page of one listing, in order.
template <class T>
static Result<std::vector<T>> listPages(const std::function<Result<>(const std::string& token, Json& reply)>& page) {
  // A failure on a later page returns the error and drops the items gathered so far.
  std::vector<T> out;
  TRY(googlehttp::ForEachPage([&](const std::string& token) -> Result<std::string> {
    Json reply;
    TRY(page(token, reply));
    // A page with "items" missing or null adds nothing, but its token is still followed.
    if (reply.contains("items") && !reply["items"].is_null()) {
      auto items = TRY(decoded<std::vector<T>>(reply["items"]));
      out.insert(out.end(), items.begin(), items.end());
    }
    // A missing token becomes "", which marks the last page.
    return decoded<std::string>(reply.value("nextPageToken", Json("")));
  }));
  return out;
}

Result<std::vector<Calendar>> Service::ListCalendars(const Context& ctx) {
  return listPages<Calendar>([&](const std::string& token, Json& reply) {
    std::string path = "/users/me/calendarList";
    if (!token.empty()) path += "?" + base::EncodeForm({{"pageToken", {token}}});
    return call(ctx, "GET", path, std::nullopt, &reply);
  });
}

Result<std::vector<Event>> Service::ListEvents(const Context& ctx, const std::string& calendarId,
                                               const ZonedTime& start, const ZonedTime& end) {
  return listPages<Event>([&](const std::string& token, Json& reply) {
    // Built again for each page from the same start and end, so the window can't shift between
    // pages. Calendar accepts orderBy=startTime only together with singleEvents=true, which also
    // expands a recurring event into its instances.
    base::FormValues q = {{"maxResults", {"2500"}},
                          {"orderBy", {"startTime"}},
                          {"singleEvents", {"true"}},
                          {"timeMax", {base::FormatRFC3339Zoned(end)}},
                          {"timeMin", {base::FormatRFC3339Zoned(start)}}};
    if (!token.empty()) q["pageToken"] = {token};
    return call(ctx, "GET", eventsPath(calendarId) + "?" + base::EncodeForm(q), std::nullopt, &reply);
  });
}

Result<std::vector<AttendeeSuggestion>> Service::ListPastAttendees(const Context& ctx, const std::string& calendarId,
                                                                   const ZonedTime& start, const ZonedTime& end) {
  auto events = TRY(ListEvents(ctx, calendarId, start, end));
  std::vector<AttendeeSuggestion> out;
  // Lower-cased email to index in out. An index stays valid when push_back moves the vector's
  // storage; a pointer or reference would not.
  std::map<std::string, std::size_t> byKey;
  for (const auto& e : events) {
    for (const auto& a : e.Attendees) {
      if (a.Self || a.Email.empty()) continue;
      const std::string key = base::ToLower(a.Email);
      // emplace leaves an existing entry alone, so out.size() is stored only for a new address, as
      // the index it is about to get.
      auto [it, added] = byKey.emplace(key, out.size());
      if (added) {
        out.push_back({a.Email, a.DisplayName, 1});
        continue;
      }
      auto& s = out[it->second];
      ++s.Count;
      // The first non-empty name wins, while Email keeps the spelling seen first.
      if (s.DisplayName.empty()) s.DisplayName = a.DisplayName;
    }
  }
  // Highest count first. Ties compare the kept spelling byte by byte, so upper case sorts ahead of
  // lower case: "Zed@x" comes before "bob@x".
  std::stable_sort(out.begin(), out.end(), [](const AttendeeSuggestion& a, const AttendeeSuggestion& b) {
    if (a.Count != b.Count) return a.Count > b.Count;
    return a.Email < b.Email;
  });
  return out;
}

// Returns the data unchanged unless it asks for a new conference and has no request ID yet. An ID
// supplied by the caller is kept, and the new one goes into a copy, so the caller's event or patch
// isn't altered.
Result<std::optional<ConferenceData>> withRequestID(const std::optional<ConferenceData>& data) {
  if (!data || !data->CreateRequest || !data->CreateRequest->RequestID.empty()) return data;
  auto id = randhex::Generate(16);
  if (!id) return id.error().Wrap("failed to generate conference request ID");
  ConferenceData copy = *data;
  copy.CreateRequest = CreateConferenceRequest{*id, data->CreateRequest->SolutionKey};
  return std::optional<ConferenceData>(std::move(copy));
}

Result<Event> Service::CreateEvent(const Context& ctx, const std::string& calendarId, const Event& event) {
  Event e = event;
  // conferenceDataVersion=1 in the query below goes with this: without it Calendar ignores the
  // conference data in the body.
  e.Conference = TRY(withRequestID(event.Conference));
  const std::string q =
      base::EncodeForm({{"conferenceDataVersion", {"1"}}, {"sendUpdates", {"all"}}, {"supportsAttachments", {"true"}}});
  Json reply;
  TRY(call(ctx, "POST", eventsPath(calendarId) + "?" + q, Json(e), &reply));
  return decoded<Event>(reply);
}

Result<Event> Service::PatchEvent(const Context& ctx, const std::string& calendarId, const std::string& eventId,
                                  const UpdateEventOptions& options, const EventPatch& patch) {
  // The checks run in this order, ahead of ID generation and the request, so a refused patch sends
  // nothing. With an empty ID the path would end in "/" and name no event.
  if (eventId.empty()) return Error("event ID is required to patch an event");
  const std::string& su = options.SendUpdates;
  if (su != "all" && su != "externalOnly" && su != "none") {
    return Error::Because(ErrInvalidSendUpdates, base::Quote(su));
  }
  if (patch.isEmpty()) return Error(ErrEmptyPatch);
  EventPatch p = patch;
  p.Conference = TRY(withRequestID(patch.Conference));
  const std::string q =
      base::EncodeForm({{"conferenceDataVersion", {"1"}}, {"sendUpdates", {su}}, {"supportsAttachments", {"true"}}});
  Json reply;
  TRY(call(ctx, "PATCH", eventsPath(calendarId) + "/" + base::PathEscape(eventId) + "?" + q, Json(p), &reply));
  return decoded<Event>(reply);
}

Result<Event> Service::UpdateEvent(const Context& ctx, const std::string& calendarId, const Event& event) {
  // Notifies all guests, and relies on PatchEvent to refuse an event whose ID is empty.
  return PatchEvent(ctx, calendarId, event.ID, {"all"}, patchOfEvent(event));
}

Result<> Service::DeleteEvent(const Context& ctx, const std::string& calendarId, const std::string& eventId) {
  // No request body, and a null out because no reply is decoded.
  return call(
      ctx, "DELETE",
      eventsPath(calendarId) + "/" + base::PathEscape(eventId) + "?" + base::EncodeForm({{"sendUpdates", {"all"}}}),
      std::nullopt, nullptr);
}

}  // namespace zz::googlecalendar
