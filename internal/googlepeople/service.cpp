/*
 * Reads the user's contacts and other contacts page by page and merges them into one list without
 * repeated addresses. listPeople drives the paging and decodePeoplePage turns each reply into
 * contacts; ListContacts joins the two results and decides whether a failure is a warning or an
 * error. The search tool fetches both listings anew on each call, then filters and caps the result
 * locally.
 */
#include <set>

#include "base/text.h"
#include "base/url_escape.h"
#include "internal/aitools/tool_args.h"
#include "internal/applog/applog.h"
#include "internal/googlehttp/json_call.h"
#include "internal/googlepeople/googlepeople.h"

namespace zz::googlepeople {

namespace {

// The first name opens error texts such as "google people API returned HTTP 400"; the second
// appears in the refusal for a 403.
constexpr googlehttp::ClientNames kNames{"google people", "People"};
// A listing reads at most this many pages of 1000 people.
constexpr int kMaxPages = 10;
// Limits the tool's answer only; ListContacts returns everything it read.
constexpr std::size_t kMaxMatches = 25;

// The contacts of one page's list: one per non-empty address of each
// person, named by the person's first name entry.
Result<std::vector<Contact>> decodePeoplePage(const Json& reply, const char* listName) {
  std::vector<Contact> out;
  auto it = reply.find(listName);
  // A page without the list, or with null in its place, counts as empty; any other type that is
  // not a list is an error.
  if (it == reply.end() || it->is_null()) return out;
  // The JSON library throws on a wrong type in get and value, so one catch turns every misshapen
  // field into an error that names the listing.
  try {
    if (!it->is_array()) throw std::runtime_error(std::string("want a list, got ") + it->type_name());
    for (const auto& person : *it) {
      if (!person.is_object()) throw std::runtime_error(std::string("want a person, got ") + person.type_name());
      std::string name;
      if (auto names = person.find("names"); names != person.end() && !names->is_null()) {
        auto all = names->get<std::vector<Json>>();
        // Only the first name entry counts; without a displayName there the contacts stay
        // nameless.
        if (!all.empty()) name = all[0].value("displayName", std::string());
      }
      if (auto emails = person.find("emailAddresses"); emails != person.end() && !emails->is_null()) {
        for (const auto& e : emails->get<std::vector<Json>>()) {
          std::string value = e.value("value", std::string());
          if (!value.empty()) out.push_back({value, name});
        }
      }
    }
  } catch (const std::exception& e) {
    return Error(e.what()).Wrap(std::string("failed to decode ") + listName);
  }
  return out;
}

}  // namespace

void to_json(Json& j, const Contact& c) {
  j = Json{{"email", c.Email}};
  base::SetIfNotEmpty(j, "displayName", c.DisplayName);
}

// Reads one listing to its end or to the page limit. An error on any page fails the whole listing,
// so pages already gathered are dropped and not passed off as complete.
Result<std::vector<Contact>> Service::listPeople(const Context& ctx, const std::string& path, const char* maskParam,
                                                 const char* listName) {
  std::vector<Contact> out;
  TRY(googlehttp::ForEachPage(
      [&](const std::string& token) -> Result<std::string> {
        base::FormValues q = {{"pageSize", {"1000"}}, {maskParam, {"names,emailAddresses"}}};
        // The first request has no token; later ones send the token from the previous reply.
        if (!token.empty()) q["pageToken"] = {token};
        Json reply;
        TRY(googlehttp::CallJSON(ctx, *auth_, kNames, "GET", baseURL_ + path + "?" + base::EncodeForm(q), std::nullopt,
                                 &reply));
        if (!reply.is_object()) return Error("want a JSON object").Wrap("failed to decode response");
        auto contacts = TRY(decodePeoplePage(reply, listName));
        out.insert(out.end(), contacts.begin(), contacts.end());
        auto next = reply.find("nextPageToken");
        // An empty token tells the paging loop that this was the last page.
        if (next == reply.end() || next->is_null()) return std::string();
        if (!next->is_string()) return Error("want a string").Wrap("failed to decode nextPageToken");
        return next->get<std::string>();
      },
      kMaxPages));
  return out;
}

// The second listing is requested even if the first failed, because either one alone is still a
// usable answer.
Result<std::vector<Contact>> Service::ListContacts(const Context& ctx) {
  auto mine = listPeople(ctx, "/people/me/connections", "personFields", "connections");
  auto other = listPeople(ctx, "/otherContacts", "readMask", "otherContacts");
  if (!mine && !other) {
    return mine.error().WrapAs("failed to list contacts: " + mine.error().Message() +
                               " (other contacts: " + other.error().Message() + ")");
  }
  applog::Logger& log = log_ ? *log_ : applog::Process();
  if (!mine) log.Warn("failed to list the user's contacts; using other contacts alone", "err", mine.error());
  if (!other) log.Warn("failed to list other contacts; using the user's contacts alone", "err", other.error());
  std::vector<Contact> out;
  std::set<std::string> seen;
  // The order decides which duplicate survives: the user's own contact is seen before the
  // collected one.
  for (const auto* list : {&mine, &other}) {
    if (!*list) continue;
    for (const auto& c : **list) {
      // insert reports false for an address already seen in any letter case; the contact kept
      // retains its original spelling.
      if (c.Email.empty() || !seen.insert(base::ToLower(c.Email)).second) continue;
      out.push_back(c);
    }
  }
  return out;
}

std::vector<Contact> filterContacts(const std::vector<Contact>& contacts, std::string_view query) {
  if (query.empty()) return contacts;
  // Query and fields are both put in lower case, so "ANN" finds "joANNa@x" and the name "Hannah".
  const std::string q = base::ToLower(query);
  std::vector<Contact> out;
  for (const auto& c : contacts) {
    if (base::ToLower(c.Email).find(q) != std::string::npos ||
        base::ToLower(c.DisplayName).find(q) != std::string::npos) {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<aitools::Tool> Service::Tools() {
  // The tool's function holds a shared pointer, so the service lives as long as the tool does.
  // shared_from_this needs a service already owned by a shared_ptr.
  std::shared_ptr<Service> self = shared_from_this();
  Json params = {{"type", "object"},
                 {"properties",
                  {{"query",
                    {{"type", "string"},
                     {"description",
                      "Substring to match against contact names and email addresses. Omit or leave empty for all "
                      "contacts."}}}}}};
  return {{"search_contacts",
           "Search the user's Google contacts by name or email substring (case-insensitive). Omit the query to list "
           "all contacts. Use this to resolve a person's email address, e.g. before creating a calendar event with "
           "attendees.",
           DumpJson(params),
           [self](const Context& ctx, std::string_view raw) -> Result<std::string> {
             Json args = TRY(aitools::DecodeArguments(raw));
             std::string query = TRY(aitools::TextArgument(args, "query"));
             auto all = TRY(self->ListContacts(ctx));
             auto matches = filterContacts(all, query);
             // Taken before the cut, since afterwards 25 matches and 30 would look the same.
             const bool truncated = matches.size() > kMaxMatches;
             if (truncated) matches.resize(kMaxMatches);
             return aitools::MarshalResult(Json{{"contacts", base::ArrayOf(matches)}, {"truncated", truncated}});
           },
           true}};
}

}  // namespace zz::googlepeople
