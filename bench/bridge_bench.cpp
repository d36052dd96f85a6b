// What decoding outside JSON costs where it matters most: one bridge call as
// the window hands it over (the message text decoded, the operation's
// arguments read, its answer encoded), the model client's decode of an
// ordinary reply on both wires, and the hostile sizes: a bridge call of
// 40,000 keys and a model reply of 80,000 keys (about 1 MiB), each of which
// must be answered or refused well within a second.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "internal/bridge/bridge.h"
#include "internal/llm/wire.h"

namespace {

using zz::Json;

struct Note {
  std::string path;
  int size = 0;
};
void to_json(Json& j, const Note& n) { j = Json{{"path", n.path}, {"size", n.size}}; }

struct Files {
  zz::Result<std::string> ReadFile(std::string path) { return "text of " + path; }
  zz::Result<std::vector<Note>> List(std::string, std::optional<int> limit) {
    std::vector<Note> out;
    for (int i = 0; i < limit.value_or(0); ++i) out.push_back({"Notes/n" + std::to_string(i) + ".md", i});
    return out;
  }
  zz::Result<Json> Raw(Json v) { return Json{{"keys", v.size()}}; }
};

// One call as the window receives it: decoded, dispatched, answered.
bool call(const zz::bridge::Registry& reg, const std::string& message) {
  auto msg = zz::ParseJson(message);
  if (!msg) return !msg.error().Message().empty();  // refused with its reason
  auto r = reg.Call((*msg)["m"].get<std::string>(), (*msg)["a"]);
  if (!r) return true;
  benchmark::DoNotOptimize(zz::DumpJson(*r));
  return true;
}

std::string message(const std::string& method, const Json& args) {
  return zz::DumpJson(Json{{"o", "App"}, {"m", method}, {"a", args}, {"t", "0123456789abcdef"}, {"id", 7}});
}

std::string wideObject(int keys) {
  std::string t = "{";
  for (int i = 0; i < keys; ++i) t += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\"";
  return t + "}";
}

void BM_BridgeCall(benchmark::State& state) {
  Files files;
  zz::bridge::Registry reg{"App"};
  reg.with(files).bind("ReadFile", &Files::ReadFile).bind("List", &Files::List).bind("Raw", &Files::Raw);
  std::string msg;
  switch (state.range(0)) {
    case 0: msg = message("ReadFile", Json::array({"Notes/Projects/Alpha.md"})); break;
    case 1: msg = message("ReadFile", Json::array({std::string(20000, 'x')})); break;
    case 2: msg = message("List", Json::array({"Notes", 100})); break;
    default:  // written out, as building it through Json would take as long as the decode
      msg = R"({"o":"App","m":"Raw","a":[)" + wideObject(40000) + R"(],"t":"0123456789abcdef","id":7})";
      break;
  }
  for (auto _ : state) {
    if (!call(reg, msg)) state.SkipWithError("the call failed");
  }
  state.SetLabel(state.range(0) == 0   ? "small"
                 : state.range(0) == 1 ? "20 KB argument"
                 : state.range(0) == 2 ? "100 notes answered"
                                       : "40,000 keys");
}
BENCHMARK(BM_BridgeCall)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BridgeCall)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);

std::string openAIReply(const std::string& content) {
  return zz::DumpJson(Json{{"id", "chatcmpl-1"},
                           {"object", "chat.completion"},
                           {"created", 1700000000},
                           {"model", "m"},
                           {"choices", Json::array({Json{{"index", 0},
                                                         {"message", {{"role", "assistant"}, {"content", content}}},
                                                         {"finish_reason", "stop"}}})},
                           {"usage", {{"prompt_tokens", 812}, {"completion_tokens", 240}, {"total_tokens", 1052}}}});
}

std::string ollamaReply(const std::string& content) {
  return zz::DumpJson(Json{{"model", "m"},
                           {"created_at", "2024-01-01T00:00:00Z"},
                           {"message", {{"role", "assistant"}, {"content", content}}},
                           {"done", true},
                           {"total_duration", 123456789},
                           {"eval_count", 240}});
}

void BM_ModelReplyParse(benchmark::State& state) {
  const bool local = state.range(0) == 1;
  const std::string words = [] {
    std::string s;
    while (s.size() < 2000) s += "The tide tables for the harbour are kept in the notes of March. ";
    return s;
  }();
  const std::string body = local ? ollamaReply(words) : openAIReply(words);
  for (auto _ : state) {
    auto m = local ? zz::llm::parseOllamaMessage(body) : zz::llm::parseOpenAIMessage(body);
    if (!m) state.SkipWithError("the reply did not parse");
    benchmark::DoNotOptimize(m);
  }
  state.SetLabel(local ? "local wire, 2 KB" : "chat completions, 2 KB");
}
BENCHMARK(BM_ModelReplyParse)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// 80,000 keys in the reply: decoded or refused, once.
void BM_ModelReplyWide(benchmark::State& state) {
  const std::string body = wideObject(80000);
  for (auto _ : state) {
    auto m = zz::llm::parseOpenAIMessage(body);
    benchmark::DoNotOptimize(m);
  }
  state.SetLabel("80,000 keys, " + std::to_string(body.size() / 1024) + " KiB");
}
BENCHMARK(BM_ModelReplyWide)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
