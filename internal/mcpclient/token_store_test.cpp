/*
 * Checks how tokens are stored and attached to requests when the secret store fails, with an
 * in-memory store and a failure hook in place of the OS one. The first test makes one operation on
 * one account fail at a time and reads the index directly to see what it still lists. The second
 * puts an http and an https client in front of one token store, each with its own fake server,
 * whose request count shows whether a refused call went out. Steps build on the state left by
 * earlier ones, so their order matters.
 */
#include "internal/mcpclient/token_store.h"

#include <gtest/gtest.h>

#include "internal/mcpclient/client.h"
#include "internal/mcpclient/errors.h"
#include "internal/mcpclient/test_support.h"
#include "platform/secret_store.h"

using namespace zz::mcpclient;
using namespace zz::mcpclient::testing;

namespace {

StoredToken token(std::string access, std::string type = "") {
  StoredToken t;
  t.AccessToken = std::move(access);
  t.TokenType = std::move(type);
  return t;
}

// Distinctive enough to be searched for in error texts.
const std::string kToken = "tok-91bc-do-not-log";

// Fails every operation of `op` ("read", "write", "delete") on `account`
// ("" for any) with `err`.
void failOn(zz::platform::MemorySecretStore& m, std::string op, std::string account, zz::Error err) {
  // Captures by value, because the hook runs long after failOn has returned. Returning nullopt
  // lets the operation go ahead.
  m.SetFailure([=](const std::string& o, const std::string& a) -> std::optional<zz::Error> {
    if (o == op && (account.empty() || a == account)) return err;
    return std::nullopt;
  });
}

}  // namespace

TEST(KeyringTokenStore, FailuresOfTheKeychainLeaveTheIndexAlone) {
  auto secrets = std::make_shared<zz::platform::MemorySecretStore>();
  KeyringTokenStore store(secrets);
  ASSERT_TRUE(store.Save("a", token("ta")));

  // Just the write of the token entry fails; a write of the index would still work. The unchanged
  // index below therefore shows that a failed save does not list its id.
  failOn(*secrets, "write", "mcp_auth_b", zz::Error(zz::platform::ErrSecretStoreLocked));
  auto locked = store.Save("b", token(kToken));
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().Is(zz::platform::ErrSecretStoreLocked));
  EXPECT_EQ(locked.error().Message().find(kToken), std::string::npos);
  EXPECT_EQ(*secrets->Read(kTokenService, kTokenIndexAccount), R"(["a"])");

  // The entry is still there after a failed delete, so its id must stay indexed, or WipeAll would
  // not find it.
  failOn(*secrets, "delete", "mcp_auth_a", zz::Error(zz::platform::ErrSecretStoreUnavailable));
  EXPECT_TRUE(store.Delete("a").error().Is(zz::platform::ErrSecretStoreUnavailable));
  EXPECT_EQ(*secrets->Read(kTokenService, kTokenIndexAccount), R"(["a"])");

  // A store that cannot be read must not look like ErrNotAuthenticated, which means that there is
  // no token.
  failOn(*secrets, "read", "mcp_auth_a", zz::Error(zz::platform::ErrSecretStoreUnavailable));
  EXPECT_TRUE(store.Load("a").error().Is(zz::platform::ErrSecretStoreUnavailable));

  // An unreadable index counts as empty: the next save starts a new one.
  secrets->SetFailure(nullptr);
  ASSERT_TRUE(secrets->Write(kTokenService, kTokenIndexAccount, "{broken"));
  ASSERT_TRUE(store.Save("c", token("tc")));
  EXPECT_EQ(*secrets->Read(kTokenService, kTokenIndexAccount), R"(["c"])");
  EXPECT_EQ(store.Load("a")->AccessToken, "ta");  // still stored, no longer listed
}

TEST(Client, BearerTokenOnlyOverHTTPSAndOnlyWhenReadable) {
  FakeServer plain;
  FakeServer tls(/*tls=*/true);
  for (FakeServer* s : {&plain, &tls}) {
    s->Handle([](const httplib::Request& req, httplib::Response& res) {
      res.set_content(R"({"jsonrpc":"2.0","id":)" + idOf(req) + R"(,"result":{"tools":[]}})", "application/json");
    });
  }
  auto secrets = std::make_shared<zz::platform::MemorySecretStore>();
  auto store = std::make_shared<KeyringTokenStore>(secrets);
  // Both clients share the id "hub", and so the same stored token; they differ in scheme and port
  // alone.
  auto clientOf = [&](const FakeServer& s, bool https) {
    ServerConfig cfg;
    cfg.ID = "hub";
    cfg.Name = "Hub";
    cfg.Endpoint = std::string(https ? "https" : "http") + "://hub.example.com:" + std::to_string(s.Port()) + "/mcp";
    cfg.HomeHubLAN = cfg.AllowInsecureHTTP = true;
    return *NewClientWithHTTP(store, std::make_shared<LoopbackClient>(), cfg);
  };
  auto overHTTP = clientOf(plain, false);
  auto overHTTPS = clientOf(tls, true);
  auto bg = zz::Context::Background();

  // No token: requests go out without one, over either scheme.
  ASSERT_TRUE(overHTTP->ListTools(bg));
  EXPECT_FALSE(plain.Seen().back().HasHeader("Authorization"));

  ASSERT_TRUE(store->Save("hub", token(kToken, "Bearer")));
  ASSERT_TRUE(overHTTPS->ListTools(bg));
  EXPECT_EQ(tls.Seen().back().Header("Authorization"), "Bearer " + kToken);
  // A stored token never crosses the network in the clear.
  auto clear = overHTTP->ListTools(bg);
  ASSERT_FALSE(clear);
  EXPECT_EQ(clear.error().Message(), "mcp [hub] tools/list: bearer token is only sent over https");
  // Still the one request made before the token was saved: the refusal came before anything was
  // sent.
  EXPECT_EQ(plain.Seen().size(), 1u);

  // A failed read stops the request; it does not fall back to sending it without a token.
  failOn(*secrets, "read", "mcp_auth_hub", zz::Error(zz::platform::ErrSecretStoreLocked));
  auto unreadable = overHTTPS->ListTools(bg);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().Message(), "mcp [hub] tools/list: failed to read keychain credential");
  EXPECT_EQ(tls.Seen().size(), 1u);

  // Clears the hook first, so that the error below comes from the token itself.
  secrets->SetFailure(nullptr);
  // Save accepts the inner line break, but the client refuses such a token, since in a header it
  // would start a new line. The message is the same as for a failed read.
  ASSERT_TRUE(store->Save("hub", token("line\r\nX-Injected: 1")));
  EXPECT_EQ(overHTTPS->ListTools(bg).error().Message(), "mcp [hub] tools/list: failed to read keychain credential");
  EXPECT_EQ(tls.Seen().size(), 1u);
}
