// The digest's collection and rendering over a fixture vault, scripted Tasks
// and Calendar sources and a note cache.
#include "internal/digest/digest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "base/testing/temp_dir.h"
#include "internal/vault/note_walker.h"

namespace zz::digest {
namespace {

using googlecalendar::Calendar;
using googlecalendar::Event;
using googletasks::Task;
using googletasks::TaskList;

// The parse result is dereferenced unchecked, so the text has to be a valid RFC 3339 timestamp.
ZonedTime at(const char* text) { return *base::ParseRFC3339Zoned(text); }

// Serves the scripted lists and tasks, and can fail at two levels: listsFail breaks the listing of
// lists as a whole, while an id in failing breaks only the tasks of that one list.
struct ScriptedTasks : DigestTasksSource {
  std::vector<TaskList> lists;
  std::map<std::string, std::vector<Task>> tasks;
  std::set<std::string> failing;
  bool listsFail = false;
  Result<std::vector<TaskList>> ListTaskLists(const Context&) override {
    // The message carries a bearer token so that a test can check that the status text reaches the
    // source notes and the token does not.
    if (listsFail) return Error("google tasks: 503 Service Unavailable (Bearer ya29.secret-token-value)");
    return lists;
  }
  Result<std::vector<Task>> ListTasks(const Context&, const std::string& id) override {
    if (failing.count(id)) return Error("google tasks: list gone");
    // operator[] adds an empty entry for an unknown id, so a list without scripted tasks reads as
    // an empty list and not as an error.
    return tasks[id];
  }
};

// Serves the scripted events and records the time window of each request, so a test can check
// which span of time the digest asks for.
struct ScriptedCalendar : DigestCalendarSource {
  std::vector<Calendar> calendars;
  std::map<std::string, std::vector<Event>> events;
  std::vector<std::pair<std::string, std::string>> windows;
  Result<std::vector<Calendar>> ListCalendars(const Context&) override { return calendars; }
  Result<std::vector<Event>> ListEvents(const Context&, const std::string& id, const ZonedTime& s,
                                        const ZonedTime& e) override {
    // Recorded before the check for "broken", so a refused request leaves its window here too.
    windows.emplace_back(FormatRFC3339Zoned(s), FormatRFC3339Zoned(e));
    if (id == "broken") return Error("google calendar: forbidden");
    return events[id];
  }
};

// The default status marks the task as open; a test passes "completed" for one that must stay out
// of the digest.
Task task(std::string title, std::string due, std::string status = "needsAction") {
  Task t;
  t.Title = std::move(title);
  t.Due = std::move(due);
  t.Status = std::move(status);
  return t;
}

// The tests fill the first member of start and end for an all-day date, or the second for a
// timestamp with its offset, and leave the others empty.
Event event(std::string id, std::string summary, googlecalendar::EventDateTime start, googlecalendar::EventDateTime end,
            std::string status = "confirmed") {
  Event e;
  e.ID = std::move(id);
  e.Summary = std::move(summary);
  e.Start = std::move(start);
  e.End = std::move(end);
  e.Status = std::move(status);
  return e;
}

// The half second and the +02:00 offset matter: GeneratedAt is expected without the fraction, and
// the day is expected to run from midnight to midnight at that offset, not in UTC.
const ZonedTime kNow = at("2024-05-02T10:15:30.5+02:00");

// Runs both scripted sources through one digest, then fails the whole task listing. It covers what
// is filtered out, the sort order, an event found in two calendars, and how one failing list,
// calendar or source leaves the rest in place.
TEST(DigestTasksAndEvents, ClassifiedSortedAndListedOnce) {
  auto tasks = std::make_shared<ScriptedTasks>();
  // The quotes inside the third title show up escaped in the source note expected below.
  tasks->lists = {{"home", "Home"}, {"work", "Work"}, {"gone", "Gone \"list\""}};
  tasks->failing = {"gone"};
  // Only "Yesterday B" and "Today" may come through from this list: the others are due after the
  // digest's day, have no date or are completed.
  tasks->tasks["home"] = {task("Yesterday B", "2024-05-01T00:00:00.000Z"), task("Today", "2024-05-02T00:00:00.000Z"),
                          task("Tomorrow", "2024-05-03T00:00:00.000Z"), task("No date", ""),
                          task("Done", "2024-04-01T00:00:00.000Z", "completed")};
  // Scripted out of date order on purpose. "Old" must move to the front, and "Yesterday A" must
  // come before "Yesterday B" of the list that was read first, so equal dates are ordered by title
  // and not by list.
  tasks->tasks["work"] = {task("Yesterday A", "2024-05-01T00:00:00.000Z"), task("Old", "2024-04-20T00:00:00.000Z")};
  auto cal = std::make_shared<ScriptedCalendar>();
  cal->calendars = {{"a", "Ada", "", true, ""}, {"b", "Team", "", false, ""}, {"broken", "Broken", "", false, ""}};
  // The early event comes second here but must be sorted ahead of the stand-up, and the cancelled
  // one must disappear.
  cal->events["a"] = {
      event("e1", "Stand-up", {"", "2024-05-02T09:00:00+02:00", ""}, {"", "2024-05-02T10:30:00+02:00", ""}),
      event("e2", "Early", {"", "2024-05-02T00:30:00+02:00", ""}, {"", "2024-05-02T01:00:00+02:00", ""}),
      event("e3", "Off", {"", "2024-05-02T12:00:00+02:00", ""}, {"", "2024-05-02T13:00:00+02:00", ""}, "cancelled")};
  // e1 is repeated from the first calendar and must be listed once, under "Ada". The holiday has
  // dates without times, and its end date is the day after it, which the digest passes on
  // unchanged.
  cal->events["b"] = {
      event("e1", "Stand-up", {"", "2024-05-02T09:00:00+02:00", ""}, {"", "2024-05-02T10:30:00+02:00", ""}),
      event("h1", "Holiday", {"2024-05-02", "", ""}, {"2024-05-03", "", ""})};
  DigestSources src;
  src.tasks = tasks;
  src.calendar = cal;
  // No last run is given, which is what makes FirstRun true below.
  Digest d = buildDigest(Context::Background(), kNow, std::nullopt, src);

  EXPECT_EQ(d.GeneratedAt, "2024-05-02T10:15:30+02:00");
  EXPECT_EQ(d.Date, "2024-05-02");
  EXPECT_TRUE(d.FirstRun);
  // The flag compares the due day with the digest's day: 2024-05-01 lies before 2024-05-02 and is
  // overdue, while a task due on 2024-05-02 itself is not.
  EXPECT_EQ(*d.Tasks, (std::vector<DigestTask>{{"Old", "Work", "2024-04-20", true},
                                               {"Yesterday A", "Work", "2024-05-01", true},
                                               {"Yesterday B", "Home", "2024-05-01", true},
                                               {"Today", "Home", "2024-05-02", false}}));
  // The all-day event leads, followed by the timed ones by start, 00:30 before 09:00.
  EXPECT_EQ(*d.Events, (std::vector<DigestEvent>{
                           {"Holiday", "Team", "2024-05-02", "2024-05-03", true},
                           {"Early", "Ada", "2024-05-02T00:30:00+02:00", "2024-05-02T01:00:00+02:00", false},
                           {"Stand-up", "Ada", "2024-05-02T09:00:00+02:00", "2024-05-02T10:30:00+02:00", false}}));
  // Has to be an ASSERT, since the next check reads element 0.
  ASSERT_FALSE(cal->windows.empty());
  EXPECT_EQ(cal->windows[0],
            (std::pair<std::string, std::string>{"2024-05-02T00:00:00+02:00", "2024-05-03T00:00:00+02:00"}));
  // Notes come in a fixed order: tasks, calendar, vault. The last one appears because src was not
  // given notesOn.
  EXPECT_EQ(*d.SourceNotes,
            (std::vector<std::string>{"Google Tasks list \"Gone \\\"list\\\"\": google tasks: list gone",
                                      "Google Calendar \"Broken\": google calendar: forbidden",
                                      "Vault notes: off (turn on in the digest controls)"}));
  EXPECT_EQ(eventTimeLabel((*d.Events)[0]), "(all day)");

  // A failing listing costs only its source, and a key in its text is redacted.
  tasks->listsFail = true;
  // src shares ownership of the scripted object, so the flag set just above takes effect without
  // building the sources again.
  Digest failed = buildDigest(Context::Background(), kNow, std::nullopt, src);
  ASSERT_FALSE(failed.SourceNotes->empty());
  // rfind with position 0 is a prefix test; it leaves open what the redacted remainder of the
  // message looks like.
  EXPECT_EQ((*failed.SourceNotes)[0].rfind("Google Tasks: google tasks: 503 Service Unavailable", 0), 0u);
  EXPECT_EQ((*failed.SourceNotes)[0].find("secret-token-value"), std::string::npos) << (*failed.SourceNotes)[0];
  EXPECT_TRUE(failed.Tasks->empty());
  EXPECT_EQ(failed.Events->size(), 3u);
}

// The label must show the hours as written in the timestamps. Converting them to the process's
// time zone would give a different text for at least two of the zones tried.
TEST(DigestEventLabel, UsesTheOffsetWrittenWhateverTheZone) {
  const DigestEvent e{"x", "c", "2024-05-02T09:00:00+02:00", "2024-05-02T10:30:00+02:00", false};
  const char* old = std::getenv("TZ");
  // Copied before the loop, because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  for (const char* zone : {"America/New_York", "Asia/Tokyo", "UTC"}) {
    setenv("TZ", zone, 1);
    // Makes the C library read TZ again; without it the new zone might not be in effect for the
    // check.
    tzset();
    EXPECT_EQ(eventTimeLabel(e), "09:00\u201310:30") << zone;
  }
  // A variable that was not set before is removed and not set to "", since an empty TZ has a
  // meaning of its own. Later tests in the process then see the zone they started with.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  // A start that does not parse is shown as it stands, and an end that does not parse is dropped,
  // leaving the start alone.
  EXPECT_EQ(eventTimeLabel({"x", "c", "tomorrow", "x", false}), "tomorrow");
  EXPECT_EQ(eventTimeLabel({"x", "c", "2024-05-02T09:00:00Z", "later", false}), "09:00");
}

// Gives each test its own copy of the fixture vault and an empty note cache beside it, with file
// times old enough that only touched files count as changed.
struct VaultDigest : ::testing::Test {
  // Must stay the first member: vault and cache are initialized from its path, and members are
  // initialized in order of declaration.
  base::testing::TempDir dir;
  fs::path vault = dir.path() / "vault";
  std::shared_ptr<notecache::NoteCache> cache = std::make_shared<notecache::NoteCache>(dir.path() / "docscache.json");
  void SetUp() override {
    // A copy, so that tests can touch files and add links without altering the shared test data.
    fs::copy(fs::path(ZZ_TESTDATA) / "vault", vault, fs::copy_options::recursive);
    // Every file an hour before the last run, unless a test touches it.
    for (auto& e : fs::recursive_directory_iterator(vault)) {
      if (e.is_regular_file()) fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(2));
    }
  }
  // Leaves the tasks and calendar sources unset, so digests built from this also carry the two
  // "unavailable" notes.
  DigestSources sources() {
    DigestSources s;
    s.vaultPath = vault;
    s.noteCache = cache;
    s.notesOn = true;
    // Compares the first 27 bytes, the length of the marker line, and takes shorter content
    // without trouble. White space ahead of the marker would not match here, yet the cached
    // documents that begin that way are still expected to be left out.
    s.skip = [](const fs::path&, std::string_view bytes) {
      return bytes.substr(0, 27) == "-----BEGIN PGP MESSAGE-----";
    };
    return s;
  }
  void touch(const fs::path& p) { fs::last_write_time(p, fs::file_time_type::clock::now()); }
  // The temporary stream is closed at the end of its statement, so the text is on disk before Load
  // reads it. A failing ASSERT leaves only this helper, not the test that called it.
  void cacheDocs(const std::string& json) {
    std::ofstream(cache->path()) << json;
    ASSERT_TRUE(cache->Load());
  }
};

