// The Home Connect connector against the sync hub fake over TLS and a real
// credential store (these tests run under tests/support/with-keyring).
#include "internal/synchub/connectors/homeconnect/homeconnect.h"

#include <gtest/gtest.h>

#include "internal/synchub/appliances/testing/cloud_fixture.h"

namespace zz::synchub::connectors::homeconnect {
namespace {

using appliances::testing::FakeCloud;
using appliances::testing::SecretLookup;

// Looked up directly, past the connector, so the checks see the stored text itself.
const std::string kService = "zariva-zedizedu-synchub-homeconnect";
const Context& bg() {
  // Static, so the returned reference stays valid after the call.
  static const Context c = Context::Background();
  return c;
}

Json appliance(const std::string& id, const std::string& name, const std::string& brand = "Bosch",
               const std::string& type = "Dishwasher") {
  // Marked as not connected throughout, yet alerts are expected below: the poll doesn't consult
  // that field.
  return {{"haId", id}, {"name", name}, {"brand", brand}, {"type", type}, {"connected", false}};
}

class HomeConnectTest : public ::testing::Test {
 protected:
  // The status argument maps a haId to that appliance's status answer; an appliance left out of it
  // gets a 404. The token is the one the fake accepts.
  void seed(Json appliances, Json status = Json::object(), std::string token = "hc-token-1") {
    cloud.Seed({{"homeconnect", {{"token", token}, {"appliances", appliances}, {"status", status}}}});
  }
  FakeCloud cloud;
  // The null store selects the keyring store. The base URL ends in a slash, and the logged path
  // shows that it isn't doubled.
  Service svc{nullptr, cloud.Client(), "https://api.home-connect.com/"};
};

TEST_F(HomeConnectTest, ConnectVerifiesTheTokenAndStoresIt) {
  // One appliance has blanks around its haId and a line break in its name, the other has no name,
  // so trimming, cleaning and the display name's fallback are all seen in one list.
  seed({appliance(" SIEMENS-SN1 ", "Kitchen\r\nDishwasher"), appliance("BOSCH-CM2", "")});
  EXPECT_EQ(svc.Status(), (std::pair<bool, int>{false, 0}));
  auto c = svc.Connect(bg(), "  hc-token-1 ");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->AccessToken, "hc-token-1");
  EXPECT_EQ(c->ApplianceCount, 2);
  // No refreshToken member appears, because connecting leaves it empty and empty ones are omitted.
  EXPECT_EQ(SecretLookup(kService), R"({"accessToken":"hc-token-1","applianceCount":2})");
  EXPECT_EQ(svc.Status(), (std::pair<bool, int>{true, 2}));

  auto log = cloud.Requests();
  // Status was called twice by now, so a single logged request shows that it reads the store
  // without asking the server.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/api/homeappliances");
  EXPECT_EQ(log[0]["headers"]["accept"], kAccept);
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer hc-token-1");

  auto list = svc.ListAppliances(bg());
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].HaID, "SIEMENS-SN1");
  // Carriage return and line feed each become a space, hence the two spaces.
  EXPECT_EQ((*list)[0].Name, "Kitchen  Dishwasher");
  EXPECT_EQ((*list)[1].DisplayName(), "Bosch Dishwasher");

  ASSERT_TRUE(svc.Disconnect());
  EXPECT_EQ(svc.Status(), (std::pair<bool, int>{false, 0}));
  // Both calls load the credential before any request, so they fail alike with the store's error.
  for (auto r : {svc.ListAppliances(bg()).error(), svc.PollConsumableAlerts(bg()).error()}) {
    EXPECT_TRUE(r.Is(ErrNotConnected));
    EXPECT_EQ(r.Message(), "home connect is not connected");
  }
  ASSERT_TRUE(svc.Disconnect());  // twice is harmless
}

