// The token store against a real gnome-keyring (these tests run under
// tests/support/with-keyring).
#include <gtest/gtest.h>

#include "internal/mcpclient/client.h"
#include "internal/mcpclient/errors.h"
#include "internal/mcpclient/test_support.h"
#include "internal/mcpclient/token_store.h"
#include "platform/secret_store.h"

using namespace zz::mcpclient;
using namespace zz::mcpclient::testing;
using zz::platform::ErrSecretNotFound;

namespace {

// Fields other than these two stay empty, and the store leaves empty fields out of the JSON it
// writes.
StoredToken token(std::string access, std::string type = "") {
  StoredToken t;
  t.AccessToken = std::move(access);
  t.TokenType = std::move(type);
  return t;
}

std::string index(zz::platform::SecretStore& secrets) {
  auto r = secrets.Read(kTokenService, kTokenIndexAccount);
  return r ? *r : (r.error().Is(ErrSecretNotFound) ? "<none>" : r.error().Message());
}

}  // namespace

TEST(KeyringTokenStore, KeepsTokensAndTheirIndex) {
  auto secrets = zz::platform::NewSecretServiceStore();
  KeyringTokenStore store(secrets);
  const std::string secret = "tok-7f3a9c-do-not-log";

  ASSERT_TRUE(store.Save("weather", token("first-token", "Bearer")));
  // The id is trimmed before use, so this replaces the first token under mcp_auth_weather and must
  // not list the id a second time.
  ASSERT_TRUE(store.Save(" weather ", token(secret, "Bearer")));
  ASSERT_TRUE(store.Save("calendar", token("cal-token")));
  EXPECT_EQ(index(*secrets), R"(["weather","calendar"])");
  auto loaded = store.Load("weather");
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(loaded->AccessToken, secret);
  EXPECT_EQ(loaded->TokenType, "Bearer");
  // The raw entry pins the stored format: refresh token, scope and expiry are unset and therefore
  // absent.
  EXPECT_EQ(*secrets->Read(kTokenService, "mcp_auth_weather"),
            R"({"accessToken":")" + secret + R"(","tokenType":"Bearer"})");

  ASSERT_TRUE(store.Delete("weather"));
  EXPECT_EQ(index(*secrets), R"(["calendar"])");
  EXPECT_TRUE(store.Load("weather").error().Is(ErrNotAuthenticated));
  ASSERT_TRUE(store.Delete("never-saved"));
  EXPECT_EQ(index(*secrets), R"(["calendar"])");
  // Removing the last id removes the index entry itself instead of leaving an empty array behind.
  ASSERT_TRUE(store.Delete("calendar"));
  EXPECT_EQ(index(*secrets), "<none>");

  // Refused before anything reaches the keychain.
  auto badID = store.Save("my server", token(secret));
  ASSERT_FALSE(badID);
  // Outer blanks were trimmed away above, but a blank inside an id makes it invalid.
  EXPECT_EQ(badID.error().Message(), "invalid MCP server configuration: invalid server ID \"my server\"");
  // A token of nothing but blanks counts as missing.
  auto blank = store.Save("weather", token("   "));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "invalid MCP server configuration: access token is required");
  // The weather entry was deleted earlier, so anything found here would come from the refused
  // save.
  EXPECT_TRUE(secrets->Read(kTokenService, "mcp_auth_weather").error().Is(ErrSecretNotFound));
  EXPECT_EQ(index(*secrets), "<none>");

  // Written around the store, so the index does not list this id; Load still finds the entry
  // because it goes by account key and not by the index.
  ASSERT_TRUE(secrets->Write(kTokenService, "mcp_auth_broken", "not json"));
  auto corrupt = store.Load("broken");
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().Message(), "corrupt MCP token in OS keychain");

  ASSERT_TRUE(store.Save("a", token("ta")));
  ASSERT_TRUE(store.Save("b", token("tb")));
  ASSERT_TRUE(store.WipeAll());
  EXPECT_TRUE(store.Load("a").error().Is(ErrNotAuthenticated));
  EXPECT_TRUE(store.Load("b").error().Is(ErrNotAuthenticated));
  EXPECT_EQ(index(*secrets), "<none>");
}

TEST(KeyringTokenStore, ClientSendsTheStoredTokenAndNothingElse) {
  // TLS is needed because the client refuses to send a bearer token over plain http.
  FakeServer s(/*tls=*/true);
  s.Handle([](const httplib::Request& req, httplib::Response& res) {
    res.set_content(R"({"jsonrpc":"2.0","id":)" + idOf(req) + R"(,"result":{"tools":[]}})", "application/json");
  });
  auto store = std::make_shared<KeyringTokenStore>(zz::platform::NewSecretServiceStore());
  ServerConfig cfg;
  cfg.ID = "hub";
  cfg.Name = "Hub";
  cfg.Endpoint = "https://mcp.example.com:" + std::to_string(s.Port()) + "/mcp";
  cfg.HomeHubLAN = true;
  auto client = *NewClientWithHTTP(store, std::make_shared<LoopbackClient>(), cfg);
  auto bg = zz::Context::Background();
  const std::string secret = "tok-5e1d-do-not-log";

  ::testing::internal::CaptureStderr();
  // Nothing is stored for this id yet, which is no error: the request goes out without the header.
  ASSERT_TRUE(client->ListTools(bg));
  EXPECT_FALSE(s.Seen().back().HasHeader("Authorization"));
  // The blanks around the token must be gone by the time the header is built.
  ASSERT_TRUE(store->Save("hub", token(" " + secret + " ", "Bearer")));
  ASSERT_TRUE(client->ListTools(bg));  // read again for every request
  EXPECT_EQ(s.Seen().back().Header("Authorization"), "Bearer " + secret);
  // Disconnecting also deletes the stored token, as the next Load shows.
  ASSERT_TRUE(client->Disconnect());
  EXPECT_TRUE(store->Load("hub").error().Is(ErrNotAuthenticated));
  // The capture spans all requests, the save and the disconnect, so a token logged to stderr at
  // any of these steps is found.
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged.find(secret), std::string::npos) << logged;
}
