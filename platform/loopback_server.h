#pragma once
// A small HTTP server on 127.0.0.1 for sign-in callbacks: it serves one
// path (any method), answers every other path with 404, and reads each
// request within its read time-out (5 s unless set). The listening socket is this server's alone: no other
// socket can share its port, so a port that is taken stays taken.

#include <chrono>
#include <functional>
#include <memory>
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

struct LoopbackOptions {
  std::chrono::seconds readTimeout{5};
  std::chrono::seconds writeTimeout{5};
  // Answer only requests whose Host header names this listener itself
  // ("127.0.0.1:<port>" or "localhost:<port>", case ignored); others get 421
  // before any handler runs, so a page on another name that the browser
  // resolves to loopback (DNS rebinding) reaches nothing.
  bool requireLoopbackHost = false;
};

class LoopbackServer {
 public:
  // Listens on 127.0.0.1 at port (0: a free port the system picks) and
  // serves path with handler on a thread of its own. A port in use fails
  // with "listen tcp 127.0.0.1:<port>: <reason>".
  static Result<std::unique_ptr<LoopbackServer>> Listen(int port, std::string path, LoopbackHandler handler,
                                                        LoopbackOptions options = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const;
  // Stops accepting connections and waits at most grace for the requests
  // being served; a request still running after that finishes on its own,
  // with nothing of this object left to touch. The destructor shuts down
  // with the default grace.
  void Shutdown(std::chrono::milliseconds grace = std::chrono::seconds(5));

  struct Impl;

 private:
  explicit LoopbackServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace zz::platform
