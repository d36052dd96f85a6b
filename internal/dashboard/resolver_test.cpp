/*
 * Runs whole resolutions against fake ports and checks the results widget by widget: order,
 * time-outs, error texts, flags and selected notes. A test writes its widgets as text blocks,
 * passes them through board and sets only the ports it needs on a Resolver. Where a source kind
 * must misbehave or look inside the run, the test calls resolveWith with a changed copy of the
 * source table. Some tests use real sleeps and deadlines, so their margins have to stay wider than
 * ordinary scheduling delays.
 */
#include "internal/dashboard/resolver.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "internal/dashboard/resolve_run.h"
#include "internal/dashboard/resolver_test_support.h"

namespace zz::dashboard {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// Lets a test recognise this cause with Is after wrapping, without comparing texts.
inline constexpr Sentinel kDiskGone{"disk gone"};

std::string imageBlock(int i, const std::string& path) {
  return "id: img-" + std::to_string(i) + "\ntype: image\npath: " + path + "\nalt: a" + std::to_string(i);
}

// Counts how many calls run at once.
struct Concurrency {
  std::mutex mu;  // guards the fields below
  int now = 0, most = 0;
  void enter() {
    std::lock_guard lk(mu);
    // Counting up and updating the peak happen under one lock; apart, a leave in between could
    // hide the peak.
    most = std::max(most, ++now);
  }
  void leave() {
    std::lock_guard lk(mu);
    --now;
  }
};

TEST(Resolver, AtMostSixWidgetsAtOnceAndNoteOrderKept) {
  std::vector<std::string> blocks;
  // Seven widgets are one more than the slots, so one has to wait. The fake reads the digit from
  // the path: "p3.png" gives 3 and a sleep of 200 + 3 * 10 = 230 ms, while widget 0 sleeps 260 ms
  // and widget 6 only 200 ms.
  for (int i = 0; i < 7; ++i) blocks.push_back(imageBlock(i, "p" + std::to_string(i) + ".png"));
  auto images = std::make_shared<FakeImages>();
  Concurrency c;
  images->answer = [&](const Context& ctx, const std::string& path) -> Result<Image> {
    c.enter();
    // Later widgets answer first, so tasks end out of note order.
    const int i = path[1] - '0';
    (void)ctx.SleepFor(200ms + (6 - i) * 10ms);
    c.leave();
    return Image{std::make_shared<const std::string>("data:" + path), "h" + path};
  };
  Resolver r;
  r.Images = images;
  const ResolveResult res = r.Resolve(Context::Background(), board(blocks), "Dash.md");
  // Exactly six shows both that the cap holds and that the slots are used together. The 200 ms
  // base keeps the first calls overlapping even if their tasks start a little apart.
  EXPECT_EQ(c.most, 6);
  ASSERT_EQ(res.Widgets.size(), 7u);
  for (int i = 0; i < 7; ++i) {
    const WidgetResult& w = res.Widgets[static_cast<std::size_t>(i)];
    EXPECT_EQ(w.ID, "img-" + std::to_string(i));
    EXPECT_EQ(w.Error, "");
    ASSERT_EQ(w.Rows.size(), 1u);
    // For i = 3 this is {"src":"data:p3.png","alt":"a3","hash":"hp3.png"}, so a result stored
    // under the wrong index would show in each field.
    EXPECT_EQ(w.Rows[0], Json::parse(R"({"src":"data:p)" + std::to_string(i) + R"(.png","alt":"a)" + std::to_string(i) +
                                     R"(","hash":"hp)" + std::to_string(i) + R"(.png"})"));
    EXPECT_FALSE(w.Remote);
  }
}

// A port that honours its context and never answers for "hang" paths.
std::shared_ptr<FakeImages> hangingImages(std::vector<std::optional<base::Clock::time_point>>* deadlines = nullptr,
                                          std::mutex* mu = nullptr) {
  auto images = std::make_shared<FakeImages>();
  // deadlines and mu must be given together: the port is called from several tasks, so the push
  // needs the lock.
  images->answer = [deadlines, mu](const Context& ctx, const std::string& path) -> Result<Image> {
    if (path != "hang") return Image{std::make_shared<const std::string>("data:" + path), "h"};
    if (deadlines) {
      std::lock_guard lk(*mu);
      deadlines->push_back(ctx.Deadline());
    }
    while (!ctx.Done()) (void)ctx.SleepFor(1s);
    return *ctx.Err();
  };
  return images;
}

