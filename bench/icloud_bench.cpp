// Figures of the iCloud CalDAV discovery against radicale:
//   - ListReminderLists over 50 collections (target: at most 30 ms beyond
//     the server's own time);
//   - the same three requests (principal, home set, depth-1 listing) made
//     with curl in the same run, each with its own time_total summed: what
//     the server and the connection cost without our client.
//   - ListReminders of a list of 2,000 VTODOs (targets: the client's own
//     work, XML and iCalendar, at most 40 ms; the whole call at most 1.2×
//     curl's time for the same REPORT in the same run);
//   - that client-side work alone, over the REPORT's answer read once;
//   - curl making that REPORT twice over: as sent by default, and with
//     --compressed, which asks for the answer compressed as our HTTP client
//     does (radicale then gzips the 2,000 objects; the same request).
// The credentials are kept in memory: the keychain is not what is measured.

#include <stdio.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "internal/icloud/events.h"
#include "internal/icloud/service.h"
#include "internal/icloud/testing/peers.h"
#include "platform/secret_store.h"

namespace {

namespace ic = zz::icloud;

constexpr char kUser[] = "alice@example.com";
constexpr char kPassword[] = "bench-pw";

struct Radicale {
  std::unique_ptr<ic::testing::CalDAVPeer> peer;
  std::shared_ptr<ic::Service> svc;
};

Radicale& radicale() {
  static Radicale r = [] {
    Radicale made;
    auto p = ic::testing::startRadicale({{kUser, kPassword}});
    if (!p) {
      fmt::print(stderr, "icloud_bench: {}\n", p.error().Message());
      std::exit(1);
    }
    made.peer = std::move(*p);
    for (int i = 0; i < 50; ++i) {
      auto ok = made.peer->mkcalendar(kUser, kPassword, fmt::format("/{}/list-{:02}/", kUser, i),
                                      fmt::format("List {}", i), i % 2 ? std::vector<std::string>{"VTODO"}
                                                                        : std::vector<std::string>{"VEVENT", "VTODO"});
      if (!ok) {
        fmt::print(stderr, "icloud_bench: {}\n", ok.error().Message());
        std::exit(1);
      }
    }
    made.svc = ic::NewService(std::make_shared<zz::platform::MemorySecretStore>(), zz::platform::NewHttpClient(),
                              made.peer->base() + "/");
    if (auto c = made.svc->Connect(zz::Context::Background(), kUser, kPassword); !c) {
      fmt::print(stderr, "icloud_bench: {}\n", c.error().Message());
      std::exit(1);
    }
    return made;
  }();
  return r;
}

void BM_ListReminderLists50(benchmark::State& state) {
  auto& r = radicale();
  for (auto _ : state) {
    auto lists = r.svc->ListReminderLists(zz::Context::Background());
    if (!lists || lists->size() != 50) state.SkipWithError("the listing failed");
    benchmark::DoNotOptimize(lists);
  }
}
BENCHMARK(BM_ListReminderLists50)->Unit(benchmark::kMillisecond);

// The three requests in one curl run (one connection), timed by curl.
void BM_CurlSameThreeRequests(benchmark::State& state) {
  auto& r = radicale();
  const std::string base = r.peer->base();
  auto one = [&](const std::string& path, const char* depth, const std::string& props) {
    return fmt::format(
        "-s -o /dev/null -w '%{{time_total}}\\n' -u '{}:{}' -X PROPFIND -H 'Depth: {}' "
        "-H 'Content-Type: application/xml; charset=utf-8' --data-binary '<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop>{}</d:prop></d:propfind>' '{}{}'",
        kUser, kPassword, depth, props, base, path);
  };
  const std::string home = "/alice%40example.com/";
  const std::string cmd = "curl " + one("/", "0", "<d:current-user-principal/>") + " --next " +
                          one(home, "0", "<c:calendar-home-set/>") + " --next " +
                          one(home, "1",
                              "<d:resourcetype/><d:displayname/><c:calendar-description/><c:max-resource-size/>"
                              "<c:supported-calendar-component-set/>");
  for (auto _ : state) {
    double total = 0;
    int n = 0;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      double v = 0;
      while (fscanf(p, "%lf", &v) == 1) {
        total += v;
        ++n;
      }
      pclose(p);
    }
    if (n != 3) state.SkipWithError("curl did not time three requests");
    state.SetIterationTime(total);
  }
}
BENCHMARK(BM_CurlSameThreeRequests)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int kReminders = 2000;
const std::string kListPath = fmt::format("/{}/groceries/", kUser);

