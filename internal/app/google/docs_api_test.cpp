// The Docs operations through their bound names against the fake: the write
// gate before any service, the service checks, results passed through, and
// the background mirror of a Doc's tags into its Drive properties.
#include "internal/app/google/docs_api.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "internal/bridge/bridge.h"
#include "internal/googledocs/docs_test_support.h"
#include "internal/googlehttp/test_support.h"
#include "tests/fake_google/fake_google.h"

namespace zz::app {
namespace {

using googledocs::testing::BodyBuilder;

constexpr const char* kDocMime = "application/vnd.google-apps.document";

// One bound call and the error it gives without its service. The tables below drive both the gate
// test and the missing-service test, so a new operation belongs in one of them.
struct Call {
  std::string op;
  // The arguments in the order of the method's parameters, without the context.
  Json args;
  // The message when the service it needs is missing.
  const char* unavailable;
};

// Every operation that changes a Doc, its tabs or its comments.
const std::vector<Call>& gatedCalls() {
  static const std::vector<Call> kCalls = {
      {"GoogleDocsCreate", {"Plan", "", ""}, "google docs is unavailable in this session"},
      {"GoogleDocsRename", {"d", "New"}, "google docs is unavailable in this session"},
      {"GoogleDocsTrash", {"d"}, "google docs is unavailable in this session"},
      {"GoogleDocUpdateStructure", {"d", Json::array(), Json::array()}, "google docs is unavailable in this session"},
      {"GoogleDocUpdateTabStructure",
       {"d", "t.0", Json::array(), Json::array()},
       "google docs is unavailable in this session"},
      {"GoogleDocUpdateSegments", {"d", "", "r1", Json::array()}, "google docs is unavailable in this session"},
      {"GoogleDocFixEnlargedText", {"d", ""}, "google docs is unavailable in this session"},
      {"GoogleDocAddTab", {"d", "Notes", ""}, "google docs is unavailable in this session"},
      {"GoogleDocRenameTab", {"d", "t.0", "Notes"}, "google docs is unavailable in this session"},
      {"GoogleDocDeleteTab", {"d", "t.0"}, "google docs is unavailable in this session"},
      {"GoogleDocUpdateContent", {"d", "text"}, "google docs is unavailable in this session"},
      {"GoogleDocSetTags", {"d", {"a"}}, "google docs is unavailable in this session"},
      {"GoogleDocAddComment", {"d", "Looks good"}, "google drive is unavailable in this session"},
      {"GoogleDocReplyComment", {"d", "c1", "Done", "resolve"}, "google drive is unavailable in this session"},
  };
  // The same static vector on every call, so iterators taken from two calls belong together.
  return kCalls;
}

// The operations that only read. They have to succeed with write access off, so the arguments must
// fit the Doc seeded in SetUp.
const std::vector<Call>& readingCalls() {
  static const std::vector<Call> kCalls = {
      {"GoogleDocsList", {""}, "google docs is unavailable in this session"},
      {"GoogleDocsListSharedWithMe", Json::array(), "google docs is unavailable in this session"},
      {"GoogleDocGetStructure", {"d"}, "google docs is unavailable in this session"},
      {"GoogleDocGetTags", {"d"}, "google docs is unavailable in this session"},
      {"GoogleDocListComments", {"d"}, "google drive is unavailable in this session"},
      {"GoogleDocGetContent", {"d"}, "google drive is unavailable in this session"},
  };
  return kCalls;
}

// Runs the real services against a local fake. The order of the members matters: they are
// destroyed in reverse, so the registry goes before api_, and api_ waits for its mirrors while
// frame_, the events and the fake still exist.
class DocsOperations : public ::testing::Test {
 protected:
  // Seeds the fake and builds both services but does not give them to frame_: each test chooses
  // which ones are present.
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    // A Doc "d" at revision "r1" with two paragraphs. Its footer holds "#spring" and a line break,
    // 8 characters, hence the indexes 0 to 8.
    Json doc = BodyBuilder().para("Beds\n", "HEADING_1").para("Water daily\n").document("d", "r1");
    doc["footers"] = {{"kix.f", {{"content", Json::parse(R"([{"startIndex":0,"endIndex":8,"paragraph":{
        "elements":[{"startIndex":0,"endIndex":8,"textRun":{"content":"#spring\n"}}]}}])")}}}};
    // File "d" is the Doc's Drive side and starts without appProperties, so whatever a test finds
    // there came from a mirror. File "s" is the only one shared with the user.
    ASSERT_TRUE(fake_.Seed({{"documents", {doc}},
                            {"files",
                             {{{"id", "d"},
                               {"name", "Plan"},
                               {"mimeType", kDocMime},
                               {"modifiedTime", "2026-12-01T10:00:00.000Z"},
                               {"comments",
                                {{{"id", "c1"},
                                  {"content", "Water more?"},
                                  {"author", {{"displayName", "Lin"}}},
                                  {"replies", Json::array()}}}}},
                              {{"id", "s"},
                               {"name", "Rota"},
                               {"mimeType", kDocMime},
                               {"sharedWithMe", true},
                               {"sharedWithMeTime", "2026-12-02T10:00:00.000Z"},
                               {"owners", {{{"emailAddress", "lin@example.org"}}}}}}}}));
    auto auth = std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken());
    services_.docs =
        std::make_shared<googledocs::Service>(auth, fake_.BaseURL() + "/v1", fake_.BaseURL() + "/drive/v3");
    services_.drive = std::make_shared<googledrive::Service>(auth, fake_.BaseURL() + "/drive/v3",
                                                             fake_.BaseURL() + "/upload/drive/v3");
    api_.bind(registry_);
  }

