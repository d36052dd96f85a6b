// Figures of the embedding store: a top-20 query over 100,000 chunks of 768
// dimensions on one and on four threads, beside a NumPy brute force over the
// same vectors; loading and saving 50,000 chunks of 768; and the cold and
// the unchanged whole-vault pass over the 10k-note synthetic vault against
// an in-process model that answers at once; and the cold pass over the
// wire, against the fake model server in this process, beside a bare
// Python client sending the same chunk texts in batches of 64 (goals at
// 10k: ≤ 8 s, ≤ 300 requests, a store of at most 1.1 × the vectors' bytes
// plus the chunk texts).

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "bench/gen_vault.h"
#include "bench/stats.h"
#include "internal/embeddings/indexing.h"
#include "internal/embeddings/store.h"
#include "internal/llm/client.h"
#include "internal/vault/file_service.h"
#include "internal/vault/permissions.h"
#include "internal/vault/note_walker.h"
#include "tests/support/fake_model_server.h"

// Times an embedding store's queries, saves, loads and whole-vault passes, with Python programs
// run as yardsticks. Fixtures are built on first use and shared by the benchmarks after it; they
// keep their files under one temporary folder, which is removed at exit. Order matters in places:
// the NumPy run divides by the one-thread median left by the query benchmark, and the unchanged
// pass reuses the store of the cold pass if there is one. The pass over the wire shares the vault
// but has its own store and model, and its store is read back to compare sizes and to feed the
// bare client.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace zz::embeddings;
using Clock = std::chrono::steady_clock;

// The stores, both models, the fake server and the NumPy script have to agree on this length. At 4
// bytes a float a vector takes 3,072 bytes, so 100,000 of them take 307.2 MB.
constexpr int kDims = 768;
constexpr int kChunksPerNote = 4;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The folder is made on the first call and the same path is returned from then on. mkdtemp fills
// in the name in place, so the template is a writable array.
fs::path tempRoot() {
  static fs::path root = [] {
    char tmpl[] = "/tmp/zz-embeddings-bench-XXXXXX";
    return fs::path(::mkdtemp(tmpl));
  }();
  return root;
}

// The distribution is new on each call, so a vector depends on the generator's state alone and the
// same seed gives the same data again.
std::vector<float> randomVector(std::mt19937& rng) {
  std::normal_distribution<float> d;
  std::vector<float> v(kDims);
  for (float& x : v) x = d(rng);
  return v;
}

// A store of `chunks` random chunks, four per note, with some text each.
void fill(EmbeddingStore& s, int chunks, unsigned seed, std::vector<std::vector<float>>* keep = nullptr) {
  std::mt19937 rng(seed);
  // The outer loop counts notes and the inner one stops at the total as well, so a count that is
  // not a multiple of four leaves a shorter last note: 6 chunks give one note of four and one of
  // two.
  for (int n = 0; n * kChunksPerNote < chunks; ++n) {
    std::vector<ChunkEmbedding> cs;
    for (int k = 0; k < kChunksPerNote && n * kChunksPerNote + k < chunks; ++k) {
      ChunkEmbedding c{k,          "Area > Topic", "A chunk of a few hundred words about the topic at hand.",
                       1 + k * 10, 9 + k * 10,     randomVector(rng)};
      // The copy has to be taken here, since the next line moves the chunk and its vector away.
      if (keep) keep->push_back(c.Vector);
      cs.push_back(std::move(c));
    }
    char name[64];
    // 500 notes share a folder: note 1234 becomes /vault/area02/note-001234.md. These are only
    // keys for the store; no such files are written.
    std::snprintf(name, sizeof name, "/vault/area%02d/note-%06d.md", n / 500, n);
    // The model name has to match the one the query benchmark passes to TopChunks. The 64-letter
    // string is the same for each note.
    s.Upsert(name, std::string(64, 'a'), "bench-model", std::move(cs));
  }
}

// Holds the store along with a plain copy of its vectors, so that NumPy can search exactly the
// same data. The copy roughly doubles the memory the vectors need.
struct QueryFixture {
  std::unique_ptr<EmbeddingStore> store;
  std::vector<std::vector<float>> vectors;
  std::vector<std::vector<float>> queries;
  static QueryFixture& get() {
    static QueryFixture f;
    return f;
  }
  // The queries come from another seed than the chunks; with the same seed they would repeat the
  // first stored vectors.
  QueryFixture() {
    store = std::make_unique<EmbeddingStore>(tempRoot() / "query-vault");
    fill(*store, 100000, 1, &vectors);
    std::mt19937 rng(2);
    for (int i = 0; i < 20; ++i) queries.push_back(randomVector(rng));
  }
};

