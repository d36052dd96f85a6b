/*
 * Checks the clipper's HTTP server from outside: who gets in, which CORS headers go back, pairing,
 * the clip rate limit, and starting and stopping. The fixture builds a server over a token store
 * in a temporary directory and pairs two tokens; its clock moves when a test moves it. Requests
 * either go straight to Handle as hand-built structs, with no socket involved, or travel as raw
 * bytes through a real loopback connection. The last two tests build servers of their own, because
 * they need settings that must be in the config before construction.
 */
#include "internal/clipper/server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/testing/temp_dir.h"
#include "base/text.h"
#include "internal/version/version.h"

namespace {

using namespace zz::clipper;
using namespace std::chrono_literals;
using zz::SysTime;
using zz::base::testing::TempDir;
using zz::platform::Headers;
using zz::platform::LoopbackReply;
using zz::platform::LoopbackRequest;

// Nothing listens here. It is the port Handle is told the server has, and kHost must carry the
// same number, since a Host with another port is refused.
constexpr int kPort = 47800;
const std::string kHost = "127.0.0.1:47800";
const std::string kDevID = "abcdefghijklmnopabcdefghijklmnop";
// The last group ends in upper-case AB, so each accepted request with this origin also shows that
// upper-case hex digits pass.
const std::string kFirefox = "moz-extension://0123abcd-0123-4567-89ab-0123456789AB";
const std::string kChrome = "chrome-extension://" + std::string(kBuiltinChromeID);

// Returns the first header of that name in any letter case. A missing header and an empty one both
// give "", so comparing with "" is how the tests check absence.
std::string header(const LoopbackReply& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (zz::base::EqualFold(k, name)) return v;
  }
  return "";
}

// The order of the fields matters: the server is declared after the store, the flag and the
// counter that its callbacks reach through this, so it is destroyed before them. The directory
// comes first and therefore outlives the store whose file is in it.
struct ServerTest : ::testing::Test {
  TempDir dir;
  // Shared by the store and the server, so pairing expiry, last-used stamps and the rate window
  // move together. It is a plain value without a lock; change it between calls, not while a
  // request is running.
  SysTime now = SysTime{} + std::chrono::seconds(1767225600);
  std::shared_ptr<TokenStore> store = std::make_shared<TokenStore>(dir / "clipper-tokens.json");
  std::atomic<bool> enabled{true};
  // Atomic because over sockets the handler runs while the test thread is blocked waiting for the
  // reply.
  std::atomic<int> clips{0};
  std::unique_ptr<Server> server;
  std::string tokenA, tokenB;

