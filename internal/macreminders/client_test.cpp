/*
 * Checks the Reminders client from the AppleScript text it sends to the errors it hands back. Pure
 * functions come first: script builders against golden files, then the listing parser and the
 * error classifier on handmade strings. Service is then driven through a scripted runner, and the
 * osascript runner through a small shell program written to a temporary directory, so no test here
 * needs the Reminders app. The last test holds the fake client to the same behaviour as the real
 * one. Dates in a listing carry no zone, so tests that read them back pin the local zone first.
 */
#include "internal/macreminders/client.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/macreminders/applescript.h"
#include "internal/macreminders/testing/fake_client.h"
#include "internal/macreminders/testing/local_zone.h"

using namespace zz;
using namespace zz::macreminders;
using namespace std::chrono_literals;
using macreminders::testing::LocalZone;

namespace {

const Context kCtx = Context::Background();

// The parse result is dereferenced unchecked, so the argument must be a well-formed RFC 3339 time.
ZonedTime zoned(const char* rfc3339) { return *base::ParseRFC3339Zoned(rfc3339); }

std::string rfc3339(const ZonedTime& t) { return base::FormatRFC3339Zoned(t); }

// Puts the separator between parts and not after the last, so n parts give n - 1 separators. No
// parts and one empty part both give an empty string; six empty parts give five separators.
std::string joined(const std::vector<std::string>& parts, char sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}
// The columns of a listing, and the entries of one column, joined as the
// list script joins them.
std::string listing(const std::vector<std::string>& columns) { return joined(columns, kRecordSeparator); }
// Two reminders without notes make a column of one lone separator, and a single one makes an empty
// column.
std::string entries(const std::vector<std::string>& e) { return joined(e, kUnitSeparator); }

// Takes text rather than numbers so that a test can also build components such as "x", "+2026" or
// "-1".
std::string date6(const char* y, const char* mo, const char* d, const char* h, const char* mi, const char* s) {
  return joined({y, mo, d, h, mi, s}, kDateSeparator);
}

// A runner that keeps the scripts it was given and answers as told.
struct ScriptedRunner {
  // In the order they were run, so back() is the script of the latest call.
  std::vector<std::string> scripts;
  // Handed out again on every run until a test replaces it; it starts as a success with empty
  // output.
  Result<std::string> answer = std::string();
  // The returned function holds a pointer to this object, which must therefore stay in place and
  // outlive any Service built on it. The answer is read at the time of the call, so a test can
  // change it after the Service is made.
  ScriptRunner runner() {
    return [this](const Context&, const std::string& script) -> Result<std::string> {
      scripts.push_back(script);
      return answer;
    };
  }
};

// A process runner that only counts the runs asked of it.
struct CountingProcesses : platform::ProcessRunner {
  // Stays at zero as long as no process is asked for, which is what the off-macOS test relies on.
  std::atomic<int> runs{0};
  Result<platform::ProcessResult> Run(const Context&, const platform::ProcessSpec&) override {
    ++runs;
    return platform::ProcessResult{};
  }
};

}  // namespace