// Zero means the one-thread run has not happened, for example because a filter left it out; the
// NumPy benchmark then reports no ratio.
double gOneThreadMs = 0;

void BM_TopChunks100k(benchmark::State& state) {
  auto& f = QueryFixture::get();
  f.store->SetQueryThreads(static_cast<int>(state.range(0)));
  std::size_t i = 0;
  std::vector<double> lat;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // The 40 iterations go through the 20 queries twice.
    auto r = f.store->TopChunks(f.queries[i++ % f.queries.size()], "bench-model", 20, "", 0);
    lat.push_back(ms(Clock::now() - t0));
    if (r.size() != 20) state.SkipWithError("fewer than 20 results");
  }
  double p50 = zz::bench::percentile(lat, 0.5);
  state.counters["p50_ms"] = p50;
  // Only the one-thread median is kept, since the ratio reported by the NumPy benchmark is against
  // one thread.
  if (state.range(0) == 1) gOneThreadMs = p50;
}
BENCHMARK(BM_TopChunks100k)->Arg(1)->Arg(4)->ArgName("threads")->Unit(benchmark::kMillisecond)->Iterations(40);

// The same vectors and queries through NumPy: norms computed once, then per
// query one matrix-vector product, the division and a partial sort.
constexpr const char* kNumpy = R"PY(
import sys, time, numpy as np
n, d, q = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
m = np.fromfile(sys.argv[1], dtype=np.float32, count=n * d).reshape(n, d)
qs = np.fromfile(sys.argv[1], dtype=np.float32, offset=n * d * 4).reshape(q, d)
norms = np.linalg.norm(m, axis=1)
lat = []
for i in range(40):
    v = qs[i % q]
    t0 = time.perf_counter()
    s = (m @ v) / (norms * np.linalg.norm(v))
    top = np.argpartition(-s, 20)[:20]
    top = top[np.argsort(-s[top])]
    lat.append((time.perf_counter() - t0) * 1000)
lat.sort()
print(lat[len(lat) // 2])
)PY";

// The single iteration covers interpreter start and loading the file too, so the figure to compare
// is p50_ms, which the script works out from 40 queries of its own.
void BM_NumpyTopK100k(benchmark::State& state) {
  auto& f = QueryFixture::get();
  fs::path data = tempRoot() / "vectors.f32";
  {
    // The vectors come first and the queries right behind them, with no header. The script finds
    // the queries at n * d * 4, here byte 307,200,000, so the order and the float width must stay
    // as they are. The block closes the stream before the script is started.
    std::ofstream out(data, std::ios::binary);
    for (const auto& v : f.vectors) out.write(reinterpret_cast<const char*>(v.data()), kDims * sizeof(float));
    for (const auto& v : f.queries) out.write(reinterpret_cast<const char*>(v.data()), kDims * sizeof(float));
  }
  fs::path script = tempRoot() / "topk.py";
  std::ofstream(script) << kNumpy;
  double p50 = 0;
  for (auto _ : state) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    std::vector<std::string> args = {"/usr/bin/python3",    script.string(),
                                     data.string(),         std::to_string(f.vectors.size()),
                                     std::to_string(kDims), std::to_string(f.queries.size())};
    // These pointers lead into the strings of args, so args must not change or go away before the
    // spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output becomes the pipe's write end, and the child drops the read end,
    // which only the parent uses.
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, "/usr/bin/python3", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipefd[1]);
    // The parent's own write end must be closed by now; while it is open, the read below would
    // never see the end of the output.
    std::string out;
    char buf[256];
    // Reading to the end comes before waiting for the child, because a child blocked on a full
    // pipe would never exit.
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    if (rc == 0) ::waitpid(pid, &status, 0);
    // The exit status is looked at only if the spawn worked; otherwise there was no child and
    // status says nothing.
    if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) {
      state.SkipWithError("/usr/bin/python3 with numpy did not run (python3-numpy installed?)");
      return;
    }
    p50 = std::stod(out);
  }
  state.counters["p50_ms"] = p50;
  // Above 1 means NumPy was slower: 30 ms against 10 ms gives 3.
  if (gOneThreadMs > 0) state.counters["numpy_over_ours_1t"] = p50 / gOneThreadMs;
}
BENCHMARK(BM_NumpyTopK100k)->Unit(benchmark::kMillisecond)->Iterations(1);

