// Events and reminders against real CalDAV servers: fixtures are PUT as
// they are written, and what the service lists and writes is read back from
// the server. radicale runs behind the recording proxy where a test counts
// requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/testing/scoped_env.h"
#include "base/text.h"
#include "internal/icloud/etag.h"
#include "internal/icloud/ical.h"
#include "internal/icloud/service.h"
#include "internal/icloud/testing/peers.h"

namespace zz::icloud {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kUser[] = "alice@example.com";
constexpr char kPassword[] = "right-pw-4711";

// Binary mode keeps the CRLF line ends, which filled() looks for. A file that cannot be opened
// gives an empty string, not a failure.
std::string fixture(const std::string& name) {
  std::ifstream f(std::string(ZZ_ICLOUD_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The template's @KEY@ placeholders replaced; a placeholder given an empty
// text takes its line with it.
std::string filled(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) {
    const std::string mark = "@" + key + "@";
    const std::string line = mark + "\r\n";
    // The mark has to be a line of its own here: "@SEQUENCE@" and its CRLF go together, so no
    // blank line is left. Only the first occurrence of a mark is handled.
    if (value.empty()) {
      if (auto at = text.find(line); at != std::string::npos) text.erase(at, line.size());
    } else if (auto at = text.find(mark); at != std::string::npos) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

// s must be a valid time with a zone, as the result is dereferenced unchecked.
Instant at(std::string_view s) { return *base::ParseZonedOrZero(s); }

// The logical lines of an object, unfolded, without those whose property
// name is in skip.
std::vector<std::string> linesWithout(const std::string& text, const std::set<std::string>& skip) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Servers may fold lines at other places, so continuations are joined before comparing, and a
    // skipped property takes its continuations with it.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !out.empty()) {
      out.back() += line.substr(1);
      continue;
    }
    out.push_back(line);
  }
  std::erase_if(out, [&](const std::string& l) {
    // The name ends at the first ";" or ":" and is lowered, so skip must hold lower-case names. It
    // applies to every component of the object, overrides and alarms included.
    return skip.contains(base::AsciiLower(l.substr(0, l.find_first_of(";:"))));
  });
  return out;
}

// Starts a real server with one calendar and connects a Service to it. put and get talk to the
// server directly, playing another client or checking what was stored, while list goes through the
// Service under test. A derived fixture must call start from SetUp before anything else is used.
class CalDAVObjects : public ::testing::Test {
 protected:
  // proxied counts for radicale only; xandikos runs without the proxy. When an ASSERT fails in
  // here during SetUp, gtest skips the test body.
  void start(const std::string& server, bool proxied = false) {
    auto p = server == "radicale" ? testing::startRadicale({{kUser, kPassword}}, proxied)
                                  : testing::startXandikos(kUser, kPassword);
    ASSERT_TRUE(p) << p.error().Message();
    peer = std::move(*p);
    svc = std::make_unique<Service>(keyring, peer->base(), platform::NewHttpClient());
    ASSERT_TRUE(svc->Connect(ctx, kUser, kPassword));
    // Ends in "/", so that cal + name is an object's path and cal alone names the collection.
    cal = peer->home(kUser) + "cal/";
    ASSERT_TRUE(peer->mkcalendar(kUser, kPassword, cal, "Cal", {"VEVENT", "VTODO"}));
  }
  // Unconditional: no If-Match is sent, so an existing object is overwritten, which is why 204 is
  // accepted beside 201.
  void put(const std::string& name, const std::string& text) {
    platform::HttpRequest req;
    req.method = "PUT";
    req.url = cal + name;
    req.headers = {{"Content-Type", "text/calendar; charset=utf-8"}};
    req.body = text;
    auto r = peer->request(kUser, kPassword, req);
    ASSERT_TRUE(r) << r.error().Message();
    ASSERT_TRUE(r->status == 201 || r->status == 204) << r->status << " " << r->body;
  }
  // Takes a path as Event::Path holds it. ASSERT would need a void function, hence EXPECT and an
  // empty string when no answer came.
  std::string get(const std::string& path) {
    platform::HttpRequest req;
    req.url = path;
    auto r = peer->request(kUser, kPassword, req);
    EXPECT_TRUE(r && r->status == 200) << path;
    return r ? r->body : "";
  }
  std::vector<Event> list() {
    // All of 2024, the end excluded; an event outside this range would not be listed.
    auto evs = svc->ListEvents(ctx, cal, at("2024-01-01T00:00:00Z"), at("2025-01-01T00:00:00Z"));
    EXPECT_TRUE(evs) << evs.error().Message();
    return evs ? *evs : std::vector<Event>{};
  }
  // Finds by recurrence ID alone, "" being a master or single event. The pointer goes into evs, so
  // the vector must outlive it.
  const Event* find(const std::vector<Event>& evs, const std::string& rid) {
    for (const auto& e : evs) {
      if (e.RecurrenceID == rid) return &e;
    }
    return nullptr;
  }

  // Dates without a zone are read in local time: the +02:00 expected for all-day events in May
  // comes from here.
  base::testing::ScopedEnv tz{"TZ", "Europe/Berlin"};
  std::shared_ptr<KeyringCredentialStore> keyring =
      std::make_shared<KeyringCredentialStore>(platform::NewSecretServiceStore());
  // Declared before svc, so that the service is destroyed while its server still exists.
  std::unique_ptr<testing::CalDAVPeer> peer;
  std::unique_ptr<Service> svc;
  std::string cal;
  Context ctx = Context::Background();
};

class OnBothServers : public CalDAVObjects, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override { start(GetParam()); }
};

// A master and two overrides list as three events of one object; the
// override named in Berlin time is addressed by its UTC instant, and an
// update with it patches that override alone.
TEST_P(OnBothServers, ListsASeriesAsMasterAndOverridesAndPatchesOneOverride) {
  put("weekly.ics", fixture("recurring.ics"));
  auto evs = list();
  ASSERT_EQ(evs.size(), 3u);
  for (const auto& e : evs) {
    EXPECT_EQ(e.Path, cal + "weekly.ics");
    EXPECT_EQ(e.ETag, evs[0].ETag);
    EXPECT_FALSE(e.ETag.empty());
    EXPECT_EQ(e.UID, "weekly-1");
  }
  const Event* master = find(evs, "");
  // Berlin is at +02:00 in May, so the slot of 11:00 is 09:00Z. The ID stays with that slot
  // although the event itself moved to 14:00.
  const Event* moved = find(evs, "20240508T090000Z");
  ASSERT_NE(master, nullptr);
  ASSERT_NE(moved, nullptr);
  ASSERT_NE(find(evs, "20240515T090000Z"), nullptr);
  EXPECT_EQ(base::FormatZonedOrZero(master->Start), "2024-05-01T11:00:00+02:00");
  EXPECT_EQ(master->Location, "Room 1");
  EXPECT_EQ(base::FormatZonedOrZero(moved->Start), "2024-05-08T14:00:00+02:00");

  Event edit = *moved;
  edit.Summary = "Moved again";
  edit.Start = at("2024-05-08T16:00:00+02:00");
  edit.End = at("2024-05-08T17:00:00+02:00");
  auto updated = svc->UpdateEvent(ctx, edit);
  ASSERT_TRUE(updated) << updated.error().Message();
  EXPECT_NE(updated->ETag, moved->ETag);
  EXPECT_EQ(updated->RecurrenceID, "20240508T090000Z");

  auto after = list();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(find(after, "20240508T090000Z")->Summary, "Moved again");
  // 16:00 at +02:00 is 14:00Z: the update wrote the time in UTC, so it no longer reads back in
  // Berlin time.
  EXPECT_EQ(base::FormatZonedOrZero(find(after, "20240508T090000Z")->Start), "2024-05-08T14:00:00Z");
  EXPECT_EQ(find(after, "")->Summary, "Weekly review");
  EXPECT_EQ(find(after, "20240515T090000Z")->Summary, "Weekly review (later)");
  // The ETag the update returned is the stored one, so a caller can go on with it without listing
  // again.
  EXPECT_EQ(after[0].ETag, updated->ETag);
}

// What an update reads and writes: an all-day event without DTEND ends a
// day later; DURATION becomes DTEND; SEQUENCE counts on from what it read.
TEST_P(OnBothServers, ReadsDerivedEndsAndPatchesTimesAndSequence) {
  // times and sequence fill the template's lines. A missing SEQUENCE and the unreadable "x" both
  // count as 0 and become 1, while 4 becomes 5. 09:00Z plus PT1H30M is 10:30Z, and a lone date of
  // 1 May ends at midnight on 2 May, Berlin time.
  struct Case {
    std::string name, times, sequence;
    std::string wantEnd;  // as listed before the update
    bool allDay;
    std::string wantSequence;
  } cases[] = {
      {"allday", "DTSTART;VALUE=DATE:20240501", "", "2024-05-02T00:00:00+02:00", true, "SEQUENCE:1"},
      {"duration", "DTSTART:20240501T090000Z\r\nDURATION:PT1H30M", "SEQUENCE:x", "2024-05-01T10:30:00Z", false,
       "SEQUENCE:1"},
      {"four", "DTSTART:20240501T090000Z\r\nDTEND:20240501T100000Z", "SEQUENCE:4", "2024-05-01T10:00:00Z", false,
       "SEQUENCE:5"},
  };
  for (const auto& c : cases) {
    put(c.name + ".ics",
        filled(fixture("single.ics"), {{"UID", c.name}, {"TIMES", c.times}, {"SEQUENCE", c.sequence}}));
  }
  auto evs = list();
  ASSERT_EQ(evs.size(), 3u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto it = std::find_if(evs.begin(), evs.end(), [&](const Event& e) { return e.UID == c.name; });
    ASSERT_NE(it, evs.end());
    EXPECT_EQ(base::FormatZonedOrZero(it->End), c.wantEnd);
    EXPECT_EQ(it->AllDay, c.allDay);
    EXPECT_EQ(it->Description, "Notes to drop");
    Event edit = *it;
    // The two are cleared to opposite effect: an empty description removes its property, an empty
    // summary stays as a bare "SUMMARY:".
    edit.Description.clear();
    edit.Summary.clear();
    // One day on the instant with the offset kept: the all-day end goes from 2 May to 3 May, which
    // is the DTEND expected below.
    edit.End = Instant{it->End.time + std::chrono::hours(24), it->End.offsetSeconds};
    auto updated = svc->UpdateEvent(ctx, edit);
    ASSERT_TRUE(updated) << updated.error().Message();
    const std::string text = get(it->Path);
    EXPECT_THAT(text, HasSubstr(c.wantSequence));
    // A VEVENT may not hold both DTEND and DURATION, so the old one has to go.
    EXPECT_THAT(text, Not(HasSubstr("DURATION")));
    EXPECT_THAT(text, Not(HasSubstr("DESCRIPTION")));
    EXPECT_THAT(text, HasSubstr("SUMMARY:\r\n"));
    EXPECT_THAT(text, HasSubstr(c.allDay ? "DTEND;VALUE=DATE:20240503" : "DTEND:"));
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, OnBothServers, ::testing::Values("radicale", "xandikos"),
                         [](const auto& info) { return info.param; });

class OnRadicale : public CalDAVObjects {
 protected:
  void SetUp() override { start("radicale", /*proxied=*/true); }
  // A failed read gives 0, the very count a test may hope for, but EXPECT has failed the test by
  // then.
  std::size_t requestCount() {
    auto seen = peer->proxiedRequests();
    EXPECT_TRUE(seen);
    return seen ? seen->size() : 0;
  }
};

// A recurrence ID in an unknown zone keeps its written time without "Z", and the start reads as
// the zero time. Such an event is listed, but an update finds no match for it and leaves the
// object as it was. An ID that is a date stays a date.
TEST_F(OnRadicale, RecurrenceIdsInUnknownZonesAndAsDates) {
  put("mars.ics", fixture("unknown-zone.ics"));
  put("days.ics", fixture("date-recurrence.ics"));
  auto evs = list();
  ASSERT_EQ(evs.size(), 4u);
  const Event* mars = find(evs, "20240508T110000");
  ASSERT_NE(mars, nullptr);
  EXPECT_EQ(base::FormatZonedOrZero(mars->Start), "0001-01-01T00:00:00Z");
  EXPECT_EQ(mars->Summary, "On Mars (moved)");
  const Event* day = find(evs, "20240508");
  ASSERT_NE(day, nullptr);
  EXPECT_TRUE(day->AllDay);
  // The override moved from 8 to 9 May; its ID still names the 8th.
  EXPECT_EQ(base::FormatZonedOrZero(day->Start), "2024-05-09T00:00:00+02:00");

  const std::string before = get(mars->Path);
  Event edit = *mars;
  edit.Summary = "x";
  auto r = svc->UpdateEvent(ctx, edit);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "event mars-1 (recurrence \"20240508T110000\") not found");
  EXPECT_EQ(get(mars->Path), before);
}

// A stale ETag writes nothing: the second client's version stays.
TEST_F(OnRadicale, AChangeByAnotherClientMakesTheUpdateFail) {
  put("weekly.ics", fixture("recurring.ics"));
  auto evs = list();
  ASSERT_EQ(evs.size(), 3u);
  std::string other = fixture("recurring.ics");
  // 23 is the length of "SUMMARY:Weekly review" and its CRLF (21 + 2). The CRLF in the search
  // keeps an override's longer summary from matching.
  other.replace(other.find("SUMMARY:Weekly review\r\n"), 23, "SUMMARY:Changed elsewhere\r\n");
  put("weekly.ics", other);
  // Read back from the server, as it may store the text in another form than it was sent.
  const std::string theirs = get(cal + "weekly.ics");
  // Still has the ETag from before the second PUT, which the server's version no longer matches.
  Event edit = *find(evs, "");
  edit.Summary = "Mine";
  auto r = svc->UpdateEvent(ctx, edit);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(errRemoteObjectChanged));
  EXPECT_EQ(r.error().Message(), "failed to update event: icloud: remote calendar object changed since it was last read");
  EXPECT_EQ(get(cal + "weekly.ics"), theirs);
}

