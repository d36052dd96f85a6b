#pragma once
// The one client through which every AI feature reaches a model. It speaks
// OpenAI-compatible chat completions (one JSON request, one JSON reply), the
// local model server's native chat, chosen per request from the base URL,
// and the Responses wire (a streamed turn) when Wire says so, and runs
// one-shot completions, the tool-calling loop and embeddings.
// A client is built afresh for each piece of work and shared by no tasks;
// it keeps nothing between calls but the process-wide tool-capability cache,
// whose answers expire.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/llm/tools.h"
#include "internal/llm/wire.h"
#include "platform/http_client.h"

namespace zz::llm {

// Asked for the bearer of each request in place of APIKey.
using BearerSource = std::function<Result<std::string>(const Context&)>;

// A body read as it arrives: the pieces of a 200 answer go to onData (an
// error from it ends the exchange with that error), and the exchange may
// last timeout.
struct StreamedBody {
  std::function<Result<>(std::string_view piece)> onData;
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

struct Completion {
  std::string text;
  std::string finishReason;
};

// The local server's tool-capability probe: how long it may take, and how
// long its answer is kept.
inline constexpr std::chrono::milliseconds kToolProbeTimeout{5000};
inline constexpr std::chrono::minutes kToolProbeLife{2};

class LLMClient {
 public:
  std::string BaseURL;         // root of the model service; paths are appended
  std::string Model;           // chat model
  std::string APIKey;          // bearer; empty sends no Authorization
  std::string EmbeddingModel;  // Embed's model; empty means "nomic-embed-text"
  std::string ChatURL;         // full chat address; empty derives it from BaseURL
  std::string Wire;            // "responses", or empty for chat completions / the local wire
  BearerSource TokenSource;    // when set, the bearer of every request
  bool OpenAIParams = false;   // max_completion_tokens; no temperature for reasoning models
  // The clock the tool-capability answers age by; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> Clock;

  // The transport and its per-request time-out (the whole exchange).
  void SetHTTPClient(std::shared_ptr<platform::HttpClient> http,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // One completion without tools: the reply text and its finish reason.
  Result<Completion> completeWithFinish(const Context& ctx, const std::vector<ChatMessage>& messages, int maxTokens,
                                        double temperature) const;
  Result<std::string> complete(const Context& ctx, const std::vector<ChatMessage>& messages, int maxTokens,
                               double temperature) const;

  // One assistant turn in which the model may call the executor's tools.
  ToolTurn ChatWithTools(const Context& ctx, const std::vector<ChatMessage>& messages, ToolExecutor& executor,
                         int maxTokens, double temperature) const;

  // One text's embedding vector.
  Result<std::vector<float>> Embed(const Context& ctx, std::string_view text) const;
  // The vectors of several texts in their order, in one request (the
  // embeddings endpoint's or the local server's /api/embed list of
  // inputs). A service that refuses a list, or answers it with fewer
  // vectors, is sent the texts one per request, and once that works, for
  // the rest of the process.
  Result<std::vector<std::vector<float>>> EmbedBatch(const Context& ctx, const std::vector<std::string>& texts) const;

  // The pieces the wires share.
  std::string chatEndpoint(bool local) const;
  void setJSONAuthHeaders(platform::HttpRequest& req, bool local, std::string_view key) const;
  Result<std::string> chatRequestBody(bool local, const std::vector<ChatMessage>& messages,
                                      const std::vector<ToolDef>& tools, int maxTokens, double temperature) const;
  Result<std::string> postChat(const Context& ctx, bool local, const std::string& body) const;
  // POSTs body to url, once more after 150 ms when a 502/503/504 says
  // "upstream_error"; only status 200 is success. With streamed, the body of
  // the 200 answer goes there, and a failure while reading it is returned
  // as it is.
  Result<platform::HttpResponse> doPostWithUpstreamRetry(const Context& ctx, const std::string& url, bool local,
                                                         const std::string& unreachable, const std::string& body,
                                                         std::string_view label,
                                                         const StreamedBody* streamed = nullptr) const;
  // One turn of the Responses wire: the assistant's text and tool calls.
  Result<ChatMessage> responsesTurn(const Context& ctx, const std::vector<ChatMessage>& messages,
                                    const std::vector<ToolDef>& tools, int maxTokens) const;
  // One model request of the tool loop, with text-written calls recognised.
  Result<ChatMessage> completeWithTools(const Context& ctx, const std::vector<ChatMessage>& messages,
                                        const std::vector<ToolDef>& tools, double temperature, int maxTokens) const;

  // The local server's tool capability for this base URL and model, asked
  // with a time-out of kToolProbeTimeout; the cached answer counts for
  // kToolProbeLife.
  Result<bool> supportsTools(const Context& ctx) const;
  Result<bool> cachedSupportsTools(const Context& ctx) const;
  // Fails only when the local server says the model cannot call tools.
  Result<> checkOllamaToolsSupport(const Context& ctx) const;

  // Whether the service at BaseURL speaks the local server's own wire: what
  // the service said when it was last asked (learnWire), else a guess by its
  // host (isOllamaHost). A client with a ChatURL goes by the host alone.
  bool usesLocalWire() const;
  // Asks the service which wire it speaks and keeps the answer for the
  // process: the local server lists its models at /api/tags, a
  // chat-completions service at /v1/models; the list of the wire guessed by
  // the host is asked first, /v1/models when the URL ends in /v1. None when
  // it answers neither list.
  std::optional<bool> learnWire(const Context& ctx) const;
  // One exchange on the wire the service speaks: when the guessed wire's
  // endpoint is not there (HTTP 404), the service is asked (learnWire) and,
  // speaking the other wire, the exchange runs once more on that one.
  template <class T>
  Result<T> onWire(const Context& ctx, const std::function<Result<T>(bool local)>& exchange) const;
  // Whether a failed exchange says the guessed wire is not there.
  bool wrongWire(const Error& e) const;
  // The models the service lists, on the wire it speaks.
  Result<std::vector<std::string>> ListModels(const Context& ctx) const;

 private:
  // BaseURL without a trailing "/" or "/v1" (written or not, the service's
  // paths are appended to what is left).
  std::string root() const;
  // One model list: the local server's (/api/tags) or the chat-completions
  // service's (/v1/models).
  Result<std::vector<std::string>> modelList(const Context& ctx, bool local) const;
  platform::HttpClient& http() const;
  platform::HttpRequest jsonPost(const std::string& url, const std::string& body) const;

  mutable std::shared_ptr<platform::HttpClient> http_;
  std::chrono::milliseconds timeout_{std::chrono::seconds(60)};
};

// The local model server at http://localhost:11434 with llama3, no key, and
// an HTTP client with a 60 s time-out.
LLMClient NewLLMClient();

// The base URL's host (port aside, any case) is localhost or 127.0.0.1, which
// selects the local server's native wire.
bool isOllamaHost(std::string_view baseURL);
// gpt-5…, or "o" and a digit (o1, o3-mini): no temperature is sent.
bool isOpenAIReasoningModel(std::string_view model);

template <class T>
Result<T> LLMClient::onWire(const Context& ctx, const std::function<Result<T>(bool local)>& exchange) const {
  const bool local = usesLocalWire();
  auto r = exchange(local);
  if (r || !wrongWire(r.error())) return r;
  auto learned = learnWire(ctx);
  if (!learned || *learned == local) return r;
  return exchange(*learned);
}

}  // namespace zz::llm