  ServerTest() {
    // Set before the first pairing, so that the tokens made below are stamped with the test's time
    // instead of the system's.
    store->SetClock([this] { return now; });
    ServerConfig cfg;
    cfg.TokenStore = store;
    cfg.IntegrationEnabled = [this] { return enabled.load(); };
    // With blanks around the id, the "dev id" row of TheGate gets its 200 only if the setting is
    // trimmed before it is compared.
    cfg.DevExtensionID = [] { return "  " + kDevID + " "; };
    cfg.VaultPath = [] { return std::string("/vault"); };
    cfg.NowFunc = [this] { return now; };
    cfg.Routes.createClip = [this](const LoopbackRequest&, const PairedToken&) {
      ++clips;
      return WriteJSON(201, {{"status", "saved"}, {"id", "c1"}});
    };
    // Answers with the browser label of the matched token, which lets a test see which record a
    // request was resolved to.
    cfg.Routes.listTags = [](const LoopbackRequest&, const PairedToken& who) {
      return WriteJSON(200, {{"tags", {who.Browser}}});
    };
    server = std::make_unique<Server>(std::move(cfg));
    // Pairing works after the config has been moved away because the server and the fixture share
    // one store.
    tokenA = pair("A");
    tokenB = pair("B");
  }
  // Pairs through the store, bypassing HTTP. A successful exchange uses up the code, so each call
  // draws a new one.
  std::string pair(const std::string& browser) {
    const auto code = store->GeneratePairingCode().value().code;
    return store->ExchangePairingCode(code, browser).value();
  }
  LoopbackReply call(std::string method, std::string path, Headers headers = {}, std::string body = {},
                     std::string remote = "127.0.0.1") {
    LoopbackRequest req;
    req.method = std::move(method);
    // Splits off a single name=value pair without percent-decoding: "/v1/tags?token=ab" becomes
    // the path "/v1/tags" and the pair token, ab. The query is copied out before the path is cut
    // short.
    if (auto q = path.find('?'); q != std::string::npos) {
      const std::string query = path.substr(q + 1);
      const auto eq = query.find('=');
      req.query.pairs.emplace_back(query.substr(0, eq), query.substr(eq + 1));
      path.resize(q);
    }
    req.path = std::move(path);
    req.headers = std::move(headers);
    bool hasHost = false;
    // The match is exact, so a test that brings its own Host must spell it this way, or a second,
    // valid one is added.
    for (const auto& [k, v] : req.headers) hasHost |= k == "Host";
    if (!hasHost) req.headers.emplace_back("Host", kHost);
    req.body = std::move(body);
    req.remoteAddr = std::move(remote);
    // The port is an argument, so this works whether the listener is stopped or running on some
    // other port.
    return server->Handle(req, kPort);
  }
  // With no token the Authorization header is left out altogether, which is not the same request
  // as one with an empty bearer value.
  Headers ext(const std::string& token = {}) {
    Headers h{{"Origin", kFirefox}};
    if (!token.empty()) h.emplace_back("Authorization", "Bearer " + token);
    return h;
  }
};

