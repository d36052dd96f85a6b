#include "platform/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <set>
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

namespace {

// Header names are ASCII tokens, compared without letter case.
bool sameHeaderName(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::string LoopbackRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (sameHeaderName(k, name)) return v;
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

// The largest head waited for without a worker: a longer one is handed to
// the parser as it is, which reads the rest under the same deadline.
constexpr std::size_t kMaxBufferedHead = 64 << 10;
constexpr std::size_t kReadChunk = 16 << 10;

// Tags of the epoll set's own descriptors; a connection's tag is its id,
// from kFirstConnId on.
constexpr std::uint64_t kStopTag = 1, kListenTag = 2, kTimerTag = 3, kFirstConnId = 16;

// One client connection. While it waits for the bytes of a head it is parked
// with the server, armed once in the epoll set; the worker that takes it on
// its event owns it until it parks it again or drops it (which closes it).
struct Conn {
  std::uint64_t id = 0;
  int fd = -1;
  // Every wait of the request under way ends here; moved on as the request
  // passes from head to body to answer.
  Clock::time_point deadline;
  bool closeAfter = false;
  bool registered = false;  // in the epoll set
  bool expired = false;     // its deadline passed while it was parked: shut down, to be closed
  int served = 0;           // requests answered
  std::string buf;          // bytes received and not yet parsed, from pos
  std::size_t pos = 0;
  std::size_t scanned = 0;  // the head's end was not before this offset
  // The two ends' addresses, looked up at the first request that asks.
  struct Endpoint {
    bool known = false;
    std::string ip;
    int port = 0;
  };
  Endpoint peer, local;

  ~Conn() {
    if (fd >= 0) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }
  std::string_view pending() const { return std::string_view(buf).substr(pos); }
  // Whether a whole head (up to its blank line) is buffered.
  bool headBuffered() {
    const std::string_view p = pending();
    const std::size_t from = scanned > 3 ? scanned - 3 : 0;
    if (p.find("\r\n\r\n", from) != std::string_view::npos) return true;
    scanned = p.size();
    return false;
  }
  // One recv appended to buf: the count, 0 at the end of the stream, -1 with
  // errno set.
  ssize_t receive() {
    char chunk[kReadChunk];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) buf.append(chunk, static_cast<std::size_t>(n));
    return n;
  }
  void compact() {
    buf.erase(0, pos);
    pos = 0;
    scanned = 0;
  }
};
thread_local Conn* tCurrent = nullptr;

// The connection's socket as cpp-httplib's stream: buffered bytes first,
// then non-blocking reads and writes that wait at most until the
// connection's deadline, and reads that end when the server stops.
class ConnStream : public httplib::Stream {
 public:
  ConnStream(Conn& c, int stopFd) : c_(c), stopFd_(stopFd) {}

