#include "internal/dashboard/fetch.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <zlib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/testing/temp_dir.h"
#include "base/text.h"
#include "internal/dashboard/public_addr.h"
#include "internal/dashboard/resolver.h"
#include "platform/testing/test_ca.h"

namespace zz::dashboard {
namespace {

using platform::testing::TestCA;

// ADD_FAILURE rather than ASSERT, which cannot be used in a function that returns a value. After a
// failure the caller gets an empty TestCA.
TestCA makeCA(const base::testing::TempDir& dir, const std::vector<std::string>& names, const std::string& caName) {
  auto ca = TestCA::Make(dir.path().string(), names, caName);
  if (!ca) ADD_FAILURE() << ca.error().Message();
  return ca ? *ca : TestCA{};
}

// Made on first use and shared by the tests. The directory is static as well, and declared first,
// so it outlives the TestCA made in it.
const TestCA& feedCA() {
  static const base::testing::TempDir dir("zz-feed-ca");
  static const TestCA ca = makeCA(dir, {"feed.test", "other.test"}, "zz test CA");
  return ca;
}

// Covers the same name, feed.test, so that only the issuer can make its certificate fail.
const TestCA& strangerCA() {
  static const base::testing::TempDir dir("zz-stranger-ca");
  static const TestCA ca = makeCA(dir, {"feed.test"}, "stranger CA");
  return ca;
}

// A TLS server on a loopback address that counts the requests it saw.
class FeedServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Binds before the thread starts, so the port is known once the constructor returns. Port 0
  // picks a free one; a given port lets two servers share a number on different addresses.
  FeedServer(Handler handler, const std::string& address = "127.0.0.2", int port = 0, const TestCA& ca = feedCA())
      : srv_(ca.certFile.c_str(), ca.keyFile.c_str()), handler_(std::move(handler)) {
    // Without SO_REUSEPORT: a taken port stays taken.
    srv_.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    srv_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // Counted only when an HTTP request arrives, so a failed handshake leaves the count at 0.
      ++seen_;
      handler_(req, res);
    });
    if (port == 0) {
      port_ = srv_.bind_to_any_port(address);
    } else if (srv_.bind_to_port(address, port)) {
      port_ = port;
    }
    // A failed bind leaves the port at or below 0 and no thread running, so tests assert Port() >
    // 0 before they fetch.
    if (port_ <= 0) return;
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~FeedServer() {
    srv_.stop();
    // Not joinable when the bind failed, since the thread was never started.
    if (thread_.joinable()) thread_.join();
  }
  int Port() const { return port_; }
  int Seen() const { return seen_; }

 private:
  httplib::SSLServer srv_;
  Handler handler_;
  int port_ = -1;
  // Atomic because the server's threads write it while the test reads it.
  std::atomic<int> seen_{0};
  std::thread thread_;
};

// The test's names: feed.test and other.test live on 127.0.0.2, which the
// policy below counts as public; everything else is judged as in use.
fetchOptions options(LookupIPFunc lookup = {}) {
  fetchOptions o;
  o.caFile = feedCA().caFile;
  o.lookup =
      lookup ? std::move(lookup) : [](const Context&, const std::string& host) -> Result<std::vector<base::IPAddr>> {
    // Both names share one address, so a redirect between them reaches the same server and only
    // the host check tells them apart.
    if (host == "feed.test" || host == "other.test")
      return std::vector<base::IPAddr>{*base::IPAddr::Parse("127.0.0.2")};
    return Errorf("lookup {}: no such host", host);
  };
  o.addressPolicy = [](const base::IPAddr& ip) -> Result<> {
    if (ip == *base::IPAddr::Parse("127.0.0.2")) return {};
    return CheckPublicAddr(ip);
  };
  return o;
}

std::string at(int port, const std::string& path = "/", const char* host = "feed.test") {
  return "https://" + std::string(host) + ":" + std::to_string(port) + path;
}

