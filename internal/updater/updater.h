#pragma once
// The self-updater: the release manifest, version order, a verified download
// into the update cache, the in-place install of the Linux archive, the
// relaunch and the clean-up after an update.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "platform/http_client.h"

namespace zz::updater {

namespace fs = std::filesystem;

inline constexpr Sentinel ErrInvalidManifest{"invalid release manifest"};
inline constexpr Sentinel ErrInAppUpdateUnavailable{"in-app update unavailable"};
inline constexpr Sentinel ErrDigestMismatch{"downloaded update archive SHA-256 does not match manifest"};
inline constexpr Sentinel ErrUnsignedManifest{"release manifest is not signed by the release key"};

inline constexpr const char* kReasonUnavailable = "In-app updates aren't available on this platform yet.";
inline constexpr const char* kReasonNoTarget =
    "Zedizedu couldn't find where it is installed, so this update needs a download.";
inline constexpr const char* kReasonMajor = "This is a new major version, so it needs a fresh download.";
inline constexpr const char* kReasonNotWritable =
    "Zedizedu is installed in a folder it can't write to, so this update needs a download.";

struct PlatformArtifact {
  std::string sha256;
  std::string url;
  std::string versionedUrl;
};

struct Manifest {
  std::string version;
  std::string publishedAt;
  std::optional<PlatformArtifact> macosUniversal;
  std::optional<PlatformArtifact> windowsAmd64;
  std::optional<PlatformArtifact> linuxAmd64;
  std::string signature;  // base64 Ed25519 over SigningText()
  // The text the release key signs: every field above but the signature, one
  // "name<TAB>value" line each, in a fixed order.
  std::string SigningText() const;
};
Result<Manifest> ParseManifest(std::string_view body);

struct UpdateInfo {
  std::string currentVersion, latestVersion;
  bool updateAvailable = false;
  std::string downloadUrl, releasePageUrl, sha256, publishedAt;
  bool majorUpdate = false;
  bool canInstallInPlace = false;
  std::string installBlockedReason;
};
void to_json(Json& j, const UpdateInfo& u);

struct UpdateDownloadResult {
  std::string version, stagedPath, sha256;
};
void to_json(Json& j, const UpdateDownloadResult& r);

struct InstallResult {
  std::string version, target;
  bool restarting = false;
};
void to_json(Json& j, const InstallResult& r);

struct Semver {
  long long major = 0, minor = 0, patch = 0;
  std::string prerelease;
};
std::optional<Semver> parseSemver(std::string_view text);
int compareSemver(const Semver& a, const Semver& b);
int comparePrerelease(std::string_view a, std::string_view b);
bool IsNewer(std::string_view running, std::string_view latest);
bool IsMajorUpgrade(std::string_view running, std::string_view latest);
std::string sanitizeVersionSegment(std::string_view version);
Result<std::string> archiveFilenameFromURL(const std::string& url);
Result<bool> verifyFileSHA256(const fs::path& p, std::string_view expected);
void cleanupUpdateCache(const fs::path& cacheDir, std::string_view runningVersion);
bool hasDigitSuffix(std::string_view s);

// Checks a base64 Ed25519 signature over text with a base64 public key.
bool verifyEd25519(std::string_view publicKeyB64, std::string_view text, std::string_view signatureB64);

class Installer {
 public:
  static std::shared_ptr<Installer> NewInstaller();

  std::string TargetOS = "linux";
  std::function<Result<fs::path>()> Executable;
  std::function<Result<>(const fs::path& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv)>
      Start;
  int PID = 0;

  // (allowed, reason for the user when not).
  std::pair<bool, std::string> Preflight(std::string_view running, std::string_view latest);
  Result<fs::path> Install(const Context& ctx, const fs::path& staged, std::string_view running,
                           std::string_view latest);
  Result<> Relaunch(const fs::path& target);
  void CleanupLeftovers(const fs::path& cacheDir, std::string_view running);

 private:
  std::optional<fs::path> target(std::string& reason);
  Result<> installLinux(const Context& ctx, const fs::path& staged, const fs::path& target);
};

class Service {
 public:
  static std::shared_ptr<Service> NewService();

  std::shared_ptr<platform::HttpClient> Client;
  std::string ManifestURL;
  std::string ReleasePageURL;
  std::function<std::string()> CurrentVersion;
  std::string TargetOS = "linux";
  std::function<Result<fs::path>()> CacheDir;
  bool AllowLoopback = false;
  std::shared_ptr<Installer> installer;
  // Base64 Ed25519 public key of the release key; a manifest must be signed
  // by it. Empty: no manifest verifies.
  std::string ReleasePublicKey;

  Result<UpdateInfo> Check(const Context& ctx, UpdateInfo* partial = nullptr);
  Result<UpdateDownloadResult> DownloadAndStage(const Context& ctx);
  Result<InstallResult> Install(const Context& ctx);
  Result<> Relaunch(const fs::path& target);
  void CleanupAfterUpdate();

  // The whole install-and-restart road behind one single-flight flag: install,
  // relaunch, then quitSoon() (the caller arranges the quit 400 ms later).
  Result<InstallResult> InstallAndRestart(const Context& ctx, const std::function<void()>& quitSoon);

  Result<> validateDownloadURL(const std::string& url) const;

 private:
  Result<Manifest> fetchManifest(const Context& ctx);
  Result<> downloadVerified(const Context& ctx, const std::string& url, const fs::path& target,
                            const std::string& expected);
  std::string running() const { return CurrentVersion ? CurrentVersion() : "dev"; }
  std::atomic<int> updateInstalling_{0};
};

// First step of the program: waits up to 20 s for the copy named by
// ZEDIZEDU_UPDATE_WAIT_PID to end, and removes the variable.
void WaitForPreviousInstance();
// Waits until the process ends (through a pidfd) or the limit passes.
void waitForExit(int pid, std::chrono::milliseconds limit);

}  // namespace zz::updater
