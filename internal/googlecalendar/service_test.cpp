// The Calendar client against the fake Google server.
#include <gtest/gtest.h>

#include "internal/googlecalendar/googlecalendar.h"
#include "internal/googlehttp/test_support.h"
#include "tests/fake_google/fake_google.h"

namespace zz::googlecalendar {
namespace {

using googlehttp::testing::requestsTo;

// Dereferences the parse result unchecked, so text must be a valid RFC3339 literal.
ZonedTime at(const char* text) { return *base::ParseRFC3339Zoned(text); }

// The next `times` requests to path answer 200 with body.
fake_google::Rule page(const std::string& path, std::string body, int times = 1) {
  fake_google::Rule r;
  r.method = "GET";
  r.path = path;
  r.times = times;
  r.status = 200;
  r.body = std::move(body);
  return r;
}

// Each test gets its own fake server and a client pointed at it, so the request log starts empty.
// The "/calendar/v3" suffix added to the base URL is why the logged paths below begin with it.
class CalendarAgainstFake : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    svc_ = std::make_shared<Service>(std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken()),
                                     fake_.BaseURL() + "/calendar/v3");
  }
  // The requests received so far; call it again after each operation to see new ones.
  Json log() const { return fake_.Requests(); }
  Context ctx_ = Context::Background();
  fake_google::FakeGoogle fake_;
  std::shared_ptr<Service> svc_;
};

// Three scripted pages have to come back as one list in page order. The two ends of the window use
// different offsets, which must reach the server as written and not converted to UTC.
TEST_F(CalendarAgainstFake, ListingsJoinPagesWithTheSameWindowInTheGivenOffset) {
  // The path in its escaped form, as the script and the log both use it: "/" and "?" are encoded,
  // "@" is not.
  const std::string path = "/calendar/v3/calendars/a%2Fb%3Fc@d/events";
  fake_.Script(page(path, R"({"items":[{"id":"e1","summary":"One"}],"nextPageToken":"p2"})"));
  fake_.Script(page(path, R"({"items":[{"id":"e2","summary":"Two"}],"nextPageToken":"p3"})"));
  fake_.Script(page(path, R"({"items":[{"id":"e3","summary":"Three"}]})"));
  auto events = svc_->ListEvents(ctx_, "a/b?c@d", at("2026-10-24T00:00:00-04:00"), at("2026-10-25T00:00:00+05:30"));
  ASSERT_TRUE(events) << events.error().Message();
  std::vector<std::string> ids;
  for (const auto& e : *events) ids.push_back(e.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"e1", "e2", "e3"}));
  auto gets = requestsTo(log(), "GET", path);
  // Stops the test here on a wrong count, since the lines below index up to gets[2].
  ASSERT_EQ(gets.size(), 3u);
  // Comparing the whole query also shows that the first request carries no pageToken.
  EXPECT_EQ(gets[0]["query"], Json({{"maxResults", "2500"},
                                    {"orderBy", "startTime"},
                                    {"singleEvents", "true"},
                                    {"timeMax", "2026-10-25T00:00:00+05:30"},
                                    {"timeMin", "2026-10-24T00:00:00-04:00"}}));
  // Request 1 must send the token from page 0 and request 2 the token from page 1, with the window
  // unchanged.
  for (int i : {1, 2}) {
    EXPECT_EQ(gets[i]["query"]["pageToken"], i == 1 ? "p2" : "p3");
    EXPECT_EQ(gets[i]["query"]["timeMin"], gets[0]["query"]["timeMin"]);
    EXPECT_EQ(gets[i]["query"]["timeMax"], gets[0]["query"]["timeMax"]);
  }

  // The seeded calendar is primary but its ID is "me@x", so asking for "primary" below relies on
  // the alias. It has no events, which must give an empty list and not an error.
  ASSERT_TRUE(fake_.Seed({{"calendars", {{{"id", "me@x"}, {"summary", "Me"}, {"primary", true}}}}}));
  auto empty = svc_->ListEvents(ctx_, "primary", at("2026-10-24T00:00:00Z"), at("2026-10-25T00:00:00Z"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto cals = svc_->ListCalendars(ctx_);
  ASSERT_TRUE(cals);
  ASSERT_EQ(cals->size(), 1u);
  EXPECT_TRUE((*cals)[0].Primary);
  EXPECT_EQ(requestsTo(log(), "GET", "/calendar/v3/users/me/calendarList").size(), 1u);

  // A peer that hands back the same page token again ends the listing.
  fake_.Reset();
  // The rule could answer five requests, so a listing that failed to stop would show up in the
  // counts. The first request sends no token and gets "t"; the second sends "t" and gets "t"
  // again, which ends the loop with two items from two requests.
  fake_.Script(
      page("/calendar/v3/users/me/calendarList", R"({"items":[{"id":"c","summary":"C"}],"nextPageToken":"t"})", 5));
  auto looped = svc_->ListCalendars(ctx_);
  ASSERT_TRUE(looped) << looped.error().Message();
  EXPECT_EQ(looped->size(), 2u);
  EXPECT_EQ(requestsTo(log(), "GET").size(), 2u);
}

// Each refusal must give its exact message, and its sentinel where there is one, without
// contacting the server.
TEST_F(CalendarAgainstFake, PatchChecksInOrderAndSendsNothingWhenRefused) {
  EventPatch p;
  p.Summary = "x";
  struct Case {
    std::string id, sendUpdates;
    EventPatch patch;
    std::string want;
    // Null for the missing ID, which is a plain error with no sentinel to match.
    const Sentinel* is;
  };
  // The first case has a bad ID and a bad SendUpdates value, and the ID error must win. The other
  // two each break one rule.
  const std::vector<Case> cases = {
      {"", "ALL", p, "event ID is required to patch an event", nullptr},
      {"ev", "ALL", p, R"(googlecalendar: invalid SendUpdates value: "ALL")", &ErrInvalidSendUpdates},
      {"ev", "none", EventPatch{}, "googlecalendar: patch sets no fields", &ErrEmptyPatch},
  };
  for (const auto& c : cases) {
    auto r = svc_->PatchEvent(ctx_, "primary", c.id, {c.sendUpdates}, c.patch);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
    if (c.is) {
      EXPECT_TRUE(r.error().Is(*c.is)) << c.want;
    }
  }
  EXPECT_EQ(log().size(), 0u);
}

// One event is taken through its whole life, each step using what the server returned for the one
// before.
TEST_F(CalendarAgainstFake, CreateUpdateAndDelete) {
  ASSERT_TRUE(fake_.Seed({{"calendars", {{{"id", "primary"}, {"summary", "Me"}, {"primary", true}}}}}));
  Event e;
  e.Summary = "Standup";
  e.Start.DateTime = "2026-10-24T09:00:00Z";
  e.End.DateTime = "2026-10-24T09:15:00Z";
  // The request ID is left empty so that CreateEvent has to generate it.
  e.Conference = ConferenceData{CreateConferenceRequest{"", {"hangoutsMeet"}}, {}, ""};
  auto created = svc_->CreateEvent(ctx_, "primary", e);
  ASSERT_TRUE(created) << created.error().Message();
  auto post = requestsTo(log(), "POST")[0];
  EXPECT_EQ(post["query"],
            Json({{"conferenceDataVersion", "1"}, {"sendUpdates", "all"}, {"supportsAttachments", "true"}}));
  // 16 random bytes written as hex give 32 characters.
  EXPECT_EQ(post["body"]["conferenceData"]["createRequest"]["requestId"].get<std::string>().size(), 32u);
  EXPECT_FALSE(post["body"].contains("id"));

  // Starting from the reply gives the event the ID that UpdateEvent needs. Attendees and
  // conference are then emptied to show that a full update clears them, as [] and null, where
  // leaving them out would keep the old values.
  Event full = *created;
  full.Attendees.clear();
  full.Conference.reset();
  // Filled in so that the check below proves the patch leaves them out, and not merely that they
  // were empty.
  full.HTMLLink = "https://calendar/x";
  full.HangoutLink = "https://meet/x";
  full.EventType = "default";
  auto updated = svc_->UpdateEvent(ctx_, "primary", full);
  ASSERT_TRUE(updated) << updated.error().Message();
  auto patch = requestsTo(log(), "PATCH")[0];
  EXPECT_EQ(patch["query"]["sendUpdates"], "all");
  EXPECT_EQ(patch["body"]["attendees"], Json::array());
  EXPECT_TRUE(patch["body"]["conferenceData"].is_null());
  for (const char* never : {"id", "status", "htmlLink", "hangoutLink", "eventType", "workingLocationProperties"}) {
    EXPECT_FALSE(patch["body"].contains(never)) << never;
  }

  EXPECT_TRUE(svc_->DeleteEvent(ctx_, "primary", created->ID));
  EXPECT_EQ(requestsTo(log(), "DELETE")[0]["query"], Json({{"sendUpdates", "all"}}));
  // Deleting again must report the 404. The message is matched by its start, since the server's
  // reply body follows.
  auto gone = svc_->DeleteEvent(ctx_, "primary", created->ID);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message().rfind("google calendar API returned HTTP 404: {", 0), 0u) << gone.error().Message();
}

