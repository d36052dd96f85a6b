// The Keep Takeout reader and its import, on a synthetic Takeout archive of
// 5,000 Keep notes and 500 incompressible 100 KiB images under
// Takeout/Keep/ (generation not timed): ImportZip alone, with
// `unzip -qq -d` of the same archive timed in the same run; the archive
// picked and imported into an empty vault through SyncHubImportKeepTakeoutZip
// (every note written and flushed through the file service), with 5,000
// bare flushed atomic writes of the same size (base::atomicWriteFile) timed
// beside it, the floor the disk sets; and the same import repeated, which
// writes nothing.
// Targets: ImportZip <= 0.8 s; the import <= 6 s; the repeat <= 0.3 s.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>

#include <benchmark/benchmark.h>

#include "base/fs.h"
#include "bench/peer.h"
#include "internal/app/folderbridges/note_imports.h"
#include "internal/app/host/host_control.h"
#include "internal/synchub/keeptakeout/keeptakeout.h"
#include "platform/dialogs.h"
#include "platform/url_opener.h"
#include "platform/zip.h"

namespace {

namespace fs = std::filesystem;
namespace keep = zz::synchub::keeptakeout;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct NoEvents : zz::platform::EventSink {
  void Emit(std::string, zz::Json) override {}
};

// Built by the first call and kept for the process, so both benchmarks call it ahead of their
// timers and share one zip.
const fs::path& archive() {
  static const fs::path zip = [] {
    const fs::path dir = zz::bench::PeerDir("keeptakeout");
    // The fixed seed gives the image bytes the same values in every run, which keeps runs
    // comparable.
    std::mt19937_64 rng(7);
    std::vector<std::string> names, data;
    for (int i = 0; i < 5000; ++i) {
      zz::Json n{{"title", "Note " + std::to_string(i)},
                 {"textContent", std::string(400, 'a' + i % 26) + "\nsecond line " + std::to_string(i)},
                 {"labels", zz::Json::array({{{"name", "Label " + std::to_string(i % 20)}}})},
                 {"color", "YELLOW"},
                 {"createdTimestampUsec", 1700000000000000LL + i},
                 {"userEditedTimestampUsec", 1700000000000000LL + i}};
      // Every tenth note names an image, and the numbers must match the image loop below: note 0
      // points to img0.png and note 4990 to img499.png, so each of the 500 images belongs to
      // exactly one note. These notes carry a checklist beside their text.
      if (i % 10 == 0) {
        n["attachments"] = zz::Json::array({{{"filePath", "Takeout/Keep/img" + std::to_string(i / 10) + ".png"},
                                             {"mimeType", "image/png"}}});
        n["listContent"] = zz::Json::array({{{"text", "milk"}, {"isChecked", true}}, {{"text", "eggs"}}});
      }
      names.push_back("Takeout/Keep/note" + std::to_string(i) + ".json");
      data.push_back(zz::DumpJson(n));
    }
    for (int i = 0; i < 500; ++i) {
      std::string img(100 << 10, '\0');
      // One generator draw per byte, cut to its low 8 bits; random bytes leave deflate nothing to
      // shrink.
      for (auto& c : img) c = static_cast<char>(rng());
      names.push_back("Takeout/Keep/img" + std::to_string(i) + ".png");
      data.push_back(std::move(img));
    }
    std::vector<zz::platform::zip::WriteEntry> entries;
    for (std::size_t i = 0; i < names.size(); ++i) entries.push_back({names[i], data[i]});
    auto bytes = zz::platform::zip::Write(entries);
    // There is no benchmark state to report to here, so a failed setup ends the process.
    if (!bytes || !zz::base::atomicWriteFile(dir / "takeout.zip", *bytes, 0600)) std::abort();
    return dir / "takeout.zip";
  }();
  return zip;
}

// The library's own time per iteration also covers unzip and the directory removals, so the import
// figure is the median_ms counter.
void BM_ImportZip(benchmark::State& state) {
  const fs::path& zip = archive();
  std::vector<double> ours, unzip;
  std::size_t notes = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto got = keep::ImportZip(zip);
    ours.push_back(ms(Clock::now() - t0));
    // Leaving here also skips the medians below, which would index an empty vector if no iteration
    // had run.
    if (!got) return state.SkipWithError(got.error().Message().c_str());
    notes = got->size();
    const fs::path out = zip.parent_path() / "unzipped";
    // unzip asks before it overwrites a file, so leftovers of an interrupted run have to go first.
    fs::remove_all(out);
    unzip.push_back(zz::bench::ProgramMs("unzip", {"-qq", "-d", out.string(), zip.string()}));
    fs::remove_all(out);
  }
  std::sort(ours.begin(), ours.end());
  std::sort(unzip.begin(), unzip.end());
  // With 5 sorted samples this is index 2, the middle one.
  state.counters["median_ms"] = ours[ours.size() / 2];
  state.counters["unzip_median_ms"] = unzip[unzip.size() / 2];
  state.counters["notes"] = static_cast<double>(notes);
}
BENCHMARK(BM_ImportZip)->Unit(benchmark::kMillisecond)->Iterations(5);