// Compresses in a single deflate call, which is enough because the output buffer is sized for the
// worst case up front.
std::string gzipOf(const std::string& data) {
  z_stream z{};
  // Window bits of 31 are 15 for the largest window plus 16, which makes zlib write a gzip header
  // and trailer.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  // compressBound reckons with the smaller zlib wrapper, so the extra 64 bytes leave room for
  // gzip's.
  std::string out(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Each case must fail in the resolve callback. The dial seam returns an error of its own, so a
// connection attempted too early would show up as a different message.
TEST(FetchHTTPS, AddressesAreVettedBeforeAnyDial) {
  struct Case {
    const char* name;
    std::string url;
    // Empty for the literals, which must never reach the lookup.
    std::vector<const char*> addrs;  // what the lookup answers
    const char* refused;             // the address named in the refusal
  };
  const Case cases[] = {
      {"a private literal", "https://10.0.0.1:9443/", {}, "10.0.0.1"},
      {"a loopback literal", "https://[::1]:9443/", {}, "::1"},
      {"a name of loopback", "https://inside.test/", {"127.0.0.1"}, "127.0.0.1"},
      {"one public and one private address", "https://mixed.test/", {"8.8.8.8", "192.168.1.5"}, "192.168.1.5"},
      {"an IPv4-mapped private address", "https://mapped.test/", {"::ffff:10.1.2.3"}, "10.1.2.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int lookups = 0;
    auto lookup = [&](const Context&, const std::string&) -> Result<std::vector<base::IPAddr>> {
      ++lookups;
      std::vector<base::IPAddr> out;
      for (const char* a : c.addrs) out.push_back(*base::IPAddr::Parse(a));
      return out;
    };
    fetchOptions o = options(lookup);
    o.dial = [](const std::string& ip, int) -> Result<std::pair<std::string, int>> {
      return Errorf("dialled {} though it was refused", ip);
    };
    const auto got = fetchHTTPSWith(Context::Background(), c.url, {}, o);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(ErrNonPublicAddress)) << got.error().Message();
    // The mixed case names its second address, so the public one before it did not let the request
    // through. The mapped case names the unmapped form.
    EXPECT_EQ(got.error().Message(),
              "Get " + Quote(c.url) + ": refusing connection to non-public IP address: " + c.refused);
    EXPECT_EQ(lookups, c.addrs.empty() ? 0 : 1);
  }
  // An empty answer is an error of its own and not a refusal by the policy.
  const auto none = fetchHTTPSWith(Context::Background(), "https://void.test/", {},
                                   options([](const Context&, const std::string&) -> Result<std::vector<base::IPAddr>> {
                                     return std::vector<base::IPAddr>{};
                                   }));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "Get \"https://void.test/\": no IP addresses found for void.test");
}

// The name changes its address after the first lookup. Two servers on the same port differ only in
// address and body, so the body tells which one was reached.
TEST(FetchHTTPS, ALookupIsMadeOnceAndTheConnectionPinned) {
  FeedServer good([](const httplib::Request&, httplib::Response& res) { res.set_content("from .2", "text/plain"); });
  ASSERT_GT(good.Port(), 0);
  FeedServer other([](const httplib::Request&, httplib::Response& res) { res.set_content("from .1", "text/plain"); },
                   "127.0.0.1", good.Port());
  ASSERT_GT(other.Port(), 0) << "port " << good.Port() << " is taken on 127.0.0.1";
  std::atomic<int> lookups{0};
  auto rebinding = [&](const Context&, const std::string&) -> Result<std::vector<base::IPAddr>> {
    return std::vector<base::IPAddr>{*base::IPAddr::Parse(lookups++ == 0 ? "127.0.0.2" : "127.0.0.1")};
  };
  const auto got = fetchHTTPSWith(Context::Background(), at(good.Port()), {}, options(rebinding));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "from .2");
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(other.Seen(), 0);

  // The proxy variables are not consulted.
  setenv("https_proxy", "http://127.0.0.1:9", 1);
  setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  const auto direct = fetchHTTPSWith(Context::Background(), at(good.Port()), {}, options());
  // Unset before the assertion, which would leave the test on failure and let the variables leak
  // into later tests.
  unsetenv("https_proxy");
  unsetenv("ALL_PROXY");
  ASSERT_TRUE(direct) << direct.error().Message();
  EXPECT_EQ(*direct, "from .2");
}