// The list of 2,000 reminders, made once per run.
void fillReminders() {
  static bool done = [] {
    auto& r = radicale();
    if (auto ok = r.peer->mkcalendar(kUser, kPassword, kListPath, "Groceries", {"VTODO"}); !ok) {
      fmt::print(stderr, "icloud_bench: {}\n", ok.error().Message());
      std::exit(1);
    }
    for (int i = 0; i < kReminders; ++i) {
      zz::platform::HttpRequest req;
      req.method = "PUT";
      req.url = fmt::format("{}item-{:04}.ics", kListPath, i);
      req.headers = {{"Content-Type", "text/calendar; charset=utf-8"}};
      req.body = fmt::format(
          "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VTODO\r\nUID:item-{0:04}\r\n"
          "DTSTAMP:20240401T000000Z\r\nSUMMARY:Item number {0} of the weekly shopping\r\n"
          "DESCRIPTION:Notes for item {0}\\, with an escape\r\nDUE:20240502T160000Z\r\nSTATUS:{1}\r\n"
          "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT1H\r\nEND:VALARM\r\nEND:VTODO\r\nEND:VCALENDAR\r\n",
          i, i % 3 ? "NEEDS-ACTION" : "COMPLETED");
      auto resp = r.peer->request(kUser, kPassword, req);
      if (!resp || resp->status >= 300) {
        fmt::print(stderr, "icloud_bench: PUT {} failed\n", req.url);
        std::exit(1);
      }
    }
    return true;
  }();
  (void)done;
}

void BM_ListReminders2000(benchmark::State& state) {
  auto& r = radicale();
  fillReminders();
  for (auto _ : state) {
    auto listed = r.svc->ListReminders(zz::Context::Background(), kListPath);
    if (!listed || listed->size() != kReminders) state.SkipWithError("the listing failed");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListReminders2000)->Unit(benchmark::kMillisecond);

// The XML and iCalendar work of that listing, on the answer read once.
void BM_ListReminders2000ClientWork(benchmark::State& state) {
  auto& r = radicale();
  fillReminders();
  zz::platform::HttpRequest req;
  req.method = "REPORT";
  req.url = kListPath;
  req.headers = {{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}};
  req.body = ic::calendarQuery("VTODO");
  auto resp = r.peer->request(kUser, kPassword, req);
  if (!resp || resp->status != 207) {
    state.SkipWithError("the REPORT failed");
    return;
  }
  for (auto _ : state) {
    auto found = ic::parseMultistatus(resp->body);
    auto objects = ic::objectsOf(std::move(*found));
    auto reminders = ic::remindersOf(*objects);
    if (reminders.size() != kReminders) state.SkipWithError("the answer lost reminders");
    benchmark::DoNotOptimize(reminders);
  }
}
BENCHMARK(BM_ListReminders2000ClientWork)->Unit(benchmark::kMillisecond);

// The same REPORT made by curl, timed by curl; `flags` are curl's own
// further options.
void curlReport(benchmark::State& state, const char* flags) {
  auto& r = radicale();
  fillReminders();
  const std::string cmd = fmt::format(
      "curl -s {} -o /dev/null -w '%{{time_total}}\\n' -u '{}:{}' -X REPORT -H 'Depth: 1' "
      "-H 'Content-Type: application/xml; charset=utf-8' --data-binary '{}' '{}/alice%40example.com/groceries/'",
      flags, kUser, kPassword, ic::calendarQuery("VTODO"), r.peer->base());
  for (auto _ : state) {
    double v = 0;
    int n = 0;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      n = fscanf(p, "%lf", &v);
      pclose(p);
    }
    if (n != 1) state.SkipWithError("curl did not time the REPORT");
    state.SetIterationTime(v);
  }
}

void BM_CurlSameReport(benchmark::State& state) { curlReport(state, ""); }
BENCHMARK(BM_CurlSameReport)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CurlSameReportCompressed(benchmark::State& state) { curlReport(state, "--compressed"); }
BENCHMARK(BM_CurlSameReportCompressed)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