TEST_F(OnRadicale, RefusedCallsMakeNoRequest) {
  // SetUp has already sent requests, so the count starts over here.
  ASSERT_TRUE(peer->resetProxy());
  Event e;
  e.Path = cal + "x.ics";
  e.UID = "x";
  auto noTag = svc->UpdateEvent(ctx, e);
  ASSERT_FALSE(noTag);
  EXPECT_EQ(noTag.error().Message(),
            "failed to update event: icloud: a non-empty ETag is required for a conditional write");
  Reminder r;
  r.Path = cal + "x.ics";
  auto noTag2 = svc->CompleteReminder(ctx, r);
  ASSERT_FALSE(noTag2);
  EXPECT_TRUE(noTag2.error().Is(errETagRequired));
  EXPECT_EQ(svc->DeleteEvent(ctx, "").error().Message(), "event path is required");
  EXPECT_EQ(svc->DeleteReminder(ctx, "").error().Message(), "reminder path is required");
  EXPECT_EQ(svc->UpdateEvent(ctx, Event{}).error().Message(), "event path is required to update an event");
  // A collection is never an object: an unconditional DELETE of it would
  // remove the whole calendar.
  EXPECT_EQ(svc->DeleteEvent(ctx, cal).error().Message(), "path must name a calendar object");
  EXPECT_EQ(svc->DeleteReminder(ctx, cal).error().Message(), "path must name a calendar object");
  // Must come before ListCalendars, which sends requests of its own.
  EXPECT_EQ(requestCount(), 0u);
  auto lists = svc->ListCalendars(ctx);
  ASSERT_TRUE(lists);
  EXPECT_EQ(lists->size(), 1u);
}

