/*
 * Runs sync passes against a fake Reminders client held in memory, with the note and the snapshot
 * as real files in a temporary folder. The tests change one side or both, call pass() and compare
 * the note text, the reminders and the result's counts. What one pass leaves in the note, the
 * client and the snapshot is the starting state of the next, so the order of edits and passes
 * within a test matters.
 */
#include "internal/macreminders/checklist_sync.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/macreminders/testing/fake_client.h"

using namespace zz;
using namespace zz::macreminders;
using macreminders::testing::FakeClient;

namespace {

const Context kCtx = Context::Background();
constexpr const char* kList = "Groceries";

class ChecklistSync : public ::testing::Test {
 protected:
  // The reader gives empty text for a missing note, as NoteReader requires. The counters run on
  // from pass to pass, so a test that checks writes sets it to 0 first.
  Result<SyncResult> pass() {
    return SyncChecklistNoteOnce(
        kCtx, apple, kList, snapshot,
        [this]() -> Result<std::string> {
          ++reads;
          if (!fs::exists(note)) return std::string();
          return base::readWholeFile(note);
        },
        [this](const std::string& text) -> Result<> {
          ++writes;
          // The temporary stream closes at the end of the statement, so the text is on disk before
          // the callback returns; binary mode keeps the line breaks exact for the comparisons.
          std::ofstream(note, std::ios::binary) << text;
          return {};
        });
  }
  void writeNote(const std::string& text) { std::ofstream(note, std::ios::binary) << text; }
  // The marker tells a note that was never written from one that is empty.
  std::string noteText() { return fs::exists(note) ? *base::readWholeFile(note) : "(none)"; }
  std::string put(const std::string& name, bool done = false) {
    Reminder r;
    r.Name = name;
    r.Completed = done;
    return apple.Put(kList, r);
  }
  // Names of the list's reminders, a tick before the completed ones.
  std::vector<std::string> held() {
    std::vector<std::string> out;
    const auto all = *apple.ListReminders(kCtx, kList);
    for (const auto& r : all) out.push_back((r.Completed ? "x " : "  ") + r.Name);
    return out;
  }
  using V = std::vector<std::string>;

  FakeClient apple{[] { return *ParseRFC3339("2026-03-01T09:00:00Z"); }};
  // Must stay above note and snapshot: members are initialised in declaration order, and both
  // paths are built from dir.
  base::testing::TempDir dir{"zz-checklist-sync"};
  fs::path note = dir / "Groceries.md";
  fs::path snapshot = dir / ".zedizedu" / "mac-reminders-list-0123.json";
  int reads = 0, writes = 0;
};

}  // namespace

TEST_F(ChecklistSync, AFirstPassMeetsBothSides) {
  put("Milk");
  put("Eggs", true);
  writeNote("# Groceries\n\n- [x] milk\n- [ ] Bread\n");
  auto r = pass();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Created, 2);  // Bread in Reminders, Eggs in the note
  EXPECT_EQ(r->Updated, 2);  // Milk completed in Reminders, the milk line reworded
  EXPECT_TRUE(r->Errors.empty());
  // The line and the reminder meet under the key "milk", and the line then takes the reminder's
  // spelling. Its tick wins because without a snapshot entry either side's tick is enough.
  EXPECT_EQ(noteText(), "# Groceries\n\n- [x] Milk\n- [ ] Bread\n- [x] Eggs\n");
  EXPECT_EQ(held(), (V{"x Milk", "x Eggs", "  Bread"}));
  const std::string snap = *base::readWholeFile(snapshot);
  EXPECT_NE(snap.find("\"milk\": {\n      \"reminderId\""), std::string::npos) << snap;
  // The mask leaves only the nine permission bits to compare; the snapshot is readable and
  // writable by its owner alone.
  EXPECT_EQ(fs::status(snapshot).permissions() & fs::perms::all, fs::perms(0600));

  // Nothing changed: nothing to do, the note is not rewritten.
  writes = 0;
  r = pass();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Created + r->Updated + r->Deleted + r->Skipped, 0);
  EXPECT_EQ(writes, 0);
}

