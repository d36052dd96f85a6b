// Chat turns as the UI makes them: a bound call over loopback HTTP to the
// bridge (as the test host serves it), the assistant's turn, the model on
// the in-process fake (chat-completions wire). Measured on the steady clock
// from the fake writing its reply's last byte to the client receiving the
// answer; for a tool turn with one read-only call, per model round (the
// first round ends when the next model request arrives).

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "bench/stats.h"
#include "internal/app/assistant/feature.h"
#include "internal/bridge/bridge.h"
#include "platform/dialogs.h"
#include "tests/support/fake_model_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zz;
using zz::testing::FakeModelServer;
using zz::testing::FakeReply;

constexpr const char* kPath = "/v1/chat/completions";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The assistant bound into the bridge, served on loopback like the test host.
struct Rig {
  // mkdtemp writes the final name into the string's own buffer, which is then copied into the
  // path.
  std::filesystem::path tmp = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zz-chat-bench-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(tmpl.data()));
  }();
  app::Host host{{std::make_shared<platform::ScriptedDialogs>(), nullptr, nullptr}, {}};
  vault::FileService files{vault::FileService::Ports{}};
  std::unique_ptr<vault::PermissionsService> permissions;
  FakeModelServer model{"127.0.0.2"};
  std::shared_ptr<aitools::Registry> tools = std::make_shared<aitools::Registry>();
  std::unique_ptr<app::AssistantFeature> feature;
  bridge::Registry registry{"App"};
  httplib::Server server;
  std::thread thread;
  int port = 0;

  // The order matters: the vault folder, permissions, tool and bound operations are all in place
  // before the server thread starts, so no request can reach a half-built registry.
  Rig() {
    std::filesystem::create_directories(tmp / "vault");
    files.SetVaultPath(tmp / "vault");
    vault::PermissionsDeps pd;
    pd.permissionsDir = tmp;
    permissions = std::make_unique<vault::PermissionsService>(std::move(pd));
    // The tool answers an empty list at once, so a tool turn measures the assistant's loop and not
    // a search.
    tools->Register({"search_notes", "Searches the notes.", aitools::kEmptyObjectSchema,
                     [](const Context&, std::string_view) -> Result<std::string> { return std::string("[]"); }, true});
    // The callbacks capture this and read the model's address and the tool registry when called,
    // so the Rig must outlive the feature's use of them.
    feature = std::make_unique<app::AssistantFeature>(
        host, app::AssistantFeature::Deps{[this] {
                                            llm::LLMClient c = llm::NewLLMClient();
                                            c.BaseURL = model.BaseURL();
                                            c.Model = "bench-model";
                                            return c;
                                          },
                                          [this] { return std::shared_ptr<const aitools::Registry>(tools); }, nullptr,
                                          &files, permissions.get()});
    // Bind takes a second registry. This one is local to the constructor, and /call dispatches
    // through the member registry alone.
    bridge::Registry google("GoogleAPI");
    feature->Bind(registry, google);
    server.set_tcp_nodelay(true);
    // Takes the operation's name from "m" and its arguments from "a". A refused operation still
    // answers with HTTP 200 and "ok" false, which is why call() checks the field as well as the
    // status.
    server.Post("/call", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = ParseJson(req.body);
      auto r = registry.Call((*body)["m"].get<std::string>(), (*body)["a"]);
      res.set_content(
          r ? DumpJson(Json{{"ok", true}, {"r", *r}}) : DumpJson(Json{{"ok", false}, {"e", r.error().Message()}}),
          "application/json");
    });
    // Binding before the thread starts gives the port the system chose. The wait below then holds
    // the constructor until the server runs, so clients can connect at once.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Rig() {
    // Stopping makes listen_after_bind return, without which join would block for ever. The folder
    // goes last, once no handler can be using it, and the error code keeps a failed removal from
    // throwing out of the destructor.
    server.stop();
    thread.join();
    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
  }
};

// One bound call; false when it did not answer ok.
bool call(httplib::Client& client, const char* op) {
  const std::string body =
      DumpJson(Json{{"m", op}, {"a", {"A short note about the harbour.", "What is it about?", "[]"}}});
  // A transport failure leaves the result empty and ends the test there; the body is parsed only
  // after a 200.
  auto res = client.Post("/call", body, "application/json");
  return res && res->status == 200 && ParseJson(res->body)->value("ok", false);
}

void BM_AIChatThroughTheBridge(benchmark::State& state) {
  Rig rig;
  rig.model.Always(kPath, FakeReply::Text("It is about the harbour."));
  httplib::Client client("127.0.0.1", rig.port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  // Unmeasured turns first, so that opening the connection and other first-use costs stay out of
  // the samples.
  for (int i = 0; i < 20; ++i) call(client, "AIChat");
  std::vector<double> lat;
  for (auto _ : state) {
    if (!call(client, "AIChat")) {
      state.SkipWithError("AIChat failed");
      return;
    }
    // Taken before the fake is asked for its reply times, so that look-up is not counted. The last
    // entry belongs to the turn just finished, as calls are made one at a time.
    const auto received = Clock::now();
    lat.push_back(ms(received - rig.model.RepliedAt(kPath).back()));
  }
  state.counters["p50_ms"] = bench::percentile(lat, 0.50);
  state.counters["p99_ms"] = bench::percentile(lat, 0.99);
}
BENCHMARK(BM_AIChatThroughTheBridge)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_ToolTurnPerModelRound(benchmark::State& state) {
  Rig rig;
  httplib::Client client("127.0.0.1", rig.port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  // One turn consumes two replies, the tool call and then the closing text, so the script is set
  // again before each turn.
  auto script = [&rig] {
    rig.model.Script(kPath, {FakeReply::Calls({{"call_1", "search_notes", Json::object()}}), FakeReply::Text("None.")});
  };
  for (int i = 0; i < 10; ++i) {
    script();
    call(client, "AIChatWithTools");
  }
  std::vector<double> lat;
  for (auto _ : state) {
    script();
    if (!call(client, "AIChatWithTools")) {
      state.SkipWithError("AIChatWithTools failed");
      return;
    }
    const auto received = Clock::now();
    auto replied = rig.model.RepliedAt(kPath);
    auto asked = rig.model.Requests(kPath);
    // The turn's two replies are the last two entries: the second to last asked for the tool, the
    // last carried the answer. The newest request is the one that brought the tool's result back.
    const auto firstReply = replied[replied.size() - 2];
    const auto secondRequest = asked.back().at;
    // Each turn adds two samples, so 200 turns give 400, and the percentiles cover both kinds of
    // round together.
    lat.push_back(ms(secondRequest - firstReply));  // the tool's round
    lat.push_back(ms(received - replied.back()));   // the answer's round
  }
  state.counters["p50_ms"] = bench::percentile(lat, 0.50);
  state.counters["p99_ms"] = bench::percentile(lat, 0.99);
}
BENCHMARK(BM_ToolTurnPerModelRound)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
