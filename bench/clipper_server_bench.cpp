// The clipper's loopback API under load, with its peer timed in the same run:
//   - wrk, GET /v1/hello with a valid token among 50 paired browsers, 200
//     connections for 10 s: target p99 <= 5 ms and >= 15,000 requests/s;
//   - peer: the same loopback server answering the same bytes without the
//     gate and the token store; target overhead <= 2x;
//   - ValidateToken on a warm 50-browser file: target p50 <= 40 us.

#include <benchmark/benchmark.h>

#include <re2/re2.h>
#include <sys/resource.h>

#include "base/context.h"
#include "bench/peer.h"
#include "internal/clipper/server.h"
#include "platform/process.h"

namespace {

using namespace zz;
using namespace std::chrono_literals;

struct Paired {
  std::shared_ptr<clipper::TokenStore> store;
  std::string token;  // one of the 50
};

Paired pairFifty(const std::string& name) {
  Paired p{std::make_shared<clipper::TokenStore>(bench::PeerDir(name) / "clipper-tokens.json"), {}};
  for (int i = 0; i < 50; ++i) {
    const auto code = p.store->GeneratePairingCode().value().code;
    p.token = p.store->ExchangePairingCode(code, "browser " + std::to_string(i)).value();
  }
  return p;
}

struct WrkFigures {
  double requestsPerSecond = 0, p99Millis = 0;
  // CPU time per request of this process (the server under load) and of
  // wrk, which a crowded machine blurs less than the rates.
  double serverCpuMicros = 0, wrkCpuMicros = 0;
};

double cpuMicros(int who) {
  rusage u{};
  ::getrusage(who, &u);
  auto us = [](const timeval& t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
  return us(u.ru_utime) + us(u.ru_stime);
}

double millis(const std::string& value, const std::string& unit) {
  const double v = std::stod(value);
  if (unit == "us") return v / 1000;
  if (unit == "s") return v * 1000;
  return v;
}

WrkFigures runWrk(int port, const std::vector<std::string>& headers) {
  platform::ProcessSpec spec{"wrk", {"-t4", "-c200", "-d10s", "--latency"}};
  for (const auto& h : headers) {
    spec.args.push_back("-H");
    spec.args.push_back(h);
  }
  spec.args.push_back("http://127.0.0.1:" + std::to_string(port) + "/v1/hello");
  const double self0 = cpuMicros(RUSAGE_SELF), wrk0 = cpuMicros(RUSAGE_CHILDREN);
  auto r = platform::NewProcessRunner()->Run(Context::Background(), spec);
  const double self1 = cpuMicros(RUSAGE_SELF), wrk1 = cpuMicros(RUSAGE_CHILDREN);
  if (!r || r->exitCode != 0) {
    std::fprintf(stderr, "wrk failed: %s\n", r ? r->output.c_str() : r.error().Message().c_str());
    std::abort();
  }
  WrkFigures f;
  std::string value, unit, rps;
  if (RE2::PartialMatch(r->output, R"(99%\s+([0-9.]+)(us|ms|s))", &value, &unit)) f.p99Millis = millis(value, unit);
  if (RE2::PartialMatch(r->output, R"(Requests/sec:\s+([0-9.]+))", &rps)) f.requestsPerSecond = std::stod(rps);
  if (RE2::PartialMatch(r->output, R"((\d+) requests in)", &value)) {
    const double n = std::max(1.0, std::stod(value));
    f.serverCpuMicros = (self1 - self0) / n;
    f.wrkCpuMicros = (wrk1 - wrk0) / n;
  }
  if (RE2::PartialMatch(r->output, R"(Non-2xx or 3xx responses:\s+(\d+))", &value)) {
    std::fprintf(stderr, "wrk saw refusals: %s\n", r->output.c_str());
    std::abort();
  }
  return f;
}

void BM_HelloUnderWrk(benchmark::State& state) {
  Paired p = pairFifty("clipper-wrk");
  clipper::ServerConfig cfg;
  cfg.TokenStore = p.store;
  clipper::Server server(cfg);
  const int port = server.StartOnPortRange(0, 0).value();

  // The peer: the listener with the reply's bytes, no gate, no store.
  platform::LoopbackRequest probe;
  probe.method = "GET";
  probe.path = "/v1/hello";
  probe.remoteAddr = "127.0.0.1";
  probe.headers = {{"Host", "127.0.0.1:" + std::to_string(port)}, {"X-Zariva-Protocol", "1"},
                   {"Authorization", "Bearer " + p.token}};
  const platform::LoopbackReply canned = server.Handle(probe, port);
  platform::LoopbackOptions bare;
  bare.workers = cfg.workers;
  bare.keepAliveRequests = cfg.keepAliveRequests;
  bare.routes.push_back({"GET", "/v1/hello", [canned](const platform::LoopbackRequest&) { return canned; }});
  auto peer = platform::LoopbackServer::Listen(0, bare).value();

  const std::vector<std::string> headers = {"X-Zariva-Protocol: 1", "Authorization: Bearer " + p.token};
  WrkFigures ours, theirs;
  for (auto _ : state) {
    ours = runWrk(port, headers);
    theirs = runWrk(peer->Port(), headers);
  }
  state.counters["req_per_s"] = ours.requestsPerSecond;
  state.counters["p99_ms"] = ours.p99Millis;
  state.counters["peer_req_per_s"] = theirs.requestsPerSecond;
  state.counters["peer_p99_ms"] = theirs.p99Millis;
  state.counters["overhead_x"] = theirs.requestsPerSecond / std::max(1.0, ours.requestsPerSecond);
  state.counters["cpu_us"] = ours.serverCpuMicros;
  state.counters["peer_cpu_us"] = theirs.serverCpuMicros;
  state.counters["wrk_cpu_us"] = ours.wrkCpuMicros;
  state.counters["peer_wrk_cpu_us"] = theirs.wrkCpuMicros;
  (void)server.Stop();
}
BENCHMARK(BM_HelloUnderWrk)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ValidateToken(benchmark::State& state) {
  static Paired p = pairFifty("clipper-validate");
  for (auto _ : state) benchmark::DoNotOptimize(p.store->ValidateToken(p.token));
}
BENCHMARK(BM_ValidateToken)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ComputeStatistics("p50", [](const std::vector<double>& v) {
      auto s = v;
      std::nth_element(s.begin(), s.begin() + s.size() / 2, s.end());
      return s[s.size() / 2];
    })
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
