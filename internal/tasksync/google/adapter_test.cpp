/*
 * Checks the adapter at three levels: the two mapping functions alone, the provider operations
 * through a client, and the requests that those operations send. The parameterised tests take
 * their client from a side object, which also lets them add or delete lists directly, read the
 * stored tasks and look at the recorded calls. Many checks read Calls().back(), the latest call,
 * so they must come right after the operation they are about. The wire test uses the fake server
 * alone, because it looks into request bodies and queries.
 */
#include "internal/tasksync/google/adapter.h"

#include <gtest/gtest.h>

#include "internal/tasksync/google/googlefake/tasks_side.h"

namespace zz::tasksync::google {
namespace {

const Context bg = Context::Background();

TEST(GoogleTasksMapping, RemoteToHubAndBack) {
  Task t;
  t.ID = "gt1";
  t.Title = "Shop";
  // The marker sits after a blank line; the mapping must remove both, leaving just "Buy milk".
  t.Notes = "Buy milk\n\n[zariva:note=Inbox/Shopping.md]";
  t.Status = "completed";
  t.Due = "2024-03-05T00:00:00.000Z";
  t.Updated = "2024-03-01T10:00:00.000Z";
  RemoteTask r = toRemoteTask(t);
  EXPECT_EQ(r.Ref.RemoteID, "gt1");
  EXPECT_EQ(r.Ref.ETag, "2024-03-01T10:00:00.000Z");
  EXPECT_EQ(r.Ref.RawOpaque, "");
  EXPECT_EQ(r.Task.Notes, "Buy milk");
  EXPECT_EQ(r.Task.NoteRef, "Inbox/Shopping.md");
  EXPECT_TRUE(r.Task.Completed);
  EXPECT_EQ(r.Task.DueDate, "2024-03-05");
  EXPECT_EQ(r.Task.DueTime, "");
  // The notes are rebuilt from Notes and NoteRef, so this also pins the blank line between text
  // and marker.
  EXPECT_EQ(fromCanonicalTask(r.Task, "gt1").Notes, t.Notes) << "writing back gives the same notes";

  struct Case {
    const char* name;
    std::string notes, due, status;
    std::string wantNotes, wantRef, wantDue;
    bool completed;
  } cases[] = {
      {"two markers", "[zariva:note=a.md] text [zariva:note=b.md]", "", "needsAction", "text", "a.md", "", false},
      {"due in its own offset", "", "2024-03-05T23:30:00-05:00", "", "", "", "2024-03-05", false},
      {"unparsable due", "", "2024-03-05", "weird", "", "", "", false},
      {"blank notes", "  \n", "", "needsAction", "", "", "", false},
  };
  // With two markers the first one names the note, yet both are cut from the text. A bare date
  // does not parse as a due time and gives no date, and a status other than "completed", even an
  // unknown or empty one, counts as open.
  for (const auto& c : cases) {
    Task in;
    in.ID = "x";
    in.Title = "t";
    in.Notes = c.notes;
    in.Status = c.status;
    in.Due = c.due;
    auto got = toRemoteTask(in);
    EXPECT_EQ(got.Task.Notes, c.wantNotes) << c.name;
    EXPECT_EQ(got.Task.NoteRef, c.wantRef) << c.name;
    EXPECT_EQ(got.Task.DueDate, c.wantDue) << c.name;
    EXPECT_EQ(got.Task.Completed, c.completed) << c.name;
  }

  // This task holds more than the mapping carries: the time 14:30 is dropped and the due text says
  // midnight, while priority and flag leave no trace in the notes.
  CanonicalTask hub;
  hub.Title = "Call";
  hub.DueDate = "2024-03-05";
  hub.DueTime = "14:30";
  hub.NoteRef = "Daily/2024-03-05.md";
  hub.Priority = "high";
  hub.Flagged = true;
  Task out = fromCanonicalTask(hub, "");
  EXPECT_EQ(out.Due, "2024-03-05T00:00:00.000Z");
  EXPECT_EQ(out.Notes, "[zariva:note=Daily/2024-03-05.md]");
  EXPECT_EQ(out.Status, "needsAction");
  // Well formed, but February 2024 has 29 days, so the due date is left out.
  hub.DueDate = "2024-02-30";
  EXPECT_EQ(fromCanonicalTask(hub, "").Due, "");
}

// Every adapter test runs over the in-memory client and over the Google
// Tasks client against the fake Google server.
class GoogleTasksAdapter : public ::testing::TestWithParam<std::string> {
 protected:
  // Runs before each test, so lists and tasks made by one test never reach another. The assertion
  // comes before the dereference, which needs a side to be there.
  void SetUp() override {
    auto s = fake::NewSide(GetParam());
    ASSERT_TRUE(s) << s.error().Message();
    side = std::move(*s);
  }
  std::unique_ptr<fake::TasksSide> side;
};

TEST_P(GoogleTasksAdapter, Operations) {
  Adapter a(side->AdapterClient());
  // A default connection is enough, as the adapter never reads it.
  Conn conn;
  EXPECT_EQ(a.ID(), "google_tasks");
  auto caps = a.Capabilities();
  EXPECT_TRUE(caps.Subtasks);
  EXPECT_FALSE(caps.DueTime || caps.Recurrence || caps.Priority || caps.Tags || caps.LocationTriggers ||
               caps.IncrementalCursor || caps.ConditionalWrite || caps.NativeBacklink || caps.NaturalLanguageAdd);

  // Lists: the first is primary; a title differing in case and spaces is
  // the same list.
  std::string work = side->AddList("Work");
  auto lists = a.ListContainers(bg, conn);
  ASSERT_TRUE(lists);
  // The side starts with one list of its own; "Work" is the second.
  ASSERT_EQ(lists->size(), 2u);
  EXPECT_TRUE((*lists)[0].IsPrimary);
  EXPECT_FALSE((*lists)[1].IsPrimary);
  auto ensured = a.EnsureContainer(bg, conn, "  work ");
  ASSERT_TRUE(ensured);
  // The same ID shows that the existing list was found, and the title comes back as stored, not as
  // asked for.
  EXPECT_EQ(ensured->ID, work);
  EXPECT_EQ(ensured->Title, "Work");
  EXPECT_FALSE(ensured->IsPrimary);
  auto made = a.EnsureContainer(bg, conn, " Errands");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Title, " Errands");
  // Two lists plus " Errands": the earlier call for "  work " added none.
  EXPECT_EQ(a.ListContainers(bg, conn)->size(), 3u);