// An empty vault with the switch on; the picked file is the archive.
struct Vault {
  // Numbers the directories, so every Vault made in this process gets its own and a first import
  // never meets the notes of an earlier round.
  static inline int made = 0;
  // Declared ahead of home and vault, which are derived from it in declaration order.
  fs::path root = zz::bench::PeerDir("keeptakeout-vault-" + std::to_string(++made));
  fs::path home = root / "home", vault = root / "vault";
  zz::vault::FileService files{{}};
  zz::vault::IntegrationsService integrations;
  std::shared_ptr<zz::platform::ScriptedDialogs> dialogs = std::make_shared<zz::platform::ScriptedDialogs>();
  zz::app::Host host{{dialogs, std::make_shared<zz::platform::RecordingUrlOpener>(), std::make_shared<NoEvents>()},
                     {}};
  std::shared_ptr<zz::app::FolderBridgesConnector> bridges;
  std::shared_ptr<zz::app::NoteImportsConnector> imports;

  // The comma expression runs setHome before the integrations service is constructed and then
  // yields its path. The host, declared later, is also built with the new environment; files,
  // declared earlier, is built before the change.
  Vault() : integrations(nullptr, nullptr, (setHome(home), home / ".config" / "zariva-zedizedu")) {
    fs::create_directories(vault);
    files.SetVaultPath(vault);
    {
      // One lock spans load, change and write, and the block releases it before the connectors are
      // made.
      std::lock_guard lock(integrations.lock());
      auto c = integrations.loadIntegrationsLocked();
      c->notesBridges.enabled = true;
      (void)zz::vault::writeIntegrationsFile(*integrations.integrationsPath(), *c);
    }
    zz::app::HostControl(host).markReady();
    zz::app::FolderBridgesDeps d;
    d.host = &host;
    d.files = &files;
    d.integrations = &integrations;
    bridges = std::make_shared<zz::app::FolderBridgesConnector>(d);
    zz::app::NoteImportsDeps n;
    n.host = &host;
    // A borrowed pointer: bridges is declared before imports, so it is destroyed after it.
    n.bridges = bridges.get();
    n.integrations = &integrations;
    imports = std::make_shared<zz::app::NoteImportsConnector>(n);
  }
  // Static because it runs while the members are still being initialised. The variables change for
  // the whole process and stay set until the next Vault replaces them.
  static void setHome(const fs::path& h) {
    fs::create_directories(h);
    ::setenv("HOME", h.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (h / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (h / ".cache").c_str(), 1);
  }
  // Queues one dialog answer per import, so each call picks the archive anew; the result is the
  // number of notes written.
  zz::Result<int> importOnce() {
    dialogs->Queue({archive().string()});
    return imports->SyncHubImportKeepTakeoutZip(zz::Context::Background(), {"", "Keep"});
  }
};

void BM_ImportIntoVaultThenRepeat(benchmark::State& state) {
  // Forces the archive into being now; otherwise the first importOnce would build it inside the
  // timed span.
  const fs::path& zip = archive();
  (void)zip;
  std::vector<double> first, again, floor;
  for (auto _ : state) {
    // first grows by one per finished round, so the directories are numbered 0, 1, 2.
    const fs::path bare = zz::bench::PeerDir("keeptakeout-bare-" + std::to_string(first.size()));
    const std::string text(600, 'x');
    auto b0 = Clock::now();
    for (int i = 0; i < 5000; ++i) {
      if (!zz::base::atomicWriteFile(bare / ("n" + std::to_string(i) + ".md"), text, 0644)) {
        return state.SkipWithError("a bare write failed");
      }
    }
    floor.push_back(ms(Clock::now() - b0));
    // Set up before the timer starts, so preparing the vault is not counted.
    Vault v;
    auto t0 = Clock::now();
    auto wrote = v.importOnce();
    first.push_back(ms(Clock::now() - t0));
    if (!wrote) return state.SkipWithError(wrote.error().Message().c_str());
    // A time for fewer notes would look better than it is, so a short count fails the run.
    if (*wrote != 5000) {
      return state.SkipWithError(("only " + std::to_string(*wrote) + " of 5000 notes were written").c_str());
    }
    // The same Vault on purpose: the repeat has to find what the first import left behind.
    t0 = Clock::now();
    auto none = v.importOnce();
    again.push_back(ms(Clock::now() - t0));
    if (!none || *none != 0) return state.SkipWithError("the repeat wrote notes");
  }
  std::sort(first.begin(), first.end());
  std::sort(again.begin(), again.end());
  state.counters["import_median_ms"] = first[first.size() / 2];
  state.counters["repeat_median_ms"] = again[again.size() / 2];
  std::sort(floor.begin(), floor.end());
  state.counters["bare_writes_median_ms"] = floor[floor.size() / 2];
}
BENCHMARK(BM_ImportIntoVaultThenRepeat)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
