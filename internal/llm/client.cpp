/*
 * Builds model requests, sends them and turns the answers into completions or errors. A completion
 * either takes the Responses turn or runs through onWire, which may call the exchange a second
 * time with the other wire; that is why body, address and parser are all chosen from the `local`
 * flag inside the exchange. Chat requests end in doPostWithUpstreamRetry, which resolves the
 * bearer, rejects unusable targets, retries once and maps failures. The transport and time-out are
 * the client's own state, and the transport is created on first use when none was set.
 */
#include "internal/llm/client.h"

#include <fmt/format.h>

#include "base/text.h"
#include "base/url.h"
#include "internal/applog/applog.h"
#include "internal/llm/gateway.h"

namespace zz::llm {

namespace {

// What a transport that speaks only http and https says of any other
// target, before a connection is tried.
std::optional<Error> unsupportedTarget(const base::URL& u, const std::string& url) {
  if (u.scheme != "http" && u.scheme != "https") {
    return Errorf("Post {}: unsupported protocol scheme {}", Quote(base::RedactURL(url)), Quote(u.scheme));
  }
  if (u.host.empty()) return Errorf("Post {}: http: no Host in request URL", Quote(base::RedactURL(url)));
  return std::nullopt;
}

}  // namespace

LLMClient NewLLMClient() {
  LLMClient c;
  c.BaseURL = "http://localhost:11434";
  c.Model = "llama3";
  c.SetHTTPClient(platform::NewHttpClient());
  return c;
}

// The text must parse as a URL with a host. Without a scheme, "localhost:11434" yields false,
// although the same address with http in front yields true.
bool isOllamaHost(std::string_view baseURL) {
  auto u = base::ParseURL(base::TrimSpace(baseURL));
  if (!u) return false;
  std::string host = base::AsciiLower(u->Hostname());
  return host == "localhost" || host == "127.0.0.1";
}

// The digit after "o" is what separates "o3-mini" (true) from "omni" (false), and the size check
// keeps a bare "o" from being read past its end.
bool isOpenAIReasoningModel(std::string_view model) {
  std::string m = base::AsciiLower(base::TrimSpace(model));
  if (base::HasPrefix(m, "gpt-5")) return true;
  return m.size() >= 2 && m[0] == 'o' && m[1] >= '0' && m[1] <= '9';
}

// Leaving out the time-out puts 60 s back, whatever an earlier call had set.
void LLMClient::SetHTTPClient(std::shared_ptr<platform::HttpClient> http, std::chrono::milliseconds timeout) {
  http_ = std::move(http);
  timeout_ = timeout;
}

// The slash must go before the version suffix is compared: a base ending in "/V1/" becomes "/V1",
// which then matches in any case and is cut. One slash is removed, not a run of them.
std::string LLMClient::root() const {
  std::string r(base::TrimSpace(BaseURL));
  if (base::HasSuffix(r, "/")) r.pop_back();
  if (r.size() > 3 && base::EqualFold(std::string_view(r).substr(r.size() - 3), "/v1")) r.resize(r.size() - 3);
  return r;
}

// A const call may fill http_, which is why the field is mutable. Nothing guards that first
// assignment, so a client must not be used from two threads at once.
platform::HttpClient& LLMClient::http() const {
  if (!http_) http_ = platform::NewHttpClient();
  return *http_;
}

platform::HttpRequest LLMClient::jsonPost(const std::string& url, const std::string& body) const {
  platform::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.body = body;
  req.timeout = timeout_;
  req.maxRedirects = 0;  // a model call never follows a redirect
  req.maxErrorBodyBytes = 1 << 20;
  return req;
}

// The local wire ignores ChatURL; otherwise a non-blank ChatURL is used as it stands, trimmed,
// with no path appended.
std::string LLMClient::chatEndpoint(bool local) const {
  if (local) return root() + "/api/chat";
  std::string_view chat = base::TrimSpace(ChatURL);
  if (!chat.empty()) return std::string(chat);
  return root() + "/v1/chat/completions";
}

// Reads req.url to judge the key, so the URL must be set before this call. A withheld key does not
// stop the request: it goes out without Authorization.
void LLMClient::setJSONAuthHeaders(platform::HttpRequest& req, bool local, std::string_view key) const {
  req.headers.emplace_back("Content-Type", "application/json");
  if (local || key.empty()) return;  // no key ever goes to the local server
  // A hosted-AI key is judged on where this request really goes, so that a
  // connection whose chat URL lies elsewhere never receives it.
  if (base::HasPrefix(key, kGatewayKeyPrefix) && !base::sameHTTPHost(req.url, zarivaGatewayURL())) {
    applog::Debug(
        "not sending the Zedizedu AI token to a non-gateway base URL; reconnect Zedizedu AI or use your own key");
    return;
  }
  req.headers.emplace_back("Authorization", "Bearer " + std::string(key));
}

Result<std::string> LLMClient::chatRequestBody(bool local, const std::vector<ChatMessage>& messages,
                                               const std::vector<ToolDef>& tools, int maxTokens,
                                               double temperature) const {
  try {
    Json j{{"model", Model}};
    if (local) {
      // The local server's own defaults apply: no temperature, no limit.
      j["messages"] = toOllamaMessages(messages);
      j["stream"] = false;
      if (!tools.empty()) j["tools"] = tools;
      return DumpJson(j);
    }
    j["messages"] = messages;
    // Both conditions are needed to drop the temperature: "o3-mini" on a connection without
    // OpenAIParams still sends it. Zero for temperature or maxTokens means the key is left out, so
    // an explicit 0 cannot be sent.
    bool sendTemperature = !(OpenAIParams && isOpenAIReasoningModel(Model));
    if (sendTemperature && temperature != 0) j["temperature"] = temperature;
    if (maxTokens != 0) j[OpenAIParams ? "max_completion_tokens" : "max_tokens"] = maxTokens;
    if (!tools.empty()) j["tools"] = tools;
    return DumpJson(j);
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what()).Wrap("failed to marshal request");
  }
}