TEST_F(VaultDigest, FollowUpsFromNotesAndCachedDocs) {
  // The slash in the first title must become a dash in both path and name. The second document
  // holds a follow-up date behind its marker, so reading it would add an entry.
  cacheDocs(
      R"([{"fileId":"g1","title":"Shared/plan","content":"---\nfollow_up: 2024-05-02\n---\n- [ ] a\n","modifiedTime":"2024-05-02T08:00:00Z"},
               {"fileId":"g2","title":"Sealed","content":"  -----BEGIN PGP MESSAGE-----\n---\nfollow_up: 2024-05-01\n---\n","modifiedTime":"2024-05-02T08:00:00Z"}])");
  Digest d = buildDigest(Context::Background(), kNow, std::nullopt, sources());
  const std::string f = (vault / "followups").string();
  // Ordered by due date; within one date the vault files come by name and the cached document
  // follows. The final number counts open checkboxes, and an entry due on 2024-05-02 is not yet
  // overdue.
  EXPECT_EQ(*d.FollowUps, (std::vector<DigestFollowUp>{
                              {f + "/student-key.md", "student-key.md", "Cy", "2024-04-30", true, 0},
                              {f + "/follow-up-date-key.md", "follow-up-date-key.md", "", "2024-05-01", true, 0},
                              {f + "/follow-up-key.md", "follow-up-key.md", "", "2024-05-01", true, 0},
                              {f + "/both-keys.md", "both-keys.md", "", "2024-05-02", false, 0},
                              {f + "/students.md", "students.md", "Ann Lee, Bo Chen", "2024-05-02", false, 3},
                              {"gdoc://g1/Shared-plan", "Shared-plan", "", "2024-05-02", false, 1}}));
  EXPECT_TRUE(d.FirstRun);
  // A first run has nothing to compare with, so the list is present but empty.
  EXPECT_TRUE(d.ChangedNotes->empty());
  EXPECT_EQ(*d.SourceNotes,
            (std::vector<std::string>{
                "Google Tasks: unavailable (no Google account connected, or this source is off in the digest controls)",
                "Google Calendar: unavailable (no Google account connected, or this source is off in the digest "
                "controls)"}));
  // The empty third member gets no key in the JSON, while a false flag is still written.
  EXPECT_EQ(
      DumpJson(Json(d.FollowUps->back())),
      R"({"path":"gdoc://g1/Shared-plan","name":"Shared-plan","due":"2024-05-02","overdue":false,"openTasks":1})");
}

