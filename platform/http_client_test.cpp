#include "platform/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "base/text.h"

using namespace zz::platform;
using namespace std::chrono_literals;

namespace {

// A loopback server on a free port for the duration of a test.
struct Server {
  httplib::Server srv;
  int port = 0;
  std::thread th;
  Server() {
    srv.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
  }
  void start() {
    port = srv.bind_to_any_port("127.0.0.1");
    th = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Server() {
    srv.stop();
    if (th.joinable()) th.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

HttpRequest get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  return r;
}

}  // namespace

TEST(HttpClient, AnswersRedirectsAndReplay) {
  Server s;
  s.srv.Get("/ok", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Echo", req.get_header_value("X-Test"));
    res.set_content("hello", "text/plain");
  });
  s.srv.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  s.srv.Get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ok", 302); });
  s.srv.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
  s.srv.Post("/keep", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 307); });
  s.srv.Post("/see", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok", 303); });
  s.srv.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body + "|" + req.get_header_value("Authorization"), "text/plain");
  });
  s.srv.Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://localhost:" + std::to_string(s.port) + "/auth", 302);
  });
  s.srv.Get("/auth", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("auth=" + req.get_header_value("Authorization"), "text/plain");
  });
  s.start();
  auto c = NewHttpClient();
  auto ctx = zz::Context::Background();

  auto req = get(s.url("/ok"));
  req.headers = {{"X-Test", "v1"}};
  auto ok = c->Do(ctx, req);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "hello");
  EXPECT_EQ(ok->Header("x-echo"), "v1");

  auto nf = c->Do(ctx, get(s.url("/missing")));
  ASSERT_TRUE(nf);
  EXPECT_EQ(nf->status, 404);

  auto hop = c->Do(ctx, get(s.url("/hop")));
  ASSERT_TRUE(hop);
  EXPECT_EQ(hop->body, "hello");
  EXPECT_EQ(hop->finalUrl, s.url("/ok"));

  auto loop = c->Do(ctx, get(s.url("/loop")));
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().Is(ErrTooManyRedirects));

  auto noFollow = get(s.url("/hop"));
  noFollow.maxRedirects = 0;
  EXPECT_EQ(c->Do(ctx, noFollow)->status, 302);

  auto refuse = get(s.url("/hop"));
  refuse.checkRedirect = [](const std::string&, const std::string& to) -> zz::Result<> {
    return zz::Errorf("not following to {}", to);
  };
  auto refused = c->Do(ctx, refuse);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("not following to " + s.url("/ok")), std::string::npos);

  HttpRequest post;
  post.method = "POST";
  post.url = s.url("/keep");
  post.body = "payload";
  post.headers = {{"Authorization", "Bearer t0k3n"}, {"Content-Type", "text/plain"}};
  auto kept = c->Do(ctx, post);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->body, "payload|Bearer t0k3n");  // 307 replays body, same host keeps credentials
  post.url = s.url("/see");
  auto seen = c->Do(ctx, post);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->body, "hello");  // 303 turns into GET

  auto away = get(s.url("/away"));
  away.headers = {{"Authorization", "Bearer secret"}};
  auto crossed = c->Do(ctx, away);
  ASSERT_TRUE(crossed);
  EXPECT_EQ(crossed->body, "auth=");  // credentials dropped on a host change
}

// Credentials, cookies and proxy credentials stay with the origin they were
// given for: a redirect to another port of the same host (another program
// may listen there) or to another scheme drops them.
TEST(HttpClient, CredentialsNeverFollowARedirectToAnotherOrigin) {
  Server other;
  std::string seen = "none";
  other.srv.Get("/auth", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.get_header_value("Authorization") + "|" + req.get_header_value("Cookie");
    res.set_content("ok", "text/plain");
  });
  other.start();
  Server s;
  s.srv.Get("/port",
            [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(other.url("/auth"), 302); });
  s.srv.Get("/same", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://127.0.0.1:" + std::to_string(s.port) + "/auth", 302);
  });
  s.srv.Get("/auth", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.get_header_value("Authorization") + "|" + req.get_header_value("Cookie");
    res.set_content("ok", "text/plain");
  });
  s.start();
  auto c = NewHttpClient();
  auto req = get(s.url("/port"));
  req.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "sid=1"}};
  ASSERT_TRUE(c->Do(zz::Context::Background(), req));
  EXPECT_EQ(seen, "|");
  req.url = s.url("/same");
  ASSERT_TRUE(c->Do(zz::Context::Background(), req));
  EXPECT_EQ(seen, "Bearer secret|sid=1");
}