  // Create, pull the default list, update with and without clearing.
  CanonicalTask t;
  t.Title = "Renew passport";
  t.DueDate = "2024-09-01";
  t.NoteRef = "Admin.md";
  auto created = a.CreateTask(bg, conn, "", t);
  ASSERT_TRUE(created);
  // The cursor has no effect; the batch is a full listing and says so through IsIncremental.
  auto batch = a.PullChanges(bg, conn, "", "ignored");
  ASSERT_TRUE(batch);
  EXPECT_FALSE(batch->IsIncremental);
  ASSERT_EQ(batch->Items.size(), 1u);
  EXPECT_EQ(batch->Items[0].Task.NoteRef, "Admin.md");
  EXPECT_EQ(batch->Items[0].Task.DueDate, "2024-09-01");
  // The empty list ID was replaced before it reached the client.
  EXPECT_EQ(side->Calls().back().listID, "@default");

  struct Case {
    const char* name;
    std::function<void(TaskPatch&)> patch;
    std::string op, due;
  } cases[] = {
      {"no due member", [](TaskPatch& p) { p.Title = "Renew passport soon"; }, "UpdateTask",
       "2024-09-01T00:00:00.000Z"},
      {"new date", [](TaskPatch& p) { p.DueDate = "2024-08-15"; }, "UpdateTask", "2024-08-15T00:00:00.000Z"},
      {"cleared date", [](TaskPatch& p) { p.DueDate = ""; }, "UpdateTaskClearingDue", ""},
  };
  // hub follows the patches from case to case, so the order counts: the third case starts from
  // 2024-08-15 and has a date to clear.
  CanonicalTask hub = t;
  for (const auto& c : cases) {
    TaskPatch p;
    c.patch(p);
    CapabilityNotice notice;
    auto r = a.UpdateTask(bg, conn, "", created->Ref, hub, p, notice);
    ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
    // The operation's name tells which client method the adapter chose; the stored due date alone
    // would not.
    EXPECT_EQ(side->Calls().back().op, c.op) << c.name;
    EXPECT_EQ(side->Tasks("@default")[0].Due, c.due) << c.name;
    // The ETag comes from the update's own answer, so it matches the stored task without another
    // pull.
    EXPECT_EQ(r->Ref.ETag, side->Tasks("@default")[0].Updated) << c.name;
    EXPECT_TRUE(notice.Message.empty());
    hub = p.Apply(hub);
  }
  // The whole task is sent, notes with the marker of its note.
  EXPECT_EQ(side->Tasks("@default")[0].Notes, "[zariva:note=Admin.md]");