// Runs Connect into a blank token, a refused token, a redirect to another origin and a private
// address, then compares the stored text with the one saved at the start.
TEST_F(HomeConnectTest, AFailedConnectKeepsTheEarlierCredential) {
  seed({appliance("A1", "One")});
  ASSERT_TRUE(svc.Connect(bg(), "hc-token-1"));
  const std::string stored = SecretLookup(kService);
  // Drops the first Connect's request from the log, so the emptiness check below concerns the
  // blank token alone.
  cloud.fake().Reset();

  // Trims to nothing and is refused before any request goes out.
  auto blank = svc.Connect(bg(), " \t ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "home connect access token is required");
  EXPECT_TRUE(cloud.Requests().empty());

  seed({appliance("A1", "One")});
  // Differs from the seeded token, so the fake answers 401, and Connect puts its own context in
  // front of that message.
  auto wrong = svc.Connect(bg(), "hc-wrong-secret");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Message(), "verify Home Connect account: home connect authentication rejected (HTTP 401)");

  // The guard refuses another origin and a private address.
  cloud.Script({{"path", "/api/homeappliances"}, {"redirect", "https://api.smartthings.com/v1/devices"}});
  auto moved = svc.Connect(bg(), "hc-moved-secret");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().Message(), "verify Home Connect account: home connect request failed");
  // One private address beside a public one is enough for a refusal. The unchanged request count
  // shows that nothing reached the server.
  Service inside{nullptr, cloud.Client({"151.101.1.69", "192.168.1.20"}), "https://api.home-connect.com"};
  const auto before = cloud.Requests().size();
  auto lan = inside.Connect(bg(), "hc-lan-secret");
  ASSERT_FALSE(lan);
  EXPECT_EQ(lan.error().Message(), "verify Home Connect account: home connect request failed");
  EXPECT_EQ(cloud.Requests().size(), before);

  EXPECT_EQ(SecretLookup(kService), stored);
  // The redirect's target never shows up in the log, so it was not followed.
  for (const auto& r : cloud.Requests()) EXPECT_NE(r["path"], "/v1/devices");
}

// Each row pairs a key with a value. "Yellow" alerts because it contains "low", and "TRUE" because
// case is ignored; "Coffee.Temperature" has an active value but names no consumable. Null, an
// object and a list give nothing, even a list that holds "low".
TEST_F(HomeConnectTest, StatusValuesAndEventsBecomeAlerts) {
  // One appliance per case, each with one status entry; the alerts come in
  // appliance order.
  struct Case {
    const char* key;
    Json value;
    const char* title;  // nullptr: no alert
    // Rows with a title but no category expect shopping; the water-tank row sets its own.
    const char* category = "shopping";
  } cases[] = {
      {"Dishcare.Dishwasher.Event.SaltNearlyEmpty", "BSH.Common.EnumType.EventPresentState.PRESENT", "Dishwasher salt"},
      {"Dishcare.Dishwasher.Event.SaltNearlyEmpty", "BSH.Common.EnumType.EventPresentState.Off", nullptr},
      {"dishcare.SALT", true, "Dishwasher salt"},
      {"dishcare.SALT", false, nullptr},
      {"dishcare.SALT", 0, "Dishwasher salt"},
      {"dishcare.SALT", -2.5, "Dishwasher salt"},
      {"dishcare.SALT", 15, nullptr},
      {"dishcare.SALT", nullptr, nullptr},
      {"dishcare.SALT", Json::object(), nullptr},
      {"dishcare.SALT", Json::array({"low"}), nullptr},
      {"Dishcare.RinseAidLevel", " FULL ", nullptr},
      {"Dishcare.RinseAidLevel", "Yellow", "Dishwasher rinse aid"},
      {"Dishcare.RinseAidLevel", "ok", nullptr},
      {"Dishcare.RinseAidLevel", "x.Confirmed", "Dishwasher rinse aid"},
      {"Dishcare.RinseAidLevel", "TRUE", "Dishwasher rinse aid"},
      {"Dishcare.RinseAidLevel", "on", nullptr},
      {"Dishcare.TabsEmpty", "overdue", "Dishwasher tabs"},
      {"Dishcare.DetergentLevel", "empty", "Dishwasher tabs"},
      {"Coffee.BeanContainerEmpty", "empty", "Coffee beans"},
      {"Coffee.WaterTankDescaling", "empty", "Refill water tank — Kitchen", "maintenance"},
      {"Coffee.CalcNCleanIn", 0, "Coffee machine descaler"},
      {"Coffee.Descaling", "low", "Coffee machine descaler"},
      {"Coffee.Temperature", "low", nullptr},
  };
  Json appliances = Json::array(), status = Json::object();
  std::vector<std::pair<std::string, std::string>> want;
  int n = 0;
  for (const auto& c : cases) {
    // Numbered from HA-1 in row order, so a mismatch in the final comparison points to its row.
    const std::string id = "HA-" + std::to_string(++n);
    appliances.push_back(appliance(id, "Kitchen"));
    status[id] = {{"status", Json::array({{{"key", c.key}, {"value", c.value}}})}};
    // Rows without a title add nothing here, so an unwanted alert from one of them makes the lists
    // differ.
    if (c.title) want.emplace_back(id, std::string(c.title) + "|" + c.category);
  }
  // Brand and type name an appliance without a name; events follow status
  // entries, and two entries of one kind give two alerts.
  appliances.push_back(appliance("HA-unnamed", " ", "Siemens", "CoffeeMaker"));
  // The seed names the events first, yet the status entry's coffee beans are expected ahead of the
  // event's water tank.
  status["HA-unnamed"] = {{"events", Json::array({{{"key", "Coffee.WaterTankEmpty"}, {"value", "empty"}}})},
                          {"status", Json::array({{{"key", "Coffee.BeansLow"}, {"value", true}}})}};
  want.emplace_back("HA-unnamed", "Coffee beans|shopping");
  want.emplace_back("HA-unnamed", "Refill water tank — Siemens CoffeeMaker|maintenance");
  // A type alone is not enough for a display name: with name and brand both empty, the haId is
  // used.
  appliances.push_back(appliance("HA-id-only", "", "", "Oven"));
  status["HA-id-only"] = {{"status", Json::array({{{"key", "WaterTank"}, {"value", true}}})},
                          {"events", Json::array({{{"key", "watertank"}, {"value", true}}})}};
  want.emplace_back("HA-id-only", "Refill water tank — HA-id-only|maintenance");
  want.emplace_back("HA-id-only", "Refill water tank — HA-id-only|maintenance");
  seed(appliances, status);
  ASSERT_TRUE(svc.Connect(bg(), "hc-token-1"));

  auto alerts = svc.PollConsumableAlerts(bg());
  ASSERT_TRUE(alerts) << alerts.error().Message();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& a : *alerts) {
    got.emplace_back(a.DeviceID, a.ItemTitle + "|" + a.Category);
    EXPECT_EQ(a.Provider, "homeconnect");
    EXPECT_TRUE(a.Low);
    // Alerts from different appliances carry the same time, since one poll passes a single time to
    // all of them.
    EXPECT_EQ(a.ObservedAt, alerts->front().ObservedAt);
  }
  // Compares whole lists, which checks order, repeats and missing alerts at once.
  EXPECT_EQ(got, want);
  EXPECT_EQ(alerts->front().DeviceName, "Kitchen");
  // Covers the list request as well as the status requests, which must ask for the same media
  // types.
  for (const auto& r : cloud.Requests()) EXPECT_EQ(r["headers"]["accept"], kAccept);
}