TEST(HttpClient, LimitsTimeoutsCancellationAndVetting) {
  Server s;
  s.srv.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1 << 20, 'x'), "text/plain");
  });
  s.srv.Get("/bigerror", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(std::string(1 << 20, 'e'), "text/plain");
  });
  s.srv.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 20; ++i) {
        if (!sink.is_writable() || !sink.write("x", 1)) return false;
        std::this_thread::sleep_for(100ms);
      }
      sink.done();
      return true;
    });
  });
  s.srv.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
    auto f = req.get_file_value("doc");
    res.set_content(req.get_file_value("title").content + "|" + f.filename + "|" + f.content_type + "|" + f.content,
                    "text/plain");
  });
  s.start();
  auto c = NewHttpClient();
  auto bg = zz::Context::Background();

  auto capped = get(s.url("/big"));
  capped.maxResponseBytes = 1000;
  auto tooBig = c->Do(bg, capped);
  ASSERT_FALSE(tooBig);
  EXPECT_TRUE(tooBig.error().Is(ErrResponseTooLarge));

  // An error body is cut at its own cap and the answer still comes back; a
  // success is not affected by that cap.
  auto errCap = get(s.url("/bigerror"));
  errCap.maxErrorBodyBytes = 4096;
  auto cut = c->Do(bg, errCap);
  ASSERT_TRUE(cut) << cut.error().Message();
  EXPECT_EQ(cut->status, 500);
  EXPECT_EQ(cut->body, std::string(4096, 'e'));
  errCap.url = s.url("/big");
  auto whole = c->Do(bg, errCap);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body.size(), 1u << 20);

  std::size_t streamed = 0;
  auto sink = get(s.url("/big"));
  sink.maxResponseBytes = 1000;  // does not apply to a sink
  sink.onData = [&](std::string_view chunk) -> zz::Result<> {
    streamed += chunk.size();
    return {};
  };
  ASSERT_TRUE(c->Do(bg, sink));
  EXPECT_EQ(streamed, 1u << 20);

  auto slow = get(s.url("/slow"));
  slow.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto timedOut = c->Do(bg, slow);
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(timedOut.error().Is(zz::ErrDeadlineExceeded)) << timedOut.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  auto [ctx, cancel] = zz::Context::WithCancel(bg);
  std::thread canceller([c2 = cancel] {
    std::this_thread::sleep_for(200ms);
    c2();
  });
  slow.timeout = 0ms;
  start = std::chrono::steady_clock::now();
  auto cancelled = c->Do(ctx, slow);
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(zz::ErrCanceled));
  EXPECT_EQ(cancelled.error().Message(), "Get " + zz::Quote(s.url("/slow")) + ": context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  auto vetted = get(s.url("/big"));
  std::string seenIp;
  vetted.vetAddress = [&](const std::string& ip, int) -> zz::Result<> {
    seenIp = ip;
    return zz::Error("loopback is not a public address");
  };
  auto refused = c->Do(bg, vetted);
  ASSERT_FALSE(refused);
  EXPECT_EQ(seenIp, "127.0.0.1");
  EXPECT_NE(refused.error().Message().find("loopback is not a public address"), std::string::npos);

  MultipartBody mp;
  mp.AddField("title", "Plan");
  mp.AddFile("doc", "a \"b\".txt", "text/plain", "file body");
  HttpRequest form;
  form.method = "POST";
  form.url = s.url("/form");
  form.headers = {{"Content-Type", mp.ContentType()}};
  form.body = mp.Finish();
  auto posted = c->Do(bg, form);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->body, "Plan|a \\\"b\\\".txt|text/plain|file body");
}

