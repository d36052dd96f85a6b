// STAND-IN(localtranscription)
#include "internal/app/standins/localtranscription.h"

#include "internal/app/standins/standin.h"
#include "internal/applog/applog.h"

namespace zz::app {

// Refuses the speech-to-text operations and guards the shutdown step. LocalTranscriptionStop is
// the exception among the rows: it succeeds with JSON null. Stop logs an error from
// stopLocalTranscription instead of passing it on.
void LocalTranscriptionStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      {unavailable("local transcription"),
       {{"LocalTranscriptionModels", 0},
        {"LocalTranscriptionStatus", 0},
        {"LocalTranscriptionSetModel", 1},
        {"LocalTranscriptionInstallModel", 1},
        {"LocalTranscriptionInstallBinary", 0},
        {"LocalTranscriptionStart", 0},
        {"LocalTranscriptionStop", 0, 0, &kStandInNull}}},
  };
  bindStandIns(app, rows);
}

void LocalTranscriptionStandIn::Stop(const Context&) {
  // The base class has no server, so shutdown ends here and its refusing stopLocalTranscription
  // does not log an error.
  if (!hasLocalTranscription()) return;
  if (auto ok = stopLocalTranscription(); !ok) {
    host_.log().Error("failed to stop the local transcription server during shutdown", "err", ok.error());
  }
}

Result<> LocalTranscriptionStandIn::stopLocalTranscription() { return unavailable("local transcription"); }

}  // namespace zz::app
