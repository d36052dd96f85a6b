#pragma once
// The Meet transcript import's port, answered by the Google family's Meet
// client.

#include <memory>

#include "internal/app/meeting/meet_transcripts.h"

namespace zz::app {

class GoogleFeature;

// The port over `google`'s Meet client, or null while the cluster has not
// started the client in this run (before Start, or when its module failed).
// Read it per import.
std::shared_ptr<MeetTranscripts> meetTranscriptsOf(const GoogleFeature& google);

}  // namespace zz::app