// Each row is one request against the same server, so a row must not change what later rows rely
// on. The DELETE row carries a valid token but is refused for its missing Origin, which leaves
// tokenA paired for the rows after it.
TEST_F(ServerTest, TheGate) {
  const std::string bearer = "Bearer " + tokenA;
  struct Case {
    std::string name, method, path;
    Headers headers;
    int want;
    // Rows that leave this out come from the IPv4 loopback address. An empty address is a case of
    // its own and has to be written out.
    std::string remote = "127.0.0.1";
  } cases[] = {
      {"remote peer", "OPTIONS", "/v1/tags", {{"Origin", kFirefox}}, 403, "192.168.1.2"},
      {"v6 loopback peer", "GET", "/v1/tags", {{"Origin", kFirefox}, {"Authorization", bearer}}, 200, "::1"},
      {"empty peer", "GET", "/v1/tags", {{"Origin", kFirefox}}, 403, ""},
      {"rebound host", "GET", "/v1/hello", {{"Host", "evil.example:47800"}, {"X-Zariva-Protocol", "1"}}, 403},
      {"other port", "GET", "/v1/hello", {{"Host", "127.0.0.1:1"}, {"X-Zariva-Protocol", "1"}}, 403},
      {"localhost host", "GET", "/v1/hello", {{"Host", "localhost:47800"}, {"X-Zariva-Protocol", "1"}}, 200},
      {"null origin", "GET", "/v1/hello", {{"Origin", "null"}}, 403},
      {"web page", "POST", "/v1/pair", {{"Origin", "http://evil.example"}, {"Content-Type", "text/plain"}}, 403},
      {"published id", "GET", "/v1/hello", {{"Origin", kChrome}}, 200},
      {"published id and slash", "GET", "/v1/hello", {{"Origin", kChrome + "/"}}, 403},
      {"published id upper", "GET", "/v1/hello", {{"Origin", "chrome-extension://AAAABBBBCCCCDDDDEEEEFFFFGGGGHHHH"}}, 403},
      {"dev id", "GET", "/v1/hello", {{"Origin", "chrome-extension://" + kDevID}}, 200},
      {"other a-p id", "GET", "/v1/hello", {{"Origin", "chrome-extension://" + std::string(32, 'b')}}, 403},
      {"firefox upper uuid", "GET", "/v1/hello", {{"Origin", kFirefox}}, 200},
      {"firefox and slash", "GET", "/v1/hello", {{"Origin", kFirefox + "/"}}, 403},
      {"safari", "GET", "/v1/hello", {{"Origin", "safari-web-extension://0123ABCD-0123-4567-89ab-0123456789ab"}}, 200},
      {"no origin", "GET", "/v1/hello", {{"X-Zariva-Protocol", " 1 "}}, 200},
      {"no origin navigate", "GET", "/v1/hello", {{"X-Zariva-Protocol", "1"}, {"Sec-Fetch-Mode", "NAVIGATE"}}, 403},
      {"no origin cors mode", "GET", "/v1/hello", {{"X-Zariva-Protocol", "1"}, {"Sec-Fetch-Mode", "cors"}}, 200},
      {"no origin other protocol", "GET", "/v1/hello", {{"X-Zariva-Protocol", "2"}}, 403},
      {"no origin options", "OPTIONS", "/v1/hello", {{"X-Zariva-Protocol", "1"}}, 403},
      {"no origin post", "POST", "/v1/pair", {{"X-Zariva-Protocol", "1"}}, 403},
      {"no origin delete", "DELETE", "/v1/pair", {{"X-Zariva-Protocol", "1"}, {"Authorization", bearer}}, 403},
      {"preflight", "OPTIONS", "/anything", {{"Origin", kFirefox}}, 204},
      {"hello by post", "POST", "/v1/hello", {{"Origin", kFirefox}}, 405},
      {"trailing slash", "GET", "/v1/zedizedus/", {{"Origin", kFirefox}}, 404},
      {"wrong method", "POST", "/v1/tags", {{"Origin", kFirefox}}, 404},
      {"no token", "GET", "/v1/tags", {{"Origin", kFirefox}}, 401},
      {"lower-case scheme", "GET", "/v1/tags", {{"Origin", kFirefox}, {"Authorization", "bearer " + tokenA}}, 401},
      {"blanks after scheme", "GET", "/v1/tags", {{"Origin", kFirefox}, {"Authorization", "Bearer    " + tokenA}}, 200},
      {"names in any letter case", "GET", "/v1/tags", {{"oRIGIN", kFirefox}, {"AUTHORIZATION", bearer}}, 200},
      // U+0130 lower-cases to "i", but a header name is ASCII.
      {"name alike only in Unicode", "GET", "/v1/tags", {{"Origin", kFirefox}, {"Author\xC4\xB0zation", bearer}}, 401},
      {"token as query", "GET", "/v1/tags?token=" + tokenA, {{"Origin", kFirefox}}, 401},
      {"token as cookie", "GET", "/v1/tags", {{"Origin", kFirefox}, {"Cookie", "token=" + tokenA}}, 401},
      {"built-in search without q", "GET", "/v1/search", {{"Origin", kFirefox}, {"Authorization", bearer}}, 400},
  };
  for (const auto& c : cases) {
    const LoopbackReply r = call(c.method, c.path, c.headers, {}, c.remote);
    // EXPECT rather than ASSERT, so one failing row does not hide the rest; the name tells which
    // it was.
    EXPECT_EQ(r.status, c.want) << c.name;
    if (c.want >= 400) {
      EXPECT_TRUE(r.body.empty()) << c.name;
    }
  }
}

