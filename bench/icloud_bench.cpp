// Figures of the iCloud CalDAV discovery against radicale:
//   - ListReminderLists over 50 collections (target: at most 30 ms beyond
//     the server's own time);
//   - the same three requests (principal, home set, depth-1 listing) made
//     with curl in the same run, each with its own time_total summed: what
//     the server and the connection cost without our client.
// The credentials are kept in memory: the keychain is not what is measured.

#include <stdio.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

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

}  // namespace

BENCHMARK_MAIN();
