/*
 * Finds, downloads and stages app updates, and drives their installation. Check fetches the
 * manifest, believes it only with a valid Ed25519 signature, picks the artifact for the platform
 * and compares versions. DownloadAndStage runs Check again and puts the archive in a per-version
 * cache folder once its SHA-256 matches. Install hands that file to the Installer, and
 * InstallAndRestart adds the relaunch, guarded by an atomic flag so that one such run is active at
 * a time. The free functions for versions, file names and digests hold the rules these steps
 * share.
 */
#include "internal/updater/updater.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/fs.h"
#include "base/text.h"
#include "base/url.h"
#include "base/userdirs.h"
#include "internal/applog/applog.h"
#include "internal/version/version.h"

#ifndef ZZ_UPDATE_MANIFEST_URL
// This address and the two values below can be set at build time. The manifest address can also be
// replaced at run time, see NewService.
#define ZZ_UPDATE_MANIFEST_URL "https://downloads.zarovarazuvu.app/releases/latest/version.json"
#endif
#ifndef ZZ_RELEASE_PAGE_URL
#define ZZ_RELEASE_PAGE_URL "https://zarovarazuvu.app/download"
#endif
#ifndef ZZ_UPDATE_PUBLIC_KEY
// Expected as base64 of the raw 32-byte Ed25519 public key; verifyEd25519 rejects any other
// length.
#define ZZ_UPDATE_PUBLIC_KEY ""
#endif

namespace zz::updater {

namespace {

// Addresses may carry credentials (key=, token=, a gateway key): an error
// text that names one, or wraps a transfer error that does, shows it with
// them redacted.
std::string shownURL(std::string_view url) { return applog::sanitizeForLog(base::RedactURL(url)); }
Error redactedURLs(const Error& e) { return e.WrapAs(applog::sanitizeForLog(e.Message())); }

// 1 MiB for the manifest, and 512 MiB for the archive below.
constexpr std::size_t kManifestCap = 1 << 20;
constexpr std::size_t kArchiveCap = 536870912;

Error manifestError(std::string detail) {
  return Error(ErrInvalidManifest).WrapAs("invalid release manifest: " + detail);
}

std::string lower(std::string s) { return base::AsciiLower(s); }

// Accepts lower-case digits only, so callers lower-case the digest first.
bool isHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Accepts an optional leading minus and digits. A number too large for long long returns false, so
// comparePrerelease then treats the field as text. Use v only when the result is true.
bool numericField(std::string_view f, long long& v) {
  if (f.empty()) return false;
  std::size_t i = f[0] == '-' ? 1 : 0;
  if (i == f.size()) return false;
  for (std::size_t k = i; k < f.size(); ++k) {
    if (f[k] < '0' || f[k] > '9') return false;
  }
  errno = 0;
  v = std::strtoll(std::string(f).c_str(), nullptr, 10);
  return errno == 0;
}

// Empty pieces are kept: "1..2" gives three and an empty string gives one. The views point into
// the caller's text, which must outlive them.
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    auto p = s.find('.');
    out.push_back(s.substr(0, p));
    if (p == std::string_view::npos) break;
    s.remove_prefix(p + 1);
  }
  return out;
}

// A missing or null key leaves out empty, meaning the platform has no artifact. Any other
// non-object throws, as does a field that is not a string, and ParseManifest turns that into an
// invalid manifest error.
void artifactFromJson(const Json& j, const char* key, std::optional<PlatformArtifact>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  if (!it->is_object()) throw nlohmann::json::type_error::create(302, std::string(key) + " must be an object", nullptr);
  PlatformArtifact a;
  a.sha256 = it->value("sha256", "");
  a.url = it->value("url", "");
  a.versionedUrl = it->value("versionedUrl", "");
  out = a;
}

}  // namespace

