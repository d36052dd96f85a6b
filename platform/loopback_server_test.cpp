#include "platform/loopback_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace zz::platform;
using namespace std::chrono_literals;

namespace {

std::string at(const LoopbackServer& s, const std::string& pathAndQuery, const std::string& host = "127.0.0.1") {
  return "http://" + host + ":" + std::to_string(s.Port()) + pathAndQuery;
}

// Each call makes a client of its own. Callers that read ->status straight from the result rely on
// the request having been answered.
zz::Result<HttpResponse> send(const std::string& method, const std::string& url) {
  HttpRequest r;
  r.method = method;
  r.url = url;
  r.timeout = 5s;
  return NewHttpClient()->Do(zz::Context::Background(), r);
}

// A TCP connection to the port that sends nothing.
int idleConnection(int port) {
  // The caller owns the descriptor and closes it, also when the connect below failed: that failure
  // is recorded, but the descriptor is returned all the same.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  // The connect succeeds as soon as the kernel has queued the connection, which can be before the
  // server accepts it.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// Sends bytes as long as the peer takes them; false once it stops.
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and
    // end the whole test program. One send may also take just part of the bytes, so the loop moves
    // on by n.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What the peer sends until it closes (or `wait` passes without a byte).
std::string readReply(int fd, std::chrono::milliseconds wait = 5s) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The time-out starts afresh for each piece, so it bounds the silence between bytes and not
    // the whole read.
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is an orderly close and a negative result a broken connection; in both cases the caller
    // gets what had come so far.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// "HTTP/1.1 " is 9 characters long, so the three digits start at index 9: "HTTP/1.1 404 Not Found"
// gives 404. An empty or cut-off reply gives 0, which the tests read as no answer.
int statusOf(const std::string& reply) {
  return reply.size() > 12 && reply.starts_with("HTTP/1.1 ") ? std::stoi(reply.substr(9, 3)) : 0;
}

// extra holds whole header lines, each ending in CRLF, since the last CRLF added here is the blank
// line that ends the head.
std::string head(const std::string& method, const std::string& path, int port, const std::string& extra = "") {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
}

// One answer off a kept-alive connection: its head and its Content-Length
// of body, or what came before the peer stopped.
std::string readOneReply(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const auto split = out.find("\r\n\r\n");
    if (split != std::string::npos) {
      const auto at = out.find("Content-Length: ");
      // A header that is absent gives npos, and a match inside the body lies past split; both fail
      // the comparison and count as length 0. The 16 skips "Content-Length: ", and stoul stops at
      // the line's end.
      const std::size_t length = at < split ? std::stoul(out.substr(at + 16)) : 0;
      // The 4 is the blank line's CRLF pair: with split at 100 and a length of 3, the answer is
      // whole at 107 bytes. Bytes of a following answer would be returned with it, so callers read
      // one answer before they send the next request on that connection.
      if (out.size() >= split + 4 + length) return out;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return out;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

TEST(LoopbackServer, ServesOnePathWithDecodedQueries) {
  std::mutex mu;
  std::vector<LoopbackRequest> seen;
  // The handler uses mu and seen by reference. Both are declared before s, so the server is shut
  // down before they are destroyed.
  auto s = LoopbackServer::Listen(0, "/auth/callback", [&](const LoopbackRequest& r) {
    std::lock_guard lock(mu);
    seen.push_back(r);
    return LoopbackReply{r.query.First("code").empty() ? 400 : 200,
                         "text/html; charset=utf-8",
                         "<p>" + r.query.First("state") + "</p>",
                         {{"Cache-Control", "no-store"}}};
  });
  ASSERT_TRUE(s) << s.error().Message();
  ASSERT_GT((*s)->Port(), 0);

  // The plus turns into a blank and %2F into a slash, and First takes the earlier of the two state
  // values, hence "a b/c".
  auto ok = send("GET", at(**s, "/auth/callback?state=a+b%2Fc&code=x&state=second"));
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "<p>a b/c</p>");
  EXPECT_EQ(ok->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(ok->Header("Cache-Control"), "no-store");
  // Without a code the handler itself answers 400. A request that found no route would have got
  // 404, so the 400 shows that the handler ran.
  EXPECT_EQ(send("POST", at(**s, "/auth/callback"))->status, 400);  // any method

  // The path is compared whole and with its letter case: a trailing slash, a longer name or
  // capitals do not match.
  for (const char* other : {"/", "/auth/callback/", "/auth/callbackx", "/AUTH/callback", "/other?code=x"}) {
    EXPECT_EQ(send("GET", at(**s, other))->status, 404) << other;
  }
  std::lock_guard lock(mu);
  // Two entries, the GET and the POST, show that none of the 404 requests reached the handler.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  // Repeated keys stay separate pairs: state, code and state again make three.
  EXPECT_EQ(seen[0].query.pairs.size(), 3u);
  EXPECT_EQ(seen[0].query.First("missing"), "");
  EXPECT_EQ(seen[1].method, "POST");
}

TEST(LoopbackServer, ListensOnLoopbackAloneAndKeepsItsPort) {
  auto first = LoopbackServer::Listen(0, "/cb", [](const LoopbackRequest&) { return LoopbackReply{}; });
  ASSERT_TRUE(first) << first.error().Message();
  // Kept in a variable because the port is needed again after the shut-down.
  int port = (*first)->Port();
  // No second listener on the same port, as SO_REUSEPORT would allow.
  auto second = LoopbackServer::Listen(port, "/cb", [](const LoopbackRequest&) { return LoopbackReply{}; });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "listen tcp 127.0.0.1:" + std::to_string(port) + ": Address already in use");
  // Bound to 127.0.0.1 only: another loopback address is not served.
  EXPECT_FALSE(send("GET", at(**first, "/cb", "127.0.0.2")));
  // The failed second Listen must leave the first server working.
  EXPECT_EQ(send("GET", at(**first, "/cb"))->status, 200);

  // Once shut down, the port can be had again.
  (*first)->Shutdown();
  EXPECT_FALSE(send("GET", "http://127.0.0.1:" + std::to_string(port) + "/cb"));
  auto again = LoopbackServer::Listen(port, "/cb", [](const LoopbackRequest&) { return LoopbackReply{}; });
  EXPECT_TRUE(again) << again.error().Message();
}

TEST(LoopbackServer, ShutdownWaitsNoLongerThanItsGrace) {
  auto s = LoopbackServer::Listen(0, "/cb", [](const LoopbackRequest&) { return LoopbackReply{}; });
  ASSERT_TRUE(s);
  // A browser's speculative connection that never sends a request.
  int fd = idleConnection((*s)->Port());
  // Gives the server time to accept the connection, so that Shutdown meets it open and waiting for
  // a head.
  std::this_thread::sleep_for(50ms);
  auto start = std::chrono::steady_clock::now();
  (*s)->Shutdown(300ms);
  // The limit lies well above the 300 ms asked for and below the default stopGrace of 5 s, so
  // waiting out the default would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ::close(fd);
  s->reset();  // a second shut-down does nothing
}

TEST(LoopbackServer, ServesRoutesThroughTheHostRuleAndTheGate) {
  std::atomic<int> ran{0};
  LoopbackOptions o;
  o.gate = [](LoopbackRequest& r) -> std::optional<LoopbackReply> {
    // Added before the gate decides, so the header must also appear on its own 401 and on the 404
    // and 413 that come after it.
    r.replyHeaders.emplace_back("X-Gate", "seen");
    if (r.Header("Authorization") != "ok") return LoopbackReply{401, "", "", {}};
    return std::nullopt;
  };
  // The trailing 16 is this route's maxBody, and ran counts the requests that got past every
  // check.
  o.routes.push_back({"POST", "/echo", [&](const LoopbackRequest& r) {
                        ++ran;
                        return LoopbackReply{200, "text/plain", r.method + " " + r.body, {}};
                      }, 16});
  // The final "*" takes any rest, slashes included, so "/items/a/b" matches.
  o.routes.push_back({"GET", "/items/*", [](const LoopbackRequest& r) { return LoopbackReply{200, "text/plain", r.path, {}}; }});
  auto s = LoopbackServer::Listen(0, o);
  ASSERT_TRUE(s) << s.error().Message();
  const int port = (*s)->Port();
  // One row per connection. The bodies of 17 bytes are one over the cap of 16; in the chunked row
  // the size is hexadecimal, so "11" announces 17. The GET on /echo shows that a known path with
  // another method is a 404, and LOCALHOST that the host name is compared without letter case.
  struct Case {
    std::string request;
    int want;
    std::string body;
  } cases[] = {
      {head("POST", "/echo", port, "Authorization: ok\r\nContent-Length: 5\r\n") + "hello", 200, "POST hello"},
      {head("POST", "/echo", port, "Authorization: ok\r\nTransfer-Encoding: chunked\r\n") + "3\r\nabc\r\n0\r\n\r\n",
       200, "POST abc"},
      {head("POST", "/echo", port, "Authorization: ok\r\nContent-Length: 17\r\n") + std::string(17, 'x'), 413, ""},
      {head("POST", "/echo", port, "Authorization: ok\r\nTransfer-Encoding: chunked\r\n") + "11\r\n" +
           std::string(17, 'x') + "\r\n0\r\n\r\n",
       413, ""},
      {head("GET", "/items/a/b", port, "Authorization: ok\r\n"), 200, "/items/a/b"},
      {head("GET", "/echo", port, "Authorization: ok\r\n"), 404, ""},
      {head("POST", "/echo", port, "Content-Length: 5\r\n") + "hello", 401, ""},
      {"GET /items/x HTTP/1.1\r\nHost: rebind.test:" + std::to_string(port) + "\r\nAuthorization: ok\r\n\r\n", 403, ""},
      {"GET /items/x HTTP/1.1\r\nHost: LOCALHOST:" + std::to_string(port) + "\r\nAuthorization: ok\r\n\r\n", 200,
       "/items/x"},
      {"GET /items/x HTTP/1.1\r\nAuthorization: ok\r\n\r\n", 403, ""},
  };
  for (const auto& c : cases) {
    int fd = idleConnection(port);
    ASSERT_TRUE(sendAll(fd, c.request));
    // keepAliveRequests is left at 1, so the server closes after its answer and the read ends
    // there instead of waiting out its 5 seconds.
    const std::string reply = readReply(fd);
    ::close(fd);
    EXPECT_EQ(statusOf(reply), c.want) << c.request;
    const auto split = reply.find("\r\n\r\n");
    EXPECT_EQ(split == std::string::npos ? "" : reply.substr(split + 4), c.body) << c.request;
    // A 403 comes from the Host rule, which is applied before the gate, so no gate header is asked
    // of it.
    if (c.want != 403) {
      EXPECT_NE(reply.find("X-Gate: seen"), std::string::npos) << "gate headers on every answer";
    }
  }
  // The two accepted POSTs alone run the counting handler; oversized and unauthorized requests
  // must not get that far.
  EXPECT_EQ(ran, 2);
}

TEST(LoopbackServer, RefusesBeforeReadingABodyThatCannotBeServed) {
  LoopbackOptions o;
  // This 1 MiB cap governs /big, whose own maxBody is 0. The /small route below brings its own cap
  // of 4096 bytes and answers 400 instead of 413.
  o.maxBody = 1 << 20;
  o.gate = [](LoopbackRequest& r) -> std::optional<LoopbackReply> {
    if (r.path == "/locked") return LoopbackReply{401, "", "", {}};
    return std::nullopt;
  };
  o.routes.push_back({"POST", "/small", [](const LoopbackRequest&) { return LoopbackReply{}; }, 4096, 400});
  o.routes.push_back({"POST", "/big", [](const LoopbackRequest&) { return LoopbackReply{}; }});
  auto s = LoopbackServer::Listen(0, o);
  ASSERT_TRUE(s);
  const int port = (*s)->Port();
  // The head alone announces 10 MiB; the answer comes without a byte of it.
  for (const auto& [path, want] : {std::pair{"/locked", 401}, std::pair{"/small", 400}, std::pair{"/big", 413}}) {
    int fd = idleConnection(port);
    ASSERT_TRUE(sendAll(fd, head("POST", path, port, "Content-Length: 10485760\r\n")));
    EXPECT_EQ(statusOf(readReply(fd)), want) << path;
    ::close(fd);
  }
  // A chunked body is cut off at the cap while it streams: the answer comes
  // long before the sender is done.
  int fd = idleConnection(port);
  ASSERT_TRUE(sendAll(fd, head("POST", "/big", port, "Transfer-Encoding: chunked\r\n")));
  // The chunk size is hexadecimal: 10000 is 65536 bytes, so 16 chunks fill the 1 MiB cap and the
  // 17th goes over it.
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
  int sent = 0;
  // 512 chunks are 32 MiB, far more than the cap, so that bytes held in socket buffers are not
  // mistaken for a server that reads on.
  while (sent < 512 && sendAll(fd, chunk)) {
    ++sent;
    pollfd p{fd, POLLIN, 0};
    // With a time-out of 0 the poll does not slow the sender; it notices an answer or a close as
    // soon as there is one.
    if (::poll(&p, 1, 0) > 0) break;
  }
  EXPECT_LT(sent, 512) << "the server kept reading past its cap";
  // The refusal must still be readable, although the peer was in the middle of sending when it
  // came.
  EXPECT_EQ(statusOf(readReply(fd)), 413);
  ::close(fd);
}

TEST(LoopbackServer, CutsOffAPeerThatTricklesItsRequest) {
  LoopbackOptions o;
  o.headerTimeout = 600ms;
  o.requestTimeout = 600ms;
  o.routes.push_back({"*", "/cb", [](const LoopbackRequest&) { return LoopbackReply{}; }});
  auto s = LoopbackServer::Listen(0, o);
  ASSERT_TRUE(s);
  const int port = (*s)->Port();
  // The head, then the body, one byte every 100 ms: each read is quick, the
  // whole is not, and the server hangs up long before the 40th byte.
  const std::string request = head("POST", "/cb", port, "Content-Length: 1000\r\n");
  // The first pair trickles the head from its first byte; the second sends the whole head at once
  // and trickles the body, so each of the two deadlines is met alone.
  for (const auto& [before, trickled] : {std::pair{std::string(), request}, std::pair{request, std::string(1000, 'x')}}) {
    int fd = idleConnection(port);
    ASSERT_TRUE(sendAll(fd, before));
    bool cut = false;
    // Head and body are both longer than 40 bytes, so the request is never whole and a deadline
    // has to end it. Forty steps take about 4 s against limits of 600 ms.
    for (std::size_t i = 0; i < 40 && !cut; ++i) {
      pollfd p{fd, POLLIN, 0};
      // The poll is also the 100 ms pause between bytes. A failed write, an answer or a close each
      // count as cut off.
      cut = !sendAll(fd, trickled.substr(i, 1)) || ::poll(&p, 1, 100) > 0;
    }
    EXPECT_TRUE(cut) << (before.empty() ? "head" : "body");
    ::close(fd);
  }
}

TEST(LoopbackServer, StopLeavesASlowHandlerBehindAfterTheGrace) {
  LoopbackOptions o;
  o.stopGrace = 200ms;
  // Shared with the handler by value, because the handler can still be running after the server is
  // destroyed.
  auto release = std::make_shared<std::atomic<bool>>(false);
  o.routes.push_back({"GET", "/slow", [release](const LoopbackRequest&) {
                        // Runs for up to 10 s unless released, longer than the 9 s allowed to
                        // Shutdown below.
                        for (int i = 0; i < 100 && !*release; ++i) std::this_thread::sleep_for(100ms);
                        return LoopbackReply{};
                      }});
  auto s = LoopbackServer::Listen(0, o);
  ASSERT_TRUE(s);
  int fd = idleConnection((*s)->Port());
  ASSERT_TRUE(sendAll(fd, head("GET", "/slow", (*s)->Port())));
  // Lets a worker enter the handler first; otherwise Shutdown might find nothing running.
  std::this_thread::sleep_for(100ms);
  const auto start = std::chrono::steady_clock::now();
  (*s)->Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 9s) << "Shutdown waited for the handler";
  // The server is destroyed while the handler still runs, and the handler is released only
  // afterwards, so it finishes with the server object gone.
  s->reset();
  *release = true;
  ::close(fd);
}

TEST(LoopbackServer, BoundsTheRequestsOfARouteRunningAtOnce) {
  std::mutex mu;  // guards running, most
  int running = 0, most = 0;
  LoopbackOptions o;
  // As many workers as clients, so that the route's bound of 2, the last value of the route below,
  // is what limits the handlers.
  o.workers = 4;
  o.routes.push_back({"POST", "/clip", [&](const LoopbackRequest&) {
                        {
                          // The inner block gives up the lock before the sleep. Held through it,
                          // the lock would itself run the handlers one by one and most would stay
                          // at 1.
                          std::lock_guard lock(mu);
                          most = std::max(most, ++running);
                        }
                        std::this_thread::sleep_for(100ms);
                        std::lock_guard lock(mu);
                        --running;
                        return LoopbackReply{};
                      }, 0, 413, 2});
  auto s = LoopbackServer::Listen(0, o);
  ASSERT_TRUE(s);
  const int port = (*s)->Port();
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      int fd = idleConnection(port);
      if (sendAll(fd, head("POST", "/clip", port, "Content-Length: 2\r\n") + "{}") && statusOf(readReply(fd)) == 200) ++ok;
      ::close(fd);
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(ok, 4) << "the others waited rather than failed";
  // Three or four would break the bound; one would mean that requests of the route did not overlap
  // at all.
  EXPECT_EQ(most, 2);
}

TEST(LoopbackServer, APeerTricklingItsHeadHoldsNoWorker) {
  LoopbackOptions o;
  // With a single worker, one trickling peer that held it would be enough to stall the request
  // made below.
  o.workers = 1;
  o.headerTimeout = 30s;  // the tricklers are never cut off while the test runs
  o.routes.push_back({"GET", "/cb", [](const LoopbackRequest&) { return LoopbackReply{200, "text/plain", "ok", {}}; }});
  auto s = LoopbackServer::Listen(0, o);
  ASSERT_TRUE(s);
  const int port = (*s)->Port();
  // Three peers send all of their heads but the last byte, a byte at a time.
  const std::string request = head("GET", "/cb", port);
  std::vector<int> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(idleConnection(port));
    // Without TCP_NODELAY the kernel could gather several single bytes into one segment, and the
    // server would not see a trickle.
    int yes = 1;
    ::setsockopt(slow.back(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  }
  // Stops one short of the end, so the line feed that completes the blank line is held back.
  for (std::size_t i = 0; i + 1 < request.size(); ++i) {
    for (int fd : slow) ASSERT_TRUE(sendAll(fd, request.substr(i, 1)));
    std::this_thread::sleep_for(1ms);
  }
  // The one worker still answers another peer.
  auto other = send("GET", at(**s, "/cb"));
  ASSERT_TRUE(other) << other.error().Message();
  EXPECT_EQ(other->body, "ok");
  // The tricklers' heads were read as they came: each is answered once whole.
  for (int fd : slow) {
    ASSERT_TRUE(sendAll(fd, request.substr(request.size() - 1)));
    EXPECT_EQ(statusOf(readReply(fd)), 200);
    ::close(fd);
  }
}

TEST(LoopbackServer, APeerHangingUpMidRequestCostsNothing) {
  std::atomic<int> ran{0};
  LoopbackOptions o;
  o.workers = 1;
  o.routes.push_back({"*", "/cb", [&](const LoopbackRequest& r) {
                        ++ran;
                        return LoopbackReply{200, "text/plain", r.body, {}};
                      }});
  auto s = LoopbackServer::Listen(0, o);
  ASSERT_TRUE(s);
  const int port = (*s)->Port();
  const std::string post = head("POST", "/cb", port, "Content-Length: 10\r\n");
  // The bodies announce 10 bytes and bring 3. Rows with want 0 close at once without reading; for
  // them the check is that the next peer is served.
  struct Case {
    std::string sent;
    bool halfClose;  // shut only its sending side, then read
    int want;        // 0: no answer
  } cases[] = {
      {"", false, 0},
      {"GET /cb HTT", false, 0},
      {post.substr(0, post.size() - 2), false, 0},
      {post + "abc", false, 0},
      {post + "abc", true, 400},
      {"GET /cb HTT", true, 400},
      {head("GET", "/cb", port), true, 200},
  };
  for (const auto& c : cases) {
    int fd = idleConnection(port);
    ASSERT_TRUE(sendAll(fd, c.sent));
    // Closing the sending side tells the server that no more will come, yet leaves it able to
    // answer: 400 for a request cut short, 200 for one that was whole.
    if (c.halfClose) {
      ::shutdown(fd, SHUT_WR);
      EXPECT_EQ(statusOf(readReply(fd)), c.want) << c.sent;
    }
    ::close(fd);
    // The one worker is free for the next peer.
    auto next = send("GET", at(**s, "/cb"));
    ASSERT_TRUE(next) << c.sent << ": " << next.error().Message();
    EXPECT_EQ(next->status, 200);
  }
  // Seven follow-up requests, one per row, and the whole GET of the last row make 8.
  EXPECT_EQ(ran, 8) << "only whole requests reach the handler";
}

TEST(LoopbackServer, AnswersTwoHundredKeptAliveConnections) {
  LoopbackOptions o;
  o.workers = 4;
  // Well above the two requests each connection makes, so the server has no reason to close
  // between the rounds.
  o.keepAliveRequests = 100;
  o.routes.push_back({"GET", "/cb", [](const LoopbackRequest& r) {
                        return LoopbackReply{200, "text/plain", r.query.First("n"), {}};
                      }});
  auto s = LoopbackServer::Listen(0, o);
  ASSERT_TRUE(s);
  const int port = (*s)->Port();
  std::vector<int> conns;
  for (int i = 0; i < 200; ++i) conns.push_back(idleConnection(port));
  // Every connection is answered twice on the same socket, while all 200
  // stay open: none waits for another to end.
  for (int round = 0; round < 2; ++round) {
    // Every request of a round is written before any answer is read, which puts 200 requests
    // before 4 workers.
    for (std::size_t i = 0; i < conns.size(); ++i) {
      ASSERT_TRUE(sendAll(conns[i], head("GET", "/cb?n=" + std::to_string(i), port)));
    }
    for (std::size_t i = 0; i < conns.size(); ++i) {
      // The connection stays open after the answer, so the read must stop at Content-Length;
      // readReply would wait for a close.
      const std::string reply = readOneReply(conns[i]);
      ASSERT_EQ(statusOf(reply), 200) << "connection " << i << ", round " << round;
      // The body echoes the connection's index, so an answer sent to the wrong socket would show.
      EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), std::to_string(i));
      EXPECT_EQ(reply.find("Connection: close"), std::string::npos);
    }
  }
  for (int fd : conns) ::close(fd);
}
