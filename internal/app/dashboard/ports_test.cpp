// The application's reader ports of dashboards and the resolve operations.
#include "internal/app/dashboard/ports.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

#include "internal/app/dashboard/dashboards_test_support.h"
#include "internal/bridge/bridge.h"
#include "internal/dashboard/image.h"
#include "internal/googlehttp/test_support.h"
#include "internal/macreminders/testing/fake_client.h"
#include "tests/fake_google/fake_google.h"

namespace zz::app {
namespace {

using namespace dashtest;
using namespace std::string_literals;

const Context kCtx = Context::Background();

// Runs the real Google clients against a fake server over HTTP. The peers capture this, so the
// fixture must stay where it was built, and they read its fields at call time, so a test can flip
// connected without setting the peers again.
struct GoogleFixture : Fixture {
  fake_google::FakeGoogle fake;
  std::shared_ptr<googletasks::Service> tasks;
  std::shared_ptr<googlecalendar::Service> calendar;
  bool connected = true;

  GoogleFixture() {
    // The server has to run before its token and base address are used below.
    EXPECT_TRUE(fake.Start());
    auto auth = std::make_shared<googlehttp::testing::BearerProvider>(fake.GrantToken());
    tasks = std::make_shared<googletasks::Service>(auth, fake.BaseURL() + "/tasks/v1");
    calendar = std::make_shared<googlecalendar::Service>(auth, fake.BaseURL() + "/calendar/v3");
    DashboardPeers p;
    p.googleTasks = [this] { return tasks; };
    p.googleCalendar = [this] { return calendar; };
    p.googleConnected = [this] { return connected; };
    api.setPeers(std::move(p));
  }
  // Counts by part of the path, so "/tasks" also matches the listing of task lists, whose path
  // starts with /tasks/v1. Tests compare counts before and after a step rather than expect a
  // total.
  std::size_t requests(std::string_view pathPart) {
    std::size_t n = 0;
    for (const Json& r : fake.Requests()) {
      if (r.value("path", "").find(pathPart) != std::string::npos) ++n;
    }
    return n;
  }
  // Puts each task into one string, such as "Milk@home~2026-06-11", with the part from the tilde
  // on left out when there is no due date. A failed read fails the test and gives an empty list.
  std::vector<std::string> titles(const std::string& list, const std::string& reason = "open") {
    auto got = appDashboardGoogleTasks(api, reason)->GoogleTasks(kCtx, list);
    EXPECT_TRUE(got) << got.error().Message();
    std::vector<std::string> out;
    if (got) {
      for (const auto& t : *got) out.push_back(t.Title + "@" + t.ListID + (t.Due.empty() ? "" : "~" + t.Due));
    }
    return out;
  }
};

// The ids and titles are chosen to differ in text, so each lookup shows by which of the two the
// list was found.
TEST(GoogleTasksPort, FindsTheListByIdTitleOrFirst) {
  GoogleFixture f;
  ASSERT_TRUE(f.fake.Seed({{"taskLists",
                            {{{"id", "home"},
                              {"title", "Home"},
                              {"tasks", {{{"id", "1"}, {"title", "Milk"}, {"due", "2026-06-11T00:00:00.000Z"}}}}},
                             {{"id", "work"},
                              {"title", "Work Items"},
                              {"tasks", {{{"id", "2"}, {"title", "Report"}, {"status", "completed"}}}}}}}}));
  // A blank request takes the first list, and the due time is cut to its date.
  EXPECT_EQ(f.titles(""), std::vector<std::string>{"Milk@home~2026-06-11"});
  // The surrounding spaces and the case are ignored, but the task carries the list's id, not the
  // title.
  EXPECT_EQ(f.titles("  work items "), std::vector<std::string>{"Report@work"});
  EXPECT_EQ(f.titles("work"), std::vector<std::string>{"Report@work"});
  // A name that matches nothing is asked for as an id.
  auto unknown = appDashboardGoogleTasks(f.api, "open")->GoogleTasks(kCtx, "Errands");
  EXPECT_FALSE(unknown);
  // The failure alone could come from the lookup; the one request on this path shows that the text
  // went out as an id.
  EXPECT_EQ(f.requests("/lists/Errands/tasks"), 1u);

  f.connected = false;
  auto off = appDashboardGoogleTasks(f.api, "open")->GoogleTasks(kCtx, "");
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().Message(), "not connected to Google Tasks");
  EXPECT_EQ(off.error().As<dashboard::ConnectionError>()->Action, "connect_google");
}

// The account changes behind the cache, so each expectation tells a stored answer from a fresh
// one.
TEST(GoogleTasksPort, NoListsIsEmptyAndNotKept) {
  GoogleFixture f;
  ASSERT_TRUE(f.fake.Seed({{"taskLists", Json::array()}}));
  EXPECT_TRUE(f.titles("", "open").empty());
  ASSERT_TRUE(
      f.fake.Seed({{"taskLists", {{{"id", "l"}, {"title", "L"}, {"tasks", {{{"id", "1"}, {"title", "New"}}}}}}}}));
  // Nothing was cached, so a change notice asks the service.
  EXPECT_EQ(f.titles("", "fs_event"), std::vector<std::string>{"New@l"});
  // Now it was: the same notice takes the stored answer.
  ASSERT_TRUE(f.fake.Seed({{"taskLists", Json::array()}}));
  // The account is empty by now, so this task can only come from the cache.
  EXPECT_EQ(f.titles("", "fs_event"), std::vector<std::string>{"New@l"});
  // A timer goes past the stored answer and sees the emptied account.
  EXPECT_TRUE(f.titles("", "timer").empty());
}

// One event has only dates. The other has both a date and a date-time at its start, so it shows
// which of them wins.
TEST(GoogleCalendarPort, AllDayAndTimedEvents) {
  GoogleFixture f;
  ASSERT_TRUE(f.fake.Seed({{"calendars",
                            {{{"id", "primary"},
                              {"primary", true},
                              {"events",
                               {{{"id", "day"},
                                 {"summary", "Holiday"},
                                 {"start", {{"date", "2026-06-10"}}},
                                 {"end", {{"date", "2026-06-11"}}}},
                                {{"id", "both"},
                                 {"summary", "Call"},
                                 {"location", "Room 4"},
                                 {"start", {{"date", "2026-06-10"}, {"dateTime", "2026-06-10T09:30:00+02:00"}}},
                                 {"end", {{"dateTime", "2026-06-10T10:00:00+02:00"}}}}}}}}}}));
  const SysTime from = date::sys_days(date::year(2026) / 6 / 9), to = date::sys_days(date::year(2026) / 6 / 12);
  // A calendar name of blanks stands for "primary", and the events below carry that id.
  auto got = appDashboardGoogleCalendar(f.api, "open")->GoogleEvents(kCtx, " ", from, to);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  // Events are picked by id, so the test does not depend on the order in which the server gives
  // them.
  const auto& day = (*got)[0].ID == "day" ? (*got)[0] : (*got)[1];
  const auto& call = (*got)[0].ID == "day" ? (*got)[1] : (*got)[0];
  EXPECT_TRUE(day.AllDay);
  EXPECT_EQ(day.Start.instant, date::sys_days(date::year(2026) / 6 / 10));
  EXPECT_EQ(day.Calendar, "primary");
  EXPECT_FALSE(call.AllDay);
  // The offset survives the conversion: the instant is 07:30 UTC, yet it is written as
  // 09:30+02:00.
  EXPECT_EQ(dashboard::timeText(call.Start), "2026-06-10T09:30:00+02:00");
  EXPECT_EQ(call.Location, "Room 4");
}

TEST(ServicePorts, SheetsAndAppleReminders) {
  Fixture f;
  int reads = 0;
  auto apple = std::make_shared<macreminders::testing::FakeClient>([] { return SysTime{}; });
  apple->Put("Inbox", {"r1", "", "Call", "", false, std::nullopt, {}});
  apple->AddList("Later");
  DashboardPeers p;
  p.googleConnected = [] { return true; };
  p.googleSheetRange = [&](const Context&, const std::string& id, const std::string& sheet,
                           const std::string& range) -> Result<std::vector<std::vector<std::string>>> {
    ++reads;
    // Echoes its arguments as cells, which shows that id, sheet and range arrive in the right
    // order.
    return std::vector<std::vector<std::string>>{{id, sheet, range}};
  };
  // The api gets a copy of the peers, so adding the Apple client to p later has no effect until
  // setPeers is called again.
  f.api.setPeers(p);
  EXPECT_EQ(appDashboardAppleReminders(f.api, "open")->AppleReminders(kCtx, "").error().Message(),
            "local Apple Reminders is not available");
  p.appleReminders = [apple] { return apple; };
  f.api.setPeers(p);

  auto cells = appDashboardGoogleSheets(f.api, "open")->GoogleSheetRows(kCtx, "s1", "Sheet1", "A1:B2");
  ASSERT_TRUE(cells);
  EXPECT_EQ((*cells)[0], (std::vector<std::string>{"s1", "Sheet1", "A1:B2"}));
  // Asks for the same range after a file change; the count of one read below proves that the
  // stored cells served it.
  EXPECT_TRUE(appDashboardGoogleSheets(f.api, "fs_event")->GoogleSheetRows(kCtx, "s1", "Sheet1", "A1:B2"));
  EXPECT_EQ(reads, 1);

  auto first = appDashboardAppleReminders(f.api, "open")->AppleReminders(kCtx, "");
  ASSERT_TRUE(first);
  // The log is compared whole: a blank list costs one listing and then reads the first list only,
  // although "Later" exists too.
  EXPECT_EQ(apple->Calls(), (std::vector<std::string>{"ListLists", "ListReminders Inbox"}));
  EXPECT_EQ((*first)[0].List, "Inbox");
  EXPECT_FALSE((*first)[0].HasDue);
  apple->RefusePermission();
  // Another list under the reason "open", so nothing stored can answer in place of the refusing
  // client.
  auto refused = appDashboardAppleReminders(f.api, "open")->AppleReminders(kCtx, "Later");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().As<dashboard::ConnectionError>()->Action, "connect_apple_reminders");
  EXPECT_EQ(refused.error().Message(), macreminders::ErrNotAuthorized.text);
}