  // Closes the log before api_ is destroyed, so a test that starts a mirror has to call
  // waitForTagMirrors() before it ends.
  void TearDown() override { std::fclose(logFile_); }

  Result<Json> call(const Call& c) { return registry_.Call(c.op, c.args); }
  std::size_t requests() const { return fake_.Requests().size(); }
  // Only requests for the file "d" itself through Drive, which is where a mirror reads and writes.
  // Footer traffic goes to the Docs address and is not counted.
  std::vector<Json> driveRequests(const std::string& method) const {
    return googlehttp::testing::requestsTo(fake_.Requests(), method, "/drive/v3/files/d");
  }
  Json appProperties() const {
    const Json state = fake_.State();
    for (const auto& f : state["files"]) {
      if (f["id"] == "d") return f.value("appProperties", Json::object());
    }
    // Null when the file is missing, to tell that from a file without properties, which gives an
    // empty object.
    return nullptr;
  }
  std::string logged() const {
    // The logger is given the descriptor while this reads through the stream, so the stream is
    // flushed and set back to the start to return the whole log.
    std::fflush(logFile_);
    std::rewind(logFile_);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, logFile_)) > 0;) out.append(buf, n);
    return out;
  }
  std::vector<Json> events() {
    // Mirrors add events from background tasks; the copy is made under the lock so that the caller
    // can look at it without one.
    std::lock_guard lk(eventsMu_);
    return events_;
  }

  fake_google::FakeGoogle fake_;
  GoogleClients services_;
  // Looked up whenever frame_ asks for the permissions, so a test can change it after
  // construction.
  bool googleWrite_ = true;
  GoogleAPI frame_{{[this] {
                      vault::PermissionsConfig p;
                      p.googleWriteAllowed = googleWrite_;
                      return p;
                    },
                    {}}};
  std::FILE* logFile_ = std::tmpfile();
  std::mutex eventsMu_;
  std::vector<Json> events_;
  // The first dependency, the background context, is left empty, so the mirrors run with one that
  // does not end.
  GoogleDocsApi api_{frame_,
                     {{},
                      [this](const std::string& name, const Json& payload) {
                        std::lock_guard lk(eventsMu_);
                        events_.push_back({name, payload});
                      },
                      std::make_shared<applog::Logger>(std::vector<int>{fileno(logFile_)})}};
  bridge::Registry registry_{"GoogleAPI"};
};

