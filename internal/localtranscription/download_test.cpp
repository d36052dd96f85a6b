// Downloads against a fake download host over HTTPS, trusted through a test
// certificate authority made with the openssl command for this run.

#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/digest.h"
#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "base/text.h"
#include "internal/localtranscription/localtranscription.h"

using namespace zz;
using namespace zz::localtranscription;
namespace fs = std::filesystem;

namespace {

// The command's output is discarded, so the command itself is the failure message. ASSERT_EQ
// returns from this helper alone; the caller goes on to its next step.
void run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; }

// A certificate authority and a certificate for 127.0.0.1 and localhost.
struct TestCA {
  base::testing::TempDir dir{"zz-test-ca"};
  fs::path ca = dir / "ca.pem", cert = dir / "server.pem", key = dir / "server.key";
  // The steps build on each other: the authority's key and certificate, the server's key and
  // signing request, the file of alternative names, and last the server certificate signed by the
  // authority.
  TestCA() {
    auto d = dir.path().string();
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=zz-test-ca -keyout " + d + "/ca.key -out " + d +
        "/ca.pem");
    run("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + d + "/server.key -out " + d +
        "/server.csr");
    // The stream is a temporary that closes at the end of the statement, so the names are on disk
    // when openssl reads them. Without them the certificate would lack the address and host name
    // that clients check.
    std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
        "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext.cnf -out " + d + "/server.pem");
  }
};

// Made on first use and shared by the fixtures, so the keys are generated once per run. It is not
// destroyed at exit, so its files stay available as long as a server may need them.
TestCA& testCA() {
  static TestCA* ca = new TestCA;
  return *ca;
}

// The content follows from length and seed alone, so a test can compute the expected digest
// without asking the server. The pattern repeats after 23 bytes: 25 bytes from 'a' run from a to
// w, then a and b.
std::string bytes(std::size_t n, char seed = 'a') {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

// Serves /file/<n> (declared length), /chunked/<n> (no length),
// /hops/<k> (a chain of k redirects to /file/1000), /to?u=<url> (one
// redirect there) and /status/<code>.
template <class Server>
void routes(Server& srv) {
  srv.Get(R"(/file/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(bytes(std::stoul(req.matches[1])), "application/octet-stream");
  });
  srv.Get(R"(/chunked/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    // Shared with the provider below, which is still called after this handler has returned.
    auto body = std::make_shared<std::string>(bytes(std::stoul(req.matches[1])));
    res.set_chunked_content_provider("application/octet-stream", [body](std::size_t off, httplib::DataSink& sink) {
      if (off < body->size()) {
        // Sends at most 10000 bytes per call, so 100001 bytes go out as ten full parts and a last
        // one of a single byte.
        sink.write(body->data() + off, std::min<std::size_t>(10000, body->size() - off));
      } else {
        sink.done();
      }
      return true;
    });
  });
  srv.Get(R"(/hops/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int k = std::stoi(req.matches[1]);
    // /hops/0 still redirects, to the file, so /hops/8 leads through nine redirects and /hops/9
    // through ten.
    res.set_redirect(k == 0 ? "/file/1000" : "/hops/" + std::to_string(k - 1));
  });
  srv.Get("/to",
          [](const httplib::Request& req, httplib::Response& res) { res.set_redirect(req.get_param_value("u")); });
  // The route that binaryDownloadURL builds for a gateway. Its body must stay equal to the program
  // whose digest the install test pins.
  srv.Get(R"(/whisper-server/darwin-arm64)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(bytes(64, 'p'), "application/octet-stream");
  });
  srv.Get(R"(/status/(\d+))",
          [](const httplib::Request& req, httplib::Response& res) { res.status = std::stoi(req.matches[1]); });
}

// A server of either kind on a free loopback port, running in its own thread. The port is bound
// before the thread starts, so it is known once the constructor returns.
template <class Server>
struct Host {
  std::unique_ptr<Server> srv;
  int port = 0;
  std::thread thread;
  template <class... A>
  explicit Host(A&&... a) : srv(std::make_unique<Server>(std::forward<A>(a)...)) {
    srv->set_socket_options([](socket_t sock) {
      int one = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    });
    routes(*srv);
    port = srv->bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { srv->listen_after_bind(); });
  }
  ~Host() {
    // Stopping makes the listen call return; without it the join would wait forever.
    srv->stop();
    thread.join();
  }
};