// Goes through the gates in the order a request meets them: allow list, approval, cache, and at
// last the switch. The steps build on each other, since the body numbers count the fetches that
// passed the check so far.
TEST(WebPort, SwitchAllowListApprovalAndCache) {
  Fixture f;
  f.write("Boards/news.md", board({"id: w\ntype: list\nsource:\n  kind: web.json\n  url: https://feed.test/x"},
                                  "dashboard:\n  allowHosts: [feed.test]\n"));
  bool on = true;
  int fetches = 0;
  DashboardPeers p;
  p.webSourcesEnabled = [&] { return on; };
  p.fetch = [&](const Context&, const std::string& url, const dashboard::HostCheckFunc& check) -> Result<std::string> {
    // A replacement fetch must call the check itself. The counter moves only after it passes, so
    // the refused attempts below leave the first body numbered 1.
    TRY(check(url.find("other.test") != std::string::npos ? "other.test" : "feed.test"));
    return "body " + std::to_string(++fetches);
  };
  f.api.setPeers(p);
  const std::vector<std::string> allow = {"feed.test"};
  // With the reason "fs_event" a stored body may serve. The one adapter is used to the end, so
  // later changes of switch and approval must reach it without rebuilding.
  auto web = appDashboardWeb(f.api, "fs_event");

  auto outside = web->FetchWeb(kCtx, "Boards/news.md", allow, "https://other.test/x");
  EXPECT_EQ(outside.error().Message(), "host \"other.test\" is not in dashboard.allowHosts");
  // The host is on the allow list now but not yet approved, which gives an error that names the
  // host to approve.
  auto pending = web->FetchWeb(kCtx, "Boards/news.md", allow, "https://feed.test/x");
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().As<dashboard::HostApprovalError>()->HostPort, "feed.test");

  ASSERT_TRUE(f.hosts.DashboardApproveHost("Boards/news.md", "feed.test", true));
  EXPECT_EQ(*web->FetchWeb(kCtx, "Boards/news.md", allow, "https://feed.test/x"), "body 1");
  // The same number again means that no second fetch ran.
  EXPECT_EQ(*web->FetchWeb(kCtx, "Boards/news.md", allow, "https://feed.test/x"), "body 1");
  // Withdrawn and approved again: the generation moved, the body is read anew.
  ASSERT_TRUE(f.hosts.DashboardApproveHost("Boards/news.md", "feed.test", false));
  ASSERT_TRUE(f.hosts.DashboardApproveHost("Boards/news.md", "feed.test", true));
  EXPECT_EQ(*web->FetchWeb(kCtx, "Boards/news.md", allow, "https://feed.test/x"), "body 2");

  // Switched off after the resolver was built: the port itself refuses.
  on = false;
  // A body for this very address is stored at this point, so the refusal also shows that the
  // switch is tested ahead of the cache.
  auto off = web->FetchWeb(kCtx, "Boards/news.md", allow, "https://feed.test/x");
  EXPECT_EQ(off.error().As<dashboard::ConnectionError>()->Action, "enable_web_sources");
  EXPECT_EQ(off.error().Message(), "web sources are disabled (Settings → Integrations)");
}

