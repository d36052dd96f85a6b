// The registry's MCP step: mcp-servers.json with 20 enabled servers of 100
// cached tools each, read, a client built per server and every tool bridged
// (description, schema, name) into a fresh registry. Target: 20 ms or less.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "base/fs.h"
#include "internal/aitools/tool.h"
#include "internal/app/host/host.h"
#include "internal/app/mcpclient/feature.h"
#include "platform/dialogs.h"
#include "platform/url_opener.h"

using namespace zz;

namespace {

// The benchmark writes a generated servers file into a throwaway configuration folder, then times
// registerMCPTools filling an empty registry from it. The environment is set before the Host is
// built, so configuration paths derived from it fall inside that folder. serversFile makes the
// JSON, and its two counts must agree with the total checked after the loop. This sink drops what
// it is sent, so handling events adds nothing to the time.
class NoEvents final : public platform::EventSink {
 public:
  void Emit(std::string, Json) override {}
};

std::string serversFile(int servers, int tools) {
  Json list = Json::array();
  for (int s = 0; s < servers; ++s) {
    Json cached = Json::array();
    for (int t = 0; t < tools; ++t) {
      // Names are unique only within a server: tool_7_of_server occurs once in each of the 20. The
      // total can reach 2000 only if registration keeps equal names from different servers apart.
      cached.push_back({{"name", "tool_" + std::to_string(t) + "_of_server"},
                        {"description", "Looks up\tthings of kind " + std::to_string(t) +
                                            " in the server's store\nand answers with a short list of them."},
                        {"inputSchema",
                         {{"type", "object"},
                          {"properties",
                           {{"query", {{"type", "string"}, {"description", "what to look for"}}},
                            {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 100}}}}},
                          {"required", {"query"}}}},
                        {"annotations", {{"readOnlyHint", t % 2 == 0}}}});
    }
    list.push_back({{"config",
                     {{"id", "srv_" + std::to_string(s)},
                      {"name", "Server " + std::to_string(s)},
                      {"endpoint", "https://mcp" + std::to_string(s) + ".example.com/mcp"},
                      {"allowUnpromptedReadOnly", true},
                      {"enabled", true}}},
                    {"tools", cached},
                    {"lastCheckedAt", "2026-12-01T10:00:00Z"}});
  }
  return DumpJson(Json{{"servers", list}});
}

void BM_RegisterMCPTools(benchmark::State& state) {
  std::string home = (std::filesystem::temp_directory_path() / "zz-mcp-bench-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer;
  // afterwards home holds the real path.
  if (!mkdtemp(home.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  // The 1 makes this replace a value inherited from the shell.
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  app::Host host(app::AppPlatform{std::make_shared<platform::ScriptedDialogs>(),
                                  std::make_shared<platform::RecordingUrlOpener>(), std::make_shared<NoEvents>()},
                 app::AppTimings{});
  app::MCPFeature mcp(host, {[] { return true; }, std::make_shared<platform::MemorySecretStore>()});
  (void)base::mkdirAll(host.configDir(), 0700);
  (void)base::atomicWriteFile(mcp.serversFile().path(), serversFile(20, 100), 0600);
  std::size_t registered = 0;
  for (auto _ : state) {
    // A new registry for each pass, so no pass meets names left by the one before. Building and
    // destroying it is part of the measured time.
    aitools::Registry reg;
    mcp.registerMCPTools(&reg);
    registered = reg.Len();
    benchmark::DoNotOptimize(registered);
  }
  // 20 servers of 100 tools. The results of the two writes above are dropped, so a servers file
  // that never got written shows up here as a wrong count.
  if (registered != 2000) state.SkipWithError("not every tool was registered");
  state.counters["tools"] = static_cast<double>(registered);
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_RegisterMCPTools)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
