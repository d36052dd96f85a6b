// The shared pieces of the appliance connectors, against the sync hub fake
// over TLS and a real credential store (these tests run under
// tests/support/with-keyring).
#include "internal/synchub/appliances/appliances.h"

#include <gtest/gtest.h>

#include "internal/jsonio/jsonio.h"
#include "internal/synchub/appliances/testing/cloud_fixture.h"
#include "internal/synchub/netguard/guard.h"

namespace zz::synchub::appliances {

// A credential record of the tests' own.
struct Rec {
  // The tests build records positionally, as in Save({"tok-1", 3}), so the order of these two
  // members matters.
  std::string Token;
  int Count = 0;
};
// The save test compares the stored text as a whole, so the key names and their order here are
// part of what it expects.
void to_json(Json& j, const Rec& r) { j = Json{{"token", r.Token}, {"count", r.Count}}; }
// A member of the wrong type fails the whole decoding: a count of "3" or 2.5 makes Load return an
// error, not a record with a zero count.
void readRecord(jsonio::Reader& r, Rec& c) {
  r.Str("token", c.Token);
  r.Int("count", c.Count);
}

namespace {

using testing::FakeCloud;

// Shared by RecStore and the secret-tool helpers, so what a test stores from outside is the very
// entry that RecStore loads.
const char* const kService = "zariva-zedizedu-synchub-testcloud";
inline constexpr Sentinel ErrNotConnected{"test cloud is not connected"};
inline constexpr Sentinel ErrBadID{"invalid SmartThings deviceId"};

// Each instance opens its own session of the secret store, but all address one service and
// account, so a record saved through one is seen by another.
class RecStore final : public CredentialStore<Rec> {
 public:
  Result<> Delete() override { return KeyringDelete(*s_, kService, kKeyringAccount); }
  Result<Rec> Load() override {
    return KeyringLoadJSON<Rec>(*s_, kService, kKeyringAccount, "Test Cloud", ErrNotConnected);
  }
  Result<> Save(const Rec& r) override { return KeyringSaveJSON(*s_, kService, kKeyringAccount, "Test Cloud", r); }

 private:
  std::shared_ptr<platform::SecretStore> s_ = platform::NewSecretServiceStore();
};

// Asks the fake for path under a fixed public host name and decodes the answer. The decoder reads
// no member, so a failure there comes from DecodeJSON's own demands: valid JSON with an object at
// the top.
Result<> getJSON(FakeCloud& cloud, const std::string& path, std::string_view label, const Context& ctx,
                 std::string* got = nullptr) {
  auto client = cloud.Client();
  return DoBearerGet(
      ctx, *client,
      [&](std::string_view body) {
        // Copied, because body is only a view, and before decoding, so the caller gets the text
        // even when it turns out not to decode.
        if (got) *got = std::string(body);
        return DecodeJSON(body, "answer", [](jsonio::Reader&) {});
      },
      "https://api.smartthings.com" + path, "tok-secret-1", {}, label);
}

TEST(DoBearerGet, AnswersBecomeTheLabelledErrors) {
  FakeCloud cloud;
  struct Case {
    Json rule;
    const char* label;
    // The whole message expected. The label is in lower case in the status and request failure
    // messages, as passed in the invalid JSON one, and absent from the size one, whose body is a
    // single byte over the limit of 2097152.
    std::string want;
  } cases[] = {
      {{{"path", "/x"}, {"status", 403}, {"body", "{}"}},
       "Home Connect",
       "home connect authentication rejected (HTTP 403)"},
      {{{"path", "/x"}, {"status", 401}, {"body", "{}"}},
       "SmartThings",
       "smartthings authentication rejected (HTTP 401)"},
      {{{"path", "/x"}, {"status", 404}, {"body", "{}"}}, "Home Connect", "home connect returned HTTP 404"},
      {{{"path", "/x"}, {"status", 200}, {"body", "["}}, "Home Connect", "invalid JSON response from Home Connect"},
      {{{"path", "/x"}, {"status", 200}, {"body", "[]"}}, "LG ThinQ", "invalid JSON response from LG ThinQ"},
      {{{"path", "/x"}, {"status", 200}, {"bodyBytes", 2097153}},
       "LG ThinQ",
       "connector response exceeded 2097152 bytes"},
      {{{"path", "/x"}, {"redirect", "https://api.home-connect.com/x"}}, "LG ThinQ", "lg thinq request failed"},
  };
  for (const auto& c : cases) {
    // Each case scripts the same path, so the previous rule and the request log have to go first;
    // the log checked after the loop therefore holds the last case alone.
    cloud.fake().Reset();
    cloud.Script(c.rule);
    auto r = getJSON(cloud, "/x", c.label, Context::Background());
    ASSERT_FALSE(r) << c.rule.dump();
    EXPECT_EQ(r.error().Message(), c.want) << c.rule.dump();
  }
  // The request carried the token and the default media type.
  auto log = cloud.Requests();
  ASSERT_EQ(log.size(), 1u);  // the redirect's target was never asked
  cloud.fake().Reset();
  cloud.Script({{"path", "/x"}, {"status", 200}, {"body", R"({"ok":true})"}});
  std::string body;
  ASSERT_TRUE(getJSON(cloud, "/x", "LG ThinQ", Context::Background(), &body));
  EXPECT_EQ(body, R"({"ok":true})");
  log = cloud.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer tok-secret-1");
  EXPECT_EQ(log[0]["headers"]["accept"], "application/json");
}

TEST(DoBearerGet, ATimeOutIsARequestFailureWithoutItsCause) {
  FakeCloud cloud;
  // The answer takes 1500 ms against a deadline of 300 ms, so the deadline comes first by a wide
  // margin.
  cloud.Script({{"path", "/slow"}, {"delayMs", 1500}});
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(300));
  auto r = getJSON(cloud, "/slow", "LG ThinQ", ctx);
  // Called after the request has returned, so the failure above stems from the deadline and not
  // from this cancellation.
  cancel();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "lg thinq request failed");
  EXPECT_FALSE(r.error().Cause());
}