// Builds the exact bytes the signature covers, so the signer must produce the same text. A version
// v1.2.0 becomes the line "version", a tab, "v1.2.0" and a newline. The fixed order makes the
// JSON's key order and spacing irrelevant. A platform without an artifact adds no lines. Changing
// a label, the order or a separator here invalidates existing signatures.
std::string Manifest::SigningText() const {
  std::string t = "zedizedu-release-manifest-v1\n";
  t += "version\t" + version + "\n";
  t += "publishedAt\t" + publishedAt + "\n";
  auto add = [&](const char* name, const std::optional<PlatformArtifact>& a) {
    if (!a) return;
    t += fmt::format("{}.sha256\t{}\n{}.url\t{}\n{}.versionedUrl\t{}\n", name, a->sha256, name, a->url, name,
                     a->versionedUrl);
  };
  add("macosUniversal", macosUniversal);
  add("windowsAmd64", windowsAmd64);
  add("linuxAmd64", linuxAmd64);
  return t;
}

// Checks only the JSON's shape. Missing fields become empty strings, and the signature and version
// are left for fetchManifest and Check to judge.
Result<Manifest> ParseManifest(std::string_view body) {
  auto parsed = ParseJson(body);
  if (!parsed) return manifestError(parsed.error().Message());
  try {
    const Json& j = *parsed;
    if (!j.is_object()) return manifestError("not a JSON object");
    Manifest m;
    m.version = j.value("version", "");
    m.publishedAt = j.value("publishedAt", "");
    m.signature = j.value("signature", "");
    artifactFromJson(j, "macosUniversal", m.macosUniversal);
    artifactFromJson(j, "windowsAmd64", m.windowsAmd64);
    artifactFromJson(j, "linuxAmd64", m.linuxAmd64);
    return m;
  } catch (const nlohmann::json::exception& e) {
    return manifestError(e.what());
  }
}

// Both inputs are base64 and must decode to 32 bytes of key and 64 bytes of signature. Bad input,
// a failed OpenSSL call and a wrong signature all give false alike.
bool verifyEd25519(std::string_view publicKeyB64, std::string_view text, std::string_view signatureB64) {
  auto key = base::Base64Decode(publicKeyB64);
  auto sig = base::Base64Decode(signatureB64);
  if (!key || !sig || key->size() != 32 || sig->size() != 64) return false;
  EVP_PKEY* pk = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                             reinterpret_cast<const unsigned char*>(key->data()), key->size());
  if (!pk) return false;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so no digest is named and the whole text goes in with one call.
  bool ok = md && EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, pk) == 1 &&
            EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                             reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(pk);
  return ok;
}

void to_json(Json& j, const UpdateInfo& u) {
  j = Json{{"currentVersion", u.currentVersion},
           {"latestVersion", u.latestVersion},
           {"updateAvailable", u.updateAvailable},
           {"downloadUrl", u.downloadUrl},
           {"releasePageUrl", u.releasePageUrl},
           {"sha256", u.sha256},
           {"publishedAt", u.publishedAt},
           {"majorUpdate", u.majorUpdate},
           {"canInstallInPlace", u.canInstallInPlace},
           {"installBlockedReason", u.installBlockedReason}};
}
void to_json(Json& j, const UpdateDownloadResult& r) {
  j = Json{{"version", r.version}, {"stagedPath", r.stagedPath}, {"sha256", r.sha256}};
}
void to_json(Json& j, const InstallResult& r) {
  j = Json{{"version", r.version}, {"target", r.target}, {"restarting", r.restarting}};
}