  bool is_readable() const override { return c_.pos < c_.buf.size() || wait(POLLIN); }
  bool is_writable() const override { return wait(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    // The parser reads a head one byte at a time.
    if (size == 1 && c_.pos < c_.buf.size()) {
      *ptr = c_.buf[c_.pos++];
      return 1;
    }
    if (c_.pos == c_.buf.size()) {
      c_.buf.clear();
      c_.pos = c_.scanned = 0;
      const ssize_t n = fill();
      if (n <= 0) return n;
    }
    const std::size_t n = std::min(size, c_.buf.size() - c_.pos);
    std::memcpy(ptr, c_.buf.data() + c_.pos, n);
    c_.pos += n;
    return static_cast<ssize_t>(n);
  }

  // Small writes are gathered (an answer's head and body leave in one
  // send) and go out at flush(), before any wait for the peer's bytes, or
  // once they fill the buffer.
  ssize_t write(const char* ptr, size_t size) override {
    if (Clock::now() >= c_.deadline) return -1;
    if (out_.size() + size > kMaxGathered && !flush()) return -1;
    if (size > kMaxGathered) return sendAll(std::string_view(ptr, size)) ? static_cast<ssize_t>(size) : -1;
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }

  // Sends what was gathered; false when the peer took it not in time.
  bool flush() {
    const bool ok = sendAll(out_);
    out_.clear();
    return ok;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { addr(::getpeername, c_.peer, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { addr(::getsockname, c_.local, ip, port); }
  socket_t socket() const override { return c_.fd; }

 private:
  static constexpr std::size_t kMaxGathered = 64 << 10;

  bool sendAll(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(c_.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      if (!wait(POLLOUT)) return false;
    }
    return true;
  }

  // Appends what the socket has to the buffer, waiting for it if need be:
  // the count, 0 at the end of the stream, -1 on an error or a time-out.
  ssize_t fill() {
    // The peer may be waiting for what was written (an interim answer).
    if (!out_.empty() && !flush()) return -1;
    for (;;) {
      const ssize_t n = c_.receive();
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (!wait(POLLIN)) return -1;
    }
  }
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
  void addr(F f, Conn::Endpoint& known, std::string& ip, int& port) const {
    if (!known.known) {
      sockaddr_in a{};
      socklen_t len = sizeof a;
      char text[INET_ADDRSTRLEN] = {};
      if (f(c_.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || !::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) {
        return;
      }
      known = {true, text, ntohs(a.sin_port)};
    }
    ip = known.ip;
    port = known.port;
  }

  Conn& c_;
  int stopFd_;
  std::string out_;
};

// cpp-httplib parses and answers one request at a time from a buffered
// stream; the sockets, deadlines and keep-alive are ours (its own time-outs
// are per read, so a trickling peer would hold a worker for hours).
class HttpServer : public httplib::Server {
 public:
  bool serveOne(ConnStream& strm, bool last, bool& closed) {
    return process_request(strm, last, closed, [](httplib::Request&) {});
  }
};

}  // namespace

// The connections wait in one epoll set, each armed once at a time, and a
// fixed set of workers take its events: a worker reads what a connection
// has without waiting, parks it again while its head is incomplete, and
// serves the request (gate, body, handler, answer) once the head is in. So a
// peer that trickles its head, or keeps an idle connection open between
// requests, holds no worker; only a request being served does.
struct LoopbackServer::Impl {
  LoopbackOptions opts;
  HttpServer srv;
  Slots slots;
  int port = 0;
  int listenFd = -1;
  int stopFd = -1;   // an eventfd: readable once the server stops
  int epollFd = -1;
  int timerFd = -1;  // rings at the earliest deadline of a parked connection
  std::atomic<bool> stopping{false};

  // Guards parked (and the flags of the connections in it), deadlines,
  // nextId and the timer's setting; a leaf lock.
  std::mutex mu;
  std::map<std::uint64_t, std::unique_ptr<Conn>> parked;
  // The parked connections by deadline; kListenTag: when to accept again
  // after running out of descriptors.
  std::set<std::pair<Clock::time_point, std::uint64_t>> deadlines;
  std::uint64_t nextId = kFirstConnId;

  std::vector<std::thread> threads;  // the workers
  bool stopped = false;              // touched only by the owning LoopbackServer

  ~Impl() {
    parked.clear();
    for (int fd : {listenFd, stopFd, epollFd, timerFd}) {
      if (fd >= 0) ::close(fd);
    }
  }

  bool arm(int fd, std::uint64_t tag, int op) const {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u64 = tag;
    return ::epoll_ctl(epollFd, op, fd, &ev) == 0;
  }

  // Sets the timer to the earliest deadline, or disarms it. Called with mu
  // held.
  void setTimerLocked() const {
    itimerspec its{};
    if (!deadlines.empty()) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadlines.begin()->first.time_since_epoch());
      its.it_value.tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
      its.it_value.tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
      if (its.it_value.tv_sec <= 0 && its.it_value.tv_nsec <= 0) its.it_value.tv_nsec = 1;
    }
    ::timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &its, nullptr);
  }

  void addDeadlineLocked(Clock::time_point at, std::uint64_t tag) {
    const bool earliest = deadlines.empty() || at < deadlines.begin()->first;
    deadlines.emplace(at, tag);
    if (earliest) setTimerLocked();
  }

  // Hands the connection back to the epoll set until its next bytes come
  // or its deadline passes; a stopping server drops it instead.
  void park(std::unique_ptr<Conn> c) {
    const int fd = c->fd;
    const std::uint64_t id = c->id;
    const int op = c->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    c->registered = true;
    {
      std::lock_guard lock(mu);
      if (stopping) return;
      addDeadlineLocked(c->deadline, id);
      parked.emplace(id, std::move(c));
    }
    // Armed outside the lock. The descriptor stays open meanwhile: a parked
    // connection is closed only by the worker that takes it on an event (an
    // expired one is shut down, which gives that event).
    if (!arm(fd, id, op)) (void)take(id);
  }

  std::unique_ptr<Conn> take(std::uint64_t id) {
    std::lock_guard lock(mu);
    auto it = parked.find(id);
    if (it == parked.end()) return nullptr;
    std::unique_ptr<Conn> c = std::move(it->second);
    parked.erase(it);
    if (!c->expired) deadlines.erase({c->deadline, id});
    return c;
  }

  void acceptAll() {
    for (;;) {
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: accept again shortly, when some may be free.
          std::lock_guard lock(mu);
          if (!stopping) addDeadlineLocked(Clock::now() + std::chrono::milliseconds(10), kListenTag);
          return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;  // all taken
        return;  // the listening socket is shut down
      }
      int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      auto c = std::make_unique<Conn>();
      c->fd = fd;
      c->deadline = Clock::now() + opts.headerTimeout;
      {
        std::lock_guard lock(mu);
        c->id = nextId++;
      }
      park(std::move(c));
    }
    if (!stopping) arm(listenFd, kListenTag, EPOLL_CTL_MOD);
  }

