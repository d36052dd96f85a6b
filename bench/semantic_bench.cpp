// Figures of semantic search and related notes as the UI calls them: the
// embeddings feature over a store of 100,000 chunks of 768 dimensions, the
// query embedded by the fake model server running in this process.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include <benchmark/benchmark.h>

#include "bench/stats.h"
#include "internal/app/embeddings/feature.h"
#include "tests/support/fake_model_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zz::app::EmbeddingsFeature;

// The fake model server and the random stored vectors share this length, so the query vector can
// be compared with every chunk.
constexpr int kDims = 768;
constexpr int kChunks = 100000;
// 100,000 chunks at 4 a note make 25,000 notes.
constexpr int kChunksPerNote = 4;
// The records are stored under this name and the client is set to ask for it, so both sides name
// the same model.
constexpr const char* kModel = "bench-embed";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Built once and shared by both benchmarks. The feature refers to the host and, through its
// callbacks, to this object, so a Fixture must stay at one address.
struct Fixture {
  fs::path vault;
  zz::testing::FakeModelServer model{"127.0.0.2", kDims};
  std::unique_ptr<zz::app::Host> host;
  std::unique_ptr<EmbeddingsFeature> feature;
  fs::path stored;  // a note with a record

  // The function-local static is built on the first call, which each benchmark makes before its
  // timed loop, so filling the store stays out of the samples.
  static Fixture& get() {
    static Fixture f;
    return f;
  }
  Fixture() {
    // A writable array, because mkdtemp replaces the six X's in place.
    char tmpl[] = "/tmp/zz-semantic-bench-XXXXXX";
    vault = fs::path(::mkdtemp(tmpl));
    host = std::make_unique<zz::app::Host>(zz::app::AppPlatform{nullptr, nullptr, nullptr}, zz::app::AppTimings{});
    feature = std::make_unique<EmbeddingsFeature>(*host, EmbeddingsFeature::Deps{[this] { return vault; }, nullptr,
                                                                                 [this] {
                                                                                   zz::llm::LLMClient c;
                                                                                   c.BaseURL = model.BaseURL();
                                                                                   c.EmbeddingModel = kModel;
                                                                                   return c;
                                                                                 }});
    // The vault is opened before the store is asked for.
    feature->vaultOpened(vault, {});
    auto store = feature->currentEmbeddings();
    // The fixed seed gives the same vectors on each run with the same standard library.
    std::mt19937 rng(1);
    std::normal_distribution<float> d;
    for (int n = 0; n * kChunksPerNote < kChunks; ++n) {
      std::vector<zz::embeddings::ChunkEmbedding> cs;
      for (int k = 0; k < kChunksPerNote; ++k) {
        std::vector<float> v(kDims);
        for (float& x : v) x = d(rng);
        cs.push_back({k, "Area > Topic", "A chunk of a few hundred words about the topic at hand.", 1 + k * 10,
                      9 + k * 10, std::move(v)});
      }
      // Five hundred notes share a folder: note 1234 goes to area2/note-1234.md, and the last one,
      // 24999, to area49.
      fs::path p = vault / ("area" + std::to_string(n / 500)) / ("note-" + std::to_string(n) + ".md");
      // Only the first note exists on disk. The others are just records in the store.
      if (n == 0) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "A stored note.\n";
        stored = p;
      }
      store->Upsert(p.string(), std::string(64, 'a'), kModel, std::move(cs));
    }
  }
  ~Fixture() {
    // The feature goes first, while the host and the model server it refers to still exist and
    // before its folder is removed.
    feature.reset();
    std::error_code ec;
    fs::remove_all(vault, ec);
  }
};

template <class F>
void timed(benchmark::State& state, F call) {
  // Single calls are timed by hand because the framework reports a mean, while the median is
  // wanted here.
  std::vector<double> lat;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = call();
    lat.push_back(ms(Clock::now() - t0));
    if (!r) {
      state.SkipWithError(r.error().Message().c_str());
      return;
    }
    // An empty answer counts as an error, so a search that finds nothing cannot pass for a fast
    // one.
    if (r->empty()) state.SkipWithError("no results");
  }
  // With 40 samples the rank is 0.5 * 40 = 20, the 21st smallest time.
  state.counters["p50_ms"] = zz::bench::percentile(lat, 0.5);
}

void BM_SemanticSearch100k(benchmark::State& state) {
  auto& f = Fixture::get();
  timed(state, [&] { return f.feature->AISemanticSearch(zz::Context::Background(), "the topic at hand", 0); });
}
BENCHMARK(BM_SemanticSearch100k)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_RelatedNotesStored100k(benchmark::State& state) {
  auto& f = Fixture::get();
  timed(state, [&] { return f.feature->AIRelatedNotes(zz::Context::Background(), f.stored.string(), 0); });
}
BENCHMARK(BM_RelatedNotesStored100k)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