Result<platform::HttpResponse> LLMClient::doPostWithUpstreamRetry(const Context& ctx, const std::string& url,
                                                                  bool local, const std::string& unreachable,
                                                                  const std::string& body, std::string_view label,
                                                                  const StreamedBody* streamed) const {
  // Resolved once ahead of the loop, so both attempts carry the same bearer and a failing source
  // ends the call before anything is sent.
  std::string key = APIKey;
  if (TokenSource) key = TRY(TokenSource(ctx));
  auto target = base::ParseURL(url);
  if (!target) return target.error().Wrap("failed to create request");
  if (auto bad = unsupportedTarget(*target, url)) return bad->WrapAs(unreachable + "\nError: " + bad->Message());
  for (int attempt = 1;; ++attempt) {
    platform::HttpRequest req = jsonPost(url, body);
    setJSONAuthHeaders(req, local, key);
    // A streamed answer: its status before its body; the body of a 200 to
    // the reader, that of any other 2xx kept for the error text.
    int status = 0;
    std::string otherBody;
    std::optional<Error> readFailure;
    if (streamed) {
      // The callbacks refer to locals of this attempt, so they are valid just for the duration of
      // Do below.
      req.timeout = streamed->timeout;
      req.onHeaders = [&status](int st, const platform::Headers&) -> Result<> {
        status = st;
        return {};
      };
      req.onData = [&](std::string_view piece) -> Result<> {
        if (status != 200) {
          // The inner min keeps the unsigned subtraction from wrapping. With 1,048,000 bytes kept
          // of the 1,048,576 allowed, room is 576 and the rest of the piece is dropped.
          std::size_t room = req.maxErrorBodyBytes - std::min(req.maxErrorBodyBytes, otherBody.size());
          otherBody.append(piece.substr(0, std::min(piece.size(), room)));
          return {};
        }
        auto fed = streamed->onData(piece);
        if (!fed) readFailure = fed.error();
        return fed;
      };
    }
    auto resp = http().Do(ctx, req);
    // Checked before resp, so the reader's own error is returned and not the transport's report of
    // the aborted exchange.
    if (readFailure) return *readFailure;
    // For a plain request status stays 0, so any transport failure gets the "unreachable" text; a
    // streamed one gets it unless a 200 had arrived.
    if (!resp) {
      if (status == 200) return resp.error();  // the answer came; reading it failed
      return resp.error().WrapAs(unreachable + "\nError: " + resp.error().Message());
    }
    if (resp->status == 200) return resp;
    if (!otherBody.empty()) resp->body = std::move(otherBody);
    // The second attempt falls through to the error mapping with its own status and body. A
    // context that ends during the wait returns its error directly, without the "unreachable"
    // text.
    if (attempt == 1 && isUpstreamError(resp->status, resp->body)) {
      TRY(ctx.SleepFor(std::chrono::milliseconds(150)));
      continue;
    }
    if (auto mapped = gatewayThrottleError(resp->status, resp->body)) {
      return mapped->WithDetail(platform::HttpStatus{resp->status});
    }
    return Errorf("{} returned HTTP {}: {}", label, resp->status, errorBodyText(resp->body))
        .WithDetail(platform::HttpStatus{resp->status});
  }
}

Result<std::string> LLMClient::postChat(const Context& ctx, bool local, const std::string& body) const {
  std::string unreachable = fmt::format(
      "AI service unreachable at {}.\n\nMake sure Ollama is running (ollama serve) or check your provider URL.",
      base::RedactURL(BaseURL));
  auto resp = TRY(doPostWithUpstreamRetry(ctx, chatEndpoint(local), local, unreachable, body, "AI service"));
  return std::move(resp.body);
}

Result<Completion> LLMClient::completeWithFinish(const Context& ctx, const std::vector<ChatMessage>& messages,
                                                 int maxTokens, double temperature) const {
  if (Wire == "responses") {
    // No temperature on this wire.
    ChatMessage m = TRY(responsesTurn(ctx, messages, {}, maxTokens));
    return Completion{std::move(m.Content), ""};
  }
  // The TRYs return from the lambda, not from the method, so onWire sees the failure and can
  // decide whether to run the exchange on the other wire.
  return onWire<Completion>(ctx, [&](bool local) -> Result<Completion> {
    std::string body = TRY(chatRequestBody(local, messages, {}, maxTokens, temperature));
    std::string reply = TRY(postChat(ctx, local, body));
    ChatMessage m = TRY(local ? parseOllamaMessage(reply) : parseOpenAIMessage(reply));
    return Completion{std::move(m.Content), parseFinishReason(local, reply)};
  });
}

Result<std::string> LLMClient::complete(const Context& ctx, const std::vector<ChatMessage>& messages, int maxTokens,
                                        double temperature) const {
  auto c = TRY(completeWithFinish(ctx, messages, maxTokens, temperature));
  return std::move(c.text);
}

}  // namespace zz::llm