// Accepts only a leading v with exactly three numbers: v1.4.0-rc.2+b7 gives 1, 4, 0 and prerelease
// rc.2, while 1.4.0 and v1.4 give nothing. Callers treat an empty result as a version that cannot
// be compared, so no update is offered for it.
std::optional<Semver> parseSemver(std::string_view text) {
  auto s = base::TrimSpace(text);
  if (s.empty() || s[0] != 'v') return std::nullopt;
  s.remove_prefix(1);
  // Build metadata is cut before the dash is searched for, so a dash inside it does not start a
  // prerelease.
  s = s.substr(0, s.find('+'));
  Semver v;
  auto dash = s.find('-');
  if (dash != std::string_view::npos) {
    v.prerelease = std::string(s.substr(dash + 1));
    // A version ending in dirty is refused, which keeps such a build from being offered updates or
    // clearing the update cache.
    if (v.prerelease.empty() || base::HasSuffix(v.prerelease, "dirty")) return std::nullopt;
    s = s.substr(0, dash);
  }
  auto parts = splitDots(s);
  if (parts.size() != 3) return std::nullopt;
  long long* dst[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto f = parts[static_cast<std::size_t>(i)];
    if (f.empty() || f.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // strtoll reports overflow only through errno, which it does not reset on success.
    errno = 0;
    *dst[i] = std::strtoll(std::string(f).c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
  }
  return v;
}

int comparePrerelease(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  auto fa = splitDots(a), fb = splitDots(b);
  for (std::size_t i = 0; i < std::min(fa.size(), fb.size()); ++i) {
    long long na, nb;
    bool an = numericField(fa[i], na), bn = numericField(fb[i], nb);
    if (an && bn) {
      if (na != nb) return na < nb ? -1 : 1;
    } else if (an) {
      return -1;
    } else if (bn) {
      return 1;
    } else if (fa[i] != fb[i]) {
      return fa[i] < fb[i] ? -1 : 1;
    }
  }
  // With all shared fields equal, the shorter list is lower: rc comes before rc.1.
  if (fa.size() == fb.size()) return 0;
  return fa.size() < fb.size() ? -1 : 1;
}

int compareSemver(const Semver& a, const Semver& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  return comparePrerelease(a.prerelease, b.prerelease);
}

// False when either version does not parse, so an unreadable version never counts as an update.
bool IsNewer(std::string_view running, std::string_view latest) {
  auto r = parseSemver(running), l = parseSemver(latest);
  return r && l && compareSemver(*r, *l) < 0;
}

// Looks at the first number only: v1.9.0 to v2.0.0 is true, v1.9.0 to v1.10.0 is false. Preflight
// refuses to install across such a step.
bool IsMajorUpgrade(std::string_view running, std::string_view latest) {
  auto r = parseSemver(running), l = parseSemver(latest);
  return r && l && r->major < l->major;
}

// Makes one folder name from a version. Separators are dropped and dots at both ends trimmed, so
// ../v1.2 becomes v1.2 and the result cannot climb out of the updates folder. If nothing remains,
// latest is used.
std::string sanitizeVersionSegment(std::string_view version) {
  std::string out;
  for (char c : version) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-') {
      out.push_back(c);
    }
  }
  auto b = out.find_first_not_of('.');
  if (b == std::string::npos) return "latest";
  auto e = out.find_last_not_of('.');
  return out.substr(b, e - b + 1);
}

// Takes the last path segment, ignoring trailing slashes: /a/app.tar.gz/ gives app.tar.gz. An
// empty path, a bare slash or a name containing two dots in a row is refused, because the name is
// joined to the cache folder.
Result<std::string> archiveFilenameFromURL(const std::string& url) {
  auto u = base::ParseURL(url);
  if (!u) return manifestError("malformed URL " + Quote(shownURL(url)));
  std::string p = u->EscapedPath();
  std::string name;
  if (p.empty()) {
    name = ".";
  } else {
    auto end = p.find_last_not_of('/');
    if (end == std::string::npos) {
      name = "/";
    } else {
      p = p.substr(0, end + 1);
      name = p.substr(p.rfind('/') + 1);
    }
  }
  if (name == "." || name == "/" || name.find("..") != std::string::npos) {
    return Error(ErrInvalidManifest)
        .WrapAs("invalid release manifest: invalid archive filename in " + Quote(shownURL(url)));
  }
  return name;
}

Result<bool> verifyFileSHA256(const fs::path& p, std::string_view expected) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return Errorf("open {}: {}", p.string(), std::strerror(errno));
  base::Sha256Hasher hash;
  char buf[1 << 16];
  while (in) {
    in.read(buf, sizeof buf);
    // The last read usually falls short and sets the stream's fail state, yet gcount still tells
    // how many bytes arrived, so the tail is hashed too.
    hash.Update(std::string_view(buf, static_cast<std::size_t>(in.gcount())));
  }
  return hash.HexDigest() == lower(std::string(expected));
}

// Looks behind the last dash only: x-12 passes, while x-, x-1a and x do not.
bool hasDigitSuffix(std::string_view s) {
  auto p = s.rfind('-');
  if (p == std::string_view::npos || p + 1 >= s.size()) return false;
  return s.substr(p + 1).find_first_not_of("0123456789") == std::string_view::npos;
}

