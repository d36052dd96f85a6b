#pragma once
// STAND-IN(meeting): meeting capture and recordings until the AI features
// land: the capture operations answer "meeting capture is unavailable in
// this session", there is no meeting audio to prune and nothing records.

#include <filesystem>

#include "base/error.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"

namespace zz::app {

class MeetingStandIn : public Feature {
 public:
  explicit MeetingStandIn(Host& host) : host_(host) {}

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Prunes old recordings when there is meeting audio.
  void Start(const Context& ctx) override;
  // Stops a recording in progress.
  void Stop(const Context& ctx) override;

  // The recordings folder below the configuration folder.
  std::filesystem::path recordingsDir() const { return host_.configDir() / "recordings"; }

  virtual bool hasMeetingAudio() { return false; }
  virtual void pruneOldRecordings() {}
  virtual bool meetingRecording() { return false; }
  virtual Result<> stopMeetingCapture();

 private:
  Host& host_;
};

}  // namespace zz::app
