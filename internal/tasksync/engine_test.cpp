/*
 * Runs whole sync passes over notes on disk, a saved state file and scripted services, then checks
 * the counts, the hub, the note text and what each service holds. A test sets up notes,
 * connections and remote tasks, runs a pass, edits one or more sides and runs again; what the
 * second pass does rests on the state the first one saved. Options are changed in place between
 * passes and hooks on the scanner or a service act in the middle of one. Created counts a new hub
 * task and each remote copy separately, so one new note line with one connected service counts 2.
 */
#include "internal/tasksync/engine.h"

#include <gtest/gtest.h>

#include <set>

#include "internal/tasksync/engine_test_fixture.h"
#include "internal/vault/note_walker.h"

namespace zz::tasksync {
namespace {

// The share of missing tasks alone does not decide whether deletions are held back: 2 of 8 (25%)
// go through, 21 of 100 (21%) are held, and 3 of 3 go through. When the guard trips it holds the
// whole batch, so the expected skipped count is the full number missing.
TEST_F(EngineTest, DeletionGuard) {
  struct Case {
    const char* name;
    int linked, missing;
    // "absent" drops the tasks from a full pull, "incremental" drops them from a batch that lists
    // changes only, "deleted" keeps them in the batch with the deleted mark, and "completed" drops
    // tasks that were already done when they were imported. Only the first and third are evidence
    // of a deletion.
    const char* how;  // "absent", "incremental", "deleted", "completed"
    int deleted, skipped;
  } cases[] = {
      {"4 of 1", 4, 1, "absent", 1, 0},
      {"4 of 2 held", 4, 2, "absent", 0, 2},
      {"3 of 3", 3, 3, "absent", 3, 0},
      {"100 of 20", 100, 20, "absent", 20, 0},
      {"100 of 21 held", 100, 21, "absent", 0, 21},
      {"8 of 2", 8, 2, "absent", 2, 0},
      {"incremental batch", 4, 2, "incremental", 0, 0},
      {"marked deleted", 4, 1, "deleted", 1, 0},
      {"completed and aged out", 4, 2, "completed", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an empty hub, or links from the case before would change both the number of
    // linked tasks and the number missing. The new service object below does the same for the
    // remote side.
    fs::remove_all(vault / zz::vault::kMetaDirName);
    auto svc = std::make_shared<ScriptedProvider>("todoist", todoistLike());
    opts.Providers["todoist"] = svc;
    connect("conn_t", "todoist");
    std::vector<std::string> ids;
    for (int i = 0; i < c.linked; ++i) {
      auto t = task("t" + std::to_string(i));
      // In the "completed" case every task is done before its import, so the hub already knows it
      // as completed when it disappears from the service.
      t.Completed = std::string(c.how) == "completed";
      ids.push_back(svc->Add("list", t));
    }
    auto first = run();
    ASSERT_EQ(first.Created, c.linked) << errorsOf(first);
    std::string how = c.how;
    std::set<std::string> gone(ids.begin(), ids.begin() + c.missing);
    if (how == "absent" || how == "completed") {
      for (const auto& id : gone) svc->Remove(id);
    } else {
      // Captures how by copy and gone by reference; the hook runs only inside the second pass of
      // this iteration, while gone is still alive. For "incremental" the missing tasks are left
      // out of the batch and the batch says so, which must make their absence meaningless.
      svc->SetBatchHook([&, how](ChangeBatch& b) {
        std::erase_if(b.Items, [&](const RemoteTask& t) { return how == "incremental" && gone.count(t.Ref.RemoteID); });
        for (auto& t : b.Items) t.Deleted = gone.count(t.Ref.RemoteID) > 0;
        b.IsIncremental = how == "incremental";
      });
    }
    // An unlinked item marked deleted is ignored.
    svc->Add("list", task("never linked"));
    if (how == "deleted") {
      // Takes the place of the hook set above, so that the unlinked task is marked deleted along
      // with the linked one. It must then be neither imported nor counted as a deletion.
      svc->SetBatchHook([&](ChangeBatch& b) {
        for (auto& t : b.Items) t.Deleted = gone.count(t.Ref.RemoteID) > 0 || t.Task.Title == "never linked";
      });
    }
    auto r = run();
    EXPECT_EQ(r.Deleted, c.deleted);
    EXPECT_EQ(r.Skipped, c.skipped);
    EXPECT_EQ(r.DeletesHeldBack, c.skipped > 0);
    bool heldText = errorsOf(r).find("mass deletion held back by safety circuit breaker") != std::string::npos;
    EXPECT_EQ(heldText, c.skipped > 0) << errorsOf(r);
    std::size_t hubTasks = state().Tasks.size();
    // The extra one is "never linked", which this pass imports unless it is marked deleted. For 4
    // of 1 that is 4 - 1 + 1 = 4, for 4 of 2 held 4 - 0 + 1 = 5, and for the marked case 4 - 1 + 0
    // = 3.
    EXPECT_EQ(hubTasks, c.linked - c.deleted + (how == "deleted" ? 0 : 1));
  }
}

// A deletion in one service has to reach the hub and the other service and then stay done. Two
// things could bring the task back: the copy in the other service, seen as unlinked, and the note
// line, which is still there.
TEST_F(EngineTest, RemoteDeletionIsNotUndone) {
  connect("conn_t", "todoist");
  connect("conn_g", "google_tasks");
  writeNote("Garden.md", "- [ ] Water plants [flag]\n- [ ] Mow [due: 2024-05-20]\n");
  auto r = run();
  // Two hub tasks from the two lines, plus each of them created in both services.
  ASSERT_EQ(r.Created, 2 + 4) << errorsOf(r);
  const std::string line = note("Garden.md");
  std::string gid = hub("Water plants").Links.at("conn_g").RemoteID;
  todo->Remove(remoteID("Water plants"));
  r = run();
  EXPECT_EQ(r.Deleted, 1) << errorsOf(r);
  EXPECT_EQ(r.Created, 0) << "the other service's copy is not taken in again";
  EXPECT_FALSE(gtasks->Get(gid)) << "the other service's copy goes too";
  // Counts create calls and not only results, so a create that was sent and then dropped or linked
  // away would show as well.
  int creates = todo->CallCount("CreateTask") + gtasks->CallCount("CreateTask");
  for (int i = 0; i < 2; ++i) {
    r = run();
    EXPECT_EQ(r.Created, 0) << errorsOf(r);
    EXPECT_EQ(r.Errors.size(), 0u) << errorsOf(r);
  }
  EXPECT_EQ(todo->CallCount("CreateTask") + gtasks->CallCount("CreateTask"), creates);
  EXPECT_EQ(note("Garden.md"), line) << "the line keeps its marker";
  EXPECT_EQ(state().Tasks.size(), 1u);

  // Tombstones end after 90 days; the line is then a task again.
  clock += std::chrono::hours(24 * 91);
  // Again a full creation of the one line: a hub task and a copy in each of the two services.
  r = run();
  EXPECT_EQ(r.Created, 1 + 2) << errorsOf(r);
}

// A match needs the same key and an open task on both sides. "  BUY Milk " and "Buy milk" both
// give "buy milk|2024-05-20" and link; the two Call Ann tasks differ in the date part; the Water
// plants pair has equal keys but only one of them is open.
TEST_F(EngineTest, MatchingUnlinkedRemoteTasks) {
  connect("conn_t", "todoist");
  writeNote("a.md", "- [ ] Buy milk [due: 2024-05-20]\n- [ ] Call Ann [due: 2024-05-20]\n- [x] Water plants [flag]\n");
  // Written in the service before the first run.
  todo->Add("list", task("  BUY Milk ", "2024-05-20"));
  todo->Add("list", task("Call Ann", "2024-05-21"));
  todo->Add("list", task("Water plants"));
  auto r = run();
  EXPECT_EQ(r.Linked, 1) << errorsOf(r);
  // Call Ann on another day and the open Water plants are imported; the
  // two unmatched note tasks are created (the completed one is not).
  EXPECT_EQ(r.Created, 3 + 2 + 1);
  // The six creations are three hub tasks from the lines, two imports and one remote task, Call
  // Ann of 20 May. That makes 3 + 2 = 5 tasks in the hub and 3 + 1 = 4 in the service.
  EXPECT_EQ(state().Tasks.size(), 5u);
  EXPECT_EQ(todo->Tasks("list").size(), 4u);
  int completedLinked = 0;
  for (const auto& [id, t] : state().Tasks) completedLinked += t.Task.Completed && t.Links.count("conn_t");
  EXPECT_EQ(completedLinked, 0) << "a completed hub task never links to an open remote task";
  // The linked task takes the service's spelling, and the note follows.
  EXPECT_NE(note("a.md").find("- [ ] BUY Milk [due: 2024-05-20] <!-- zariva:"), std::string::npos) << note("a.md");
  // Linking, taking over the spelling and rewriting the line must all settle in one pass; a hash
  // left behind on either side would show here as an update.
  r = run();
  EXPECT_EQ(r.Created + r.Updated + r.Linked, 0) << errorsOf(r);
}

// Five changed tasks lie in two notes, so the pass has to gather the lines of a note into one
// write. c.md has no change and must not be written at all.
TEST_F(EngineTest, APassWritesEachChangedNoteOnce) {
  connect("conn_t", "todoist");
  writeNote("a.md", "- [ ] A1 [due: 2024-06-01]\n- [ ] A2 [due: 2024-06-01]\n- [ ] A3 [due: 2024-06-01]\n");
  writeNote("b.md", "- [ ] B1 [due: 2024-06-01]\n- [ ] B2 [due: 2024-06-01]\n");
  writeNote("c.md", "- [ ] C1 [due: 2024-06-01]\n");
  run();
  const std::vector<std::string> changed = {"A1", "A2", "A3", "B1", "B2"};
  for (const auto& title : changed) {
    ASSERT_TRUE(todo->Edit(remoteID(title), [](CanonicalTask& t) { t.DueDate = "2024-06-09"; })) << title;
  }
  // Another program adds a line to a.md just before its write.
  bool appended = false;
  // Appends only once: the retry after the changed note is found must meet a quiet file, as a note
  // that changes before every attempt is given up for the pass.
  scanner->SetBeforeWrite([&](const std::string& rel) {
    if (rel != "a.md" || appended) return;
    appended = true;
    writeNote(rel, note(rel) + "kept\n");
  });
  const int writes = scanner->Writes();
  auto r = run();
  EXPECT_TRUE(r.Errors.empty()) << errorsOf(r);
  // One write for a.md and one for b.md. The attempt on a.md that met the appended line does not
  // count, and its retry must still carry all three new dates.
  EXPECT_EQ(scanner->Writes() - writes, 2);
  for (const auto& title : changed) {
    const std::string rel = title[0] == 'A' ? "a.md" : "b.md";
    EXPECT_NE(note(rel).find("- [ ] " + title + " [due: 2024-06-09]"), std::string::npos) << note(rel);
  }
  EXPECT_NE(note("a.md").find("kept\n"), std::string::npos) << note("a.md");
  EXPECT_NE(note("c.md").find("- [ ] C1 [due: 2024-06-01]"), std::string::npos);
  scanner->SetBeforeWrite(nullptr);
  run();
  EXPECT_EQ(scanner->Writes() - writes, 2) << "nothing is left to write";
}

TEST_F(EngineTest, ConflictsMergeFieldByField) {
  connect("conn_t", "todoist");
  writeNote("n.md", "- [ ] Pay rent [due: 2024-06-01]\n- [ ] Call Bob [due: 2024-06-02]\n");
  run();
  // Note title edit and a remote due edit of one task.
  std::string text = note("n.md");
  text.replace(text.find("Pay rent"), 8, "Pay the rent");
  writeNote("n.md", text);
  // The task is still looked up by its old title, because the note's edit reaches the hub and the
  // service only with the next run.
  todo->Edit(remoteID("Pay rent"), [](CanonicalTask& t) { t.DueDate = "2024-06-03"; });
  auto r = run();
  EXPECT_TRUE(r.Errors.empty()) << errorsOf(r);
  auto paid = hub("Pay the rent");
  EXPECT_EQ(paid.Task.DueDate, "2024-06-03");
  EXPECT_EQ(todo->Get(paid.Links.at("conn_t").RemoteID)->Title, "Pay the rent");
  EXPECT_EQ(todo->Get(paid.Links.at("conn_t").RemoteID)->DueDate, "2024-06-03");
  EXPECT_NE(note("n.md").find("- [ ] Pay the rent [due: 2024-06-03] <!--"), std::string::npos) << note("n.md");
  // Title and due date changed on different sides, so both edits survive and nothing was
  // superseded that would need recording.
  EXPECT_TRUE(state().Conflicts.empty());
  EXPECT_TRUE(r.Conflicts.empty());

  // The same field on both sides: the remote wins, the note's text is kept.
  text = note("n.md");
  text.replace(text.find("Call Bob"), 8, "Call Robert");
  writeNote("n.md", text);
  todo->Edit(remoteID("Call Bob"), [](CanonicalTask& t) { t.Title = "Phone Bob"; });
  // The note is read first, so the hub says "Call Robert" when the pull brings "Phone Bob". Both
  // differ from the last agreed "Call Bob", which makes the title a conflict and not a plain
  // remote change.
  r = run();
  EXPECT_TRUE(r.Errors.empty()) << errorsOf(r);
  EXPECT_NE(note("n.md").find("- [ ] Phone Bob [due: 2024-06-02] <!--"), std::string::npos) << note("n.md");
  auto conflicts = state().Conflicts;
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0].Field, "title");
  EXPECT_EQ(conflicts[0].KeptValue, "Phone Bob");
  EXPECT_EQ(conflicts[0].SupersededText, "Call Robert");
  EXPECT_EQ(conflicts[0].Provider, "todoist");
  ASSERT_EQ(r.Conflicts.size(), 1u);
  EXPECT_EQ(r.Conflicts[0].KeptValue, "Phone Bob");
  // After the merge all sides agree on the remote's title, so the same conflict is neither
  // reported again nor added to the state a second time.
  r = run();
  EXPECT_EQ(r.Updated, 0);
  EXPECT_TRUE(r.Conflicts.empty());
  EXPECT_EQ(state().Conflicts.size(), 1u);
}

// A task linked by its key has no earlier agreed values to compare with. An empty field on the new
// side must therefore count as lacking, not as cleared, or the link would wipe the notes in the
// hub and then in the other service.
TEST_F(EngineTest, LinkingByMatchFillsWhatASideLacks) {
  connect("conn_g", "google_tasks");
  auto withNotes = task("Plan trip", "2024-07-01");
  withNotes.Notes = "passports, tickets";
  gtasks->Add("list", withNotes);
  run();  // imported with the notes
  connect("conn_t", "todoist");
  todo->Add("list", task("plan trip", "2024-07-01"));
  for (int i = 0; i < 2; ++i) {
    auto r = run();
    EXPECT_TRUE(r.Errors.empty()) << errorsOf(r);
  }
  // The hub now has the spelling of the task linked last, "plan trip", while the notes came from
  // the first service.
  auto t = hub("plan trip");
  EXPECT_EQ(t.Task.Notes, "passports, tickets");
  EXPECT_EQ(todo->Get(t.Links.at("conn_t").RemoteID)->Notes, "passports, tickets");
  EXPECT_EQ(gtasks->Get(t.Links.at("conn_g").RemoteID)->Notes, "passports, tickets");
  EXPECT_EQ(state().Tasks.size(), 1u);
}

TEST_F(EngineTest, NoteSide) {
  connect("conn_t", "todoist");
  // A note edited between listing and writing keeps the edit: it is read
  // again and the marker written into what it holds then.
  writeNote("a.md", "- [ ] A [flag]\n");
  int edits = 0;
  scanner->SetBeforeWrite([&](const std::string&) {
    if (edits++ == 0) writeNote("a.md", "- [ ] A [flag]\ntyped meanwhile\n");
  });
  auto r = run();
  // One hub task and one remote task: the second attempt at writing the marker must not make a
  // second task for the same line.
  EXPECT_EQ(r.Created, 2) << errorsOf(r);
  EXPECT_EQ(state().Tasks.size(), 1u);
  EXPECT_NE(note("a.md").find("- [ ] A [flag] <!-- zariva:tsk_"), std::string::npos);
  EXPECT_NE(note("a.md").find("\ntyped meanwhile\n"), std::string::npos);
  // One that keeps changing is left for the next pass.
  writeNote("b.md", "- [ ] B [flag]\n");
  scanner->SetBeforeWrite([&](const std::string& rel) {
    if (rel == "b.md") writeNote("b.md", note("b.md") + "again\n");
  });
  r = run();
  EXPECT_TRUE(r.Errors.empty()) << errorsOf(r);
  // Each attempt triggers one append, so three lines mean three attempts before the pass gives up.
  // The line has no marker then, and giving up is not reported as an error.
  EXPECT_EQ(note("b.md"), "- [ ] B [flag]\nagain\nagain\nagain\n");
  scanner->SetBeforeWrite(nullptr);
  r = run();
  EXPECT_EQ(r.Created, 2) << errorsOf(r);
  EXPECT_NE(note("b.md").find("- [ ] B [flag] <!-- zariva:tsk_"), std::string::npos);
  EXPECT_NE(note("b.md").find("\nagain\nagain\nagain\n"), std::string::npos);

  // A copied marked line becomes a task of its own, once.
  std::string text = note("a.md");
  // Takes the first line with its marker and its line break, so the note ends up with two lines
  // that carry the same sync id.
  std::string line = text.substr(0, text.find('\n') + 1);
  writeNote("a.md", text + line);
  for (int i = 0; i < 3; ++i) run();
  EXPECT_EQ(state().Tasks.size(), 3u);  // A, its copy and B
  EXPECT_EQ(todo->Tasks("list").size(), 3u);
  auto lines = ExtractNoteTasks("a.md", note("a.md"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].SyncID, lines[1].SyncID);

  // CR LF endings stay.
  writeNote("crlf.md", "x\r\n- [ ] B [flag]\r\ny\r\n");
  r = run();
  // b.md already has a task titled B, yet this line becomes a task of its own: the title is no
  // identity between note lines.
  EXPECT_EQ(r.Created, 2) << errorsOf(r);
  std::string crlf = note("crlf.md");
  // The first line feed has to belong to a CR LF pair; together with the count of three carriage
  // returns below, this shows that rewriting the middle line changed no ending.
  EXPECT_EQ(crlf.find("\n"), crlf.find("\r\n") + 1);
  EXPECT_NE(crlf.find("- [ ] B [flag] <!-- zariva:"), std::string::npos);
  EXPECT_EQ(std::count(crlf.begin(), crlf.end(), '\r'), 3);
}

TEST_F(EngineTest, LostMarkerNeverRewritesAnotherLine) {
  connect("conn_t", "todoist");
  writeNote("n.md", "- [ ] A [flag]\n- [ ] B [flag]\n");
  run();
  std::string text = note("n.md");
  std::string b = text.substr(text.find("- [ ] B"));
  // A loses its marker and a line is inserted above; A changes remotely.
  todo->Edit(remoteID("A"), [](CanonicalTask& t) { t.Title = "A2"; });
  writeNote("n.md", "- [ ] inserted\n- [ ] A [flag]\n" + b);
  run();
  std::string after = note("n.md");
  EXPECT_EQ(after.substr(0, after.find('\n') + 1), "- [ ] inserted\n");
  EXPECT_EQ(after.substr(after.find("- [ ] B")), b) << after;
}

// While the note is hidden the hub takes the new date but cannot pass it on. Once shown, the line
// still reads as last agreed with the note, so it is out of date and not edited: the hub's date
// goes into it, and the old date must not travel back to the service.
TEST_F(EngineTest, HiddenNoteCatchesUpOnRemoteEdits) {
  connect("conn_t", "todoist");
  writeNote("secret.md", "- [ ] Renew passport [due: 2024-09-01]\n");
  run();
  scanner->Hide("secret.md");
  todo->Edit(remoteID("Renew passport"), [](CanonicalTask& t) { t.DueDate = "2024-08-15"; });
  run();
  scanner->Show("secret.md");
  auto r = run();
  EXPECT_TRUE(r.Errors.empty()) << errorsOf(r);
  EXPECT_NE(note("secret.md").find("[due: 2024-08-15]"), std::string::npos) << note("secret.md");
  EXPECT_EQ(todo->Get(remoteID("Renew passport"))->DueDate, "2024-08-15");
}

// A note line cannot hold a task's notes, so its hash must leave them out. Otherwise the line
// would look stale in every pass and be rewritten without end.
TEST_F(EngineTest, ServiceNotesDoNotChurn) {
  connect("conn_t", "todoist");
  writeNote("n.md", "- [ ] Pack [due: 2024-06-01]\n");
  run();
  todo->Edit(remoteID("Pack"), [](CanonicalTask& t) { t.Notes = "socks"; });
  run();
  int writes = scanner->Writes(), remote = todo->Writes();
  for (int i = 0; i < 2; ++i) {
    auto r = run();
    EXPECT_EQ(r.Updated, 0);
    EXPECT_EQ(r.Created, 0);
  }
  EXPECT_EQ(scanner->Writes(), writes);
  EXPECT_EQ(todo->Writes(), remote);
  EXPECT_EQ(hub("Pack").Task.Notes, "socks");
}

TEST_F(EngineTest, WhichSideWins) {
  connect("conn_t", "todoist");
  writeNote("n.md",
            "- [ ] Note side [due: 2024-06-01]\n- [ ] Remote side [due: 2024-06-01 09:00]\n- [x] Done [flag]\n");
  auto r = run();
  EXPECT_EQ(r.Created, 3 + 2) << errorsOf(r);
  EXPECT_EQ(todo->Tasks("list").size(), 2u) << "the completed task is not created";
  // The note edited: hub and remote follow in the same run, no rewrite.
  std::string text = note("n.md");
  text.replace(text.find("Note side [due: 2024-06-01]"), 27, "Note side [due: 2024-06-05]");
  writeNote("n.md", text);
  int writes = scanner->Writes();
  r = run();
  // Counts the hub task and the remote task; the line itself already holds the new date and is not
  // written.
  EXPECT_EQ(r.Updated, 2);
  EXPECT_EQ(todo->Get(remoteID("Note side"))->DueDate, "2024-06-05");
  EXPECT_EQ(scanner->Writes(), writes);
  // The remote edited: hub and note follow, the remote is not updated again.
  todo->Edit(remoteID("Remote side"), [](CanonicalTask& t) { t.DueTime = "10:30"; });
  int updates = todo->CallCount("UpdateTask");
  r = run();
  EXPECT_EQ(r.Updated, 1);
  EXPECT_EQ(todo->CallCount("UpdateTask"), updates);
  EXPECT_NE(note("n.md").find("Remote side [due: 2024-06-01 10:30]"), std::string::npos);
  // A completed task with a link is completed remotely.
  text = note("n.md");
  text.replace(text.find("- [ ] Note side"), 5, "- [x]");
  writeNote("n.md", text);
  r = run();
  EXPECT_TRUE(todo->Get(remoteID("Note side"))->Completed);
  // A due time a service cannot hold never looks stale there.
  connect("conn_g", "google_tasks");
  // Creates the copies in the new service, which drops the due time. The next pass must compare
  // only what that service can hold, or "10:30" against nothing would cause an update each time
  // and could clear the hub's time.
  run();
  int gUpdates = gtasks->CallCount("UpdateTask");
  run();
  EXPECT_EQ(gtasks->CallCount("UpdateTask"), gUpdates);
  EXPECT_EQ(hub("Remote side").Task.DueTime, "10:30");
}

// A pass cut short at a named step, as by kill -9 there, while another
// program appends task lines to the note it writes; then the user edits
// the title of the line the cut pass was creating. The next passes leave
// one remote task per line, with the line's title, one marker per line and
// every appended line in the note.
class StoppedPassTest : public EngineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(StoppedPassTest, TheNextPassCreatesNothingTwiceAndLosesNoLine) {
  const std::string step = GetParam();
  auto replaceIn = [&](const std::string& rel, const std::string& from, const std::string& to) {
    std::string text = note(rel);
    text.replace(text.find(from), from.size(), to);
    writeNote(rel, text);
  };
  connect("conn_t", "todoist");
  writeNote("a.md", "# A\n\n- [ ] One [flag]\n- [ ] Two [flag]\n");
  run();
  // What the cut pass has to do: mark and create a new line, update an
  // edited one, and tick one ticked in the service.
  replaceIn("a.md", "Two", "Two again");
  writeNote("a.md", note("a.md") + "- [ ] Three [flag]\n");
  ASSERT_TRUE(todo->Edit(remoteID("One"), [](CanonicalTask& t) { t.Completed = true; }));
  // Another program appends a line before every other write.
  int appended = 0, writes = 0;
  scanner->SetBeforeWrite([&](const std::string& rel) {
    // Skipping every second call lets the retry that follows an append succeed. With an append
    // before each attempt no marker would be written and the later steps would have nothing to do.
    if (writes++ % 2 == 0) writeNote(rel, note(rel) + "- [ ] Appended " + std::to_string(appended++) + " [flag]\n");
  });
  opts.StopAt = [&](std::string_view at) { return at == step; };
  clock += std::chrono::minutes(15);
  // Called directly because run() hands back only the result, and this pass is expected to fail.
  // The engine takes a copy of the options, so clearing StopAt below affects only engines made
  // later.
  auto cut = Engine(opts).RunOnce(Context::Background());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().Message(), "the pass stopped at " + step);

