#pragma once
// The client of Google Meet's REST API (version 2), read only: the
// transcript Meet generated for the latest use of a meeting, as plain text
// with one speaker-labelled paragraph per spoken entry. No state after
// construction; calls may run at once.

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/googlehttp/googlehttp.h"

namespace zz::applog {
class Logger;
}

namespace zz::googlemeet {

// Compared by identity: the account lacks the transcript scope, or Meet has
// no generated transcript (yet) for the meeting.
inline constexpr Sentinel ErrTranscriptAccessMissing{
    "google account is missing Meet transcript access -- reconnect your Google account"};
inline constexpr Sentinel ErrNoGeneratedTranscript{"no generated transcript found for this meeting"};

// A resource name in a reply that is not one of Meet's own forms; it would
// otherwise steer the next request's path.
inline constexpr Sentinel ErrUnexpectedResourceName{"google meet: unexpected resource name"};

// Limits of one import.
inline constexpr int kEntryPageSize = 100;
inline constexpr int kMaxEntryPages = 500;
inline constexpr int kParticipantPageSize = 100;
inline constexpr int kMaxParticipantPages = 20;
inline constexpr std::size_t kMaxErrorBody = 4096;

inline constexpr std::string_view kTruncationNotice =
    "[Transcript truncated: this meeting is longer than Zedizedu imports in one go, so the end is missing.]";

// Three groups of 3 or 4 lower-case letters or digits joined by "-".
bool IsMeetingCode(std::string_view code);
// The code of an https link to a meeting on Meet's web host (any port, a
// trailing "/", a query or a fragment allowed); "" for anything else.
std::string MeetingCodeFromURL(std::string_view link);

class Service {
 public:
  // baseURL: the Meet API root (googlehttp::Endpoints::Meet). log: where a
  // cut transcript is reported; none means the process log.
  Service(std::shared_ptr<googlehttp::HTTPClientProvider> auth, std::string baseURL,
          std::shared_ptr<applog::Logger> log = nullptr)
      : auth_(std::move(auth)), baseURL_(std::move(baseURL)), log_(std::move(log)) {}

  // The latest generated transcript of the meeting's latest use, entries
  // sorted by start time, each "<speaker>: <text>" followed by a blank line.
  // ErrTranscriptAccessMissing and ErrNoGeneratedTranscript come back
  // unwrapped.
  Result<std::string> GetTranscript(const Context& ctx, const std::string& meetingCode);

  const std::string& baseURL() const { return baseURL_; }

 private:
  Result<> get(const Context& ctx, const std::string& path, Json& out);

  std::shared_ptr<googlehttp::HTTPClientProvider> auth_;
  std::string baseURL_;
  std::shared_ptr<applog::Logger> log_;
};

}  // namespace zz::googlemeet
