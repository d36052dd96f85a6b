#include "internal/tasksync/google/adapter.h"

#include <gtest/gtest.h>

#include "internal/tasksync/google/googlefake/fake_client.h"

namespace zz::tasksync::google {
namespace {

using fake::FakeTasksClient;

const Context bg = Context::Background();

TEST(GoogleTasksMapping, RemoteToHubAndBack) {
  Task t{"gt1",
         "Shop",
         "Buy milk\n\n[zariva:note=Inbox/Shopping.md]",
         "completed",
         "2024-03-05T00:00:00.000Z",
         "2024-03-01T10:00:00.000Z",
         ""};
  RemoteTask r = toRemoteTask(t);
  EXPECT_EQ(r.Ref.RemoteID, "gt1");
  EXPECT_EQ(r.Ref.ETag, "2024-03-01T10:00:00.000Z");
  EXPECT_EQ(r.Ref.RawOpaque, "");
  EXPECT_EQ(r.Task.Notes, "Buy milk");
  EXPECT_EQ(r.Task.NoteRef, "Inbox/Shopping.md");
  EXPECT_TRUE(r.Task.Completed);
  EXPECT_EQ(r.Task.DueDate, "2024-03-05");
  EXPECT_EQ(r.Task.DueTime, "");
  EXPECT_EQ(fromCanonicalTask(r.Task, "gt1").notes, t.notes) << "writing back gives the same notes";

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
  for (const auto& c : cases) {
    auto got = toRemoteTask(Task{"x", "t", c.notes, c.status, c.due, "", ""});
    EXPECT_EQ(got.Task.Notes, c.wantNotes) << c.name;
    EXPECT_EQ(got.Task.NoteRef, c.wantRef) << c.name;
    EXPECT_EQ(got.Task.DueDate, c.wantDue) << c.name;
    EXPECT_EQ(got.Task.Completed, c.completed) << c.name;
  }

  CanonicalTask hub;
  hub.Title = "Call";
  hub.DueDate = "2024-03-05";
  hub.DueTime = "14:30";
  hub.NoteRef = "Daily/2024-03-05.md";
  hub.Priority = "high";
  hub.Flagged = true;
  Task out = fromCanonicalTask(hub, "");
  EXPECT_EQ(out.due, "2024-03-05T00:00:00.000Z");
  EXPECT_EQ(out.notes, "[zariva:note=Daily/2024-03-05.md]");
  EXPECT_EQ(out.status, "needsAction");
  hub.DueDate = "2024-02-30";
  EXPECT_EQ(fromCanonicalTask(hub, "").due, "");
}

TEST(GoogleTasksAdapter, Operations) {
  auto client = std::make_shared<FakeTasksClient>();
  Adapter a(client);
  Conn conn;
  EXPECT_EQ(a.ID(), "google_tasks");
  auto caps = a.Capabilities();
  EXPECT_TRUE(caps.Subtasks);
  EXPECT_FALSE(caps.DueTime || caps.Recurrence || caps.Priority || caps.Tags || caps.LocationTriggers ||
               caps.IncrementalCursor || caps.ConditionalWrite || caps.NativeBacklink || caps.NaturalLanguageAdd);

  // Lists: the first is primary; a title differing in case and spaces is
  // the same list.
  std::string work = client->AddList("Work");
  auto lists = a.ListContainers(bg, conn);
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->size(), 2u);
  EXPECT_TRUE((*lists)[0].IsPrimary);
  EXPECT_FALSE((*lists)[1].IsPrimary);
  auto ensured = a.EnsureContainer(bg, conn, "  work ");
  ASSERT_TRUE(ensured);
  EXPECT_EQ(ensured->ID, work);
  EXPECT_EQ(ensured->Title, "Work");
  EXPECT_FALSE(ensured->IsPrimary);
  auto made = a.EnsureContainer(bg, conn, " Errands");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Title, " Errands");
  EXPECT_EQ(a.ListContainers(bg, conn)->size(), 3u);

  // Create, pull the default list, update with and without clearing.
  CanonicalTask t;
  t.Title = "Renew passport";
  t.DueDate = "2024-09-01";
  t.NoteRef = "Admin.md";
  auto created = a.CreateTask(bg, conn, "", t);
  ASSERT_TRUE(created);
  auto batch = a.PullChanges(bg, conn, "", "ignored");
  ASSERT_TRUE(batch);
  EXPECT_FALSE(batch->IsIncremental);
  ASSERT_EQ(batch->Items.size(), 1u);
  EXPECT_EQ(batch->Items[0].Task.NoteRef, "Admin.md");
  EXPECT_EQ(batch->Items[0].Task.DueDate, "2024-09-01");
  EXPECT_EQ(client->Calls().back().listID, "@default");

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
  CanonicalTask hub = t;
  for (const auto& c : cases) {
    TaskPatch p;
    c.patch(p);
    CapabilityNotice notice;
    auto r = a.UpdateTask(bg, conn, "", created->Ref, hub, p, notice);
    ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
    EXPECT_EQ(client->Calls().back().op, c.op) << c.name;
    EXPECT_EQ(client->Tasks("@default")[0].due, c.due) << c.name;
    EXPECT_EQ(r->Ref.ETag, client->Tasks("@default")[0].updated) << c.name;
    EXPECT_TRUE(notice.Message.empty());
    hub = p.Apply(hub);
  }
  // The whole task is sent, notes with the marker of its note.
  EXPECT_EQ(client->Tasks("@default")[0].notes, "[zariva:note=Admin.md]");

  ASSERT_TRUE(a.DeleteTask(bg, conn, "", created->Ref));
  EXPECT_TRUE(client->Tasks("@default").empty());

  // A deleted list: the client's fixed text passes through.
  client->DeleteList(work);
  auto gone = a.PullChanges(bg, conn, work, "");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), kListNotFound);
}

TEST(GoogleTasksAdapter, WithoutListsOrClient) {
  auto client = std::make_shared<FakeTasksClient>();
  auto all = client->ListTaskLists(bg);
  for (const auto& l : *all) client->DeleteList(l.id);
  Adapter a(client);
  auto def = a.DefaultContainer(bg, Conn{});
  ASSERT_TRUE(def);
  EXPECT_EQ(def->ID, "@default");
  EXPECT_EQ(def->Title, "My Tasks");
  EXPECT_TRUE(def->IsPrimary);

  Adapter none(nullptr);
  EXPECT_EQ(none.ID(), "google_tasks");
  CapabilityNotice n;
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

}  // namespace
}  // namespace zz::tasksync::google
