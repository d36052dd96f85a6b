/*
 * Talks JSON-RPC to one MCP endpoint over HTTP POST and reports failures as errors that carry a
 * short reason and, where there is one, an HTTP or JSON-RPC code. The public methods build the
 * parameters and go through callRPC, which adds the session id and the bearer token, sends, limits
 * the body and decodes the answer. Initialize stores the session id that later exchanges send
 * along, so it belongs before the listings and tool calls. That id and the tool cache are the
 * state shared between threads under mu_, and the lock is released before any exchange starts.
 */
#include "internal/mcpclient/client.h"

#include <chrono>
#include <mutex>

#include "base/text.h"
#include "base/url.h"
#include "internal/mcpclient/errors.h"
#include "internal/mcpclient/guard.h"
#include "internal/mcpclient/wire.h"

namespace zz::mcpclient {

namespace {

// Counts per exchange, not per listing: a listing of five pages may take up to 150 seconds unless
// the caller's context ends sooner.
constexpr auto kExchangeDeadline = std::chrono::seconds(30);
constexpr int kMaxPages = 5;
constexpr std::size_t kMaxSessionHeader = 256;

// Raised by the body sink once the body passed the limit.
constexpr Sentinel kBodyOverLimit{"response body over the limit"};
// Raised by the headers hook to stop reading an answer with a failed status.
constexpr Sentinel kStatusRefused{"answer status refused"};

// The reason depends on the status alone, so nothing the server wrote in its error body can reach
// the message. The status itself travels beside it in McpError.
std::string statusReason(int status) {
  if (status == 401 || status == 403) return "authentication rejected";
  if (status == 404) return "MCP endpoint or session not found";
  if (status == 429) return "rate limited";
  return "upstream HTTP error";
}

// Maps the error codes JSON-RPC 2.0 defines to fixed words; the server's own message text is
// dropped. Any other code, such as -32000, takes the default, and the number is still reported
// through fail.
std::string curateRPCReason(long long code) {
  switch (code) {
    case -32700: return "upstream parse error";
    case -32600: return "invalid JSON-RPC request";
    case -32601: return "MCP method not found";
    case -32602: return "invalid MCP tool or method parameters";
    case -32603: return "upstream internal MCP error";
    default: return "MCP server returned JSON-RPC error";
  }
}

bool hasControl(std::string_view s) {
  // The unsigned type matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative and
  // count as a control character.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

std::string sanitizeSessionHeader(std::string_view value) {
  std::string_view v = base::TrimSpace(value);
  if (v.empty() || v.size() > kMaxSessionHeader) return "";
  for (unsigned char c : v) {
    // Space (32) and DEL (127) fall just outside the range, and so do bytes from 128 up. One bad
    // byte rejects the whole value; nothing is cut out, because an altered id would name no
    // session.
    if (c < 33 || c > 126) return "";
  }
  return std::string(v);
}

Client::Client(ServerConfig cfg, std::shared_ptr<TokenStore> tokens, std::shared_ptr<platform::HttpClient> http)
    : cfg_(std::move(cfg)), tokens_(std::move(tokens)), http_(std::move(http)) {}

std::string Client::SessionID() const {
  // The copy is made under the lock, so the caller holds no reference that a concurrent
  // ForgetSession could change.
  std::shared_lock lk(mu_);
  return sessionID_;
}

std::vector<ToolDescriptor> Client::CachedTools() const {
  std::shared_lock lk(mu_);
  return cachedTools_;
}

// Builds the error for a failed call. The cause is what callers can test with Is; a status or
// rpcCode of 0 means there is none to report.
Error Client::fail(const std::string& method, std::string reason, std::optional<Error> cause, int status,
                   long long rpcCode) const {
  return NewMcpError(McpError{cfg_.ID, method, status, rpcCode, std::move(reason)}, std::move(cause));
}

// Without a store, a stored credential or a non-blank token, the request goes out with no
// Authorization header. Other load errors fail the call, and the store's own error is not passed
// on.
Result<> Client::attachBearerToken(const std::string& method, platform::Headers& headers) {
  if (!tokens_) return {};
  auto token = tokens_->Load(cfg_.ID);
  if (!token) {
    if (token.error().Is(ErrNotAuthenticated)) return {};
    return fail(method, "failed to read keychain credential");
  }
  std::string access(base::TrimSpace(token->AccessToken));
  if (access.empty()) return {};
  // A line break inside would end the header and start another.
  if (hasControl(access)) return fail(method, "failed to read keychain credential");
  // Over plain http the token would cross the network in the clear.
  auto u = base::ParseURL(cfg_.Endpoint);
  // Fails rather than sending the request without the token, so a wrong scheme is noticed. An
  // endpoint that does not parse is refused here too.
  if (!u || u->scheme != "https") return fail(method, "bearer token is only sent over https");
  headers.emplace_back("Authorization", "Bearer " + access);
  return {};
}

template <class T>
Result<std::string> Client::callRPC(const Context& ctx, const std::string& method, const Json& params, T* out,
                                    bool notification) {
  auto [rpcCtx, cancel] = Context::WithTimeout(ctx, kExchangeDeadline);
  // Runs cancel on every way out, including the early returns hidden in TRY, so the timeout does
  // not outlive the exchange.
  struct CancelOnExit {
    CancelFunc f;
    ~CancelOnExit() { f(); }
  } cancelOnExit{cancel};

  // The atomic increment gives concurrent calls distinct ids, starting at 1. A notification uses
  // up no number.
  std::int64_t id = notification ? 0 : ++nextID_;
  Json envelope = Json::object();
  envelope["jsonrpc"] = "2.0";
  if (!notification) envelope["id"] = id;
  envelope["method"] = method;
  envelope["params"] = params;

  platform::HttpRequest req;
  req.method = "POST";
  req.url = cfg_.Endpoint;
  req.body = DumpJson(envelope);
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}};
  if (std::string session = SessionID(); !session.empty()) req.headers.emplace_back("Mcp-Session-Id", session);
  // Comes before Do, so a credential problem ends the call with nothing sent.
  TRY(attachBearerToken(method, req.headers));