TEST_F(VaultDigest, ChangedNotesSinceTheLastRun) {
  // Taken from the real clock because it is compared with file times; kNow only fixes the digest's
  // day. The fixture's files are two hours old and so fall before it.
  const SysTime lastRun = std::chrono::system_clock::now() - std::chrono::hours(1);
  // Of the five files touched here, only plain.md and future.md are expected back. The sealed
  // note, the template in the metadata folder and the text file must be passed over.
  touch(vault / "projects" / "plain.md");
  touch(vault / "projects" / "sealed.md");
  touch(vault / zz::vault::kMetaDirName / "templates" / "template.md");
  touch(vault / "projects" / "notes.txt");
  // This note is not among the follow-ups expected in the test above, but a change to it still has
  // to be reported.
  touch(vault / "followups" / "future.md");
  // A link to a note outside the vault, and one inside it, are never read.
  std::ofstream(dir.path() / "outside.md") << "---\nfollow_up: 2024-01-01\n---\n";
  fs::create_symlink(dir.path() / "outside.md", vault / "projects" / "outside-link.md");
  fs::create_symlink(vault / "followups" / "follow-up-key.md", vault / "projects" / "inside-link.md");
  // Points at the folder that contains the vault, so a walk that followed it would come back into
  // the vault through the link.
  fs::create_directory_symlink(dir.path(), vault / "linked-folder");
  // The years 2099 and 2000 lie on either side of lastRun whatever the clock says.
  cacheDocs(R"([{"fileId":"g1","title":"Fresh","content":"text","modifiedTime":"2099-01-01T00:00:00Z"},
               {"fileId":"g2","title":"Old","content":"text","modifiedTime":"2000-01-01T00:00:00Z"},
               {"fileId":"g3","title":"Sealed","content":"\n-----BEGIN PGP MESSAGE-----","modifiedTime":"2099-01-01T00:00:00Z"}])");
  Digest d = buildDigest(Context::Background(), kNow, lastRun, sources());
  EXPECT_FALSE(d.FirstRun);
  std::vector<std::string> paths;
  for (const auto& n : *d.ChangedNotes) paths.push_back(n.Path);
  EXPECT_EQ(paths, (std::vector<std::string>{(vault / "followups" / "future.md").string(),
                                             (vault / "projects" / "plain.md").string(), "gdoc://g1/Fresh"}));
  EXPECT_EQ((*d.ChangedNotes)[1].Name, "plain.md");
  EXPECT_EQ((*d.ChangedNotes)[2].ModifiedAt, "2099-01-01T00:00:00Z");
  // Had a link been followed, its path would contain "link". The outside note's date is long past,
  // so it would turn up here as overdue.
  for (const auto& f : *d.FollowUps) {
    EXPECT_EQ(f.Path.find("link"), std::string::npos) << f.Path;
    EXPECT_EQ(f.Path.find(zz::vault::kMetaDirName), std::string::npos) << f.Path;
  }
}

