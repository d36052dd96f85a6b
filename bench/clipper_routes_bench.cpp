// The clipper's read and clip routes over the 10,000-note, 2,000-folder
// synthetic vault, through the listener as an extension calls them:
//   - GET /v1/zedizedus: target <= 40 ms;
//   - GET /v1/search with no hit: target <= 200 ms and <= 1.5x grep -rlF of
//     the same text over the same folders, timed in the same run;
//   - POST of a 5 MiB page with 40 images of 100 KB: target <= 1.5 s;
//   - POST of a 200 KB page: target p50 <= 60 ms.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <random>

#include "base/context.h"
#include "base/digest.h"
#include "base/fs.h"
#include "bench/gen_vault.h"
#include "bench/peer.h"
#include "bench/stats.h"
#include "internal/clipper/server.h"
#include "platform/http_client.h"
#include "platform/process.h"

namespace {

using namespace zz;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the whole process (the server's threads included), in ms: on
// a loaded machine a steadier figure than the wall time.
double processCpuMs() {
  // The struct is zeroed first because the result of getrusage is not checked; a failed call would
  // then read as 0 ms.
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // Seconds and microseconds both become milliseconds: 2 s and 500,000 us give 2000 + 500 = 2500.
  auto tv = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_usec) / 1000; };
  return tv(u.ru_utime) + tv(u.ru_stime);
}

// One server, vault and token shared by all four benchmarks. Benchmarks run in the order they are
// registered, so the two reading routes are measured before the clip routes post to the same
// server.
struct Fixture {
  std::filesystem::path vault;
  std::shared_ptr<clipper::TokenStore> store;
  std::unique_ptr<clipper::Server> server;
  std::shared_ptr<platform::HttpClient> client = platform::NewHttpClient();
  std::string token;
  int port = 0;
  // Atomic because the server may read its clock from several threads at once; each reading still
  // gets a minute of its own.
  std::atomic<int> minutes{0};
  // Counts the pages built by both clip benchmarks, so no two share a title, URL or random seed.
  int clips = 0;
  double searchP50 = 0;

  // Built on first use, by whichever benchmark runs first, and before its timed loop starts. A
  // filtered run therefore still gets a complete fixture.
  static Fixture& get() {
    static Fixture f;
    return f;
  }
  Fixture() {
    const auto dir = bench::PeerDir("clipper-routes");
    vault = dir / "vault";
    bench::writeSyntheticVault(vault, bench::VaultSpec{});
    store = std::make_shared<clipper::TokenStore>(dir / "clipper-tokens.json");
    token = store->ExchangePairingCode(store->GeneratePairingCode().value().code, "bench").value();
    clipper::ServerConfig cfg;
    cfg.TokenStore = store;
    // This callback and the clock below capture this, so the fixture must stay at one address; the
    // static in get() sees to that.
    cfg.VaultPath = [this] { return vault.string(); };
    cfg.ReadNote = [](const std::filesystem::path& p) { return base::readWholeFile(p); };
    // A minute on at every reading, so the clip rate limit never refuses.
    cfg.NowFunc = [this] { return std::chrono::system_clock::now() + std::chrono::minutes(++minutes); };
    server = std::make_unique<clipper::Server>(std::move(cfg));
    // The port is taken from the result, since the arguments do not name one; call() puts it in
    // every URL.
    port = server->StartOnPortRange(0, 0).value();
  }
  // Aborts only when no response arrives at all. An HTTP error status is returned like any other,
  // so each caller has to check it.
  platform::HttpResponse call(const std::string& method, const std::string& path, std::string body = {}) {
    platform::HttpRequest req;
    req.method = method;
    req.url = "http://127.0.0.1:" + std::to_string(port) + path;
    req.headers = {{"Origin", "moz-extension://0d6f0a4e-1c2b-4d3e-9f80-a1b2c3d4e5f6"}, {"Authorization", "Bearer " + token}, {"Expect", ""}};
    if (!body.empty()) req.headers.emplace_back("Content-Type", "application/json");
    req.body = std::move(body);
    req.timeout = std::chrono::seconds(60);
    auto r = client->Do(Context::Background(), req);
    if (!r) {
      std::fprintf(stderr, "%s %s: %s\n", method.c_str(), path.c_str(), r.error().Message().c_str());
      std::abort();
    }
    return std::move(*r);
  }
  // Builds the JSON body of one clip. The seed is the clip number, so a run repeats the same
  // bytes, while the images differ from clip to clip. The words start from zero each time, so
  // pages of equal size have the same text.
  std::string page(std::size_t htmlBytes, int images, std::size_t imageBytes) {
    std::mt19937 rng(static_cast<unsigned>(++clips));
    std::string html;
    std::size_t w = 0;
    // Room for the image references, so the page stays within htmlBytes.
    const std::size_t words = htmlBytes - static_cast<std::size_t>(images) * 20 - 600;
    // For 5 MiB and 40 images the limit is 5,242,880 - 800 - 600 = 5,241,480. The subtraction is
    // unsigned, so htmlBytes must exceed 20 per image plus 600 or it wraps to a huge limit. The
    // last paragraph is added whole and may run past the limit, into the 600 spare bytes.
    while (html.size() < words) {
      html += "<p>";
      for (int i = 0; i < 60; ++i) html += bench::syntheticWord(w++ % 5000) + " ";
      html += "</p>\n";
    }
    nlohmann::json body = {{"title", "Bench clip " + std::to_string(clips)},
                           {"url", "https://example.com/bench/" + std::to_string(clips)},
                           {"html", html}};
    for (int i = 0; i < images; ++i) {
      std::string bytes(imageBytes, '\0');
      for (auto& b : bytes) b = static_cast<char>(rng());
      body["images"].push_back({{"cid", "i" + std::to_string(i)},
                                {"mimeType", "image/png"},
                                {"bytesBase64", base::Base64Encode(bytes)}});
      // The reference must carry the same cid as the entry just pushed. The tag for i39 takes 19
      // characters, within the 20 reserved for each image.
      body["html"] = body["html"].get<std::string>() + "<img src=\"cid:i" + std::to_string(i) + "\">";
    }
    return body.dump();
  }
};