TEST(Resolver, BudgetsEndWaitingAndHangingWidgets) {
  {
    SCOPED_TRACE("one hanging widget among answering ones");
    Resolver r;
    r.Images = hangingImages();
    // The whole budget stays at its 10 s default, so the hanging widget ends by its own deadline
    // and the other two are unaffected.
    r.WidgetBudget = 200ms;
    const ResolveResult res = r.Resolve(
        Context::Background(), board({imageBlock(0, "a.png"), imageBlock(1, "hang"), imageBlock(2, "b.png")}), "D.md");
    EXPECT_EQ(res.Widgets[0].Error, "");
    EXPECT_EQ(res.Widgets[1].Error, "timed out");
    EXPECT_TRUE(res.Widgets[1].Rows.empty());
    EXPECT_EQ(res.Widgets[2].Error, "");
  }
  {
    SCOPED_TRACE("eight hanging widgets: the last two wait for a slot and end with the whole budget");
    std::vector<std::optional<base::Clock::time_point>> deadlines;
    std::mutex mu;
    Resolver r;
    r.Images = hangingImages(&deadlines, &mu);
    // The first six widgets start at about 0 and end at 600 ms. The last two then get the freed
    // slots; their own 600 ms would run to 1200 ms, so the whole budget cuts them off at 1 s.
    r.Budget = 1s;
    r.WidgetBudget = 600ms;
    std::vector<std::string> blocks;
    for (int i = 0; i < 8; ++i) blocks.push_back(imageBlock(i, "hang"));
    const ResolveResult res = r.Resolve(Context::Background(), board(blocks), "D.md");
    for (const WidgetResult& w : res.Widgets) EXPECT_EQ(w.Error, "timed out") << w.ID;
    // Eight entries show that the two waiting widgets also reached the port and did not time out
    // in the queue.
    ASSERT_EQ(deadlines.size(), 8u);
    const auto last = *std::max_element(deadlines.begin(), deadlines.end());
    EXPECT_EQ(std::count(deadlines.begin(), deadlines.end(), last), 2);  // the overall deadline
    // Entries are in call order, so the first six belong to the first round. Their deadlines lie
    // about 400 ms before the overall one; asking for 200 ms leaves room for late starts.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_LT(*deadlines[i], *last - 200ms);
  }
  {
    SCOPED_TRACE("the caller cancels: waiting and running widgets time out");
    Resolver r;
    r.Images = hangingImages();
    std::vector<std::string> blocks;
    // Seven widgets put six inside the port and leave one waiting for a slot when the cancel
    // comes, long before the default budgets of 5 s and 10 s.
    for (int i = 0; i < 7; ++i) blocks.push_back(imageBlock(i, "hang"));
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    // Resolve blocks this thread, so the cancel has to come from another. The thread holds cancel
    // by reference and must be joined before the block ends; destroying a joinable std::thread
    // terminates the program.
    std::thread canceller([&cancel] {
      std::this_thread::sleep_for(100ms);
      cancel();
    });
    const ResolveResult res = r.Resolve(ctx, board(blocks), "D.md");
    canceller.join();
    for (const WidgetResult& w : res.Widgets) EXPECT_EQ(w.Error, "timed out") << w.ID;
  }
}

TEST(Resolver, DefaultBudgets) {
  for (auto budget : {0ms, -5ms}) {
    auto vault = std::make_shared<FakeVault>();
    std::optional<base::Clock::duration> overall, widget;
    // The vault is read under the overall context and the image under its widget's, so one
    // resolution exposes both deadlines.
    vault->hook = [&](const Context& ctx) -> Result<std::vector<Note>> {
      overall = *ctx.Deadline() - base::Clock::now();
      return std::vector<Note>{};
    };
    auto images = std::make_shared<FakeImages>();
    images->answer = [&](const Context& ctx, const std::string&) -> Result<Image> {
      widget = *ctx.Deadline() - base::Clock::now();
      return Image{};
    };
    Resolver r;
    r.Vault = vault;
    r.Images = images;
    r.Budget = budget;
    r.WidgetBudget = budget;
    (void)r.Resolve(Context::Background(),
                    board({"id: t\ntype: table\ncolumns: [path]\nsource:\n  kind: vault.notes", imageBlock(1, "x")}),
                    "D.md");
    ASSERT_TRUE(overall && widget);
    // The time left is taken after the resolution began, so it cannot exceed the default; the
    // lower bounds allow one second of delay.
    EXPECT_GT(*overall, 9s);
    EXPECT_LE(*overall, 10s);
    EXPECT_GT(*widget, 4s);
    EXPECT_LE(*widget, 5s);
  }
}