TEST_F(DocsOperations, TheWriteGateAnswersFirstWithOrWithoutServices) {
  googleWrite_ = false;
  // Both rounds expect the same message: without services, a check in the wrong order would report
  // a missing service instead.
  for (bool withServices : {false, true}) {
    frame_.setServices(withServices ? services_ : GoogleClients{});
    for (const auto& c : gatedCalls()) {
      auto r = call(c);
      ASSERT_FALSE(r) << c.op;
      EXPECT_EQ(r.error().Message(), "google workspace write access is turned off (Settings → Permissions & Privacy)")
          << c.op;
    }
  }
  // The refusals came before any request was sent, also in the round with working services.
  EXPECT_EQ(requests(), 0u);

  // Reading needs no permission.
  frame_.setServices(services_);
  // Write access is still off here. The text after << is evaluated only on failure, so the second
  // call, which fetches the error, is normally not made.
  for (const auto& c : readingCalls()) EXPECT_TRUE(call(c)) << c.op << ": " << call(c).error().Message();
}

// Write access keeps its default, on, so the gated calls get past the gate and reach the service
// check.
TEST_F(DocsOperations, EachOperationNamesTheServiceItLacks) {
  for (const auto& present : {"docs", "drive"}) {
    GoogleClients s;
    if (std::string(present) == "docs") s.docs = services_.docs;
    if (std::string(present) == "drive") s.drive = services_.drive;
    frame_.setServices(s);
    std::vector<Call> all = gatedCalls();
    all.insert(all.end(), readingCalls().begin(), readingCalls().end());
    for (const auto& c : all) {
      const bool needsDocs = std::string(c.unavailable).starts_with("google docs");
      // Skips the calls whose service is present. With only Docs, the 4 Drive operations run; with
      // only Drive, the 16 Docs operations, GoogleDocSetTags among them.
      if (needsDocs == (std::string(present) == "docs")) continue;
      auto r = call(c);
      ASSERT_FALSE(r) << c.op;
      EXPECT_EQ(r.error().Message(), c.unavailable) << c.op;
    }
  }
  EXPECT_EQ(requests(), 0u);
}

TEST_F(DocsOperations, ResultsAndRefusalsComeFromTheServices) {
  frame_.setServices(services_);
  auto shared = registry_.Call("GoogleDocsListSharedWithMe", Json::array());
  ASSERT_TRUE(shared) << shared.error().Message();
  ASSERT_EQ(shared->size(), 1u);
  // Only "s" is listed: "d" is not marked as shared.
  EXPECT_EQ((*shared)[0]["id"], "s");
  EXPECT_EQ((*shared)[0]["sharedWithMeTime"], "2026-12-02T10:00:00.000Z");

  auto tags = registry_.Call("GoogleDocGetTags", {"d"});
  ASSERT_TRUE(tags) << tags.error().Message();
  // The footer's "#spring" comes back without its "#".
  EXPECT_EQ(*tags, Json({"spring"}));

  auto content = registry_.Call("GoogleDocGetContent", {"d"});
  ASSERT_TRUE(content) << content.error().Message();
  EXPECT_EQ(*content, "Beds\nWater daily\n");

  // A title of blanks only is replaced by the service's default one.
  auto tab = registry_.Call("GoogleDocAddTab", {"d", "  ", ""});
  ASSERT_TRUE(tab) << tab.error().Message();
  EXPECT_EQ((*tab)["title"], "Untitled tab");
  EXPECT_EQ((*tab)["blocks"], Json::array());

  // The Drive service's own refusal, before any request.
  const std::size_t before = requests();
  auto reply = registry_.Call("GoogleDocReplyComment", {"d", "c1", "ok", "close"});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().Message(), "action must be empty, \"resolve\", or \"reopen\", got \"close\"");
  // The unknown action "close" was refused without sending anything.
  EXPECT_EQ(requests(), before);

  ASSERT_TRUE(registry_.Call("GoogleDocReplyComment", {"d", "c1", "Done", "resolve"}));
  auto comments = registry_.Call("GoogleDocListComments", {"d"});
  ASSERT_TRUE(comments) << comments.error().Message();
  ASSERT_EQ(comments->size(), 1u);
  // The "resolve" reply also closed the comment it answers.
  EXPECT_EQ((*comments)[0]["resolved"], true);

  // A stale revision is the changed-elsewhere text, unchanged.
  const Json edit = {{"start", 1}, {"end", 6}, {"requests", {googledocs::testing::insertText(1, "Raised ")}}};
  // The edit covers the first paragraph: the body starts at 1 and "Beds" with its line break has 5
  // characters, so it ends at 6. The range fits, and only the revision "r0" makes the service
  // refuse.
  auto stale = registry_.Call("GoogleDocUpdateSegments", {"d", "", "r0", {edit}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().Message(),
            "the document was changed elsewhere since it was last loaded -- reload it before saving again");
}

