// A recipe saved into a manifest of 1,000 recipes, as SyncHubSaveRecipe
// does it: the whole manifest loaded, every recipe validated, and the file
// replaced with its flushes.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/stats.h"
#include "internal/app/synchub/recipes/recipes.h"

namespace {

namespace fs = std::filesystem;
namespace recipe = zz::synchub::recipe;

// The ID depends only on i, so calling this twice with the same number yields the same recipe ID.
// The save loop relies on that to address recipes already in the manifest.
recipe::Recipe make(int i) {
  recipe::Recipe r;
  // Starting from a twelve-digit number keeps the IDs equal in length: 7 gives "rec_100000000007".
  r.ID = "rec_" + std::to_string(100000000000 + i);
  r.Name = "Recipe number " + std::to_string(i);
  r.Enabled = i % 3 != 0;
  r.RunnerScope = recipe::kDeviceLocal;
  r.OwnerDeviceID = "dev_0123456789ab";
  r.OwnerDeviceName = "desk";
  r.OwnerPlatform = "linux";
  r.Trigger.Kind = "calendar.eventEnded";
  r.Action.Kind = "notes.appendDaily";
  r.Action.Params = {{"heading", "Meetings"}, {"template", "Summary of {{title}}"}};
  r.CreatedAt = r.UpdatedAt = "2026-12-28T09:00:00Z";
  return r;
}

void BM_SaveIntoLargeManifest(benchmark::State& state) {
  constexpr int kRecipes = 1000, kSaves = 50;
  char tmpl[] = "/tmp/zz-recipes-bench-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so the template must be a writable array
  // and not a string literal.
  const fs::path vault = ::mkdtemp(tmpl);
  zz::vault::FileService files({});
  files.SetVaultPath(vault);
  std::vector<recipe::Recipe> all;
  for (int i = 0; i < kRecipes; ++i) all.push_back(make(i));
  // Seeds the whole manifest in one write, before any timing starts.
  if (!recipe::SaveFile(files.VaultPath() / ".zedizedu" / zz::app::kRecipesFile, 1, all)) {
    state.SkipWithError("cannot write the manifest");
    return;
  }
  zz::app::RecipesConnector recipes(&files);
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < kSaves; ++i) {
      // Picks 0, 7, 14 up to 343, all below kRecipes, so each save carries an ID that is already
      // in the manifest. The changed name makes its content differ from the stored one.
      recipe::Recipe r = make(i * 7);
      r.Name += " (saved again)";
      auto t0 = std::chrono::steady_clock::now();
      auto saved = recipes.SyncHubSaveRecipe(r);
      auto t1 = std::chrono::steady_clock::now();
      if (!saved) {
        // The break leaves only the inner loop; the clean-up of the temporary vault below still
        // runs.
        state.SkipWithError(saved.error().Message().c_str());
        break;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
  }
  state.counters["p50_ms"] = zz::bench::percentile(ms, 0.50);
  state.counters["p99_ms"] = zz::bench::percentile(ms, 0.99);
  std::error_code ec;
  fs::remove_all(vault, ec);
}
// One iteration is the batch of 50 saves, so the library's own time is for the batch and the
// percentile counters are per save. Wall time is used because waiting for a disk flush takes
// little CPU time.
BENCHMARK(BM_SaveIntoLargeManifest)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
