#include "internal/app/account/account.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "internal/app/account/test_support.h"

namespace zz::app {
namespace {

using namespace std::chrono_literals;
using testing::AccountTest;
using zz::testing::FakeGateway;
using zz::testing::FakeReply;

TEST(AccountRules, WhatAUserTypes) {
  const std::vector<std::pair<std::string, std::string>> emails = {
      {"  Ada@Example.ORG ", "ada@example.org"},
      {"", "email is required"},
      {"Ada <ada@example.org>", "please enter a valid email address"},
      {"ada@localhost", "please enter a valid email address"},
      {"ada@example", "please enter a valid email address"},
      {"ada", "please enter a valid email address"},
      {"a\"b\"@example.org", "please enter a valid email address"},
  };
  // The second column holds either the normalised address or the error text, since the loop
  // compares whichever of the two the call gives.
  for (const auto& [in, want] : emails) {
    auto r = normalizeAuthEmail(in);
    EXPECT_EQ(r ? *r : r.error().Message(), want) << in;
  }
  // The two samples sit on either side of the limit: "7 bytes" is itself seven bytes long and "8
  // bytes!" is eight.
  EXPECT_EQ(checkNewPassword("7 bytes").error().Message(), "password must be at least 8 characters");
  EXPECT_TRUE(checkNewPassword("8 bytes!"));
  // An empty second value marks a refusal. The letters in "abcdef" pass because only the length
  // after trimming is checked.
  for (const auto& [in, want] : std::vector<std::pair<std::string, std::string>>{
           {" 123456 ", "123456"}, {"abcdef", "abcdef"}, {"12345", ""}, {"1234567", ""}}) {
    auto r = checkVerificationCode(in);
    EXPECT_EQ(r ? *r : "", want) << in;
    if (!r) {
      EXPECT_EQ(r.error().Message(), "verification code must be 6 digits");
    }
  }
  auto hash = hashPassword("correct horse");
  ASSERT_TRUE(hash);
  // The prefix fixes both the scheme and the cost of 10.
  EXPECT_EQ(hash->rfind("$2b$10$", 0), 0u);
  EXPECT_TRUE(passwordMatches(*hash, "correct horse"));
  EXPECT_FALSE(passwordMatches(*hash, "correct horsE"));
  EXPECT_FALSE(passwordMatches("", "correct horse"));
  // 73 bytes is one more than the longest password that can be hashed.
  EXPECT_EQ(hashPassword(std::string(73, 'x')).error().Message(),
            "failed to secure password: bcrypt: password length exceeds 72 bytes");
}

TEST_F(AccountTest, RegisteringConfirmingAndSigningIn) {
  // The address has capitals and outer spaces, so the record's key and the request below both show
  // that it was normalised before use.
  ASSERT_TRUE(account_->ZarivaAuthRegisterEmail(" Ada@Example.org ", "first password", " Ada ", true));
  persistedAuthStore s = store();
  ASSERT_TRUE(s.accounts.count("ada@example.org"));
  const std::string firstHash = s.accounts["ada@example.org"].passwordHash;
  EXPECT_EQ(s.accounts["ada@example.org"].fullName, "Ada");
  EXPECT_FALSE(s.accounts["ada@example.org"].emailVerified);
  EXPECT_EQ(s.pendingVerificationEmail, "ada@example.org");
  EXPECT_EQ(s.newsletterEmail, "ada@example.org");
  auto reg = sent("/v1/auth/email/register").back().JSON();
  EXPECT_EQ(reg, (Json{{"email", "ada@example.org"},
                       {"password", "first password"},
                       {"fullName", "Ada"},
                       {"newsletterSubscribed", true}}));

  // Registering again before the code replaces the record and sends a new code.
  ASSERT_TRUE(account_->ZarivaAuthRegisterEmail("ada@example.org", "second password", "Ada L.", false));
  s = store();
  // Salts differ from call to call, so a new hash proves that the record was written again, not by
  // itself that the password changed.
  EXPECT_NE(s.accounts["ada@example.org"].passwordHash, firstHash);
  EXPECT_EQ(s.accounts["ada@example.org"].fullName, "Ada L.");
  EXPECT_EQ(fake_.CodesSent().size(), 2u);
  // A declined newsletter is left out of the request rather than sent as false.
  EXPECT_FALSE(sent("/v1/auth/email/register").back().JSON().contains("newsletterSubscribed"));

  // The wrong code goes first: the pending registration has to survive it, because the right code
  // must still work on the next line.
  EXPECT_EQ(account_->ZarivaAuthVerifyEmail("ada@example.org", "000000").error().Message(), "that code is not right");
  auto st = account_->ZarivaAuthVerifyEmail("ADA@example.org", FakeGateway::kCode);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_TRUE(st->authenticated);
  EXPECT_EQ(st->provider, "email");
  EXPECT_EQ(st->email, "ada@example.org");
  EXPECT_EQ(store().activeEmail, "ada@example.org");
  EXPECT_EQ(account_->ZarivaAuthStatus()->email, "ada@example.org");
  // Indexing a missing key would give null, which does not equal the empty string, so this also
  // shows that the key is written when nothing is pending.
  EXPECT_EQ(Json(*account_->ZarivaAuthStatus())["pendingVerificationEmail"], "");
  // The profile took the address and the name.
  auto profile = ParseJson(*profiles_->ProfileLoad());
  EXPECT_EQ((*profile)["email"], "ada@example.org");
  EXPECT_EQ((*profile)["fullName"], "Ada L.");

  // A verified address cannot be registered again.
  EXPECT_EQ(account_->ZarivaAuthRegisterEmail("ada@example.org", "third password", "", false).error().Message(),
            "an account with this email already exists; please sign in instead");
  // A seven-byte password is refused at registration and reset but reaches
  // the check at sign-in.
  EXPECT_EQ(account_->ZarivaAuthRegisterEmail("bob@example.org", "1234567", "", false).error().Message(),
            "password must be at least 8 characters");
  // The code has a valid length, so it is the password that gets refused.
  EXPECT_EQ(account_->ZarivaAuthResetPassword("ada@example.org", "123456", "1234567").error().Message(),
            "password must be at least 8 characters");
  // Sign-in applies no minimum length: a short password gets the same answer as any wrong one, and
  // only an empty one has a message of its own.
  EXPECT_EQ(account_->ZarivaAuthLoginEmail("ada@example.org", "1234567").error().Message(),
            "invalid email or password");
  EXPECT_EQ(account_->ZarivaAuthLoginEmail("ada@example.org", "").error().Message(), "password is required");
}

TEST_F(AccountTest, AGatewayWithoutRegistrationStillMailsACode) {
  server_.Script("/v1/auth/email/register", {FakeReply::Status(404, "{}")});
  ASSERT_TRUE(account_->ZarivaAuthRegisterEmail("ada@example.org", "long password", "", false));
  ASSERT_EQ(sent("/v1/auth/email/start").size(), 1u);
  // The fallback request carries the address alone, without the password or the name that
  // registration would have sent.
  EXPECT_EQ(sent("/v1/auth/email/start")[0].JSON(), (Json{{"email", "ada@example.org"}}));
  // Any other refusal is the gateway's text; the local record stays.
  server_.Script("/v1/auth/email/register",
                 {FakeReply::Status(400, R"({"error":{"code":"weak","message":"Pick a longer password."}})")});
  EXPECT_EQ(account_->ZarivaAuthRegisterEmail("bob@example.org", "long password", "", false).error().Message(),
            "Pick a longer password.");
  EXPECT_TRUE(store().accounts.count("bob@example.org"));
}

TEST_F(AccountTest, SignInFallsBackToTheLocalRecordOnlyWhenTheGatewayGivesNoDecision) {
  signedIn();
  // Logging out clears the active account but keeps the record and its hash, which the fallback
  // below depends on.
  ASSERT_TRUE(account_->ZarivaAuthLogout());
  // Unreachable, unreadable or not found: the local hash decides.
  for (FakeReply r : {FakeReply::Status(404, "{}"), FakeReply::Status(200, "not json")}) {
    server_.Script("/v1/auth/email/login", {r});
    auto st = account_->ZarivaAuthLoginEmail("ada@example.org", "correct horse");
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(st->provider, "email");
  }
  {
    // The guard lasts to the end of this block, so the steps after it reach the fake gateway
    // again. A wrong password must fail here too: being unreachable does not let everyone in.
    base::testing::EnvGuard gone("ZARIVA_GATEWAY_URL", "http://127.0.0.1:1");
    EXPECT_TRUE(account_->ZarivaAuthLoginEmail("ada@example.org", "correct horse"));
    EXPECT_EQ(account_->ZarivaAuthLoginEmail("ada@example.org", "wrong horse").error().Message(),
              "invalid email or password");
  }
  // The gateway's 401 is final: a password it changed no longer signs in here.
  fake_.AddAccount("ada@example.org", {"changed elsewhere", "Ada", true, false});
  // The local hash still matches "correct horse", as the sign-ins above showed, so this refusal
  // can only be the gateway's decision.
  EXPECT_EQ(account_->ZarivaAuthLoginEmail("ada@example.org", "correct horse").error().Message(),
            "invalid email or password");
  // A gateway error other than these is its own text.
  server_.Script("/v1/auth/email/login", {FakeReply::Status(500, R"({"error":{"message":"Try later."}})")});
  // The password is the one the fake gateway now holds, so the error comes from the scripted 500
  // and not from a mismatch.
  EXPECT_EQ(account_->ZarivaAuthLoginEmail("ada@example.org", "changed elsewhere").error().Message(), "Try later.");
}

TEST_F(AccountTest, AnUnconfirmedAddressAtSignIn) {
  // The gateway knows the address but it is not confirmed: pending, no error.
  fake_.AddAccount("eve@example.org", {"long password", "", false, false});
  auto st = account_->ZarivaAuthLoginEmail("eve@example.org", "long password");
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_FALSE(st->authenticated);
  EXPECT_EQ(st->email, "eve@example.org");
  EXPECT_EQ(st->pendingVerificationEmail, "eve@example.org");
  EXPECT_EQ(store().pendingVerificationEmail, "eve@example.org");

  // Known only here and unconfirmed: pending, and a new code is asked for.
  base::testing::EnvGuard none("ZARIVA_GATEWAY_URL", "");
  // Registration returns this error yet leaves its record behind. The sign-in that follows needs
  // the stored hash, and it gets the name "Bob" from there.
  ASSERT_TRUE(account_->ZarivaAuthRegisterEmail("bob@example.org", "long password", "Bob", false)
                  .error()
                  .Is(errEmailVerificationNeedsGateway));
  st = account_->ZarivaAuthLoginEmail("bob@example.org", "long password");
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_FALSE(st->authenticated);
  EXPECT_EQ(st->fullName, "Bob");
  EXPECT_EQ(st->pendingVerificationEmail, "bob@example.org");
}

TEST_F(AccountTest, AGatewaySignInWithAKeyPointsTheSettingsAtTheGateway) {
  fake_.AddAccount("ada@example.org", {"correct horse", "", true, false});
  // The reply names another address on purpose, to show that it cannot redirect the sign-in to a
  // different account.
  server_.Script("/v1/auth/email/login", {FakeReply::Status(200, R"({"authenticated":true,"email":"x@y.z",)"
                                                                 R"("fullName":"Ada Lovelace","company":"Engines",)"
                                                                 R"("zarivaApiKey":"zrv_from_login"})")});
  auto st = account_->ZarivaAuthLoginEmail("ada@example.org", "correct horse");
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(st->email, "ada@example.org");  // the address typed, not the reply's
  EXPECT_EQ(st->fullName, "Ada Lovelace");
  auto c = settings_->llmConfigSnapshot();
  ASSERT_TRUE(c);
  // A key in the sign-in reply is enough to set both the address and the key; no separate
  // provisioning call is made here.
  EXPECT_EQ(c->BaseURL, server_.BaseURL());
  EXPECT_EQ(c->APIKey, "zrv_from_login");
  // There was no local record before this sign-in. It creates one and hashes the typed password,
  // which the reply does not contain.
  EXPECT_TRUE(passwordMatches(store().accounts["ada@example.org"].passwordHash, "correct horse"));
  // The returned state has no company field, so the profile file is read to see where the value
  // went.
  EXPECT_EQ((*ParseJson(*base::readWholeFile(profiles_->profilePath())))["company"], "Engines");
}

TEST_F(AccountTest, AConnectedGoogleAccountIsTheStatusAndLogOutEndsEveryAccount) {
  signedIn();
  // The unnamed stream closes at the end of this statement, so the whole text is in the file
  // before the status reads it.
  std::ofstream(profiles_->profilePath()) << R"({"fullName":"Ada G.","email":"ada@gmail.example"})";
  google_.connected = true;
  auto st = account_->ZarivaAuthStatus();
  ASSERT_TRUE(st);
  // The e-mail account is still signed in underneath; the connected Google account takes
  // precedence, and the address and name shown are the profile's.
  EXPECT_EQ(st->provider, "google");
  EXPECT_EQ(st->email, "ada@gmail.example");
  EXPECT_EQ(st->fullName, "Ada G.");
  icloud_.connected = true;

  ASSERT_TRUE(account_->ZarivaAuthLogout());
  EXPECT_EQ(google_.disconnects, 1);
  // Both sign-ins are connected by now, and one log-out has to end each of them as well as the
  // e-mail account. If either stayed connected, the status below would still say authenticated.
  EXPECT_EQ(icloud_.disconnects, 1);
  EXPECT_EQ(cache_.cleared, 1);
  EXPECT_FALSE(account_->ZarivaAuthStatus()->authenticated);
  // The records stay: a later sign-in works without the gateway.
  EXPECT_TRUE(store().accounts.count("ada@example.org"));
  base::testing::EnvGuard none("ZARIVA_GATEWAY_URL", "");
  EXPECT_EQ(account_->ZarivaAuthLoginEmail("ada@example.org", "correct horse")->provider, "email");
}

TEST_F(AccountTest, PasswordResetAtTheGatewayAndLocally) {
  signedIn();
  ASSERT_TRUE(account_->ZarivaAuthResetPassword("ada@example.org", FakeGateway::kCode, "new password"));
  // After a reset the gateway and the local hash must agree, or a later sign-in without the
  // gateway would still want the old password.
  EXPECT_EQ(fake_.Accounts()["ada@example.org"].password, "new password");
  EXPECT_TRUE(passwordMatches(store().accounts["ada@example.org"].passwordHash, "new password"));

  // No reset at the gateway: the code is confirmed there and the hash kept here.
  server_.Script("/v1/auth/email/reset-password", {FakeReply::Status(404, "{}")});
  auto st = account_->ZarivaAuthResetPassword("ada@example.org", FakeGateway::kCode, "newer password");
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_TRUE(passwordMatches(store().accounts["ada@example.org"].passwordHash, "newer password"));
  server_.Script("/v1/auth/email/reset-password", {FakeReply::Status(404, "{}")});
  // The local path changes an existing record and does not create one, so a confirmed code for an
  // address without a record ends in an error.
  EXPECT_EQ(
      account_->ZarivaAuthResetPassword("nobody@example.org", FakeGateway::kCode, "newer password").error().Message(),
      "no account found for this email");
}

TEST_F(AccountTest, TheNewsletter) {
  // No address anywhere: the choice is kept and nothing is sent.
  ASSERT_TRUE(account_->ZarivaNewsletterSetSubscribed(true));
  EXPECT_TRUE(store().newsletterSubscribed);
  EXPECT_TRUE(sent("/v1/newsletter/subscribe").empty());

  // The profile's address is used when the store has none.
  std::ofstream(profiles_->profilePath()) << R"({"email":" Ada@Example.org "})";
  // The store has no address yet, so the one in the profile is taken, normalised for the request
  // and then kept as newsletterEmail. Unsubscribing uses the same path as subscribing, with
  // subscribed set to false.
  ASSERT_TRUE(account_->ZarivaNewsletterSetSubscribed(false));
  ASSERT_EQ(sent("/v1/newsletter/subscribe").size(), 1u);
  EXPECT_EQ(sent("/v1/newsletter/subscribe")[0].JSON(),
            (Json{{"email", "ada@example.org"}, {"source", "profile-settings"}, {"subscribed", false}}));
  EXPECT_EQ(store().newsletterEmail, "ada@example.org");

  ASSERT_TRUE(account_->ZarivaNewsletterSubscribe("bob@example.org", "  "));
  // A source of blanks counts as none and is replaced by the default.
  EXPECT_EQ(sent("/v1/newsletter/subscribe")[1].JSON()["source"], "desktop-app");
  // A refusing gateway never fails the choice.
  server_.Script("/v1/newsletter/subscribe", {FakeReply::Status(500, "{}")});
  EXPECT_TRUE(account_->ZarivaNewsletterSubscribe("bob@example.org", "web"));
}

TEST_F(AccountTest, TheAccountLockIsNeverHeldDuringAGatewayRequest) {
  signedIn();
  // The wait below reads an empty list as "the login is not out yet", so requests left over from
  // signedIn() must not be counted.
  server_.Reset();
  FakeReply slow = FakeReply::Status(200, R"({"authenticated":true})");
  // The wait below makes at most 200 rounds of 10 ms, about 2 s, which leaves roughly 3 s of the
  // gateway's delay for the status call. Shortening this delay or lengthening the wait eats into
  // that margin.
  slow.delay = 5s;
  server_.Script("/v1/auth/email/login", {slow});
  auto login = std::async(std::launch::async,
                          [&] { return account_->ZarivaAuthLoginEmail("ada@example.org", "correct horse"); });
  // Once the request is out, the status answers while the gateway waits.
  for (int i = 0; i < 200 && sent("/v1/auth/email/login").empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(sent("/v1/auth/email/login").size(), 1u);
  auto st = account_->ZarivaAuthStatus();
  EXPECT_TRUE(st);
  // This is the actual proof: had the login kept the lock during its request, the status call
  // would have blocked until the login was over, and the future would be ready by now.
  EXPECT_EQ(login.wait_for(0s), std::future_status::timeout);
  EXPECT_TRUE(login.get());
}

TEST_F(AccountTest, HostedAIByEmailProof) {
  // Signed out, the two operations refuse with different texts: a proof needs an e-mail account,
  // while provisioning also accepts Google or iCloud.
  EXPECT_EQ(account_->ZarivaEmailProofStart().error().Message(), "sign in with your Zedizedu email account first");
  EXPECT_EQ(account_->ZarivaAIProvision().error().Message(),
            "connect your Google, Apple iCloud, or verified Email account first");
  signedIn();
  // Being signed in by e-mail is not enough for a key; a current proof of the address is needed
  // too, and the steps below obtain it.
  EXPECT_TRUE(account_->ZarivaAIProvision().error().Is(errEmailVerificationRequired));
  ASSERT_TRUE(account_->ZarivaEmailProofStart());
  EXPECT_EQ(fake_.CodesSent().back(), "ada@example.org");
  EXPECT_EQ(account_->ZarivaEmailProofVerify("12345").error().Message(), "verification code must be 6 digits");
  // Six letters are the gateway's to judge.
  EXPECT_EQ(account_->ZarivaEmailProofVerify("abcdef").error().Message(), "that code is not right");
  // Looking at the request shows that the letters were sent on unchanged, so the refusal above
  // came from the gateway and not from a local check.
  EXPECT_EQ(sent("/v1/auth/email/verify").back().JSON(), (Json{{"email", "ada@example.org"}, {"code", "abcdef"}}));

  // Verification replies that are not a proof leave the cache as it was.
  for (const char* body : {R"({"expiresAt":"2030-01-01T00:00:00Z"})", R"({"emailProof":"p","expiresAt":"soon"})"}) {
    // Both bodies arrive with status 200, so the failure lies in reading them: the first has no
    // proof, and the second has an expiry that is not a time.
    server_.Script("/v1/auth/email/verify", {FakeReply::Status(200, body)});
    EXPECT_EQ(account_->ZarivaEmailProofVerify("123456").error().Message(),
              "the Zedizedu gateway returned an unreadable verification");
    EXPECT_FALSE(proofs_.get("ada@example.org", now_));
  }

  // The order is fixed: verifying stores the proof that provisioning then looks up for the same
  // address.
  ASSERT_TRUE(account_->ZarivaEmailProofVerify(FakeGateway::kCode));
  ASSERT_TRUE(account_->ZarivaAIProvision());
  auto c = settings_->llmConfigSnapshot();
  EXPECT_EQ(c->BaseURL, server_.BaseURL());
  EXPECT_EQ(c->Model, "llama3");
  EXPECT_EQ(c->APIKey.rfind("zrv_fake_", 0), 0u);
  EXPECT_EQ(sent("/v1/account/provision").back().JSON()["emailAccount"], "ada@example.org");
  // The key went to the credential store, not the file.
  EXPECT_EQ((*ParseJson(*base::readWholeFile(settings_->aiConfigPath())))["apiKey"], "");
  // The snapshot returns the full key although the file holds an empty one, so it has to be joined
  // from the credential store when the settings are read.
  EXPECT_EQ(secrets_->Entries().at({kAIKeysService, kAPIKeyAccount}), c->APIKey);

  // A proof with 20 s left counts as missing.
  now_ += 15min - 20s;
  // The test moves its own clock instead of waiting. A proof made at 0:00 runs out at 15:00; at
  // 14:40 it is still valid by its date, yet it is already treated as missing.
  EXPECT_TRUE(account_->ZarivaAIProvision().error().Is(errEmailVerificationRequired));
  // The gateway refusing for a missing verification empties the cache.
  now_ -= 15min - 20s;
  // The clock was set back first so that the cached proof counts again. Otherwise provisioning
  // would stop before sending its request, and this scripted refusal would go unused.
  server_.Script("/v1/account/provision",
                 {FakeReply::Status(401, R"({"error":{"code":"email_not_verified","message":"no"}})")});
  EXPECT_TRUE(account_->ZarivaAIProvision().error().Is(errEmailVerificationRequired));
  // At this clock time the proof would still be returned if it were cached, so its absence shows
  // that it was removed and had not merely expired.
  EXPECT_FALSE(proofs_.get("ada@example.org", now_));
}

}  // namespace
}  // namespace zz::app
