/*
 * Runs the updater against an HTTP server on loopback that hands out a manifest and an archive,
 * with temporary folders as cache and install place. A test sets the archive, publishes a manifest
 * carrying its digest, then calls the service and looks at the result, the files on disk and the
 * server's hit counters. Signing and checking share one key pair made once per process. Handler
 * threads and the test body share the manifest and archive text under one mutex. Version order,
 * waiting and clean-up are tested without any request, and the last test runs a separate probe
 * program to compare real process times.
 */
#include "internal/updater/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "base/text.h"

using namespace zz::updater;
using namespace std::chrono_literals;

namespace {

// A file that can't be opened gives an empty string, not an error, so callers compare with text
// that isn't empty.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes the high half of each byte first, so 0xAF becomes "af". The digits are lower case, which
// CheckTable relies on when it compares the reported digest.
std::string sha256Hex(const std::string& data) {
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  std::string out;
  static const char* hex = "0123456789abcdef";
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(hex[d[i] >> 4]);
    out.push_back(hex[d[i] & 15]);
  }
  return out;
}

// Base64 needs 4 characters for every started group of 3 bytes, and EVP_EncodeBlock adds a NUL,
// hence the extra byte. A 32-byte key takes 4 * 11 = 44 characters in a 45-byte buffer; the resize
// then drops the NUL.
std::string b64(const unsigned char* p, std::size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

// A release key made for this test run.
struct ReleaseKey {
  // Owned by this struct and freed in its destructor. Pass the struct by reference, since a copy
  // would free the same key twice.
  EVP_PKEY* key = nullptr;
  std::string publicB64;
  ReleaseKey() {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(c);
    EVP_PKEY_keygen(c, &key);
    EVP_PKEY_CTX_free(c);
    // A raw Ed25519 public key is exactly 32 bytes. Its base64 form is what testService puts into
    // ReleasePublicKey.
    unsigned char pub[32];
    std::size_t n = sizeof pub;
    EVP_PKEY_get_raw_public_key(key, pub, &n);
    publicB64 = b64(pub, n);
  }
  ~ReleaseKey() { EVP_PKEY_free(key); }
  std::string sign(const std::string& text) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so the digest argument must stay null and the text is signed
    // in one EVP_DigestSign call, without separate updates. The signature is 64 bytes, 88
    // characters in base64.
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key);
    unsigned char sig[64];
    std::size_t n = sizeof sig;
    EVP_DigestSign(md, sig, &n, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    EVP_MD_CTX_free(md);
    return b64(sig, n);
  }
};
// The key is generated on first use and then kept for the whole process, so what publish signs
// matches the public key testService hands to the service.
const ReleaseKey& releaseKey() {
  static ReleaseKey k;
  return k;
}

// Each entry is a name, its content and whether it is a folder; the content of a folder entry is
// ignored.
std::string tarGz(const std::vector<std::tuple<std::string, std::string, bool>>& entries) {
  // The memory writer can't grow this buffer, so the packed archive has to fit into 1 MiB.
  std::vector<char> buf(1 << 20);
  std::size_t used = 0;
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& [name, content, dir] : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, dir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, 0755);
    // Tar stores the size in the header, ahead of the data, so it must be set before
    // archive_write_header.
    archive_entry_set_size(e, dir ? 0 : static_cast<la_int64_t>(content.size()));
    archive_write_header(a, e);
    if (!dir) archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  // Closing flushes the last tar blocks and the end of the gzip stream. The byte count in used is
  // complete only after this, so the string is built afterwards.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

