// Verified downloads of the server program and its models, and the checks
// of installed files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/fs.h"
#include "base/text.h"
#include "base/url.h"
#include "internal/applog/applog.h"
#include "internal/localtranscription/localtranscription.h"

namespace zz::localtranscription {

namespace {

// Largest piece written and hashed in one step; the size limit and the progress reports work at
// this grain.
constexpr std::size_t kPiece = 32768;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

std::string baseName(const fs::path& p) { return p.filename().string(); }

// Puts the asset's name in front of the cause, as in "ggml-base.bin: no pinned checksum for this
// asset yet".
Error named(const std::string& name, const Error& cause) { return cause.Wrap(name); }

}  // namespace

void to_json(Json& j, const ModelInfo& m) {
  j = Json{{"size", m.size},
           {"fileName", m.fileName},
           {"label", m.label},
           {"approxBytes", m.approxBytes},
           {"description", m.description}};
}

// The list is a static that is built once, so the pointers FindModel returns into it stay valid. A
// model's size is also its key in the pinned digests, and approxBytes sets the download limit in
// InstallModel, so a change here reaches both.
const std::vector<ModelInfo>& Models() {
  static const std::vector<ModelInfo> kModels = {
      {"base", "ggml-base.bin", "Base", 148000000,
       "Fastest setup, lowest accuracy. Good for quick notes and short recordings."},
      {"small", "ggml-small.bin", "Small", 500000000, "Balanced speed and accuracy for everyday meetings."},
      {"large-v3-turbo", "ggml-large-v3-turbo.bin", "Large v3 Turbo", 1600000000,
       "Best accuracy, still realtime-capable on Apple Silicon."},
  };
  return kModels;
}

const ModelInfo* FindModel(std::string_view size) {
  for (const auto& m : Models()) {
    if (m.size == size) return &m;
  }
  return nullptr;
}

// The key, such as "darwin/arm64", has to match the spelling used in BuildPins and
// binaryDownloadURL. An "unknown" architecture matches no entry there, which makes the platform
// unsupported.
std::string RunningPlatformKey() {
#if defined(__APPLE__)
  std::string os = "darwin";
#elif defined(_WIN32)
  std::string os = "windows";
#else
  std::string os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  return os + "/amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return os + "/arm64";
#else
  return os + "/unknown";
#endif
}

Pins BuildPins() {
  Pins p;
  p.platformKey = RunningPlatformKey();
  // An empty digest adds no entry, so an asset without a pin looks the same as one that was not
  // listed.
  auto put = [](auto& map, const std::string& key, const char* digest) {
    if (*digest) map[key] = digest;
  };
  put(p.binaryDigests, "darwin/amd64", ZZ_WHISPER_SERVER_SHA256_DARWIN_AMD64);
  put(p.binaryDigests, "darwin/arm64", ZZ_WHISPER_SERVER_SHA256_DARWIN_ARM64);
  put(p.modelDigests, "base", ZZ_WHISPER_MODEL_SHA256_BASE);
  put(p.modelDigests, "small", ZZ_WHISPER_MODEL_SHA256_SMALL);
  put(p.modelDigests, "large-v3-turbo", ZZ_WHISPER_MODEL_SHA256_LARGE_V3_TURBO);
  p.modelRepository = ZZ_WHISPER_MODEL_REPOSITORY;
  p.modelRevision = ZZ_WHISPER_MODEL_REVISION;
  p.defaultGateway = ZZ_DEFAULT_BINARY_GATEWAY_URL;
  p.releaseBaseURL = ZZ_WHISPER_SERVER_RELEASE_URL;
  return p;
}

// Picks the first address that is set: the BINARY_GATEWAY_URL variable, then the default gateway,
// then the release address. An empty result means there is nowhere to download from. For
// "darwin/arm64" a gateway is asked for /whisper-server/darwin-arm64, the release address for
// /whisper-server-v2/whisper-server-darwin-arm64.
std::string binaryDownloadURL(const Pins& pins, std::string_view platformKey) {
  std::string asset;
  if (platformKey == "darwin/amd64") asset = "darwin-amd64";
  if (platformKey == "darwin/arm64") asset = "darwin-arm64";
  if (asset.empty()) return {};
  const char* env = std::getenv("BINARY_GATEWAY_URL");
  // A variable that is set but empty counts as unset. It is read on each call, so a change takes
  // effect without a new Service.
  std::string gateway = env && *env ? env : pins.defaultGateway;
  if (!gateway.empty()) return gateway + "/whisper-server/" + asset;
  if (pins.releaseBaseURL.empty()) return {};
  return pins.releaseBaseURL + "/whisper-server-v2/whisper-server-" + asset;
}

// The revision is part of the path, so it and the pinned model digests have to change together: a
// file with other bytes fails the checksum.
std::string modelDownloadURL(const Pins& pins, const ModelInfo& model) {
  return pins.modelRepository + "/resolve/" + pins.modelRevision + "/" + model.fileName;
}

// One trailing dot, the root of a full DNS name, is dropped before the check, so "LOCALHOST."
// counts as this computer. A lone "." becomes empty and is refused.
bool isLocalhostHost(std::string_view host) {
  std::string h = base::AsciiLower(host);
  if (base::HasSuffix(h, ".")) h.pop_back();
  if (h.empty()) return false;
  return base::IsLoopbackHostname(h);
}

// Applied to the first address and again to each redirect target. Plain http passes just for a
// loopback host, and each refusal carries ErrInsecureDownloadURL so that callers can test for it.
Result<base::URL> requireSecureDownloadURL(std::string_view raw) {
  auto u = base::ParseURL(base::TrimSpace(raw));
  if (!u) return Error::Because(ErrInsecureDownloadURL, "unparseable download URL");
  std::string host = u->Hostname();
  if (host.empty()) {
    return Error::Because(ErrInsecureDownloadURL, "download URL has no host");
  }
  if (u->scheme == "https") return u;
  if (u->scheme == "http" && isLocalhostHost(host)) return u;
  return Errorf(ErrInsecureDownloadURL, "refusing {}://{}", u->scheme, host);
}

namespace {

// Hashes and writes each piece of the body, within the limit; reports
// progress at most ten times a second.
class CappedWriter {
 public:
  // The file and the progress function are held by reference and pointer, so both must outlive the
  // writer. A total of -1 means that no length was declared; it is handed on to the progress
  // function as it is.
  CappedWriter(base::AtomicFileWriter& out, std::string name, std::int64_t limit, std::int64_t total,
               const ProgressFunc* progress)
      : out_(out), name_(std::move(name)), limit_(limit), total_(total), progress_(progress) {}