TEST(ImagesPort, ReadsBesideTheDashboard) {
  Fixture f;
  // The s suffix makes a string of all 14 bytes; built from a plain literal, it would end at the
  // first zero byte, after 7.
  const std::string gif = "GIF89a\x01\x00\x01\x00\x00\x00\x00;"s;
  // The percent sign is part of the file's name on disk, so the path must be taken as written and
  // not decoded to a space.
  f.write("Boards/my%20pic.gif", gif);
  f.write("Boards/pic.gif", gif);
  f.write("Other/pic.gif", gif);
  auto images = appDashboardImages(f.api);
  auto escaped = images->Image(kCtx, "Boards/a.md", "my%20pic.gif");
  ASSERT_TRUE(escaped) << escaped.error().Message();
  const std::size_t entries = dashboard::processImageCache().entries();
  // A different file in another folder with the same bytes: the equal url and the unchanged number
  // of entries show that the image cache goes by content.
  auto again = images->Image(kCtx, "Other/b.md", "pic.gif");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->url(), escaped->url());
  EXPECT_EQ(dashboard::processImageCache().entries(), entries);
  EXPECT_EQ(images->Image(kCtx, "Boards/a.md", "missing.gif").error().Message(), "image not found");
  // From Boards the first step up reaches the vault's root and the second one leaves it.
  EXPECT_EQ(images->Image(kCtx, "Boards/a.md", "../../x.gif").error().Message(),
            "image path must be a relative path inside the vault");
  // The dashboard lies at the root here, so the image path alone leads into the protected folder.
  EXPECT_EQ(images->Image(kCtx, "a.md", ".zedizedu/x.gif").error().Message(),
            "path is inside a protected vault directory (.keys or .zedizedu)");
  // Nothing ever writes to this FIFO, so an open that blocks would hang the test instead of
  // failing it.
  ASSERT_EQ(::mkfifo(f.abs("Boards/fifo.png").c_str(), 0600), 0);
  EXPECT_EQ(images->Image(kCtx, "Boards/a.md", "fifo.png").error().Message(), "image path is not a file");
}

