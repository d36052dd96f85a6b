// A user changing a Doc's tags in quick succession: 100 GoogleDocSetTags of
// one file against the fake Google server, whose Drive answers each request
// after 50 ms. Every call writes the footer at once; the background mirrors
// must send at most 3 Drive PATCHes, the last with the final tags. Target:
// the 100 calls within 1 s.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "internal/app/google/docs_api.h"
#include "internal/googlehttp/test_support.h"
#include "tests/fake_google/fake_google.h"

namespace {

using zz::Json;

void BM_SetTags100OfOneFile(benchmark::State& state) {
  zz::fake_google::FakeGoogle fake;
  if (!fake.Start()) return state.SkipWithError("the fake did not start");
  Json footer = Json::parse(R"([{"startIndex":0,"endIndex":5,"paragraph":{"elements":[
      {"startIndex":0,"endIndex":5,"textRun":{"content":"#old\n"}}]}}])");
  Json doc = {{"documentId", "d"},
              {"revisionId", "r1"},
              {"body", {{"content", Json::parse(R"([{"endIndex":1,"sectionBreak":{}}])")}}},
              {"footers", {{"kix.f", {{"content", footer}}}}}};
  Json file = {{"id", "d"}, {"name", "Plan"}, {"mimeType", "application/vnd.google-apps.document"}};
  zz::fake_google::Rule slow;
  slow.path = "/drive/v3/files/*";
  slow.times = 1 << 30;
  slow.delayMs = 50;
  const std::string token = fake.GrantToken();
  auto auth = std::make_shared<zz::googlehttp::testing::BearerProvider>(token);
  zz::app::GoogleClients s;
  s.docs = std::make_shared<zz::googledocs::Service>(auth, fake.BaseURL() + "/v1", fake.BaseURL() + "/drive/v3");
  s.drive = std::make_shared<zz::googledrive::Service>(auth, fake.BaseURL() + "/drive/v3",
                                                       fake.BaseURL() + "/upload/drive/v3");
  zz::app::GoogleAPI frame({});
  frame.setServices(s);
  zz::app::GoogleDocsApi api(frame);
  const zz::Context ctx = zz::Context::Background();

  double patches = 0, worst = 0, patchSum = 0, callsSum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fake.Reset();
    if (!fake.Seed({{"documents", {doc}}, {"files", {file}}, {"accessTokens", {token}}})) {
      return state.SkipWithError("seed failed");
    }
    fake.Script(slow);
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
      auto set = api.GoogleDocSetTags(ctx, "d", {"tag" + std::to_string(i), "shared"});
      if (!set) return state.SkipWithError(set.error().Message().c_str());
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    state.PauseTiming();
    api.waitForTagMirrors();
    int n = 0;
    Json last;
    for (const auto& r : fake.Requests()) {
      if (r.value("method", "") == "PATCH" && r.value("path", "") == "/drive/v3/files/d") {
        ++n;
        last = r.value("body", Json());
      }
    }
    if (n == 0 || !last.is_object() || last["appProperties"].value("tag:tag99", "") != "true") {
      return state.SkipWithError("the last PATCH does not hold the final tags");
    }
    patches = std::max(patches, double(n));
    worst = std::max(worst, took);
    patchSum += n;
    callsSum += took;
    state.ResumeTiming();
  }
  // A mirror takes one Drive read and one write (about 100 ms here), so the
  // PATCHes number about 1 + the burst's length / 100 ms.
  state.counters["drive_patches_max"] = patches;
  state.counters["drive_patches_mean"] = patchSum / double(state.iterations());
  state.counters["calls_seconds_max"] = worst;
  state.counters["calls_seconds_mean"] = callsSum / double(state.iterations());
}
BENCHMARK(BM_SetTags100OfOneFile)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
