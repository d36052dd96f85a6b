#pragma once
// A client of one MCP server over the streamable HTTP transport: each
// JSON-RPC request is one POST to the endpoint, answered with one JSON body
// or an event stream. It initialises, pages tool and resource lists and
// calls tools; it never opens a standing stream, sends notifications or
// answers the server's requests. Cheap to build; safe to share between
// threads.

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/mcpclient/config.h"
#include "internal/mcpclient/token_store.h"
#include "platform/http_client.h"

namespace zz::mcpclient {

// What the tool bridge and the recipe runner need of a client.
class ToolCaller {
 public:
  virtual ~ToolCaller() = default;
  virtual Result<CallToolResult> CallTool(const Context& ctx, const std::string& name, const Json& arguments) = 0;
};

class Client final : public ToolCaller {
 public:
  // Use NewClient or NewClientWithHTTP.
  Client(ServerConfig cfg, std::shared_ptr<TokenStore> tokens, std::shared_ptr<platform::HttpClient> http);

  ServerConfig Config() const { return cfg_; }
  std::string SessionID() const;
  // The last complete tool list ListTools fetched.
  std::vector<ToolDescriptor> CachedTools() const;

  // Keeps the session id of the answer's Mcp-Session-Id header, when it is
  // acceptable, for every later request.
  Result<InitializeResult> Initialize(const Context& ctx);
  // Tells the server that initialisation is complete
  // ("notifications/initialized"), as a stateful server needs before it
  // answers other requests; the answer carries nothing.
  Result<> NotifyInitialized(const Context& ctx);
  // Forgets the session id (a session the server ended), so the next
  // Initialize asks for a new one; the stored token stays.
  void ForgetSession();
  // Up to five pages.
  Result<std::vector<ToolDescriptor>> ListTools(const Context& ctx);
  Result<std::vector<ResourceDescriptor>> ListResources(const Context& ctx);
  // An absent (null) argument map is sent as an empty object.
  Result<CallToolResult> CallTool(const Context& ctx, const std::string& name, const Json& arguments) override;
  // Forgets the session and the cached tools, and deletes the stored token.
  // Sends nothing.
  Result<> Disconnect();

 private:
  // One exchange; decodes the answer's result into `out` (may be null).
  // Returns the answer's Mcp-Session-Id header. A notification carries no
  // id and its answer is not read.
  template <class T>
  Result<std::string> callRPC(const Context& ctx, const std::string& method, const Json& params, T* out,
                              bool notification = false);
  // Up to five pages of a listing, following each page's trimmed cursor.
  template <class Page, class Item>
  Result<std::vector<Item>> listPages(const Context& ctx, const std::string& method, std::vector<Item> Page::*items);
  Result<> attachBearerToken(const std::string& method, platform::Headers& headers);
  Error fail(const std::string& method, std::string reason, std::optional<Error> cause = std::nullopt, int status = 0,
             long long rpcCode = 0) const;

  const ServerConfig cfg_;
  const std::shared_ptr<TokenStore> tokens_;
  const std::shared_ptr<platform::HttpClient> http_;
  // Guards sessionID_ and cachedTools_; never held during network I/O. Leaf.
  mutable std::shared_mutex mu_;
  std::string sessionID_;
  std::vector<ToolDescriptor> cachedTools_;
  std::atomic<std::int64_t> nextID_{0};
};

// Validates the configuration and builds the guarded HTTP client for it.
Result<std::shared_ptr<Client>> NewClient(std::shared_ptr<TokenStore> tokens, const ServerConfig& cfg);
// As NewClient, but uses `http` unchanged when given: a supplied client
// bypasses the egress guard (tests use it; the application never does).
Result<std::shared_ptr<Client>> NewClientWithHTTP(std::shared_ptr<TokenStore> tokens,
                                                  std::shared_ptr<platform::HttpClient> http, const ServerConfig& cfg);

// The session header as kept: trimmed, 1 to 256 visible ASCII bytes, else "".
std::string sanitizeSessionHeader(std::string_view value);

}  // namespace zz::mcpclient