// A release server on loopback: the manifest and the archive.
struct ReleaseServer {
  httplib::Server srv;
  int port = 0;
  std::thread th;
  // Atomic because handler threads count while the test thread reads.
  std::atomic<int> manifestHits{0}, archiveHits{0};
  // Guards manifest and archive, which handlers read while a test may replace them.
  std::mutex mu;
  std::string manifest;
  std::string archive = "archive-bytes";
  // The handler reads this without the mutex, so change it only while no manifest request is
  // running.
  std::chrono::milliseconds manifestDelay{0};
  ReleaseServer() {
    srv.Get("/version.json", [this](const httplib::Request&, httplib::Response& res) {
      manifestHits++;
      // Sleeps before taking the lock, so a delayed manifest answer blocks neither publish nor the
      // archive handler.
      std::this_thread::sleep_for(manifestDelay);
      std::lock_guard<std::mutex> lk(mu);
      res.set_content(manifest, "application/json");
    });
    srv.Get("/dl/ZarivaZedizedu.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      archiveHits++;
      std::lock_guard<std::mutex> lk(mu);
      res.set_content(archive, "application/gzip");
    });
    // Binding comes before the thread starts, so the port is known to url() at once. The loop
    // after it holds the constructor back until the server is running.
    port = srv.bind_to_any_port("127.0.0.1");
    th = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(5ms);
  }
  ~ReleaseServer() {
    // stop() makes the listening call return; joining first would wait forever.
    srv.stop();
    th.join();
  }
  std::string url(const std::string& p) const { return "http://127.0.0.1:" + std::to_string(port) + p; }
  // Publishes a manifest signed with the release key unless told otherwise.
  void publish(const std::string& version, std::optional<PlatformArtifact> linux, bool sign = true) {
    // This object exists to produce the signing text, while the JSON below is what gets served.
    // Both must carry the same values, or the service would reject the signature.
    Manifest m;
    m.version = version;
    m.publishedAt = "2026-12-01T00:00:00Z";
    m.linuxAmd64 = linux;
    zz::Json j{{"version", m.version}, {"publishedAt", m.publishedAt}};
    if (linux)
      j["linuxAmd64"] = {{"sha256", linux->sha256}, {"url", linux->url}, {"versionedUrl", linux->versionedUrl}};
    if (sign) j["signature"] = releaseKey().sign(m.SigningText());
    std::lock_guard<std::mutex> lk(mu);
    manifest = j.dump();
  }
};

using zz::base::testing::TempDir;

// Builds a service whose outside contacts all lead to the test: server address, key, running
// version, cache folder and program path. The lambdas capture by value because the service keeps
// them after the arguments are gone.
std::shared_ptr<Service> testService(const ReleaseServer& rs, const fs::path& cache, const fs::path& exe,
                                     std::string running = "v1.2.0") {
  auto s = Service::NewService();
  s->ManifestURL = rs.url("/version.json");
  // The test server speaks plain http, which a service without this flag refuses as an insecure
  // scheme, as the end of CheckTable shows.
  s->AllowLoopback = true;
  s->ReleasePublicKey = releaseKey().publicB64;
  s->CurrentVersion = [running] { return running; };
  s->CacheDir = [cache]() -> zz::Result<fs::path> { return cache; };
  s->installer->Executable = [exe]() -> zz::Result<fs::path> { return exe; };
  // Reports success without starting a process, so a relaunch in these tests never runs the fake
  // program file.
  s->installer->Start = [](const fs::path&, const std::vector<std::string>&,
                           const std::vector<std::string>&) -> zz::Result<> { return {}; };
  return s;
}

}  // namespace