  opts.StopAt = nullptr;
  scanner->SetBeforeWrite(nullptr);
  // The hardest case is a stop between the remote creation and the saving of its link: the service
  // then holds "Three" while the line reads differently. The title saved before the create is what
  // lets the next pass find and link that task, and then update it.
  replaceIn("a.md", "Three", "Three, edited");
  for (int i = 0; i < 2; ++i) {
    auto r = run();
    EXPECT_TRUE(r.Errors.empty()) << errorsOf(r);
  }

  // Multisets, so that a task created twice remains visible as a second equal title.
  std::multiset<std::string> lineTitles, remoteTitles;
  const std::string text = note("a.md");
  for (const auto& line : ExtractNoteTasks("a.md", text)) {
    lineTitles.insert(line.Task.Title);
    EXPECT_FALSE(line.SyncID.empty()) << line.Task.Title;
  }
  for (const auto& t : todo->Tasks("list")) remoteTitles.insert(t.Task.Title);
  EXPECT_EQ(remoteTitles, lineTitles) << text;
  EXPECT_EQ(lineTitles.count("Three, edited"), 1u) << text;
  for (int i = 0; i < appended; ++i) {
    EXPECT_NE(text.find("- [ ] Appended " + std::to_string(i) + " [flag]"), std::string::npos) << i << "\n" << text;
  }
  std::size_t markers = 0;
  for (std::size_t at = text.find("<!-- zariva:"); at != std::string::npos; at = text.find("<!-- zariva:", at + 1)) {
    ++markers;
  }
  // Every line of this note is flagged and so belongs in the hub; an equal count rules out both a
  // line without a marker and a line with two.
  EXPECT_EQ(markers, lineTitles.size()) << text;
  EXPECT_TRUE(state().Tasks.size() == lineTitles.size()) << text;
}

