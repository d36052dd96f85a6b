// Reading MCP answers: event-stream frame extraction, a 4 MiB body arriving
// one byte at a time, and a 4 MiB JSON body, each through to the decoded
// result. Targets: extraction at 1 GB/s or more; each 4 MiB decode under
// 10 ms, and the byte-at-a-time read linear in the body's size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <string>

#include "internal/mcpclient/wire.h"

using namespace zz::mcpclient;

namespace {

// A tools/call answer whose one text block makes the body `size` bytes.
std::string toolAnswer(std::size_t size, int id = 1) {
  std::string head =
      R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{"content":[{"type":"text","text":")";
  std::string tail = R"("}]}})";
  std::string text(size - head.size() - tail.size(), 'a');
  for (std::size_t i = 0; i < text.size(); i += 64) text[i] = ' ';
  return head + text + tail;
}

// An event stream of `size` bytes: `notes` progress notifications (with
// event lines and keep-alive comments), then the answer filling the rest.
std::string eventStream(std::size_t size, std::size_t notes) {
  std::string out;
  const std::string note =
      "event: message\nid: 42\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\","
      "\"params\":{\"progressToken\":7,\"progress\":1}}\n\n: keep-alive\n\n";
  for (std::size_t i = 0; i < notes && out.size() + note.size() + 512 < size; ++i) out += note;
  out += "event: message\ndata: " + toolAnswer(size - out.size() - 23) + "\n\n";
  return out;
}

void decodeCallResult(std::string_view contentType, const BoundedBody& body, benchmark::State& state) {
  auto r = decodeRPCResponse(contentType, body, 1);
  if (!r) return state.SkipWithError(r.error().Message().c_str());
  CallToolResult out;
  if (!r->Decode(out) || out.Content.empty()) return state.SkipWithError("no result");
  benchmark::DoNotOptimize(out.Content[0].Text.data());
}

}  // namespace

// 4 MiB of small frames: the reader's worst case.
static void BM_SSEFrameExtraction(benchmark::State& state) {
  std::string body = eventStream(kMaxBodyBytes, SIZE_MAX);
  for (auto _ : state) {
    std::deque<std::string> joined;
    auto payloads = extractSSEDataPayloads(body, joined);
    benchmark::DoNotOptimize(payloads.data());
  }
  if (body.size() != kMaxBodyBytes) state.SkipWithError("the stream is not 4 MiB");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_SSEFrameExtraction)->Unit(benchmark::kMillisecond);

// A stream of progress notifications and a large answer read one byte at a
// time, then found and decoded; sizes up to 4 MiB show the cost growing
// linearly.
static void BM_SSEBodyInOneBytePieces(benchmark::State& state) {
  std::string wire = eventStream(static_cast<std::size_t>(state.range(0)), 100);
  for (auto _ : state) {
    BoundedBody body;
    for (char c : wire) body.Append(std::string_view(&c, 1));
    decodeCallResult("text/event-stream", body, state);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_SSEBodyInOneBytePieces)
    ->RangeMultiplier(2)
    ->Range(512 << 10, kMaxBodyBytes)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

static void BM_JSONBodyDecode(benchmark::State& state) {
  std::string wire = toolAnswer(kMaxBodyBytes);
  for (auto _ : state) {
    BoundedBody body;
    body.Append(wire);
    decodeCallResult("application/json", body, state);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_JSONBodyDecode)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
