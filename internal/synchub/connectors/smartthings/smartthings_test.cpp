// The SmartThings connector against the sync hub fake over TLS and a real
// credential store (these tests run under tests/support/with-keyring).
#include "internal/synchub/connectors/smartthings/smartthings.h"

#include <gtest/gtest.h>

#include "internal/synchub/appliances/testing/cloud_fixture.h"

namespace zz::synchub::connectors::smartthings {
namespace {

using appliances::testing::FakeCloud;
using appliances::testing::SecretLookup;

// The credential's entry in the store. The tests compare its raw text through this name, so a
// change to the stored JSON form shows up as a failure here.
const std::string kService = "zariva-zedizedu-synchub-smartthings";
const Context& bg() {
  static const Context c = Context::Background();
  return c;
}

// One entry of the device list. The default name lets a test leave the label empty and watch
// DisplayName fall back to the name.
Json device(const std::string& id, const std::string& label, const std::string& name = "Samsung Washer") {
  return {{"deviceId", id}, {"name", name}, {"label", label}, {"manufacturerName", "Samsung Electronics"}};
}
// One reading of the main component.
Json reading(const char* capability, const char* attribute, Json value) {
  // The braces nest capability, attribute and reading: battery, battery, 20 gives
  // {"battery":{"battery":{"value":20,"timestamp":...}}}. A nullptr becomes a JSON null, so the
  // attribute is there but has no value.
  return {{capability, {{attribute, {{"value", value}, {"timestamp", "2026-12-28T10:00:00.000Z"}}}}}};
}

class SmartThingsTest : public ::testing::Test {
 protected:
  // Sets the fake to know the token st-token-1. With nullopt the "devices" member is left out
  // altogether, which is not the same as an empty array: the list answer then has no "items".
  void seed(std::optional<Json> devices, Json status = Json::object()) {
    Json svcState = {{"token", "st-token-1"}, {"status", status}};
    if (devices) svcState["devices"] = *devices;
    cloud.Seed({{"smartthings", svcState}});
  }
  FakeCloud cloud;
  // Declared after cloud because its client comes from cloud. The two slashes at the end of the
  // base URL are deliberate: the paths seen by the fake must still be exactly "/v1/devices".
  Service svc{nullptr, cloud.Client(), "https://api.smartthings.com/v1//"};
};

TEST_F(SmartThingsTest, ConnectVerifiesTheTokenAndStoresIt) {
  // The padded identifier must come back trimmed. CR and LF each become a blank, hence the two
  // blanks in "Living  room" below.
  seed(Json::array({device(" tv-1 ", "Living\r\nroom"), device("w-2", "")}));
  auto c = svc.Connect(bg(), " st-token-1\n");
  ASSERT_TRUE(c) << c.error().Message();
  // The exact text shows that the blank and the line break around the token were removed before it
  // was stored.
  EXPECT_EQ(SecretLookup(kService), R"({"accessToken":"st-token-1","deviceCount":2})");
  EXPECT_EQ(svc.Status(), (std::pair<bool, int>{true, 2}));
  auto list = svc.ListDevices(bg());
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].DeviceID, "tv-1");
  EXPECT_EQ((*list)[0].DisplayName(), "Living  room");
  EXPECT_EQ((*list)[1].DisplayName(), "Samsung Washer");
  EXPECT_EQ((*list)[1].ManufacturerName, "Samsung Electronics");
  // The log holds the requests of both Connect and ListDevices, so the trimmed token is checked on
  // the way in and after it was read back from the store.
  for (const auto& r : cloud.Requests()) {
    EXPECT_EQ(r["path"], "/v1/devices");
    EXPECT_EQ(r["headers"]["authorization"], "Bearer st-token-1");
  }

  // A list answer without "items" is an empty list, stored as a count of 0.
  seed(std::nullopt);
  ASSERT_TRUE(svc.Connect(bg(), "st-token-1"));
  EXPECT_EQ(SecretLookup(kService), R"({"accessToken":"st-token-1"})");
  EXPECT_EQ(svc.Status(), (std::pair<bool, int>{true, 0}));
  // With no devices the poll succeeds with an empty list; it is not an error.
  auto none = svc.PollConsumableAlerts(bg());
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());

  ASSERT_TRUE(svc.Disconnect());
  // With the entry removed, the call fails with the text of ErrNotConnected.
  auto gone = svc.ListDevices(bg());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "samsung SmartThings is not connected");
}

TEST_F(SmartThingsTest, AFailedConnectKeepsTheEarlierCredential) {
  seed(Json::array({device("w-1", "Washer")}));
  ASSERT_TRUE(svc.Connect(bg(), "st-token-1"));
  const std::string stored = SecretLookup(kService);
  // Empties the request log, so that the check below sees only what the blank token caused. The
  // devices have to be seeded again afterwards.
  cloud.fake().Reset();

  auto blank = svc.Connect(bg(), "");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "smartthings access token is required");
  // An empty token is refused before a request is made.
  EXPECT_TRUE(cloud.Requests().empty());

  seed(Json::array({device("w-1", "Washer")}));
  auto wrong = svc.Connect(bg(), "st-wrong-secret");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Message(), "verify SmartThings account: smartthings authentication rejected (HTTP 401)");

  // The list answer sends the client to a different host. Connect must fail with the general text,
  // which names neither the target nor the token.
  cloud.Script({{"path", "/v1/devices"}, {"redirect", "https://api-aic.lgthinq.com/devices"}});
  auto moved = svc.Connect(bg(), "st-moved-secret");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().Message(), "verify SmartThings account: smartthings request failed");
  Service inside{nullptr, cloud.Client({"127.0.0.1"}), "https://api.smartthings.com/v1"};
  // The count is taken just before the call and compared after it: this client must fail without a
  // request reaching the fake's log.
  const auto before = cloud.Requests().size();
  auto loop = inside.Connect(bg(), "st-loop-secret");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().Message(), "verify SmartThings account: smartthings request failed");
  EXPECT_EQ(cloud.Requests().size(), before);

  // None of the four failures may touch the entry, so it is compared whole with the text saved
  // after the first Connect.
  EXPECT_EQ(SecretLookup(kService), stored);
  // Each of the three refused tokens contains the word "secret", so finding that word in a message
  // means the token leaked into it.
  for (const auto& e : {wrong.error(), moved.error(), loop.error()}) {
    EXPECT_EQ(e.Message().find("secret"), std::string::npos);
  }
}

