/*
 * Checks the content hash, the priority rules, patching and ID generation. The hash is tested in
 * two ways: against digests that Python computes from the expected text, which pins the exact byte
 * layout, and by comparing pairs of tasks that must or must not hash alike. The known answers need
 * a Python interpreter at /usr/bin/python3.
 */
#include "internal/tasksync/model.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/process.h"

namespace zz::tasksync {
namespace {

// SHA-256, as Python's hashlib computes it, of the text that a Python
// expression gives.
std::string pythonSha256(const std::string& expr) {
  // The expression is pasted into the script as Python source, so it must be valid Python and
  // yield a string. The script uses write rather than print because a trailing newline would make
  // the output differ from the bare digest.
  auto r = platform::NewProcessRunner()->Run(
      Context::Background(),
      {"/usr/bin/python3",
       {"-c", "import sys, hashlib; sys.stdout.write(hashlib.sha256((" + expr + ").encode()).hexdigest())"},
       std::nullopt,
       {},
       ""});
  // A failed run is reported here with its output or error. The function still returns, so the
  // caller's comparison then normally fails as well.
  EXPECT_TRUE(r && r->exitCode == 0) << (r ? r->output : r.error().Message());
  return r ? r->output : "";
}

// Leaves out recurrence and location as well as the due time, so of the optional lines only
// "prio=" reaches the hash.
Capabilities noDueTime() {
  Capabilities c;
  c.Priority = true;
  return c;
}

// Each expected text spells out the hashed lines in order, so a reordered, renamed or missing line
// breaks a case. Changing that layout changes the hash of every task, even one nobody edited.
TEST(ContentHash, KnownAnswers) {
  CanonicalTask base;
  // The outer spaces here and the newline ending the notes must not reach the hash; the expected
  // texts start with 'Pay rent\nlandlord\n'.
  base.Title = "  Pay rent ";
  base.Notes = "landlord\n";
  base.DueDate = "2024-03-01";
  base.DueTime = "09:05";
  base.Recurrence = "month";
  base.Flagged = true;

  CanonicalTask located = base;
  // Both coordinates have six decimals, so rounding shows: they are hashed as 52.52001 and
  // 13.40495.
  located.Location = LocationTrigger{"Home", 52.520008, 13.404954, 100, "arrive"};
  CanonicalTask plain;
  plain.Title = "x";

  struct Case {
    const char* name;
    CanonicalTask task;
    Capabilities caps;
    // The raw string literals keep each \n as two characters, which Python then turns into a
    // newline.
    std::string text;  // a Python expression of the hashed text
  } cases[] = {
      {"note set, flagged gives high", base, NoteCapabilities(),
       R"('Pay rent\nlandlord\ndone=0\ndueDate=2024-03-01\ndueTime=09:05\nrecur=month\nprio=high\n')"},
      {"no due time capability", base, noDueTime(), R"('Pay rent\nlandlord\ndone=0\ndueDate=2024-03-01\nprio=high\n')"},
      {"no capabilities", base, Capabilities{}, R"('Pay rent\nlandlord\ndone=0\ndueDate=2024-03-01\n')"},
      {"location with five decimals", located, NoteCapabilities(),
       R"('Pay rent\nlandlord\ndone=0\ndueDate=2024-03-01\ndueTime=09:05\nrecur=month\nprio=high\n' + )"
       R"('loc=%s:%.5f:%.5f:%s\n' % ('Home', 52.520008, 13.404954, 'arrive'))"},
      {"empty task", plain, NoteCapabilities(), R"('x\n\ndone=0\ndueDate=\ndueTime=\nrecur=\nprio=none\n')"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ContentHash(c.task, c.caps), pythonSha256(c.text)) << c.name;
  }
}

TEST(ContentHash, WhatCountsAsAChange) {
  CanonicalTask a;
  a.Title = "Walk  the dog";
  CanonicalTask b = a;
  b.DueTime = "10:00";
  // A side that cannot hold a due time must not appear changed when only the time differs, while
  // the next check shows that a note does see it.
  EXPECT_EQ(ContentHash(a, noDueTime()), ContentHash(b, noDueTime()));
  EXPECT_NE(ContentHash(a, NoteCapabilities()), ContentHash(b, NoteCapabilities()));

  CanonicalTask spaced = a;
  // Only whitespace at the ends is ignored. The double space inside the title is content, so the
  // single-spaced title below must hash differently.
  spaced.Title = " Walk  the dog\t";
  EXPECT_EQ(ContentHash(a, NoteCapabilities()), ContentHash(spaced, NoteCapabilities()));
  CanonicalTask single = a;
  single.Title = "Walk the dog";
  EXPECT_NE(ContentHash(a, NoteCapabilities()), ContentHash(single, NoteCapabilities()));

  // Unset and "none" are one priority to the hash, and so are "high" and a bare flag, since both
  // pairs give the same effective priority.
  CanonicalTask none = a, empty = a, high = a, flagged = a;
  none.Priority = "none";
  high.Priority = "high";
  flagged.Flagged = true;
  EXPECT_EQ(ContentHash(none, NoteCapabilities()), ContentHash(empty, NoteCapabilities()));
  EXPECT_EQ(ContentHash(high, NoteCapabilities()), ContentHash(flagged, NoteCapabilities()));

  // Members outside the hash.
  CanonicalTask other = a;
  // These members may differ between two sides without counting as a change. Adding one of them to
  // the hash would make this check fail.
  other.ID = "tsk_1";
  other.Remind = true;
  other.Assignee = "Ann";
  other.Tags = {"t"};
  other.NoteRef = "a.md";
  other.NoteLine = 4;
  other.UpdatedAt = "2024-01-01T00:00:00Z";
  EXPECT_EQ(ContentHash(a, NoteCapabilities()), ContentHash(other, NoteCapabilities()));
}

TEST(Model, EffectivePriority) {
  struct Case {
    std::string priority;
    bool flagged;
    // An explicit "low" wins over the flag, whereas "none" counts as unset and lets the flag give
    // "high".
    std::string want;
  } cases[] = {{"", true, "high"},
               {"low", true, "low"},
               {"", false, "none"},
               {"none", true, "high"},
               {"medium", false, "medium"}};
  for (const auto& c : cases) {
    CanonicalTask t;
    t.Priority = c.priority;
    t.Flagged = c.flagged;
    EXPECT_EQ(t.EffectivePriority(), c.want) << c.priority << " " << c.flagged;
  }
}

TEST(Model, ApplyPatch) {
  CanonicalTask flagged;
  flagged.Flagged = true;
  flagged.Priority = "high";
  flagged.DueDate = "2024-01-01";
  flagged.DueTime = "09:00";
  CanonicalTask low;
  low.Priority = "low";

  TaskPatch medium;
  medium.Priority = "medium";
  auto r = medium.Apply(flagged);
  EXPECT_EQ(r.Priority, "medium");
  // Moving from "high" to "medium" also drops the flag, although the patch does not mention it.
  EXPECT_FALSE(r.Flagged);
  EXPECT_TRUE(flagged.Flagged);  // the given task is not changed

  TaskPatch flag;
  flag.Flagged = true;
  r = flag.Apply(low);
  EXPECT_TRUE(r.Flagged);
  // Flagging keeps a priority that is already set; only the empty task below is raised to "high".
  EXPECT_EQ(r.Priority, "low");
  r = flag.Apply(CanonicalTask{});
  EXPECT_EQ(r.Priority, "high");

  TaskPatch clear;
  // A present but empty DueDate clears the date, unlike an absent one, which leaves it alone. The
  // time goes with it unless the same patch supplies one.
  clear.DueDate = "";
  r = clear.Apply(flagged);
  EXPECT_EQ(r.DueDate, "");
  EXPECT_EQ(r.DueTime, "");
  clear.DueTime = "10:30";
  r = clear.Apply(flagged);
  EXPECT_EQ(r.DueTime, "10:30");

  TaskPatch loc;
  loc.Location = LocationTrigger{"Shop", 1, 2, 0, ""};
  loc.Title = "t";
  loc.Notes = "n";
  loc.Completed = true;
  loc.Recurrence = "week";
  r = loc.Apply(low);
  // Stops the test here if the location is missing, since the next line dereferences it.
  ASSERT_TRUE(r.Location);
  EXPECT_EQ(r.Location->Label, "Shop");
  EXPECT_EQ(r.Title, "t");
  EXPECT_EQ(r.Notes, "n");
  EXPECT_TRUE(r.Completed);
  EXPECT_EQ(r.Recurrence, "week");
}

TEST(Model, IDs) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto t = NewTaskID();
    auto c = NewConnectionID();
    ASSERT_TRUE(t && c);
    // The prefix plus 32 hex digits: 4 + 32 = 36 for a task and 5 + 32 = 37 for a connection.
    EXPECT_EQ(t->size(), 36u);
    EXPECT_EQ(c->size(), 37u);
    EXPECT_EQ(t->rfind("tsk_", 0), 0u);
    EXPECT_EQ(c->rfind("conn_", 0), 0u);
    // The search starts after the prefix, whose letters and underscore are not all hex digits.
    EXPECT_EQ(t->find_first_not_of("0123456789abcdef", 4), std::string::npos);
    EXPECT_EQ(c->find_first_not_of("0123456789abcdef", 5), std::string::npos);
    // insert reports false for a value already in the set, so a repeated task ID fails here.
    EXPECT_TRUE(seen.insert(*t).second);
  }
}

}  // namespace
}  // namespace zz::tasksync