// A browser hides a reply from the calling script unless it names the script's origin, so refusals
// need the header as much as successes do.
TEST_F(ServerTest, CorsEchoesOnlyAnAllowedOriginOnEveryAnswer) {
  for (const auto& [method, path, want] : {std::tuple{"GET", "/v1/tags", 401}, std::tuple{"GET", "/nope", 404},
                                           std::tuple{"POST", "/v1/hello", 405}, std::tuple{"GET", "/v1/hello", 200}}) {
    const LoopbackReply r = call(method, path, ext());
    EXPECT_EQ(r.status, want) << path;
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), kFirefox) << path;
    // The echoed origin differs from caller to caller, so a cache must not hand one origin's reply
    // to another.
    EXPECT_EQ(header(r, "Vary"), "Origin") << path;
    EXPECT_EQ(header(r, "Access-Control-Allow-Credentials"), "") << path;
  }
  // Switched off, the server still answers the preflight. Otherwise the browser would stop there
  // and the extension would never see the 403 of the real request.
  enabled = false;
  const LoopbackReply pre = call("OPTIONS", "/v1/clips", ext());
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(header(pre, "Access-Control-Allow-Methods"), "GET, POST, DELETE, OPTIONS");
  EXPECT_EQ(header(pre, "Access-Control-Allow-Headers"), "Authorization, Content-Type, X-Zariva-Protocol");
  EXPECT_EQ(header(pre, "Access-Control-Max-Age"), "");
  EXPECT_EQ(call("GET", "/v1/tags", ext(tokenA)).status, 403);
  EXPECT_EQ(call("GET", "/v1/hello", {{"X-Zariva-Protocol", "1"}}).headers.size(), 0u + 0u) << "no CORS without Origin";
}

// Bodies are compared as whole text, so the order of the keys counts too: app, paired, vaultOpen,
// version.
TEST_F(ServerTest, HelloSaysWhetherTheTokenIsPairedAndNeverCarriesOne) {
  const LoopbackReply anon = call("GET", "/v1/hello", ext());
  EXPECT_EQ(anon.contentType, "application/json; charset=utf-8");
  EXPECT_EQ(anon.body, R"({"app":"zariva-zedizedu","paired":false,"version":")" + zz::version::Get() + R"("})");
  // vaultOpen is expected only beside a valid token; the anonymous answer above does not have the
  // field at all.
  const LoopbackReply paired = call("GET", "/v1/hello", ext(tokenA));
  EXPECT_EQ(paired.body,
            R"({"app":"zariva-zedizedu","paired":true,"vaultOpen":true,"version":")" + zz::version::Get() + R"("})");
  EXPECT_EQ(paired.body.find(tokenA), std::string::npos);
  enabled = false;
  // While switched off, a paired caller must get exactly the bytes an unpaired one gets.
  EXPECT_EQ(call("GET", "/v1/hello", ext(tokenA)).body, anon.body);
}

// The requests share one live code. The well-formed but wrong "x" spends one of its attempts in
// the store, so the right code must come before the attempts run out.
TEST_F(ServerTest, PairingOverHttp) {
  const auto code = store->GeneratePairingCode().value().code;
  EXPECT_EQ(call("POST", "/v1/pair", ext(), "").status, 400);
  EXPECT_EQ(call("POST", "/v1/pair", ext(), "[1]").status, 400);
  // A code is text padded to six digits, such as 000042, and a JSON number could not keep those
  // zeros.
  EXPECT_EQ(call("POST", "/v1/pair", ext(), R"({"code":123456})").status, 400);
  EXPECT_EQ(call("POST", "/v1/pair", ext(), R"({"code":"x","browser":"F"})").status, 401);
  EXPECT_EQ(call("POST", "/v1/pair", ext(), std::string(5000, ' ') + "{}").status, 400) << "over the 4 KiB cap";
  // A token offered anywhere but Authorization is no token.
  const LoopbackReply ok =
      call("POST", "/v1/pair", ext(), R"({"code":" )" + code + R"( ","browser":"Firefox","token":"x"})");
  // ASSERT, because parsing the body of a refusal would throw. The code was sent with a blank on
  // each side, which the store trims before comparing.
  ASSERT_EQ(ok.status, 200);
  // The body holds the raw token, of which the store keeps just the hash, so no cache may retain a
  // copy.
  EXPECT_EQ(header(ok, "Cache-Control"), "no-store");
  const auto reply = nlohmann::json::parse(ok.body);
  const std::string token = reply.at("token");
  EXPECT_EQ(reply.size(), 1u);
  EXPECT_EQ(call("GET", "/v1/tags", ext(token)).body, R"({"tags":["Firefox"]})");

  enabled = false;
  EXPECT_EQ(call("POST", "/v1/pair", ext(), "{}").status, 403);
  enabled = true;
  // Another token of the same length: its first hex digit changed.
  const std::string other = (token[0] == '0' ? "1" : "0") + token.substr(1);
  // The altered token still has 64 characters, so it passes the store's length check and fails on
  // its hash.
  EXPECT_EQ(call("DELETE", "/v1/pair", ext(other)).status, 401);
  EXPECT_EQ(call("DELETE", "/v1/pair", ext(token)).status, 204);
  // Each save makes the store forget the list it had read, so the revoked token fails on the very
  // next request. Revoking keeps the other records, hence tokenA still works.
  EXPECT_EQ(call("GET", "/v1/tags", ext(token)).status, 401);
  EXPECT_EQ(call("GET", "/v1/tags", ext(tokenA)).status, 200);
}

