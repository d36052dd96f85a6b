#include "platform/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/text.h"

namespace zz::platform {

using Clock = std::chrono::steady_clock;

std::string QueryValues::First(std::string_view key) const {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return "";
}

std::string LoopbackRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualFold(k, name)) return v;
  }
  return "";
}

namespace {

LoopbackReply bare(int status) { return LoopbackReply{status, "", "", {}}; }

const LoopbackRoute* findRoute(const LoopbackOptions& o, const LoopbackRequest& r) {
  for (const auto& rt : o.routes) {
    if (rt.method != "*" && rt.method != r.method) continue;
    if (!rt.path.empty() && rt.path.back() == '*') {
      if (base::HasPrefix(r.path, std::string_view(rt.path).substr(0, rt.path.size() - 1))) return &rt;
    } else if (rt.path == r.path) {
      return &rt;
    }
  }
  return nullptr;
}

bool hostAllowed(const LoopbackRequest& r, int port) {
  const std::string host = base::AsciiLower(base::TrimSpace(r.Header("Host")));
  const std::string p = std::to_string(port);
  return host == "127.0.0.1:" + p || host == "localhost:" + p;
}

std::size_t capOf(const LoopbackOptions& o, const LoopbackRoute& rt) { return rt.maxBody ? rt.maxBody : o.maxBody; }

void addHeaders(LoopbackReply& reply, const Headers& extra) {
  reply.headers.insert(reply.headers.begin(), extra.begin(), extra.end());
}

// The head of a request through the Host rule and the gate: an answer, or
// the route that is to read the body.
struct Admission {
  std::optional<LoopbackReply> answer;
  const LoopbackRoute* route = nullptr;
};

Admission admit(const LoopbackOptions& o, int port, LoopbackRequest& r) {
  if (!hostAllowed(r, port)) return {bare(403)};
  if (o.gate) {
    if (auto a = o.gate(r)) return {std::move(a)};
  }
  const LoopbackRoute* rt = findRoute(o, r);
  if (!rt) return {bare(404)};
  return {std::nullopt, rt};
}

// Bounds how many requests of one route run at once.
class Slots {
 public:
  bool acquire(const LoopbackRoute& rt, Clock::time_point deadline) {
    if (rt.maxConcurrent <= 0) return true;
    std::unique_lock lock(mu_);
    int& used = used_[&rt];
    if (!cv_.wait_until(lock, deadline, [&] { return used < rt.maxConcurrent; })) return false;
    ++used;
    return true;
  }
  void release(const LoopbackRoute& rt) {
    if (rt.maxConcurrent <= 0) return;
    std::lock_guard lock(mu_);
    --used_[&rt];
    cv_.notify_all();
  }

 private:
  std::mutex mu_;  // guards used_; a leaf lock
  std::condition_variable cv_;
  std::map<const LoopbackRoute*, int> used_;
};

LoopbackReply runRoute(const LoopbackRoute& rt, LoopbackRequest& r) {
  LoopbackReply out = rt.handler ? rt.handler(r) : bare(404);
  addHeaders(out, r.replyHeaders);
  return out;
}

}  // namespace

LoopbackReply DispatchLoopbackRequest(const LoopbackOptions& options, int localPort, LoopbackRequest& request) {
  Admission a = admit(options, localPort, request);
  if (a.answer) {
    addHeaders(*a.answer, request.replyHeaders);
    return std::move(*a.answer);
  }
  if (request.body.size() > capOf(options, *a.route)) {
    LoopbackReply over = bare(a.route->overCapStatus);
    addHeaders(over, request.replyHeaders);
    return over;
  }
  return runRoute(*a.route, request);
}

namespace {

// One connection's deadline, moved on as its request passes from head to
// body to answer; every wait of its stream ends there.
struct Conn {
  int fd = -1;
  Clock::time_point deadline;
  bool closeAfter = false;
};
thread_local Conn* tCurrent = nullptr;

// A socket stream whose reads and writes give up at the connection's
// deadline or when the server stops, however slowly the peer trickles bytes.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(Conn& c, int stopFd) : c_(c), stopFd_(stopFd) {}