TEST(HttpClient, ReusesConnectionsOnlyWhereTheyWereVettedAlike) {
  Server s;
  s.srv.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("REMOTE_PORT"), "text/plain");
  });
  s.start();
  auto c = NewHttpClient();
  auto bg = zz::Context::Background();
  auto first = c->Do(bg, get(s.url("/port")));
  auto second = c->Do(bg, get(s.url("/port")));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, second->body);  // the same connection

  int vets = 0;
  auto vetted = get(s.url("/port"));
  vetted.vetAddress = [&](const std::string&, int) -> zz::Result<> {
    ++vets;
    return {};
  };
  auto v = c->Do(bg, vetted);
  ASSERT_TRUE(v);
  EXPECT_EQ(vets, 1);
  EXPECT_NE(v->body, first->body);
  auto after = c->Do(bg, get(s.url("/port")));
  ASSERT_TRUE(after);
  EXPECT_NE(after->body, v->body);  // the vetted connection was not kept

  // Requests vetting under one scope share their vetted connections, and
  // neither an unvetted request nor another scope takes them.
  auto scoped = [&](std::string scope) {
    auto r = vetted;
    r.vetScope = std::move(scope);
    return r;
  };
  vets = 0;
  auto s1 = c->Do(bg, scoped("a"));
  auto s2 = c->Do(bg, scoped("a"));
  auto other = c->Do(bg, scoped("b"));
  auto plain = c->Do(bg, get(s.url("/port")));
  ASSERT_TRUE(s1 && s2 && other && plain);
  EXPECT_EQ(s1->body, s2->body);
  EXPECT_EQ(vets, 2);  // the second request of scope "a" opened nothing
  EXPECT_NE(other->body, s1->body);
  EXPECT_NE(plain->body, s1->body);
  EXPECT_NE(plain->body, other->body);

  // Requests pinning the same addresses share a connection; one pinning
  // others never takes it.
  auto pinnedTo = [&](std::vector<std::string> addrs) {
    auto r = get("http://pinned.test:" + std::to_string(s.port) + "/port");
    r.resolve = [addrs](const zz::Context&, const std::string&, int) -> zz::Result<std::vector<std::string>> {
      return addrs;
    };
    return r;
  };
  auto p1 = c->Do(bg, pinnedTo({"127.0.0.1"}));
  auto p2 = c->Do(bg, pinnedTo({"127.0.0.1"}));
  auto p3 = c->Do(bg, pinnedTo({"127.0.0.1", "127.0.0.1"}));
  ASSERT_TRUE(p1 && p2 && p3);
  EXPECT_EQ(p1->body, p2->body);
  EXPECT_NE(p3->body, p1->body);
}

TEST(HttpClient, ResolvesReferences) {
  struct Case {
    std::string base, ref, want;
  };
  std::vector<Case> cases = {
      {"https://a.example/x/y?q=1", "z", "https://a.example/x/z"},
      {"https://a.example/x/y", "/root", "https://a.example/root"},
      {"https://a.example/x/y", "//b.example/p", "https://b.example/p"},
      {"https://a.example/x/y", "http://c.example/", "http://c.example/"},
  };
  for (const auto& c : cases) EXPECT_EQ(*ResolveURL(c.base, c.ref), c.want) << c.ref;
}