  BoundedBody body;
  bool readingBody = false;  // a success status arrived; failures now are read failures
  int refusedStatus = 0;
  // Decides from the status whether the body is worth reading. A 404 sets refusedStatus to 404 and
  // returns an error, which stops the exchange; the number is kept aside because the sentinel does
  // not carry it.
  req.onHeaders = [&](int status, const platform::Headers&) -> Result<> {
    if (status >= 200 && status <= 299) {
      readingBody = true;
      return {};
    }
    if (status >= 300 && status <= 399) return {};  // a redirect the client follows, or a failure below
    refusedStatus = status;
    return Error(kStatusRefused);
  };
  req.onData = [&](std::string_view chunk) -> Result<> {
    if (!body.Append(chunk)) return Error(kBodyOverLimit);
    return {};
  };

  auto resp = http_->Do(rpcCtx, req);
  if (!resp) {
    const Error& e = resp.error();
    // The order of these checks decides the reason. A refused status comes first, since the error
    // is then just our own sentinel. Next comes readingBody, so a deadline that passes in mid-body
    // is a read failure, while one before any success status is a timeout.
    if (refusedStatus) return fail(method, statusReason(refusedStatus), std::nullopt, refusedStatus);
    if (readingBody) {
      if (e.Is(kBodyOverLimit)) return fail(method, "response exceeded 4 MiB limit", Error(ErrResponseTooLarge));
      return fail(method, "response stream read failure");
    }
    if (e.Is(ErrCrossOriginRedirect))
      return fail(method, "cross-origin redirect refused", Error(ErrCrossOriginRedirect));
    if (e.Is(ErrDisallowedEndpoint)) {
      return fail(method, "endpoint IP or host blocked by network guard", Error(ErrDisallowedEndpoint));
    }
    if (e.Is(ErrDeadlineExceeded)) return fail(method, "request timed out", Error(ErrDeadlineExceeded));
    if (e.Is(ErrCanceled)) return fail(method, "request canceled", Error(ErrCanceled));
    return fail(method, "network transport failure");
  }
  // Still needed after the hook: it lets 3xx through, so a redirect that was not followed ends
  // here, for example 304 as "upstream HTTP error".
  if (resp->status < 200 || resp->status > 299)
    return fail(method, statusReason(resp->status), std::nullopt, resp->status);
  if (notification) return resp->Header("Mcp-Session-Id");
  // A client that keeps the body itself rather than streaming it.
  if (!resp->body.empty()) body.Append(resp->body);
  // Also covers the Append just above, whose result is not looked at.
  if (body.TooLarge()) return fail(method, "response exceeded 4 MiB limit", Error(ErrResponseTooLarge));

