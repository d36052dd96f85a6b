// Renewal of a browser sign-in's access token, with a fixed clock, the
// record in the session's credential store and the fake's token endpoint.
#include <gtest/gtest.h>

#include <thread>

#include "internal/synchub/connectors/homeassistant/test_support.h"

namespace zz::synchub::connectors::homeassistant {
namespace {

using testing::fixedUnix;
using testing::HAServer;

const char* const kBase = "http://192.168.1.20:8123";
const char* const kClientID = "http://127.0.0.1:47615/";

// Two halves have to agree here: seed() sets what the fake server accepts, signedIn() sets what
// the store holds, and both use the names "ha-access-old" and "ha-refresh-1". getState() then
// sends one request through the service, and the tests read the server's log and the store to see
// whether a renewal took place.
class RenewalTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store.Delete()); }
  // A signed-in record whose access token expires `ttl` seconds from now.
  Credentials signedIn(long long ttl) {
    // The record is both saved and returned. Tests hand the returned copy to the service by const
    // reference, so a renewal shows up in the store while the copy keeps the old token and expiry.
    Credentials c;
    c.BaseURL = kBase;
    c.AccessToken = "ha-access-old";
    c.AllowHomeHubLAN = true;
    c.RefreshToken = "ha-refresh-1";
    c.ClientID = kClientID;
    c.ExpiresAt = fixedUnix() + ttl;
    EXPECT_TRUE(store.Save(c));
    return c;
  }
  // With `oldTokenValid` false the server knows no access token and rejects "ha-access-old" even
  // if the record says it has time left. The refresh token stays known, so a renewal can still
  // succeed.
  void seed(Json extra = Json::object(), bool oldTokenValid = true) {
    Json part = {{"tokens", oldTokenValid ? Json::array({"ha-access-old"}) : Json::array()},
                 {"refreshTokens", {{"ha-refresh-1", kClientID}}},
                 {"states", {{"sensor.salt", {{"entity_id", "sensor.salt"}, {"state", "ok"}}}}}};
    // A `{}` argument arrives as JSON null, on which update() would throw, hence the check. The
    // merge is shallow: a key in `extra` replaces the whole seeded value, so an empty
    // "refreshTokens" object removes "ha-refresh-1".
    if (extra.is_object()) part.update(extra);
    server.Seed(part);
  }
  Result<> getState(const Credentials& c) {
    auto r = svc.doJSON(Context::Background(), "GET", "/api/states/sensor.salt", nullptr, c, nullptr);
    if (!r) {
      // EXPECT rather than ASSERT, so the error still reaches the caller, which checks its exact
      // message.
      EXPECT_TRUE(testing::tokenFree(r.error().Message())) << r.error().Message();
    }
    return r;
  }
  HAServer server;
  // Built from `server`, so it must stay declared after it: members are initialised in declaration
  // order.
  Service svc = server.MakeService();
  KeyringCredentialStore store;
};

TEST_F(RenewalTest, RenewsWhenLessThanAMinuteIsLeft) {
  seed();
  // 61 seconds left gives no renewal and 59 gives one, which puts the limit around a minute. The
  // case of exactly 60 is not pinned.
  ASSERT_TRUE(getState(signedIn(61)));
  EXPECT_EQ(server.Log(), std::vector<std::string>{"GET /api/states/sensor.salt"});

  // Clears the request log, so that Requests()[0] below is the token request and not the GET from
  // the first half.
  server.cloud.fake().Reset();
  seed();
  ASSERT_TRUE(getState(signedIn(59)));
  EXPECT_EQ(server.Log(), (std::vector<std::string>{"POST /auth/token", "GET /api/states/sensor.salt"}));
  const Json token = server.cloud.Requests()[0];
  EXPECT_EQ(token["headers"]["content-type"], "application/x-www-form-urlencoded");
  // The token endpoint is asked without a bearer header: the refresh token in the form body is
  // what identifies the sign-in. Colons and slashes of the client id must be percent-encoded
  // there.
  EXPECT_EQ(token["headers"].count("authorization"), 0u);
  EXPECT_EQ(token["body"],
            "client_id=http%3A%2F%2F127.0.0.1%3A47615%2F&grant_type=refresh_token&refresh_token=ha-refresh-1");
  // The request goes out with the new token although the caller passed credentials holding the old
  // one.
  EXPECT_EQ(server.cloud.Requests()[1]["headers"]["authorization"], "Bearer ha-access-issued-1");

  auto stored = store.Load();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->AccessToken, "ha-access-issued-1");
  // A renewal changes the access token and the expiry but must keep the refresh token and client
  // id, or the next renewal would have nothing to send. The expiry can be compared exactly because
  // the clock is fixed.
  EXPECT_EQ(stored->RefreshToken, "ha-refresh-1");
  EXPECT_EQ(stored->ClientID, kClientID);
  EXPECT_EQ(stored->ExpiresAt, fixedUnix() + 1800);
}