TEST_F(ServerTest, ClipRateLimitPerTokenOnASlidingMinute) {
  // Clips land at seconds 0 to 9 and the clock ends at 10. The first one leaves the 60-second
  // window at 60, which is 50 seconds away.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(call("POST", "/v1/clips", ext(tokenA), "{}").status, 201) << i;
    now += 1s;
  }
  const LoopbackReply refused = call("POST", "/v1/clips", ext(tokenA), "{}");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(header(refused, "Retry-After"), "50");  // the oldest of ten, 10 s ago
  EXPECT_EQ(header(refused, "Access-Control-Allow-Origin"), kFirefox);
  // Retry-After is not among the headers a cross-origin script may read by default, so it has to
  // be exposed by name.
  EXPECT_EQ(header(refused, "Access-Control-Expose-Headers"), "Retry-After");
  // The refused request never reached the handler.
  EXPECT_EQ(clips, 10);
  EXPECT_EQ(call("POST", "/v1/clips", ext(tokenB), "{}").status, 201) << "another token is not affected";

  // Refusals are not recorded: once the oldest leaves, one more passes.
  now += 49s;
  // The clock is at 59 here. If these five refusals were recorded, the window would still be full
  // at 60 and the last clip below would fail.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(call("POST", "/v1/clips", ext(tokenA), "{}").status, 429);
  now += 500ms;
  // At 59.5 half a second is left, and a Retry-After of 0 would invite an immediate retry.
  EXPECT_EQ(header(call("POST", "/v1/clips", ext(tokenA), "{}"), "Retry-After"), "1") << "at least 1";
  now += 500ms;
  // At exactly 60 the first clip no longer counts. This one takes its place, so the window again
  // holds ten: seconds 1 to 9 and 60.
  EXPECT_EQ(call("POST", "/v1/clips", ext(tokenA), "{}").status, 201);

  // The window belongs to the Server object, not to one run of the listener.
  ASSERT_TRUE(server->StartOnPortRange(0, 0));
  ASSERT_TRUE(server->Stop());
  ASSERT_TRUE(server->StartOnPortRange(0, 0));
  // The clock has not moved since the tenth clip, so a restart that cleared the window would show
  // here as 201.
  EXPECT_EQ(call("POST", "/v1/clips", ext(tokenA), "{}").status, 429);
  ASSERT_TRUE(server->Stop());
}