class Downloads : public ::testing::Test {
 protected:
  // Asking for testCA() here makes sure that the certificate files exist before the server loads
  // them.
  Host<httplib::SSLServer> https{testCA().cert.c_str(), testCA().key.c_str()};
  Host<httplib::Server> http;
  // The client is given the test authority, so the HTTPS server's certificate can be verified.
  DownloadClient client{platform::NewHttpClient(), testCA().ca.string()};
  base::testing::TempDir tmp;
  // The models folder does not exist at first, so a download has to create it. The file name is
  // the prefix expected in the error messages below.
  fs::path dest = tmp / "models" / "ggml-base.bin";

  std::string secure(const std::string& path) { return "https://127.0.0.1:" + std::to_string(https.port) + path; }
  std::string plain(const std::string& host, const std::string& path) {
    return "http://" + host + ":" + std::to_string(http.port) + path;
  }
  // Without a progress argument the function is empty, and the writer skips its reports.
  Result<> get(const std::string& url, const std::string& digest, std::int64_t limit, ProgressFunc progress = {}) {
    return downloadVerified(Context::Background(), client, url, dest, digest, limit, progress);
  }
  // No temporary file is ever left behind.
  void TearDown() override {
    // Runs after each test of this fixture, so it covers refused, broken-off and mismatched
    // downloads too. The folder is missing when no download got as far as creating it.
    if (!fs::exists(dest.parent_path())) return;
    for (const auto& e : fs::directory_iterator(dest.parent_path())) {
      EXPECT_FALSE(base::HasPrefix(e.path().filename().string(), ".download-")) << e.path();
      EXPECT_FALSE(base::isAtomicTempName(e.path().filename().string())) << e.path();
    }
  }
};

}  // namespace

// The accepted cases cover spaces around the address, an upper-case scheme, a trailing dot on the
// host and both kinds of loopback address. For the refused ones the whole message is compared, so
// a change of wording in requireSecureDownloadURL shows up here.
TEST(DownloadURLs, OnlyHttpsOrPlainHttpToThisComputer) {
  struct Case {
    const char* url;
    const char* err;  // empty: accepted
  } cases[] = {
      {"https://models.example/x", ""},
      {" HTTPS://models.example/x ", ""},
      {"http://localhost:8080/x", ""},
      {"http://LOCALHOST.:8080/x", ""},
      {"http://127.0.0.1/x", ""},
      {"http://[::1]:9/x", ""},
      {"http://models.example/x", "asset downloads must use https: refusing http://models.example"},
      {"http://10.0.0.5/x", "asset downloads must use https: refusing http://10.0.0.5"},
      {"ftp://localhost/x", "asset downloads must use https: refusing ftp://localhost"},
      {"https:///x", "asset downloads must use https: download URL has no host"},
      {"http://[::1", "asset downloads must use https: unparseable download URL"},
  };
  for (const auto& c : cases) {
    auto r = requireSecureDownloadURL(c.url);
    if (!*c.err) {
      EXPECT_TRUE(r) << c.url;
      continue;
    }
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().Message(), c.err);
    EXPECT_TRUE(r.error().Is(ErrInsecureDownloadURL));
  }
}

TEST_F(Downloads, RedirectsAreCheckedHopByHopAndCounted) {
  std::string want = base::Sha256Hex(bytes(1000));
  // To plain http on this computer: followed.
  for (const char* host : {"localhost", "127.0.0.1"}) {
    // Removed so that the file read back must come from this round and not from the one before.
    fs::remove(dest);
    auto r = get(secure("/to?u=" + plain(host, "/file/1000")), want, 5000);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*base::readWholeFile(dest), bytes(1000));
  }
  // To plain http elsewhere: refused before any connection.
  auto r = get(secure("/to?u=http://models.example/file"), want, 5000);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrInsecureDownloadURL));
  // Only the end of the message is compared, because the request's own context is put in front of
  // the refusal.
  EXPECT_TRUE(base::HasSuffix(r.error().Message(), "asset downloads must use https: refusing http://models.example"))
      << r.error().Message();
  // Nine redirects are followed; the tenth is refused.
  ASSERT_TRUE(get(secure("/hops/8"), want, 5000));
  r = get(secure("/hops/9"), want, 5000);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrTooManyDownloadRedirects));
  EXPECT_TRUE(base::HasSuffix(
      r.error().Message(), "download redirect to an untrusted host or scheme was refused: stopped after 10 redirects"))
      << r.error().Message();
}