TEST_F(OnRadicale, CreatesInsideTheCollectionAndDeletes) {
  // A trailing "/" on the calendar path gives no doubled slash, and an
  // empty UID a generated one.
  Event e;
  e.Summary = "Lunch";
  e.Start = at("2024-05-01T00:00:00+02:00");
  // The end is exclusive, so this is the single day of 1 May.
  e.End = at("2024-05-02T00:00:00+02:00");
  e.AllDay = true;
  auto made = svc->CreateEvent(ctx, cal, e);
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(made->UID.size(), 36u);
  EXPECT_EQ(made->Path, cal + made->UID + ".ics");
  EXPECT_FALSE(made->ETag.empty());
  // Midnight at +02:00 is 30 April in UTC; the date is the one it was given in.
  const std::string text = get(made->Path);
  EXPECT_THAT(text, HasSubstr("DTSTART;VALUE=DATE:20240501\r\n"));
  EXPECT_THAT(text, HasSubstr("DTEND;VALUE=DATE:20240502\r\n"));
  EXPECT_THAT(text, HasSubstr("PRODID:-//Zarovarazuvu//EN\r\n"));
  EXPECT_THAT(text, Not(HasSubstr("SEQUENCE")));

  // A UID of "../x" names an object inside the collection.
  Event sneaky = e;
  sneaky.UID = "../x";
  sneaky.AllDay = false;
  auto inside = svc->CreateEvent(ctx, cal, sneaky);
  ASSERT_TRUE(inside) << inside.error().Message();
  EXPECT_THAT(inside->Path, StartsWith(cal));
  // The search starts after cal's own slash: one more would put the object below or outside the
  // collection.
  EXPECT_EQ(inside->Path.find('/', cal.size()), std::string::npos);
  auto evs = list();
  ASSERT_EQ(evs.size(), 2u);
  for (const auto& ev : evs) EXPECT_THAT(ev.Path, StartsWith(cal));
  // Only the path is escaped; the UID comes back as it was given.
  auto sneakyListed = std::find_if(evs.begin(), evs.end(), [](const Event& ev) { return ev.UID == "../x"; });
  ASSERT_NE(sneakyListed, evs.end());
  EXPECT_EQ(sneakyListed->Path, inside->Path);

  ASSERT_TRUE(svc->DeleteEvent(ctx, made->Path));
  auto gone = svc->DeleteEvent(ctx, inside->Path);
  ASSERT_TRUE(gone) << gone.error().Message();
  EXPECT_TRUE(list().empty());
  EXPECT_FALSE(svc->DeleteEvent(ctx, made->Path));  // gone: the server's 404
}

