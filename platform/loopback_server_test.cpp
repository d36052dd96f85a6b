#include "platform/loopback_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

using namespace zz::platform;
using namespace std::chrono_literals;

namespace {

std::string at(const LoopbackServer& s, const std::string& pathAndQuery, const std::string& host = "127.0.0.1") {
  return "http://" + host + ":" + std::to_string(s.Port()) + pathAndQuery;
}

zz::Result<HttpResponse> send(const std::string& method, const std::string& url) {
  HttpRequest r;
  r.method = method;
  r.url = url;
  r.timeout = 5s;
  return NewHttpClient()->Do(zz::Context::Background(), r);
}

// A TCP connection to the port that sends nothing.
int idleConnection(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

}  // namespace

TEST(LoopbackServer, ServesOnePathWithDecodedQueries) {
  std::mutex mu;
  std::vector<LoopbackRequest> seen;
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

  auto ok = send("GET", at(**s, "/auth/callback?state=a+b%2Fc&code=x&state=second"));
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "<p>a b/c</p>");
  EXPECT_EQ(ok->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(ok->Header("Cache-Control"), "no-store");
  EXPECT_EQ(send("POST", at(**s, "/auth/callback"))->status, 400);  // any method

  for (const char* other : {"/", "/auth/callback/", "/auth/callbackx", "/AUTH/callback", "/other?code=x"}) {
    EXPECT_EQ(send("GET", at(**s, other))->status, 404) << other;
  }
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].query.pairs.size(), 3u);
  EXPECT_EQ(seen[0].query.First("missing"), "");
  EXPECT_EQ(seen[1].method, "POST");
}

TEST(LoopbackServer, ListensOnLoopbackAloneAndKeepsItsPort) {
  auto first = LoopbackServer::Listen(0, "/cb", [](const LoopbackRequest&) { return LoopbackReply{}; });
  ASSERT_TRUE(first) << first.error().Message();
  int port = (*first)->Port();
  // No second listener on the same port, as SO_REUSEPORT would allow.
  auto second = LoopbackServer::Listen(port, "/cb", [](const LoopbackRequest&) { return LoopbackReply{}; });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "listen tcp 127.0.0.1:" + std::to_string(port) + ": Address already in use");
  // Bound to 127.0.0.1 only: another loopback address is not served.
  EXPECT_FALSE(send("GET", at(**first, "/cb", "127.0.0.2")));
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
  std::this_thread::sleep_for(50ms);
  auto start = std::chrono::steady_clock::now();
  (*s)->Shutdown(300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ::close(fd);
  s->reset();  // a second shut-down does nothing
}

TEST(LoopbackServer, AnswersOnlyItsOwnHostWhenAsked) {
  int calls = 0;
  std::mutex mu;
  auto s = LoopbackServer::Listen(
      0, "/cb",
      [&](const LoopbackRequest&) {
        std::lock_guard lock(mu);
        ++calls;
        return LoopbackReply{};
      },
      LoopbackOptions{10s, 10s, true});
  ASSERT_TRUE(s) << s.error().Message();
  const std::string port = std::to_string((*s)->Port());
  // A raw request, so that the Host header is whatever the case says.
  auto statusFor = [&](const std::string& host) {
    int fd = idleConnection((*s)->Port());
    std::string req = "GET /cb HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    std::string got;
    char buf[512];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return got.substr(0, got.find("\r\n"));
  };
  struct Case {
    std::string host;
    bool served;
  };
  for (const Case& c : std::vector<Case>{{"127.0.0.1:" + port, true},
                                         {"LOCALHOST:" + port, true},
                                         {"evil:" + port, false},
                                         {"127.0.0.1", false},
                                         {"127.0.0.1:1" + port, false},
                                         {"evil.127.0.0.1:" + port, false}}) {
    EXPECT_EQ(statusFor(c.host), c.served ? "HTTP/1.1 200 OK" : "HTTP/1.1 421 Misdirected Request") << c.host;
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(calls, 2);
}
