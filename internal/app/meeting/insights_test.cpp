// The Meet transcript import's answers, over a recording Meet client.
#include "internal/app/meeting/insights.h"

#include <gtest/gtest.h>

namespace zz::app {
namespace {

// Keeps the codes it was asked for and answers with whatever reply holds at that moment, so the
// test can change the outcome between calls.
class RecordingMeet final : public MeetTranscripts {
 public:
  std::string meetingCodeFromURL(std::string_view link) const override {
    // The prefix is 24 characters long, so what remains is the bare code: a link ending in
    // /abc-defg-hij gives "abc-defg-hij".
    return link.starts_with("https://meet.google.com/") ? std::string(link.substr(24)) : std::string();
  }
  Result<std::string> transcript(const Context&, const std::string& code) override {
    codes.push_back(code);
    return reply;
  }
  Result<std::string> reply = std::string("Ada: hello");
  std::vector<std::string> codes;
};

// Walks one feature through its checks in order, making the next one pass each time, so each
// message proves which check answered first.
TEST(MeetImport, SwitchClientLinkAndFailuresInThatOrder) {
  auto meet = std::make_shared<RecordingMeet>();
  bool enabled = false;
  std::shared_ptr<MeetTranscripts> client;
  // The lambdas capture enabled and client by reference, so later assignments reach the feature
  // without building a new one.
  MeetingInsightsFeature f({{}, [&] { return enabled; }, [&] { return client; }});
  const Context ctx = Context::Background();

  // Off: the switched-off message, even for a text that is no link.
  for (const char* link : {"https://meet.google.com/abc-defg-hij", "not a link"}) {
    EXPECT_EQ(f.AIImportMeetTranscript(ctx, link).error().Message(),
              "transcript import from Google Meet is off: this integration is turned off (Settings → Integrations)");
  }
  enabled = true;
  EXPECT_EQ(f.AIImportMeetTranscript(ctx, "https://meet.google.com/abc-defg-hij").error().Message(),
            "transcript import (Google Meet) is unavailable in this session");
  client = meet;
  // The switch and the client now pass, so this answer can only come from the link check.
  EXPECT_NE(f.AIImportMeetTranscript(ctx, "https://example.org/abc").error().Message().find("meet.google.com"),
            std::string::npos);
  // None of the calls so far may have reached the fetch.
  EXPECT_TRUE(meet->codes.empty());

  // The second reply wraps its sentinel in "meet" and must still be recognised; the last carries
  // no sentinel and keeps its own text after the prefix.
  struct Case {
    Result<std::string> reply;
    std::string want;
  } cases[] = {
      {std::string("Ada: hello\n\nBo: hi"), "Ada: hello\n\nBo: hi"},
      {Error(ErrMeetTranscriptAccessMissing).Wrap("meet"),
       "your Google account needs to be reconnected to import Meet transcripts (Settings → Google Account → "
       "Reconnect)"},
      {Error(ErrMeetNoGeneratedTranscript),
       "no Meet transcript is available for this meeting yet -- make sure transcription was turned on and the "
       "meeting has ended"},
      {Error("google meet returned HTTP 500"), "failed to import the Meet transcript: google meet returned HTTP 500"},
  };
  for (auto& c : cases) {
    meet->reply = c.reply;
    auto got = f.AIImportMeetTranscript(ctx, "https://meet.google.com/abc-defg-hij");
    EXPECT_EQ(got ? *got : got.error().Message(), c.want);
  }
  // The client receives the extracted code, not the whole link.
  EXPECT_EQ(meet->codes.back(), "abc-defg-hij");
}

}  // namespace
}  // namespace zz::app
