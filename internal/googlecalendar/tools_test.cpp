// The Calendar tools of the assistant against the fake Google server.
#include <gtest/gtest.h>

#include "internal/googlecalendar/googlecalendar.h"
#include "internal/googlehttp/test_support.h"
#include "tests/fake_google/fake_google.h"

namespace zz::googlecalendar {
namespace {

using googlehttp::testing::requestsTo;

// Runs the tools end to end: JSON arguments in, the requests seen by the fake server and the
// returned text out.
class CalendarTools : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    // Lies at 09:00Z on the 24th, inside the windows the listing test asks for.
    Json ev = {{"id", "ev"},
               {"summary", "Review"},
               {"description", "Agenda"},
               {"start", {{"dateTime", "2026-10-24T09:00:00Z"}}},
               {"end", {{"dateTime", "2026-10-24T10:00:00Z"}}}};
    // Two calendars, so a test can tell the default from an explicit choice: "me@x" is primary and
    // holds the event, while "team" has none.
    ASSERT_TRUE(fake_.Seed({{"calendars",
                             {{{"id", "me@x"}, {"summary", "Me"}, {"primary", true}, {"events", {ev}}},
                              {{"id", "team"}, {"summary", "Team"}}}}}));
    svc_ = std::make_shared<Service>(std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken()),
                                     fake_.BaseURL() + "/calendar/v3");
    // Tools are kept by name for run. Each holds the Service it came from, so replacing svc_ later
    // doesn't redirect the ones stored here.
    for (auto& t : svc_->Tools()) tools_[t.Name] = t;
  }
  // An unknown tool name makes at throw, which fails the test, where operator[] would add an empty
  // tool.
  Result<std::string> run(const std::string& tool, std::string_view args) {
    return tools_.at(tool).Execute(Context::Background(), args);
  }
  fake_google::FakeGoogle fake_;
  std::shared_ptr<Service> svc_;
  std::map<std::string, aitools::Tool> tools_;
};

// The names, descriptions and schemas are what the assistant sees, so they are pinned as exact
// text, apart from the long update description. Changing the wording in Tools means changing it
// here.
TEST_F(CalendarTools, NamesDescriptionsAndSchemas) {
  std::vector<std::string> names;
  // Reads a fresh list because the map sorts by name and would hide the real order.
  for (const auto& t : svc_->Tools()) names.push_back(t.Name + (t.ReadOnly ? " read" : " write"));
  EXPECT_EQ(names, (std::vector<std::string>{"list_calendar_events read", "create_calendar_event write",
                                             "update_calendar_event write", "delete_calendar_event write"}));
  EXPECT_EQ(tools_["list_calendar_events"].Description,
            "List the user's Google Calendar events in a time range. Use this to answer questions like 'what's on "
            "my calendar' or 'am I free at 3pm'.");
  EXPECT_EQ(tools_["delete_calendar_event"].Description,
            "Delete an event from the user's Google Calendar. Destructive -- only call this after the user has "
            "explicitly confirmed.");
  // Checks just the closing words, which state the default that the update lambda applies.
  EXPECT_NE(tools_["update_calendar_event"].Description.find("it defaults to \"none\" if omitted."), std::string::npos);
  // The property that schema puts first in each of the four tools.
  const std::string cal =
      R"("calendarId":{"type":"string","description":"Calendar ID, or omit for the user's primary calendar."})";
  // Compared as text and not as parsed JSON, so key order counts as well. calendarId must be
  // missing from "required".
  EXPECT_EQ(
      tools_["list_calendar_events"].Parameters,
      R"({"type":"object","properties":{)" + cal +
          R"(,"timeMin":{"type":"string","description":"Start of the range, RFC3339 (e.g. 2026-08-23T00:00:00Z)."},"timeMax":{"type":"string","description":"End of the range, RFC3339."}},"required":["timeMin","timeMax"]})");
  EXPECT_EQ(
      tools_["create_calendar_event"].Parameters,
      R"({"type":"object","properties":{)" + cal +
          R"(,"summary":{"type":"string","description":"Event title."},"start":{"type":"string","description":"Start time, RFC3339."},"end":{"type":"string","description":"End time, RFC3339."},"description":{"type":"string"},"location":{"type":"string"}},"required":["summary","start","end"]})");
  // "enum" comes after "description" in sendUpdates because it is added once text() has built the
  // rest.
  EXPECT_EQ(
      tools_["update_calendar_event"].Parameters,
      R"({"type":"object","properties":{)" + cal +
          R"(,"eventId":{"type":"string"},"summary":{"type":"string","description":"New event title. Must not be empty."},"start":{"type":"string","description":"New start: RFC3339, or YYYY-MM-DD for all-day. Supply together with end."},"end":{"type":"string","description":"New end: RFC3339, or YYYY-MM-DD (exclusive) for all-day. Supply together with start."},"description":{"type":"string","description":"New description, or \"\" to clear it."},"location":{"type":"string","description":"New location, or \"\" to clear it."},"sendUpdates":{"type":"string","description":"Who to notify about the change. Defaults to \"none\" if omitted.","enum":["all","externalOnly","none"]}},"required":["eventId"]})");
  EXPECT_EQ(tools_["delete_calendar_event"].Parameters,
            R"({"type":"object","properties":{)" + cal + R"(,"eventId":{"type":"string"}},"required":["eventId"]})");
}

