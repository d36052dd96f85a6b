// The LG ThinQ connector against the sync hub fake over TLS and a real
// credential store (these tests run under tests/support/with-keyring).
#include "internal/synchub/connectors/lgthinq/lgthinq.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "internal/synchub/appliances/testing/cloud_fixture.h"

namespace zz::synchub::connectors::lgthinq {
namespace {

using appliances::testing::FakeCloud;
using appliances::testing::SecretLookup;
using appliances::testing::SecretStoreText;

// Spelled out instead of built from kProvider, so a change of the stored name, which would orphan
// existing entries, fails these tests.
const std::string kService = "zariva-zedizedu-synchub-lgthinq";
const Context& bg() {
  static const Context c = Context::Background();
  return c;
}

// deviceInfo.alias is blank here, so a label seen in a test comes from the outer alias or from the
// model name.
Json device(const std::string& id, const std::string& alias, const std::string& model = "F4V5") {
  return {{"deviceId", id},
          {"alias", alias},
          {"deviceInfo", {{"alias", ""}, {"deviceType", "DEVICE_WASHER"}, {"modelName", model}}}};
}

// Runs one service against the fake cloud and the real keyring.
class LGThinQTest : public ::testing::Test {
 protected:
  // states maps a device identifier to the state served for it. A Connect with a token other than
  // the seeded one gets HTTP 401.
  void seed(Json devices, Json states = Json::object(), std::string token = "lg-token-1") {
    cloud.Seed({{"lgthinq", {{"token", token}, {"devices", devices}, {"states", states}}}});
  }
  // Must stay above svc, whose initialiser calls cloud.Client(): members are initialised in the
  // order of declaration.
  FakeCloud cloud;
  // The null store makes the service use the keyring, which SecretLookup then reads directly.
  Service svc{nullptr, cloud.Client(), "https://api-aic.lgthinq.com"};
};

TEST_F(LGThinQTest, TheCountryIsTwoLettersAndGoesWithTheRecord) {
  EXPECT_EQ(svc.Country(), "US");
  ASSERT_TRUE(svc.SetCountry(" de "));
  EXPECT_EQ(svc.Country(), "DE");
  // Three letters, a digit, nothing at all, and "é", which is two bytes in UTF-8 but not two
  // letters A to Z. After each refusal the country must still be "DE".
  for (const char* bad : {"DEU", "D1", "", "é"}) {
    auto r = svc.SetCountry(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(), "invalid LG ThinQ country code " + Quote(bad));
    EXPECT_EQ(svc.Country(), "DE");
  }

  // The spaces around identifier and token and the line break in the alias must be gone from the
  // record and the list checked below.
  seed({device(" wm-1 ", "Washer\nUpstairs")});
  auto c = svc.Connect(bg(), " lg-token-1 ");
  ASSERT_TRUE(c) << c.error().Message();
  // Compared as text, so spacing and member order count too.
  EXPECT_EQ(SecretLookup(kService), R"({"accessToken":"lg-token-1","countryCode":"DE","deviceCount":1})");
  EXPECT_EQ(svc.Status(), (std::pair<bool, int>{true, 1}));

  // Listing uses the stored country, not the service's.
  ASSERT_TRUE(svc.SetCountry("fr"));
  auto list = svc.ListDevices(bg());
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].DeviceID, "wm-1");
  EXPECT_EQ((*list)[0].Alias, "Washer Upstairs");
  EXPECT_EQ((*list)[0].DeviceType, "DEVICE_WASHER");

  // A malformed stored country is sent as "US".
  SecretStoreText(kService, R"({"accessToken":"lg-token-1","countryCode":"Deu"})");
  ASSERT_TRUE(svc.ListDevices(bg()));

  // The service asks for 11 random bytes, which are 22 hex digits.
  static const re2::RE2 hex("[0-9a-f]{22}");
  std::vector<std::string> countries, ids;
  for (const auto& r : cloud.Requests()) {
    EXPECT_EQ(r["headers"]["x-client-id"], "zariva-zedizedu-desktop");
    EXPECT_EQ(r["headers"]["authorization"], "Bearer lg-token-1");
    EXPECT_EQ(r["headers"]["accept"], "application/json");
    countries.push_back(r["headers"]["x-country"]);
    ids.push_back(r["headers"]["x-message-id"]);
    EXPECT_TRUE(re2::RE2::FullMatch(ids.back(), hex)) << ids.back();
  }
  // One request each from Connect, from the listing after the switch to "fr", which still sends
  // the stored "DE", and from the listing with the malformed "Deu".
  EXPECT_EQ(countries, (std::vector<std::string>{"DE", "DE", "US"}));
  // Two requests must not share a message id.
  EXPECT_NE(ids[0], ids[1]);