  Result<> Write(std::string_view piece) {
    while (!piece.empty()) {
      std::string_view part = piece.substr(0, kPiece);
      piece.remove_prefix(part.size());
      // Checked before the write, so no byte past the limit reaches the file or the hash. With a
      // limit of 100000 and a body of 100001 bytes passed in one call, three pieces make 98304,
      // and the last piece of 1697 is refused whole.
      if (written_ + static_cast<std::int64_t>(part.size()) > limit_) {
        return Error::Tagged(ErrDownloadTooLarge,
                             fmt::format("{}: {} (limit {} bytes)", name_, ErrDownloadTooLarge.text, limit_));
      }
      TRY_WRAP("failed to write download", out_.Write(part));
      // Hashed after the write has succeeded, so the digest covers the same bytes in the same
      // order as the file.
      hash_.Update(part);
      written_ += static_cast<std::int64_t>(part.size());
      auto now = std::chrono::steady_clock::now();
      // The starting value of -1 lets the first piece report at once; later ones wait until 100 ms
      // have passed since the last report.
      if (progress_ && *progress_ && (reported_ < 0 || now - lastReport_ >= kProgressEvery)) report(now);
    }
    return {};
  }
  // The last report, once the body is complete.
  void Finish() {
    // Skipped when the last piece has already reported the final count. An empty body still gets
    // one report, because -1 differs from 0.
    if (progress_ && *progress_ && reported_ != written_) report(std::chrono::steady_clock::now());
  }
  std::string HexDigest() { return hash_.HexDigest(); }

 private:
  void report(std::chrono::steady_clock::time_point now) {
    lastReport_ = now;
    reported_ = written_;
    (*progress_)(written_, total_);
  }

