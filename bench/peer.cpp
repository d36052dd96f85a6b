/*
 * Starts other programs for the benchmarks and turns each run into one time figure. The Python and
 * Node runners build an argument list and share runPeer, which takes the seconds the peer printed
 * and ends the process when there are none. ProgramMs instead measures the whole run from outside
 * and reports failure as -1, leaving the caller to go on. Folders made by PeerDir are remembered
 * and removed at normal exit.
 */
#include "bench/peer.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/process.h"

namespace zz::bench {

namespace fs = std::filesystem;

fs::path PeerDir(const std::string& name) {
  static std::vector<fs::path> made;
  if (made.empty()) {
    // Registered once, while the list is still empty. The list was constructed before this
    // registration, so it is destroyed only after the handler has run.
    std::atexit([] {
      std::error_code ec;
      for (const auto& d : made) fs::remove_all(d, ec);
    });
  }
  // The process id keeps benchmark programs running at the same time apart; the same name asked
  // for twice in one process gives the same folder.
  auto dir = fs::temp_directory_path() / ("zz-bench-" + name + "-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  made.push_back(dir);
  return dir;
}

double ProgramMs(const std::string& program, std::vector<std::string> args,
                 std::optional<std::vector<std::string>> env) {
  static auto runner = platform::NewProcessRunner();
  platform::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.env = std::move(env);
  spec.outputCap = 1 << 20;
  // The runner and the spec are ready by now, so the time covers only Run, process start included.
  const auto t0 = std::chrono::steady_clock::now();
  auto r = runner->Run(Context::Background(), spec);
  const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!r || r->exitCode != 0) {
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(), r ? r->output.c_str() : r.error().Message().c_str());
    return -1;
  }
  return took;
}

namespace {

double runPeer(const std::string& program, const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  auto res = platform::NewProcessRunner()->Run(Context::Background(), spec);
  if (!res || res->exitCode != 0) {
    std::fprintf(stderr, "peer failed: %s\n", res ? res->output.c_str() : res.error().Message().c_str());
    std::exit(1);
  }
  // The last match counts, so earlier output may contain the same text. The 8 added below skips
  // "seconds=", and atof stops at the newline: "seconds=1.250000" gives 1.25.
  auto at = res->output.rfind("seconds=");
  if (at == std::string::npos) {
    std::fprintf(stderr, "peer printed no time: %s\n", res->output.c_str());
    std::exit(1);
  }
  return std::atof(res->output.c_str() + at + 8);
}

}  // namespace

double RunPythonPeer(const fs::path& dir, const std::string& script, const std::vector<std::string>& args) {
  auto path = dir / "peer.py";
  std::ofstream(path) << script;
  // The script path comes first, so the caller's args begin at sys.argv[1].
  std::vector<std::string> all{path.string()};
  all.insert(all.end(), args.begin(), args.end());
  return runPeer("/usr/bin/python3", all);
}

double RunNodePeer(const fs::path& script, const std::vector<std::string>& args) {
  std::vector<std::string> all{script.string()};
  all.insert(all.end(), args.begin(), args.end());
  return runPeer("node", all);
}

}  // namespace zz::bench