  // Without randomness the request still goes out.
  svc.SetRandomForTest([](std::size_t) -> Result<std::string> { return Error("no entropy"); });
  // Empties the request log, so that index 0 below is the request sent without randomness.
  cloud.fake().Reset();
  seed({device("wm-1", "Washer")});
  ASSERT_TRUE(svc.ListDevices(bg()));
  EXPECT_EQ(cloud.Requests()[0]["headers"]["x-message-id"], "zarivamsg01");
}

// Four connects fail in different ways after one that succeeded, and the stored text is compared
// at the end, so any of them that wrote to the keyring would show.
TEST_F(LGThinQTest, AFailedConnectKeepsTheEarlierCredential) {
  seed({device("wm-1", "Washer")});
  ASSERT_TRUE(svc.Connect(bg(), "lg-token-1"));
  const std::string stored = SecretLookup(kService);
  cloud.fake().Reset();

  // A blank token is refused before anything is sent, which the empty request log shows.
  auto blank = svc.Connect(bg(), "  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "lg ThinQ personal access token is required");
  EXPECT_TRUE(cloud.Requests().empty());

  seed({device("wm-1", "Washer")});
  // The seeded token is still "lg-token-1", so the fake answers 401.
  auto wrong = svc.Connect(bg(), "lg-wrong-secret");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Message(), "verify LG ThinQ account: lg thinq authentication rejected (HTTP 401)");

  // The redirect points to another host. The connect must fail, and the message must not tell
  // where it led.
  cloud.Script({{"path", "/devices"}, {"redirect", "https://api.home-connect.com/api/homeappliances"}});
  auto moved = svc.Connect(bg(), "lg-moved-secret");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().Message(), "verify LG ThinQ account: lg thinq request failed");
  // fd00::5 is a private IPv6 address. The client must refuse it before a request goes out, so the
  // count taken below may not grow.
  Service inside{nullptr, cloud.Client({"fd00::5"}), "https://api-aic.lgthinq.com"};
  const auto before = cloud.Requests().size();
  auto lan = inside.Connect(bg(), "lg-lan-secret");
  ASSERT_FALSE(lan);
  EXPECT_EQ(lan.error().Message(), "verify LG ThinQ account: lg thinq request failed");
  EXPECT_EQ(cloud.Requests().size(), before);

  EXPECT_EQ(SecretLookup(kService), stored);
  // Each of these tokens contains the word "secret", so finding it in a message would mean that
  // the token leaked.
  for (const auto& e : {wrong.error(), moved.error(), lan.error()}) {
    EXPECT_EQ(e.Message().find("secret"), std::string::npos);
  }

  // With the entry gone, the poll stops at loading the credential.
  ASSERT_TRUE(svc.Disconnect());
  auto gone = svc.PollConsumableAlerts(bg());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "lg ThinQ is not connected");
}