// The names must be steps that the pass really reaches with the work prepared above; with another
// name the pass would run to its end and the check for a failure would not hold.
INSTANTIATE_TEST_SUITE_P(EveryStep, StoppedPassTest,
                         ::testing::Values("note-marked", "pulled", "creates-recorded", "remote-created",
                                           "remote-linked", "remote-updated", "note-written", "saving"));

TEST_F(EngineTest, FailuresMidPassAreMendedNextRun) {
  connect("conn_t", "todoist");
  std::string text;
  for (int i = 0; i < 60; ++i) text += "- [ ] Task " + std::to_string(i) + " [flag]\n";
  writeNote("many.md", text);
  // The first 50 creates succeed and the other 10 fail one by one, each with its own error, so one
  // failure does not end the push.
  todo->FailCreatesAfter(50, Error("create Todoist task HTTP 503"));
  auto r = run();
  EXPECT_EQ(r.Errors.size(), 10u);
  EXPECT_EQ(todo->Tasks("list").size(), 50u);
  todo->FailCreatesAfter(1000, Error("unused"));
  r = run();
  EXPECT_EQ(todo->Tasks("list").size(), 60u) << errorsOf(r);

  // Cancelled while pushing: the next run creates exactly the rest.
  auto other = std::make_shared<ScriptedProvider>("todoist", todoistLike());
  opts.Providers["todoist"] = other;
  // With no state, no markers in the note and an empty service, the second part starts from
  // nothing again.
  fs::remove(statePath);
  writeNote("many.md", text);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  int creates = 0;
  other->SetCallHook([&](const std::string& op) {
    if (op == "CreateTask" && ++creates == 20) cancel();
  });
  connect("conn_t", "todoist");
  auto cut = Engine(opts).RunOnce(ctx);
  // A cancelled run still returns a result; the cancellation is only its last error. The empty
  // sync time below shows that such a run does not pass for a complete one.
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->Errors.back(), "context canceled");
  EXPECT_EQ(state().LastSyncAt, "");
  other->SetCallHook(nullptr);
  r = run();
  EXPECT_EQ(other->Tasks("list").size(), 60u) << errorsOf(r);
  // The count covers both runs. With 60 calls and 60 tasks, each call made one task and none was
  // repeated, including the one during which the cancellation came.
  EXPECT_EQ(other->CallCount("CreateTask"), 60);
  EXPECT_EQ(ExtractNoteTasks("many.md", note("many.md")).size(), 60u);

  // A failed update is tried again; its notice is kept.
  other->SetUpdateNotice({"todoist", "plan_limit", "needs a plan", {}});
  other->FailOn("UpdateTask", 1, Error("update Todoist task HTTP 500"));
  text = note("many.md");
  text.replace(text.find("Task 7 "), 7, "Task 7b ");
  writeNote("many.md", text);
  r = run();
  EXPECT_EQ(errorsOf(r), "update Todoist task HTTP 500\n");
  ASSERT_EQ(r.Notices.size(), 1u);
  EXPECT_EQ(r.Notices[0].Code, "plan_limit");
  EXPECT_EQ(state().Notices.size(), 1u);
  // Nothing was edited since, so the update can only come from the difference that the failed one
  // left between the hub and the link.
  r = run();
  EXPECT_TRUE(r.Errors.empty()) << errorsOf(r);
  EXPECT_EQ(other->Get(remoteID("Task 7b"))->Title, "Task 7b");

  // A failed note write is tried again.
  writeNote("late.md", "- [ ] Late [flag]\n");
  scanner->FailWrites(1);
  r = run();
  EXPECT_EQ(errorsOf(r), "write late.md: no space left on device\n");
  // An empty id here means there is no such hub task. The marker has to be in the note before the
  // task is kept, or the next pass would take the unmarked line for a new task.
  EXPECT_EQ(hub("Late").Task.ID, "");
  r = run();
  EXPECT_EQ(r.Created, 2) << errorsOf(r);
  EXPECT_NE(note("late.md").find("<!-- zariva:"), std::string::npos);
}