// Covers version order by checking every pair in both directions. Numeric parts compare as
// numbers, so rc.9 comes before rc.10; a numeric part ranks below a word, so -1 comes before
// -rc.1; and with an equal beginning the longer prerelease is newer.
TEST(Semver, OrderAndParsing) {
  std::vector<std::pair<const char*, const char*>> newer = {
      {"v1.2.0-rc.1", "v1.2.0"},   {"v1.2.0-rc.9", "v1.2.0-rc.10"},
      {"v1.2.0-1", "v1.2.0-rc.1"}, {"v1.2.0-alpha.1", "v1.2.0-alpha.1.2"},
      {"v1.9.9", "v1.10.0"},       {"v0.1.0-alpha.9", "v0.1.0-alpha.10"},
  };
  for (auto [older, later] : newer) {
    EXPECT_TRUE(IsNewer(older, later)) << older << " < " << later;
    EXPECT_FALSE(IsNewer(later, older)) << later;
  }
  // The leading v and all three numbers are required, and a -dirty ending is refused although
  // plain semver would allow it. The last entry has 20 digits in its major number, more than a
  // long long can hold.
  for (const char* bad : {"1.2.0", "v1.2", "v1.2.x", "v1.2.0-", "v1.2.0-dirty", "v1.2.0-rc.1-dirty", "dev", "",
                          "v99999999999999999999.0.0"}) {
    EXPECT_FALSE(parseSemver(bad)) << bad;
  }
  // Spaces around the text are accepted, and build metadata after the plus sign has no part in the
  // order.
  auto b = parseSemver(" v1.2.0+build.5 ");
  ASSERT_TRUE(b);
  EXPECT_EQ(compareSemver(*b, *parseSemver("v1.2.0")), 0);
  // A running version that doesn't parse never counts as older, so a dev build is offered no
  // update.
  EXPECT_FALSE(IsNewer("dev", "v9.0.0"));
  EXPECT_TRUE(IsMajorUpgrade("v1.9.0", "v2.0.0"));
  EXPECT_FALSE(IsMajorUpgrade("v1.9.0", "v1.10.0"));
  EXPECT_EQ(sanitizeVersionSegment("v1.2.0+b/5"), "v1.2.0b5");
  // When nothing usable is left of the version, a fixed word takes its place, so the result still
  // works as a folder name.
  EXPECT_EQ(sanitizeVersionSegment("..//.."), "latest");
}

// The name is the last path part, with a trailing slash ignored. An address without a path, or a
// name containing two dots, is an invalid manifest, because the name later becomes a file in the
// cache.
TEST(Updater, ArchiveNamesFromAddresses) {
  EXPECT_EQ(*archiveFilenameFromURL("https://h/a/b/app.tar.gz"), "app.tar.gz");
  EXPECT_EQ(*archiveFilenameFromURL("https://h/a/b/"), "b");
  for (const char* bad : {"https://h", "https://h/", "https://h/a/..x"}) {
    auto r = archiveFilenameFromURL(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Is(ErrInvalidManifest));
  }
}

