/*
 * Adapts the Google Meet client to the small interface that the transcript import uses. Link
 * parsing and fetching are delegated, and two of the client's errors are tagged with the
 * interface's own sentinels, so callers can tell them apart without knowing the client's types.
 */
#include "internal/app/meeting/meet_transcripts.h"

#include <utility>

#include "internal/googlemeet/googlemeet.h"

namespace zz::app {
namespace {

class MeetClientTranscripts final : public MeetTranscripts {
 public:
  explicit MeetClientTranscripts(std::shared_ptr<googlemeet::Service> client) : client_(std::move(client)) {}

  std::string meetingCodeFromURL(std::string_view link) const override { return googlemeet::MeetingCodeFromURL(link); }

  // The client's two conditions the import words for the user carry the
  // port's sentinels too; everything else passes through unchanged.
  Result<std::string> transcript(const Context& ctx, const std::string& meetingCode) override {
    auto text = client_->GetTranscript(ctx, meetingCode);
    if (text) return text;
    const Error& err = text.error();
    if (err.Is(googlemeet::ErrNoGeneratedTranscript)) {
      // Passing the client's message along keeps its wording while the error gains the sentinel
      // that the import tests for.
      return err.WrapTagged(ErrMeetNoGeneratedTranscript, err.Message());
    }
    if (err.Is(googlemeet::ErrTranscriptAccessMissing)) {
      return err.WrapTagged(ErrMeetTranscriptAccessMissing, err.Message());
    }
    return err;
  }

 private:
  std::shared_ptr<googlemeet::Service> client_;
};

}  // namespace

std::shared_ptr<MeetTranscripts> meetTranscriptsOf(std::shared_ptr<googlemeet::Service> client) {
  // Null has to stay null: a wrapper around a null client would pass the import's check and be
  // dereferenced in transcript.
  if (!client) return nullptr;
  return std::make_shared<MeetClientTranscripts>(std::move(client));
}

}  // namespace zz::app