TEST(FetchHTTPS, RedirectsStatusesAndSizes) {
  const std::string mib(kMaxWebBody, 'x');
  // Captured by reference, because the handler is built before the server has a port; it is set
  // below, before the first fetch.
  int port = 0;
  FeedServer srv([&](const httplib::Request& req, httplib::Response& res) {
    const std::string& p = req.path;
    if (p.rfind("/r/", 0) == 0) {
      // "/r/4" leads through 3, 2 and 1 to 0, which makes four redirects and five requests. Even
      // steps answer 308 and odd ones 302, so both kinds are followed.
      const int n = std::stoi(p.substr(3));
      if (n == 0) return res.set_content("arrived", "text/plain");
      return res.set_redirect("/r/" + std::to_string(n - 1), n % 2 ? 302 : 308);
    }
    if (p == "/to-http") return res.set_redirect("http://feed.test:" + std::to_string(port) + "/x", 301);
    if (p == "/to-other") return res.set_redirect("https://other.test:" + std::to_string(port) + "/", 302);
    // The cast to void gives every return in this lambda the same type.
    if (p == "/missing") return void(res.status = 404);
    if (p == "/empty") return void(res.status = 204);
    if (p == "/mib") return res.set_content(mib, "text/plain");
    if (p == "/mib1") return res.set_content(mib + "y", "text/plain");
    // 2 MiB of zeros shrink to far less than the limit on the wire, so the refusal shows that the
    // decoded size is what counts.
    if (p == "/bomb") {
      res.set_header("Content-Encoding", "gzip");
      return res.set_content(gzipOf(std::string(2 * kMaxWebBody, '\0')), "application/json");
    }
    if (p == "/agent") return res.set_content(req.get_header_value("User-Agent"), "text/plain");
    res.status = 500;
  });
  port = srv.Port();
  ASSERT_GT(port, 0);
  auto hostCheck = [](const std::string& hostPort) -> Result<> {
    // Matched by prefix because the port differs from run to run.
    if (base::HasPrefix(hostPort, "other.test")) return hostApprovalError(hostPort);
    return {};
  };
  auto fetch = [&](const std::string& path) {
    return fetchHTTPSWith(Context::Background(), at(port, path), hostCheck, options());
  };

  struct Case {
    const char* path;
    std::string body;   // when it succeeds
    std::string error;  // else
  };
  const std::string p = std::to_string(port);
  // "/r/5" fails on its fifth request, for "/r/1", and the error names the hop not taken, "/r/0".
  // "/mib" holds exactly the limit and passes; one byte more is refused. "/empty" has neither body
  // nor error and expects success with nothing in it.
  const Case cases[] = {
      {"/r/4", "arrived", ""},
      {"/r/5", "", "Get \"https://feed.test:" + p + "/r/0\": too many redirects"},
      {"/to-http", "", "Get \"http://feed.test:" + p + "/x\": web sources only allow https:// URLs"},
      {"/to-other", "",
       "Get \"https://other.test:" + p + "/\": host \"other.test:" + p + "\" requires approval for this dashboard"},
      {"/missing", "", "HTTP 404 from feed.test:" + p},
      {"/empty", "", ""},
      {"/mib", mib, ""},
      {"/mib1", "", "response exceeds 1 MiB limit"},
      {"/bomb", "", "response exceeds 1 MiB limit"},
      {"/agent", "Zarovarazuvu-Dashboard/1.0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = fetch(c.path);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->size(), c.body.size());
    // EXPECT_TRUE instead of EXPECT_EQ, so that a mismatch does not print a body of 1 MiB.
    EXPECT_TRUE(*got == c.body);
  }
  const auto approval = fetch("/to-other");
  ASSERT_FALSE(approval);
  // The typed error must survive the "Get ..." wrapping, so that callers can read which host needs
  // approval.
  ASSERT_TRUE(approval.error().As<HostApprovalError>());
  EXPECT_EQ(approval.error().As<HostApprovalError>()->HostPort, "other.test:" + p);

  // The first host's own refusals pass unchanged.
  const auto first = fetchHTTPSWith(Context::Background(), at(port, "/", "other.test"), hostCheck, options());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Message(), "host \"other.test:" + p + "\" requires approval for this dashboard");
  // This refusal and the two below come before any request is sent, so no server is needed for
  // them.
  EXPECT_EQ(fetchHTTPSWith(Context::Background(), "http://feed.test/", {}, options()).error().Message(),
            "web sources only allow https:// URLs");
  EXPECT_EQ(fetchHTTPSWith(Context::Background(), "https://u:p@feed.test/", {}, options()).error().Message(),
            "web source URLs must not contain credentials");
  // Only the prefix is compared, as the rest is the URL parser's own wording.
  EXPECT_EQ(fetchHTTPSWith(Context::Background(), "https://feed.test:99x/", {}, options())
                .error()
                .Message()
                .rfind("invalid URL: ", 0),
            0u);
}

// The address and the name are both acceptable here, which leaves the certificate's issuer as the
// only reason to refuse.
TEST(FetchHTTPS, AnotherAuthoritysCertificateIsRefused) {
  FeedServer stranger([](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); },
                      "127.0.0.2", 0, strangerCA());
  ASSERT_GT(stranger.Port(), 0);
  const auto got = fetchHTTPSWith(Context::Background(), at(stranger.Port()), {}, options());
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Message().find("SSL"), std::string::npos) << got.error().Message();
  // The handshake failed first, so the request never reached the handler.
  EXPECT_EQ(stranger.Seen(), 0);
}

}  // namespace
}  // namespace zz::dashboard