TEST(DoBearerGet, APrivateAddressIsRefusedBeforeAnyRequest) {
  FakeCloud cloud;
  auto client = cloud.Client({"10.1.2.3"});
  auto r = DoBearerGet(
      Context::Background(), *client, [](std::string_view) -> Result<> { return {}; },
      "https://api.smartthings.com/v1/devices", "tok", {}, "SmartThings");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "smartthings request failed");
  EXPECT_TRUE(cloud.Requests().empty());
}

TEST(SanitizeLabel, LineBreaksBecomeSpacesAndTheEndsAreTrimmed) {
  // CR and LF each become a space of their own, so the pair leaves two between the words: inner
  // runs are not collapsed, only the ends are trimmed.
  EXPECT_EQ(SanitizeLabel("  Kitchen\r\nFridge \t"), "Kitchen  Fridge");
  EXPECT_EQ(SanitizeLabel("\n"), "");
}

TEST(DeviceAlertCollector, StopsAtTheFirstBadIdentifierBeforeItsRequest) {
  FakeCloud cloud;
  auto client = cloud.Client();
  struct Dev {
    std::string id;
  };
  DeviceAlertCollector<Dev> c;
  c.InvalidIDErr = &ErrBadID;
  c.IDOf = [](const Dev& d) { return d.id; };
  // Scripts its own answer just before asking, so the fake's path log tells exactly which devices
  // were reached. The collector hands in now, which ends up as the alert's ObservedAt.
  c.FetchAlerts = [&](const Context& ctx, const Dev& d, base::SysTime now) -> Result<std::vector<ConsumableAlert>> {
    cloud.Script({{"path", "/dev/" + d.id}, {"status", 200}, {"body", "{}"}});
    TRY(DoBearerGet(
        ctx, *client, [](std::string_view) -> Result<> { return {}; }, "https://api.smartthings.com/dev/" + d.id, "tok",
        {}, "SmartThings"));
    return std::vector<ConsumableAlert>{{"smartthings", d.id, d.id, "Item " + d.id, "shopping", true, now}};
  };
  auto bad = c.Collect(Context::Background(), {{"one"}, {"a/b"}, {"three"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), R"(invalid SmartThings deviceId: "a/b")");
  EXPECT_TRUE(bad.error().Is(ErrBadID));
  // Identifiers are checked one device at a time, not for the whole list up front: "one" was
  // already fetched when "a/b" was refused, and "three" was not reached.
  EXPECT_EQ(cloud.Paths(), std::vector<std::string>{"/dev/one"});

  auto none = c.Collect(Context::Background(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto two = c.Collect(Context::Background(), {{"one"}, {"two_2-x"}});
  ASSERT_TRUE(two) << two.error().Message();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].DeviceID, "two_2-x");
  EXPECT_EQ((*two)[0].ObservedAt, (*two)[1].ObservedAt);  // one time for the pass

  // Refused in turn: an empty identifier, one character over the limit of 128, a dot, and a letter
  // outside ASCII.
  for (std::string id : {std::string(""), std::string(129, 'a'), std::string("a.b"), std::string("é")}) {
    auto r = c.Collect(Context::Background(), {{id}});
    EXPECT_FALSE(r) << id;
  }
  // The limit is inclusive: exactly 128 characters pass.
  EXPECT_TRUE(c.Collect(Context::Background(), {{std::string(128, 'a')}}));
}

TEST(KeyringJSON, LoadsSavesAndDeletesOneRecord) {
  RecStore store;
  // Needs the entry to be absent at the start; a record left behind in the credential store would
  // make this load succeed.
  auto missing = store.Load();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotConnected));
  ASSERT_TRUE(store.Delete());  // a missing entry counts as deleted

  ASSERT_TRUE(store.Save({"tok-1", 3}));
  EXPECT_EQ(testing::SecretLookup(kService), R"({"token":"tok-1","count":3})");
  auto back = store.Load();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Token, "tok-1");
  EXPECT_EQ(back->Count, 3);

  // The byte 0xff cannot occur in UTF-8, so turning the record into JSON fails. That happens
  // before anything is written, which is why the earlier record is still there below.
  auto bad = store.Save({"\xff", 0});
  ASSERT_FALSE(bad);
  // rfind with position 0 returning 0 means the message starts with this prefix; the rest is left
  // open.
  EXPECT_EQ(bad.error().Message().rfind("marshal Test Cloud credentials: ", 0), 0u) << bad.error().Message();
  EXPECT_EQ(testing::SecretLookup(kService), R"({"token":"tok-1","count":3})");

  ASSERT_TRUE(store.Delete());
  EXPECT_EQ(testing::SecretLookup(kService), "");
  ASSERT_TRUE(store.Delete());
}