// One saved store of 50,000 chunks, or 12,500 notes, shared by the save and load benchmarks. Its
// vectors alone are 153.6 MB.
struct FileFixture {
  fs::path vault = tempRoot() / "file-vault";
  std::unique_ptr<EmbeddingStore> store;
  std::size_t bytes = 0;
  static FileFixture& get() {
    static FileFixture f;
    return f;
  }
  FileFixture() {
    fs::create_directories(vault);
    store = std::make_unique<EmbeddingStore>(vault);
    fill(*store, 50000, 3);
    (void)store->Save();
    // Without an error_code, file_size throws if the file is not there, so a save that left
    // nothing behind does not go unnoticed.
    bytes = fs::file_size(store->path());
  }
};

void BM_Save50k(benchmark::State& state) {
  auto& f = FileFixture::get();
  for (auto _ : state) {
    auto r = f.store->Save();
    if (!r) state.SkipWithError(r.error().Message().c_str());
  }
  // The rate is worked out from the size measured when the fixture was built, which holds because
  // the store's content does not change between saves. UseRealTime below makes it a rate per
  // wall-clock second, so waiting for the disk counts.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
  state.counters["file_MB"] = static_cast<double>(f.bytes) / 1e6;
}
BENCHMARK(BM_Save50k)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Load50k(benchmark::State& state) {
  auto& f = FileFixture::get();
  // A second store on the same vault, so that the loads read the file and leave the fixture's
  // store alone.
  EmbeddingStore s(f.vault);
  for (auto _ : state) {
    auto r = s.Load();
    if (!r) state.SkipWithError(r.error().Message().c_str());
  }
  // The same object has loaded the file several times by now, so equal counts show that repeated
  // loads neither lose records nor pile them up.
  if (s.Count() != f.store->Count()) state.SkipWithError("records lost");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_Load50k)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Answers at once with a vector drawn from the text's first bytes.
class InstantModel : public Embedder {
 public:
  // Atomic, so that calls from several threads are counted correctly.
  std::atomic<long> requests{0};
  std::string Model() const override { return "instant"; }
  // Mixes up to 64 leading bytes into a 64-bit state, then shifts and xors that state once for
  // each component. The same text gives the same vector on each run, and so do texts that differ
  // only after byte 64. An empty text still gets a vector, from the starting value.
  zz::Result<std::vector<float>> Embed(const zz::Context&, std::string_view text) override {
    ++requests;
    std::uint64_t x = 1469598103934665603ULL;
    for (std::size_t i = 0; i < text.size() && i < 64; ++i)
      x = (x ^ static_cast<unsigned char>(text[i])) * 1099511628211ULL;
    std::vector<float> v(kDims);
    for (float& f : v) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // The remainder is 0 to 2000, so the component lies between -1 and 1: 1500 gives 0.5. The
      // cast to a signed type comes before the subtraction, because an unsigned remainder below
      // 1000 would wrap round to a huge number.
      f = static_cast<float>(static_cast<std::int64_t>(x % 2001) - 1000) / 1000.0f;
    }
    return v;
  }
};

// The synthetic vault and what a pass needs around it. The store stays null until a benchmark
// makes one, which the unchanged pass tests for.
struct PassFixture {
  fs::path vault = tempRoot() / "pass-vault";
  fs::path config = tempRoot() / "pass-config";
  std::unique_ptr<zz::vault::PermissionsService> permissions;
  InstantModel model;
  std::unique_ptr<EmbeddingStore> store;
  static PassFixture& get() {
    static PassFixture f;
    return f;
  }
  PassFixture() {
    zz::bench::writeSyntheticVault(vault, {});
    fs::create_directories(config);
    // One folder and one tag are listed, so the exclusion check has entries to compare the notes
    // with. The stream closes at the end of the statement, before the service is created.
    std::ofstream(config / "permissions.json")
        << R"({"aiExcludedFolders": ["no-such-folder"], "aiExcludedTags": ["tag999999"]})";
    zz::vault::PermissionsDeps deps;
    deps.permissionsDir = config;
    // Captures this, which stays valid because the fixture is a static object that does not move.
    deps.currentVault = [this] { return vault; };
    permissions = std::make_unique<zz::vault::PermissionsService>(std::move(deps));
  }
  PassPorts ports() {
    PassPorts p;
    // The benchmarks open their stores with this same resolved path, so store and pass agree on
    // how a note's path is spelt. canonical throws if the vault does not exist.
    p.notes.vault = fs::canonical(vault);
    p.notes.excludedFromAI = [this](const std::string& path, const FrontMatter& fm) {
      return permissions->isNoteExcludedFromAI(path, fm);
    };
    p.encrypted = [](const std::string& path) {
      auto s = zz::vault::fileEncryptionState(path);
      // A note whose state cannot be determined is reported as encrypted, the cautious answer.
      return !s || *s;
    };
    return p;
  }
};

