// The Meet transcript client against the fake Google server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "base/text.h"
#include "internal/applog/applog.h"
#include "internal/googlehttp/test_support.h"
#include "internal/googlemeet/googlemeet.h"
#include "tests/fake_google/fake_google.h"

namespace zz::googlemeet {
namespace {

using googlehttp::testing::requestsTo;

TEST(MeetingCode, FromURL) {
  struct Case {
    const char* link;
    const char* code;
  } cases[] = {
      {"https://meet.google.com/abc-defg-hij", "abc-defg-hij"},
      {"  https://meet.google.com:443/abc-defg-hij/  ", "abc-defg-hij"},
      {"https://meet.google.com/abc-defg-hij?authuser=1#x", "abc-defg-hij"},
      {"HTTPS://meet.google.com/abcd-efg-hijk", "abcd-efg-hijk"},
      {"meet.google.com/abc-defg-hij", ""},
      {"http://meet.google.com/abc-defg-hij", ""},
      {"https://meet.example.com/abc-defg-hij", ""},
      {"https://Meet.google.com/abc-defg-hij", ""},
      {"https://meet.google.com/ABC-defg-hij", ""},
      {"https://meet.google.com/abc-defg-hij/extra", ""},
      {"https://meet.google.com/ab-defg-hij", ""},
      {"https://meet.google.com/abc-defg", ""},
      {"https://meet.google.com/", ""},
      {"not a url %%", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MeetingCodeFromURL(c.link), c.code) << c.link;
}

// Seed for one meeting use, with its transcripts and participants nested inside. The id goes into
// the name as it stands, which lets a test plant a malformed name such as
// "conferenceRecords/../x".
Json record(const std::string& id, const std::string& code, const std::string& start, Json transcripts,
            Json participants = Json::array()) {
  return {{"name", "conferenceRecords/" + id},
          {"meetingCode", code},
          {"startTime", start},
          {"transcripts", std::move(transcripts)},
          {"participants", std::move(participants)}};
}

// The record argument must equal the id of the enclosing record, because the transcript's full
// name is built from it.
Json transcript(const std::string& record, const std::string& id, const std::string& state, const std::string& end,
                Json entries) {
  return {{"name", "conferenceRecords/" + record + "/transcripts/" + id},
          {"state", state},
          {"endTime", end},
          {"entries", std::move(entries)}};
}

// The speaker is a full participant name, looked up among the record's participants. Naming one
// who is not seeded there is allowed and yields "Unknown speaker".
Json spoken(const std::string& record, const std::string& who, const std::string& text, const std::string& at) {
  return {{"participant", "conferenceRecords/" + record + "/participants/" + who}, {"text", text}, {"startTime", at}};
}

// GoogleTest builds a new fixture for each test, so seeds, scripted answers, logged requests and
// log lines do not carry over from one test to the next.
class MeetAgainstFake : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    logFile_ = std::tmpfile();
    // The logger writes to the temporary file's descriptor, which is how logged() can read the
    // lines back.
    log_ = std::make_shared<applog::Logger>(std::vector<int>{fileno(logFile_)});
    // The base URL ends in "/v2", so the paths in scripts and request checks start with it.
    svc_ = std::make_shared<Service>(std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken()),
                                     fake_.BaseURL() + "/v2", log_);
  }
  void TearDown() override { std::fclose(logFile_); }
  // Reads the log from its beginning. Reading runs to the end of the file, which leaves the shared
  // file position there, so lines logged later are appended and not written over earlier ones.
  std::string logged() {
    std::fflush(logFile_);
    std::rewind(logFile_);
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, logFile_)) out.append(buf, n);
    return out;
  }
  Context ctx_ = Context::Background();
  fake_google::FakeGoogle fake_;
  std::FILE* logFile_ = nullptr;
  std::shared_ptr<applog::Logger> log_;
  std::shared_ptr<Service> svc_;
};

// One person for each way a name is found: Ann by her signed-in name, Bob by the anonymous name
// although a phone name is present too, and one whose empty displayName counts as no name.
const Json kPeople = Json::array({
    {{"name", "conferenceRecords/late/participants/ann"}, {"signedinUser", {{"displayName", "Ann"}}}},
    {{"name", "conferenceRecords/late/participants/bob"},
     {"anonymousUser", {{"displayName", "Bob"}}},
     {"phoneUser", {{"displayName", "phone"}}}},
    {{"name", "conferenceRecords/late/participants/nobody"}, {"signedinUser", {{"displayName", ""}}}},
});

