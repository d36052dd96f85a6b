#include "internal/app/account/gateway.h"

#include <gtest/gtest.h>

#include "internal/app/account/test_support.h"
#include "internal/app/llm/settings.h"

namespace zz::app {
namespace {

using namespace std::chrono_literals;
using testing::AccountTest;
using zz::testing::FakeReply;

TEST(EmailProofCache, AProofWithThirtySecondsOrLessLeftCountsAsMissing) {
  EmailProofCache cache;
  const SysTime t0 = std::chrono::system_clock::now();
  EXPECT_FALSE(cache.get("ada@example.org", t0));
  // The proof expires at t0 + 20 s, so the clock is moved backwards to gain time: at t0 there are
  // 20 s left, at t0 - 10 s exactly 30 and at t0 - 11 s 31, the first of these that is enough.
  cache.set("Ada@Example.org", "proof-1", t0 + 20s);
  EXPECT_FALSE(cache.get("ada@example.org", t0));
  EXPECT_FALSE(cache.get("ada@example.org", t0 - 10s));  // exactly 30 s left
  EXPECT_EQ(cache.get("ADA@example.org", t0 - 11s), "proof-1");
  // The time is the one that just succeeded, so the address alone causes this refusal.
  EXPECT_FALSE(cache.get("bob@example.org", t0 - 11s));
  cache.clear();
  EXPECT_FALSE(cache.get("ada@example.org", t0 - 11s));
}

TEST(LegacyGateway, RetiredAddressesMoveToTheCurrentGateway) {
  const std::vector<std::string> retired = {"https://old-gateway.example.com"};
  struct Case {
    std::string base, transcription;
    bool changed;
  };
  // The second row needs trimming and the host comparison, since its /v1 path differs from the
  // retired address. The http row stays unchanged because the scheme counts as part of the host's
  // identity.
  const std::vector<Case> cases = {
      {"https://old-gateway.example.com", "", true},
      {" https://OLD-gateway.example.com/v1/ ", "", true},
      {"https://custom.example.com", "https://old-gateway.example.com/", true},
      {"https://custom.example.com", "local://on-device", false},
      {"http://old-gateway.example.com", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    llmConfig cfg;
    cfg.BaseURL = c.base;
    cfg.TranscriptionBaseURL = c.transcription;
    llmConfig before = cfg;
    EXPECT_EQ(migrateLegacyZarivaGatewayConfig(cfg, "https://gateway.example.com", retired), c.changed) << c.base;
    if (c.changed) {
      EXPECT_TRUE(cfg.BaseURL == "https://gateway.example.com" ||
                  cfg.TranscriptionBaseURL == "https://gateway.example.com");
    } else {
      // Comparing the whole record shows that no other field was touched either.
      EXPECT_EQ(configJSON(cfg), configJSON(before));
    }
  }
  // Without a current gateway even a retired address stays, as there is nothing to replace it
  // with.
  llmConfig cfg;
  cfg.BaseURL = "https://old-gateway.example.com";
  EXPECT_FALSE(migrateLegacyZarivaGatewayConfig(cfg, "", retired));
}

TEST_F(AccountTest, ARetiredBaseURLIsRewrittenAtLoadAndSaved) {
  llmConfig old;
  old.BaseURL = "https://OLD-gateway.example.com/v1";
  fs::create_directories(dir());
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before AILoadConfig reads it.
  std::ofstream(settings_->aiConfigPath()) << DumpJson(configJSON(old));
  const std::string gw = server_.BaseURL();
  AISettings s(AISettings::Deps{
      dir(),
      secrets_,
      nullptr,
      [gw](llmConfig& c) { return migrateLegacyZarivaGatewayConfig(c, gw, {"https://old-gateway.example.com"}); },
      {}});
  ASSERT_TRUE(s.AILoadConfig());
  // The snapshot shows the rewrite in memory; the next check reads the file again to show that it
  // was saved too.
  EXPECT_EQ(s.llmConfigSnapshot()->BaseURL, gw);
  EXPECT_EQ((*ParseJson(*base::readWholeFile(s.aiConfigPath())))["baseUrl"], gw);
}

TEST_F(AccountTest, PointingTheSettingsAtTheGateway) {
  struct Case {
    std::string model, transcription, wantModel, wantTranscription;
  };
  const std::string gw = server_.BaseURL();
  // The last row keeps its surrounding spaces: only the comparison trims, and a local
  // transcription address is not written back.
  const std::vector<Case> cases = {
      {"", "", "llama3", gw},
      {"qwen2.5", "https://stt.example.com", "qwen2.5", gw},
      {"", " local://on-device ", "llama3", " local://on-device "},
  };
  for (const auto& c : cases) {
    auto cfg = std::make_shared<llmConfig>();
    // These start out filled so that the empty values expected below prove they were cleared, not
    // merely never set.
    cfg->Provider = "claude";
    cfg->AuthMethod = "apiKey";
    cfg->Model = c.model;
    cfg->TranscriptionBaseURL = c.transcription;
    settings_->setLLMConfig(cfg);
    ASSERT_TRUE(applyZarivaGatewayToken(*settings_, gw, "zrv_key"));
    auto now = settings_->llmConfigSnapshot();
    EXPECT_EQ(now->BaseURL, gw);
    EXPECT_EQ(now->Provider, "");
    EXPECT_EQ(now->AuthMethod, "");
    EXPECT_EQ(now->Model, c.wantModel);
    EXPECT_EQ(now->APIKey, "zrv_key");
    EXPECT_EQ(now->WhisperAPIKey, "zrv_key");
    EXPECT_EQ(now->TranscriptionBaseURL, c.wantTranscription);
  }
  // Nothing installed: the defaults are pointed at the gateway.
  settings_->setLLMConfig(nullptr);
  ASSERT_TRUE(applyZarivaGatewayToken(*settings_, gw, "zrv_key"));
  // The function never sets this field, so its value shows that the update started from the
  // defaults and not from a blank record.
  EXPECT_EQ(settings_->llmConfigSnapshot()->EmbeddingModel, "nomic-embed-text");
  auto before = settings_->llmConfigSnapshot();
  ASSERT_TRUE(applyZarivaGatewayToken(*settings_, gw, ""));
  // This compares the pointers, not the contents: with an empty key the very same snapshot must
  // still be installed.
  EXPECT_EQ(settings_->llmConfigSnapshot(), before);
}

TEST(Provisioning, TheBestIdentityAtHandAndNoFallbackWhenItFails) {
  testing::FakeSignIn google, icloud;
  EmailProofCache proofs;
  const SysTime now = std::chrono::system_clock::now();
  proofs.set("ada@example.org", "proof-1", now + 10min);
  const Context ctx = Context::Background();
  const std::optional<std::string> ada = "ada@example.org";

  // All three identities are usable here, so the single field in the JSON shows that Google wins
  // and the others are left out.
  google.connected = icloud.connected = true;
  EXPECT_EQ(provisionRequestJSON(*buildZarivaProvisionRequest(ctx, &google, &icloud, ada, proofs, now)),
            (Json{{"googleIdToken", "identity-token"}}));
  // Google stays connected and only its token fails. iCloud and the e-mail proof could still
  // serve, yet the error must come through unchanged.
  google.token = Error("Google session expired");
  auto failed = buildZarivaProvisionRequest(ctx, &google, &icloud, ada, proofs, now);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "Google session expired");

  // Google's token still holds the error, so success here also shows that a disconnected account
  // is not asked for one.
  google.connected = false;
  icloud.token = std::string("web-auth");
  EXPECT_EQ(provisionRequestJSON(*buildZarivaProvisionRequest(ctx, &google, &icloud, ada, proofs, now)),
            (Json{{"appleWebAuthToken", "web-auth"}}));
  icloud.connected = false;
  EXPECT_EQ(provisionRequestJSON(*buildZarivaProvisionRequest(ctx, nullptr, nullptr, ada, proofs, now)),
            (Json{{"emailAccount", "ada@example.org"}, {"emailProof", "proof-1"}}));
  // The proof lasts 10 minutes, so 9 min 40 s later 20 s are left, below the 30 s limit.
  EXPECT_TRUE(buildZarivaProvisionRequest(ctx, nullptr, nullptr, ada, proofs, now + 9min + 40s)
                  .error()
                  .Is(errEmailVerificationRequired));
  EXPECT_EQ(buildZarivaProvisionRequest(ctx, nullptr, nullptr, std::nullopt, proofs, now).error().Message(),
            "connect your Google, Apple iCloud, or verified Email account first");
}

TEST_F(AccountTest, ProvisioningRepliesTheGatewayMayGive) {
  struct Case {
    FakeReply reply;
    std::string want;
  };
  // The rows follow the checks in provisionZarivaToken: a 200 without a key, a 200 that does not
  // parse, throttling, an unverified address, and any other failure with its body quoted.
  const std::vector<Case> cases = {
      {FakeReply::Status(200, R"({"expiresAt":"2030-01-01T00:00:00Z"})"),
       "Zarovarazuvu AI gateway returned no API key"},
      {FakeReply::Status(200, "not json"), "failed to parse provisioning response: "},
      {FakeReply::Status(429, R"({"error":{"code":"rate_limited"}})"),
       "you're sending requests too fast -- try again in a moment"},
      {FakeReply::Status(401, R"({"error":{"code":"email_not_verified","message":"verify first"}})"),
       "email verification required: we'll email you a code to confirm this address"},
      {FakeReply::Status(500, R"({"error":{"code":"boom"}})"),
       R"(Zarovarazuvu AI gateway provisioning failed: HTTP 500: {"error":{"code":"boom"}})"},
  };
  // With Google connected the cached proof is not sent; it is there only to show which failures
  // empty the cache.
  google_.connected = true;
  for (const auto& c : cases) {
    // Stored anew in each round, because the 401 case clears it and the 500 case after it expects
    // it to be present.
    proofs_.set("ada@example.org", "p", now_ + 10min);
    server_.Script("/v1/account/provision", {c.reply});
    auto r = account_->ZarivaAIProvision();
    ASSERT_FALSE(r);
    // Only the start is compared, since the parsing case goes on with the parser's own words.
    EXPECT_EQ(r.error().Message().rfind(c.want, 0), 0u) << r.error().Message();
    // A failed attempt must leave the settings uninstalled, which also keeps the rounds
    // independent of each other.
    EXPECT_FALSE(settings_->llmConfigSnapshot());
    // Only a refusal for a missing verification empties the proof cache.
    EXPECT_EQ(proofs_.get("ada@example.org", now_).has_value(), !r.error().Is(errEmailVerificationRequired));
  }
  // The gateway's own answer: a key, and the settings point at the gateway.
  ASSERT_TRUE(account_->ZarivaAIProvision());
  auto c = settings_->llmConfigSnapshot();
  EXPECT_EQ(c->BaseURL, server_.BaseURL());
  EXPECT_EQ(c->APIKey.rfind("zrv_fake_", 0), 0u);
  // The last request is the successful one. It carries the identity in its body and, as checked
  // next, no Authorization header.
  EXPECT_EQ(sent("/v1/account/provision").back().JSON(), (Json{{"googleIdToken", "identity-token"}}));
  EXPECT_FALSE(sent("/v1/account/provision").back().Header("Authorization"));
}

TEST_F(AccountTest, GatewayRefusalsAndAMissingGateway) {
  // The replies are used up in order, one for each call. The 302 is reported as a refusal because
  // Gateway::Do turns redirects off, and "{}" has no message, so the general text is used.
  server_.Script("/v1/auth/email/start",
                 {FakeReply::Status(422, R"({"error":{"code":"bad","message":"That address bounced."}})"),
                  FakeReply::Status(503, "{}"), FakeReply::Status(302, "")});
  const std::vector<std::string> want = {"That address bounced.", "the Zedizedu gateway refused the request (HTTP 503)",
                                         "the Zedizedu gateway refused the request (HTTP 302)"};
  for (const auto& w : want) {
    auto r = gateway_->gatewayEmailPost("/v1/auth/email/start", Json{{"email", "ada@example.org"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), w);
  }
  // The address is read for each request, so changing the variable affects the gateway object
  // already built.
  base::testing::EnvGuard none("ZARIVA_GATEWAY_URL", "");
  EXPECT_TRUE(gateway_->gatewayEmailPost("/x", Json::object()).error().Is(errEmailVerificationNeedsGateway));
  EXPECT_EQ(account_->ZarivaAIProvision().error().Message(), "no Zedizedu AI Gateway URL configured for this build");
  // Port 1 on this computer is expected to refuse the connection, giving a transport failure
  // instead of a reply with a status.
  base::testing::EnvGuard refused("ZARIVA_GATEWAY_URL", "http://127.0.0.1:1");
  auto r = gateway_->gatewayEmailPost("/x", Json::object());
  EXPECT_EQ(r.error().Message().rfind("couldn't reach the Zedizedu gateway to check your email: ", 0), 0u);
}

}  // namespace
}  // namespace zz::app

namespace zz::app {
namespace {

// AI settings holding one record.
struct OneRecord final : AISettingsPort {
  std::shared_ptr<const llmConfig> record;
  std::shared_ptr<const llmConfig> llmConfigSnapshot() const override { return record; }
  // Reports success without running the function, so the record changes only when a test assigns
  // it.
  Result<> update(const std::function<Result<>(llmConfig&)>&) override { return {}; }
  void onSet(std::function<void(const std::shared_ptr<const llmConfig>&)>) override {}
  llm::LLMClient llmForChat() const override { return {}; }
  llm::LLMClient llmForEmbeddings() const override { return {}; }
  llm::LLMClient llmForChatWith(const llmConfig*) const override { return {}; }
};

TEST(ZarivaAPIKey, OnlyTheGatewaysOwnHostGetsTheKey) {
  base::testing::EnvGuard gateway("ZARIVA_GATEWAY_URL", "https://gateway.example.com");
  OneRecord settings;
  // No record is set yet, so this covers the null snapshot.
  EXPECT_EQ(zarivaAPIKey(settings), "");
  struct Case {
    const char* base;
    const char* want;
  } cases[] = {
      {"", "zrv_key"},
      {"  ", "zrv_key"},
      {"https://gateway.example.com/v1", "zrv_key"},
      {"HTTPS://Gateway.Example.COM", "zrv_key"},
      {"https://gateway.example.com:8443", ""},
      {"http://gateway.example.com", ""},
      {"https://api.other.example", ""},
      {"not a url", ""},
  };
  // Every row holds the same key, so the address alone decides. Another port or scheme on the same
  // host name is refused, while a path or different letter case is not.
  for (const auto& c : cases) {
    auto rec = std::make_shared<llmConfig>();
    rec->BaseURL = c.base;
    rec->APIKey = "zrv_key";
    settings.record = rec;
    EXPECT_EQ(zarivaAPIKey(settings), c.want) << c.base;
  }
}

}  // namespace
}  // namespace zz::app