TEST_F(OnRadicale, RemindersListCreateCompleteAndDelete) {
  // Apart from the UID these two differ only in the case of the STATUS value, and just the
  // upper-case one counts as completed.
  put("lower.ics", filled(fixture("todo.ics"), {{"UID", "lower"}, {"STATUS", "STATUS:completed"}}));
  put("upper.ics", filled(fixture("todo.ics"), {{"UID", "upper"}, {"STATUS", "STATUS:COMPLETED"}}));
  put("tab.ics", filled(fixture("todo.ics"), {{"UID", "a\tb"}, {"STATUS", "STATUS:NEEDS-ACTION"}}));
  auto listed = svc->ListReminders(ctx, cal);
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_EQ(listed->size(), 3u);
  std::map<std::string, Reminder> byUID;
  for (const auto& r : *listed) byUID[r.UID] = r;
  EXPECT_FALSE(byUID["lower"].Completed);
  EXPECT_TRUE(byUID["upper"].Completed);  // without a COMPLETED property
  EXPECT_EQ(byUID["upper"].Title, "Buy milk");
  EXPECT_EQ(byUID["upper"].Notes, "Two litres");
  ASSERT_TRUE(byUID["upper"].Due);
  EXPECT_EQ(base::FormatZonedOrZero(*byUID["upper"].Due), "2024-05-02T16:00:00Z");

  // The UID with a TAB is matched as received for a completion ...
  const Reminder tab = byUID["a\tb"];
  const std::string before = get(tab.Path);
  auto done = svc->CompleteReminder(ctx, tab);
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_TRUE(done->Completed);
  EXPECT_EQ(done->Title, "Buy milk");
  EXPECT_NE(done->ETag, tab.ETag);
  // ... and an already completed one completes again with the new ETag.
  auto again = svc->CompleteReminder(ctx, *done);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_NE(again->ETag, done->ETag);
  const std::string after = get(tab.Path);
  EXPECT_THAT(after, HasSubstr("STATUS:COMPLETED"));
  EXPECT_THAT(after, HasSubstr("PERCENT-COMPLETE:100"));
  EXPECT_THAT(after, HasSubstr("SEQUENCE:2"));
  // Alarms, priority and URL stay; only the completion properties changed.
  const std::set<std::string> completion = {"status", "completed", "percent-complete", "sequence"};
  EXPECT_EQ(linesWithout(after, completion), linesWithout(before, completion));

  // ... but an event update cleans it to a space first and finds nothing.
  put("tabevent.ics", filled(fixture("single.ics"), {{"UID", "c\td"}, {"TIMES", "DTSTART:20240501T090000Z"}, {"SEQUENCE", ""}}));
  auto evs = list();
  ASSERT_EQ(evs.size(), 1u);
  auto r = svc->UpdateEvent(ctx, evs[0]);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "event c d (recurrence \"\") not found");

  Reminder fresh;
  fresh.Title = "Call Bob";
  fresh.Completed = true;
  // 12:00 at +02:00 is written as 10:00Z.
  fresh.Due = at("2024-05-03T12:00:00+02:00");
  auto made = svc->CreateReminder(ctx, cal, fresh);
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(made->UID.size(), 36u);
  const std::string text = get(made->Path);
  EXPECT_THAT(text, HasSubstr("STATUS:COMPLETED\r\n"));
  EXPECT_THAT(text, HasSubstr("COMPLETED:"));
  EXPECT_THAT(text, HasSubstr("DUE:20240503T100000Z\r\n"));
  ASSERT_TRUE(svc->DeleteReminder(ctx, made->Path));
  EXPECT_EQ(svc->ListReminders(ctx, cal)->size(), 3u);
}

