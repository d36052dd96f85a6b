/*
 * Puts one shared capture service behind the bridge and ties it to the application's life cycle.
 * The bound operations forward to that service, with a path check in front of deletion. Start
 * launches a prune on its own thread, and Stop joins that thread before it ends a capture that is
 * still running.
 */
#include "internal/app/meeting/feature.h"

#include "base/fs.h"
#include "internal/applog/applog.h"
#include "internal/bridge/bridge.h"

namespace zz::app {

// recordingsDir() reads host_, so host_ must stay declared before audio_ in the class.
MeetingFeature::MeetingFeature(Host& host, meetingaudio::PlatformOps ops, meetingaudio::SystemClock now)
    : host_(host),
      audio_(std::make_shared<meetingaudio::Service>(
          recordingsDir(), now ? std::move(now) : [] { return std::chrono::system_clock::now(); }, std::move(ops))) {}

// Destroying a joinable std::thread terminates the process, so the prune is joined even when Stop
// never ran.
MeetingFeature::~MeetingFeature() { joinPrune(); }

void MeetingFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(*this)
      .bind("MeetingCapturePermissions", &MeetingFeature::MeetingCapturePermissions)
      .bind("MeetingCaptureRequestPermissions", &MeetingFeature::MeetingCaptureRequestPermissions)
      .bind("MeetingCaptureStart", &MeetingFeature::MeetingCaptureStart)
      .bind("MeetingCaptureStop", &MeetingFeature::MeetingCaptureStop)
      .bind("MeetingCaptureDeleteRecording", &MeetingFeature::MeetingCaptureDeleteRecording);
}

void MeetingFeature::Start(const Context&) { pruneOldRecordings(); }

void MeetingFeature::Stop(const Context&) {
  joinPrune();
  if (!meetingRecording()) return;
  if (auto ok = stopMeetingCapture(); !ok) {
    host_.log().Error("failed to stop meeting capture during shutdown", "err", ok.error());
  }
}

void MeetingFeature::pruneOldRecordings() {
  // Assigning over a joinable std::thread also terminates, so a second Start has to wait for the
  // earlier prune.
  joinPrune();
  // The thread shares ownership of the service but holds the host's log by reference, so the host
  // must outlive it.
  prune_ = std::thread([audio = audio_, &log = host_.log()] { meetingaudio::pruneAndLog(*audio, log); });
}

bool MeetingFeature::meetingRecording() { return audio_->Recording(); }

Result<> MeetingFeature::stopMeetingCapture() {
  TRY(audio_->Stop());
  return {};
}

void MeetingFeature::joinPrune() {
  if (prune_.joinable()) prune_.join();
}

meetingaudio::Permissions MeetingFeature::MeetingCapturePermissions() { return audio_->Permissions(); }

void MeetingFeature::MeetingCaptureRequestPermissions() { audio_->RequestPermissions(); }

Result<std::string> MeetingFeature::MeetingCaptureStart() { return audio_->Start(); }

Result<std::string> MeetingFeature::MeetingCaptureStop() { return audio_->Stop(); }

Result<> MeetingFeature::MeetingCaptureDeleteRecording(std::string path) {
  if (!base::containedRelPath(recordingsDir(), path, false).ok) {
    return Error("refusing to delete a file outside the recordings directory");
  }
  return audio_->DeleteRecording(path);
}

}  // namespace zz::app
