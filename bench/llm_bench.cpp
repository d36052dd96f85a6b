// Round trips of the model client against an in-process fake model server
// on loopback: one embedding with a 768-float reply (it bounds a whole-vault
// embedding pass), and one chat completion.

#include <chrono>
#include <random>

#include <benchmark/benchmark.h>

#include "bench/stats.h"
#include "internal/llm/client.h"
#include "tests/support/fake_model_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using zz::Context;
using zz::llm::LLMClient;
using zz::testing::FakeModelServer;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

LLMClient clientFor(const FakeModelServer& fake) {
  LLMClient c = zz::llm::NewLLMClient();
  c.BaseURL = fake.BaseURL();
  return c;
}

template <class Call>
void roundTrips(benchmark::State& state, Call call) {
  std::vector<double> lat;
  for (int i = 0; i < 20; ++i) call();  // warm-up
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!call()) {
      state.SkipWithError("the round trip failed");
      return;
    }
    lat.push_back(ms(Clock::now() - t0));
  }
  state.counters["p50_ms"] = zz::bench::percentile(lat, 0.50);
  state.counters["p99_ms"] = zz::bench::percentile(lat, 0.99);
}

// A dense vector as a real model writes it (the fake's own bag of words is
// mostly zeros, which is shorter text), rendered once so that the fake
// spends nothing per request.
zz::Json denseVector() {
  std::mt19937 rng(7);
  std::normal_distribution<float> d(0.0f, 0.05f);
  zz::Json v = zz::Json::array();
  for (int i = 0; i < 768; ++i) v.push_back(d(rng));
  return v;
}

// The local server's wire (127.0.0.1) and the chat-completions wire (127.0.0.2).
void BM_EmbedRoundTrip(benchmark::State& state) {
  bool local = state.range(0) != 0;
  FakeModelServer fake(local ? "127.0.0.1" : "127.0.0.2");
  zz::Json reply =
      local
          ? zz::Json{{"embedding", denseVector()}}
          : zz::Json{{"object", "list"},
                     {"data", zz::Json::array({{{"object", "embedding"}, {"index", 0}, {"embedding", denseVector()}}})},
                     {"model", "nomic-embed-text"}};
  fake.Always(local ? "/api/embeddings" : "/v1/embeddings", zz::testing::FakeReply::Status(200, zz::DumpJson(reply)));
  LLMClient c = clientFor(fake);
  roundTrips(state, [&] {
    auto v = c.Embed(Context::Background(), "a chunk of a note about tomato soup and garden plans");
    return v && v->size() == 768;
  });
  state.SetLabel(local ? "local wire" : "embeddings endpoint");
}
BENCHMARK(BM_EmbedRoundTrip)->Arg(1)->Arg(0)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_CompletionRoundTrip(benchmark::State& state) {
  FakeModelServer fake(state.range(0) ? "127.0.0.1" : "127.0.0.2");
  LLMClient c = clientFor(fake);
  std::vector<zz::llm::ChatMessage> msgs = {{"system", "Summarise the note in one sentence.", {}, "", ""},
                                            {"user", std::string(2000, 'n'), {}, "", ""}};
  roundTrips(state, [&] {
    auto r = c.completeWithFinish(Context::Background(), msgs, 300, 0.2);
    return r.has_value();
  });
  state.SetLabel(state.range(0) ? "local wire" : "chat completions");
}
BENCHMARK(BM_CompletionRoundTrip)->Arg(1)->Arg(0)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