TEST_F(ChecklistSync, RemovalsAndDeletionsOnEitherSide) {
  put("Milk");
  put("Eggs");
  ASSERT_TRUE(pass());
  ASSERT_EQ(noteText(), "# Groceries\n\n- [ ] Milk\n- [ ] Eggs\n");

  // A line removed from the note deletes its reminder.
  writeNote("# Groceries\n\n- [ ] Eggs\n");
  auto r = pass();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Deleted, 1);
  EXPECT_EQ(held(), V{"  Eggs"});

  // A reminder deleted in Reminders is skipped once, then made again.
  const std::string eggs = apple.ListReminders(kCtx, kList)->front().ID;
  ASSERT_TRUE(apple.DeleteReminder(kCtx, eggs));
  r = pass();
  ASSERT_TRUE(r);
  // The Eggs line has a snapshot entry but no reminder, so it is skipped and its entry is left out
  // of the new snapshot. With no entry left, the next pass takes the line for a new one.
  EXPECT_EQ(r->Skipped, 1);
  EXPECT_TRUE(held().empty());
  EXPECT_EQ(noteText(), "# Groceries\n\n- [ ] Eggs\n");
  r = pass();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Created, 1);
  EXPECT_EQ(held(), V{"  Eggs"});
}

TEST_F(ChecklistSync, TicksTravelBothWaysAndRemindersWinsABothSidedChange) {
  const std::string milk = put("Milk");
  const std::string eggs = put("Eggs");
  const std::string rice = put("Rice");
  ASSERT_TRUE(pass());
  // The note ticks Milk; Reminders completes Eggs; both complete Rice.
  writeNote("# Groceries\n\n- [x] Milk\n- [ ] Eggs\n- [x] Rice\n");
  for (const auto& id : {eggs, rice}) {
    // An update writes the name, notes and due date too, so the change starts from the stored
    // reminder.
    auto r = *apple.Find(id);
    r.Completed = true;
    ASSERT_TRUE(apple.UpdateReminder(kCtx, id, r));
  }
  auto r = pass();
  ASSERT_TRUE(r) << r.error().Message();
  // Rice was open in the snapshot and is now ticked on both sides, so nothing is pushed for it. A
  // tick has two values: when both sides have left the snapshot's value, they already agree.
  EXPECT_EQ(held(), (V{"x Milk", "x Eggs", "x Rice"}));
  EXPECT_EQ(noteText(), "# Groceries\n\n- [x] Milk\n- [x] Eggs\n- [x] Rice\n");
  EXPECT_EQ(r->Updated, 2);  // Milk pushed, the Eggs line ticked

  // Milk unticked in Reminders: the line follows. Rice unticked on both sides.
  auto m = *apple.Find(milk);
  m.Completed = false;
  ASSERT_TRUE(apple.UpdateReminder(kCtx, milk, m));
  writeNote("# Groceries\n\n- [x] Milk\n- [x] Eggs\n- [ ] Rice\n");
  auto rice2 = *apple.Find(rice);
  rice2.Completed = false;
  ASSERT_TRUE(apple.UpdateReminder(kCtx, rice, rice2));
  ASSERT_TRUE(pass());
  EXPECT_EQ(noteText(), "# Groceries\n\n- [ ] Milk\n- [x] Eggs\n- [ ] Rice\n");
}

// "Milk" and "milk " share one key and the later one stands for it, while the blank name gives an
// empty key and is passed over.
TEST_F(ChecklistSync, DuplicatesAndBlankNamesTakeNoPart) {
  const std::string first = put("Milk");
  put("milk ", true);
  put("   ");
  writeNote("");
  ASSERT_TRUE(pass());
  EXPECT_EQ(noteText(), "# Groceries\n\n- [x] milk\n");
  EXPECT_EQ(apple.Find(first)->Completed, false);  // the earlier one is never touched
  // rfind from position 0 matches only at the start, so this checks that no call begins with
  // UpdateReminder.
  for (const auto& c : apple.Calls()) EXPECT_EQ(c.rfind("UpdateReminder", 0), std::string::npos) << c;
}