// Each row gives one reading and the alerts it must cause. The numeric rows sit on both sides of a
// limit: water filter usage alerts at 90 but not at 89.9, drum cycles at 30 but not at 29, battery
// at 20 but not at 20.5. Status words match whatever their case or surrounding blanks, as "Low"
// and " Replace " show, and a null value raises nothing.
TEST_F(SmartThingsTest, TheMainComponentBecomesAlerts) {
  struct Case {
    Json main;
    std::vector<std::string> titles;  // "<title>|<category>", the name "N"
  } cases[] = {
      {reading("custom.waterFilter", "waterFilterUsage", 90), {"Replacement water filter|shopping"}},
      {reading("custom.waterFilter", "waterFilterUsage", 89.9), {}},
      {reading("custom.waterFilter", "waterFilterStatus", "Low"), {"Replacement water filter|shopping"}},
      {reading("filterStatus", "filterStatus", " Replace "), {"Replacement water filter|shopping"}},
      {reading("samsungce.drumClean", "cyclesSinceClean", 30), {"Run drum/filter maintenance — N|maintenance"}},
      {reading("samsungce.drumClean", "cyclesSinceClean", 29), {}},
      {reading("samsungce.drumClean", "tubCleanStatus", "needed"), {"Run drum/filter maintenance — N|maintenance"}},
      {reading("samsungce.dryerLintFilter", "lintFilterStatus", "abnormal"),
       {"Run drum/filter maintenance — N|maintenance"}},
      {reading("samsungce.dryerLintFilter", "lintFilterStatus", "empty"), {}},
      {reading("battery", "battery", 20), {"Replace battery — N|maintenance"}},
      {reading("battery", "battery", 20.5), {}},
      {reading("battery", "battery", nullptr), {}},
      {reading("custom.waterFilter", "waterFilterStatus", nullptr), {}},
      {reading("switch", "switch", "on"), {}},
  };
  // Every row becomes a device of its own (dev-1, dev-2 and so on), so one poll covers the whole
  // table and the identifier in a mismatch tells which row failed.
  Json devices = Json::array(), status = Json::object();
  std::vector<std::string> want;
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "dev-" + std::to_string(++n);
    devices.push_back(device(id, "N"));
    status[id] = c.main;
    for (const auto& t : c.titles) want.push_back(id + "|" + t);
  }
  // Empty label and name: the identifier names the device.
  devices.push_back(device("dev-bare", "", ""));
  // The three readings have different capabilities, so update adds each one without replacing
  // another. The battery goes in first, yet its alert is expected last: the order of alerts does
  // not follow the order in which the readings were added.
  Json all = reading("battery", "battery", 3);
  all.update(reading("custom.waterFilter", "waterFilterStatus", "alert"));
  all.update(reading("samsungce.drumClean", "cyclesSinceClean", 31));
  status["dev-bare"] = all;
  want.push_back("dev-bare|Replacement water filter|shopping");
  want.push_back("dev-bare|Run drum/filter maintenance — dev-bare|maintenance");
  want.push_back("dev-bare|Replace battery — dev-bare|maintenance");

  seed(devices, status);
  ASSERT_TRUE(svc.Connect(bg(), "st-token-1"));
  auto alerts = svc.PollConsumableAlerts(bg());
  ASSERT_TRUE(alerts) << alerts.error().Message();
  std::vector<std::string> got;
  for (const auto& a : *alerts) {
    got.push_back(a.DeviceID + "|" + a.ItemTitle + "|" + a.Category);
    EXPECT_EQ(a.Provider, "smartthings");
  }
  // Comparing whole vectors also catches an alert from a row that expects none, and a change in
  // the order of devices.
  EXPECT_EQ(got, want);
}

TEST_F(SmartThingsTest, AValueOfTheWrongTypeFailsThePoll) {
  // No value is converted: the text "20" is not the number 20, and true is not a count. The last
  // value puts a string where the capability's object belongs.
  for (Json main : {reading("battery", "battery", "20"), reading("filterStatus", "filterStatus", 1),
                    reading("samsungce.drumClean", "cyclesSinceClean", true), Json{{"battery", "full"}}}) {
    seed(Json::array({device("dev-1", "N")}), {{"dev-1", main}});
    // Connect reads only the device list, so it succeeds and the bad status comes to light in the
    // poll.
    ASSERT_TRUE(svc.Connect(bg(), "st-token-1"));
    auto r = svc.PollConsumableAlerts(bg());
    ASSERT_FALSE(r) << main.dump();
    EXPECT_EQ(r.error().Message(), "invalid JSON response from SmartThings") << main.dump();
  }
  // An identifier with a slash passes Connect too. The poll refuses it and quotes it in the
  // message.
  seed(Json::array({device("a/b", "N")}));
  ASSERT_TRUE(svc.Connect(bg(), "st-token-1"));
  auto bad = svc.PollConsumableAlerts(bg());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), R"(invalid SmartThings deviceId: "a/b")");
}

}  // namespace
}  // namespace zz::synchub::connectors::smartthings