  auto answer = decodeRPCResponse(resp->Header("Content-Type"), body, id);
  if (!answer) return fail(method, answer.error().Message());
  // A JSON-RPC error arrives under a success status, so status is passed as 0 and only the RPC
  // code is reported.
  if (auto code = answer->ErrorCode()) return fail(method, curateRPCReason(*code), std::nullopt, 0, *code);
  // An answer with neither error nor result leaves *out as the caller made it and counts as
  // success.
  if (out && answer->HasResult()) {
    if (!answer->Decode(*out)) return fail(method, "malformed JSON-RPC result payload");
  }
  return resp->Header("Mcp-Session-Id");
}

Result<InitializeResult> Client::Initialize(const Context& ctx) {
  Json params = Json::object();
  params["protocolVersion"] = "2025-03-26";
  params["capabilities"] = Json::object();
  params["clientInfo"] = Json{{"name", "zariva-zedizedu"}, {"version", "1.0.0"}};
  InitializeResult result;
  std::string header = TRY(callRPC(ctx, "initialize", params, &result));
  // A rejected header leaves sessionID_ as it was, and the result keeps the session id its body
  // may have held.
  if (std::string session = sanitizeSessionHeader(header); !session.empty()) {
    std::unique_lock lk(mu_);
    sessionID_ = session;
    result.SessionID = session;
  }
  return result;
}

Result<> Client::NotifyInitialized(const Context& ctx) {
  // The template argument is spelled out because T cannot be deduced from nullptr.
  TRY(callRPC<InitializeResult>(ctx, "notifications/initialized", Json::object(), nullptr, true));
  return {};
}

// The member pointer picks the vector inside Page, which lets tools and resources share one loop.
// A failing page returns its error and drops the items gathered so far.
template <class Page, class Item>
Result<std::vector<Item>> Client::listPages(const Context& ctx, const std::string& method,
                                            std::vector<Item> Page::*items) {
  std::vector<Item> all;
  std::string cursor;
  for (int page = 0; page < kMaxPages; ++page) {
    Json params = Json::object();
    if (page > 0) params["cursor"] = cursor;
    Page p;
    TRY(callRPC(ctx, method, params, &p));
    for (auto& item : p.*items) all.push_back(std::move(item));
    cursor = std::string(base::TrimSpace(p.NextCursor));
    // A blank cursor ends the listing. After the fifth page the loop stops even if another cursor
    // was given, and the items so far are returned as a success.
    if (cursor.empty()) break;
  }
  return all;
}

Result<std::vector<ToolDescriptor>> Client::ListTools(const Context& ctx) {
  auto all = TRY(listPages(ctx, "tools/list", &ToolsPage::Tools));
  for (auto& t : all) t.ReadOnlyHint = t.EffectiveReadOnlyHint();
  // Locked only now that all pages are in, so readers are not held up by the network and a failed
  // listing leaves the old cache in place.
  std::unique_lock lk(mu_);
  cachedTools_ = all;
  return all;
}

Result<std::vector<ResourceDescriptor>> Client::ListResources(const Context& ctx) {
  return listPages(ctx, "resources/list", &ResourcesPage::Resources);
}

Result<CallToolResult> Client::CallTool(const Context& ctx, const std::string& name, const Json& arguments) {
  std::string tool(base::TrimSpace(name));
  // Refused before callRPC, so no request is sent and no id is used.
  if (tool.empty()) return fail("tools/call", "tool name is required");
  Json params = Json::object();
  params["name"] = tool;
  params["arguments"] = arguments.is_null() ? Json::object() : arguments;
  CallToolResult result;
  TRY(callRPC(ctx, "tools/call", params, &result));
  return result;
}

void Client::ForgetSession() {
  std::unique_lock lk(mu_);
  sessionID_.clear();
}

Result<> Client::Disconnect() {
  {
    // The inner block releases mu_ before the token store is called. The memory state is already
    // gone even if Delete then fails.
    std::unique_lock lk(mu_);
    sessionID_.clear();
    cachedTools_.clear();
  }
  if (tokens_) return tokens_->Delete(cfg_.ID);
  return {};
}

Result<std::shared_ptr<Client>> NewClient(std::shared_ptr<TokenStore> tokens, const ServerConfig& cfg) {
  return NewClientWithHTTP(std::move(tokens), nullptr, cfg);
}

Result<std::shared_ptr<Client>> NewClientWithHTTP(std::shared_ptr<TokenStore> tokens,
                                                  std::shared_ptr<platform::HttpClient> http, const ServerConfig& cfg) {
  // From here on the normalised copy is used, so the client and its HTTP guard see the same
  // trimmed endpoint and id.
  auto valid = TRY(ValidateServerConfig(cfg));
  if (!http) http = TRY(NewHTTPClient(valid));
  return std::make_shared<Client>(std::move(valid), std::move(tokens), std::move(http));
}

}  // namespace zz::mcpclient