void BM_ColdPass10k(benchmark::State& state) {
  auto& f = PassFixture::get();
  double chunks = 0, seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    // Removing the folder drops the saved store, and the new object below drops the records in
    // memory. Both are needed for the pass to start from nothing, and both happen while the timer
    // is paused.
    fs::remove_all(f.vault / zz::vault::kMetaDirName, ec);
    f.store = std::make_unique<EmbeddingStore>(f.ports().notes.vault);
    f.model.requests = 0;
    state.ResumeTiming();
    auto t0 = Clock::now();
    auto r = reindexEmbeddings(zz::Context::Background(), *f.store, f.model, f.ports(), true);
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r) state.SkipWithError(r.error().Message().c_str());
    // InstantModel counts one request per text it embeds, so the number of requests is read as the
    // number of chunks. It is reset before each pass, so this is the last pass's figure.
    chunks = static_cast<double>(f.model.requests);
  }
  state.counters["chunks"] = chunks;
  state.counters["ms_per_chunk"] = seconds * 1000 / chunks;
  state.counters["notes"] = static_cast<double>(f.store->Count());
}
BENCHMARK(BM_ColdPass10k)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_UnchangedPass10k(benchmark::State& state) {
  auto& f = PassFixture::get();
  // If this benchmark runs without the cold pass before it, the store is filled here first,
  // outside the timed loop.
  if (!f.store) {
    f.store = std::make_unique<EmbeddingStore>(f.ports().notes.vault);
    (void)reindexEmbeddings(zz::Context::Background(), *f.store, f.model, f.ports(), true);
  }
  f.model.requests = 0;
  for (auto _ : state) {
    auto r = reindexEmbeddings(zz::Context::Background(), *f.store, f.model, f.ports(), false);
    if (!r) state.SkipWithError(r.error().Message().c_str());
  }
  // The total over the three passes, not a mean; zero means that none of them asked the model for
  // anything.
  state.counters["requests"] = static_cast<double>(f.model.requests);
}
BENCHMARK(BM_UnchangedPass10k)->Unit(benchmark::kMillisecond)->Iterations(3);

// The embedding client on the chat-completions wire, as the application's
// embedder uses it.
class WireModel : public Embedder {
 public:
  explicit WireModel(zz::llm::LLMClient c) : client_(std::move(c)) {}
  std::string Model() const override { return client_.EmbeddingModel; }
  zz::Result<std::vector<float>> Embed(const zz::Context& ctx, std::string_view text) override {
    return client_.Embed(ctx, text);
  }
  // Hands the whole list to the client in one call, where InstantModel overrides only the call for
  // a single text.
  zz::Result<std::vector<std::vector<float>>> EmbedBatch(const zz::Context& ctx,
                                                         const std::vector<std::string>& texts) override {
    return client_.EmbedBatch(ctx, texts);
  }

 private:
  zz::llm::LLMClient client_;
};

// A bare client: the texts (one JSON string a line) in batches of 64 over
// one kept connection; prints the seconds it took.
constexpr const char* kBareClient = R"PY(
import http.client, json, sys, time
host, port, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
texts = [json.loads(l) for l in open(path, encoding="utf-8")]
c = http.client.HTTPConnection(host, port)
t0 = time.perf_counter()
n = 0
for i in range(0, len(texts), 64):
    c.request("POST", "/v1/embeddings", json.dumps({"model": "bench", "input": texts[i:i + 64]}),
              {"Content-Type": "application/json"})
    r = json.loads(c.getresponse().read())
    n += len(r["data"])
assert n == len(texts)
print(time.perf_counter() - t0)
)PY";