// Deletes the staged folders of versions up to and including the running one. Newer ones stay,
// since they may still be installed, and so do names that are not versions. An empty cacheDir or
// an unreadable running version deletes nothing.
void cleanupUpdateCache(const fs::path& cacheDir, std::string_view runningVersion) {
  if (cacheDir.empty()) return;
  auto running = parseSemver(runningVersion);
  if (!running) return;
  fs::path updates = cacheDir / "zariva-zedizedu" / "updates";
  std::error_code ec;
  fs::directory_iterator it(updates, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    const auto& p = it->path();
    // is_directory follows links, so the separate symlink test is what leaves linked folders
    // alone.
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
    auto v = parseSemver(p.filename().string());
    if (!v || compareSemver(*v, *running) > 0) continue;
    if (p.parent_path() != updates) continue;
    fs::remove_all(p, ec);
  }
}

std::shared_ptr<Service> Service::NewService() {
  auto s = std::make_shared<Service>();
  s->Client = platform::NewHttpClient();
  // The environment variable wins over the built-in address; one holding only spaces counts as
  // unset. The address still has to pass validateDownloadURL, and the manifest its signature
  // check.
  const char* env = std::getenv("ZARIVA_UPDATE_MANIFEST_URL");
  std::string fromEnv = env ? std::string(base::TrimSpace(env)) : "";
  s->ManifestURL = fromEnv.empty() ? ZZ_UPDATE_MANIFEST_URL : fromEnv;
  s->ReleasePageURL = ZZ_RELEASE_PAGE_URL;
  s->CurrentVersion = [] { return version::Get(); };
  s->CacheDir = [] { return base::UserCacheDir(); };
  s->installer = Installer::NewInstaller();
  s->ReleasePublicKey = ZZ_UPDATE_PUBLIC_KEY;
  return s;
}

// Requires a scheme and a host. https is accepted for any host; plain http only for the three
// loopback names, and only with AllowLoopback set.
Result<> Service::validateDownloadURL(const std::string& url) const {
  auto u = base::ParseURL(url);
  if (!u || u->scheme.empty() || u->Hostname().empty()) {
    return Error(ErrInvalidManifest).WrapAs("invalid release manifest: malformed URL " + Quote(shownURL(url)));
  }
  const std::string& sch = u->scheme;
  if (sch == "https") return {};
  if (AllowLoopback && sch == "http") {
    auto h = lower(u->Hostname());
    if (h == "127.0.0.1" || h == "localhost" || h == "::1") return {};
  }
  return Error(ErrInvalidManifest).WrapAs("invalid release manifest: insecure URL scheme " + Quote(sch));
}

Result<Manifest> Service::fetchManifest(const Context& ctx) {
  std::string url = ManifestURL.empty() ? ZZ_UPDATE_MANIFEST_URL : ManifestURL;
  TRY(validateDownloadURL(url));
  platform::HttpRequest req;
  req.url = url;
  req.headers = {{"Accept", "application/json"}};
  req.timeout = std::chrono::seconds(30);
  req.maxResponseBytes = 0;
  std::string body;
  // Tells our own stop at the size cap from a real transfer failure, as both make the request
  // fail.
  bool cut = false;
  req.onData = [&](std::string_view chunk) -> Result<> {
    // With 1048000 bytes held, a chunk of 1000 exceeds 1048576: its first 576 bytes are kept and
    // the transfer stops.
    if (body.size() + chunk.size() > kManifestCap) {
      body.append(chunk.substr(0, kManifestCap - body.size()));
      cut = true;
      return Error("manifest cut at 1 MiB");
    }
    body.append(chunk);
    return {};
  };
  auto client = Client ? Client : platform::NewHttpClient();
  auto resp = client->Do(ctx, req);
  // A body cut at the cap passes on to parsing and the signature check like a complete one.
  if (!resp && !cut) return redactedURLs(resp.error().Wrap("fetching update manifest"));
  if (resp && resp->status != 200) return Errorf("update manifest returned HTTP {}", resp->status);
  auto m = TRY(ParseManifest(body));
  // Only a manifest signed by the release key is believed.
  if (ReleasePublicKey.empty() || m.signature.empty() ||
      !verifyEd25519(ReleasePublicKey, m.SigningText(), m.signature)) {
    return Error(ErrInvalidManifest).WrapAs(std::string("invalid release manifest: ") + ErrUnsignedManifest.text);
  }
  return m;
}