TEST_F(ServerTest, Lifecycle) {
  // The low end is above the high end, so there is no port to try, and the failed start must leave
  // the server as if never started.
  auto bad = server->StartOnPortRange(5, 4);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "failed to bind loopback port in range 5-4: empty port range");
  EXPECT_FALSE(server->Running());
  EXPECT_EQ(server->Port(), 0);

  // Port 0 asks the system for any free port, which keeps tests from colliding; the returned
  // number is the real one.
  auto port = server->StartOnPortRange(0, 0);
  ASSERT_TRUE(port) << port.error().Message();
  EXPECT_GT(*port, 0);
  EXPECT_TRUE(server->Running());
  EXPECT_EQ(server->Port(), *port);
  EXPECT_EQ(server->Start().value(), *port) << "a second start keeps the port";

  ServerConfig otherCfg;
  otherCfg.TokenStore = store;
  Server other{otherCfg};
  // A range of one port that is already in use leaves no other to fall back on, so the start has
  // to fail.
  auto taken = other.StartOnPortRange(*port, *port);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().Message(), fmt::format("failed to bind loopback port in range {0}-{0}: listen tcp "
                                                 "127.0.0.1:{0}: Address already in use",
                                                 *port));
  EXPECT_TRUE(server->Stop());
  // Stopping a server that is already stopped counts as success.
  EXPECT_TRUE(server->Stop());
  EXPECT_FALSE(server->Running());
  EXPECT_EQ(server->Port(), 0);
}