// Each row becomes a device of its own and a single poll covers them all. The expected list is
// built in device order, so the comparison also checks the order of devices and of the alerts
// within one. Rows on both sides of a limit pin it: 10 and 11 percent, 29 and 30 cycles, battery
// level 20 and 21.
TEST_F(LGThinQTest, DeviceStatesBecomeAlerts) {
  struct Case {
    Json state;
    std::vector<std::string> titles;  // "<title>|<category>", the name "N"
  } cases[] = {
      {{{"waterFilterInfo", {{"remainPercent", 10}}}}, {"LG replacement water filter|shopping"}},
      {{{"waterFilterInfo", {{"remainPercent", 11}}}}, {}},
      {{{"waterFilterInfo", {{"waterFilterState", " replace "}}}}, {"LG replacement water filter|shopping"}},
      {{{"waterFilter", "EMPTY"}, {"tubCleanState", ""}, {"lintFilter", ""}}, {"LG replacement water filter|shopping"}},
      {{{"waterFilterInfo", Json::object()}, {"waterFilter", ""}, {"batteryState", ""}}, {}},
      {{{"tubCleanState", " needed "}}, {"Run tub/filter clean — N|maintenance"}},
      {{{"cycleCount", 29}}, {}},
      {{{"cycleCount", 30}}, {"Run tub/filter clean — N|maintenance"}},
      {{{"tclCount", 31}}, {"Run tub/filter clean — N|maintenance"}},
      {{{"lintFilter", "clean"}}, {"Run tub/filter clean — N|maintenance"}},
      {{{"battery", {{"level", 20}}}}, {"Replace battery — N|maintenance"}},
      {{{"batteryLevel", 21}}, {}},
      {{{"batteryLevel", 0}}, {"Replace battery — N|maintenance"}},
      {{{"batteryState", "Low"}}, {"Replace battery — N|maintenance"}},
      {{{"batteryState", "LOWISH"}, {"tubCleanState", "clean soon"}}, {}},
      {{{"waterFilter", "alert"}, {"cycleCount", 40}, {"battery", {{"level", 5}}}},
       {"LG replacement water filter|shopping", "Run tub/filter clean — N|maintenance",
        "Replace battery — N|maintenance"}},
  };
  Json devices = Json::array(), states = Json::object();
  std::vector<std::string> want;
  int n = 0;
  for (const auto& c : cases) {
    // The number is the row's position, counted from 1: an unexpected alert for dev-7 points to
    // the row with 29 cycles.
    const std::string id = "dev-" + std::to_string(++n);
    devices.push_back(device(id, "N"));
    states[id] = c.state;
    for (const auto& t : c.titles) want.push_back(id + "|" + t);
  }
  // Without alias and model name a device is named by its identifier.
  devices.push_back({{"deviceId", "dev-bare"}, {"deviceInfo", {{"deviceType", "DEVICE_DRYER"}}}});
  // The alert is there to carry the name: level 3 is under the limit, and the title then shows
  // which name was chosen.
  states["dev-bare"] = {{"batteryLevel", 3}};
  want.push_back("dev-bare|Replace battery — dev-bare|maintenance");
  // An alias of one space counts as none, so the model name is used.
  devices.push_back({{"deviceId", "dev-model"}, {"alias", " "}, {"deviceInfo", {{"modelName", "WT7300"}}}});
  states["dev-model"] = {{"cycleCount", 30}};
  want.push_back("dev-model|Run tub/filter clean — WT7300|maintenance");
  // Without an outer alias, deviceInfo.alias names the device.
  devices.push_back({{"deviceId", "dev-info"}, {"deviceInfo", {{"alias", "Dryer"}}}});
  states["dev-info"] = {{"cycleCount", 30}};
  want.push_back("dev-info|Run tub/filter clean — Dryer|maintenance");

  seed(devices, states);
  ASSERT_TRUE(svc.Connect(bg(), "lg-token-1"));
  auto alerts = svc.PollConsumableAlerts(bg());
  ASSERT_TRUE(alerts) << alerts.error().Message();
  std::vector<std::string> got;
  for (const auto& a : *alerts) {
    got.push_back(a.DeviceID + "|" + a.ItemTitle + "|" + a.Category);
    EXPECT_EQ(a.Provider, "lgthinq");
    EXPECT_TRUE(a.Low);
  }
  EXPECT_EQ(got, want);
}

// Each state holds one member of the wrong type: text for a number, a fraction for a whole number,
// a number for text or for an object. The poll must fail instead of treating the member as absent,
// which would hide a due alert.
TEST_F(LGThinQTest, AMemberOfTheWrongTypeFailsThePoll) {
  for (Json state : {Json{{"tclCount", "30"}}, Json{{"waterFilterInfo", {{"remainPercent", 10.5}}}},
                     Json{{"battery", {{"level", "20"}}}}, Json{{"tubCleanState", 1}}, Json{{"battery", 20}}}) {
    seed({device("dev-1", "N")}, {{"dev-1", state}});
    // Connect still succeeds, because it reads the device list and no states.
    ASSERT_TRUE(svc.Connect(bg(), "lg-token-1"));
    auto r = svc.PollConsumableAlerts(bg());
    ASSERT_FALSE(r) << state.dump();
    EXPECT_EQ(r.error().Message(), "invalid JSON response from LG ThinQ") << state.dump();
  }
  // Listing accepts this identifier; the poll refuses it, since the slash would add a segment to
  // the state URL.
  seed({device("dev/1", "N")});
  ASSERT_TRUE(svc.Connect(bg(), "lg-token-1"));
  auto bad = svc.PollConsumableAlerts(bg());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), R"(invalid LG ThinQ deviceId: "dev/1")");
}

}  // namespace
}  // namespace zz::synchub::connectors::lgthinq
