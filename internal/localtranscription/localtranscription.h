#pragma once
// The managed local speech-to-text server: whisper.cpp's whisper-server,
// downloaded and verified against digests pinned in the build, run on
// loopback on a free port behind a random request token, with an OpenAI-
// form transcription route the cloud path talks to as to any endpoint.
//
// Builds of the server exist only for macOS; elsewhere the service answers
// but never installs or starts anything.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/url.h"
#include "platform/http_client.h"

namespace zz::localtranscription {

namespace fs = std::filesystem;

using ModelSize = std::string;

struct ModelInfo {
  ModelSize size;
  std::string fileName;
  std::string label;
  std::int64_t approxBytes = 0;
  std::string description;
};
void to_json(Json& j, const ModelInfo& m);

// The models in their canonical order.
const std::vector<ModelInfo>& Models();
const ModelInfo* FindModel(std::string_view size);

inline constexpr Sentinel ErrInsecureDownloadURL{"asset downloads must use https"};
inline constexpr Sentinel ErrTooManyDownloadRedirects{"download redirect to an untrusted host or scheme was refused"};
inline constexpr Sentinel ErrNoPinnedChecksum{"no pinned checksum for this asset yet"};
inline constexpr Sentinel ErrChecksumMismatch{"downloaded file failed checksum verification"};
inline constexpr Sentinel ErrDownloadTooLarge{"download exceeded the maximum size allowed for this asset"};
inline constexpr Sentinel ErrNoDownloadLimit{"refusing to download without a maximum size"};

inline constexpr std::int64_t kMaxBinaryBytes = 268435456;  // 256 MiB

// (bytes written so far, declared total or -1).
using ProgressFunc = std::function<void(std::int64_t, std::int64_t)>;

// What the build pins: digests (SHA-256, 64 lowercase hexadecimal digits),
// the model repository and revision, the download gateway. The product uses
// BuildPins(); tests pin their own.
struct Pins {
  std::string platformKey;                           // "darwin/arm64", "linux/amd64", …
  std::map<std::string, std::string> binaryDigests;  // platform key → digest
  std::map<ModelSize, std::string> modelDigests;
  std::string modelRepository;
  std::string modelRevision;
  std::string defaultGateway;  // used when BINARY_GATEWAY_URL is empty
  std::string releaseBaseURL;  // the maker's release assets, used without a gateway
};
Pins BuildPins();
// This build's operating system and processor, "linux/amd64".
std::string RunningPlatformKey();

// The program's URL for a platform key (darwin only; empty elsewhere).
std::string binaryDownloadURL(const Pins& pins, std::string_view platformKey);
std::string modelDownloadURL(const Pins& pins, const ModelInfo& model);

// The client and trust of downloads (one per process).
struct DownloadClient {
  std::shared_ptr<platform::HttpClient> http;
  std::string caFile;  // tests: the test authority; empty: the system's
};

// Accepts https, and plain http only to this computer.
Result<base::URL> requireSecureDownloadURL(std::string_view raw);
bool isLocalhostHost(std::string_view host);

// Fetches url into dest only when the body's SHA-256 equals digest and it
// stays within maxBytes; dest is untouched otherwise. Progress is reported
// at most ten times a second, plus once when the body is complete, and
// never after a failure. dirMode is that of a folder it creates.
Result<> downloadVerified(const Context& ctx, const DownloadClient& client, const std::string& url,
                          const fs::path& dest, const std::string& digest, std::int64_t maxBytes,
                          const ProgressFunc& progress, unsigned dirMode = 0755);

// The file's SHA-256 against the pinned digest.
Result<> verifyFileChecksum(const fs::path& path, const std::string& digest);
// The same from an open descriptor (read from its start); name is for the
// messages.
Result<> verifyDescriptorChecksum(int fd, const std::string& name, const std::string& digest);

// The settings value that selects the managed server.
inline constexpr std::string_view kManagedEndpoint = "local://on-device";

// True only for http://127.0.0.1:<32768-65535>/v1 exactly: the form of a
// managed server's address that older settings saved, which the settings
// load replaces by kManagedEndpoint (when no transcription model is set).
bool isAppWrittenEphemeralLoopbackURL(std::string_view url);
// Whether anything answers HTTP at the URL within 300 ms (any status, a
// redirect included; redirects are not followed). It does not check that
// the host is on loopback: callers do that first.
bool isReachableLoopbackURL(std::string_view url);

// The log's tail for a start-up error: ": a | b | c (log: <path>)".
std::string startupLogHint(const fs::path& logPath);

// A started server process.
class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;
  virtual Result<> Kill() = 0;
  // Ends when the process has ended; a handle without it counts as not
  // running.
  virtual std::optional<Context> Exited() const { return std::nullopt; }
  virtual int Pid() const { return 0; }
};

