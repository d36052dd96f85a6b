// Cross-suite sync on its hot paths:
//   - Stat of a 64 MiB hub (target ≤ 60 ms), beside sha256sum of the same
//     file in the same run (target ≤ 1.2× its time);
//   - load + save of a registry of 2,000 documents (target ≤ 30 ms);
//   - one pass over each of 100 registered documents with nothing changed,
//     registry loads and saves included (target ≤ 200 ms in total);
//   - 100 cells patched in a hub of 100,000 cells by the assistant's tool:
//     read, validate, write, verify and a pass that pushes it (target
//     ≤ 600 ms).

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>

#include <benchmark/benchmark.h>

#include "bench/peer.h"
#include "internal/interchange/engine.h"
#include "internal/interchange/ooxml/xlsx.h"
#include "internal/interchange/registry.h"
#include "internal/interchange/testing/fakes.h"
#include "internal/interchange/tools.h"
#include "internal/interchange/vaultfs.h"

namespace {

using namespace zz::interchange;
namespace fs = std::filesystem;

// Both hub benchmarks call this, and the static local builds the file once, on the first call, so
// they read the same bytes. The fixed seed gives the same content on each run.
const fs::path& hubDir() {
  static const fs::path dir = [] {
    fs::path d = zz::bench::PeerDir("interchange");
    std::mt19937_64 rng(7);
    std::string data(64u << 20, '\0');
    // Eight bytes are filled per step. 64 MiB is a multiple of 8, so the condition leaves no zero
    // tail; with another size the last few bytes would stay zero.
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
      const auto v = rng();
      std::memcpy(&data[i], &v, 8);
    }
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // folder is handed out.
    std::ofstream(d / "hub.xlsx", std::ios::binary) << data;
    return d;
  }();
  return dir;
}

void BM_StatHub64MiB(benchmark::State& state) {
  auto dir = ConfinedDir::New(hubDir().string(), 0, true);
  const auto ctx = zz::Context::Background();
  for (auto _ : state) {
    auto f = dir->Stat(ctx, "hub.xlsx");
    if (!f) state.SkipWithError(f.error().Message().c_str());
    benchmark::DoNotOptimize(f);
  }
  state.counters["target_ms"] = 60;
}
BENCHMARK(BM_StatHub64MiB)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The timing includes starting a shell and the sha256sum process. The hashing happens in that
// child, so wall time is the figure to set beside Stat.
void BM_Sha256sumPeer64MiB(benchmark::State& state) {
  const std::string cmd = "sha256sum '" + (hubDir() / "hub.xlsx").string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sha256sum failed");
  }
}
BENCHMARK(BM_Sha256sumPeer64MiB)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Builds entries that look settled, with nothing on disk behind them. For i = 41 the kind is
// "deck" (41 % 3 is 2), the folder is "Folder 1" (41 % 40) and the key ends in 29, which is 41 in
// hexadecimal.
Registry bigRegistry() {
  Registry reg;
  const auto now = std::chrono::system_clock::now();
  for (int i = 0; i < 2000; ++i) {
    Document d;
    d.kind = i % 3 == 0 ? "document" : i % 3 == 1 ? "spreadsheet" : "deck";
    d.Path = "Office/Folder " + std::to_string(i % 40) + "/file " + std::to_string(i) + KindExtension(d.kind);
    d.Hub.Size = 100000 + i;
    d.Hub.MTime = Time::Of(now, 3600);
    // 64 hexadecimal digits is the length of a real SHA-256, so the entry has a realistic size
    // when saved.
    d.Hub.Hash = "sha256:" + std::string(64, 'a');
    d.Inventory = {"charts"};
    Mirror& m = d.Mirrors["google"];
    m.FileID = "1AbCdEfGhIjKlMnOpQrStUvWxYz" + std::to_string(i);
    m.LastSeen.HeadRevisionID = "rev" + std::to_string(i);
    m.LastSeen.ModifiedTime = "2026-12-19T13:00:00.000Z";
    // Observed equals LastSeen, and Base below equals the hub's hash, so neither side appears to
    // have moved since the last sync.
    m.Observed = m.LastSeen;
    m.Base = d.Hub.Hash;
    m.LastChange = Time::Of(now, 0);
    m.state = "inSync";
    reg.Documents[fmt::format("doc_{:032x}", i)] = std::move(d);
  }
  return reg;
}