void BM_ListZedizedus(benchmark::State& state) {
  auto& f = Fixture::get();
  std::vector<double> lat;
  // Client and server share this process, so the figure covers both sides of each call.
  const double cpu0 = processCpuMs();
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = f.call("GET", "/v1/zedizedus");
    lat.push_back(ms(Clock::now() - t0));
    if (r.status != 200) {
      state.SkipWithError(("listing answered " + std::to_string(r.status)).c_str());
      // SkipWithError does not end a range-for loop by itself, so the loop is left explicitly.
      break;
    }
  }
  state.counters["p50_ms"] = bench::percentile(lat, 0.5);
  state.counters["cpu_ms"] = (processCpuMs() - cpu0) / static_cast<double>(std::max<std::size_t>(1, lat.size()));
}
BENCHMARK(BM_ListZedizedus)->Unit(benchmark::kMillisecond)->Iterations(20);

constexpr const char* kNoHit = "qqzxjvv";

void BM_SearchNoHit(benchmark::State& state) {
  auto& f = Fixture::get();
  std::vector<double> lat;
  const double cpu0 = processCpuMs();
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = f.call("GET", std::string("/v1/search?q=") + kNoHit);
    lat.push_back(ms(Clock::now() - t0));
    // The exact empty result also proves that the text occurs in no note, which the comparison
    // with grep relies on.
    if (r.status != 200 || r.body != R"({"results":[]})") {
      state.SkipWithError(("search answered " + std::to_string(r.status)).c_str());
      break;
    }
  }
  f.searchP50 = bench::percentile(lat, 0.5);
  state.counters["p50_ms"] = f.searchP50;
  state.counters["cpu_ms"] = (processCpuMs() - cpu0) / static_cast<double>(std::max<std::size_t>(1, lat.size()));

  // The peer: grep over the same folders for the same text.
  std::vector<double> peer;
  // Runs after the measured loop, so grep adds nothing to the benchmark's own time or to cpu_ms.
  for (int i = 0; i < 10; ++i) {
    platform::ProcessSpec spec;
    spec.program = "grep";
    spec.args = {"-rlF", "-i", "--include=*.md", kNoHit, f.vault.string()};
    // The time includes starting the process. The result is dropped because grep exits with 1 when
    // nothing matches, which is the expected outcome here.
    const auto t0 = Clock::now();
    (void)platform::NewProcessRunner()->Run(Context::Background(), spec);
    peer.push_back(ms(Clock::now() - t0));
  }
  const double grepP50 = bench::percentile(peer, 0.5);
  state.counters["grep_p50_ms"] = grepP50;
  state.counters["over_grep_x"] = f.searchP50 / std::max(0.001, grepP50);
}
BENCHMARK(BM_SearchNoHit)->Unit(benchmark::kMillisecond)->Iterations(20);

// Clips of fresh pages, each built outside the timing; the latencies.
std::vector<double> timeClips(benchmark::State& state, std::size_t htmlBytes, int images, std::size_t imageBytes) {
  auto& f = Fixture::get();
  std::vector<double> lat;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string body = f.page(htmlBytes, images, imageBytes);
    state.ResumeTiming();
    const double cpu0 = processCpuMs();
    const auto t0 = Clock::now();
    auto r = f.call("POST", "/v1/clips", std::move(body));
    lat.push_back(ms(Clock::now() - t0));
    // Summed around the call alone, since building the page in this same process would otherwise
    // be counted too.
    cpu += processCpuMs() - cpu0;
    if (r.status != 201) {
      state.SkipWithError(("clip answered " + std::to_string(r.status)).c_str());
      break;
    }
  }
  state.counters["cpu_ms"] = cpu / static_cast<double>(std::max<std::size_t>(1, lat.size()));
  return lat;
}

void BM_ClipLargePage(benchmark::State& state) {
  // Each 100,000-byte image becomes 133,336 characters of Base64, so the 40 add about 5.3 MB to
  // the 5 MiB of HTML in the request.
  const auto lat = timeClips(state, std::size_t{5} << 20, 40, 100000);
  state.counters["p50_ms"] = bench::percentile(lat, 0.5);
  state.counters["max_ms"] = bench::percentile(lat, 1.0);
}
BENCHMARK(BM_ClipLargePage)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ClipSmallPage(benchmark::State& state) {
  state.counters["p50_ms"] = bench::percentile(timeClips(state, 200000, 0, 0), 0.5);
}
BENCHMARK(BM_ClipSmallPage)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