  // created->Ref still carries the ETag from creation, three updates ago. That does no harm, as
  // the delete passes on only the remote ID.
  ASSERT_TRUE(a.DeleteTask(bg, conn, "", created->Ref));
  EXPECT_TRUE(side->Tasks("@default").empty());

  // A deleted list: the client's fixed text passes through.
  side->DeleteList(work);
  auto gone = a.PullChanges(bg, conn, work, "");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(),
            "google tasks: task list not found (it was deleted, or belongs to another Google account); do not retry "
            "with this list id");
}

TEST_P(GoogleTasksAdapter, WithoutListsOrClient) {
  // With no list left, listing still succeeds but is empty, which is the case where
  // DefaultContainer falls back to its fixed entry.
  for (const auto& l : side->Lists()) side->DeleteList(l.ID);
  Adapter a(side->AdapterClient());
  auto def = a.DefaultContainer(bg, Conn{});
  ASSERT_TRUE(def);
  EXPECT_EQ(def->ID, "@default");
  EXPECT_EQ(def->Title, "My Tasks");
  EXPECT_TRUE(def->IsPrimary);

  Adapter none(nullptr);
  EXPECT_EQ(none.ID(), "google_tasks");
  CapabilityNotice n;
  // The operations return different types; map drops the values so that all the results fit one
  // vector. Each must fail with the one error that client() gives.
  std::vector<Result<>> results = {none.CreateTask(bg, {}, "", {}).map([](auto&&) {}),
                                   none.DefaultContainer(bg, {}).map([](auto&&) {}),
                                   none.DeleteTask(bg, {}, "", {}),
                                   none.EnsureContainer(bg, {}, "x").map([](auto&&) {}),
                                   none.ListContainers(bg, {}).map([](auto&&) {}),
                                   none.PullChanges(bg, {}, "", "").map([](auto&&) {}),
                                   none.UpdateTask(bg, {}, "", {}, {}, {}, n).map([](auto&&) {})};
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "google tasks client is not connected");
  }
}