TEST(DigestFollowUp, Rules) {
  // The three that count are the items with an empty box after "-" or "*", indented or not, with
  // or without text. A ticked box, a numbered item and a plain item do not.
  EXPECT_EQ(countOpenMarkdownTasks("- [ ] a\n* [ ]\n- [x] b\n  - [ ] c\n1. [ ] d\n- c\n"), 3);
  EXPECT_FALSE(parseNoteFollowUp("p", "n", "no front matter", "2024-05-02"));
  // This date and the next have the right shape but name no real day, so the calendar has to be
  // checked too. The third is valid but a day ahead of today.
  EXPECT_FALSE(parseNoteFollowUp("p", "n", "---\nfollow_up: 2024-13-01\n---\n", "2024-05-02"));
  EXPECT_FALSE(parseNoteFollowUp("p", "n", "---\nfollow_up: 2024-02-30\n---\n", "2024-05-02"));
  EXPECT_FALSE(parseNoteFollowUp("p", "n", "---\nfollow_up: 2024-05-03\n---\n", "2024-05-02"));
  // An empty follow_up_date must not hide a usable follow_up.
  auto empty = parseNoteFollowUp("p", "n", "---\nfollow_up_date: \"\"\nfollow_up: 2024-05-02\n---\n", "2024-05-02");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Due, "2024-05-02");
}

