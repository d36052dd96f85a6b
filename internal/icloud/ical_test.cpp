// The iCalendar tree, points in time and recurrence keys, with no server.
#include "internal/icloud/ical.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"
#include "internal/icloud/events.h"
#include "internal/icloud/recurrence.h"

namespace zz::icloud {
namespace {

using ::testing::HasSubstr;

// Encode must give back the input text itself, so the smallest tidying in Parse or Encode shows
// here as a difference. The later checks then read the same tree through its accessors.
TEST(ICal, UnchangedPartsComeBackByteForByte) {
  // Folding, odd case, an unknown property, an X- component and a value
  // libical would not read all stay as written.
  const std::string text =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nbegin:VEVENT\r\nUID:u1\r\nSummary:A long summary that is folded\r\n"
      "  onto a second line\r\nFOO;BAR=\"a:b\",c:v\\;w\r\nGEO:not a geo\r\nBEGIN:X-THING\r\nX-A:1\r\n"
      "END:X-THING\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  auto cal = ical::Parse(text);
  ASSERT_TRUE(cal) << cal.error().Message();
  EXPECT_EQ(ical::Encode(*cal), text);
  // Bare LF line ends come out as CRLF, and nothing else changes.
  std::string lf = text;
  // Drops the CR of each pair and keeps the LF. An erased pair no longer matches, so searching
  // from the start each time still ends at npos.
  for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
  auto fromLF = ical::Parse(lf);
  ASSERT_TRUE(fromLF);
  EXPECT_EQ(ical::Encode(*fromLF), text);
  const auto& ev = cal->children.at(0);
  EXPECT_EQ(ev.name, "VEVENT");
  // The continuation line starts with two spaces: the first marks the fold and is dropped, the
  // second is text, which leaves one space between "folded" and "onto". The property was written
  // as "Summary" and is found by its upper-case name.
  EXPECT_EQ(ev.text("SUMMARY"), "A long summary that is folded onto a second line");
  const ical::Property* foo = ev.prop("FOO");
  ASSERT_NE(foo, nullptr);
  // The colon inside the quotes does not end the parameters, and the quotes are no part of the
  // value. The comma after them separates a second value, "c".
  EXPECT_EQ(foo->param("BAR"), "a:b");
  EXPECT_EQ(foo->params.at(0).values.size(), 2u);
  EXPECT_EQ(ev.children.at(0).name, "X-THING");

  // A changed property is written from its parts, folded at 75 octets
  // without splitting a character; the rest stays.
  auto copy = *cal;
  // Works on a copy, as ev and foo point into the tree of cal.
  copy.children[0].setText("SUMMARY", std::string(70, 'a') + "\xc3\xa9, b;\nc");
  const std::string out = ical::Encode(copy);
  // "SUMMARY:" is 8 octets, so 67 of the 70 letters fill the first line to 75. The other 3 follow
  // the CRLF and the space of the fold, and the comma, semicolon and newline come out escaped.
  EXPECT_THAT(out, HasSubstr("SUMMARY:" + std::string(67, 'a') + "\r\n " + std::string(3, 'a') +
                                 "\xc3\xa9\\, b\\;\\nc\r\n"));
  EXPECT_THAT(out, HasSubstr("FOO;BAR=\"a:b\",c:v\\;w\r\n"));
  auto again = ical::Parse(out);
  ASSERT_TRUE(again);
  // Reading the output again undoes both the fold and the escapes, so the text set above returns
  // unchanged.
  EXPECT_EQ(again->children[0].text("SUMMARY"), std::string(70, 'a') + "\xc3\xa9, b;\nc");
}

TEST(ICal, TextValuesAndMalformedObjects) {
  auto cal = ical::Parse("BEGIN:VCALENDAR\nBEGIN:VTODO\nSUMMARY:milk\\, eggs,bread\nUID:a\tb\nEND:VTODO\nEND:VCALENDAR\n");
  ASSERT_TRUE(cal) << cal.error().Message();
  // The escaped comma belongs to the text, while the bare one before "bread" ends the first value.
  EXPECT_EQ(cal->children[0].text("SUMMARY"), "milk, eggs");  // the first of a list
  EXPECT_EQ(cal->children[0].text("UID"), "a\tb");

  const std::pair<std::string, std::string> bad[] = {
      {"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VCALENDAR\r\n", "does not close"},
      {"BEGIN:VEVENT\r\nEND:VEVENT\r\n", "not a VCALENDAR"},
      {"BEGIN:VCALENDAR\r\nSUMMARY\r\nEND:VCALENDAR\r\n", "line 2: no value"},
      {"BEGIN:VCALENDAR\r\nX;P=\"open:v\r\nEND:VCALENDAR\r\n", "unclosed quoted"},
      {"BEGIN:VCALENDAR\r\n", "VCALENDAR is not closed"},
      {"", "empty"},
  };
  for (const auto& [text, want] : bad) {
    auto r = ical::Parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_THAT(r.error().Message(), HasSubstr(want)) << text;
  }
  std::string deep = "BEGIN:VCALENDAR\r\n";
  for (int i = 0; i < 40; ++i) deep += "BEGIN:X\r\n";
  EXPECT_FALSE(ical::Parse(deep));
}

// Reads one content line by wrapping it in a calendar. The property is returned by value because
// the parsed tree ends with the call. EXPECT is used since ASSERT can only return from a void
// function.
ical::Property prop(std::string line) {
  auto cal = ical::Parse("BEGIN:VCALENDAR\r\n" + line + "\r\nEND:VCALENDAR\r\n");
  EXPECT_TRUE(cal) << line;
  return cal->props.at(0);
}

TEST(ICalTime, ReadsEachFormInItsZone) {
  // Fixes the local zone, on which the floating and the DATE rows depend: both expect Berlin's
  // summer offset of +02:00.
  base::testing::ScopedEnv tz("TZ", "Europe/Berlin");
  struct Case {
    std::string line;
    std::string want;  // empty: unreadable
  } cases[] = {
      {"DTSTART:20240501T090000Z", "2024-05-01T09:00:00Z"},
      {"DTSTART;TZID=Europe/Berlin:20240508T110000", "2024-05-08T11:00:00+02:00"},
      {"DTSTART;TZID=America/New_York:20240108T110000", "2024-01-08T11:00:00-05:00"},
      {"DTSTART;TZID=Mars/Olympus:20240508T110000", ""},
      {"DTSTART:20240501T110000", "2024-05-01T11:00:00+02:00"},  // floating: local
      {"DTSTART;VALUE=DATE:20240501", "2024-05-01T00:00:00+02:00"},
      {"DTSTART:20240501", ""},  // a DATE where DATE-TIME is the default
      {"DTSTART;VALUE=DATE:20240501T090000Z", ""},
      {"DTSTART;VALUE=PERIOD:20240501T090000Z/PT1H", ""},
      {"DTSTART:20241301T090000Z", ""},
      {"DTSTART:2024-05-01T09:00:00Z", ""},
      {"DTSTART:99990501T090000Z", ""},  // beyond what the system counts
  };
  for (const auto& c : cases) {
    auto t = readTime(prop(c.line));
    if (c.want.empty()) {
      EXPECT_FALSE(t) << c.line;
    } else {
      ASSERT_TRUE(t) << c.line;
      // The text compared carries the offset too, so a right instant read in the wrong zone still
      // fails.
      EXPECT_EQ(base::FormatZonedOrZero(*t), c.want) << c.line;
    }
  }
}

TEST(ICalTime, WritesUTCAndDatesInTheCarriedOffset) {
  auto at = [](std::string_view s) { return *base::ParseZonedOrZero(s); };
  EXPECT_EQ(utcText(at("2024-05-01T11:00:00+02:00")), "20240501T090000Z");
  // Midnight at +02:00 is 22:00 UTC of the day before; the date must come from the carried offset,
  // not from UTC.
  EXPECT_EQ(dateText(at("2024-05-01T00:00:00+02:00")), "20240501");  // 30 April in UTC
  // The opposite case: 23:30 at -05:00 is already 04:30 UTC on 1 May, yet the date stays 30 April.
  EXPECT_EQ(dateText(at("2024-04-30T23:30:00-05:00")), "20240430");
}

TEST(Recurrence, KeysAndFindingOneInstance) {
  // Value, zone and expected key. 11:00 in Berlin in May is 09:00 UTC; without a zone the same
  // digits are taken as UTC and only gain the "Z". An unknown zone or a DATE leaves the trimmed
  // value as it is.
  const std::tuple<std::string, std::optional<std::string>, std::string> keys[] = {
      {" 20240508T090000Z ", std::nullopt, "20240508T090000Z"},
      {"20240508T110000", "Europe/Berlin", "20240508T090000Z"},
      {"20240508T110000", std::nullopt, "20240508T110000Z"},
      {"20240508T110000", "Mars/Olympus", "20240508T110000"},
      {" 20240508 ", "Europe/Berlin", "20240508"},
      {"", std::nullopt, ""},
  };
  for (const auto& [value, zone, want] : keys) {
    EXPECT_EQ(recurrenceKey(value, zone ? std::optional<std::string_view>(*zone) : std::nullopt), want) << value;
  }
  // The to-do comes first and shares the UID, so a search that ignored the component name would
  // return it instead of the event.
  auto cal = ical::Parse(
      "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:x\r\nEND:VTODO\r\nBEGIN:VEVENT\r\nUID:x\r\nSUMMARY:master\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:x\r\nRECURRENCE-ID;TZID=Europe/Berlin:20240508T110000\r\nSUMMARY:override\r\nEND:VEVENT\r\n"
      "END:VCALENDAR\r\n");
  ASSERT_TRUE(cal);
  EXPECT_EQ(findComponent(*cal, "VEVENT", "x", "")->text("SUMMARY"), "master");
  // The override is written as 11:00 Berlin time and asked for in UTC; both sides become the key
  // 20240508T090000Z.
  EXPECT_EQ(findComponent(*cal, "VEVENT", "x", "20240508T090000Z")->text("SUMMARY"), "override");
  // Asked for without a zone, 11:00 counts as UTC and gives 20240508T110000Z, which no component
  // has.
  EXPECT_EQ(findComponent(*cal, "VEVENT", "x", "20240508T110000"), nullptr);
  EXPECT_EQ(findComponent(*cal, "VEVENT", "X", ""), nullptr);
  EXPECT_EQ(findComponent(*cal, "vevent", "x", ""), nullptr);
}

TEST(Records, JSONLeavesEmptyKeysOutAndWritesTheZeroTime) {
  Event e;
  e.Path = "/cal/a.ics";
  e.UID = "a";
  EXPECT_EQ(Json(e).dump(),
            R"({"path":"/cal/a.ics","uid":"a","summary":"","start":"0001-01-01T00:00:00Z","end":"0001-01-01T00:00:00Z"})");
  e.Description = "d";
  e.Location = "l";
  e.Start = *base::ParseZonedOrZero("2024-05-01T11:00:00.5+02:00");
  e.End = *base::ParseZonedOrZero("2024-05-01T12:00:00+02:00");
  e.AllDay = true;
  e.ETag = "W/e";
  e.RecurrenceID = "20240508T090000Z";
  const std::string full =
      R"({"path":"/cal/a.ics","uid":"a","summary":"","description":"d","location":"l",)"
      R"("start":"2024-05-01T11:00:00.5+02:00","end":"2024-05-01T12:00:00+02:00","allDay":true,"etag":"W/e",)"
      R"("recurrenceId":"20240508T090000Z"})";
  EXPECT_EQ(Json(e).dump(), full);
  // Comparing dumps rather than fields also holds the key order and the time offsets to what was
  // read.
  EXPECT_EQ(Json(Json::parse(full).get<Event>()).dump(), full);

  Reminder r;
  r.Path = "/l/r.ics";
  r.UID = "r";
  r.Title = "milk";
  // An unset due time leaves its key out, whereas completed is written even when false.
  EXPECT_EQ(Json(r).dump(), R"({"path":"/l/r.ics","uid":"r","title":"milk","completed":false})");
  r.Due = *base::ParseZonedOrZero("2024-05-02T16:00:00Z");
  r.Notes = "n";
  r.Completed = true;
  r.ETag = "t";
  const std::string rfull =
      R"({"path":"/l/r.ics","uid":"r","title":"milk","notes":"n","due":"2024-05-02T16:00:00Z","completed":true,"etag":"t"})";
  EXPECT_EQ(Json(r).dump(), rfull);
  EXPECT_EQ(Json(Json::parse(rfull).get<Reminder>()).dump(), rfull);

  // A date alone is no valid start. The exception thrown while reading becomes a failed result,
  // and its message names the key.
  auto bad = base::JsonTo<Event>(Json::parse(R"({"start":"2024-05-01"})"));
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(), HasSubstr("start"));
}

TEST(ObjectPaths, AUIDIsOnePathSegment) {
  EXPECT_EQ(objectPath("/u/cal/", "3b241101-e2bb-4255-8caf-4136c566a962"),
            "/u/cal/3b241101-e2bb-4255-8caf-4136c566a962.ics");
  // The slash and the leading dot are escaped, so a UID such as "../x" cannot lead out of the
  // collection. Dots further in stay, as the next case shows.
  EXPECT_EQ(objectPath("/u/cal", "../x"), "/u/cal/%2E.%2Fx.ics");
  EXPECT_EQ(objectPath("/u/cal", "a.b@c"), "/u/cal/a.b@c.ics");
  EXPECT_EQ(objectPath("/u/cal", "a b/c?d"), "/u/cal/a%20b%2Fc%3Fd.ics");
  EXPECT_TRUE(requireObjectPath("/u/cal/x.ics"));
  // A path ending in a slash names a collection, not an object, and is refused.
  EXPECT_TRUE(requireObjectPath("/u/cal/").error().Is(errObjectPathRequired));
  EXPECT_TRUE(requireObjectPath("/").error().Is(errObjectPathRequired));
}

}  // namespace
}  // namespace zz::icloud