  // Drops the parked connections whose deadline passed and sets the timer
  // to the next one.
  void sweep() {
    std::uint64_t rang;
    (void)!::read(timerFd, &rang, sizeof rang);
    bool acceptAgain = false;
    {
      std::lock_guard lock(mu);
      const auto now = Clock::now();
      while (!deadlines.empty() && deadlines.begin()->first <= now) {
        const std::uint64_t tag = deadlines.begin()->second;
        deadlines.erase(deadlines.begin());
        if (tag == kListenTag) {
          acceptAgain = true;
        } else if (auto it = parked.find(tag); it != parked.end()) {
          // Under the lock, so no worker has it: the end of stream this
          // gives brings a worker that drops it.
          it->second->expired = true;
          ::shutdown(it->second->fd, SHUT_RDWR);
        }
      }
      setTimerLocked();
    }
    arm(timerFd, kTimerTag, EPOLL_CTL_MOD);
    if (acceptAgain && !stopping) arm(listenFd, kListenTag, EPOLL_CTL_MOD);
  }

  // Reads what the socket holds, without waiting, until a head is buffered
  // (never further: the body is the route's to read, through its cap).
  // False when the connection is to be dropped.
  bool readHead(Conn& c) {
    while (!c.headBuffered() && c.pending().size() < kMaxBufferedHead) {
      const ssize_t n = c.receive();
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      // The peer is done sending (or gone): what it sent is still answered
      // (a head cut short as the parser answers it), then the connection
      // ends.
      c.closeAfter = true;
      return !c.pending().empty();
    }
    return true;
  }

  // Serves the connection whose socket has bytes: its requests while their
  // heads are at hand, then parks it or drops it.
  void serve(std::unique_ptr<Conn> c) {
    if (c->expired || !readHead(*c)) return;
    const int limit = std::max(1, opts.keepAliveRequests);
    for (;;) {
      const bool peerDone = c->closeAfter;
      if (!c->headBuffered() && c->pending().size() < kMaxBufferedHead && !(peerDone && !c->pending().empty())) {
        if (!peerDone) park(std::move(c));
        return;
      }
      if (Clock::now() >= c->deadline || stopping) return;
      const bool last = ++c->served >= limit || peerDone;
      ConnStream strm(*c, stopFd);
      tCurrent = c.get();
      bool closed = false;
      const bool served = srv.serveOne(strm, last, closed);
      const bool ok = strm.flush() && served;
      tCurrent = nullptr;
      if (!ok || closed || last || c->closeAfter || stopping) return;
      c->deadline = Clock::now() + opts.headerTimeout;
      c->compact();
    }
  }

  void workLoop() {
    for (;;) {
      epoll_event ev{};
      const int n = ::epoll_wait(epollFd, &ev, 1, -1);
      if (stopping) return;
      if (n < 0 && errno != EINTR) return;
      if (n <= 0) continue;
      switch (ev.data.u64) {
        case kStopTag:
          return;
        case kListenTag:
          acceptAll();
          break;
        case kTimerTag:
          sweep();
          break;
        default:
          if (auto c = take(ev.data.u64)) serve(std::move(c));
      }
    }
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
  impl->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
  impl->timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (impl->timerFd < 0) return fail(errno);
  impl->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  if (impl->epollFd < 0) return fail(errno);
  // The stop event stays readable, so it wakes every worker in turn.
  epoll_event stop{};
  stop.events = EPOLLIN;
  stop.data.u64 = kStopTag;
  if (::epoll_ctl(impl->epollFd, EPOLL_CTL_ADD, impl->stopFd, &stop) != 0 ||
      !impl->arm(impl->listenFd, kListenTag, EPOLL_CTL_ADD) || !impl->arm(impl->timerFd, kTimerTag, EPOLL_CTL_ADD)) {
    return fail(errno);
  }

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

  for (int i = 0; i < std::max(1, impl->opts.workers); ++i) impl->threads.emplace_back([impl] { impl->workLoop(); });
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(impl)));
}

int LoopbackServer::Port() const { return impl_->port; }

void LoopbackServer::Shutdown(std::optional<std::chrono::milliseconds> grace) {
  if (impl_->stopped) return;
  impl_->stopped = true;
  {
    // The connections waiting for a request end now; their descriptors
    // close with the server.
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    for (const auto& [id, c] : impl_->parked) ::shutdown(c->fd, SHUT_RDWR);
    impl_->deadlines.clear();
  }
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