TEST(HttpClient, EgressOptionsPinProxyAndHooks) {
  Server s;
  std::atomic<int> hits{0};
  s.srv.Get("/ok", [&](const httplib::Request& req, httplib::Response& res) {
    ++hits;
    res.set_content("host=" + req.get_header_value("Host"), "text/plain");
  });
  s.srv.Get("/hop1", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hop2", 302); });
  s.srv.Get("/hop2", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok", 302); });
  s.srv.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Kind", "stream");
    res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(20ms);
      return sink.is_writable() && sink.write("x", 1);
    });
  });
  s.start();
  // A proxy that only counts what reaches it.
  Server proxy;
  std::atomic<int> proxied{0};
  proxy.srv.set_pre_routing_handler([&](const httplib::Request&, httplib::Response& res) {
    ++proxied;
    res.status = 502;
    return httplib::Server::HandlerResponse::Handled;
  });
  proxy.start();
  auto c = NewHttpClient();
  auto bg = zz::Context::Background();
  const std::string port = std::to_string(s.port);

  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port)).c_str(), 1);
  EXPECT_EQ(c->Do(bg, get(s.url("/ok")))->status, 502);  // the environment's proxy is honoured by default
  auto direct = get(s.url("/ok"));
  direct.noProxy = true;
  EXPECT_EQ(c->Do(bg, direct)->status, 200);
  EXPECT_EQ(proxied.load(), 1);
  unsetenv("http_proxy");

  // Pinned: the name is never looked up; the connection goes where resolve
  // said, vetted, through the dial hook.
  auto pinned = get("http://mcp.example.com:" + port + "/ok");
  std::vector<std::string> seen;
  pinned.resolve = [&](const zz::Context&, const std::string& host, int p) -> zz::Result<std::vector<std::string>> {
    seen.push_back(host + ":" + std::to_string(p));
    return std::vector<std::string>{"203.0.113.9"};
  };
  pinned.vetAddress = [&](const std::string& ip, int p) -> zz::Result<> {
    seen.push_back("vet " + ip + ":" + std::to_string(p));
    return {};
  };
  pinned.dial = [&](const std::string& ip, int p) -> zz::Result<std::pair<std::string, int>> {
    seen.push_back("dial " + ip + ":" + std::to_string(p));
    return std::pair<std::string, int>{"127.0.0.1", p};
  };
  auto viaPin = c->Do(bg, pinned);
  ASSERT_TRUE(viaPin) << viaPin.error().Message();
  EXPECT_EQ(viaPin->body, "host=mcp.example.com:" + port);
  EXPECT_EQ(seen, (std::vector<std::string>{"mcp.example.com:" + port, "vet 203.0.113.9:" + port,
                                            "dial 203.0.113.9:" + port}));

  int before = hits;
  pinned.resolve = [](const zz::Context&, const std::string&, int) -> zz::Result<std::vector<std::string>> {
    return zz::Error("name refused");
  };
  auto refused = c->Do(bg, pinned);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "Get " + zz::Quote(pinned.url) + ": name refused");
  EXPECT_EQ(hits.load(), before);

  // The chain policy sees every request made so far.
  auto chained = get(s.url("/hop1"));
  std::vector<std::vector<std::string>> chains;
  chained.checkRedirectChain = [&](const std::string& next, const std::vector<std::string>& via) -> zz::Result<> {
    chains.push_back(via);
    chains.back().push_back("-> " + next);
    return {};
  };
  ASSERT_EQ(c->Do(bg, chained)->status, 200);
  ASSERT_EQ(chains.size(), 2u);
  EXPECT_EQ(chains[1], (std::vector<std::string>{s.url("/hop1"), s.url("/hop2"), "-> " + s.url("/ok")}));

  // Headers arrive before the body, and refusing them ends an endless body.
  auto stream = get(s.url("/endless"));
  stream.timeout = 10s;
  int status = 0;
  std::string kind;
  stream.onHeaders = [&](int st, const Headers& h) -> zz::Result<> {
    status = st;
    for (const auto& [k, v] : h) {
      if (k == "X-Kind") kind = v;
    }
    return zz::Error("not reading this body");
  };
  auto start = std::chrono::steady_clock::now();
  auto ended = c->Do(bg, stream);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().Message(), "Get " + zz::Quote(stream.url) + ": not reading this body");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(kind, "stream");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(HttpClient, LooksUpHosts) {
  auto bg = zz::Context::Background();
  auto local = LookupHost(bg, "localhost");
  ASSERT_TRUE(local) << local.error().Message();
  EXPECT_TRUE(std::find(local->begin(), local->end(), "127.0.0.1") != local->end() ||
              std::find(local->begin(), local->end(), "::1") != local->end());
  EXPECT_EQ(*LookupHost(bg, "192.0.2.7"), std::vector<std::string>{"192.0.2.7"});
  EXPECT_FALSE(LookupHost(bg, "no-such-host.invalid"));
}

namespace {

// A raw TCP listener on loopback that accepts one connection, reads the
// request and closes the socket without answering.
struct Hangup {
  int fd = -1;
  int port = 0;
  std::thread th;
  Hangup() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    th = std::thread([this] {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      (void)::recv(c, buf, sizeof buf, 0);
      linger lg{1, 0};  // a reset, not an orderly close
      setsockopt(c, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      ::close(c);
    });
  }
  ~Hangup() {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    if (th.joinable()) th.join();
  }
};

// A loopback port nothing listens on.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

TEST(HttpClient, KeepsConnectionsPerClient) {
  Server s;
  std::mutex mu;
  std::set<int> ports;
  s.srv.Get("/p", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    ports.insert(req.remote_port);
    res.set_content("ok", "text/plain");
  });
  s.start();
  auto bg = zz::Context::Background();
  auto a = NewHttpClient();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(a->Do(bg, get(s.url("/p"))));
  EXPECT_EQ(ports.size(), 1u);  // one connection, reused

  auto b = NewHttpClient();
  ASSERT_TRUE(b->Do(bg, get(s.url("/p"))));
  EXPECT_EQ(ports.size(), 2u);  // another client never borrows it

