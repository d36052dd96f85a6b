#pragma once
// The recordings folder: native capture of a meeting's audio into an M4A
// file there, deleting recordings, and pruning old ones; and the decoder
// that turns a recording into 16 kHz mono samples for transcription.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/audio_decoder.h"

namespace zz::applog {
class Logger;
}

namespace zz::meetingaudio {

inline constexpr Sentinel ErrCaptureUnsupported{"native meeting capture is not supported on this platform"};

// Recordings older than this are removed at start-up.
inline constexpr std::chrono::hours kRecordingMaxAge{720};

// "granted", "denied", "undetermined", … as the platform reports them.
using PermissionState = std::string;

struct Permissions {
  bool supported = false;
  PermissionState mic = "undetermined";
  PermissionState screen = "undetermined";
};
void to_json(Json& j, const Permissions& p);

// What the platform offers for capture. Tests supply their own.
struct PlatformOps {
  std::function<bool()> supported;
  // Begins recording the meeting's audio into an M4A file at the path.
  std::function<Result<>(const std::filesystem::path&)> start;
  // Finishes and closes that file.
  std::function<Result<>()> stop;
  std::function<meetingaudio::Permissions()> permissions;
  std::function<void()> requestPermissions;
};

// This platform's capture: none here, so capture is unsupported and start
// and stop fail with ErrCaptureUnsupported.
PlatformOps NativeCapture();

using Decoder = platform::AudioDecoder;
// The platform decoder (FFmpeg's libraries).
std::shared_ptr<Decoder> NewDecoder();

using SystemClock = std::function<std::chrono::system_clock::time_point()>;

struct PruneResult {
  std::vector<std::string> removed;  // folder joined with each name
  std::optional<Error> err;          // every failure, one line each
};

class Service {
 public:
  Service(std::filesystem::path dir, SystemClock now, PlatformOps ops);

  const std::filesystem::path& Dir() const { return dir_; }
  bool Supported() const;
  meetingaudio::Permissions Permissions() const;
  void RequestPermissions();

  // The new recording's absolute path.
  Result<std::string> Start();
  // The finished recording's path; a capture that left no audio is an
  // error and leaves no empty file.
  Result<std::string> Stop();
  bool Recording() const;

  // Only a regular file directly inside the folder, and not the running
  // capture's.
  Result<> DeleteRecording(const std::string& path);
  // Removes regular files modified more than maxAge ago, whatever their
  // name, except the running capture's; goes on past failures.
  PruneResult PruneOldRecordings(std::chrono::nanoseconds maxAge);

 private:
  Result<std::filesystem::path> recordingPath(const std::string& path) const;

  const std::filesystem::path dir_;
  const SystemClock now_;
  const PlatformOps ops_;
  // Held for the whole of Start, Stop, DeleteRecording, PruneOldRecordings
  // and Recording, native calls included. Leaf lock.
  mutable std::mutex mu_;
  bool recording_ = false;
  std::string path_;
};

// The absolute, cleaned form of a path; the cleaned input when no absolute
// form can be made; empty for empty input.
std::string absPath(const std::string& path);

// The start-up prune: 30 days, its outcome logged ("failed to prune old
// meeting recordings", "pruned old meeting recordings").
void pruneAndLog(Service& service, applog::Logger& log);

}  // namespace zz::meetingaudio
