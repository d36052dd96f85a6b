// STAND-IN(meeting)
#include "internal/app/standins/meeting.h"

#include "internal/app/standins/standin.h"
#include "internal/applog/applog.h"

namespace zz::app {

// Refuses the meeting capture operations and ties pruning and stopping to the feature's start and
// stop. Both steps first ask an overridable check, which is false in the base class.
void MeetingStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      // AI features: meeting capture and transcription
      {unavailable("meeting capture"),
       {{"MeetingCapturePermissions", 0},
        {"MeetingCaptureRequestPermissions", 0},
        {"MeetingCaptureStart", 0},
        {"MeetingCaptureStop", 0},
        {"MeetingCaptureDeleteRecording", 1}}},
  };
  bindStandIns(app, rows);
}

void MeetingStandIn::Start(const Context&) {
  if (hasMeetingAudio()) pruneOldRecordings();
}

void MeetingStandIn::Stop(const Context&) {
  // Without this check, each shutdown would call the base stopMeetingCapture and log its refusal
  // as an error, though nothing was recording.
  if (!meetingRecording()) return;
  if (auto ok = stopMeetingCapture(); !ok)
    host_.log().Error("failed to stop meeting capture during shutdown", "err", ok.error());
}

Result<> MeetingStandIn::stopMeetingCapture() { return unavailable("meeting capture"); }

}  // namespace zz::app