// Each choice has a decoy. "early" shares the code but starts a month before, "other" starts last
// but has another code, "old" ends half an hour before "new", and "pending" ends last but is not
// in the state FILE_GENERATED.
TEST_F(MeetAgainstFake, LatestUseAndLatestGeneratedTranscript) {
  // Seeded out of order at 5, 9 and 1.5 seconds, so the expected first, second, third proves the
  // sort, including a time with a fraction.
  Json lateEntries = Json::array({spoken("late", "bob", "second", "2026-03-01T10:00:05Z"),
                                  spoken("late", "nobody", "third", "2026-03-01T10:00:09Z"),
                                  spoken("late", "ann", "first", "2026-03-01T10:00:01.5Z")});
  ASSERT_TRUE(fake_.Seed({{"conferenceRecords",
                           {record("early", "abc-defg-hij", "2026-02-01T10:00:00Z",
                                   {transcript("early", "t", "FILE_GENERATED", "2026-02-01T11:00:00Z",
                                               {spoken("early", "ann", "old meeting", "2026-02-01T10:00:00Z")})}),
                            record("late", "abc-defg-hij", "2026-03-01T10:00:00Z",
                                   {transcript("late", "old", "FILE_GENERATED", "2026-03-01T10:30:00Z",
                                               {spoken("late", "ann", "draft", "2026-03-01T10:00:00Z")}),
                                    transcript("late", "new", "FILE_GENERATED", "2026-03-01T11:00:00Z", lateEntries),
                                    transcript("late", "pending", "STARTED", "2026-03-01T12:00:00Z",
                                               {spoken("late", "ann", "not yet", "2026-03-01T10:00:00Z")})},
                                   kPeople),
                            record("other", "zzz-zzzz-zzz", "2026-04-01T10:00:00Z", Json::array())}}}));
  auto text = svc_->GetTranscript(ctx_, "abc-defg-hij");
  ASSERT_TRUE(text) << text.error().Message();
  // Blank lines stand between paragraphs only; none follows the last one.
  EXPECT_EQ(*text, "Ann: first\n\nBob: second\n\nUnknown speaker: third");
  auto log = fake_.Requests();
  auto records = requestsTo(log, "GET", "/v2/conferenceRecords");
  ASSERT_EQ(records.size(), 1u);
  // The whole query is compared, so an added or missing parameter fails the test. The code is
  // quoted inside the filter.
  EXPECT_EQ(records[0]["query"], Json({{"filter", "space.meeting_code = \"abc-defg-hij\""}, {"pageSize", "10"}}));
  // The first page carries no pageToken, not even an empty one.
  EXPECT_EQ(requestsTo(log, "GET", "/v2/conferenceRecords/late/transcripts/new/entries")[0]["query"],
            Json({{"pageSize", "100"}}));
}