// Covers the default calendar, an empty result, and arguments that have to be refused before a
// request is made.
TEST_F(CalendarTools, ListDefaultsToThePrimaryCalendarAndNeedsDateTimes) {
  auto listed =
      run("list_calendar_events", R"({"timeMin":"2026-10-24T00:00:00-04:00","timeMax":"2026-10-25T00:00:00Z"})");
  ASSERT_TRUE(listed) << listed.error().Message();
  // The window opens at 04:00Z on the 24th and closes at 00:00Z on the 25th, so the 09:00Z event
  // falls inside it.
  EXPECT_EQ(Json::parse(*listed)[0]["id"], "ev");
  // No calendarId was given, so the path must hold the alias "primary".
  auto gets = requestsTo(fake_.Requests(), "GET", "/calendar/v3/calendars/primary/events");
  ASSERT_EQ(gets.size(), 1u);
  // The offset must survive as typed; the same instant written as 04:00Z would fail.
  EXPECT_EQ(gets[0]["query"]["timeMin"], "2026-10-24T00:00:00-04:00");

  auto empty = run("list_calendar_events",
                   R"({"calendarId":"team","timeMin":"2026-10-24T00:00:00Z","timeMax":"2026-10-25T00:00:00Z"})");
  ASSERT_TRUE(empty) << empty.error().Message();
  // No events must still encode as an empty array, not as null.
  EXPECT_EQ(*empty, "[]");

  // Requests were already made above, so the refusals are checked against this count and not
  // against zero.
  const std::size_t sent = fake_.Requests().size();
  // A date without a time, a missing timeMax, and arguments that are an array and not an object.
  // Only the start of each message is compared, as the parser's own wording follows it.
  for (auto [args, want] :
       {std::pair{R"({"timeMin":"2026-08-23","timeMax":"2026-08-24T00:00:00Z"})", "invalid timeMin: "},
        std::pair{R"({"timeMin":"2026-08-23T00:00:00Z"})", "invalid timeMax: "},
        std::pair{"[1]", "invalid arguments: "}}) {
    auto r = run("list_calendar_events", args);
    ASSERT_FALSE(r) << args;
    EXPECT_EQ(r.error().Message().rfind(want, 0), 0u) << r.error().Message();
  }
  EXPECT_EQ(fake_.Requests().size(), sent);
}