// Covers the merging of spellings, the late display name, the skipped entries and the sort order
// in one tally.
TEST_F(CalendarAgainstFake, PastAttendeesTally) {
  // Leaves displayName and self out of the JSON when not given, so the client also meets attendees
  // without them.
  auto person = [](const char* email, const char* name = "", bool self = false) {
    Json a = {{"email", email}};
    if (*name) a["displayName"] = name;
    if (self) a["self"] = true;
    return a;
  };
  auto event = [](const char* id, Json attendees) {
    return Json{{"id", id},
                {"summary", id},
                {"start", {{"dateTime", "2026-10-20T09:00:00Z"}}},
                {"end", {{"dateTime", "2026-10-20T10:00:00Z"}}},
                {"attendees", attendees}};
  };
  // Ann appears twice under two spellings and is named only in event 2, giving count 2 with the
  // first spelling and the later name. zed and bob each appear three times. The "me@x" entries are
  // skipped as self, and the entry in event 3 with no email is skipped too.
  Json events = Json::array({
      event("1", {person("Ann@X.org"), person("me@x", "Me", true), person("zed@x"), person("bob@x")}),
      event("2", {person("ann@x.org", "Ann"), person("me@x", "Me", true), person("zed@x", "Zed"), person("bob@x")}),
      event("3", {person("zed@x"), person("bob@x"), person("")}),
  });
  ASSERT_TRUE(fake_.Seed({{"calendars", {{{"id", "primary"}, {"summary", "Me"}, {"events", events}}}}}));
  auto tally = svc_->ListPastAttendees(ctx_, "primary", at("2026-10-01T00:00:00Z"), at("2026-10-31T00:00:00Z"));
  ASSERT_TRUE(tally) << tally.error().Message();
  Json got = base::ArrayOf(*tally);
  // bob and zed tie on 3 and are ordered by email; Ann comes last with 2. bob never had a name, so
  // the key is absent.
  EXPECT_EQ(got, Json::parse(R"([{"email":"bob@x","count":3},{"email":"zed@x","displayName":"Zed","count":3},
                                 {"email":"Ann@X.org","displayName":"Ann","count":2}])"));
}

}  // namespace
}  // namespace zz::googlecalendar