// Each of the three private notes is private in its own way. The assistant's view loses e.md and
// s.md by leaving includeEncrypted off, and health-log.md by the filter on the text.
TEST(VaultPort, TheAssistantsViewLeavesOutPrivateNotes) {
  Fixture f;
  f.write("a.md", "plain");
  f.write("health-log.md", "---\ntype: health-log\nsource: apple-health\ndate: 2026-06-01\n---\n# Health log\n");
  f.write("s.md", "---\nsensitivity: health\n---\n");
  f.write("e.md", FakeCrypto::seal("secret"));
  // With the passphrase set the sealed note can be read, so its absence from the assistant's view
  // is a choice and not a failed decryption.
  f.files.SetPassphrase("pw");
  auto paths = [](Result<dashboard::NoteSnapshot> notes) {
    std::vector<std::string> out;
    // The first star opens the Result and the second the snapshot it holds.
    for (const auto& n : **notes) out.push_back(n.Path);
    return out;
  };
  EXPECT_EQ(paths(appDashboardVault(f.api, true)->Notes(kCtx)),
            (std::vector<std::string>{"a.md", "e.md", "health-log.md", "s.md"}));
  EXPECT_EQ(paths(dashboardAIVault(f.api)->Notes(kCtx)), std::vector<std::string>{"a.md"});
}

