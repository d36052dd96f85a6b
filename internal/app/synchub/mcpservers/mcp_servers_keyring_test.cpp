// A server's bearer token in the session's real credential store (a
// private, unlocked gnome-keyring: tests/support/with-keyring), never in
// the servers file.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "internal/app/host/test_support.h"
#include "internal/app/mcpclient/feature.h"
#include "internal/app/synchub/mcpservers/mcp_servers.h"
#include "platform/secret_store.h"

namespace zz::app {
namespace {

TEST(MCPServersKeyring, TheTokenIsInTheKeyringAndNotInTheFile) {
  base::testing::TempDir home("zz-mcp-keyring");
  // Set before the host and the MCP family are built, so that the servers file they use lies in
  // the temporary directory.
  base::testing::ScopedEnv xdg("XDG_CONFIG_HOME", (home / "config").string());
  Host host(AppPlatform{std::make_shared<platform::ScriptedDialogs>(), std::make_shared<platform::RecordingUrlOpener>(),
                        std::make_shared<testing::RecordingEvents>()},
            AppTimings{});
  auto keyring = platform::NewSecretServiceStore();
  // The test keeps its own handle on the same keyring and later reads the secret directly, not
  // through the token store it is testing.
  MCPFeature mcp(host, MCPFeature::Deps{[] { return true; }, keyring});
  // The two empty callbacks mean that no tool registry is rebuilt and that the system clock
  // applies.
  MCPServersConnector hub(MCPServersDeps{&mcp.serversFile(),
                                         mcp.mcpTokenStore(),
                                         [&mcp](const mcpclient::ServerConfig& c) { return mcp.buildMCPClient(c); },
                                         [] { return true; },
                                         {},
                                         {}});
  const std::string token = "tok-5f3a9c1e-keyring-only";
  SaveMCPServerRequest req;
  req.id = "home_hub";
  req.name = "Home hub";
  req.endpoint = "https://hub.local:8443/mcp";
  req.homeHubLan = req.enabled = true;
  req.bearerToken = token;
  auto saved = hub.SyncHubMCPSaveServer(req);
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_TRUE(saved->hasAuthToken);

  // The account is "mcp_auth_" followed by the server's id, here home_hub.
  auto stored = keyring->Read(mcpclient::kTokenService, "mcp_auth_home_hub");
  ASSERT_TRUE(stored) << stored.error().Message();
  EXPECT_EQ(Json::parse(*stored)["accessToken"], token);
  EXPECT_EQ(Json::parse(*stored)["tokenType"], "Bearer");
  auto file = base::readWholeFile(mcp.serversFile().path());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->find(token), std::string::npos) << *file;
  // Looks for the prefix as well, so a shortened token in the file would also be caught.
  EXPECT_EQ(file->find("tok-"), std::string::npos) << *file;

  ASSERT_TRUE(hub.SyncHubMCPDeleteServer("home_hub"));
  auto gone = keyring->Read(mcpclient::kTokenService, "mcp_auth_home_hub");
  ASSERT_FALSE(gone);
  // The exact error matters: a keyring that could not be reached would fail the read too, without
  // showing that the token was deleted.
  EXPECT_TRUE(gone.error().Is(platform::ErrSecretNotFound));
}

}  // namespace
}  // namespace zz::app
