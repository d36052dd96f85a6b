#pragma once
// A small HTTP server on 127.0.0.1 (sign-in callbacks, the web clipper): a
// table of routes over a request record, a gate that sees each request's head
// before any body is read, body caps enforced while reading, and total
// deadlines per request. Only requests whose Host names this server
// (127.0.0.1:<port> or localhost:<port>) are served; any other gets a bare
// 403, so a page on a name rebound to 127.0.0.1 reads nothing. The listening
// socket is this server's alone: no other socket can share its port, so a
// port that is taken stays taken.

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/http_client.h"

namespace zz::platform {

// The decoded query of a request, in the order sent ("+" read as a blank).
struct QueryValues {
  std::vector<std::pair<std::string, std::string>> pairs;
  // The first value of key, or empty.
  std::string First(std::string_view key) const;
};

struct LoopbackRequest {
  std::string method;
  std::string path;
  QueryValues query;
  Headers headers;  // names as sent
  std::string body;
  std::string remoteAddr;  // the peer's IP address
  // Headers added to every answer to this request, the server's own refusals
  // included (a gate's CORS headers).
  Headers replyHeaders;
  // What a gate hands to the route it lets through.
  std::any local;
  // The first value of the header, its name compared without letter case;
  // empty when absent.
  std::string Header(std::string_view name) const;
};

struct LoopbackReply {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  Headers headers;
};

// Runs on the server's own threads, several requests at once, and may run
// for a request still being read when a Shutdown gave up waiting: it must own
// (or share) whatever it uses.
using LoopbackHandler = std::function<LoopbackReply(const LoopbackRequest&)>;

// Sees a request before its body is read; an answer ends the request there.
using LoopbackGate = std::function<std::optional<LoopbackReply>(LoopbackRequest&)>;

struct LoopbackRoute {
  std::string method;  // exact, upper case; "*" for any
  std::string path;    // exact; a final "*" matches any rest
  LoopbackHandler handler;
  // The body cap of this route (0: the server's) and the status of a body
  // over it.
  std::size_t maxBody = 0;
  int overCapStatus = 413;
  // How many requests of this route read their body and run at once (0: no
  // bound); others wait within their deadline.
  int maxConcurrent = 0;
};

struct LoopbackOptions {
  std::vector<LoopbackRoute> routes;
  LoopbackGate gate;  // optional
  std::size_t maxBody = 64 << 10;
  // Whole-request deadlines: the head within headerTimeout of the
  // connection (or of the previous answer), the body within requestTimeout
  // of the head, the answer within writeTimeout. Slower peers are cut off.
  std::chrono::milliseconds headerTimeout = std::chrono::seconds(10);
  std::chrono::milliseconds requestTimeout = std::chrono::seconds(30);
  std::chrono::milliseconds writeTimeout = std::chrono::seconds(30);
  // The threads that read heads and serve requests. A connection waiting
  // for its head, or idle between kept-alive requests, holds none of them.
  int workers = 4;
  int keepAliveRequests = 1;  // 1: one request per connection
  std::chrono::milliseconds stopGrace = std::chrono::seconds(5);
};

// What a server does with one request whose body is at hand, without
// sockets: the Host rule, the gate, the route, the body cap, the handler.
// localPort is the port the Host header must name.
LoopbackReply DispatchLoopbackRequest(const LoopbackOptions& options, int localPort, LoopbackRequest& request);

class LoopbackServer {
 public:
  // Listens on 127.0.0.1 at port (0: a free port the system picks) and
  // serves path with handler on a thread of its own. A port in use fails
  // with "listen tcp 127.0.0.1:<port>: <reason>".
  static Result<std::unique_ptr<LoopbackServer>> Listen(int port, std::string path, LoopbackHandler handler);
  // Serves the routes of options; unknown paths answer 404.
  static Result<std::unique_ptr<LoopbackServer>> Listen(int port, LoopbackOptions options);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const;
  // Stops accepting connections and waits at most grace for the requests
  // being served; a request still running after that finishes on its own,
  // with nothing of this object left to touch. The destructor shuts down
  // with the options' grace.
  void Shutdown(std::optional<std::chrono::milliseconds> grace = std::nullopt);

  struct Impl;

 private:
  explicit LoopbackServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace zz::platform