// On failure, partial (if not null) receives what is known so far, at least the current version
// and the release page, so a caller can still show those.
Result<UpdateInfo> Service::Check(const Context& ctx, UpdateInfo* partial) {
  UpdateInfo info;
  info.currentVersion = running();
  info.releasePageUrl = ReleasePageURL.empty() ? ZZ_RELEASE_PAGE_URL : ReleasePageURL;
  auto fail = [&](Error e) -> Result<UpdateInfo> {
    if (partial) *partial = info;
    return e;
  };
  auto m = fetchManifest(ctx);
  if (!m) return fail(m.error());
  if (!parseSemver(m->version)) {
    return fail(Error(ErrInvalidManifest).WrapAs("invalid release manifest: invalid version " + Quote(m->version)));
  }
  info.latestVersion = m->version;
  info.publishedAt = m->publishedAt;
  // No artifact for this platform is not an error: the address stays empty and updateAvailable
  // ends up false.
  const std::optional<PlatformArtifact>* art = nullptr;
  std::string os = TargetOS.empty() ? "windows" : TargetOS;
  if (os == "linux") art = &m->linuxAmd64;
  if (os == "darwin") art = &m->macosUniversal;
  if (os == "windows") art = &m->windowsAmd64;
  if (art && *art) {
    const auto& a = **art;
    // The address tied to one version is preferred; url serves only when that is blank.
    std::string url(base::TrimSpace(a.versionedUrl));
    if (url.empty()) url = std::string(base::TrimSpace(a.url));
    if (auto v = validateDownloadURL(url); !v) return fail(v.error());
    std::string digest = lower(std::string(base::TrimSpace(a.sha256)));
    if (!isHex64(digest)) {
      return fail(Error(ErrInvalidManifest).WrapAs("invalid release manifest: invalid sha256 " + Quote(a.sha256)));
    }
    info.downloadUrl = url;
    info.sha256 = digest;
  }
  info.updateAvailable =
      !info.downloadUrl.empty() && !info.sha256.empty() && IsNewer(info.currentVersion, info.latestVersion);
  if (info.updateAvailable) {
    info.majorUpdate = IsMajorUpgrade(info.currentVersion, info.latestVersion);
    // A blocked install does not hide the update. It is still reported as available, with the
    // reason it cannot be installed in place.
    if (installer) {
      auto [ok, reason] = installer->Preflight(info.currentVersion, info.latestVersion);
      info.canInstallInPlace = ok;
      info.installBlockedReason = reason;
    } else {
      info.installBlockedReason = kReasonUnavailable;
    }
  }
  return info;
}

// Hashes the bytes as they are written, so the file need not be read a second time. Nothing is
// committed unless the status is 200 and the digest matches.
Result<> Service::downloadVerified(const Context& ctx, const std::string& url, const fs::path& target,
                                   const std::string& expected) {
  // The archive goes to a temporary file beside the target, which takes
  // the target's place only once its digest matched.
  auto file = base::AtomicFileWriter::Create(target);
  if (!file) return Errorf("opening temporary archive file: {}", file.error().Message());
  base::Sha256Hasher hash;
  std::size_t written = 0;
  std::optional<Error> writeFailed;
  platform::HttpRequest req;
  req.url = url;
  // A large release on a slow line must not hit an overall limit: give up
  // only when the connection stalls, within a generous cap.
  req.timeout = std::chrono::hours(2);
  req.connectTimeout = std::chrono::seconds(30);
  req.lowSpeedBytes = 1024;
  req.lowSpeedTime = std::chrono::seconds(60);
  int status = 0;
  req.onData = [&](std::string_view chunk) -> Result<> {
    // Bytes past the cap are dropped without an error. The digest then covers only the first 512
    // MiB and will not match that of a longer archive.
    if (written >= kArchiveCap) return {};
    chunk = chunk.substr(0, std::min(chunk.size(), kArchiveCap - written));
    hash.Update(chunk);
    if (auto w = file->Write(chunk); !w) {
      writeFailed = w.error();
      return w;
    }
    written += chunk.size();
    return {};
  };
  auto client = Client ? Client : platform::NewHttpClient();
  auto resp = client->Do(ctx, req);
  // Must come before the test of resp: a failed write also aborts the transfer, and that error
  // would hide the disk's own.
  if (writeFailed) return writeFailed->Wrap("writing update archive");
  if (!resp) return redactedURLs(resp.error().Wrap("downloading update archive"));
  status = resp->status;
  if (status != 200) return Errorf("update archive download returned HTTP {}", status);
  const std::string got = hash.HexDigest();
  if (got != lower(expected)) return Errorf(ErrDigestMismatch, "got {}, want {}", got, expected);
  TRY_WRAP("storing verified update archive", file->Commit(0600));
  return {};
}

