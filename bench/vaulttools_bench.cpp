// The assistant's note tools over a real 10,000-note synthetic vault (the
// dashboards' reader stops at 5,000), warm page cache:
//   list_tags and search_notes_by_tag <= 0.5 s each;
//   search_notes p50 <= 20 ms, over the full-text index of the whole vault
//   and an embedding store of one chunk per note with an in-process
//   embedder of hashed words.

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>

#include <benchmark/benchmark.h>

#include "bench/gen_vault.h"
#include "bench/stats.h"
#include "internal/app/dashboard/dashboards_api.h"
#include "internal/app/vaulttools/app_tools.h"
#include "internal/app/vaulttools/backend.h"
#include "internal/embeddings/store.h"
#include "internal/search/search.h"
#include "platform/dialogs.h"
#include "platform/url_opener.h"
#include "internal/vault/note_walker.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDims = 256;

// Counts words into kDims buckets by hash, without scaling the result. The loop runs one step past
// the end so that the last word is counted even with no blank after it; runs of blanks add
// nothing. "a b a" puts 2 in the bucket of "a" and 1 in that of "b", or 3 in one bucket if the two
// collide. Empty text gives all zeros.
std::vector<float> hashedWords(std::string_view text) {
  std::vector<float> v(kDims, 0.0f);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ' || text[i] == '\n') {
      if (i > start) v[std::hash<std::string_view>{}(text.substr(start, i - start)) % kDims] += 1;
      start = i + 1;
    }
  }
  return v;
}

// Member order matters: host comes before hosts, and both before api, which is built from them.
// The tools' dependencies hold pointers to members and lambdas that capture this, so the object
// must stay where it was built.
struct ToolsVault {
  fs::path dir = fs::temp_directory_path() / ("zz-vaulttools-bench-" + std::to_string(getpid()));
  zz::vault::FileService files{zz::vault::FileService::Ports{}};
  zz::app::Host host{{std::make_shared<zz::platform::ScriptedDialogs>(),
                      std::make_shared<zz::platform::RecordingUrlOpener>(), nullptr},
                     {}};
  zz::app::DashboardHostsApi hosts{host};
  zz::app::DashboardsApi api{host, hosts};
  std::unique_ptr<zz::vault::PermissionsService> permissions;
  std::shared_ptr<zz::search::SearchService> index;
  std::shared_ptr<zz::embeddings::EmbeddingStore> store;
  std::vector<zz::aitools::Tool> tools;
  std::vector<std::string> words;

  ToolsVault() {
    zz::bench::VaultSpec spec;
    zz::bench::SyntheticVault v = zz::bench::writeSyntheticVault(dir, spec);
    words = v.vocabulary;
    files.SetVaultPath(dir);
    // Read back so that the index, the store's keys and the clean-up all use the path as the
    // service holds it.
    dir = files.VaultPath();
    hosts.useFiles(files);
    api.useFiles(files);
    zz::vault::PermissionsDeps pd;
    // Beside the vault, not inside it, so the destructor has to remove it separately.
    pd.permissionsDir = dir.parent_path() / (dir.filename().string() + "-config");
    permissions = std::make_unique<zz::vault::PermissionsService>(std::move(pd));
    index = std::make_shared<zz::search::SearchService>(dir / zz::vault::kMetaDirName / "textindex");
    if (!index->Open() || !index->IndexVault(dir.string())) std::abort();
    store = std::make_shared<zz::embeddings::EmbeddingStore>(dir);
    for (const std::string& rel : v.notePaths) {
      const fs::path p = dir / rel;
      std::ifstream in(p);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      // One chunk per note: the stored text is cut to 400 bytes, but the vector covers the whole
      // note. The "hashed" label must match the one given to TopN below.
      store->Upsert(p.string(), "h", "hashed", {{0, "", text.substr(0, 400), 1, 1, hashedWords(text)}});
    }
    zz::app::VaultToolsDeps vd{&files, [this] { return index; }, permissions.get(),
                               [this](const zz::Context&, const std::string& q,
                                      int limit) -> zz::Result<std::vector<zz::embeddings::SemanticSearchResult>> {
                                 // The query goes through the same function as the notes, so a
                                 // shared word lands in the same bucket on both sides.
                                 return store->TopN(hashedWords(q), "hashed", limit, "");
                               },
                               [this] { return store->Count() > 0; }};
    tools = zz::vaulttools::Service(std::make_shared<zz::app::appVaultToolsBackend>(vd)).Tools();
    zz::app::AppToolsDeps ad;
    ad.files = &files;
    ad.permissions = permissions.get();
    ad.dashboards = &api;
    ad.notesWithTag = zz::app::notesWithTagIn([this] { return index; });
    auto more = zz::app::AppTools(ad).Tools();
    tools.insert(tools.end(), more.begin(), more.end());
  }
  // The index is closed before the directory that holds it is deleted.
  ~ToolsVault() {
    (void)index->Close();
    fs::remove_all(dir);
    fs::remove_all(dir.parent_path() / (dir.filename().string() + "-config"));
  }

  // The first tool of that name wins; an unknown name ends the run, so a renamed tool cannot pass
  // unnoticed.
  const zz::aitools::Tool& tool(const std::string& name) {
    for (const auto& t : tools) {
      if (t.Name == name) return t;
    }
    std::abort();
  }
};

// Built on the first call and shared by all the benchmarks here; the callers fetch it before their
// timed loop, so the set-up is not measured.
ToolsVault& vault() {
  static ToolsVault v;
  return v;
}

void runTool(benchmark::State& state, const std::string& name, const std::string& args) {
  ToolsVault& v = vault();
  const zz::aitools::Tool& t = v.tool(name);
  (void)t.Execute(zz::Context::Background(), args);  // warm the page cache
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = t.Execute(zz::Context::Background(), args);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    // An empty JSON array or object is two bytes, so a reply under three bytes holds no results
    // and its time would mean nothing.
    if (!r || r->size() < 3) state.SkipWithError(r ? "empty answer" : r.error().Message().c_str());
  }
  state.counters["p50_ms"] = zz::bench::percentile(ms, 0.5);
  state.counters["p99_ms"] = zz::bench::percentile(ms, 0.99);
}

void BM_ListTags(benchmark::State& state) { runTool(state, "list_tags", "{}"); }
BENCHMARK(BM_ListTags)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SearchNotesByTag(benchmark::State& state) {
  runTool(state, "search_notes_by_tag", R"({"tag":"TAG7","limit":100})");
}
BENCHMARK(BM_SearchNotesByTag)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SearchNotes(benchmark::State& state) {
  ToolsVault& v = vault();
  // Needs a vocabulary of more than 300 words, and words that can stand in a JSON string
  // unescaped.
  runTool(state, "search_notes", R"({"query":")" + v.words[40] + " " + v.words[300] + R"("})");
}
BENCHMARK(BM_SearchNotes)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