void BM_RegistryLoadSave2000(benchmark::State& state) {
  const fs::path dir = zz::bench::PeerDir("interchange-registry");
  const fs::path file = dir / "registry.json";
  // Saved once outside the timing so that the first load finds a file. Each iteration then writes
  // back what it loaded, which keeps the input the same for the next one.
  if (!SaveRegistry(file, bigRegistry())) state.SkipWithError("save failed");
  for (auto _ : state) {
    auto reg = LoadRegistry(file);
    if (!reg) state.SkipWithError(reg.error().Message().c_str());
    if (!SaveRegistry(file, *reg)) state.SkipWithError("save failed");
  }
  state.counters["target_ms"] = 30;
}
BENCHMARK(BM_RegistryLoadSave2000)->Unit(benchmark::kMillisecond);
void BM_Pass100Unchanged(benchmark::State& state) {
  const fs::path dir = zz::bench::PeerDir("interchange-pass");
  const auto ctx = zz::Context::Background();
  auto vault = std::make_shared<DirVaultFS>(*DirVaultFS::New(dir.string(), 0));
  auto store = std::make_shared<FileRegistryStore>(*FileRegistryStore::New(dir.string()));
  auto google = std::make_shared<testing::FakeAdapter>("google");
  Engine e(vault, store, {google});
  std::vector<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    const std::string path = "Office/doc" + std::to_string(i) + ".docx";
    fs::create_directories(dir / "Office");
    std::ofstream(dir / path, std::ios::binary) << testing::makePackage("document", std::string(20000, 'x'));
    ids.push_back(*e.Register(ctx, path));
    // The first pass runs untimed, so its work on a newly registered document stays out of the
    // figure.
    if (!e.Pass(ctx, ids.back())) state.SkipWithError("first pass failed");
  }
  for (auto _ : state) {
    // One iteration covers all 100 documents, so the reported time compares directly with the 200
    // ms target, about 2 ms a pass.
    for (const auto& id : ids) {
      auto r = e.Pass(ctx, id);
      // A failed pass or one that pushed anything marks the run as an error, because its time
      // would not be that of an unchanged pass.
      if (!r || !r->Pushed.empty()) state.SkipWithError("a pass did something");
    }
  }
  state.counters["target_ms"] = 200;
}
BENCHMARK(BM_Pass100Unchanged)->Unit(benchmark::kMillisecond);

void BM_PatchCellsOfABigHub(benchmark::State& state) {
  const fs::path dir = zz::bench::PeerDir("interchange-patch");
  const auto ctx = zz::Context::Background();
  model::Workbook wb;
  model::Sheet sheet;
  sheet.name = "Data";
  for (int r = 1; r <= 2000; ++r) {
    for (int c = 0; c < 50; ++c) {
      model::Cell cell;
      // Columns 0 to 25 become A to Z and 26 to 49 become AA to AX. This shortcut holds up to AZ,
      // so more than 52 columns would need another rule.
      const std::string column =
          c < 26 ? std::string(1, static_cast<char>('A' + c)) : "A" + std::string(1, static_cast<char>('A' + c - 26));
      cell.ref = column + std::to_string(r);
      cell.value.type = "number";
      cell.value.number = r * 100 + c;
      sheet.cells.push_back(std::move(cell));
    }
  }
  wb.sheets.push_back(std::move(sheet));
  std::ofstream(dir / "big.xlsx", std::ios::binary) << *ooxml::WriteWorkbook(wb, "", ooxml::DefaultCaps);
  auto vault = std::make_shared<DirVaultFS>(*DirVaultFS::New(dir.string(), 0));
  auto store = std::make_shared<FileRegistryStore>(*FileRegistryStore::New(dir.string()));
  auto engine = std::make_shared<Engine>(
      vault, store, std::vector<std::shared_ptr<MirrorAdapter>>{std::make_shared<testing::FakeAdapter>("google")});
  const std::string id = *engine->Register(ctx, "big.xlsx");
  if (!engine->Pass(ctx, id)) state.SkipWithError("first pass failed");
  ToolsDeps deps;
  // The tool gets the same engine, vault and store that registered the document, so the id passed
  // to it below is known there.
  deps.engine = engine;
  deps.vault = vault;
  deps.store = store;
  // The tool is picked by its position in the list, so reordering that list changes what is
  // measured. The arguments built below must fit the tool at index 3.
  zz::aitools::Tool update = Tools(deps)[3];
  int round = 0;
  for (auto _ : state) {
    zz::Json cells = zz::Json::array();
    // The round goes into each value, so B20 gets 1001 in the first iteration and 2001 in the
    // second. With equal values, later iterations would have nothing to change.
    ++round;
    for (int i = 1; i <= 100; ++i) {
      // The references run from B20 to B2000 in steps of 20, spreading the patch down to the last
      // of the 2,000 rows.
      cells.push_back(
          {{"ref", "B" + std::to_string(i * 20)}, {"value", {{"type", "number"}, {"number", round * 1000 + i}}}});
    }
    const zz::Json args = {{"document_id", id}, {"sheet", "Data"}, {"cells", cells}};
    auto r = update.Execute(ctx, args.dump());
    if (!r) state.SkipWithError(r.error().Message().c_str());
  }
  state.counters["target_ms"] = 600;
}
BENCHMARK(BM_PatchCellsOfABigHub)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