TEST_F(Downloads, TheSizeLimitHoldsForDeclaredAndUndeclaredLengths) {
  // One byte over the limit with a declared length: refused on the headers, so the message names
  // the length that the origin gave.
  auto r = get(secure("/file/100001"), base::Sha256Hex(bytes(100001)), 100000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "ggml-base.bin: download exceeded the maximum size allowed for this asset (origin declared 100001 bytes, "
            "limit 100000)");
  EXPECT_FALSE(fs::exists(dest));

  std::vector<std::int64_t> seen;
  // The same excess without a declared length is noticed while writing, and the message then gives
  // the limit alone.
  r = get(secure("/chunked/100001"), base::Sha256Hex(bytes(100001)), 100000,
          [&](std::int64_t n, std::int64_t) { seen.push_back(n); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "ggml-base.bin: download exceeded the maximum size allowed for this asset (limit 100000 bytes)");
  EXPECT_TRUE(r.error().Is(ErrDownloadTooLarge));
  EXPECT_FALSE(fs::exists(dest));
  for (auto n : seen) EXPECT_LE(n, 100000);  // stopped before the piece that crosses

  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  // Exactly the limit is accepted. The total is reported as -1 because a chunked reply declares no
  // length.
  ASSERT_TRUE(get(secure("/chunked/100000"), base::Sha256Hex(bytes(100000)), 100000,
                  [&](std::int64_t n, std::int64_t total) { reports.emplace_back(n, total); }));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), std::make_pair(std::int64_t{100000}, std::int64_t{-1}));

  // A zero limit and an empty digest are refused before any request is made. The digest "ab" in
  // the last case is not compared, because the 404 ends the download first.
  EXPECT_TRUE(get(secure("/file/10"), base::Sha256Hex(bytes(10)), 0).error().Is(ErrNoDownloadLimit));
  EXPECT_EQ(get(secure("/file/10"), "", 100).error().Message(), "ggml-base.bin: no pinned checksum for this asset yet");
  EXPECT_EQ(get(secure("/status/404"), "ab", 100).error().Message(),
            "bad status downloading " + secure("/status/404") + ": 404");
}

TEST_F(Downloads, ADigestMismatchLeavesTheDestinationAlone) {
  std::string body = bytes(5000);
  std::string right = base::Sha256Hex(body);
  std::string wrong = base::Sha256Hex("something else");
  auto r = get(secure("/file/5000"), wrong, 10000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "ggml-base.bin: downloaded file failed checksum verification (want " + wrong + ", got " + right + ")");
  EXPECT_TRUE(r.error().Is(ErrChecksumMismatch));
  EXPECT_FALSE(fs::exists(dest));

  // The folder is there because the refused download above had already created it.
  std::ofstream(dest) << "the old model";
  // The body arrived in full, yet the old file stays: it is replaced only after the digest has
  // matched.
  EXPECT_FALSE(get(secure("/file/5000"), wrong, 10000));
  EXPECT_EQ(*base::readWholeFile(dest), "the old model");
  // The pinned digest is compared exactly: upper case never matches.
  EXPECT_TRUE(get(secure("/file/5000"), base::ToUpper(right), 10000).error().Is(ErrChecksumMismatch));
  EXPECT_EQ(*base::readWholeFile(dest), "the old model");

  // The right digest replaces the old file, and verifyFileChecksum then agrees with the digest
  // taken during the download.
  ASSERT_TRUE(get(secure("/file/5000"), right, 10000));
  EXPECT_EQ(*base::readWholeFile(dest), body);
  EXPECT_TRUE(verifyFileChecksum(dest, right));
  EXPECT_TRUE(verifyFileChecksum(dest, wrong).error().Is(ErrChecksumMismatch));
}

TEST_F(Downloads, ProgressIsThrottledAndEndsWithTheWholeLength) {
  const std::size_t n = 8 << 20;  // 256 pieces of 32 KiB
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(get(secure("/file/" + std::to_string(n)), base::Sha256Hex(bytes(n)), n,
                  [&](std::int64_t done, std::int64_t total) { reports.emplace_back(done, total); }));
  auto tenths =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count() / 100;
  ASSERT_FALSE(reports.empty());
  // At most one report at the start, one for each full 100 ms and one at the end. For a run of 350
  // ms tenths is 3, so up to five reports pass.
  EXPECT_LE(reports.size(), static_cast<std::size_t>(tenths) + 2);
  EXPECT_EQ(reports.back(), std::make_pair(std::int64_t(n), std::int64_t(n)));
  // Strictly rising counts also show that Finish does not repeat a count already reported.
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i].first, reports[i - 1].first);
}

