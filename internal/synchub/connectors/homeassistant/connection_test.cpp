// Connecting, status, disconnecting, discovery, to-do lists and consumable
// alerts against the fake's Home Assistant server, with the record in the
// session's credential store.
#include <gtest/gtest.h>

#include "internal/synchub/connectors/homeassistant/test_support.h"

namespace zz::synchub::connectors::homeassistant {
namespace {

using testing::BlackHole;
using testing::fixedNow;
using testing::HAServer;
using testing::kKeyringService;
using testing::SecretLookup;

const char* const kBase = "http://192.168.1.20:8123";

// Every test starts with an empty store and a server that accepts the token "ha-long-1". A test
// that needs a connection calls connect() itself, which lets the others check the unconnected case
// first.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store.Delete());
    // The spaces around the location name are deliberate input: the stored record and the status
    // must show "Home".
    server.Seed({{"tokens", {"ha-long-1"}},
                 {"config", {{"location_name", " Home "}, {"version", "2026.12.1"}, {"unit_system", Json::object()}}}});
  }
  Result<Credentials> connect(const char* token = "ha-long-1") {
    // Two slashes are added to the address, so each use of this helper also covers their removal;
    // the record must hold kBase.
    return svc.Connect(Context::Background(), std::string(kBase) + "//", token, true);
  }
  HAServer server;
  // Must follow `server`, which it is made from.
  Service svc = server.MakeService();
  KeyringCredentialStore store;
};

TEST_F(ConnectionTest, ConnectVerifiesAndStoresAPastedToken) {
  EXPECT_EQ(svc.Status(), StatusInfo{});
  // Text that is no record has to read as not connected, the same as an empty store.
  testing::SecretStoreText(kKeyringService, "not a record");
  EXPECT_EQ(svc.Status(), StatusInfo{});

  // One valid value is paired with an empty address or a blank token, so each check is exercised
  // alone. The empty request log afterwards shows that both were refused before any traffic.
  for (auto [base, token] : {std::pair{"", "ha-long-1"}, std::pair{kBase, " "}}) {
    auto r = svc.Connect(Context::Background(), base, token, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "home assistant base URL and access token are required");
  }
  EXPECT_TRUE(server.cloud.Requests().empty());

  auto c = connect(" ha-long-1 ");
  ASSERT_TRUE(c) << c.error().Message();
  // Compared as exact text: a pasted token's record has no keys for a refresh token, client id or
  // expiry, and the server's "unit_system" is not kept.
  EXPECT_EQ(SecretLookup(kKeyringService),
            R"({"baseUrl":"http://192.168.1.20:8123","accessToken":"ha-long-1","allowHomeHubLan":true,)"
            R"("locationName":"Home","version":"2026.12.1"})");
  EXPECT_EQ(svc.Status(), (StatusInfo{true, kBase, true, "Home"}));

  // A failed verification leaves the earlier record in place.
  const std::string before = SecretLookup(kKeyringService);
  auto wrong = connect("ha-wrong-1");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Message(),
            "verify Home Assistant instance: home assistant authentication rejected (HTTP 401)");
  // Allowing the local network does not admit a public address over plain HTTP. The error kind is
  // checked here instead of the message.
  auto lan = svc.Connect(Context::Background(), "http://8.8.8.8:8123", "ha-long-1", true);
  ASSERT_FALSE(lan);
  EXPECT_TRUE(lan.error().Is(netguard::ErrEndpoint));
  // Covers both failures above, the rejected token and the refused address.
  EXPECT_EQ(SecretLookup(kKeyringService), before);
}