TEST(DigestState, RoundTripAndDamagedFiles) {
  base::testing::TempDir dir;
  const fs::path file = digestStatePath(dir.path());
  EXPECT_EQ(file, dir.path() / zz::vault::kMetaDirName / "digest.json");
  // No file exists yet; loading gives a default state and reports no error.
  DigestState empty = loadDigestState(file);
  EXPECT_FALSE(empty.LastRunAt);
  // Lists that were never filled are written as null, which keeps them apart from lists that were
  // collected and found empty. The empty brief has no key.
  EXPECT_EQ(DumpJson(Json(empty.Last)),
            R"({"generatedAt":"","date":"","firstRun":false,"tasks":null,"events":null,"changedNotes":null,)"
            R"("followUps":null,"sourceNotes":null})");

  DigestState s;
  // The nine-digit fraction would expose a state file that kept whole seconds only.
  s.LastRunAt = *base::ParseRFC3339("2024-05-02T08:15:30.123456789Z");
  s.Last = buildDigest(Context::Background(), kNow, std::nullopt, {});
  s.Last.AIBrief = "Busy day.";
  // The test itself creates no metadata folder, so saving has to provide it.
  ASSERT_TRUE(saveDigestState(file, s));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  DigestState back = loadDigestState(file);
  EXPECT_EQ(back.LastRunAt, s.LastRunAt);
  EXPECT_EQ(back.Last, s.Last);

  // Cut-off JSON, a wrong top-level type, a time that does not parse and a member of the wrong
  // type. Each must yield the full default state, not one filled halfway.
  for (const char* bad : {"{", "[]", R"({"lastRunAt":"soon"})", R"({"digest":{"tasks":3}})"}) {
    std::ofstream(file, std::ios::trunc) << bad;
    DigestState d = loadDigestState(file);
    EXPECT_FALSE(d.LastRunAt) << bad;
    EXPECT_EQ(d.Last, Digest{}) << bad;
  }
  // Well-formed, but the first instant of year 1 stands for no last run.
  std::ofstream(file, std::ios::trunc) << R"({"lastRunAt":"0001-01-01T00:00:00Z","digest":{"date":"x"}})";
  EXPECT_FALSE(loadDigestState(file).LastRunAt);
}