TEST_F(RenewalTest, ARejectedTokenIsRenewedOnceAndTheRequestRepeatedOnce) {
  seed({}, false);
  // With 3600 seconds left nothing is renewed in advance; the server's 401 to the first GET is
  // what triggers the renewal.
  ASSERT_TRUE(getState(signedIn(3600)));
  EXPECT_EQ(server.Log(), (std::vector<std::string>{"GET /api/states/sensor.salt", "POST /auth/token",
                                                    "GET /api/states/sensor.salt"}));

  // Rejected again after the renewal: the second answer is final.
  server.cloud.fake().Reset();
  seed({}, false);
  // Five scripted rejections are more than the service may use up, so a further retry would also
  // be answered and logged. The count of 3 below therefore stands for one GET, one renewal and one
  // repeat.
  server.cloud.Script({{"path", "/api/states/*"}, {"status", 401}, {"body", "{}"}, {"times", 5}});
  auto twice = getState(signedIn(3600));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().Message(), "home assistant authentication rejected (HTTP 401)");
  EXPECT_EQ(server.Log().size(), 3u);
}

TEST_F(RenewalTest, APastedTokenIsNeverRenewed) {
  seed({}, false);
  // No refresh token, client id or expiry is set, which is how a pasted token differs from a
  // sign-in. Its 401 is final after a single GET.
  Credentials pasted;
  pasted.BaseURL = kBase;
  pasted.AccessToken = "ha-long-1";
  pasted.AllowHomeHubLAN = true;
  ASSERT_TRUE(store.Save(pasted));
  auto r = getState(pasted);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrAuthentication));
  EXPECT_EQ(server.Log(), std::vector<std::string>{"GET /api/states/sensor.salt"});
}

TEST_F(RenewalTest, TasksThatFindTheSameExpiringRecordRenewOnce) {
  seed();
  // All eight tasks share this const copy with 10 seconds left. It still looks expiring after one
  // task has renewed, so the copy alone cannot tell a late task that the work is done.
  const Credentials c = signedIn(10);
  std::vector<std::thread> tasks;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    tasks.emplace_back([&] {
      if (svc.doJSON(Context::Background(), "GET", "/api/states/sensor.salt", nullptr, c, nullptr)) ++ok;
    });
  }
  for (auto& t : tasks) t.join();
  EXPECT_EQ(ok.load(), 8);
  int renewals = 0;
  for (const auto& line : server.Log()) renewals += line == "POST /auth/token";
  EXPECT_EQ(renewals, 1);
}

TEST_F(RenewalTest, ALifetimeOfZeroOrNoneIsHalfAnHour) {
  // signedIn(0) puts the old token back in every round. The log and the fake are not reset between
  // rounds, so the test checks that the token changed and not which one was issued.
  for (Json lifetime : {Json(0), Json(nullptr)}) {
    seed({{"lifetime", lifetime}});
    ASSERT_TRUE(getState(signedIn(0)));
    auto stored = store.Load();
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->AccessToken, "ha-access-old");
    EXPECT_EQ(stored->ExpiresAt, fixedUnix() + 1800) << lifetime.dump();
  }
  // A positive lifetime is taken as it is, even one far below the half-hour default.
  seed({{"lifetime", 90}});
  ASSERT_TRUE(getState(signedIn(0)));
  EXPECT_EQ(store.Load()->ExpiresAt, fixedUnix() + 90);
}

TEST_F(RenewalTest, ARefusedRenewalAsksForANewSignInAndKeepsTheRecord) {
  seed({{"refreshTokens", Json::object()}});
  const Credentials c = signedIn(30);
  // The raw stored text is compared, so any rewrite of the record after a refusal would show, not
  // just a changed token.
  const std::string before = testing::SecretLookup(testing::kKeyringService);
  auto r = getState(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "renew the Home Assistant sign-in: home assistant refused the sign-in (HTTP 400); sign in again");
  EXPECT_EQ(testing::SecretLookup(testing::kKeyringService), before);

  // Status 200 without an access token counts as a failed renewal too. The same `c`, with 30
  // seconds left, makes each call try a renewal again.
  server.cloud.Script({{"path", "/auth/token"}, {"status", 200}, {"body", R"({"token_type":"Bearer"})"}});
  auto empty = getState(c);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "renew the Home Assistant sign-in: unexpected token response from Home Assistant");
  // A server error is reported by its status and, unlike the 400 above, does not tell the user to
  // sign in again.
  server.cloud.Script({{"path", "/auth/token"}, {"status", 502}, {"body", "{}"}});
  EXPECT_EQ(getState(c).error().Message(), "renew the Home Assistant sign-in: home assistant returned HTTP 502");
  EXPECT_EQ(testing::SecretLookup(testing::kKeyringService), before);
}

}  // namespace
}  // namespace zz::synchub::connectors::homeassistant