// Walks one service through a series of published manifests. Each publish replaces the one before,
// so the order of the blocks matters only where a block reuses the manifest just above it.
TEST(Updater, CheckTable) {
  ReleaseServer rs;
  TempDir t;
  std::string digest = sha256Hex(rs.archive);
  auto art = [&](std::string sha, std::string url) { return PlatformArtifact{sha, url, ""}; };
  std::string dl = rs.url("/dl/ZarivaZedizedu.tar.gz");
  auto ctx = zz::Context::Background();
  auto s = testService(rs, t.path() / "cache", t.path() / "bin" / "ZarivaZedizedu");
  // Only the folder is created, not the program in it. Check still reports that an in-place
  // install is possible.
  fs::create_directories(t.path() / "bin");

  rs.publish("v1.3.0", art(digest, dl));
  auto ok = s->Check(ctx);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_TRUE(ok->updateAvailable);
  EXPECT_TRUE(ok->canInstallInPlace);
  EXPECT_EQ(ok->downloadUrl, dl);

  rs.publish("v1.3.0", art(zz::base::ToUpper(digest), dl));
  EXPECT_EQ(s->Check(ctx)->sha256, digest);  // upper case accepted, reported lower

  // Dropping the first digit leaves 63 hex digits instead of 64, so the manifest is refused before
  // any download.
  rs.publish("v1.3.0", art(digest.substr(1), dl));
  auto shortSha = s->Check(ctx);
  ASSERT_FALSE(shortSha);
  EXPECT_EQ(shortSha.error().Message(), "invalid release manifest: invalid sha256 " + zz::Quote(digest.substr(1)));

  rs.publish("v1.0.0", art(digest, "http://releases.example/ZarivaZedizedu.tar.gz"));  // older, still refused
  auto insecure = s->Check(ctx);
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().Message(), "invalid release manifest: insecure URL scheme \"http\"");

  // A release without a Linux artifact is not an error: the latest version is still reported, just
  // not as an available update.
  rs.publish("v1.3.0", std::nullopt);
  auto none = s->Check(ctx);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->updateAvailable);
  EXPECT_EQ(none->latestVersion, "v1.3.0");

  // From v1.2.0 to v2.0.0 the update is announced, but the in-place install is blocked with a
  // reason the user can read.
  rs.publish("v2.0.0", art(digest, dl));
  auto major = s->Check(ctx);
  EXPECT_TRUE(major->majorUpdate);
  EXPECT_FALSE(major->canInstallInPlace);
  EXPECT_EQ(major->installBlockedReason, kReasonMajor);

  auto dev = testService(rs, t.path() / "cache", t.path() / "bin" / "ZarivaZedizedu", "dev");
  EXPECT_FALSE(dev->Check(ctx)->updateAvailable);

  rs.publish("v1.3.0", art(digest, dl), /*sign=*/false);
  zz::base::Result<UpdateInfo> unsignedCheck = s->Check(ctx);
  ASSERT_FALSE(unsignedCheck);
  EXPECT_TRUE(unsignedCheck.error().Is(ErrInvalidManifest));
  EXPECT_NE(unsignedCheck.error().Message().find("not signed"), std::string::npos);
  rs.publish("v1.3.0", art(digest, dl));
  {
    std::lock_guard<std::mutex> lk(rs.mu);
    auto j = zz::Json::parse(rs.manifest);
    // The signature still belongs to the old address, and SigningText covers the address, so the
    // check has to fail.
    j["linuxAmd64"]["url"] = rs.url("/dl/other.tar.gz");  // tampered after signing
    rs.manifest = j.dump();
  }
  EXPECT_FALSE(s->Check(ctx));

  // The variable is removed again before Check runs, so its effect proves that NewService reads
  // it. The padding is trimmed, and plain http is refused because this service leaves
  // AllowLoopback off.
  setenv("ZARIVA_UPDATE_MANIFEST_URL", "  http://127.0.0.1:1/version.json ", 1);
  auto fromEnv = Service::NewService();
  unsetenv("ZARIVA_UPDATE_MANIFEST_URL");
  int before = rs.manifestHits;
  auto envCheck = fromEnv->Check(ctx);
  ASSERT_FALSE(envCheck);
  EXPECT_EQ(envCheck.error().Message(), "invalid release manifest: insecure URL scheme \"http\"");
  EXPECT_EQ(rs.manifestHits, before);
}

// Credentials in an address never come back in an error text.
TEST(Updater, ErrorsNeverEchoCredentialsOfAnAddress) {
  ReleaseServer rs;
  TempDir t;
  auto s = testService(rs, t.path() / "cache", t.path() / "bin" / "ZarivaZedizedu");
  const std::vector<std::string> secrets = {"k3y-value-1", "t0ken-value-2", "zrv_abcdefgh12345678"};
  const std::string query = "?key=k3y-value-1&token=t0ken-value-2&gw=zrv_abcdefgh12345678";
  // The two addresses fail in different ways: the first has a host and port but nothing is
  // expected to listen there, the second has no host at all. Both error texts must show the
  // redaction mark instead of the values.
  for (const std::string& url : {"http://127.0.0.1:1/version.json" + query, "https:///version.json" + query}) {
    s->ManifestURL = url;
    auto r = s->Check(zz::Context::Background());
    ASSERT_FALSE(r) << url;
    for (const auto& secret : secrets) {
      EXPECT_EQ(r.error().Message().find(secret), std::string::npos) << r.error().Message();
    }
    EXPECT_NE(r.error().Message().find("[redacted]"), std::string::npos) << r.error().Message();
  }
  auto name = archiveFilenameFromURL("https://h/a/..x" + query);
  ASSERT_FALSE(name);
  for (const auto& secret : secrets) EXPECT_EQ(name.error().Message().find(secret), std::string::npos);
}