TEST(Scripts, GoldenTextsByteForByte) {
  // Names with quotes, backslashes, a line break and the three separators:
  // 30 and 31 go, 29 stays.
  Reminder plain;
  // The separators are added as single characters because B, C and D are hex digits: written
  // inside one literal, "\x1eB" would be read as one longer escape.
  plain.Name = std::string("Call \"Bob\" \\ re: A") + '\x1e' + "B" + '\x1f' + "C" + '\x1d' + "D";
  plain.Notes = "first line\nsecond \"quoted\" line";
  // Shares the awkward name and notes with the plain reminder, so the two create scripts differ
  // just by the completed flag and the due date.
  Reminder due = plain;
  due.Completed = true;
  due.DueDate = zoned("2026-03-31T23:59:59+02:00");
  Reminder utc;
  utc.Name = "Pay rent";
  utc.DueDate = zoned("2026-05-01T01:30:00Z");  // still 30 April west of Greenwich
  // Has no due date, which sends the update script down the branch that clears one.
  Reminder cleared;
  cleared.Name = "Pay rent";
  cleared.Completed = true;

  const std::string list = "Work \"Q1\" \\ Plans";
  const std::string id = "x-apple-reminder://A1\"B2";
  // The first of each pair is also the base name of its golden file, so renaming a case means
  // renaming the file.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"list_lists", listListsScript()},
      {"ensure_list", ensureListScript(list)},
      {"list_reminders", listRemindersScript(list)},
      {"create_reminder", createReminderScript(list, plain)},
      {"create_reminder_due", createReminderScript(list, due)},
      {"update_reminder_due", updateReminderScript(id, utc)},
      {"update_reminder_no_due", updateReminderScript(id, cleared)},
      {"delete_reminder", deleteReminderScript(id)},
  };
  // Being set is enough, whatever the value. In that mode the golden files are rewritten and
  // nothing is compared, so a pass says nothing about the scripts until the new files have been
  // read over.
  const bool update = std::getenv("ZZ_UPDATE_GOLDEN") != nullptr;
  for (const auto& [name, script] : cases) {
    SCOPED_TRACE(name);
    const std::string path = std::string(ZZ_MACREMINDERS_TESTDATA) + "/" + name + ".applescript";
    if (update) {
      // Binary mode keeps line breaks untranslated, as the comparison is byte for byte.
      std::ofstream(path, std::ios::binary) << script;
      continue;
    }
    auto golden = base::readWholeFile(path);
    ASSERT_TRUE(golden) << golden.error().Message();
    EXPECT_EQ(script, *golden);
  }
}

TEST(Scripts, DateLinesAndIndent) {
  // The day goes to 1 before the month is set, because a current day of 31 would push a 30-day
  // month into the next one; the real day follows once year and month stand. The time is seconds
  // since midnight: 23 * 3600 + 59 * 60 + 59 = 86399. The -07:00 offset leaves no trace, as the
  // script sets wall-clock values.
  EXPECT_EQ(setDateExpr(zoned("2026-03-31T23:59:59-07:00")),
            "set dueDate to current date\nset day of dueDate to 1\nset year of dueDate to 2026\n"
            "set month of dueDate to 3\nset day of dueDate to 31\nset time of dueDate to 86399\n");
  // Blank lines inside the text get no tabs, and the run of line breaks at the end shrinks to one.
  EXPECT_EQ(indent("a\n\nb\n\n", 2), "\t\ta\n\n\t\tb\n");
  // A backslash and a quote each gain a backslash, while a line break passes through unchanged.
  EXPECT_EQ(escapeAppleScriptString("a\\\"b\n"), "a\\\\\\\"b\n");
}