TEST_F(ChecklistSync, AMissingNoteIsWrittenAfreshAndDeletesNothing) {
  put("Milk");
  put("Eggs", true);
  auto r = pass();
  ASSERT_TRUE(r);
  EXPECT_EQ(noteText(), "# Groceries\n\n- [ ] Milk\n- [x] Eggs\n");

  // The note goes (moved, lost): no reminder is deleted, it is written again.
  fs::remove(note);
  // Bread has no snapshot entry while Milk and Eggs do, so the pass meets both kinds of reminder
  // without a note.
  put("Bread");
  r = pass();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Deleted, 0);
  EXPECT_TRUE(r->Errors.empty());
  EXPECT_EQ(held().size(), 3u);
  EXPECT_EQ(noteText(), "# Groceries\n\n- [ ] Milk\n- [x] Eggs\n- [ ] Bread\n");
}

TEST_F(ChecklistSync, MostOfTheSyncedItemsAreNotDeletedAtOnce) {
  for (int i = 0; i < 19; ++i) put("item " + std::to_string(i));
  ASSERT_TRUE(pass());
  writeNote("# Groceries\n\n" + [] {
    std::string keep;
    // Items 10 to 18 stay, so 10 of the 19 synced lines are gone, just over half.
    for (int i = 10; i < 19; ++i) keep += "- [ ] item " + std::to_string(i) + "\n";
    return keep;
  }());
  auto r = pass();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Deleted, 0);
  // Each held reminder counts as skipped and keeps its old snapshot entry, so the removal is still
  // seen on the next pass. The pass itself succeeds and reports the hold as one error.
  EXPECT_EQ(r->Skipped, 10);
  ASSERT_EQ(r->Errors.size(), 1u);
  EXPECT_TRUE(r->Errors[0].Is(ErrDeletesHeldBack));
  EXPECT_NE(r->Errors[0].Message().find("(10 of 19 synced items)"), std::string::npos);
  EXPECT_EQ(held().size(), 19u);
}

TEST_F(ChecklistSync, ARefusedPermissionWritesNeitherNoteNorSnapshot) {
  put("Milk");
  ASSERT_TRUE(pass());
  const std::string snap = *base::readWholeFile(snapshot);
  writeNote("# Groceries\n\n- [x] Milk\n- [ ] Bread\n");
  apple.FailNext("UpdateReminder", "execution error: Not authorized to send Apple events to Reminders. (-1743)");
  writes = 0;
  auto r = pass();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrNotAuthorized));
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(*base::readWholeFile(snapshot), snap);
  // Reminders are handled before new lines, so the refusal on Milk ends the pass before Bread is
  // created.
  EXPECT_EQ(held(), V{"  Milk"});

  // Any other failure is noted and the pass goes on.
  apple.FailNext("CreateReminder", "execution error: something else");
  r = pass();
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->Errors.size(), 1u);
  // Milk's tick gets through this time, as the earlier failure applied to one call. Bread gets no
  // snapshot entry, so a later pass can try it again.
  EXPECT_EQ(held(), V{"x Milk"});
}

TEST_F(ChecklistSync, AnUnreadableSnapshotChangesNothing) {
  fs::create_directories(snapshot.parent_path());
  std::ofstream(snapshot) << "{\"items\": [";
  put("Milk");
  auto r = pass();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrSnapshotUnreadable));
  EXPECT_EQ(r.error().Message().rfind("mac reminders sync snapshot is unreadable: ", 0), 0u);
  // The snapshot is loaded before the client or the note is touched. Taking a broken one for empty
  // would bring lines removed from the note back as new.
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(noteText(), "(none)");
}