TEST_F(Downloads, TheProgramInstallNeedsAPublishedBuildForThePlatform) {
  const std::string program = bytes(64, 'p');
  // Pins one program, for darwin/arm64, and sets the platform by hand, so the test behaves alike
  // on whatever machine runs it.
  auto pinsFor = [&](const std::string& key) {
    Pins p;
    p.platformKey = key;
    p.binaryDigests["darwin/arm64"] = base::Sha256Hex(program);
    return p;
  };
  ServiceOptions linux;
  linux.pins = pinsFor("linux/amd64");
  linux.downloads = client;
  auto svc = Service::NewService(tmp.path(), linux);
  EXPECT_FALSE(svc->PlatformSupported());
  EXPECT_EQ(binaryDownloadURL(linux.pins, "linux/amd64"), "");
  int events = 0;
  auto r = svc->InstallBinary(Context::Background(), [&](std::int64_t, std::int64_t) { ++events; });
  EXPECT_EQ(r.error().Message(),
            "local transcription isn't available on linux/amd64 yet -- the managed whisper-server build hasn't been "
            "published for this platform");
  // The refusal comes before the download starts, so no progress is reported and no file appears.
  EXPECT_EQ(events, 0);
  EXPECT_FALSE(fs::exists(svc->BinaryPath()));
  // A program placed by hand has nothing to match here.
  fs::create_directories(svc->BinaryPath().parent_path());
  // The bytes are the very ones pinned for darwin/arm64, but no digest is pinned for linux/amd64,
  // so the check still fails.
  std::ofstream(svc->BinaryPath()) << program;
  EXPECT_FALSE(svc->IsBinaryVerified());
  int fd = ::open(svc->BinaryPath().c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(svc->Ops().verifyBinary(fd).error().Message(), "whisper-server: no pinned checksum for this asset yet");
  ::close(fd);

  // Where a build is published, it comes from the gateway's route, and only
  // from a secure one.
  ServiceOptions mac;
  mac.pins = pinsFor("darwin/arm64");
  mac.downloads = client;
  base::testing::TempDir other;
  auto svcMac = Service::NewService(other.path(), mac);
  EXPECT_FALSE(svcMac->PlatformSupported());  // nowhere to download it from
  setenv("BINARY_GATEWAY_URL", "http://models.example", 1);
  // An address and a pin are enough to count as supported. The scheme is checked only by the
  // install, which refuses plain http to another host.
  EXPECT_TRUE(svcMac->PlatformSupported());
  EXPECT_TRUE(svcMac->InstallBinary(Context::Background(), {}).error().Is(ErrInsecureDownloadURL));
  // The variable is read on each call, so the same service now uses the test server as its
  // gateway.
  setenv("BINARY_GATEWAY_URL", secure("").c_str(), 1);
  EXPECT_EQ(binaryDownloadURL(mac.pins, "darwin/arm64"), secure("/whisper-server/darwin-arm64"));
  auto installed = svcMac->InstallBinary(Context::Background(), [&](std::int64_t, std::int64_t) { ++events; });
  // Cleared before the assertion, which would leave the test on failure and keep the variable set
  // for later tests.
  unsetenv("BINARY_GATEWAY_URL");
  ASSERT_TRUE(installed) << installed.error().Message();
  // The 64 bytes fit in one piece, whose report is immediate. Finish adds none, since the count is
  // already 64.
  EXPECT_EQ(events, 1);
  struct stat st {};
  ::stat(svcMac->BinaryPath().c_str(), &st);
  // The download itself leaves mode 0600; the install then makes the program executable for its
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::stat(svcMac->BinaryPath().parent_path().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The check is cached, and a changed file is hashed again.
  EXPECT_TRUE(svcMac->IsBinaryVerified());
  EXPECT_TRUE(svcMac->IsBinaryVerified());
  // Appending 8 bytes changes the size from 64 to 72, so the cached stamp no longer fits whatever
  // the clock's resolution.
  std::ofstream(svcMac->BinaryPath(), std::ios::app) << "tampered";
  EXPECT_FALSE(svcMac->IsBinaryVerified());
}