// Each case goes through the update tool and ends either in an exact error with nothing sent, or
// in one PATCH whose body holds just the supplied fields.
TEST_F(CalendarTools, UpdateBuildsThePatchOrSaysWhatIsWrong) {
  // body and sendUpdates matter only when error is null.
  struct Case {
    const char* name;
    Json args;
    const char* error;  // nullptr: the patch below is sent
    Json body = nullptr;
    const char* sendUpdates = nullptr;
  };
  // The first six cases are refused and the last three are sent. In the all-day case dateTime and
  // timeZone go out as null: a patch keeps what it doesn't mention, so without the nulls a timed
  // event would keep its old dateTime beside the new date.
  const std::vector<Case> cases = {
      {"only sendUpdates",
       {{"sendUpdates", "all"}},
       "nothing to update: supply at least one of summary, description, location, or both start and end"},
      {"only start",
       {{"start", "2026-10-24T09:00:00Z"}},
       "start and end must be supplied together to change the event's time"},
      {"a date with a date-time",
       {{"start", "2026-10-24"}, {"end", "2026-10-25T00:00:00Z"}},
       "start and end must both be RFC3339 times or both YYYY-MM-DD dates"},
      {"neither form",
       {{"start", "tomorrow"}, {"end", "2026-10-25"}},
       R"(start must be an RFC3339 time or a YYYY-MM-DD date, got "tomorrow")"},
      {"end equal to start", {{"start", "2026-10-24"}, {"end", "2026-10-24"}}, "end must be after start"},
      {"a blank summary", {{"summary", "  \t"}}, "summary must not be empty when supplied"},
      {"end the next day: one all-day day",
       {{"start", "2026-10-24"}, {"end", "2026-10-25"}},
       nullptr,
       {{"start", {{"date", "2026-10-24"}, {"dateTime", nullptr}, {"timeZone", nullptr}}},
        {"end", {{"date", "2026-10-25"}, {"dateTime", nullptr}, {"timeZone", nullptr}}}},
       "none"},
      {"an empty description clears",
       {{"description", ""}, {"sendUpdates", "externalOnly"}},
       nullptr,
       {{"description", ""}},
       "externalOnly"},
      {"a summary is sent untrimmed", {{"summary", " Planning "}}, nullptr, {{"summary", " Planning "}}, "none"},
  };
  for (const auto& c : cases) {
    // Clears the log, so the counts below belong to one case alone.
    fake_.Reset();
    ASSERT_TRUE(fake_.Seed(
        {{"calendars",
          {{{"id", "me@x"},
            {"primary", true},
            {"events",
             {{{"id", "ev"}, {"summary", "Review"}, {"start", Json::object()}, {"end", Json::object()}}}}}}}}));
    // Built anew for each case with a newly granted token. The tools stored by SetUp still hold
    // the earlier Service, which is why the loop calls svc_->Tools().
    svc_ = std::make_shared<Service>(std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken()),
                                     fake_.BaseURL() + "/calendar/v3");
    Json args = c.args;
    // Added here so that the table shows just what differs between cases.
    args["eventId"] = "ev";
    // Index 2 is the update tool, in the order pinned by the test above.
    auto r = svc_->Tools()[2].Execute(Context::Background(), args.dump());
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Message(), c.error) << c.name;
      EXPECT_EQ(fake_.Requests().size(), 0u) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
    auto patches = requestsTo(fake_.Requests(), "PATCH", "/calendar/v3/calendars/primary/events/ev");
    ASSERT_EQ(patches.size(), 1u) << c.name;
    // Comparing the whole body proves that omitted fields are absent, and not sent as "" or null,
    // which would clear them.
    EXPECT_EQ(patches[0]["body"], c.body) << c.name;
    // "none" is expected where the case gave no sendUpdates.
    EXPECT_EQ(patches[0]["query"]["sendUpdates"], c.sendUpdates) << c.name;
  }
  // The value is case-sensitive. The tool passes it on, and the sentinel shows that the refusal
  // comes from PatchEvent.
  auto bad = svc_->Tools()[2].Execute(Context::Background(), R"({"eventId":"ev","summary":"x","sendUpdates":"ALL"})");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(ErrInvalidSendUpdates));
  // The missing ID reads as "", passes the tool's own checks because summary is set, and is
  // refused by PatchEvent.
  auto noId = svc_->Tools()[2].Execute(Context::Background(), R"({"summary":"x"})");
  ASSERT_FALSE(noId);
  EXPECT_EQ(noId.error().Message(), "event ID is required to patch an event");
}

// Unlike update, these two tools offer no sendUpdates argument, so "all" has to appear in both
// requests.
TEST_F(CalendarTools, CreateAndDeleteNotifyEveryGuest) {
  auto created = run("create_calendar_event", R"({"summary":"Lunch","start":"2026-10-24T12:00:00+02:00",
                                                  "end":"2026-10-24T13:00:00+02:00","location":"Cafe"})");
  ASSERT_TRUE(created) << created.error().Message();
  auto post = requestsTo(fake_.Requests(), "POST", "/calendar/v3/calendars/primary/events");
  ASSERT_EQ(post.size(), 1u);
  EXPECT_EQ(post[0]["query"]["sendUpdates"], "all");
  // The tool sets Description to "" when it is omitted, and the body must leave such an empty
  // field out.
  EXPECT_EQ(post[0]["body"], Json::parse(R"({"summary":"Lunch","location":"Cafe",
      "start":{"dateTime":"2026-10-24T12:00:00+02:00"},"end":{"dateTime":"2026-10-24T13:00:00+02:00"}})"));
  // Taken from the tool's own result, which shows that the text it returns carries the new event's
  // ID.
  const std::string id = Json::parse(*created)["id"];

  auto deleted = run("delete_calendar_event", Json{{"eventId", id}}.dump());
  ASSERT_TRUE(deleted) << deleted.error().Message();
  EXPECT_EQ(*deleted, "deleted");
  auto del = requestsTo(fake_.Requests(), "DELETE", "/calendar/v3/calendars/primary/events/" + id);
  ASSERT_EQ(del.size(), 1u);
  EXPECT_EQ(del[0]["query"]["sendUpdates"], "all");
  // The event is gone, so the tool must pass on the 404 as an error and not answer "deleted"
  // again.
  auto again = run("delete_calendar_event", Json{{"eventId", id}}.dump());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message().rfind("google calendar API returned HTTP 404", 0), 0u) << again.error().Message();
}

}  // namespace
}  // namespace zz::googlecalendar