TEST(Parse, ListingTable) {
  LocalZone zone("Europe/Berlin");
  // A valid modification date, so that a case using it fails for the reason it is named after.
  const std::string winter = date6("2026", "1", "5", "9", "30", "0");
  struct Case {
    const char* name;
    std::string output;
    std::string error;  // the start of the message; empty: parses
  };
  // The columns are ids, names, bodies, completed flags, due dates and modification dates. A stray
  // separator in the text shows up as a wrong count: a 30 in a name makes seven groups instead of
  // six, and a 31 in a body makes two bodies for one id. Both are refused rather than letting
  // fields slide over to the wrong reminder.
  const std::vector<Case> cases = {
      {"six empty groups", listing({"", "", "", "", "", ""}), ""},
      {"five groups", listing({"", "", "", "", ""}), "unexpected AppleScript output shape (5 groups, want 6): \""},
      {"30 inside a name", listing({"a", "x", "y", "", "true", "", winter}),
       "unexpected AppleScript output shape (7 groups, want 6)"},
      {"short column",
       listing({entries({"a", "b", "c"}), entries({"x", "y"}), entries({"", "", ""}), entries({"true", "true", "true"}),
                entries({"", "", ""}), entries({winter, winter, winter})}),
       "reminders in list \"Inbox\" changed while being read: 3 ids but 2 names"},
      {"31 inside a body", listing({"a", "x", entries({"y", "z"}), "true", "", winter}),
       "reminders in list \"Inbox\" changed while being read: 1 ids but 2 bodies"},
      {"bad completed", listing({"a", "x", "", "yes", "", winter}),
       "reminder \"a\": unparseable completed value \"yes\": parsing \"yes\": invalid syntax"},
      {"bad date component", listing({"a", "x", "", "false", date6("2026", "5", "x", "0", "0", "0"), winter}),
       "reminder \"a\": unparseable due date \"2026\\x1d5\\x1dx\\x1d0\\x1d0\\x1d0\": component 2 (\"x\"): parsing "
       "\"x\": invalid syntax"},
      {"five date components",
       listing({"a", "x", "", "false", "",
                "2026\x1d"
                "5\x1d"
                "1\x1d"
                "0\x1d"
                "0"}),
       "reminder \"a\": unparseable modification date \"2026\\x1d5\\x1d1\\x1d0\\x1d0\": expected 6 date "
       "components, got 5"},
      {"counted before read", listing({"a", "x", "", "false", "x", winter}),
       "reminder \"a\": unparseable due date \"x\": expected 6 date components, got 1"},
      {"empty modification date", listing({"a", "x", "", "false", "", ""}),
       "reminder \"a\": missing modification date"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseReminders("Inbox", c.output);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      // Six empty groups mean no reminders, not one reminder with an empty id.
      EXPECT_TRUE(got->empty());
    } else {
      ASSERT_FALSE(got);
      // Compares just the start, since a message may go on to quote the output it could not read.
      EXPECT_EQ(got.error().Message().substr(0, c.error.size()), c.error);
    }
  }

  // The spellings of the completed flag that read.
  for (auto [text, want] : std::vector<std::pair<const char*, bool>>{{"true", true},
                                                                     {"1", true},
                                                                     {"t", true},
                                                                     {"T", true},
                                                                     {"TRUE", true},
                                                                     {"True", true},
                                                                     {"false", false},
                                                                     {"0", false},
                                                                     {"f", false},
                                                                     {"F", false},
                                                                     {"FALSE", false},
                                                                     {"False", false}}) {
    auto got = parseReminders("Inbox", listing({"a", "x", "", text, "", winter}));
    ASSERT_TRUE(got) << text;
    EXPECT_EQ((*got)[0].Completed, want) << text;
  }
}

