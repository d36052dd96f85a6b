// STAND-IN(transcription)
#include "internal/app/standins/transcription.h"

#include "internal/app/standins/standin.h"

namespace zz::app {

// Binds both transcription operations, from audio and from a file, to one "transcription" error in
// the app registry; the second registry stays untouched.
void TranscriptionStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      {unavailable("transcription"), {{"TranscribeAudio", 4}, {"TranscribeAudioFile", 2}}},
  };
  bindStandIns(app, rows);
}

}  // namespace zz::app