TEST_F(EngineTest, EveryConnectionPullsBeforeAnyPush) {
  connect("conn_t", "todoist");
  connect("conn_g", "google_tasks");
  std::vector<std::string> calls;
  todo->SetCallHook([&](const std::string& op) { calls.push_back("t:" + op); });
  gtasks->SetCallHook([&](const std::string& op) { calls.push_back("g:" + op); });
  gtasks->Add("list", task("From Google"));
  writeNote("n.md", "- [ ] From note [flag]\n");
  run();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], "t:PullChanges");
  EXPECT_EQ(calls[1], "g:PullChanges");
  // Both services now hold both tasks.
  EXPECT_EQ(todo->Tasks("list").size(), 2u);
  EXPECT_EQ(gtasks->Tasks("list").size(), 2u);
  // A Google edit reaches Todoist in the same run.
  gtasks->Edit(hub("From Google").Links.at("conn_g").RemoteID, [](CanonicalTask& t) { t.Completed = true; });
  run();
  EXPECT_TRUE(todo->Get(remoteID("From Google"))->Completed);
}

TEST_F(EngineTest, WritesTurnedOff) {
  connect("conn_t", "todoist");
  todo->Add("list", task("Remote"));
  writeNote("n.md", "- [ ] Local [flag]\n");
  opts.TasksWriteAllowed = false;
  auto r = run();
  EXPECT_EQ(todo->Writes(), 0);
  EXPECT_NE(errorsOf(r).find("cloud tasks write access is turned off (Settings → Permissions & Privacy)"),
            std::string::npos);
  // The single link is the one to the service the task was pulled from.
  EXPECT_EQ(hub("Remote").Links.size(), 1u) << "the pull still runs";
  EXPECT_EQ(state().Connections[0].LastSyncAt, "");
  opts.TasksWriteAllowed = true;
  run();
  EXPECT_EQ(todo->Tasks("list").size(), 2u);
}