// The operations a start uses; tests replace any of them.
struct Operations {
  // Starts the program from its open descriptor with these arguments, its
  // output to logFd.
  std::function<Result<std::shared_ptr<ProcessHandle>>(int programFd, const std::vector<std::string>& args, int logFd)>
      launch;
  // Succeeds once the URL answers 200; fails when the context ends.
  std::function<Result<>(const Context& ctx, const std::string& url)> checkHealth;
  // Checks the open program file against its pinned digest.
  std::function<Result<>(int programFd)> verifyBinary;
  std::function<Result<>(const ModelSize& size)> verifyModel;
  std::function<Result<std::string>()> newToken;
  // Succeeds when every socket listening on 127.0.0.1:port is the child's.
  std::function<Result<>(const ProcessHandle& child, int port)> checkListener;
};

// Succeeds when every socket that listens where 127.0.0.1:port reaches
// belongs to the process, and there is one.
Result<> ownsLoopbackListener(int pid, int port);

struct ServiceOptions {
  Pins pins = BuildPins();
  DownloadClient downloads;  // empty http: a new client
  std::chrono::milliseconds healthTimeout{60000};
};

struct ModelState {
  bool installed = false;
  fs::path path;
};

class Service : public std::enable_shared_from_this<Service> {
 public:
  // The folders under <configDir>/whisper; nothing is created yet. The
  // model is the one chosen last (remembered in the folder), else the first
  // installed one, else "base".
  static std::shared_ptr<Service> NewService(const fs::path& configDir, ServiceOptions options = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The model of the next start (callers check the name); remembered.
  void SetModel(const ModelSize& size);
  ModelSize Model() const;
  bool IsRunning() const;
  std::string BaseURL() const;

  // Makes sure one verified server runs; its base URL
  // "http://127.0.0.1:<port>/<token>/v1". Concurrent calls share one launch.
  Result<std::string> Start(const Context& ctx);
  // Never fails; a launch in progress is discarded when it returns.
  Result<> Stop();

  Result<ModelState> ModelStatus(const ModelSize& size) const;
  bool IsBinaryInstalled() const;
  // Installed and matching its digest; cached by size and modification time.
  bool IsBinaryVerified();
  Result<> InstallModel(const Context& ctx, const ModelSize& size, const ProgressFunc& progress);
  Result<> InstallBinary(const Context& ctx, const ProgressFunc& progress);

  const std::string& PlatformKey() const { return pins_.platformKey; }
  // The platform has a program URL and a pinned program digest.
  bool PlatformSupported() const;
  // The models with a pinned digest, in table order.
  std::vector<ModelInfo> PinnedModels() const;

  fs::path BinaryPath() const { return binDir_ / "whisper-server"; }
  fs::path LogPath() const { return logsDir_ / "whisper-server.log"; }

  // Replaces the start's operations (tests); call before any start.
  Operations& Ops() { return ops_; }

 private:
  Service(const fs::path& configDir, ServiceOptions options);

  struct Launched {
    std::string baseURL;
    std::shared_ptr<ProcessHandle> proc;
    int logFd = -1;
  };
  Result<Launched> doStart(const Context& ctx, const ModelSize& model);
  Result<int> openLogFile();
  void watchExit(std::shared_ptr<ProcessHandle> proc);
  std::string binaryDigest() const;
  Result<> verifyInstalledBinary(int fd);
  Result<> verifyInstalledModel(const ModelSize& size);

  const Pins pins_;
  DownloadClient downloads_;
  const std::chrono::milliseconds healthTimeout_;
  const fs::path whisperDir_, binDir_, modelsDir_, logsDir_;
  Operations ops_;

  // Guards every field below down to model_; held only for short reads and
  // writes, never during a launch, a health wait or a download. Taken
  // before verifyMu_ is never taken while it is held.
  mutable std::mutex mu_;
  enum class State { kStopped, kStarting, kRunning };
  State state_ = State::kStopped;
  std::string baseURL_;
  std::optional<Error> startErr_;
  struct StartSignal;
  std::shared_ptr<StartSignal> startCh_;  // fired when the start in progress has finished
  std::shared_ptr<ProcessHandle> proc_;
  int logFd_ = -1;
  std::uint64_t startGen_ = 0;
  ModelSize model_;

  // The verification cache of the program file. Leaf lock.
  std::mutex verifyMu_;
  bool verifyValid_ = false;
  std::string verifyPath_;
  std::int64_t verifySize_ = 0;
  std::int64_t verifyModNs_ = 0;
};

}  // namespace zz::localtranscription