namespace sockets {

// The caller owns the descriptor and closes it. A failed connect is reported as a test failure,
// but the descriptor is returned all the same.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. The server can answer and close early,
    // and without MSG_NOSIGNAL writing to that closed connection would kill the test process with
    // SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Collects bytes until the peer closes, an error occurs or 5 seconds pass in silence, and returns
// whatever came. On a connection that stays open the full wait is spent, which "Connection: close"
// in a request avoids.
std::string readReply(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// "HTTP/1.1 " is 9 characters long, so in "HTTP/1.1 401 ..." the number starts at offset 9. A
// reply too short to hold a status, such as an empty one, gives 0.
int statusOf(const std::string& reply) { return reply.size() > 12 ? std::atoi(reply.c_str() + 9) : 0; }

}  // namespace sockets

TEST_F(ServerTest, OverSockets) {
  auto port = server->StartOnPortRange(0, 0);
  ASSERT_TRUE(port) << port.error().Message();
  // Built from the port actually bound, since kHost names a fixed one that the gate would refuse
  // here.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(*port) + "\r\nOrigin: " + kFirefox + "\r\n";
  auto roundTrip = [&](const std::string& request, bool sendBody, const std::string& body = {}) {
    int fd = sockets::connectTo(*port);
    EXPECT_TRUE(sockets::sendAll(fd, request));
    if (sendBody) sockets::sendAll(fd, body);
    const std::string reply = sockets::readReply(fd);
    ::close(fd);
    return reply;
  };
  const std::string auth = "Authorization: Bearer " + tokenA + "\r\n";
  // Ends with the blank line that closes the head, so it must come last in a request. 10485760 is
  // 10 * 1024 * 1024.
  const std::string tenMiB = "Content-Length: 10485760\r\n\r\n";
  // Refused from the head alone, with none of the announced body sent.
  EXPECT_EQ(sockets::statusOf(roundTrip("POST /v1/clips HTTP/1.1\r\n" + host + tenMiB, false)), 401);
  EXPECT_EQ(sockets::statusOf(roundTrip("POST /v1/pair HTTP/1.1\r\n" + host + tenMiB, false)), 400);
  // 34603008 bytes are 33 MiB. The token is valid here, so the refusal is about the size, not the
  // caller.
  EXPECT_EQ(sockets::statusOf(roundTrip("POST /v1/clips HTTP/1.1\r\n" + host + auth + "Content-Length: 34603008\r\n\r\n",
                                        false)),
            413);
  EXPECT_EQ(clips, 0);

  const std::string hello =
      roundTrip("GET /v1/hello HTTP/1.1\r\n" + host + auth + "Connection: close\r\n\r\n", false);
  EXPECT_EQ(sockets::statusOf(hello), 200);
  EXPECT_NE(hello.find("Access-Control-Allow-Origin: " + kFirefox), std::string::npos);
  EXPECT_NE(hello.find(R"("paired":true)"), std::string::npos);
  // The port is right and the name is wrong, so the name alone must be enough for a refusal.
  EXPECT_EQ(sockets::statusOf(roundTrip("GET /v1/hello HTTP/1.1\r\nHost: evil.example:" + std::to_string(*port) +
                                            "\r\nX-Zariva-Protocol: 1\r\nConnection: close\r\n\r\n",
                                        false)),
            403);
  const std::string clip = roundTrip(
      "POST /v1/clips HTTP/1.1\r\n" + host + auth + "Content-Length: 2\r\nConnection: close\r\n\r\n", true, "{}");
  EXPECT_EQ(sockets::statusOf(clip), 201);
  EXPECT_EQ(clips, 1);
  ASSERT_TRUE(server->Stop());
}

// The function returns an empty list, and empty still counts as an answer: there is no falling
// back to the built-in id. The developer id passes, which shows that the refusal comes from the
// list and not from the form of the origin.
TEST(ClipperServer, APublishedListFromItsFunctionReplacesTheBuiltInOne) {
  TempDir dir;
  ServerConfig cfg;
  cfg.TokenStore = std::make_shared<TokenStore>(dir / "t.json");
  cfg.PublishedChromeIDsFunc = [] { return std::vector<std::string>{}; };
  cfg.DevExtensionID = [] { return kDevID; };
  Server server(cfg);
  for (const auto& [id, want] : {std::pair{std::string(kBuiltinChromeID), 403}, std::pair{kDevID, 200}}) {
    LoopbackRequest req;
    req.method = "GET";
    req.path = "/v1/hello";
    req.remoteAddr = "127.0.0.1";
    req.headers = {{"Host", kHost}, {"Origin", "chrome-extension://" + id}};
    EXPECT_EQ(server.Handle(req, kPort).status, want) << id;
  }
}

TEST(ClipperServer, StopGivesUpOnASlowHandlerAfterItsGrace) {
  TempDir dir;
  ServerConfig cfg;
  cfg.TokenStore = std::make_shared<TokenStore>(dir / "t.json");
  cfg.stopGrace = 300ms;
  // Held by shared pointer and captured by value, because the handler may still be running after
  // Stop has given up on it.
  auto release = std::make_shared<std::atomic<bool>>(false);
  cfg.Routes.listTags = [release](const LoopbackRequest&, const PairedToken&) {
    // Runs for at most 100 * 100 ms, about 10 seconds, so a handler that is never released still
    // ends.
    for (int i = 0; i < 100 && !*release; ++i) std::this_thread::sleep_for(100ms);
    return Status(200);
  };
  // The store is shared, so a token paired before the server copies the config is known to it.
  const auto code = cfg.TokenStore->GeneratePairingCode().value().code;
  const std::string token = cfg.TokenStore->ExchangePairingCode(code, "x").value();
  Server server(cfg);
  auto port = server.StartOnPortRange(0, 0);
  ASSERT_TRUE(port);
  int fd = sockets::connectTo(*port);
  ASSERT_TRUE(sockets::sendAll(fd, "GET /v1/tags HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(*port) +
                                       "\r\nX-Zariva-Protocol: 1\r\nAuthorization: Bearer " + token + "\r\n\r\n"));
  // Gives the request time to reach the handler; if Stop came first, there would be nothing slow
  // to give up on.
  std::this_thread::sleep_for(200ms);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(server.Stop());
  // The handler needs about 10 seconds unless released, and release comes later, so finishing in
  // under 9 means Stop did not wait it out. The wide margin over the 300 ms grace allows for a
  // slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 9s) << "Stop waited for the handler";
  EXPECT_FALSE(server.Running());
  *release = true;
  ::close(fd);
}

}  // namespace
