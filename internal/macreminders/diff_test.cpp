#include "internal/macreminders/diff.h"

#include <gtest/gtest.h>

using namespace zz;
using namespace zz::macreminders;

namespace {

ZonedTime zoned(const char* rfc3339) { return *base::ParseRFC3339Zoned(rfc3339); }

Reminder reminder(const std::string& id, const std::string& name, std::optional<ZonedTime> due = std::nullopt) {
  Reminder r;
  r.ID = id;
  r.Name = name;
  r.DueDate = due;
  r.ModifiedDate = zoned("2026-04-01T10:00:00+02:00");
  return r;
}

googletasks::Task task(const std::string& id, const std::string& title, const std::string& due = "") {
  googletasks::Task t;
  t.ID = id;
  t.Title = title;
  t.Status = "needsAction";
  t.Due = due;
  t.Updated = "2026-04-01T08:00:00.000Z";
  return t;
}

// The entry a pass leaves for the pair as it is now.
SyncItem pairOf(const Reminder& r, const googletasks::Task& t) {
  return {r.ID, t.ID, StateFromReminder(r), StateFromTask(t), 1};
}

}  // namespace

TEST(Diff, EveryKindOfChange) {
  const Reminder same = reminder("a0", "Same");
  const Reminder appleEdited = reminder("a3", "Apple edited");
  const Reminder googleEdited = reminder("a4", "Google edited");
  const Reminder bothEdited = reminder("a5", "Both edited");
  const Reminder orphanApple = reminder("a7", "Task gone");
  const googletasks::Task t0 = task("g0", "Same"), t3 = task("g3", "Apple edited"), t4 = task("g4", "Google edited"),
                          t5 = task("g5", "Both edited"), t6 = task("g6", "Reminder gone");

  std::vector<SyncItem> snapshot = {pairOf(same, t0),
                                    pairOf(appleEdited, t3),
                                    pairOf(googleEdited, t4),
                                    pairOf(bothEdited, t5),
                                    pairOf(reminder("a6", "Reminder gone"), t6),
                                    pairOf(orphanApple, task("g7", "Task gone")),
                                    pairOf(reminder("a8", "Both gone"), task("g8", "Both gone"))};
  // Only the recorded modification times differ for the unchanged pair.
  snapshot[0].Apple.Modified = zoned("2020-01-01T00:00:00Z");
  snapshot[0].Google.Modified = zoned("2020-01-01T00:00:00Z");

  Reminder a3 = appleEdited, a5 = bothEdited;
  a3.Notes = "new notes";
  a5.Completed = true;
  googletasks::Task g4 = t4, g5 = t5;
  g4.Status = "completed";
  g5.Title = "Both edited, on Google";
  // Same titles as each other, but no entry names them: never paired.
  const Reminder newApple = reminder("a1", "Fresh");
  const googletasks::Task newGoogle = task("g2", "Fresh");

  auto changes = Diff({newApple, same, a3, googleEdited, a5, orphanApple}, {t0, t3, g4, g5, t6, newGoogle}, snapshot);
  ASSERT_EQ(changes.size(), 9u);
  const std::vector<ChangeKind> want = {ChangeUnchanged,   ChangeAppleModified, ChangeGoogleModified,
                                        ChangeConflict,    ChangeAppleDeleted,  ChangeGoogleDeleted,
                                        ChangeBothDeleted, ChangeNewOnApple,    ChangeNewOnGoogle};
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const Change& c = changes[i];
    EXPECT_EQ(c.Kind, want[i]);
    const bool hasApple = c.Kind != ChangeNewOnGoogle && c.Kind != ChangeAppleDeleted && c.Kind != ChangeBothDeleted;
    const bool hasGoogle = c.Kind != ChangeNewOnApple && c.Kind != ChangeGoogleDeleted && c.Kind != ChangeBothDeleted;
    EXPECT_EQ(c.Apple.has_value(), hasApple);
    EXPECT_EQ(c.Google.has_value(), hasGoogle);
    if (i < snapshot.size()) {
      EXPECT_EQ(c.Item.AppleID, snapshot[i].AppleID);
    }
  }
  EXPECT_EQ(changes[1].Apple->Notes, "new notes");
  EXPECT_EQ(changes[4].Google->ID, "g6");
  EXPECT_EQ(changes[5].Apple->ID, "a7");
  EXPECT_EQ(changes[7].Apple->ID, "a1");
  EXPECT_TRUE(changes[7].Item.AppleID.empty());
  EXPECT_EQ(changes[8].Google->ID, "g2");
}

TEST(Diff, DueDatesCountByTheirDayInTheirOwnOffset) {
  // Written from a Google due date (midnight UTC), read back at local
  // midnight of the same date, east of Greenwich: unchanged.
  const Reminder local = reminder("a", "Pay", zoned("2026-05-01T00:00:00+02:00"));
  const googletasks::Task t = task("g", "Pay", "2026-05-01T00:00:00.000Z");
  SyncItem entry = pairOf(local, t);
  entry.Apple.Due = zoned("2026-05-01T00:00:00Z");
  EXPECT_EQ(Diff({local}, {t}, {entry})[0].Kind, ChangeUnchanged);
  entry.Apple.Due = zoned("2026-04-30T00:00:00Z");
  EXPECT_EQ(Diff({local}, {t}, {entry})[0].Kind, ChangeAppleModified);
  // A due date removed on one side is a change; a task's unreadable due is
  // none.
  entry = pairOf(local, t);
  EXPECT_EQ(Diff({reminder("a", "Pay")}, {task("g", "Pay", "soon")}, {entry})[0].Kind, ChangeConflict);

  struct Case {
    std::optional<ZonedTime> a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, true},
      {zoned("2026-05-01T23:59:59-07:00"), zoned("2026-05-01T00:00:00+14:00"), true},
      {zoned("2026-05-01T23:59:59-07:00"), zoned("2026-05-02T06:59:59Z"), false},  // the same instant
      {zoned("2026-05-01T00:00:00Z"), std::nullopt, false},
      {std::nullopt, zoned("2026-05-01T00:00:00Z"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(sameDay(c.a, c.b), c.same);
}

TEST(Diff, AnIdFoundOnceIsNotFoundAgain) {
  const Reminder r = reminder("a", "One");
  const googletasks::Task g1 = task("g1", "One"), g2 = task("g2", "Two");
  // Two entries with the same reminder: the first has it; the second finds
  // only its own task (6) or nothing (8).
  auto changes = Diff({r}, {g1, g2}, {pairOf(r, g1), pairOf(r, g2), pairOf(r, task("g3", "Three"))});
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].Kind, ChangeUnchanged);
  EXPECT_EQ(changes[1].Kind, ChangeAppleDeleted);
  EXPECT_EQ(changes[2].Kind, ChangeBothDeleted);

  // Of two reminders sharing an id the later one counts, and it is new once.
  Reminder later = reminder("dup", "Later");
  auto dups = Diff({reminder("dup", "Earlier"), later}, {}, {});
  ASSERT_EQ(dups.size(), 1u);
  EXPECT_EQ(dups[0].Kind, ChangeNewOnApple);
  EXPECT_EQ(dups[0].Apple->Name, "Later");
}