TEST(Parse, RemindersInLocalTime) {
  LocalZone zone("Europe/Berlin");
  auto got = parseReminders(
      "Inbox", listing({entries({"id-1", "id-2"}), entries({"Call \"Bob\"", "Plain"}), entries({"line 1\nline 2", ""}),
                        entries({"true", "false"}), entries({date6("2026", "3", "31", "23", "59", "59"), ""}),
                        entries({date6("2026", "1", "5", "9", "30", "0"), date6("+2026", "7", "1", "0", "0", "-1")})}));
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  const Reminder& a = (*got)[0];
  EXPECT_EQ(a.ID, "id-1");
  EXPECT_EQ(a.ListName, "Inbox");
  EXPECT_EQ(a.Name, "Call \"Bob\"");
  EXPECT_EQ(a.Notes, "line 1\nline 2");
  EXPECT_TRUE(a.Completed);
  ASSERT_TRUE(a.DueDate);
  // The offset belongs to the date being read, not to today: 31 March falls after the change to
  // summer time and gets +02:00, while 5 January below gets +01:00.
  EXPECT_EQ(rfc3339(*a.DueDate), "2026-03-31T23:59:59+02:00");
  EXPECT_EQ(rfc3339(a.ModifiedDate), "2026-01-05T09:30:00+01:00");
  const Reminder& b = (*got)[1];
  EXPECT_EQ(b.Notes, "");
  EXPECT_FALSE(b.Completed);
  // An empty due date is a reminder without one; an empty modification date is an error, as the
  // table above shows.
  EXPECT_FALSE(b.DueDate);
  // Values past their range carry over, as a date's components do.
  EXPECT_EQ(rfc3339(b.ModifiedDate), "2026-06-30T23:59:59+02:00");

  // Around the change to summer time, and on the days beside it.
  LocalTimes local;
  // Each row is day, hour, minute and second in March. Berlin jumps from 02:00 to 03:00 on the
  // 29th, so 01:59:59 is the last second at +01:00. One LocalTimes answers the whole table, and
  // the rows go back and forth across the change, so an offset wrongly kept from an earlier row
  // would show.
  for (auto [at, want] : std::vector<std::pair<std::array<int, 4>, const char*>>{
           {{28, 12, 0, 0}, "2026-03-28T12:00:00+01:00"},
           {{29, 1, 30, 0}, "2026-03-29T01:30:00+01:00"},
           {{29, 3, 30, 0}, "2026-03-29T03:30:00+02:00"},
           {{28, 23, 0, 0}, "2026-03-28T23:00:00+01:00"},
           {{30, 0, 0, 0}, "2026-03-30T00:00:00+02:00"},
           {{29, 1, 59, 59}, "2026-03-29T01:59:59+01:00"},
       }) {
    auto t = local.At(2026, 3, at[0], at[1], at[2], at[3]);
    ASSERT_TRUE(t);
    EXPECT_EQ(rfc3339(*t), want);
  }

  // Each component is legal by itself, yet the year 2300 is refused with an error instead of
  // yielding a wrong time.
  auto far = parseDateComponents(date6("2300", "1", "1", "0", "0", "0"));
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().Message(), "date out of range");
}

TEST(Classify, PermissionAndNotFoundByTheirWordsAndNumbers) {
  struct Case {
    std::string detail;
    const Sentinel* want;  // null: no classification
  };
  // The words match in any letter case. The number counts when it stands in parentheses at the
  // end, with trailing white space ignored: "(-1743)  \n" matches, "(-1728) more" does not. The
  // minus sign and the exact digits matter as well, so 1728 and -17280 stay unclassified.
  const std::vector<Case> cases = {
      {"0:85: execution error: Not authorized to send Apple events to Reminders. (-1743)", &ErrNotAuthorized},
      {"Reminders got an error: NOT AUTHORIZED", &ErrNotAuthorized},
      {"execution error (-1743)  \n", &ErrNotAuthorized},
      {"execution error: Reminders got an error: Can't get reminder id \"x\". (-1728)", &ErrReminderNotFound},
      {"execution error: Can't get reminder (-1728) more", nullptr},
      {"execution error (-17280)", nullptr},
      {"execution error (1728)", nullptr},
      {"execution error: boom (-2753)", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    auto got = classifyAppleScriptError(c.detail);
    if (!c.want) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->Is(*c.want));
    // The original detail stays in front, so the message still tells what osascript said.
    EXPECT_EQ(got->Message(), c.detail + ": " + c.want->text);
  }
  // The permission check looks at the error alone, so a service without a runner will do.
  Service svc(nullptr);
  // Wrapping must keep the sentinel within reach, because callers see the error after the
  // operation's words were put before it.
  EXPECT_TRUE(svc.IsPermissionError(classifyAppleScriptError("(-1743)")->Wrap("list Reminders lists")));
  EXPECT_FALSE(svc.IsPermissionError(Error(ErrReminderNotFound)));
}