// Builders of a remote kind, given by the test.
TEST(Resolver, FlagsOfARemoteKindAndContainedFaults) {
  // A copy, so that replacing google.tasks leaves the shared static table unchanged for other
  // tests.
  SourceTable table = sourceTable();
  table["google.tasks"] = [](resolveRun&, const Context& ctx, const Source& s) -> Result<Built> {
    if (s.List == "approve") return hostApprovalError("feed.test:8443").Wrap("GET \"https://feed.test:8443/\"");
    if (s.List == "connect") return connectionError("connect_google", "not connected").Wrap("could not read");
    if (s.List == "throw") throw std::runtime_error("boom");
    if (s.List == "hang") {
      while (!ctx.Done()) (void)ctx.SleepFor(1s);
      // Comes only after the 300 ms deadline. The widget must read "timed out" without a connect
      // action, although this error carries one.
      return connectionError("connect_google", "late");
    }
    Row row = Json::object();
    row["title"] = s.List;
    return Built{{row}};
  };
  // The list value selects the branch of the fake builder above; a value it does not know, such as
  // "ok", becomes the title of a single row.
  auto tasks = [](const std::string& id, const std::string& list) {
    return "id: " + id + "\ntype: tasks\nsource:\n  kind: google.tasks\n  list: " + list;
  };
  auto images = std::make_shared<FakeImages>();
  images->answer = [](const Context&, const std::string& path) -> Result<Image> {
    if (path == "throw") throw std::logic_error("bad image");
    return Image{std::make_shared<const std::string>("u"), "h"};
  };
  Resolver r;
  r.Images = images;
  r.WidgetBudget = 300ms;
  const ResolveResult res =
      resolveWith(r, Context::Background(),
                  board({tasks("a", "approve"), tasks("b", "connect"), tasks("c", "throw"), tasks("d", "hang"),
                         tasks("e", "ok"), imageBlock(5, "throw"), imageBlock(6, "fine")}),
                  "D.md", table);
  struct Want {
    const char* error;
    const char* pending;
    const char* action;
    bool remote;
  };
  // In board order. The google.tasks widget that throws expects remote false, because a fault
  // result is built afresh, while the one that times out keeps true.
  const Want want[] = {
      {"GET \"https://feed.test:8443/\": host \"feed.test:8443\" requires approval for this dashboard",
       "feed.test:8443", "", true},
      {"could not read: not connected", "", "connect_google", true},
      {"internal error while resolving this widget", "", "", false},
      {"timed out", "", "", true},
      {"", "", "", true},
      {"internal error while resolving this widget", "", "", false},
      {"", "", "", false},
  };
  ASSERT_EQ(res.Widgets.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const WidgetResult& w = res.Widgets[i];
    SCOPED_TRACE(w.ID);
    EXPECT_EQ(w.Error, want[i].error);
    EXPECT_EQ(w.PendingHost, want[i].pending);
    EXPECT_EQ(w.ConnectAction, want[i].action);
    EXPECT_EQ(w.Remote, want[i].remote);
  }
  EXPECT_EQ(res.Widgets[4].Rows.size(), 1u);
}