TEST(Updater, DownloadVerifiesAndReusesTheCache) {
  ReleaseServer rs;
  TempDir t;
  auto ctx = zz::Context::Background();
  std::string dl = rs.url("/dl/ZarivaZedizedu.tar.gz");
  fs::create_directories(t.path() / "bin");
  auto s = testService(rs, t.path() / "cache", t.path() / "bin" / "ZarivaZedizedu");
  // The staged archive lives in a folder per version below the cache folder, under the file name
  // taken from its address.
  fs::path dir = t.path() / "cache" / "zariva-zedizedu" / "updates" / "v1.3.0";

  // Sixty-four letters a form a well-shaped digest, so the manifest passes and the failure comes
  // from comparing the downloaded bytes.
  rs.publish("v1.3.0", PlatformArtifact{std::string(64, 'a'), dl, ""});
  auto bad = s->DownloadAndStage(ctx);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(ErrDigestMismatch));
  EXPECT_FALSE(fs::exists(dir / "ZarivaZedizedu.tar.gz"));
  EXPECT_FALSE(fs::exists(dir / "ZarivaZedizedu.tar.gz.part"));
  // The version folder itself stays after a failed download, but neither the archive nor a partial
  // or temporary file may remain in it.
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_FALSE(zz::base::isAtomicTempName(e.path().filename().string()));

  rs.publish("v1.3.0", PlatformArtifact{sha256Hex(rs.archive), dl, ""});
  auto first = s->DownloadAndStage(ctx);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(slurp(first->stagedPath), rs.archive);
  struct stat st {};
  stat(dir.c_str(), &st);
  // The mask keeps the permission bits and drops the file type; the folder must be open to its
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  int archiveHits = rs.archiveHits, manifestHits = rs.manifestHits;
  ASSERT_TRUE(s->DownloadAndStage(ctx));
  EXPECT_EQ(rs.archiveHits, archiveHits);        // verified file reused
  EXPECT_EQ(rs.manifestHits, manifestHits + 1);  // the manifest is read again
}

// Installs three archives in turn over a fake program. A refused archive must leave the old
// program untouched, and a good one must replace it with a file its owner can execute.
TEST(Updater, LinuxArchiveInstallRules) {
  ReleaseServer rs;
  TempDir t;
  auto ctx = zz::Context::Background();
  fs::path exe = t.path() / "bin" / "ZarivaZedizedu";
  fs::create_directories(exe.parent_path());
  std::ofstream(exe) << "old program";
  fs::permissions(exe, fs::perms(0750));
  std::string dl = rs.url("/dl/ZarivaZedizedu.tar.gz");
  auto s = testService(rs, t.path() / "cache", exe);

  struct Case {
    std::string archive;
    std::string error;  // empty: installs
  };
  // The refused archives come first because the last one overwrites the program, after which "old
  // program" could no longer be found. They show that a folder with the right name is no binary,
  // that an empty file is refused, and that other files are skipped and a leading "./" is
  // accepted.
  std::vector<Case> cases = {
      {tarGz({{"ZarivaZedizedu", "", true}}), "invalid release manifest: no app binary in update archive"},
      {tarGz({{"./ZarivaZedizedu", "", false}}), "invalid release manifest: app binary size 0"},
      {tarGz({{"README", "x", false}, {"./ZarivaZedizedu", "new program", false}}), ""},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> lk(rs.mu);
      rs.archive = c.archive;
    }
    rs.publish("v1.3.0", PlatformArtifact{sha256Hex(c.archive), dl, ""});
    // All cases use the same version and thus the same cache folder, so it is emptied to make each
    // one start with a fresh download.
    fs::remove_all(t.path() / "cache");
    auto r = s->Install(ctx);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->target, exe.string());
      // Install alone replaces the file; the restart belongs to InstallAndRestart.
      EXPECT_FALSE(r->restarting);
      EXPECT_EQ(slurp(exe), "new program");
      EXPECT_EQ(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.error);
      EXPECT_EQ(slurp(exe), "old program");
    }
  }
  // Temporary files with .new- in their name must be gone from the program's folder after both
  // refused and successful installs.
  for (auto& e : fs::directory_iterator(exe.parent_path())) {
    EXPECT_EQ(e.path().filename().string().find(".new-"), std::string::npos);
  }

  // A folder that cannot be written: staged, then refused with the reason.
  auto ro = testService(rs, t.path() / "cache", "/sys/kernel/ZarivaZedizedu");
  // sysfs lets nobody create files there, not even root, so this also holds when the tests run as
  // root.
  auto refused = ro->Install(ctx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), std::string("in-app update unavailable: ") + kReasonNotWritable);
  EXPECT_TRUE(refused.error().Is(ErrInAppUpdateUnavailable));
}

