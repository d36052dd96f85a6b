/*
 * Tests the profile operations against real files in a temporary folder and a scripted gateway on
 * a local server. Most tests save or load through Profiles and then check the file, the returned
 * JSON or the requests the server recorded. Those that need the gateway call connect() first,
 * because without a key in the AI settings no request is sent.
 */
#include "internal/app/account/profile.h"

#include <gtest/gtest.h>

#include "internal/app/account/test_support.h"

namespace zz::app {
namespace {

using namespace std::chrono_literals;
using testing::AccountTest;
using zz::testing::FakeReply;

class ProfileTest : public AccountTest {
 protected:
  // Connected to the gateway: the AI settings hold a gateway key.
  void connect() {
    // The Google sign-in is on only while the account is provisioned. What remains afterwards is
    // the key in the AI settings, which is where the fixture's Profiles gets it.
    google_.connected = true;
    ASSERT_TRUE(account_->ZarivaAIProvision());
    google_.connected = false;
    key_ = settings_->llmConfigSnapshot()->APIKey;
  }
  // Reads the file directly, since ProfileLoad could merge gateway values in. The file must exist
  // and hold JSON, as neither result is checked.
  Json local() { return *ParseJson(*base::readWholeFile(profiles_->profilePath())); }
  std::string key_;
};

TEST_F(ProfileTest, TheAvatarLimit) {
  const std::string prefix = "data:image/png;base64,";
  // The prefix counts towards the limit: 22 characters plus 1048554 times "A" make exactly
  // 1048576.
  const std::string exact = prefix + std::string(kMaxAvatarBytes - prefix.size(), 'A');
  ASSERT_TRUE(profiles_->ProfileSave(DumpJson(Json{{"fullName", "Ada"}, {"avatar", exact}})));
  EXPECT_EQ(local()["avatar"].get<std::string>().size(), kMaxAvatarBytes);
  EXPECT_EQ(local()["jobTitle"], "");  // missing keys are empty
  auto r = profiles_->ProfileSave(DumpJson(Json{{"fullName", "Bob"}, {"avatar", exact + "A"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "avatar exceeds 1048576 bytes");
  // The refused save must not have replaced the earlier file with Bob's.
  EXPECT_EQ(local()["fullName"], "Ada");
  EXPECT_EQ(profiles_->ProfileSave("[]").error().Message().rfind("invalid profile: ", 0), 0u);
}

TEST_F(ProfileTest, ABrokenFileFailsTheLoadAndASaveReplacesIt) {
  // No save has run yet, so the test creates the folder itself.
  fs::create_directories(dir());
  std::ofstream(profiles_->profilePath()) << "{not json";
  auto r = profiles_->ProfileLoad();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("invalid profile file: ", 0), 0u);
  ASSERT_TRUE(profiles_->ProfileSave(R"({"fullName":"Ada","extra":1})"));
  // The unknown key "extra" is gone and the fields that were not given are written as empty
  // strings.
  EXPECT_EQ(*profiles_->ProfileLoad(), R"({"fullName":"Ada","email":"","jobTitle":"","company":"","avatar":""})");
}

TEST_F(ProfileTest, WithoutAGatewayKeyTheGatewayIsNeverAsked) {
  ASSERT_TRUE(profiles_->ProfileSave(R"({"fullName":"Ada"})"));
  ASSERT_TRUE(profiles_->ProfileLoad());
  EXPECT_TRUE(sent("/v1/account/profile").empty());
}

TEST_F(ProfileTest, TheGatewaysValuesAreMergedIn) {
  connect();
  ASSERT_TRUE(profiles_->ProfileSave(R"({"fullName":"Ada","company":"Engines","jobTitle":"Analyst"})"));
  // The save was pushed without the e-mail.
  auto pushed = sent("/v1/account/profile").back();
  EXPECT_EQ(pushed.Header("Authorization"), "Bearer " + key_);
  EXPECT_EQ(pushed.JSON(),
            (Json{{"fullName", "Ada"}, {"jobTitle", "Analyst"}, {"company", "Engines"}, {"avatar", ""}}));

  struct Case {
    Json remote;
    Json want;  // the local profile after the load
  };
  const std::string big(kMaxAvatarBytes + 1, 'A');
  const std::vector<Case> cases = {
      // displayName stands in for an empty fullName; empty fields keep ours.
      {{{"email", "ada@example.org"}, {"displayName", "Ada L."}, {"fullName", ""}, {"company", ""}},
       {{"fullName", "Ada L."},
        {"email", "ada@example.org"},
        {"jobTitle", "Analyst"},
        {"company", "Engines"},
        {"avatar", ""}}},
      // An avatar over the limit is ignored.
      {{{"fullName", "Ada King"}, {"avatar", big}},
       {{"fullName", "Ada King"},
        {"email", "ada@example.org"},
        {"jobTitle", "Analyst"},
        {"company", "Engines"},
        {"avatar", ""}}},
  };
  // The cases run in order over one file: the second expects the e-mail that the first one merged
  // in.
  for (const auto& c : cases) {
    server_.Script("/v1/account/profile", {FakeReply::Status(200, DumpJson(c.remote))});
    auto loaded = profiles_->ProfileLoad();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*ParseJson(*loaded), c.want);
    EXPECT_EQ(local(), c.want);
  }
}

TEST_F(ProfileTest, ASlowOrRefusingGatewayLeavesTheLocalProfile) {
  connect();
  ASSERT_TRUE(profiles_->ProfileSave(R"({"fullName":"Ada"})"));
  FakeReply slow = FakeReply::Status(200, R"({"fullName":"Too Late"})");
  slow.delay = 4500ms;  // past the 4 s the load waits
  // The 500 reply carries a well-formed profile, so the test passes only if the status is checked
  // before the body is used.
  for (const FakeReply& r :
       {slow, FakeReply::Status(500, R"({"fullName":"Refused"})"), FakeReply::Status(200, "not json")}) {
    server_.Script("/v1/account/profile", {r});
    auto loaded = profiles_->ProfileLoad();
    ASSERT_TRUE(loaded) << loaded.error().Message();
    EXPECT_EQ((*ParseJson(*loaded))["fullName"], "Ada");
  }
}

TEST_F(ProfileTest, ASavedNameGoesIntoTheSignedInAccount) {
  signedIn();
  ASSERT_TRUE(profiles_->ProfileSave(R"({"fullName":"Ada Lovelace"})"));
  // The name must reach both the stored record and the status the account reports.
  EXPECT_EQ(store().accounts["ada@example.org"].fullName, "Ada Lovelace");
  EXPECT_EQ(account_->ZarivaAuthStatus()->fullName, "Ada Lovelace");
}

}  // namespace
}  // namespace zz::app