TEST(KeyringJSON, TextThatIsNotTheRecordIsNotConnected) {
  RecStore store;
  // The client gets a RecStore of its own over the same entry as store. The null HTTP client is
  // replaced by a default one, and all the trailing slashes of the base URL are dropped.
  auto client = NewCloudClient<Rec>(std::make_shared<RecStore>(), nullptr, "https://h/v1///");
  EXPECT_EQ(client.BaseURL, "https://h/v1");
  EXPECT_TRUE(client.Client);
  auto count = [](const Rec& r) { return r.Count; };
  EXPECT_EQ(client.CountStatus(count), (std::pair<bool, int>{false, 0}));

  // Not JSON, a count given as text, a fractional count, and a list in place of an object.
  // CountStatus reports each as not connected with count 0, while Load returns the decoding error.
  for (const char* text : {"not json", R"({"token":"t","count":"3"})", R"({"token":"t","count":2.5})", "[]"}) {
    testing::SecretStoreText(kService, text);
    EXPECT_EQ(client.CountStatus(count), (std::pair<bool, int>{false, 0})) << text;
    auto r = store.Load();
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().Message().rfind("unmarshal Test Cloud credentials: ", 0), 0u) << r.error().Message();
  }
  testing::SecretStoreText(kService, R"({"token":"t","count":4})");
  EXPECT_EQ(client.CountStatus(count), (std::pair<bool, int>{true, 4}));
  ASSERT_TRUE(client.Disconnect());
  EXPECT_EQ(client.CountStatus(count), (std::pair<bool, int>{false, 0}));
}

TEST(ConsumableAlert, JSONKeys) {
  // SysTime{} is the Unix epoch, and 1767225600 seconds later is 2026-01-01T00:00:00Z. The full
  // text is compared, so key order and the unescaped dash count too.
  ConsumableAlert a{"lgthinq",
                    "d1",
                    "Washer",
                    "Replace battery — Washer",
                    "maintenance",
                    true,
                    base::SysTime{} + std::chrono::seconds(1767225600)};
  EXPECT_EQ(DumpJson(Json(a)),
            R"({"provider":"lgthinq","deviceId":"d1","deviceName":"Washer","itemTitle":"Replace battery — Washer",)"
            R"("category":"maintenance","low":true,"observedAt":"2026-01-01T00:00:00Z"})");
}

}  // namespace
}  // namespace zz::synchub::appliances