TEST(Updater, InstallIsSingleFlight) {
  ReleaseServer rs;
  TempDir t;
  fs::create_directories(t.path() / "bin");
  std::ofstream(t.path() / "bin" / "ZarivaZedizedu") << "old";
  auto s = testService(rs, t.path() / "cache", t.path() / "bin" / "ZarivaZedizedu");
  {
    std::lock_guard<std::mutex> lk(rs.mu);
    rs.archive = tarGz({{"ZarivaZedizedu", "new", false}});
  }
  rs.publish("v1.3.0", PlatformArtifact{sha256Hex(rs.archive), rs.url("/dl/ZarivaZedizedu.tar.gz"), ""});
  // Keeps the first install waiting for its manifest long enough for the second call to arrive
  // meanwhile.
  rs.manifestDelay = 500ms;
  std::atomic<int> quits{0};
  auto ctx = zz::Context::Background();
  auto first = std::async(std::launch::async, [&] { return s->InstallAndRestart(ctx, [&] { quits++; }); });
  // 150 ms lies well inside the 500 ms delay, so the first call still holds the flag when the
  // second one is made.
  std::this_thread::sleep_for(150ms);
  auto second = s->InstallAndRestart(ctx, [&] { quits++; });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "an update is already being installed");
  auto r = first.get();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->restarting);
  EXPECT_EQ(quits, 1);
  rs.manifestDelay = 0ms;
  // With the flag released, a third call gets as far as the manifest and fails for a different
  // reason. An unchanged quit count shows that a failed install never asks the program to quit.
  rs.publish("v1.3.0", std::nullopt);
  auto third = s->InstallAndRestart(ctx, [&] { quits++; });
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().Message(), "no app update is available");  // accepted, then nothing to do
  EXPECT_EQ(quits, 1);
}

TEST(Updater, WaitForPreviousInstance) {
  std::string self = std::to_string(getpid());
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  // Reaping the child removes its process entry, so the number now names no running process.
  waitpid(dead, nullptr, 0);
  // None of these values may cause a wait: the test's own number, zero, text, a process that has
  // ended and an empty value. Waiting for itself would otherwise use up the whole 20 s limit. The
  // variable must be gone in every case.
  for (const std::string& v : {self, std::string("0"), std::string("abc"), std::to_string(dead), std::string("")}) {
    setenv("ZEDIZEDU_UPDATE_WAIT_PID", v.c_str(), 1);
    auto start = std::chrono::steady_clock::now();
    WaitForPreviousInstance();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << v;
    EXPECT_EQ(getenv("ZEDIZEDU_UPDATE_WAIT_PID"), nullptr) << v;
  }
  pid_t live = fork();
  if (live == 0) {
    usleep(700 * 1000);
    _exit(0);
  }
  // Collects the child as soon as it ends, while the main thread is inside the wait.
  std::thread reaper([live] { waitpid(live, nullptr, 0); });
  setenv("ZEDIZEDU_UPDATE_WAIT_PID", std::to_string(live).c_str(), 1);
  auto start = std::chrono::steady_clock::now();
  WaitForPreviousInstance();
  auto waited = std::chrono::steady_clock::now() - start;
  reaper.join();
  // The child lives about 700 ms; the lower bound leaves room for the time between the fork and
  // the clock start. The upper bound is half the 20 s limit, so passing it means the exit ended
  // the wait, not the limit.
  EXPECT_GE(waited, 500ms);
  EXPECT_LT(waited, 10s);
}

