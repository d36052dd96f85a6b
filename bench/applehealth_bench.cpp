// The Apple Health import on a generated export of about 250 MiB (ten years
// of three sources) and its zip, each run in a child process so that its
// peak memory is its own; the refusal of a ZIP64 export.zip whose
// export.xml inflates to 1 GiB; and writing 3,650 day notes through the
// vault's file service. Generation (bench/gen_apple_health.py, kept in the
// build tree between runs) is not timed.
//
// Targets: XML <= 4.5 s and at most 1.5 x `xmllint --stream --noout` on the
// same file; zip <= 5.5 s; peak RSS <= 200 MiB for each, the refusal
// included; day notes <= 3 ms each on average (`cp` of the same files
// followed by `sync` is printed beside it).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>
#include <date/date.h>

#include "internal/synchub/applehealth/import.h"
#include "internal/synchub/applehealth/reader.h"
#include "internal/vault/file_service.h"
#include "internal/vault/guards.h"

namespace {

namespace fs = std::filesystem;
namespace ah = zz::synchub::applehealth;
using Clock = std::chrono::steady_clock;

const fs::path kData = ZZ_BENCH_DATA;

void ensureData() {
  static const bool done = [] {
    const std::string cmd = "/usr/bin/python3 " ZZ_SOURCE_DIR "/bench/gen_apple_health.py '" + kData.string() + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    return true;
  }();
  (void)done;
}

struct ChildRun {
  double seconds = 0;
  double peakMiB = 0;
  int exitCode = -1;
};

// Runs fn in a fresh child; its exit code is fn's answer.
ChildRun inChild(const std::function<int()>& fn) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  ChildRun r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

double secondsOf(const std::string& cmd) {
  const auto start = Clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The mean seconds of one import.
double importBench(benchmark::State& state, const char* file, const zz::Sentinel* expect) {
  ensureData();
  const std::string path = (kData / file).string();
  double peak = 0, total = 0;
  for (auto _ : state) {
    const ChildRun r = inChild([&] {
      auto s = ah::ImportArchive(zz::Context::Background(), path);
      if (expect) return !s && s.error().Is(*expect) ? 0 : 1;
      return s && s->days.size() >= 3650 ? 0 : 1;
    });
    if (r.exitCode != 0) state.SkipWithError("the import did not answer as expected");
    state.SetIterationTime(r.seconds);
    total += r.seconds;
    peak = std::max(peak, r.peakMiB);
  }
  state.counters["peak_rss_MiB"] = peak;
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations()) *
      static_cast<std::int64_t>(std::min<std::uintmax_t>(fs::file_size(kData / "export.xml"), ah::kXMLCap)));
  return total / static_cast<double>(state.iterations());
}

void BM_ImportXML(benchmark::State& state) {
  const double ours = importBench(state, "export.xml", nullptr);
  const double xmllint = secondsOf("xmllint --stream --noout '" + (kData / "export.xml").string() + "'");
  state.counters["xmllint_stream_s"] = xmllint;
  state.counters["x_xmllint"] = ours / xmllint;
}
BENCHMARK(BM_ImportXML)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ImportZip(benchmark::State& state) { importBench(state, "export.zip", nullptr); }
BENCHMARK(BM_ImportZip)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RefuseOneGiBZip64(benchmark::State& state) { importBench(state, "bomb.zip", &ah::ErrTooLarge); }
BENCHMARK(BM_RefuseOneGiBZip64)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

class VaultWriter : public ah::DayNoteWriter {
 public:
  explicit VaultWriter(const fs::path& vault) : files_(zz::vault::FileService::Ports{}) { files_.SetVaultPath(vault); }
  zz::Result<fs::path> RequireDestructiveTarget(const fs::path& p) override {
    return zz::vault::requireDestructiveTarget(files_.VaultPath(), p);
  }
  zz::Result<> WriteFile(const fs::path& p, std::string_view text) override { return files_.WriteFile(p, text); }

 private:
  zz::vault::FileService files_;
};

void BM_Write3650DayNotes(benchmark::State& state) {
  std::vector<ah::DailyMetrics> days;
  for (int i = 0; i < 3650; ++i) {
    ah::DailyMetrics m;
    m.Date = date::format("%F", date::sys_days(date::year(2014) / 1 / 1) + date::days(i));
    m.Steps = 8000 + i % 400;
    m.ActiveEnergyKcal = 450.5;
    m.SleepMinutes = 420;
    m.WeightKg = 70.2;
    m.Workouts = {{"Running", 42, 390, "watch"}};
    days.push_back(std::move(m));
  }
  const fs::path root = fs::temp_directory_path() / ("zz-applehealth-bench-" + std::to_string(getpid()));
  double writeSeconds = 0, cpSeconds = 0;
  for (auto _ : state) {
    fs::remove_all(root);
    fs::create_directories(root / "vault");
    const fs::path vault = fs::canonical(root / "vault");
    VaultWriter writer(vault);
    const auto start = Clock::now();
    auto out = ah::writeAppleHealthRollups(writer, vault, days, zz::SysTime(std::chrono::seconds(1700000000)));
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (out.error || out.written != 3650) state.SkipWithError("the notes were not written");
    state.SetIterationTime(took);
    writeSeconds += took;
    cpSeconds += secondsOf("cp -r '" + vault.string() + "' '" + (root / "copy").string() + "' && sync");
  }
  fs::remove_all(root);
  const double notes = 3650.0 * static_cast<double>(state.iterations());
  state.counters["ms_per_note"] = writeSeconds * 1000 / notes;
  state.counters["cp_sync_ms_per_note"] = cpSeconds * 1000 / notes;
}
BENCHMARK(BM_Write3650DayNotes)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