// Resolves through the api instead of a single port, so the checks of arguments and the reason's
// way down to the cache are covered together.
TEST(Resolve, ReasonsRangesAndPaths) {
  GoogleFixture f;
  ASSERT_TRUE(
      f.fake.Seed({{"taskLists", {{{"id", "l"}, {"title", "L"}, {"tasks", {{{"id", "1"}, {"title", "A"}}}}}}}}));
  f.write("Boards/b.md", board({"id: t\ntype: list\nsource:\n  kind: google.tasks",
                                "id: w\ntype: list\nsource:\n  kind: web.rss\n  url: https://feed.test/rss"}));
  struct Case {
    const char* path;
    const char* reason;
    const char* range;
    const char* err;
  };
  const Case cases[] = {
      {"Boards/b.md", "Manual", "", "resolve reason must be open, manual, timer or fs_event"},
      {"Boards/b.md", "open", "0d", "range override must be empty, today, yesterday or a window such as 7d or 30d"},
      {"Boards/b.md", "open", "10000d", "range override must be empty, today, yesterday or a window such as 7d or 30d"},
      {"../b.md", "open", "", "path is outside the vault"},
      {".zedizedu/b.md", "open", "", "path is inside a protected vault directory (.keys or .zedizedu)"},
  };
  for (const Case& c : cases) {
    auto r = f.api.DashboardResolveRange(Context::Background(), c.path, c.reason, c.range);
    ASSERT_FALSE(r) << c.path << c.reason << c.range;
    // The message is compared whole, so each case also pins which of the checks refused it.
    EXPECT_EQ(r.error().Message(), c.err);
  }
  // An absolute path inside the vault is taken like a relative one, and the spaces around the
  // range do no harm.
  auto r = f.api.DashboardResolveRange(Context::Background(), f.abs("Boards/b.md").string(), "open", " 30d ");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Widgets[0].Rows.size(), 1u);
  // The fixture sets no switch for web sources, which counts as off. That widget alone asks for
  // the connect step, while its neighbour still gets its row.
  EXPECT_EQ(r->Widgets[1].ConnectAction, "enable_web_sources");

  // Taken after the first resolve, which has filled the cache that the next one relies on.
  const std::size_t before = f.requests("/tasks");
  ASSERT_TRUE(f.api.DashboardResolve(Context::Background(), "Boards/b.md", "fs_event"));
  EXPECT_EQ(f.requests("/tasks"), before);  // the stored answer
  ASSERT_TRUE(f.api.DashboardResolve(Context::Background(), "Boards/b.md", "manual"));
  EXPECT_GT(f.requests("/tasks"), before);
}