TEST_F(DocsOperations, SettingTagsNeedsDriveAsWellAndWritesNothingWithoutIt) {
  GoogleClients docsOnly;
  docsOnly.docs = services_.docs;
  frame_.setServices(docsOnly);
  auto r = registry_.Call("GoogleDocSetTags", {"d", {"a"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "google docs is unavailable in this session");
  // Not even the footer was written, though Docs was there to do it.
  EXPECT_EQ(requests(), 0u);
}

TEST_F(DocsOperations, OfTwoQuickTagChangesOnlyTheLaterReachesDrive) {
  frame_.setServices(services_);
  {
    // A mirror of the file is still running while both changes are made.
    auto running = frame_.tagSyncFileMu().Lock("d");
    // Returns although the file's lock is held, which shows that the call does not wait for its
    // mirror.
    ASSERT_TRUE(registry_.Call("GoogleDocSetTags", {"d", {"a", "b"}}));
    ASSERT_TRUE(registry_.Call("GoogleDocSetTags", {"d", {"c"}}));
    // The footer already has the later tags while both mirrors are still held up.
    EXPECT_EQ(*registry_.Call("GoogleDocGetTags", {"d"}), Json({"c"}));
  }
  // Has to stay outside the block above: with the lock still held the mirrors could not finish and
  // this wait would not end.
  api_.waitForTagMirrors();
  // Neither "a" nor "b" was written: whichever mirror got the lock first, the one for the first
  // change was already outdated.
  EXPECT_EQ(appProperties(), Json({{"tag:c", "true"}}));
  // The stale mirror sent nothing: one read and one write in all.
  EXPECT_EQ(driveRequests("GET").size(), 1u);
  EXPECT_EQ(driveRequests("PATCH").size(), 1u);
  EXPECT_TRUE(events().empty());
}

TEST_F(DocsOperations, AFailedMirrorKeepsTheFooterAndIsLoggedAndReported) {
  frame_.setServices(services_);
  fake_google::Rule refuse;
  refuse.method = "PATCH";
  refuse.path = "/drive/v3/files/d";
  refuse.status = 400;
  refuse.body = R"({"error":{"code":400,"message":"Invalid property; access_token=ya29.a0secret"}})";
  // Refuses the mirror's write with a message that contains a token, to check that it is cut out
  // on the way.
  fake_.Script(refuse);

  ASSERT_TRUE(registry_.Call("GoogleDocSetTags", {"d", {"x"}}));
  api_.waitForTagMirrors();
  // The tags stay in the footer: a failed mirror does not undo them.
  EXPECT_EQ(*registry_.Call("GoogleDocGetTags", {"d"}), Json({"x"}));
  EXPECT_EQ(appProperties(), Json::object());

  // Complete at this point, since a mirror emits its event before it is counted as ended.
  const auto got = events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][0], "tag-sync-error");
  EXPECT_EQ(got[0][1]["fileID"], "d");
  const std::string err = got[0][1]["error"];
  // The useful part of the message has to survive the sanitizing; the token may appear neither
  // here nor in the log.
  EXPECT_NE(err.find("Invalid property"), std::string::npos) << err;
  EXPECT_EQ(err.find("ya29.a0secret"), std::string::npos) << err;
  const std::string log = logged();
  EXPECT_NE(log.find("tag sync to Drive properties failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("ya29.a0secret"), std::string::npos) << log;
  // The first and the last match are the same, so there is one line. Without any match both would
  // be npos and equal too, which the check for the message above rules out.
  EXPECT_EQ(log.find("tag sync"), log.rfind("tag sync")) << "one line: " << log;
}

}  // namespace
}  // namespace zz::app
