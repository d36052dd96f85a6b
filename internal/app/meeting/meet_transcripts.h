#pragma once
// What the Meet transcript import needs of the Google Meet client, and the
// port over the client the Google family started in this run.

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace zz::googlemeet {
class Service;
}

namespace zz::app {

// The fetch failures the import words for the user. The client's own
// errors for these two cases come through wrapped with (or tagged as)
// these sentinels.
inline constexpr Sentinel ErrMeetNoGeneratedTranscript{"no generated transcript found for this meeting"};
inline constexpr Sentinel ErrMeetTranscriptAccessMissing{
    "google account is missing Meet transcript access -- reconnect your Google account"};

class MeetTranscripts {
 public:
  virtual ~MeetTranscripts() = default;
  // The meeting code of an https link to Google Meet's web host; "" for
  // any other text. Never fails.
  virtual std::string meetingCodeFromURL(std::string_view link) const = 0;
  // The meeting's latest generated transcript, speaker by speaker.
  virtual Result<std::string> transcript(const Context& ctx, const std::string& meetingCode) = 0;
};

// The port over the Meet client; null without one.
std::shared_ptr<MeetTranscripts> meetTranscriptsOf(std::shared_ptr<googlemeet::Service> client);

}  // namespace zz::app