// Compares the whole text, so headings, blank lines and their order are all fixed here, once with
// every section filled and once without any source.
TEST(DigestText, FullAndEmpty) {
  Digest d;
  d.Date = "2024-05-02";
  // The blanks at both ends must be trimmed.
  d.AIBrief = "  Two overdue tasks and a stand-up.  ";
  // The second task has no list name, so its line must end without brackets.
  d.Tasks = {{"Pay rent", "Home", "2024-05-01", true}, {"Call Bo", "", "2024-05-02", false}};
  d.Events = {{"Holiday", "Team", "2024-05-02", "2024-05-03", true},
              {"Stand-up", "Ada", "2024-05-02T09:00:00+02:00", "2024-05-02T10:30:00+02:00", false}};
  // With an empty name the parentheses go, and with no open tasks the count at the end goes.
  d.FollowUps = {{"/v/a.md", "a.md", "Ann Lee, Bo Chen", "2024-05-01", true, 3},
                 {"/v/b.md", "b.md", "", "2024-05-02", false, 0}};
  d.ChangedNotes = {{"/v/c.md", "c.md", "x"}, {"gdoc://g1/Plan", "Plan", "y"}};
  d.SourceNotes = {"Vault notes: off (turn on in the digest controls)"};
  EXPECT_EQ(renderDigestText(d),
            "Zedizedu \u2014 Daily Digest 2024-05-02\n"
            "\n"
            "Morning brief\n"
            "Two overdue tasks and a stand-up.\n"
            "\n"
            "Tasks due\n"
            "- Pay rent (overdue since 2024-05-01) [Home]\n"
            "- Call Bo\n"
            "\n"
            "Today's calendar\n"
            "- (all day) Holiday\n"
            "- 09:00\u201310:30 Stand-up\n"
            "\n"
            "Follow-ups due\n"
            "- a.md (Ann Lee, Bo Chen) [overdue since 2024-05-01] \u00b7 3 open task(s)\n"
            "- b.md [due 2024-05-02]\n"
            "\n"
            "Notes changed since the last digest\n"
            "- c.md\n"
            "- Plan\n"
            "\n"
            "Sources\n"
            "- Vault notes: off (turn on in the digest controls)\n");

  // Without sources the brief and the follow-ups vanish along with their headings, while tasks,
  // calendar and changed notes keep theirs and show a line for the empty case.
  Digest first = buildDigest(Context::Background(), kNow, std::nullopt, {});
  EXPECT_EQ(renderDigestText(first),
            "Zedizedu \u2014 Daily Digest 2024-05-02\n"
            "\n"
            "Tasks due\n"
            "- Nothing due today.\n"
            "\n"
            "Today's calendar\n"
            "- No events today.\n"
            "\n"
            "Notes changed since the last digest\n"
            "- First digest \u2014 note changes are tracked from now on.\n"
            "\n"
            "Sources\n"
            "- Google Tasks: unavailable (no Google account connected, or this source is off in the digest controls)\n"
            "- Google Calendar: unavailable (no Google account connected, or this source is off in the digest "
            "controls)\n"
            "- Vault notes: off (turn on in the digest controls)\n");
  // Clearing the flag alone swaps the first-digest line for the ordinary one about unchanged
  // notes.
  Digest later = first;
  later.FirstRun = false;
  EXPECT_NE(renderDigestText(later).find("- No notes changed.\n"), std::string::npos);
  // This digest has source notes and nothing else, so those do not count as items.
  EXPECT_FALSE(digestHasItems(first));
  EXPECT_TRUE(digestHasItems(d));
}

}  // namespace
}  // namespace zz::digest