// A connection that fails before or during its pull must get no push, since the hub does not know
// what the service holds. Its last sync time stays as it was, and the error is kept with the
// connection unless the provider itself is unknown.
TEST_F(EngineTest, ConnectionsThatCannotPull) {
  struct Case {
    const char* name;
    std::string provider;
    std::function<void(EngineTest&)> setup;
    std::string error;
  } cases[] = {
      {"unknown provider", "caldav", [](EngineTest&) {}, "unknown provider \"caldav\""},
      {"blank secret", "todoist", [](EngineTest& t) { t.tokens->secrets["conn_x"] = " \t"; },
       "todoist credentials missing or revoked; reconnect in Settings"},
      {"missing secret", "todoist", [](EngineTest& t) { t.tokens->secrets.erase("conn_x"); },
       "todoist credentials missing or revoked; reconnect in Settings"},
      {"no token store", "todoist", [](EngineTest& t) { t.opts.Tokens = nullptr; },
       "token store is not configured for todoist"},
      {"pull fails", "todoist",
       [](EngineTest& t) { t.todo->FailOn("PullChanges", 1, Error("todoist tasks returned HTTP 502")); },
       "todoist tasks returned HTTP 502"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(vault / zz::vault::kMetaDirName);
    opts.Tokens = tokens;
    todo = std::make_shared<ScriptedProvider>("todoist", todoistLike());
    opts.Providers["todoist"] = todo;
    // Writes the record straight into the state, so that it can name a provider that does not
    // exist and have an earlier sync time to compare with.
    ASSERT_TRUE(UpdateState(Context::Background(), statePath, [&](State& s) -> Result<bool> {
      s.Connections.push_back(
          {"conn_x", c.provider, "", "col_primary", "", "", "list", "L", "", "2024-01-01T00:00:00Z", "", {}});
      return true;
    }));
    tokens->secrets["conn_x"] = "tok";
    // Runs after the valid secret is stored, so each case spoils one thing in a connection that
    // would otherwise work.
    c.setup(*this);
    writeNote("n.md", "- [ ] Local [flag]\n");
    auto r = run();
    EXPECT_EQ(errorsOf(r), c.error + "\n");
    auto s = state();
    EXPECT_EQ(s.Connections[0].LastSyncAt, "2024-01-01T00:00:00Z");
    EXPECT_EQ(s.Connections[0].AuthError, c.provider == "caldav" ? "" : c.error);
    EXPECT_EQ(todo->Writes(), 0);
  }

  // Without connections and notes: the state is saved with a new time.
  fs::remove_all(vault);
  fs::create_directories(vault);
  auto r = run();
  Json j = r;
  // The empty lists of notices, errors and conflicts are left out of the JSON, and the keys keep
  // the order in which they were added.
  EXPECT_EQ(j.dump(),
            R"({"created":0,"updated":0,"completed":0,"deleted":0,"linked":0,"skipped":0,"deletesHeldBack":false})");
  EXPECT_EQ(state().LastSyncAt, FormatRFC3339(clock, true));
}

TEST_F(EngineTest, LoadAndSaveFailures) {
  fs::create_directories(statePath.parent_path());
  // Valid JSON that is still no usable state. The temporary stream closes at the end of the
  // statement, so the text is on disk before the run loads it.
  std::ofstream(statePath) << "{}";
  auto r = Engine(opts).RunOnce(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrStateUnreadable));
  fs::remove(statePath);
  writeNote("n.md", "- [ ] Local [flag]\n");
  opts.SaveStateFunc = [](const fs::path&, const State&) -> Result<> { return Error("disk full"); };
  r = Engine(opts).RunOnce(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "disk full");
  ASSERT_TRUE(r.error().As<RunResult>());
  // Without a connection only the hub task is created. The count has to survive the failed save,
  // as the error is the caller's only way to learn what the run did.
  EXPECT_EQ(r.error().As<RunResult>()->Created, 1);
}

}  // namespace
}  // namespace zz::tasksync