TEST(Service, EachOperationWordsItsFailureAndReadsItsAnswer) {
  ScriptedRunner run;
  Service svc(run.runner());

  run.answer = std::string("Inbox") + kUnitSeparator + "Work";
  EXPECT_EQ(*svc.ListLists(kCtx), (std::vector<std::string>{"Inbox", "Work"}));
  run.answer = std::string();
  // Empty output is no lists, not one list with an empty name.
  EXPECT_TRUE(svc.ListLists(kCtx)->empty());
  run.answer = std::string("id-9");
  Reminder r;
  r.Name = "Call \"Bob\"";
  EXPECT_EQ(*svc.CreateReminder(kCtx, "Inbox", r), "id-9");
  run.answer = std::string("ok");
  EXPECT_TRUE(svc.UpdateReminder(kCtx, "id-9", r));
  // Ties the service to the script builders, whose text the golden files pin down.
  EXPECT_EQ(run.scripts.back(), updateReminderScript("id-9", r));

  // Here the script itself succeeds and reports through its output that the due date could not be
  // cleared. The service has to turn that output into an error, or the caller would take the old
  // date for gone.
  run.answer = std::string(kDueDateClearUnsupportedOutput);
  auto unclearable = svc.UpdateReminder(kCtx, "id-9", r);
  ASSERT_FALSE(unclearable);
  EXPECT_TRUE(unclearable.error().Is(ErrDueDateClearUnsupported));
  EXPECT_EQ(unclearable.error().Message(), std::string("update reminder \"id-9\": ") + ErrDueDateClearUnsupported.text);

  run.answer = std::string("a") + kRecordSeparator + "b";
  auto shape = svc.ListReminders(kCtx, "Inbox");
  ASSERT_FALSE(shape);
  // rfind with position 0 asks whether the message starts with this text: an error from the parse
  // is passed on without the "list reminders in" prefix that a failed run gets.
  EXPECT_EQ(shape.error().Message().rfind("unexpected AppleScript output shape (2 groups", 0), 0u);

  // Once the detail is classified, the sentinel takes the place of the cause: "exit status 1"
  // appears in none of the messages expected below.
  run.answer = runnerFailure("Can't get reminder id \"id-9\". (-1728)", Error("exit status 1"));
  const std::string detail = std::string("Can't get reminder id \"id-9\". (-1728): ") + ErrReminderNotFound.text;
  struct Case {
    std::function<Result<>()> call;
    std::string message;
  };
  // Mapping to nothing drops the value, so that operations with different results fit one table.
  // Names and ids are quoted with their inner quotes escaped: A "B" comes out as "A \"B\"".
  const std::vector<Case> cases = {
      {[&]() -> Result<> { return svc.ListLists(kCtx).map([](auto&&) {}); }, "list Reminders lists: " + detail},
      {[&] { return svc.EnsureList(kCtx, "A \"B\""); }, "ensure Reminders list \"A \\\"B\\\"\": " + detail},
      {[&]() -> Result<> { return svc.ListReminders(kCtx, "Inbox").map([](auto&&) {}); },
       "list reminders in \"Inbox\": " + detail},
      {[&]() -> Result<> { return svc.CreateReminder(kCtx, "Inbox", r).map([](auto&&) {}); },
       "create reminder \"Call \\\"Bob\\\"\" in \"Inbox\": " + detail},
      {[&] { return svc.UpdateReminder(kCtx, "id-9", r); }, "update reminder \"id-9\": " + detail},
      {[&] { return svc.DeleteReminder(kCtx, "id-9"); }, "delete reminder \"id-9\": " + detail},
  };
  for (const Case& c : cases) {
    auto got = c.call();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.message);
    EXPECT_TRUE(got.error().Is(ErrReminderNotFound));
  }
}