// A web source's server on loopback that takes the connection and never
// says a word.
class SilentServer {
 public:
  // The port is left at zero for the system to pick a free one, and getsockname then tells which
  // it was.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The kernel completes a client's connection as soon as the socket listens, even before accept
    // is called.
    EXPECT_EQ(::listen(fd_, 4), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() {
    for (int c : conns_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }
  // True once a client connected, within the wait.
  bool connected(std::chrono::milliseconds within) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout gives 0 and a failure -1, and both count as not connected.
    if (::poll(&p, 1, static_cast<int>(within.count())) != 1) return false;
    // The accepted socket is kept open until the destructor; closing it would end the client's
    // read, and the server would no longer be silent.
    conns_.push_back(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> conns_;
};

// Quitting cancels the background context that every bound call's context
// derives from: a resolve waiting on a web source that never answers ends
// then, as cancelled, and not when the fetch's own 10 s run out.
TEST(Resolve, QuittingEndsAResolveThatWaitsOnAWebSource) {
  Fixture f;
  f.write("Boards/news.md", board({"id: w\ntype: list\nsource:\n  kind: web.json\n  url: https://feed.test/x"},
                                  "dashboard:\n  allowHosts: [feed.test]\n"));
  SilentServer silent;
  // Set by the fetch on another thread and read at the end of the test. A promise takes one value
  // only, so this test has room for a single fetch.
  std::promise<std::string> fetchEnded;  // how the fetch's own context ended
  DashboardPeers p;
  p.webSourcesEnabled = [] { return true; };
  p.fetch = [port = silent.port(), &fetchEnded](const Context& ctx, const std::string& url,
                                                const dashboard::HostCheckFunc& check) {
    dashboard::fetchOptions o;
    // The name resolves without any DNS request, and the dial below ignores that address and goes
    // to the silent server's port.
    o.lookup = [](const Context&, const std::string&) -> Result<std::vector<base::IPAddr>> {
      return std::vector<base::IPAddr>{base::IPAddr::V4(127, 0, 0, 2)};
    };
    // Admits every address, so the policy does not stop the fetch before it dials.
    o.addressPolicy = [](const base::IPAddr&) -> Result<> { return {}; };
    o.dial = [port](const std::string&, int) -> Result<std::pair<std::string, int>> {
      return std::pair<std::string, int>{"127.0.0.1", port};
    };
    auto body = dashboard::fetchHTTPSWith(ctx, url, check, o);
    // Read right after the fetch returns, which tells a cancelled context from a fetch that gave
    // up by itself.
    const auto err = ctx.Err();
    fetchEnded.set_value(err ? err->Message() : "not ended");
    return body;
  };
  f.api.setPeers(p);
  ASSERT_TRUE(f.hosts.DashboardApproveHost("Boards/news.md", "feed.test", true));

  // Starts the host's background context, which the bridge hands to its calls and which is
  // cancelled further down.
  HostControl(f.host).begin(Context::Background());
  bridge::Bridge b;
  b.SetContext([&] { return f.host.backgroundContext(); });
  b.Add("App").with(f.api).bind("DashboardResolve", &DashboardsApi::DashboardResolve);
  // The call blocks until the resolve ends, so it needs a thread of its own. The future is
  // declared after everything the call uses: should an assertion leave early, its destructor waits
  // for the thread before those are destroyed.
  auto answer =
      std::async(std::launch::async, [&] { return b.CallNow("App", "DashboardResolve", {"Boards/news.md", "open"}); });
  // Waiting for the connection makes sure that the cancellation meets a fetch under way and not
  // one that has yet to start.
  ASSERT_TRUE(silent.connected(std::chrono::seconds(20)));
  HostControl(f.host).cancelBackground();
  // A hang check only: the call ends well before the fetch's budget would.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(8)), std::future_status::ready);
  auto r = answer.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "context canceled");
  // The fetch itself was cancelled, not left to a budget of its own.
  EXPECT_EQ(fetchEnded.get_future().get(), "context canceled");
}

}  // namespace
}  // namespace zz::app