// What the adapter's calls put on the wire, through the Google Tasks client.
TEST(GoogleTasksAdapterWire, PagesPatchesAndClearedDue) {
  auto made = fake::NewSide("fake-google");
  ASSERT_TRUE(made) << made.error().Message();
  // A reference into made, which must stay alive for the whole test.
  auto& side = **made;
  Adapter a(side.AdapterClient());
  const std::string list = side.DefaultList();
  // 250 tasks make two full pages and one of 50. Every seventh is completed, starting at 0, so
  // task 7 is done and task 8 is open.
  for (int i = 0; i < 250; ++i) {
    Task t;
    t.Title = "Task " + std::to_string(i);
    if (i % 7 == 0) t.Status = "completed";
    side.Add(list, t);
  }

  // Every page of 100, completed and hidden tasks asked for, in order.
  auto batch = a.PullChanges(bg, {}, list, "");
  ASSERT_TRUE(batch) << batch.error().Message();
  ASSERT_EQ(batch->Items.size(), 250u);
  EXPECT_EQ(batch->Items[249].Task.Title, "Task 249");
  EXPECT_TRUE(batch->Items[7].Task.Completed);
  EXPECT_FALSE(batch->Items[8].Task.Completed);
  // One client call holds all the page requests: 100, 100 and 50 tasks make three.
  auto pull = side.Calls().back();
  EXPECT_EQ(pull.op, "ListTasks");
  ASSERT_EQ(pull.requests.size(), 3u);
  for (const auto& r : pull.requests) {
    EXPECT_EQ(r["query"]["maxResults"], "100");
    EXPECT_EQ(r["query"]["showHidden"], "true");
  }
  // The third request starts after the 200 tasks already received.
  EXPECT_EQ(pull.requests[2]["query"]["pageToken"], "page-200");

  // A task the user gave notes and a due date on another device; the hub
  // knows neither. A title edit leaves both out of the PATCH, so both stay.
  Task phone;
  phone.Title = "Pack";
  phone.Notes = "passport, charger";
  phone.Due = "2024-07-01T00:00:00.000Z";
  // Only the remote ID is filled in; the update needs no ETag.
  RemoteRef ref{side.Add(list, phone), "", ""};
  CanonicalTask hub;
  hub.Title = "Pack";
  TaskPatch retitle;
  retitle.Title = "Pack the bags";
  CapabilityNotice notice;
  auto r = a.UpdateTask(bg, {}, list, ref, hub, retitle, notice);
  ASSERT_TRUE(r) << r.error().Message();
  Json body = side.Calls().back().requests[0]["body"];
  EXPECT_EQ(side.Calls().back().requests[0]["method"], "PATCH");
  // The merged task has empty notes and due date. They must be absent from the body, since sending
  // them empty could wipe what the user wrote.
  EXPECT_FALSE(body.contains("notes") || body.contains("due") || body.contains("links")) << body.dump();
  EXPECT_EQ(r->Task.Title, "Pack the bags");
  // The hub task had no notes, so these can only come from the service's answer.
  EXPECT_EQ(r->Task.Notes, "passport, charger");
  EXPECT_EQ(r->Task.DueDate, "2024-07-01");

  // Clearing the due date sends it as null; the service drops it.
  TaskPatch undate;
  undate.DueDate = "";
  // The hub task is passed with the first patch applied; with the old one the update would send
  // the title "Pack" again.
  r = a.UpdateTask(bg, {}, list, ref, retitle.Apply(hub), undate, notice);
  ASSERT_TRUE(r) << r.error().Message();
  body = side.Calls().back().requests[0]["body"];
  // Absent and null mean different things: absent keeps the date, null clears it. So presence is
  // checked before the value.
  ASSERT_TRUE(body.contains("due"));
  EXPECT_TRUE(body["due"].is_null());
  EXPECT_EQ(side.Get(list, ref.RemoteID)->Due, "");
  // Clearing the date must not touch the notes, which the hub still does not know.
  EXPECT_EQ(side.Get(list, ref.RemoteID)->Notes, "passport, charger");
}

// GoogleTest allows no hyphen in a test name, so the parameter "fake-google" needs a name of its
// own.
INSTANTIATE_TEST_SUITE_P(Clients, GoogleTasksAdapter, ::testing::Values("memory", "fake-google"),
                         [](const auto& info) { return info.param == "memory" ? "Memory" : "FakeGoogle"; });

}  // namespace
}  // namespace zz::tasksync::google