// Three polls, each ended by another cause: a malformed haId, a failed request and an answer of
// the wrong shape. None returns a partial list of alerts.
TEST_F(HomeConnectTest, APollStopsAtTheFirstBadIdentifierOrFailedRequest) {
  seed({appliance("BOSCH.1", "Dotted"), appliance("OK-1", "Fine")}, {{"OK-1", {{"status", Json::array()}}}});
  // Connect accepts the dotted haId because it just counts the appliances; identifiers are checked
  // when polling.
  ASSERT_TRUE(svc.Connect(bg(), "hc-token-1"));
  cloud.fake().Reset();
  seed({appliance("BOSCH.1", "Dotted"), appliance("OK-1", "Fine")}, {{"OK-1", {{"status", Json::array()}}}});
  auto dotted = svc.PollConsumableAlerts(bg());
  ASSERT_FALSE(dotted);
  EXPECT_EQ(dotted.error().Message(), R"(invalid Home Connect appliance haId: "BOSCH.1")");
  // The list is the sole request. The bad haId comes first, so neither its own status nor that of
  // OK-1 is asked for.
  EXPECT_EQ(cloud.Paths(), std::vector<std::string>{"/api/homeappliances"});

  // An appliance without a status answer (404) ends the poll unwrapped.
  seed({appliance("OK-1", "Fine"), appliance("GONE-2", "Gone")}, {{"OK-1", {{"status", Json::array()}}}});
  // OK-1 answers properly before GONE-2 fails, and the poll still returns the error alone.
  auto gone = svc.PollConsumableAlerts(bg());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "home connect returned HTTP 404");

  // A status answer of the wrong shape.
  seed({appliance("OK-1", "Fine")}, {{"OK-1", {{"status", {{"key", "x"}}}}}});
  // Here "status" is an object where a list is expected, which fails the decoding instead of
  // counting as no entries.
  auto shape = svc.PollConsumableAlerts(bg());
  ASSERT_FALSE(shape);
  EXPECT_EQ(shape.error().Message(), "invalid JSON response from Home Connect");
  // Error texts may reach logs or the screen, so none may contain the token.
  for (const auto& e : {dotted.error(), gone.error(), shape.error()}) {
    EXPECT_EQ(e.Message().find("hc-token-1"), std::string::npos);
  }
}

}  // namespace
}  // namespace zz::synchub::connectors::homeconnect