void BM_ColdPassOverTheWire10k(benchmark::State& state) {
  auto& f = PassFixture::get();
  zz::testing::FakeModelServer server("127.0.0.1", kDims);
  zz::llm::LLMClient c;
  c.BaseURL = server.BaseURL() + "/v1";
  c.EmbeddingModel = "bench-wire";
  WireModel model(c);
  double seconds = 0, requests = 0, rssBefore = 0, peak = 0;
  std::unique_ptr<EmbeddingStore> store;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(f.vault / zz::vault::kMetaDirName, ec);
    store = std::make_unique<EmbeddingStore>(f.ports().notes.vault);
    // Clears the server's record of requests, so the count taken after the pass belongs to that
    // pass alone.
    server.Reset();
    rssBefore = zz::bench::statusMiB("VmRSS");
    // Without the reset, the peak read after the pass could be left over from an earlier benchmark
    // with a larger store.
    zz::bench::resetPeakRss();
    state.ResumeTiming();
    auto t0 = Clock::now();
    auto r = reindexEmbeddings(zz::Context::Background(), *store, model, f.ports(), true);
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // The whole process's peak during the pass: the fixture and the in-process
    // model server count too, so this is an upper bound of the host's.
    peak = zz::bench::statusMiB("VmHWM");
    if (!r) state.SkipWithError(r.error().Message().c_str());
    requests = static_cast<double>(server.Requests().size());
  }
  // The store's bytes beside its floor: the vectors as float32 and the texts.
  double vectors = 0, texts = 0, storeBytes = 0;
  fs::path lines = tempRoot() / "chunk-texts.jsonl";
  {
    std::ofstream out(lines);
    // The folder was wiped before the pass, so the files directly in it are what the pass wrote.
    for (const auto& e : fs::directory_iterator(f.vault / zz::vault::kMetaDirName)) {
      if (e.is_regular_file()) storeBytes += static_cast<double>(e.file_size());
    }
    // Every record's chunks, read back from the store's file.
    EmbeddingStore back(f.ports().notes.vault);
    if (!back.Load()) state.SkipWithError("the store did not load");
    // The walk also meets folders and files that have no record; the lookup finds nothing for them
    // and they are skipped.
    for (const auto& e : fs::recursive_directory_iterator(f.ports().notes.vault)) {
      auto rec = back.Get(e.path().string());
      if (!rec) continue;
      for (const auto& ch : rec->Chunks) {
        vectors += 4.0 * static_cast<double>(ch.Vector.size());
        texts += static_cast<double>(ch.Heading.size() + ch.Content.size());
        // JSON escapes the line breaks inside a text, so each text stays on one line, which the
        // bare client relies on when it reads the file line by line.
        out << zz::DumpJson(zz::Json(ch.Heading.empty() ? ch.Content : ch.Heading + "\n\n" + ch.Content)) << "\n";
      }
    }
  }
  fs::path script = tempRoot() / "bare_client.py";
  std::ofstream(script) << kBareClient;
  const std::string port = server.BaseURL().substr(server.BaseURL().rfind(':') + 1);
  const double bare = zz::bench::firstNumberOf("/usr/bin/python3 '" + script.string() + "' 127.0.0.1 " + port + " '" +
                                               lines.string() + "'");
  state.counters["s"] = seconds;
  // The goals are printed beside the results for comparison; missing one does not fail the run.
  state.counters["goal_s"] = 8;
  state.counters["requests"] = requests;
  state.counters["goal_requests"] = 300;
  state.counters["store_MB"] = storeBytes / 1e6;
  // As an example, 40,000 chunks hold 122.88 MB of vectors; with 20 MB of texts the goal is
  // 135.168 + 20 = 155.168 MB.
  state.counters["goal_store_MB"] = (1.1 * vectors + texts) / 1e6;
  state.counters["bare_batched_s"] = bare;
  state.counters["peak_MiB"] = peak;
  state.counters["peak_growth_MiB"] = peak - rssBefore;
  state.counters["goal_peak_MiB"] = 300;
}
BENCHMARK(BM_ColdPassOverTheWire10k)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Calling tempRoot() in the constructor makes its static path older than this object, so the path
// is destroyed later and can still be used in the destructor. Fixtures are built later still and
// go first, so the stores are gone before their files are removed. The error_code keeps the
// destructor from throwing.
struct Cleanup {
  Cleanup() { tempRoot(); }
  ~Cleanup() {
    std::error_code ec;
    fs::remove_all(tempRoot(), ec);
  }
} gCleanup;

}  // namespace

BENCHMARK_MAIN();
