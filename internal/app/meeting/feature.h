#pragma once
// The meeting family: the recordings folder and native capture of a
// meeting's audio, bound as the five MeetingCapture operations. Start-up
// prunes recordings older than 30 days in the background; shut-down stops a
// capture still running.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/error.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/meetingaudio/meetingaudio.h"

namespace zz::app {

class MeetingFeature : public Feature {
 public:
  // ops and now default to this platform's capture and the system clock.
  explicit MeetingFeature(Host& host, meetingaudio::PlatformOps ops = meetingaudio::NativeCapture(),
                          meetingaudio::SystemClock now = {});
  ~MeetingFeature() override;

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Prunes old recordings on a task of its own.
  void Start(const Context& ctx) override;
  // Waits for that prune, then stops a capture in progress.
  void Stop(const Context& ctx) override;

  // The recordings folder below the configuration folder.
  std::filesystem::path recordingsDir() const { return host_.configDir() / "recordings"; }
  meetingaudio::Service& audio() { return *audio_; }

  // The bound operations.
  meetingaudio::Permissions MeetingCapturePermissions();
  void MeetingCaptureRequestPermissions();
  Result<std::string> MeetingCaptureStart();
  Result<std::string> MeetingCaptureStop();
  // Only a file that exists inside the recordings folder once links are
  // resolved, then the service's own checks.
  Result<> MeetingCaptureDeleteRecording(std::string path);

  // Start-up's and shut-down's steps (tests record them).
  virtual void pruneOldRecordings();
  virtual bool meetingRecording();
  virtual Result<> stopMeetingCapture();

 private:
  void joinPrune();

  Host& host_;
  std::shared_ptr<meetingaudio::Service> audio_;
  std::thread prune_;
};

}  // namespace zz::app