TEST(Resolver, OneVaultReadPerResolution) {
  auto vault = std::make_shared<FakeVault>();
  vault->notes = {makeNote("a.md", "- [ ] one\n", {{"tags", {"x"}}}), makeNote("b.md")};
  std::vector<std::string> blocks;
  const char* kinds[] = {"vault.notes", "vault.tags", "vault.checklist"};
  for (int i = 0; i < 9; ++i) {
    // The kinds rotate: w0, w3 and w6 read notes, w1, w4 and w7 tags, w2, w5 and w8 checklists.
    // Nine widgets of three kinds must share one read.
    blocks.push_back("id: w" + std::to_string(i) + "\ntype: table\ncolumns: [path]\nsource:\n  kind: " + kinds[i % 3]);
  }
  Resolver r;
  r.Vault = vault;
  const ResolveResult res = r.Resolve(Context::Background(), board(blocks), "D.md");
  EXPECT_EQ(vault->calls, 1);
  for (const WidgetResult& w : res.Widgets) EXPECT_EQ(w.Error, "") << w.ID;

  // A failed read reaches every widget with its cause still reachable.
  vault->calls = 0;
  vault->hook = [](const Context&) -> Result<std::vector<Note>> {
    // Carries two things to find after wrapping: the sentinel, and a typed detail whose action
    // must arrive in ConnectAction.
    return Error(kDiskGone).WithDetail(ConnectionError{"connect_vault", "disk gone"});
  };
  SourceTable table = sourceTable();
  // Atomic because the builder runs on a resolver task, not necessarily on the test's thread.
  std::atomic<int> foundByIdentity{0};
  table["google.tasks"] = [&](resolveRun& run, const Context&, const Source&) -> Result<Built> {
    // Asks the run twice; both calls must return the stored failure, and the call count below
    // confirms that no second read took place.
    if (!run.vaultNotes() && run.vaultNotes().error().Is(kDiskGone)) ++foundByIdentity;
    return Built{};
  };
  // The tenth block. The final loop covers only the nine vault widgets, since the probe itself
  // succeeds with no rows.
  blocks.push_back("id: probe\ntype: tasks\nsource:\n  kind: google.tasks");
  const ResolveResult failed = resolveWith(r, Context::Background(), board(blocks), "D.md", table);
  EXPECT_EQ(vault->calls, 1);
  EXPECT_EQ(foundByIdentity, 1);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(failed.Widgets[i].Error, "could not read the vault: disk gone");
    EXPECT_EQ(failed.Widgets[i].ConnectAction, "connect_vault");
  }
}

TEST(Resolver, ResultShapes) {
  Resolver r;
  auto empty = r.Resolve(Context::Background(), board({}), "D.md");
  EXPECT_EQ(Json(empty)["widgets"], Json::array());
  EXPECT_EQ(Json(empty)["dashboard"]["title"], "Test");

  // No port is set, so these results come from absent readers, a parse error or a widget that
  // needs no reader.
  const ResolveResult res = r.Resolve(
      Context::Background(),
      board({"id: note\ntype: text\nmarkdown: hi", "id: bad\ntype: nope", imageBlock(2, "x.png"),
             "id: agenda\ntype: agenda\nsource:\n  kind: agenda.today",
             "id: tasks\ntype: tasks\nsource:\n  kind: google.tasks", "id: r\ntype: list\nsource:\n  kind: reminders"}),
      "D.md");
  const Json j = res;
  // Compared as a whole object, so a false flag or an empty text that was written out would fail
  // here.
  EXPECT_EQ(j["widgets"][0], Json::parse(R"({"id":"note","rows":[]})"));
  EXPECT_EQ(j["widgets"][1]["error"], "widget \"bad\": unknown widget type \"nope\"");
  EXPECT_EQ(j["widgets"][2], Json::parse(R"({"id":"img-2","rows":[],"error":"images are not available"})"));
  // Without a calendar or reminders the agenda is empty, not failed.
  EXPECT_EQ(j["widgets"][3], Json::parse(R"({"id":"agenda","rows":[],"remote":true})"));
  // The flag follows from the source kind, so it is set even though no reader was there to call.
  EXPECT_EQ(j["widgets"][4]["remote"], true);
  EXPECT_EQ(j["widgets"][5]["error"], "reminders are not available");
}

