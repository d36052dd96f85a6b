// The Docs operations through their bound names against the fake: the write
// gate before any service, the service checks, and results passed through.
#include "internal/app/google/docs_api.h"

#include <gtest/gtest.h>

#include "internal/bridge/bridge.h"
#include "internal/googledocs/docs_test_support.h"
#include "internal/googlehttp/test_support.h"
#include "tests/fake_google/fake_google.h"

namespace zz::app {
namespace {

using googledocs::testing::BodyBuilder;

constexpr const char* kDocMime = "application/vnd.google-apps.document";

struct Call {
  std::string op;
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
      {"GoogleDocAddComment", {"d", "Looks good"}, "google drive is unavailable in this session"},
      {"GoogleDocReplyComment", {"d", "c1", "Done", "resolve"}, "google drive is unavailable in this session"},
  };
  return kCalls;
}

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

class DocsOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    Json doc = BodyBuilder().para("Beds\n", "HEADING_1").para("Water daily\n").document("d", "r1");
    doc["footers"] = {{"kix.f", {{"content", Json::parse(R"([{"startIndex":0,"endIndex":8,"paragraph":{
        "elements":[{"startIndex":0,"endIndex":8,"textRun":{"content":"#spring\n"}}]}}])")}}}};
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

  Result<Json> call(const Call& c) { return registry_.Call(c.op, c.args); }
  std::size_t requests() const { return fake_.Requests().size(); }

  fake_google::FakeGoogle fake_;
  GoogleServices services_;
  bool googleWrite_ = true;
  GoogleAPI frame_{{[this] {
                      vault::PermissionsConfig p;
                      p.googleWriteAllowed = googleWrite_;
                      return p;
                    },
                    {}}};
  GoogleDocsApi api_{frame_};
  bridge::Registry registry_{"GoogleAPI"};
};

TEST_F(DocsOperations, TheWriteGateAnswersFirstWithOrWithoutServices) {
  googleWrite_ = false;
  for (bool withServices : {false, true}) {
    frame_.setServices(withServices ? services_ : GoogleServices{});
    for (const auto& c : gatedCalls()) {
      auto r = call(c);
      ASSERT_FALSE(r) << c.op;
      EXPECT_EQ(r.error().Message(), "google workspace write access is turned off (Settings → Permissions & Privacy)")
          << c.op;
    }
  }
  EXPECT_EQ(requests(), 0u);

  // Reading needs no permission.
  frame_.setServices(services_);
  for (const auto& c : readingCalls()) EXPECT_TRUE(call(c)) << c.op << ": " << call(c).error().Message();
}

TEST_F(DocsOperations, EachOperationNamesTheServiceItLacks) {
  for (const auto& present : {"docs", "drive"}) {
    GoogleServices s;
    if (std::string(present) == "docs") s.docs = services_.docs;
    if (std::string(present) == "drive") s.drive = services_.drive;
    frame_.setServices(s);
    std::vector<Call> all = gatedCalls();
    all.insert(all.end(), readingCalls().begin(), readingCalls().end());
    for (const auto& c : all) {
      const bool needsDocs = std::string(c.unavailable).starts_with("google docs");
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
  EXPECT_EQ((*shared)[0]["id"], "s");
  EXPECT_EQ((*shared)[0]["sharedWithMeTime"], "2026-12-02T10:00:00.000Z");

  auto tags = registry_.Call("GoogleDocGetTags", {"d"});
  ASSERT_TRUE(tags) << tags.error().Message();
  EXPECT_EQ(*tags, Json({"spring"}));

  auto content = registry_.Call("GoogleDocGetContent", {"d"});
  ASSERT_TRUE(content) << content.error().Message();
  EXPECT_EQ(*content, "Beds\nWater daily\n");

  auto tab = registry_.Call("GoogleDocAddTab", {"d", "  ", ""});
  ASSERT_TRUE(tab) << tab.error().Message();
  EXPECT_EQ((*tab)["title"], "Untitled tab");
  EXPECT_EQ((*tab)["blocks"], Json::array());

  // The Drive service's own refusal, before any request.
  const std::size_t before = requests();
  auto reply = registry_.Call("GoogleDocReplyComment", {"d", "c1", "ok", "close"});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().Message(), "action must be empty, \"resolve\", or \"reopen\", got \"close\"");
  EXPECT_EQ(requests(), before);

  ASSERT_TRUE(registry_.Call("GoogleDocReplyComment", {"d", "c1", "Done", "resolve"}));
  auto comments = registry_.Call("GoogleDocListComments", {"d"});
  ASSERT_TRUE(comments) << comments.error().Message();
  ASSERT_EQ(comments->size(), 1u);
  EXPECT_EQ((*comments)[0]["resolved"], true);

  // A stale revision is the changed-elsewhere text, unchanged.
  const Json edit = {{"start", 1}, {"end", 6}, {"requests", {googledocs::testing::insertText(1, "Raised ")}}};
  auto stale = registry_.Call("GoogleDocUpdateSegments", {"d", "", "r0", {edit}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().Message(),
            "the document was changed elsewhere since it was last loaded -- reload it before saving again");
}

}  // namespace
}  // namespace zz::app