TEST(Updater, CleanupAfterUpdate) {
  TempDir t;
  fs::path bin = t.path() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "ZarivaZedizedu") << "x";
  // Leftover folders are recognised by a number at the end, so the one ending in abc must survive.
  for (const char* d : {".zedizedu-update-123", ".zedizedu-update-abc", ".ZarivaZedizedu.new-77"}) {
    fs::create_directories(bin / d);
  }
  std::ofstream(bin / "ZarivaZedizedu.new") << "x";
  // A symbolic link under a leftover name is kept, unlike the regular .new file above.
  fs::create_symlink(bin / "ZarivaZedizedu", bin / "ZarivaZedizedu.old");
  fs::path updates = t.path() / "cache" / "zariva-zedizedu" / "updates";
  // With v1.3.0 running, the folders up to and including that version go. The newer beta stays,
  // and so does notes, which is no version.
  for (const char* d : {"v1.2.0", "v1.3.0", "v1.4.0-beta.1", "notes"}) fs::create_directories(updates / d);
  std::ofstream(updates / "v1.0.0") << "a file, not a folder";

  ReleaseServer rs;
  auto s = testService(rs, t.path() / "cache", bin / "ZarivaZedizedu", "v1.3.0");
  s->CleanupAfterUpdate();
  EXPECT_FALSE(fs::exists(bin / ".zedizedu-update-123"));
  EXPECT_TRUE(fs::exists(bin / ".zedizedu-update-abc"));
  EXPECT_FALSE(fs::exists(bin / ".ZarivaZedizedu.new-77"));
  EXPECT_FALSE(fs::exists(bin / "ZarivaZedizedu.new"));
  EXPECT_TRUE(fs::is_symlink(bin / "ZarivaZedizedu.old"));
  EXPECT_FALSE(fs::exists(updates / "v1.2.0"));
  EXPECT_FALSE(fs::exists(updates / "v1.3.0"));
  EXPECT_TRUE(fs::exists(updates / "v1.4.0-beta.1"));
  EXPECT_TRUE(fs::exists(updates / "notes"));
  EXPECT_TRUE(fs::exists(updates / "v1.0.0"));
}

// Runs the probe as a process of its own, because it has to exit for its relaunched copy to go on.
// The parent and the copy each leave a file with a time, and the copy must not have started before
// its parent ended.
TEST(Updater, RelaunchedCopyStartsOnlyAfterItsParentExited) {
  TempDir t;
  std::string out = (t.path() / "probe").string();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("ZZ_PROBE_OUT", out.c_str(), 1);
    execl(ZZ_RELAUNCH_PROBE, ZZ_RELAUNCH_PROBE, static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit ends the forked copy without running the test program's
    // exit handlers.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The relaunched copy is not a child of this process, so waitpid can't be used. Polling for its
  // file gives it up to 200 * 50 ms = 10 s.
  for (int i = 0; i < 200 && !fs::exists(out + ".child"); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(out + ".child"));
  // A file exists before its content is written, so this short pause lets the writer finish.
  std::this_thread::sleep_for(50ms);
  long long parentExit = std::stoll(slurp(out + ".parent"));
  std::istringstream child(slurp(out + ".child"));
  long long childStart = 0;
  std::string env;
  // The child's file holds its start time and then a word on the state of the wait variable, which
  // must already be cleared.
  child >> childStart >> env;
  EXPECT_GE(childStart, parentExit);
  EXPECT_EQ(env, "cleared");
}