// Which notes a vault widget selects, and the protected flags they raise.
TEST(Resolver, SelectionAndProtectedFlags) {
  // Noon on 20 May 2024 fixes the ranges: 19 May lies within 7d, while 1 May is 19 days back,
  // outside 7d but inside 30d.
  const Now now = localNow("Europe/Berlin", date::local_days{date::year(2024) / 5 / 20} + 12h);
  auto dated = [](std::string path, const char* date, bool encrypted, bool sensitive) {
    Note n = makeNote(std::move(path), "body", {{"date", date}});
    n.Encrypted = encrypted;
    n.Sensitive = sensitive;
    return n;
  };
  struct Case {
    const char* name;
    std::vector<Note> notes;
    std::string source;
    std::string override;
    std::vector<std::string> paths;
    bool encrypted, sensitive;
  };
  const std::string notes7 = "kind: vault.notes\n  range: 7d";
  // The encrypted column means protected in either way: the second case has a note with only
  // Sensitive set and expects both flags. Paths are expected in path order, so z.md and m.md come
  // out as m.md, z.md. With "30x" the source keeps its own 7d, which leaves the note of 1 May out.
  const Case cases[] = {
      {"one encrypted note",
       {dated("a.md", "2024-05-19", true, false), dated("b.md", "2024-05-19", false, false)},
       notes7,
       "",
       {"a.md", "b.md"},
       true,
       false},
      {"one health-sensitive note", {dated("a.md", "2024-05-19", false, true)}, notes7, "", {"a.md"}, true, true},
      {"an override pulls in a sensitive note the own range leaves out",
       {dated("old.md", "2024-05-01", false, true), dated("new.md", "2024-05-19", false, false)},
       notes7,
       "30d",
       {"new.md", "old.md"},
       true,
       false},
      {"an invalid override is ignored",
       {dated("old.md", "2024-05-01", false, false)},
       notes7,
       "30x",
       {},
       false,
       false},
      {"tags have no range, so an override leaves them be",
       {makeNote("old.md", "", {{"date", "2024-01-01"}, {"tags", {"x"}}})},
       "kind: vault.tags",
       "7d",
       {"x"},
       false,
       false},
      {"the dashboard itself and dot folders",
       {dated("D.md", "2024-05-19", false, false), dated(".trash/x.md", "2024-05-19", false, false),
        dated("a/.hidden/y.md", "2024-05-19", false, false), dated("a\\.win\\z.md", "2024-05-19", false, false),
        dated("z.md", "2024-05-19", false, false), dated("m.md", "2024-05-19", false, false)},
       notes7,
       "",
       {"m.md", "z.md"},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto vault = std::make_shared<FakeVault>();
    vault->notes = c.notes;
    Resolver r;
    r.Vault = vault;
    r.Now = [now] { return now; };
    r.RangeOverride = c.override;
    const ResolveResult res = r.Resolve(Context::Background(),
                                        board({"id: w\ntype: table\ncolumns: [path]\nsource:\n  " + c.source}), "D.md");
    const WidgetResult& w = res.Widgets[0];
    EXPECT_EQ(w.Error, "");
    std::vector<std::string> keys;  // the paths, or the tags of a tag source
    // Rows of vault.tags are keyed by tag and those of vault.notes by path, so one expected list
    // serves both.
    for (const Row& row : w.Rows) keys.push_back(row.contains("tag") ? row["tag"] : row["path"]);
    EXPECT_EQ(keys, c.paths);
    EXPECT_EQ(w.Encrypted, c.encrypted);
    EXPECT_EQ(w.Sensitive, c.sensitive);
  }

  // The override replaces a range only where the kind has one.
  Resolver r;
  r.RangeOverride = "30d";
  // effectiveSource needs only the override and the source it is given, so the run has no ports
  // and nothing is resolved.
  resolveRun run(r, Dashboard{}, "D.md", now, Context::Background());
  Source notes;
  notes.Kind = "vault.notes";
  notes.Range = "7d";
  EXPECT_EQ(run.effectiveSource(notes).Range, "30d");
  Source sheets;
  sheets.Kind = "google.sheets";
  sheets.Range = "A1:B2";
  EXPECT_EQ(run.effectiveSource(sheets).Range, "A1:B2");
  Source tags;
  tags.Kind = "vault.tags";
  EXPECT_EQ(run.effectiveSource(tags).Range, "");
  Source health;
  health.Kind = "health.daily";
  // The source had no range of its own; the override fills it in because the kind accepts one.
  EXPECT_EQ(run.effectiveSource(health).Range, "30d");
}

}  // namespace
}  // namespace zz::dashboard
