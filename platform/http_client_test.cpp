#include "platform/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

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
    res.set_content(req.get_file_value("title").content + "|" + f.filename + "|" + f.content_type + "|" +
                        f.content,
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

TEST(HttpClient, ReusesConnectionsButNeverForAVettedRequest) {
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
