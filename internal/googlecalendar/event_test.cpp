// The event record: what its JSON leaves out, the patch encoding, and the
// times it stands for.
#include <gtest/gtest.h>

#include "internal/googlecalendar/googlecalendar.h"

namespace zz::googlecalendar {
namespace {

using namespace std::chrono;

// Each case changes a default Event and compares the exact text, key order included, so moving a
// line in to_json can break a case.
TEST(EventJSON, OmitRules) {
  struct Case {
    const char* name;
    std::function<void(Event&)> set;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"empty: summary, start and end only", [](Event&) {}, R"({"summary":"","start":{},"end":{}})"},
      {"optional booleans: false is written", [](Event& e) { e.GuestsCanModify = false; },
       R"({"summary":"","start":{},"end":{},"guestsCanModify":false})"},
      {"an empty recurrence is left out", [](Event& e) { e.Recurrence = std::vector<std::string>{}; },
       R"({"summary":"","start":{},"end":{}})"},
      {"attendee flags only when true",
       [](Event& e) {
         // The values follow the member order of Attendee: email, name, optional, response,
         // organizer, self. The first attendee has only defaults besides the email and so shrinks
         // to that one key.
         e.Attendees = {{"a@x", "", false, "", false, false}, {"me@x", "Me", true, "accepted", true, true}};
       },
       R"({"summary":"","start":{},"end":{},"attendees":[{"email":"a@x"},{"email":"me@x","displayName":"Me","optional":true,"responseStatus":"accepted","organizer":true,"self":true}]})"},
      {"reminders keep useDefault and each override whole",
       [](Event& e) {
         // False and 0 are the values a rule of leaving out empties would lose; both must appear
         // in the output.
         e.Reminders = EventReminders{false, {{"popup", 0}}};
       },
       R"({"summary":"","reminders":{"useDefault":false,"overrides":[{"method":"popup","minutes":0}]},"start":{},"end":{}})"},
      {"a create request always holds its id and type",
       [](Event& e) {
         // The empty id is written, while the empty entry points and conference id are not.
         e.Conference = ConferenceData{CreateConferenceRequest{"", {"hangoutsMeet"}}, {}, ""};
       },
       R"({"summary":"","start":{},"end":{},"conferenceData":{"createRequest":{"requestId":"","conferenceSolutionKey":{"type":"hangoutsMeet"}}}})"},
      {"attachments keep their URL",
       [](Event& e) {
         e.Attachments = {{"https://f", "", "", ""}};
         e.Start.Date = "2026-10-24";
       },
       R"({"summary":"","start":{"date":"2026-10-24"},"end":{},"attachments":[{"fileUrl":"https://f"}]})"},
      {"working location",
       [](Event& e) {
         // The trailing {} is an absent custom location, so its key must not appear.
         e.WorkingLocation = WorkingLocationProperties{"officeLocation", LocationLabel{"HQ"}, {}};
       },
       R"({"summary":"","start":{},"end":{},"workingLocationProperties":{"type":"officeLocation","officeLocation":{"label":"HQ"}}})"},
  };
  for (const auto& c : cases) {
    Event e;
    c.set(e);
    EXPECT_EQ(DumpJson(Json(e)), c.want) << c.name;
    // Reads the expected text and encodes it again. The comparison is on text rather than on
    // Event, because an empty recurrence reads back as absent and the records would differ.
    EXPECT_EQ(DumpJson(Json(Json::parse(c.want).get<Event>())), c.want) << c.name << " reads back";
  }
  // Absent and false are told apart when read.
  auto read = Json::parse(R"({"summary":"x","guestsCanInviteOthers":false})").get<Event>();
  // The expected value is a filled optional holding false, so a reader that turned false into
  // nullopt would fail here.
  EXPECT_EQ(read.GuestsCanInviteOthers, std::optional<bool>(false));
  EXPECT_EQ(read.GuestsCanModify, std::nullopt);
}

// Each case sets only the fields it names on an empty patch, so the exact text also shows that
// unset fields send no key.
TEST(EventPatchJSON, TimesConferenceAndEmptiness) {
  struct Case {
    const char* name;
    std::function<void(EventPatch&)> set;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"timed to all-day clears the date-time and zone",
       [](EventPatch& p) {
         // With only Date filled, dateTime and timeZone both come out as null.
         p.Start = EventDateTime{"2026-10-24", "", ""};
         p.End = EventDateTime{"2026-10-25", "", ""};
       },
       R"({"start":{"date":"2026-10-24","dateTime":null,"timeZone":null},"end":{"date":"2026-10-25","dateTime":null,"timeZone":null}})"},
      {"all-day to timed clears the date, keeps a given zone",
       [](EventPatch& p) {
         // The zone is written as given, even though the date-time already has its own offset.
         p.Start = EventDateTime{"", "2026-10-24T09:00:00-04:00", "America/New_York"};
       },
       R"({"start":{"date":null,"dateTime":"2026-10-24T09:00:00-04:00","timeZone":"America/New_York"}})"},
      {"no zone key beside a date-time without one",
       [](EventPatch& p) {
         // The contrast to the all-day case: without a date, an empty zone gives no key instead of
         // null.
         p.End = EventDateTime{"", "2026-10-24T10:00:00Z", ""};
       },
       R"({"end":{"date":null,"dateTime":"2026-10-24T10:00:00Z"}})"},
      {"only the clear flag", [](EventPatch& p) { p.ClearConferenceData = true; }, R"({"conferenceData":null})"},
      {"data wins over the flag",
       [](EventPatch& p) {
         // The flag is set as well, to show that it does not turn the given data into null.
         p.ClearConferenceData = true;
         p.Conference = ConferenceData{{}, {}, "abc"};
       },
       R"({"conferenceData":{"conferenceId":"abc"}})"},
      {"an empty text clears", [](EventPatch& p) { p.Description = ""; }, R"({"description":""})"},
  };
  for (const auto& c : cases) {
    EventPatch p;
    c.set(p);
    // Covers the two easily missed cases too: the clear flag alone and an empty description both
    // count as changes.
    EXPECT_FALSE(p.isEmpty()) << c.name;
    EXPECT_EQ(DumpJson(Json(p)), c.want) << c.name;
  }
  EXPECT_TRUE(EventPatch{}.isEmpty());
}

TEST(EventTimes, StartAndEnd) {
  Event allDay;
  allDay.Start.Date = "2026-10-24";
  ASSERT_TRUE(allDay.StartTime());
  // A bare date stands for midnight UTC, whatever the local zone of the machine running the test.
  EXPECT_EQ(*allDay.StartTime(), sys_days(year(2026) / 10 / 24));
  EXPECT_TRUE(allDay.IsAllDay());
  Event broken;
  // The date is valid on its own, but a filled DateTime decides alone, so the unreadable text
  // gives no time and there is no falling back to the date.
  broken.Start = {"2026-10-24", "not a time", ""};
  EXPECT_FALSE(broken.StartTime());
  // The end was never set, so neither form is there to parse.
  EXPECT_FALSE(broken.EndTime());
  Event timed;
  timed.End.DateTime = "2026-10-24T09:30:00.5+02:00";
  // 09:30:00.5 at offset +02:00 is 07:30:00.5 UTC, so both the offset and the fraction of a second
  // must survive.
  EXPECT_EQ(*timed.EndTime(), sys_days(year(2026) / 10 / 24) + hours(7) + minutes(30) + milliseconds(500));
}

TEST(EventUpdate, PatchCarriesEveryEditableField) {
  Event e;
  // The id and the next five fields are set only to show that the patch leaves them out.
  e.ID = "ev";
  e.Status = "confirmed";
  e.HTMLLink = "h";
  e.HangoutLink = "m";
  e.EventType = "default";
  e.WorkingLocation = WorkingLocationProperties{"homeOffice", {}, {}};
  e.Summary = "Review";
  e.Start.DateTime = "2026-10-24T09:00:00Z";
  e.End.DateTime = "2026-10-24T10:00:00Z";
  // Description and location are sent empty and attendees and attachments as [], which clears
  // them. Colour, visibility and transparency are empty and recurrence, reminders and guest flags
  // absent, so none of those has a key. The missing conference becomes null.
  EXPECT_EQ(
      DumpJson(Json(patchOfEvent(e))),
      R"({"summary":"Review","description":"","location":"","start":{"date":null,"dateTime":"2026-10-24T09:00:00Z"},"end":{"date":null,"dateTime":"2026-10-24T10:00:00Z"},"attendees":[],"conferenceData":null,"attachments":[]})");
}

TEST(ConferenceRequest, AnEmptyIdGetsThirtyTwoHexDigits) {
  std::optional<ConferenceData> asked = ConferenceData{CreateConferenceRequest{"", {"hangoutsMeet"}}, {}, ""};
  auto filled = withRequestID(asked);
  ASSERT_TRUE(filled);
  // The first dereference opens the Result, the second the optional inside it.
  const std::string id = (*filled)->CreateRequest->RequestID;
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ((*filled)->CreateRequest->SolutionKey.Type, "hangoutsMeet");
  EXPECT_EQ(asked->CreateRequest->RequestID, "");  // the caller's record is unchanged
  std::optional<ConferenceData> given = ConferenceData{CreateConferenceRequest{"mine", {"hangoutsMeet"}}, {}, ""};
  // A request that already has an id must come back equal in every field.
  EXPECT_EQ(*withRequestID(given), given);
}

}  // namespace
}  // namespace zz::googlecalendar