  bool is_readable() const override { return pos_ < len_ || wait(POLLIN); }
  bool is_writable() const override { return wait(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == len_) {
      if (!wait(POLLIN)) return -1;
      ssize_t n;
      do {
        n = ::recv(c_.fd, buf_, sizeof buf_, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!wait(POLLOUT)) return -1;
    ssize_t n;
    do {
      n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { addr(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { addr(::getsockname, ip, port); }
  socket_t socket() const override { return c_.fd; }

  // Whether bytes of the next request are buffered already.
  bool buffered() const { return pos_ < len_; }

 private:
  bool wait(short events) const {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c_.deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fds[2] = {{c_.fd, events, 0}, {stopFd_, POLLIN, 0}};
      // A stopping server ends reads at once; a reply being written may
      // still finish within the grace.
      const int nfds = events == POLLIN ? 2 : 1;
      const int r = ::poll(fds, nfds, static_cast<int>(std::min<long long>(left, 1000)));
      if (r < 0 && errno != EINTR) return false;
      if (nfds == 2 && (fds[1].revents & POLLIN)) return false;
      if (r > 0 && fds[0].revents) return true;
    }
  }
  template <class F>
  void addr(F f, std::string& ip, int& port) const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    char text[INET_ADDRSTRLEN] = {};
    if (f(c_.fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) {
      ip = text;
      port = ntohs(a.sin_port);
    }
  }

  Conn& c_;
  int stopFd_;
  char buf_[16 << 10];
  std::size_t pos_ = 0, len_ = 0;
};

// cpp-httplib parses and answers; the sockets, deadlines and keep-alive are
// ours (its own time-outs are per read, so a trickling peer would hold a
// worker for hours).
class HttpServer : public httplib::Server {
 public:
  void serveConnection(Conn& c, int stopFd, const LoopbackOptions& o) {
    DeadlineStream strm(c, stopFd);
    tCurrent = &c;
    for (int i = 0; i < std::max(1, o.keepAliveRequests); ++i) {
      c.deadline = Clock::now() + o.headerTimeout;
      c.closeAfter = false;
      const bool last = i + 1 >= std::max(1, o.keepAliveRequests);
      if (i > 0 && !strm.buffered() && !strm.is_readable()) break;
      bool closed = false;
      const bool ok = process_request(strm, last, closed, [](httplib::Request&) {});
      if (!ok || closed || c.closeAfter) break;
    }
    tCurrent = nullptr;
  }
};

}  // namespace

struct LoopbackServer::Impl {
  LoopbackOptions opts;
  HttpServer srv;
  Slots slots;
  int port = 0;
  int listenFd = -1;
  int stopFd = -1;  // an eventfd: readable once the server stops
  std::mutex mu;    // guards queue and stopping; a leaf lock
  std::condition_variable cv;
  std::deque<int> queue;  // accepted connections not yet served
  bool stopping = false;
  std::vector<std::thread> threads;  // the acceptor and the workers
  bool stopped = false;              // touched only by the owning LoopbackServer

  ~Impl() {
    for (int fd : queue) ::close(fd);
    if (listenFd >= 0) ::close(listenFd);
    if (stopFd >= 0) ::close(stopFd);
  }

  // Serves one request record from cpp-httplib: the head through the gate,
  // the body through the route's cap, then the route.
  void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
    Conn* c = tCurrent;
    LoopbackRequest in;
    in.method = req.method;
    in.path = req.path;
    for (const auto& [k, v] : req.params) in.query.pairs.emplace_back(k, v);
    for (const auto& [k, v] : req.headers) {
      if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") in.headers.emplace_back(k, v);
    }
    in.remoteAddr = req.remote_addr;
    if (c) c->deadline = Clock::now() + opts.requestTimeout;

    LoopbackReply out;
    Admission a = admit(opts, port, in);
    if (a.answer) {
      out = std::move(*a.answer);
      addHeaders(out, in.replyHeaders);
      if (reader && c) c->closeAfter = true;  // its body stays unread
    } else {
      out = readAndRun(*a.route, in, req, reader, c);
    }
    if (c) c->deadline = Clock::now() + opts.writeTimeout;
    res.status = out.status;
    for (const auto& [k, v] : out.headers) res.set_header(k, v);
    if (!out.body.empty() || !out.contentType.empty()) res.set_content(out.body, out.contentType);
  }

  LoopbackReply readAndRun(const LoopbackRoute& rt, LoopbackRequest& in, const httplib::Request& req,
                           const httplib::ContentReader* reader, Conn* c) {
    const std::size_t cap = capOf(opts, rt);
    auto refuse = [&](int status) {
      if (c) c->closeAfter = true;
      LoopbackReply r = bare(status);
      addHeaders(r, in.replyHeaders);
      return r;
    };
    const auto deadline = c ? c->deadline : Clock::now() + opts.requestTimeout;
    if (!slots.acquire(rt, deadline)) return refuse(503);
    struct Release {
      Slots& s;
      const LoopbackRoute& rt;
      ~Release() { s.release(rt); }
    } release{slots, rt};
    if (reader) {
      const std::string length = req.get_header_value("Content-Length");
      if (!length.empty()) {
        errno = 0;
        char* end = nullptr;
        const unsigned long long n = std::strtoull(length.c_str(), &end, 10);
        if (errno || *end || n > cap) return refuse(rt.overCapStatus);
        in.body.reserve(n);
      }
      bool over = false;
      const bool ok = (*reader)([&](const char* data, size_t len) {
        if (in.body.size() + len > cap) {
          over = true;
          return false;
        }
        in.body.append(data, len);
        return true;
      });
      if (over) return refuse(rt.overCapStatus);
      if (!ok) return refuse(400);
    }
    return runRoute(rt, in);
  }

  void acceptLoop() {
    for (;;) {
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        std::lock_guard lock(mu);
        if (stopping) return;
        if (errno == EMFILE || errno == ENFILE) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        return;
      }
      int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      std::lock_guard lock(mu);
      if (stopping) {
        ::close(fd);
        return;
      }
      queue.push_back(fd);
      cv.notify_one();
    }
  }

  void workLoop() {
    for (;;) {
      int fd;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return stopping || !queue.empty(); });
        if (stopping) return;
        fd = queue.front();
        queue.pop_front();
      }
      Conn c{fd, Clock::now() + opts.headerTimeout, false};
      srv.serveConnection(c, stopFd, opts);
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }
};

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::Listen(int port, std::string path, LoopbackHandler handler) {
  LoopbackOptions o;
  o.routes.push_back(LoopbackRoute{"*", std::move(path), std::move(handler)});
  return Listen(port, std::move(o));
}

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::Listen(int port, LoopbackOptions options) {
  auto impl = std::make_shared<Impl>();
  impl->opts = std::move(options);
  auto fail = [port](int err) { return Errorf("listen tcp 127.0.0.1:{}: {}", port, std::strerror(err)); };
  // Only SO_REUSEADDR: with SO_REUSEPORT a second listener could bind this
  // port and take its connections.
  impl->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listenFd < 0) return fail(errno);
  int yes = 1;
  ::setsockopt(impl->listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(impl->listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fail(errno);
  if (::listen(impl->listenFd, 512) != 0) return fail(errno);
  socklen_t len = sizeof a;
  if (::getsockname(impl->listenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return fail(errno);
  impl->port = ntohs(a.sin_port);
  impl->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->stopFd < 0) return fail(errno);

  // cpp-httplib reads each body through the route's cap itself, so its own
  // cap (which would read and discard an oversized body) is off.
  httplib::Server& srv = impl->srv;
  srv.set_payload_max_length(std::numeric_limits<std::size_t>::max());
  Impl* self = impl.get();  // the handlers live inside *impl
  const std::string any = ".*";
  srv.Get(any, [self](const httplib::Request& q, httplib::Response& s) { self->handle(q, s, nullptr); });
  srv.Options(any, [self](const httplib::Request& q, httplib::Response& s) { self->handle(q, s, nullptr); });
  auto withBody = [self](const httplib::Request& q, httplib::Response& s, const httplib::ContentReader& r) {
    self->handle(q, s, &r);
  };
  srv.Post(any, withBody);
  srv.Put(any, withBody);
  srv.Patch(any, withBody);
  srv.Delete(any, withBody);

  impl->threads.emplace_back([impl] { impl->acceptLoop(); });
  for (int i = 0; i < std::max(1, impl->opts.workers); ++i) impl->threads.emplace_back([impl] { impl->workLoop(); });
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(impl)));
}

int LoopbackServer::Port() const { return impl_->port; }

void LoopbackServer::Shutdown(std::optional<std::chrono::milliseconds> grace) {
  if (impl_->stopped) return;
  impl_->stopped = true;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  const std::uint64_t one = 1;
  (void)!::write(impl_->stopFd, &one, sizeof one);
  ::shutdown(impl_->listenFd, SHUT_RDWR);
  // The threads share ownership of the server, so the wait here can give up
  // after the grace and a handler still running touches nothing freed.
  std::promise<void> done;
  auto finished = done.get_future();
  std::thread joiner([impl = impl_, done = std::move(done)]() mutable {
    for (auto& t : impl->threads) t.join();
    done.set_value();
  });
  if (finished.wait_for(grace.value_or(impl_->opts.stopGrace)) == std::future_status::ready) {
    joiner.join();
  } else {
    joiner.detach();
  }
}

LoopbackServer::~LoopbackServer() { Shutdown(); }

}  // namespace zz::platform