// Unknown properties, escapes and the alarm of the fixture survive an
// update: the object fetched again differs from the one fetched before in
// the stamp, the sequence and the patched properties alone.
TEST_F(OnRadicale, AnUpdateKeepsWhatItDoesNotPatch) {
  put("weekly.ics", fixture("recurring.ics"));
  const std::string before = get(cal + "weekly.ics");
  auto evs = list();
  Event edit = *find(evs, "");
  edit.Summary = "Weekly review, renamed";
  ASSERT_TRUE(svc->UpdateEvent(ctx, edit));
  const std::string after = get(cal + "weekly.ics");
  EXPECT_THAT(after, HasSubstr("X-FIXTURE-NOTE:keep\\, me\\; as written"));
  EXPECT_THAT(after, HasSubstr("FOO;BAR=\"a:b\":unknown iana property"));
  EXPECT_THAT(after, HasSubstr("TRIGGER:-PT15M"));
  // The master's times are now UTC; the overrides keep their TZID.
  EXPECT_THAT(after, HasSubstr("DTSTART:20240501T090000Z"));
  EXPECT_THAT(after, HasSubstr("DTSTART;TZID=Europe/Berlin:20240508T140000"));
  // The properties an event patch writes or removes. linesWithout drops them from the overrides
  // too, so the check above covers an override's start.
  const std::set<std::string> patched = {"dtstamp", "sequence", "summary", "description",
                                         "location", "dtstart",  "dtend",   "duration"};
  // Both sides were read back from the server, so its own reformatting cancels out.
  EXPECT_EQ(linesWithout(after, patched), linesWithout(before, patched));
}

}  // namespace
}  // namespace zz::icloud