TEST_F(ConnectionTest, DisconnectRevokesASignInAndAlwaysDeletes) {
  EXPECT_TRUE(svc.DisconnectContext(Context::Background()));  // nothing stored

  Credentials c;
  c.BaseURL = kBase;
  c.AccessToken = "ha-access-1";
  c.AllowHomeHubLAN = true;
  c.RefreshToken = "ha-refresh-1";
  c.ClientID = "http://127.0.0.1:47615/";
  c.ExpiresAt = testing::fixedUnix() + 600;
  // Replaces the sign-in on the server's side: the refresh token is known together with the client
  // id it was issued to.
  server.Seed({{"tokens", {"ha-access-1"}}, {"refreshTokens", {{"ha-refresh-1", c.ClientID}}}});
  ASSERT_TRUE(store.Save(c));
  ASSERT_TRUE(svc.Disconnect());
  EXPECT_EQ(SecretLookup(kKeyringService), "");
  auto log = server.cloud.Requests();
  // Exactly one request, the revocation; disconnecting needs no renewal or other call first.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["body"], "action=revoke&token=ha-refresh-1");
  // The fake has dropped the refresh token, so the revocation took effect on the server and was
  // not just sent.
  EXPECT_EQ(server.cloud.fake().State()["homeassistant"]["refreshTokens"], Json::object());

  // A server that never answers: the record still goes, after the
  // revocation's budget.
  BlackHole hole;
  server.DivertTo(hole.Port());
  // Saved again because the disconnect above deleted the record; without it there would be no
  // token to revoke and no wait to observe.
  ASSERT_TRUE(store.Save(c));
  const auto t0 = std::chrono::steady_clock::now();
  // Success here reports the deletion, although the revocation got no answer.
  EXPECT_TRUE(svc.DisconnectContext(Context::Background()));
  // The time is printed and not checked, so a slow machine cannot fail the test.
  std::fprintf(stderr, "disconnect against a silent server took %.1f s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  EXPECT_EQ(SecretLookup(kKeyringService), "");
  EXPECT_EQ(svc.Status(), StatusInfo{});
}

TEST_F(ConnectionTest, DiscoveryReturnsTheServersThatAnswerInOrder) {
  const std::vector<std::string> candidates = {"http://homeassistant.local:8123", "http://homeassistant:8123"};
  // Gives both host names an address on the local network, so the candidates resolve without real
  // name lookup.
  server.Name("homeassistant.local", {"192.168.1.20"});
  server.Name("homeassistant", {"192.168.1.21"});
  server.Seed({{"manifest", {{"name", "Home Assistant"}, {"short_name", "Assistant"}}}});
  // Comparing whole vectors checks the order as well as the contents.
  EXPECT_EQ(svc.Discover(Context::Background(), candidates), candidates);

  // This server answers, but with another product's name, so reachability alone does not make a
  // match.
  server.Seed({{"manifest", {{"name", "Router admin"}}}});
  EXPECT_TRUE(svc.Discover(Context::Background(), candidates).empty());
  // With no manifest seeded, neither candidate may be reported.
  server.Seed(Json::object());
  EXPECT_TRUE(svc.Discover(Context::Background(), candidates).empty());
  // Refused or unresolvable candidates answer no.
  EXPECT_TRUE(svc.Discover(Context::Background(), {"http://127.0.0.1:8123", "http://nowhere:8123"}).empty());

  // Both candidates now lead to the silent port. They are probed side by side, so the printed time
  // is expected near one probe's budget and not the sum of two.
  BlackHole hole;
  server.DivertTo(hole.Port());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(svc.Discover(Context::Background(), candidates).empty());
  std::fprintf(stderr, "discovery against two silent servers took %.1f s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

TEST_F(ConnectionTest, TodoListsAreReadAndWritten) {
  // Runs before connect(), while the store is still empty. The valid entity id makes sure that the
  // connection error is the one being seen.
  auto missing = svc.ListTodoItems(Context::Background(), "todo.shopping_list");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "home assistant is not connected");
  ASSERT_TRUE(connect());
  // The three items cover a summary to be trimmed, a blank one to be dropped, and a finished one
  // with a capital in its status.
  server.Seed({{"tokens", {"ha-long-1"}},
               {"todo",
                {{"todo.shopping_list",
                  {{{"uid", "1"}, {"summary", " Milk "}, {"status", "needs_action"}},
                   {{"uid", "2"}, {"summary", "  "}, {"status", "needs_action"}},
                   {{"uid", "3"}, {"summary", "Eggs"}, {"status", "Completed"}, {"description", " big ones "}}}}}}});

  // The id is given with spaces and capitals; the request body checked below must carry the
  // normalised form.
  auto items = svc.ListTodoItems(Context::Background(), " TODO.Shopping_List ");
  ASSERT_TRUE(items) << items.error().Message();
  // Item 2 is gone because its summary was blank. Item 3 counts as completed while its status
  // keeps the capital the server sent.
  EXPECT_EQ(*items, (std::vector<TodoItem>{{"1", "Milk", "needs_action", false, ""},
                                           {"3", "Eggs", "Completed", true, "big ones"}}));
  EXPECT_EQ(server.cloud.Requests().back()["body"], (Json{{"entity_id", "todo.shopping_list"}}));
  EXPECT_EQ(DumpJson(Json((*items)[1])),
            R"({"uid":"3","summary":"Eggs","status":"Completed","completed":true,"description":"big ones"})");

  // A hyphen, an empty name and a foreign domain: each breaks a different part of the pattern.
  for (const char* bad : {"todo.shop-list", "todo.", "sensor.x"}) {
    auto r = svc.ListTodoItems(Context::Background(), bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Is(ErrEntity));
    EXPECT_EQ(r.error().Message(), std::string(ErrEntity.text) + ": " + Quote(bad) + " must match todo.<name>");
  }

  // The carriage return and the line feed each turn into a space, which gives two between the
  // words; the space and line break at the ends are trimmed away.
  ASSERT_TRUE(svc.AddTodoItem(Context::Background(), "todo.shopping_list", " Oat\r\nmilk\n"));
  EXPECT_EQ(server.cloud.Requests().back()["body"], (Json{{"entity_id", "todo.shopping_list"}, {"item", "Oat  milk"}}));
  EXPECT_EQ(svc.AddTodoItem(Context::Background(), "todo.shopping_list", "\r\n ").error().Message(),
            "todo item summary is required");

  // The answer's shapes.
  EXPECT_EQ(parseTodoGetItemsResponse(R"({"todo.x":{"items":[{"summary":"A"}]}})", "todo.x")->size(), 1u);
  // The answer is well formed but names another list, so the result is an empty list and not an
  // error.
  EXPECT_TRUE(parseTodoGetItemsResponse(R"({"service_response":{"todo.y":{"items":[]}}})", "todo.x")->empty());
  // "items" as an object where an array is expected spoils the whole answer.
  EXPECT_EQ(parseTodoGetItemsResponse(R"({"service_response":{"todo.x":{"items":{}}}})", "todo.x").error().Message(),
            "unexpected Home Assistant todo response");
  // One summary of the wrong type also fails the whole answer, unlike a blank summary, which just
  // drops its item.
  EXPECT_EQ(parseTodoGetItemsResponse(R"({"todo.x":{"items":[{"summary":3}]}})", "todo.x").error().Message(),
            "unexpected Home Assistant todo response");
}

// Runs the rules without a server. The table covers states with no reading, both number limits,
// words in mixed case, the narrower word list of binary sensors ("empty" gives no alert there) and
// the classification rules, among them "Brita filter" winning over a battery name.
TEST(ConsumableRules, EntityStatesBecomeAlerts) {
  const base::SysTime poll = fixedNow();
  // Rows are filled by position: entity id, state, last update, friendly name, device class, unit,
  // consumable item. Reordering the fields of haEntityState would silently shift the values, since
  // all seven are given as strings.
  struct Case {
    haEntityState st;
    const char* title;  // nullptr: no alert
    // The default lets rows leave the category out; the battery row is the one that sets it.
    const char* category = "shopping";
  } cases[] = {
      {{"sensor.salt_level", "Unavailable", "", "Salt", "", "", ""}, nullptr},
      {{"sensor.salt_level", "unknown", "", "Salt", "", "", ""}, nullptr},
      {{"sensor.salt_level", " ", "", "Salt", "", "", ""}, nullptr},
      {{"sensor.salt_level", "15", "", "Salt", "", "%", ""}, "Dishwasher salt"},
      {{"sensor.salt_level", "25", "", "Salt", "", "%", ""}, nullptr},
      {{"sensor.water", "2", "", "Kettle", "", "L", ""}, "Kettle"},
      {{"sensor.water", "2.5", "", "Kettle", "", "L", ""}, nullptr},
      {{"sensor.water", "-1", "", "Kettle", "", "", ""}, "Kettle"},
      {{"sensor.water", "nan", "", "Kettle", "", "", ""}, nullptr},
      {{"sensor.water", "NaN", "", "Kettle", "", "", ""}, nullptr},
      {{"sensor.water", "lots", "", "Kettle", "", "", ""}, nullptr},
      {{"sensor.water", "NEARLY_EMPTY", "", "Kettle", "", "", ""}, "Kettle"},
      {{"sensor.water", "full", "", "Kettle", "", "", ""}, nullptr},
      {{"binary_sensor.tank", "empty", "", "Tank", "", "", ""}, nullptr},
      {{"binary_sensor.tank", "off", "", "Tank", "", "", ""}, nullptr},
      {{"binary_sensor.tank", "on", "", "Tank", "", "", ""}, "Tank"},
      {{"sensor.printer", "low", "", "Office Printer Battery", "", "", "Brita filter"}, "Brita filter"},
      {{"sensor.motion_battery", "10", "", "Hallway Motion Battery", "battery", "%", ""},
       "Replace battery — Hallway Motion",
       "maintenance"},
      {{"sensor.jug", "low", "", "Water Jug Low", "", "", ""}, "Water Jug"},
      {{"sensor.jug", "low", "", "", "", "", ""}, "sensor.jug"},
      {{"sensor.dishwasher_rinse_aid", "on", "", "Dishwasher", "", "", ""}, "Dishwasher rinse aid"},
      {{"sensor.coffee", "on", "", "Coffee descaling", "", "", ""}, "Coffee machine descaler"},
      {{"sensor.hp_black_ink", "5", "", "HP", "", "%", ""}, "Printer toner"},
      {{"sensor.fridge", "replace", "", "Fridge Filter", "", "", ""}, "Replacement water filter"},
  };
  for (const auto& c : cases) {
    auto a = evaluateEntityConsumable(poll, c.st);
    if (!c.title) {
      EXPECT_FALSE(a) << c.st.entity_id << " " << c.st.state;
      // Skips the checks below, which read the alert and need one to be there.
      continue;
    }
    // ASSERT stops the test here, before an empty optional would be dereferenced.
    ASSERT_TRUE(a) << c.st.entity_id << " " << c.st.state;
    EXPECT_EQ(a->ItemTitle, c.title) << c.st.entity_id;
    EXPECT_EQ(a->Category, c.category) << c.st.entity_id;
    EXPECT_EQ(a->Provider, "homeassistant");
    EXPECT_EQ(a->DeviceID, c.st.entity_id);
    EXPECT_EQ(a->ObservedAt, poll);  // no readable last_updated
  }
  // 08:00 at an offset of one hour is 07:00 UTC, with the microseconds kept. The surrounding
  // spaces must not prevent the parsing.
  haEntityState dated{"sensor.salt", "low", " 2026-12-27T08:00:00.123456+01:00 ", "Salt", "", "", ""};
  EXPECT_EQ(evaluateEntityConsumable(poll, dated)->ObservedAt,
            std::chrono::sys_days{std::chrono::year{2026} / 12 / 27} + std::chrono::hours{7} +
                std::chrono::microseconds{123456});
  // A date that cannot be read still gives an alert, stamped with the poll time.
  dated.last_updated = "yesterday";
  EXPECT_EQ(evaluateEntityConsumable(poll, dated)->ObservedAt, poll);
}

TEST_F(ConnectionTest, APollFetchesEachEntityInOrder) {
  auto missing = svc.PollConsumableAlerts(Context::Background(), {"sensor.salt"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "home assistant is not connected");
  ASSERT_TRUE(connect());
  // Three entities with different outcomes: a low one with all details, one in order that yields
  // no alert, and one whose answer has neither an entity id nor a timestamp.
  server.Seed({{"tokens", {"ha-long-1"}},
               {"states",
                {{"sensor.salt",
                  {{"entity_id", "sensor.salt"},
                   {"state", "low"},
                   {"last_updated", "2026-12-27T08:00:00+00:00"},
                   {"attributes", {{"friendly_name", "Dishwasher\nSalt"}, {"icon", "mdi:shaker"}}}}},
                 {"sensor.ok", {{"entity_id", "sensor.ok"}, {"state", "ok"}}},
                 {"binary_sensor.tank", {{"state", "on"}, {"attributes", {{"friendly_name", "Tank"}}}}}}}});
  auto alerts = svc.PollConsumableAlerts(Context::Background(), {" Sensor.Salt ", "sensor.ok", "binary_sensor.tank"});
  ASSERT_TRUE(alerts) << alerts.error().Message();
  ASSERT_EQ(alerts->size(), 2u);
  // The title comes from the salt rule, while DeviceName on the next line keeps the friendly name
  // with its line break turned into a space.
  EXPECT_EQ((*alerts)[0].ItemTitle, "Dishwasher salt");
  EXPECT_EQ((*alerts)[0].DeviceName, "Dishwasher Salt");
  EXPECT_EQ((*alerts)[1].DeviceID, "binary_sensor.tank");  // the requested id
  // No "last_updated" was sent, so the time is that of the poll, exact because of the fixed clock.
  EXPECT_EQ((*alerts)[1].ObservedAt, fixedNow());

  // Clears the log for the count below. The credentials are in the store, not in the fake, so no
  // new connect() is needed.
  server.cloud.fake().Reset();
  server.Seed({{"tokens", {"ha-long-1"}}, {"states", {{"sensor.ok", {{"state", "ok"}}}}}});
  // "Sensor-X" fails even in lower case, as it has a hyphen and no dot. The first entity has
  // already been fetched by then, which adds one line to the log.
  auto bad = svc.PollConsumableAlerts(Context::Background(), {"sensor.ok", "Sensor-X"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), std::string(ErrEntity.text) + ": \"Sensor-X\"");
  auto gone = svc.PollConsumableAlerts(Context::Background(), {"sensor.ok", "sensor.gone", "sensor.ok"});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "home assistant returned HTTP 404");
  // One fetch from the poll with the bad id, then "sensor.ok" and "sensor.gone" from the second
  // poll. The last "sensor.ok" is not requested, because the 404 ends the poll.
  EXPECT_EQ(server.Log().size(), 3u);
  // A number where the state text belongs is a decoding error; it is not converted to "3".
  server.Seed({{"tokens", {"ha-long-1"}}, {"states", {{"sensor.ok", {{"state", 3}}}}}});
  EXPECT_EQ(svc.PollConsumableAlerts(Context::Background(), {"sensor.ok"}).error().Message(),
            "invalid JSON response from Home Assistant");
}

}  // namespace
}  // namespace zz::synchub::connectors::homeassistant
