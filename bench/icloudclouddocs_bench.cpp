// ListDocs over 200 pages of 200 document records (each with a title, about
// 600 bytes of content, a parent reference, a change tag and a modification
// time), answered at once from memory, so the figure is our decoding: each
// answer parsed, its records read into the envelope and turned into Docs.
// Beside it, in the same run, nlohmann's plain parser over the same 200
// answers: what reading the bytes costs at least. Targets: ListDocs at most
// 1.5 s, and at most 1.3 times the parser alone.

#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/icloudclouddocs/service.h"

namespace {

using namespace zz;
using Clock = std::chrono::steady_clock;

constexpr int kPages = 200;
constexpr int kPerPage = 200;

std::string pageBody(int page) {
  Json records = Json::array();
  const std::string content = "<p>" + std::string(590, 'x') + "</p>";
  for (int i = 0; i < kPerPage; ++i) {
    const std::string name = fmt::format("doc-{:03}-{:03}", page, i);
    records.push_back({{"recordName", name},
                       {"recordType", "CD_Document"},
                       {"recordChangeTag", fmt::format("tag{}x{}", page, i)},
                       {"fields",
                        {{"title", {{"value", "Document " + name}, {"type", "STRING"}}},
                         {"content", {{"value", content}, {"type", "STRING"}}},
                         {"parent",
                          {{"value", {{"recordName", "folder-1"}, {"action", "NONE"}}}, {"type", "REFERENCE"}}}}},
                       {"created", {{"timestamp", 1767000000000LL}, {"userRecordName", "_u"}}},
                       {"modified", {{"timestamp", 1767000000000LL + page * 1000 + i}, {"userRecordName", "_u"}}}});
  }
  Json answer{{"records", records}};
  if (page + 1 < kPages) answer["continuationMarker"] = fmt::format("marker-{}", page + 1);
  return answer.dump();
}

const std::vector<std::string>& pages() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (int p = 0; p < kPages; ++p) out.push_back(pageBody(p));
    return out;
  }();
  return all;
}

// Answers the queries of one listing with the pages in order.
struct PagesDoer final : ckenvelope::CloudKitDoer {
  int next = 0;
  Result<platform::HttpResponse> Do(const Context&, const std::string&, const std::string&,
                                    const std::optional<std::string>&) override {
    platform::HttpResponse r;
    r.status = 200;
    r.body = pages()[next++ % kPages];
    return r;
  }
};

double secondsOfListDocs(PagesDoer& doer, const icloudclouddocs::Service& svc, std::size_t& count) {
  doer.next = 0;
  const auto t0 = Clock::now();
  auto docs = svc.ListDocs(Context::Background(), "folder-1");
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  count = docs ? docs->size() : 0;
  return s;
}

double secondsOfParsing() {
  const auto t0 = Clock::now();
  for (const auto& body : pages()) benchmark::DoNotOptimize(nlohmann::json::parse(body));
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_ListDocs200Pages(benchmark::State& state) {
  auto doer = std::make_shared<PagesDoer>();
  icloudclouddocs::Service svc(doer);
  double listed = 0, parsed = 0;
  std::size_t count = 0;
  for (auto _ : state) {
    const double s = secondsOfListDocs(*doer, svc, count);
    state.SetIterationTime(s);
    listed += s;
    parsed += secondsOfParsing();
  }
  if (count != static_cast<std::size_t>(kPages * kPerPage)) {
    state.SkipWithError(fmt::format("listed {} documents, not {}", count, kPages * kPerPage).c_str());
    return;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["listDocs_s"] = listed / n;
  state.counters["nlohmann_s"] = parsed / n;
  state.counters["ratio"] = listed / parsed;
  std::size_t bytes = 0;
  for (const auto& p : pages()) bytes += p.size();
  state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
}

}  // namespace

BENCHMARK(BM_ListDocs200Pages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
