/*
 * Registers a fake hub as the test peer, then sends requests for two unrelated public hosts
 * through the one client and checks that both arrive at the fake.
 */
#include "internal/app/synchub/egress.h"

#include <gtest/gtest.h>

#include "tests/fake_synchub/fake_synchub.h"

namespace zz::app {
namespace {

TEST(ConnectorHTTPClient, TheSyncHubPeerTakesEveryConnectorHost) {
  fake_synchub::FakeSyncHub fake;
  ASSERT_TRUE(fake.Start());
  TestPeers peers;
  ASSERT_TRUE(peers.add(std::string(kSyncHubPeer), "https://127.0.0.1:" + std::to_string(fake.Port()), fake.CAFile()));
  fake.Script(*testing::RuleFromJson({{"path", "/v2"}, {"status", 200}, {"body", "{}"}}));
  auto client = connectorHTTPClient(peers);
  for (const char* url : {"https://api.monday.com/v2", "https://acme.atlassian.net/rest/api/3/myself"}) {
    platform::HttpRequest req;
    req.url = url;
    auto r = client->Do(Context::Background(), req);
    ASSERT_TRUE(r) << url << ": " << r.error().Message();
  }
  auto log = fake.Requests();
  // The fake sees the original host names and path, so the peer changes where the connection goes
  // and leaves the request as the connector wrote it.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["host"], "api.monday.com");
  EXPECT_EQ(log[1]["host"], "acme.atlassian.net");
  EXPECT_EQ(log[1]["path"], "/rest/api/3/myself");
}

}  // namespace
}  // namespace zz::app