  auto vetted = get(s.url("/p"));
  vetted.vetAddress = [](const std::string&, int) -> zz::Result<> { return {}; };
  ASSERT_TRUE(a->Do(bg, vetted));
  ASSERT_TRUE(a->Do(bg, vetted));
  EXPECT_EQ(ports.size(), 4u);  // vetted requests connect afresh each time

  // Concurrent transfers on one client each get a connection of their own.
  std::vector<std::thread> ts;
  std::atomic<int> okCount{0};
  for (int i = 0; i < 6; ++i) {
    ts.emplace_back([&] {
      for (int k = 0; k < 5; ++k) okCount += a->Do(bg, get(s.url("/p"))).has_value();
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(okCount.load(), 30);
}

// Error texts reach the UI: a URL in them never carries its user info or
// the values of credential parameters.
TEST(HttpClient, ErrorTextsShowURLsRedacted) {
  auto c = NewHttpClient();
  const std::string port = std::to_string(closedPort());
  for (const std::string& url : {"http://me:pw-9@127.0.0.1:" + port + "/v1?key=sk-live-1&model=m&token=tk-2",
                                 "http://127.0.0.1:" + port + "/?X-Amz-Signature=sig-3#access_token=at-4",
                                 std::string("ht tp://me:pw-9@x/?key=sk-live-1")}) {
    auto r = c->Do(zz::Context::Background(), get(url));
    ASSERT_FALSE(r) << url;
    const std::string m = r.error().Message();
    for (const char* secret : {"pw-9", "sk-live-1", "tk-2", "sig-3", "at-4"}) {
      EXPECT_EQ(m.find(secret), std::string::npos) << secret << " in " << m;
    }
  }
  auto shown = c->Do(zz::Context::Background(), get("http://me:pw-9@127.0.0.1:" + port + "/v1?key=sk-live-1&model=m"));
  EXPECT_EQ(
      shown.error().Message().rfind("Get \"http://redacted@127.0.0.1:" + port + "/v1?key=redacted&model=m\": ", 0), 0u)
      << shown.error().Message();
}

TEST(HttpClient, TransportFailuresTellWhetherTheRequestLeft) {
  auto c = NewHttpClient();
  auto bg = zz::Context::Background();

  auto refused = c->Do(bg, get("http://127.0.0.1:" + std::to_string(closedPort()) + "/"));
  ASSERT_FALSE(refused);
  const auto* f = refused.error().As<TransportFailure>();
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->connected);
  EXPECT_TRUE(f->NeverSent());

  auto unresolved = c->Do(bg, get("http://name.invalid/"));
  ASSERT_FALSE(unresolved);
  ASSERT_NE(unresolved.error().As<TransportFailure>(), nullptr);
  EXPECT_TRUE(unresolved.error().As<TransportFailure>()->NeverSent());

  Hangup h;
  HttpRequest post;
  post.method = "POST";
  post.url = "http://127.0.0.1:" + std::to_string(h.port) + "/x";
  post.body = "once";
  auto reset = c->Do(bg, post);
  ASSERT_FALSE(reset);
  f = reset.error().As<TransportFailure>();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->connected);
  EXPECT_FALSE(f->NeverSent());
}

TEST(HttpClient, CapsErrorBodiesAndStreamsBodies) {
  Server s;
  s.srv.Get("/fail", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content(std::string(3 << 20, 'e'), "text/plain");
  });
  s.srv.Get("/fine", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(3 << 20, 'f'), "text/plain");
  });
  s.srv.Post("/echo",
             [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
  s.srv.Post("/move", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 307); });
  s.start();
  auto c = NewHttpClient();
  auto bg = zz::Context::Background();

  auto fail = get(s.url("/fail"));
  fail.maxErrorBodyBytes = 1 << 20;
  auto cut = c->Do(bg, fail);
  ASSERT_TRUE(cut) << cut.error().Message();
  EXPECT_EQ(cut->status, 503);
  EXPECT_EQ(cut->body.size(), 1u << 20);
  EXPECT_TRUE(cut->bodyTruncated);
  auto fine = get(s.url("/fine"));
  fine.maxErrorBodyBytes = 1 << 20;  // a success is not an error body
  auto whole = c->Do(bg, fine);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body.size(), 3u << 20);
  EXPECT_FALSE(whole->bodyTruncated);

  HttpRequest post;
  post.method = "POST";
  post.url = s.url("/move");
  post.headers = {{"Content-Type", "text/plain"}};
  post.SetSharedBody(std::make_shared<const std::string>("shared bytes"));
  auto moved = c->Do(bg, post);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->body, "shared bytes");  // replayed after the 307

  int reads = 0;
  post.replayBody = nullptr;
  post.bodyLength = -1;
  post.bodyReader = [&reads](char* buf, std::size_t) -> zz::Result<std::size_t> {
    if (reads++) return 0;
    buf[0] = 'z';
    return 1;
  };
  auto once = c->Do(bg, post);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->status, 307);  // a body that cannot be replayed is not sent again
  post.url = s.url("/echo");
  reads = 0;
  auto chunked = c->Do(bg, post);
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->body, "z");
}

