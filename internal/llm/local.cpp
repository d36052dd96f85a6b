// The local model server's side of the client: the tool-capability probe
// with its process-wide cache, and embeddings on either wire.
#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "base/url.h"
#include "internal/llm/client.h"
#include "internal/llm/embed_reply.h"
#include "internal/llm/gateway.h"

namespace zz::llm {

namespace {

// Whether a local model can call tools, by "<base URL>|<model>", with when
// the server said so: an answer counts for kToolProbeLife (the user may pull
// a tool-capable build of the model meanwhile). Two tasks that miss at once
// may both probe, and the later store wins.
struct CapabilityCache {
  struct Answer {
    bool tools = false;
    std::chrono::steady_clock::time_point at;
  };
  std::shared_mutex mu;  // guards known; a leaf lock
  std::unordered_map<std::string, Answer> known;
};

CapabilityCache& capabilities() {
  static CapabilityCache cache;
  return cache;
}

// Embedding services that answered a list of inputs with a refusal while
// one input a request worked, by "<base URL>|<model>": their texts go one
// per request for the life of the process.
struct BatchRefusals {
  std::shared_mutex mu;  // guards refused; a leaf lock
  std::unordered_set<std::string> refused;
};

// Which wire a service said it speaks (true: the local server's), by its
// root; kept for the process, and asked again when its endpoint is gone.
struct WireCache {
  std::shared_mutex mu;  // guards known; a leaf lock
  std::unordered_map<std::string, bool> known;
};

WireCache& wires() {
  static WireCache cache;
  return cache;
}

BatchRefusals& batchRefusals() {
  static BatchRefusals r;
  return r;
}

// Statuses with which a service says it does not take a list of inputs
// (or one of them): the texts are sent one by one instead.
bool refusesList(int status) {
  return status == 400 || status == 404 || status == 405 || status == 413 || status == 415 || status == 422 ||
         status == 501;
}

}  // namespace

Result<bool> LLMClient::supportsTools(const Context& ctx) const {
  platform::HttpRequest req = jsonPost(root() + "/api/show", DumpJson(Json{{"model", Model}}));
  // A server that does not answer soon costs the turn no more than this.
  req.timeout = std::min(timeout_, kToolProbeTimeout);
  setJSONAuthHeaders(req, true, "");
  auto resp = TRY(http().Do(ctx, req));
  if (resp.status != 200) {
    return Errorf("ollama /api/show returned HTTP {}: {}", resp.status, errorBodyText(resp.body));
  }
  auto doc = ParseJson(resp.body);
  if (!doc) return doc.error();
  auto caps = doc->is_object() ? doc->find("capabilities") : doc->end();
  if (!doc->is_object() || caps == doc->end() || caps->is_null()) return false;
  if (!caps->is_array()) return Error("ollama /api/show: capabilities is not a list");
  for (const Json& c : *caps) {
    if (!c.is_string()) return Error("ollama /api/show: capabilities is not a list of texts");
    if (c.get<std::string>() == "tools") return true;
  }
  return false;
}

Result<bool> LLMClient::cachedSupportsTools(const Context& ctx) const {
  CapabilityCache& cache = capabilities();
  std::string key = BaseURL + "|" + Model;
  auto now = [this] { return Clock ? Clock() : std::chrono::steady_clock::now(); };
  {
    std::shared_lock lock(cache.mu);
    if (auto it = cache.known.find(key); it != cache.known.end() && now() - it->second.at < kToolProbeLife) {
      return it->second.tools;
    }
  }
  bool supported = TRY(supportsTools(ctx));
  std::unique_lock lock(cache.mu);
  cache.known[key] = {supported, now()};
  return supported;
}

Result<> LLMClient::checkOllamaToolsSupport(const Context& ctx) const {
  if (!usesLocalWire()) return {};
  auto supported = cachedSupportsTools(ctx);
  // A probe that fails never blocks a turn; only a definite "no" does.
  if (!supported || *supported) return {};
  return Errorf(
      "the model {} does not support tool calling -- switch to a tool-capable model (e.g. qwen2.5-coder) in AI "
      "Settings",
      Quote(Model));
}

Result<std::vector<std::string>> LLMClient::modelList(const Context& ctx, bool local) const {
  const char* path = local ? "/api/tags" : "/v1/models";
  platform::HttpRequest req;
  req.url = root() + path;
  req.timeout = std::min(timeout_, kToolProbeTimeout);
  req.maxRedirects = 0;
  req.maxResponseBytes = 4 << 20;
  req.maxErrorBodyBytes = 1 << 16;
  req.headers.emplace_back("Accept", "application/json");
  if (!local) {
    std::string key = APIKey;
    if (TokenSource) key = TRY(TokenSource(ctx));
    setJSONAuthHeaders(req, false, key);
  }
  auto resp = TRY(http().Do(ctx, req));
  if (resp.status != 200) {
    return Errorf("{} returned HTTP {}: {}", path, resp.status, errorBodyText(resp.body))
        .WithDetail(platform::HttpStatus{resp.status});
  }
  auto doc = ParseJson(resp.body);
  if (!doc || !doc->is_object()) return Errorf("{} did not answer with a list of models", path);
  auto list = doc->find(local ? "models" : "data");
  if (list == doc->end() || !list->is_array()) return Errorf("{} did not answer with a list of models", path);
  std::vector<std::string> names;
  for (const Json& m : *list) {
    if (!m.is_object()) continue;
    auto name = m.find(local ? "name" : "id");
    if (name != m.end() && name->is_string()) names.push_back(name->get<std::string>());
  }
  return names;
}

bool LLMClient::usesLocalWire() const {
  if (!base::TrimSpace(ChatURL).empty()) return isOllamaHost(BaseURL);
  WireCache& cache = wires();
  std::shared_lock lock(cache.mu);
  if (auto it = cache.known.find(root()); it != cache.known.end()) return it->second;
  return isOllamaHost(BaseURL);
}

std::optional<bool> LLMClient::learnWire(const Context& ctx) const {
  std::string trimmed(base::TrimSpace(BaseURL));
  if (base::HasSuffix(trimmed, "/")) trimmed.pop_back();
  const std::string key = root();
  // The guess by the host is asked first, and a URL written with /v1 says
  // chat completions.
  const bool first = trimmed.size() == key.size() && isOllamaHost(BaseURL);
  for (bool local : {first, !first}) {
    if (!modelList(ctx, local)) continue;
    std::unique_lock lock(wires().mu);
    wires().known[key] = local;
    return local;
  }
  return std::nullopt;
}

bool LLMClient::wrongWire(const Error& e) const {
  const auto* status = e.As<platform::HttpStatus>();
  return status && status->code == 404 && base::TrimSpace(ChatURL).empty() && Wire != "responses";
}

Result<std::vector<std::string>> LLMClient::ListModels(const Context& ctx) const {
  if (base::TrimSpace(ChatURL).empty()) {
    if (auto local = learnWire(ctx)) return modelList(ctx, *local);
  }
  return modelList(ctx, usesLocalWire());
}

Result<std::vector<float>> LLMClient::Embed(const Context& ctx, std::string_view text) const {
  std::string model = EmbeddingModel.empty() ? "nomic-embed-text" : EmbeddingModel;
  std::string unreachable = fmt::format(
      "embedding service unreachable at {}.\n\nMake sure Ollama is running (ollama serve) and the embedding model "
      "is pulled (ollama pull {}).",
      base::RedactURL(BaseURL), model);
  return onWire<std::vector<float>>(ctx, [&](bool local) -> Result<std::vector<float>> {
    Json body{{"model", model}};
    if (!text.empty()) body[local ? "prompt" : "input"] = std::string(text);
    std::string encoded = DumpJson(body);  // a stray byte of a note becomes U+FFFD
    std::string url = root() + (local ? "/api/embeddings" : "/v1/embeddings");
    auto resp = TRY(doPostWithUpstreamRetry(ctx, url, local, unreachable, encoded, "embedding service"));
    return decodeEmbeddingReply(local, resp.body);
  });
}

Result<std::vector<std::vector<float>>> LLMClient::EmbedBatch(const Context& ctx,
                                                              const std::vector<std::string>& texts) const {
  std::vector<std::vector<float>> out;
  const std::string model = EmbeddingModel.empty() ? "nomic-embed-text" : EmbeddingModel;
  const std::string key = BaseURL + "|" + model;
  auto oneByOne = [&](std::size_t from) -> Result<std::vector<std::vector<float>>> {
    for (std::size_t i = from; i < texts.size(); ++i) out.push_back(TRY(Embed(ctx, texts[i])));
    return std::move(out);
  };
  BatchRefusals& refusals = batchRefusals();
  {
    std::shared_lock lock(refusals.mu);
    if (texts.size() < 2 || refusals.refused.contains(key)) return oneByOne(0);
  }
  std::string encoded = DumpJson(Json{{"model", model}, {"input", texts}});
  std::string unreachable = fmt::format(
      "embedding service unreachable at {}.\n\nMake sure Ollama is running (ollama serve) and the embedding model "
      "is pulled (ollama pull {}).",
      BaseURL, model);
  bool local = false;
  auto resp = onWire<platform::HttpResponse>(ctx, [&](bool l) {
    local = l;
    return doPostWithUpstreamRetry(ctx, root() + (l ? "/api/embed" : "/v1/embeddings"), l, unreachable, encoded,
                                   "embedding service");
  });
  if (resp) {
    auto vectors = decodeEmbeddingBatchReply(local, resp->body);
    const bool whole = vectors && vectors->size() == texts.size() &&
                       std::none_of(vectors->begin(), vectors->end(), [](const auto& v) { return v.empty(); });
    if (whole) return std::move(*vectors);
    // A service that answered the list with fewer vectors (or another shape)
    // took it as something else: one input a request.
  } else {
    const auto* status = resp.error().As<platform::HttpStatus>();
    if (!status || !refusesList(status->code)) return resp.error();
  }
  // The first text alone tells whether the list was the trouble: only then
  // is the refusal remembered.
  out.push_back(TRY(Embed(ctx, texts.front())));
  {
    std::unique_lock lock(refusals.mu);
    refusals.refused.insert(key);
  }
  return oneByOne(1);
}

}  // namespace zz::llm