TEST_F(MeetAgainstFake, MissingTranscriptsAndRefusals) {
  // "gen" has a transcript that is only ENDED, and "empty" has a generated one without entries;
  // both count as no transcript. The two names with ".." must be refused. "spk" is sound and
  // serves the scripted answers further down.
  ASSERT_TRUE(fake_.Seed(
      {{"conferenceRecords",
        {record("gen", "gen-gene-gen", "2026-03-01T10:00:00Z",
                {transcript("gen", "t", "ENDED", "2026-03-01T11:00:00Z", {spoken("gen", "a", "x", "")})}),
         record("empty", "emp-empt-emp", "2026-03-01T10:00:00Z",
                {transcript("empty", "t", "FILE_GENERATED", "2026-03-01T11:00:00Z", Json::array())}),
         record("../x", "dot-dott-dot", "2026-03-01T10:00:00Z", Json::array()),
         record("ok", "bad-badd-bad", "2026-03-01T10:00:00Z",
                {{{"name", "conferenceRecords/ok/transcripts/../../y"},
                  {"state", "FILE_GENERATED"},
                  {"entries", Json::array()}}}),
         record(
             "spk", "spk-spkk-spk", "2026-03-01T10:00:00Z",
             {transcript("spk", "t", "FILE_GENERATED", "2026-03-01T11:00:00Z",
                         {spoken("spk", "ann", "hi", "2026-03-01T10:00:00Z")})},
             {{{"name", "conferenceRecords/spk/participants/ann"}, {"signedinUser", {{"displayName", "Ann"}}}}})}}}));
  // A row sets either want or message, and the loop picks its check by whether want is null.
  struct Case {
    const char* code;
    const Sentinel* want;
    const char* message;
  } cases[] = {
      {"non-exis-ten", &ErrNoGeneratedTranscript, nullptr},
      {"gen-gene-gen", &ErrNoGeneratedTranscript, nullptr},
      {"emp-empt-emp", &ErrNoGeneratedTranscript, nullptr},
      {"dot-dott-dot", &ErrUnexpectedResourceName, nullptr},
      {"bad-badd-bad", &ErrUnexpectedResourceName, nullptr},
      {"", nullptr, "meetingCode is required"},
      {"abc-defg-hi!", nullptr, "meetingCode \"abc-defg-hi!\" is not a valid Meet code"},
  };
  for (const auto& c : cases) {
    auto r = svc_->GetTranscript(ctx_, c.code);
    ASSERT_FALSE(r) << c.code;
    if (c.want) {
      EXPECT_TRUE(r.error().Is(*c.want)) << c.code << ": " << r.error().Message();
      // Equal text on top of the identity check shows that nothing was wrapped around the
      // sentinel.
      EXPECT_EQ(r.error().Message(), c.want->text) << c.code;
    } else {
      EXPECT_EQ(r.error().Message(), c.message);
    }
  }
  // No request ever left for a resource outside Meet's forms.
  for (const auto& r : fake_.Requests()) {
    // Runs after the table so that the log already holds the requests of each case.
    EXPECT_EQ(r["path"].get<std::string>().find(".."), std::string::npos) << r["path"];
  }

  // A refused listing is the missing permission; a refused participants
  // listing only loses the names.
  fake_.Script({.method = "GET", .path = "/v2/conferenceRecords", .status = 403, .body = R"({"error":{}})"});
  // The scripted 403 is used up by this call: the next one lists the records normally.
  auto refused = svc_->GetTranscript(ctx_, "spk-spkk-spk");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrTranscriptAccessMissing));
  fake_.Script({.method = "GET", .path = "/v2/conferenceRecords/spk/participants", .status = 403, .body = "{}"});
  auto unnamed = svc_->GetTranscript(ctx_, "spk-spkk-spk");
  ASSERT_TRUE(unnamed) << unnamed.error().Message();
  // Ann is seeded, so without the refusal this would read "Ann: hi".
  EXPECT_EQ(*unnamed, "Unknown speaker: hi");
  fake_.Script({.method = "GET", .path = "/v2/conferenceRecords", .times = 3, .status = 500, .body = "boom"});
  // The 500 is scripted three times so that repeated attempts meet it as well. Unlike the 403 on
  // the same path, it comes back with its status and body in the message.
  auto failed = svc_->GetTranscript(ctx_, "spk-spkk-spk");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "google meet API returned HTTP 500: boom");
}

TEST_F(MeetAgainstFake, LongTranscriptIsCutAfterFiveHundredPages) {
  Json entries = Json::array();
  // 500 pages of 100 entries plus one make 50001, e0 to e50000, so just the last entry falls
  // beyond the limit. All share one start time, so the sort must also keep the listed order among
  // equal times.
  for (int i = 0; i < kMaxEntryPages * kEntryPageSize + 1; ++i) {
    entries.push_back(spoken("long", "ann", "e" + std::to_string(i), "2026-03-01T10:00:00Z"));
  }
  ASSERT_TRUE(fake_.Seed(
      {{"conferenceRecords",
        {record("long", "lon-long-lon", "2026-03-01T10:00:00Z",
                {transcript("long", "t", "FILE_GENERATED", "2026-03-01T11:00:00Z", std::move(entries))})}}}));
  auto text = svc_->GetTranscript(ctx_, "lon-long-lon");
  ASSERT_TRUE(text) << text.error().Message();
  // Exactly 500 requests: the token for page 501 is not followed.
  EXPECT_EQ(requestsTo(fake_.Requests(), "GET", "/v2/conferenceRecords/long/transcripts/t/entries").size(),
            static_cast<std::size_t>(kMaxEntryPages));
  // No participants are seeded here, hence the unknown speaker. The notice comes after a blank
  // line and ends the text.
  const std::string last = "Unknown speaker: e49999\n\n";
  ASSERT_TRUE(base::HasSuffix(*text, last + std::string(kTruncationNotice)));
  // No kept entry contains this string, since the numbers stop at 49999.
  EXPECT_EQ(text->find("e50000"), std::string::npos);
  // The cut must also be reported in the log, with the page limit, the 50000 entries kept and the
  // transcript's full name.
  std::string line = logged();
  EXPECT_NE(line.find("google meet: transcript entries truncated"), std::string::npos) << line;
  EXPECT_NE(line.find("maxPages=500"), std::string::npos) << line;
  EXPECT_NE(line.find("entries=50000"), std::string::npos) << line;
  EXPECT_NE(line.find("transcript=conferenceRecords/long/transcripts/t"), std::string::npos) << line;
}

}  // namespace
}  // namespace zz::googlemeet