TEST(Runner, OverAStandInOsascript) {
  base::testing::TempDir dir("zz-macreminders");
  // Every call writes the same path, so a new body also replaces the program behind runners made
  // earlier. Each runner must be used before the next one is made.
  auto standIn = [&](const std::string& body) {
    const auto path = dir / "osascript";
    // The stream is a temporary that ends with this statement, so the file is flushed and closed
    // before anything runs it.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    platform::OsascriptOptions o;
    o.program = path.string();
    return runAppleScript(std::make_shared<platform::Osascript>(platform::NewProcessRunner(), o));
  };
  struct Case {
    const char* name;
    std::string body;
    std::string message;  // empty: success
    std::string output;
  };
  // An unclassified failure reads "osascript failed: detail: cause". With nothing on standard
  // error the cause serves as the detail too, which is why "exit status 2" appears twice. A
  // recognised refusal drops both the prefix and the exit status and ends in the sentinel's text.
  const std::vector<Case> cases = {
      {"output trimmed", "printf '  id-1 \\n\\n'", "", "id-1"},
      {"standard error is the detail", "echo '0:12: execution error: boom (-2753)' >&2; exit 1",
       "osascript failed: 0:12: execution error: boom (-2753): exit status 1", ""},
      {"no standard error", "exit 2", "osascript failed: exit status 2: exit status 2", ""},
      {"a refusal", "echo 'execution error: Not authorized to send Apple events to Reminders. (-1743)' >&2; exit 1",
       std::string("execution error: Not authorized to send Apple events to Reminders. (-1743): ") +
           ErrNotAuthorized.text,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = standIn(c.body)(kCtx, "x");
    if (c.message.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.output);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.message);
    }
  }

  // A whole listing through the runner and the parse.
  LocalZone zone("UTC");
  const auto printed = dir / "listing";
  // The listing goes through a file so that its separators and line breaks need no shell quoting.
  // The line break added at the end is for the runner to trim; otherwise it would end up in the
  // last modification date.
  std::ofstream(printed, std::ios::binary)
      << listing({entries({"r1", "r2"}), entries({"One", "Two"}), entries({"", ""}), entries({"true", "false"}),
                  entries({"", ""}),
                  entries({date6("2026", "5", "1", "8", "0", "0"), date6("2026", "5", "2", "8", "0", "0")})})
      << "\n";
  Service svc(standIn("cat " + printed.string()));
  auto listed = svc.ListReminders(kCtx, "Inbox");
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[1].Name, "Two");
  EXPECT_EQ(rfc3339((*listed)[1].ModifiedDate), "2026-05-02T08:00:00Z");

  // A program that cannot start: its failure is the detail and the cause.
  platform::OsascriptOptions missing;
  // Nothing creates this name in the temporary directory, so the start itself fails.
  missing.program = (dir / "absent").string();
  auto notStarted =
      runAppleScript(std::make_shared<platform::Osascript>(platform::NewProcessRunner(), missing))(kCtx, "x");
  ASSERT_FALSE(notStarted);
  const std::string start = "exec: \"" + missing.program + "\": executable file not found in $PATH";
  EXPECT_EQ(notStarted.error().Message(), "osascript failed: " + start + ": " + start);
}

TEST(Runner, OffMacOSNothingIsExecuted) {
#if defined(__APPLE__)
  // Skipping leaves the test here, so the rest does not run on macOS.
  GTEST_SKIP() << "macOS has the script runner";
#endif
  auto processes = std::make_shared<CountingProcesses>();
  Service svc(runAppleScript(platform::NewOsascript(processes)));
  auto got = svc.ListLists(kCtx);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(),
            "list Reminders lists: osascript failed: osascript is not available on this platform: osascript is not "
            "available on this platform");
  EXPECT_TRUE(got.error().Is(ErrRunnerUnavailable));
  // The error alone would not prove it: the count shows that the refusal came before any process
  // was asked for.
  EXPECT_EQ(processes->runs.load(), 0);
  // The default service must refuse in the same way.
  EXPECT_TRUE(NewService()->EnsureList(kCtx, "Inbox").error().Is(ErrRunnerUnavailable));
}