// Runs Check afresh instead of taking an earlier result, so address, digest and version come from
// one signed manifest.
Result<UpdateDownloadResult> Service::DownloadAndStage(const Context& ctx) {
  auto info = TRY(Check(ctx));
  if (!info.updateAvailable || info.downloadUrl.empty() || info.sha256.empty()) {
    return Error("no app update is available");
  }
  auto cache = CacheDir ? CacheDir() : base::UserCacheDir();
  if (!cache) return cache.error().Wrap("resolving user cache dir");
  // An empty cache path would make the folder below relative to the working directory.
  if (std::string(base::TrimSpace(cache->string())).empty()) return Error("resolving user cache dir");
  auto name = TRY(archiveFilenameFromURL(info.downloadUrl));
  fs::path dir = *cache / "zariva-zedizedu" / "updates" / sanitizeVersionSegment(info.latestVersion);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Errorf("creating update cache dir: {}", ec.message());
  fs::permissions(dir, fs::perms::owner_all, ec);
  fs::path target = dir / name;
  bool cached = false;
  // A file from an earlier run is reused only after its digest is computed again. A damaged or
  // unreadable one is downloaded anew.
  if (fs::is_regular_file(target, ec)) {
    auto match = verifyFileSHA256(target, info.sha256);
    cached = match && *match;
  }
  if (!cached) TRY(downloadVerified(ctx, info.downloadUrl, target, info.sha256));
  return UpdateDownloadResult{info.latestVersion, target.string(), info.sha256};
}

Result<InstallResult> Service::Install(const Context& ctx) {
  if (!installer)
    return Error(ErrInAppUpdateUnavailable).WrapAs(std::string("in-app update unavailable: ") + kReasonUnavailable);
  auto staged = TRY(DownloadAndStage(ctx));
  // The installer repeats Preflight, so a major upgrade or an unwritable folder is refused here
  // even if the caller ignored what Check reported.
  auto target = TRY(installer->Install(ctx, staged.stagedPath, running(), staged.version));
  return InstallResult{staged.version, target.string(), false};
}

Result<> Service::Relaunch(const fs::path& target) {
  if (!installer)
    return Error(ErrInAppUpdateUnavailable).WrapAs(std::string("in-app update unavailable: ") + kReasonUnavailable);
  return installer->Relaunch(target);
}

void Service::CleanupAfterUpdate() {
  if (!installer) return;
  auto cache = CacheDir ? CacheDir() : base::UserCacheDir();
  // If the cache folder is unknown, an empty path is passed: the cache cleanup is skipped, but the
  // install folder is still cleaned.
  installer->CleanupLeftovers(cache ? *cache : fs::path(), running());
}

// The flag goes from 0 to 1 in one atomic step, so of two simultaneous calls one proceeds and the
// other gets the error. Plain Install does not take the flag.
Result<InstallResult> Service::InstallAndRestart(const Context& ctx, const std::function<void()>& quitSoon) {
  int expected = 0;
  if (!updateInstalling_.compare_exchange_strong(expected, 1)) return Error("an update is already being installed");
  // Clears the flag on every way out, so a failed attempt can be retried.
  struct Reset {
    std::atomic<int>& f;
    ~Reset() { f = 0; }
  } reset{updateInstalling_};
  auto result = TRY(Install(ctx));
  // By now the binary has been replaced and is not rolled back, so the error says that the update
  // is installed and only the restart is missing.
  if (auto r = Relaunch(result.target); !r) {
    return r.error().Wrap(fmt::format(
        "zedizedu {} is installed, but restarting failed; quit and reopen Zedizedu to finish", result.version));
  }
  result.restarting = true;
  // Called only once the new copy is running, because that copy waits for this process to exit and
  // gives up after 20 seconds.
  if (quitSoon) quitSoon();
  return result;
}

}  // namespace zz::updater