  base::AtomicFileWriter& out_;
  std::string name_;
  std::int64_t limit_, total_;
  const ProgressFunc* progress_;
  std::int64_t written_ = 0;
  std::int64_t reported_ = -1;
  std::chrono::steady_clock::time_point lastReport_;
  base::Sha256Hasher hash_;
};

Error mismatch(const std::string& name, const std::string& want, const std::string& got) {
  return Error::Tagged(ErrChecksumMismatch,
                       fmt::format("{}: {} (want {}, got {})", name, ErrChecksumMismatch.text, want, got));
}

}  // namespace

// Fetches url into dest, which changes only if the whole body matches digest. Missing pins or
// limits are refused before disk or network is touched. During the request onHeaders opens the
// temporary file and onData feeds it through CappedWriter; after it, the outcome is sorted into
// our own refusal, a transport error, a bad status, a wrong digest or a commit.
Result<> downloadVerified(const Context& ctx, const DownloadClient& client, const std::string& url,
                          const fs::path& dest, const std::string& digest, std::int64_t maxBytes,
                          const ProgressFunc& progress, unsigned dirMode) {
  const std::string name = baseName(dest);
  if (digest.empty()) return named(name, ErrNoPinnedChecksum);
  if (maxBytes <= 0) return named(name, ErrNoDownloadLimit);
  TRY_WRAP("failed to create destination directory", base::mkdirAll(dest.parent_path(), dirMode));
  if (auto u = requireSecureDownloadURL(url); !u) return named(name, u.error());

  platform::HttpRequest req;
  // Trimmed in the same way as inside requireSecureDownloadURL, so the address fetched is the one
  // that was checked.
  req.url = std::string(base::TrimSpace(url));
  req.timeout = std::chrono::milliseconds(0);  // large files take what they take
  req.connectTimeout = std::chrono::seconds(30);
  // A peer that sends nothing for a minute (no headers, a stalled body).
  req.lowSpeedBytes = 1;
  req.lowSpeedTime = std::chrono::seconds(60);
  req.caFile = client.caFile;
  // The client's own cap stays at 0 because the size is enforced below, by onHeaders for a
  // declared length and by CappedWriter for the bytes that arrive.
  req.maxResponseBytes = 0;
  req.maxErrorBodyBytes = 4096;
  // Every hop is checked here; the chain's own count decides.
  req.maxRedirects = 64;
  // Counts the first request too. Nine redirects bring it to 10, and the tenth is refused, well
  // before the client's own 64 could matter.
  int requests = 1;
  req.checkRedirect = [&requests](const std::string&, const std::string& next) -> Result<> {
    if (requests >= 10) {
      return Errorf(ErrTooManyDownloadRedirects, "stopped after {} redirects", requests);
    }
    TRY(requireSecureDownloadURL(next));
    ++requests;
    return {};
  };

  std::optional<Error> failure;  // our own refusal, returned as it is
  // The body goes to a temporary file beside dest, which replaces dest
  // only once its digest matched; any other end removes it.
  std::optional<base::AtomicFileWriter> file;
  // Holds a reference to the file above, so it is declared after it and destroyed before it. Its
  // presence also records that a 200 reply was accepted, which the code after the request relies
  // on.
  std::optional<CappedWriter> writer;
  std::int64_t total = -1;
  req.onHeaders = [&](int status, const platform::Headers& headers) -> Result<> {
    // Other statuses open no file; their body is dropped in onData and the status is reported
    // after the request.
    if (status != 200) return {};
    for (const auto& [k, v] : headers) {
      if (base::AsciiLower(k) == "content-length") total = std::atoll(v.c_str());
    }
    // A declared length over the limit ends the transfer before a temporary file exists. Without a
    // declared length total stays -1 and passes here, leaving the limit to the writer.
    if (total > maxBytes) {
      failure = Error::Tagged(ErrDownloadTooLarge, fmt::format("{}: {} (origin declared {} bytes, limit {})", name,
                                                               ErrDownloadTooLarge.text, total, maxBytes));
      return *failure;
    }
    auto created = base::AtomicFileWriter::Create(dest);
    if (!created) {
      failure = created.error().Wrap("failed to create temp file");
      return *failure;
    }
    file.emplace(std::move(*created));
    // Made after the file has reached its final place in the optional, since the writer keeps a
    // reference to it.
    writer.emplace(*file, name, maxBytes, total, &progress);
    return {};
  };
  req.onData = [&](std::string_view chunk) -> Result<> {
    if (!writer) return {};  // a body of another status
    auto w = writer->Write(chunk);
    if (!w) failure = w.error();
    return w;
  };
  auto resp = client.http->Do(ctx, req);
  // Comes before the look at resp, so the caller gets the tag and text of our refusal and not the
  // error of the transfer it broke off.
  if (failure) return *failure;
  if (!resp) {
    // With a writer the headers had arrived and the body broke off; without one the request failed
    // earlier, and the message names the address instead.
    if (writer) return resp.error().Wrap("failed reading download");
    return resp.error().Wrap(fmt::format("failed to download {}", base::RedactURL(req.url)));
  }
  if (resp->status != 200 || !writer)
    return Errorf("bad status downloading {}: {}", base::RedactURL(req.url), resp->status);
  // The last report comes before the digest is compared, so full progress does not mean that the
  // file was accepted.
  writer->Finish();
  std::string got = writer->HexDigest();
  // Compared as text, so a pin must be written in the lower-case hex that HexDigest gives.
  if (got != digest) return mismatch(name, digest, got);
  // The file lands without the execute bit; InstallBinary adds it afterwards for the program.
  TRY_WRAP("failed to move downloaded file into place", file->Commit(0600));
  return {};
}

// Reads with pread at its own offset, so hashing starts at the first byte wherever the descriptor
// stands and leaves its position alone. The caller keeps the descriptor and closes it.
Result<> verifyDescriptorChecksum(int fd, const std::string& name, const std::string& digest) {
  if (digest.empty()) return named(name, ErrNoPinnedChecksum);
  base::Sha256Hasher hash;
  std::string buf(1 << 20, '\0');
  for (off_t off = 0;;) {
    ssize_t n = ::pread(fd, buf.data(), buf.size(), off);
    // An interrupted read is repeated at the same offset, since off moves on only after bytes were
    // hashed.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return base::pathError("read", name, errno).Wrap(fmt::format("failed to read {} for verification", name));
    if (n == 0) break;
    hash.Update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    off += n;
  }
  std::string got = hash.HexDigest();
  if (got != digest) return mismatch(name, digest, got);
  return {};
}

Result<> verifyFileChecksum(const fs::path& path, const std::string& digest) {
  const std::string name = baseName(path);
  // Asked before the file is opened, so a missing pin is reported even when the file is missing
  // too.
  if (digest.empty()) return named(name, ErrNoPinnedChecksum);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::pathError("open", path, errno).Wrap(fmt::format("failed to open {} for verification", name));
  auto r = verifyDescriptorChecksum(fd, name, digest);
  ::close(fd);
  return r;
}

// ---- the service's downloads and checks ------------------------------------

std::string Service::binaryDigest() const {
  auto it = pins_.binaryDigests.find(pins_.platformKey);
  return it == pins_.binaryDigests.end() ? std::string() : it->second;
}

// Needs both an address and a pin. It says nothing about whether the address is acceptable; that
// is decided when the download starts.
bool Service::PlatformSupported() const {
  return !binaryDownloadURL(pins_, pins_.platformKey).empty() && !binaryDigest().empty();
}

std::vector<ModelInfo> Service::PinnedModels() const {
  std::vector<ModelInfo> out;
  for (const auto& m : Models()) {
    auto it = pins_.modelDigests.find(m.size);
    if (it != pins_.modelDigests.end() && !it->second.empty()) out.push_back(m);
  }
  return out;
}

// Installed means just that an entry exists at the path. The content is not read here;
// verifyInstalledModel compares the digest.
Result<ModelState> Service::ModelStatus(const ModelSize& size) const {
  const ModelInfo* m = FindModel(size);
  if (!m) return Errorf("unknown model {}", Quote(size));
  ModelState st;
  st.path = modelsDir_ / m->fileName;
  struct stat sb {};
  st.installed = ::lstat(st.path.c_str(), &sb) == 0;
  return st;
}

bool Service::IsBinaryInstalled() const {
  struct stat sb {};
  return ::lstat(BinaryPath().c_str(), &sb) == 0;
}

// Works on an open descriptor, so the mode is set on the very file that was hashed, even if the
// path is replaced meanwhile. A failed chmod is logged and does not undo the successful check.
Result<> Service::verifyInstalledBinary(int fd) {
  TRY(verifyDescriptorChecksum(fd, "whisper-server", binaryDigest()));
  if (::fchmod(fd, 0700) != 0) {
    applog::Warn("localtranscription: couldn't restrict whisper-server permissions", "err",
                 base::pathError("chmod", BinaryPath(), errno));
  }
  return {};
}

Result<> Service::verifyInstalledModel(const ModelSize& size) {
  const ModelInfo* m = FindModel(size);
  if (!m) return Errorf("unknown model {}", Quote(size));
  auto it = pins_.modelDigests.find(size);
  // A model without a pin passes an empty digest on, which comes back as ErrNoPinnedChecksum.
  return verifyFileChecksum(modelsDir_ / m->fileName, it == pins_.modelDigests.end() ? "" : it->second);
}

namespace {

struct FileStamp {
  std::int64_t size = 0, modNs = 0;
};

std::optional<FileStamp> stampOf(const fs::path& p) {
  struct stat sb {};
  if (::stat(p.c_str(), &sb) != 0) return std::nullopt;
  // The time is seconds and nanoseconds joined in one number: 2 s and 5 ns give 2000000005.
  return FileStamp{static_cast<std::int64_t>(sb.st_size),
                   static_cast<std::int64_t>(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec};
}

}  // namespace

// Hashes the program only when its path, size or modification time differs from the last success.
// The order is stamp, hash, stamp again. The lock guards the cached fields and is not held while
// hashing, so simultaneous first callers may each hash the file.
bool Service::IsBinaryVerified() {
  const fs::path path = BinaryPath();
  auto before = stampOf(path);
  if (!before) return false;
  {
    std::lock_guard lock(verifyMu_);
    if (verifyValid_ && verifyPath_ == path.string() && verifySize_ == before->size && verifyModNs_ == before->modNs) {
      return true;
    }
  }
  // O_NOFOLLOW makes the open fail when the path itself is a symbolic link, and that counts as not
  // verified.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  bool ok = fd >= 0 && static_cast<bool>(ops_.verifyBinary(fd));
  if (fd >= 0) ::close(fd);
  std::lock_guard lock(verifyMu_);
  if (!ok) {
    // Drops an earlier success, so the next call hashes again.
    verifyValid_ = false;
    return false;
  }
  auto after = stampOf(path);
  // Remembered only if the file kept its stamp while it was hashed; otherwise the cache could
  // vouch for bytes that were not read.
  if (after && after->size == before->size && after->modNs == before->modNs) {
    verifyValid_ = true;
    verifyPath_ = path.string();
    verifySize_ = before->size;
    verifyModNs_ = before->modNs;
  }
  return true;
}

// The folder is closed to others first, then the download is verified and moved in, and only then
// does the program become executable.
Result<> Service::InstallBinary(const Context& ctx, const ProgressFunc& progress) {
  std::string url = binaryDownloadURL(pins_, pins_.platformKey);
  if (url.empty()) {
    return Errorf(
        "local transcription isn't available on {} yet -- the managed whisper-server build hasn't been published for "
        "this platform",
        pins_.platformKey);
  }
  // The program's folder is ours alone.
  TRY_WRAP("failed to create destination directory", base::mkdirAll(binDir_, 0700));
  // Sets the mode on a folder that was already there as well.
  if (::chmod(binDir_.c_str(), 0700) != 0) return base::pathError("chmod", binDir_, errno);
  TRY(downloadVerified(ctx, downloads_, url, BinaryPath(), binaryDigest(), kMaxBinaryBytes, progress, 0700));
  if (::chmod(BinaryPath().c_str(), 0700) != 0) return base::pathError("chmod", BinaryPath(), errno);
  return {};
}

Result<> Service::InstallModel(const Context& ctx, const ModelSize& size, const ProgressFunc& progress) {
  const ModelInfo* m = FindModel(size);
  if (!m) return Errorf("unknown model {}", Quote(size));
  auto it = pins_.modelDigests.find(size);
  // The limit is twice the approximate size, as the real size may differ: "base" with 148000000
  // may take up to 296000000 bytes.
  return downloadVerified(ctx, downloads_, modelDownloadURL(pins_, *m), modelsDir_ / m->fileName,
                          it == pins_.modelDigests.end() ? "" : it->second, 2 * m->approxBytes, progress);
}

}  // namespace zz::localtranscription