TEST(FakeClient, KeepsRemindersAsTheScriptsWouldAndFailsAsTheClientDoes) {
  LocalZone zone("Europe/Berlin");
  SysTime now = zoned("2026-04-10T08:00:00.750Z").time;
  // The clock is captured by reference, so moving now forward moves the fake's time with it.
  macreminders::testing::FakeClient fake([&] { return now; });
  ASSERT_TRUE(fake.EnsureList(kCtx, "Inbox"));
  Reminder r;
  r.Name = std::string("A") + '\x1f' + "B";
  r.DueDate = zoned("2026-05-01T00:00:00Z");
  auto id = fake.CreateReminder(kCtx, "Inbox", r);
  ASSERT_TRUE(id);
  auto held = fake.Find(*id);
  ASSERT_TRUE(held);
  // The unit separator is dropped from the name, as the create script does, since it would split
  // the column when listed.
  EXPECT_EQ(held->Name, "AB");
  EXPECT_EQ(rfc3339(*held->DueDate), "2026-05-01T00:00:00+02:00");  // the same wall clock, local
  // 08:00 UTC is 10:00 in Berlin in April, and the 750 milliseconds of the clock do not show.
  EXPECT_EQ(rfc3339(held->ModifiedDate), "2026-04-10T10:00:00+02:00");

  now += 1h;
  r.DueDate.reset();
  // Puts the fake in the state where a due date cannot be cleared.
  fake.RefuseDueDateClear();
  auto kept = fake.UpdateReminder(kCtx, *id, r);
  ASSERT_FALSE(kept);
  EXPECT_TRUE(kept.error().Is(ErrDueDateClearUnsupported));
  EXPECT_TRUE(fake.Find(*id)->DueDate);
  // The refused clear is a partial update: the due date stays, but the reminder was touched, and
  // its modification date moved on by the hour added above.
  EXPECT_EQ(rfc3339(fake.Find(*id)->ModifiedDate), "2026-04-10T11:00:00+02:00");
  fake.RefuseDueDateClear(false);
  ASSERT_TRUE(fake.UpdateReminder(kCtx, *id, r));
  EXPECT_FALSE(fake.Find(*id)->DueDate);

  // Covers one call. The detail runs through the same classification as a real failure, the
  // reminder is left in place, and the next delete succeeds.
  fake.FailNext("DeleteReminder", "execution error: Can't get reminder id \"x\". (-1728)");
  auto scripted = fake.DeleteReminder(kCtx, *id);
  ASSERT_FALSE(scripted);
  EXPECT_TRUE(scripted.error().Is(ErrReminderNotFound));
  EXPECT_TRUE(fake.Find(*id));
  ASSERT_TRUE(fake.DeleteReminder(kCtx, *id));
  auto gone = fake.UpdateReminder(kCtx, *id, r);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(ErrReminderNotFound));
  EXPECT_EQ(gone.error().Message().rfind("update reminder \"" + *id + "\": execution error:", 0), 0u);
  // A list that was never made gives the same sentinel as a missing reminder.
  EXPECT_TRUE(fake.ListReminders(kCtx, "Elsewhere").error().Is(ErrReminderNotFound));

  fake.RefusePermission();
  auto refused = fake.ListLists(kCtx);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(fake.IsPermissionError(refused.error()));
  // Calls are logged whether they succeed or fail, hence the two deletes and three updates. Find
  // and the switches that set up failures leave no entry.
  EXPECT_EQ(fake.Calls(),
            (std::vector<std::string>{"EnsureList Inbox", "CreateReminder Inbox", "UpdateReminder " + *id,
                                      "UpdateReminder " + *id, "DeleteReminder " + *id, "DeleteReminder " + *id,
                                      "UpdateReminder " + *id, "ListReminders Elsewhere", "ListLists"}));
}