namespace {

// An HTTP/1.1 peer on raw sockets that answers the first POST on a
// connection and keeps the connection, then (closeIdle) closes it before
// the next request, or (dropNext) reads the next request on it and closes
// it without an answer. Every request it reads is counted.
struct KeptThenClosed {
  int fd = -1, port = 0;
  bool dropNext = false;
  std::atomic<int> requests{0}, connections{0};
  std::mutex mu;                    // guards onConnection
  std::vector<int> onConnection;    // the connection (1, 2, …) each request came over
  std::atomic<bool> firstClosed{false};
  std::thread th;

  explicit KeptThenClosed(bool drop) : dropNext(drop) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    th = std::thread([this] { serve(); });
  }
  ~KeptThenClosed() {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    if (th.joinable()) th.join();
  }

  // Reads one request (headers and a Content-Length body); false at the end.
  bool readRequest(int c, int conn) {
    std::string in;
    char buf[4096];
    std::size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t length = 0;
    const std::string head = zz::base::AsciiLower(in.substr(0, end));
    if (auto at = head.find("content-length:"); at != std::string::npos) {
      length = std::stoul(head.substr(at + 15));
    }
    while (in.size() < end + 4 + length) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, static_cast<std::size_t>(n));
    }
    ++requests;
    std::lock_guard lk(mu);
    onConnection.push_back(conn);
    return true;
  }
  void answer(int c) {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok";
    (void)::send(c, ok.data(), ok.size(), MSG_NOSIGNAL);
  }
  void serve() {
    for (bool first = true;; first = false) {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) return;
      const int conn = ++connections;
      if (!first) {
        // A later connection is served as any server would.
        while (readRequest(c, conn)) answer(c);
        ::close(c);
        continue;
      }
      if (readRequest(c, conn)) answer(c);
      if (dropNext) (void)readRequest(c, conn);
      ::close(c);
      firstClosed = true;
    }
  }
};

}  // namespace

// POSTs keep their connection, and one is never sent twice: a kept
// connection the server closed while idle is replaced before the request
// goes; one that closes after taking the request fails it, unsent again.
TEST(HttpClient, KeepsConnectionsForPostsButNeverResendsOne) {
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "closed after the request" : "closed while idle");
    KeptThenClosed peer(drop);
    auto c = NewHttpClient();
    auto bg = zz::Context::Background();
    HttpRequest post;
    post.method = "POST";
    post.url = "http://127.0.0.1:" + std::to_string(peer.port) + "/work";
    post.body = "do it once";
    auto first = c->Do(bg, post);
    ASSERT_TRUE(first) << first.error().Message();
    if (!drop) {
      while (!peer.firstClosed) std::this_thread::sleep_for(1ms);
    }
    auto second = c->Do(bg, post);
    if (drop) {
      ASSERT_FALSE(second);
      EXPECT_EQ(second.error().Message(),
                "Post \"" + post.url +
                    "\": the connection closed before an answer came, and the request was not sent again");
      const auto* f = second.error().As<TransportFailure>();
      ASSERT_NE(f, nullptr);
      EXPECT_FALSE(f->NeverSent());
    } else {
      ASSERT_TRUE(second) << second.error().Message();
    }
    EXPECT_EQ(peer.requests.load(), 2);

    // Later POSTs share one connection.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(c->Do(bg, post));
    EXPECT_EQ(peer.requests.load(), 5);
    std::lock_guard lk(peer.mu);
    ASSERT_EQ(peer.onConnection.size(), 5u);
    EXPECT_EQ(peer.onConnection[2], peer.onConnection[3]);
    EXPECT_EQ(peer.onConnection[3], peer.onConnection[4]);
  }
}
