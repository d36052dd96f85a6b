/*
 * Checks which peer settings a test build accepts and what it keeps of them. Two tables run a
 * fresh TestPeers for each row and compare either the stored values or a fragment of the refusal
 * text. The other tests cover repeated and unknown names, and the environment list that yields the
 * same kind of peers. No test starts a server on the addresses it names.
 */
#include "internal/app/host/peers.h"

#include <gtest/gtest.h>

namespace zz::app {
namespace {

TEST(TestPeers, OnlyNamedLoopbackBasesAreTaken) {
  struct Case {
    std::string spec;
    std::string url, ca;  // the peer taken; url empty: the refusal below
    int port = 0;
    // Searched for as a substring, so a row can give the whole message or just the part that tells
    // its reason. Rows with a url leave it empty.
    std::string refusal = "";
  };
  // The host must be one of the two literal addresses, so even localhost is refused. A lone
  // trailing "/" is dropped from the stored url, while "/v1" is refused. Ports run from 1 to 65535
  // without a leading zero: 0, 080 and 70000 fail. The synchub peer needs both https and a
  // certificate file.
  const std::vector<Case> cases = {
      {"google=http://127.0.0.1:8123", "http://127.0.0.1:8123", "", 8123},
      {"google=http://127.0.0.1:8123/", "http://127.0.0.1:8123", "", 8123},
      {"todoist=https://[::1]:443,/tmp/ca.pem", "https://[::1]:443", "/tmp/ca.pem", 443},
      {"mcp_lan=http://127.0.0.1:65535", "http://127.0.0.1:65535", "", 65535},
      {"todoist=https://api.todoist.com:443", "", "", 0,
       "test peer \"https://api.todoist.com:443\" is not a loopback address (http(s)://127.0.0.1:PORT or "
       "http(s)://[::1]:PORT)"},
      {"google=http://localhost:80", "", "", 0, "not a loopback address"},
      {"google=http://127.0.0.1", "", "", 0, "not a loopback address"},
      {"google=http://127.0.0.1:0", "", "", 0, "not a loopback address"},
      {"google=http://127.0.0.1:080", "", "", 0, "not a loopback address"},
      {"google=http://127.0.0.1:70000", "", "", 0, "not a loopback address"},
      {"google=http://127.0.0.1:80/v1", "", "", 0, "not a loopback address"},
      {"google=ftp://127.0.0.1:21", "", "", 0, "not a loopback address"},
      {"google=http://user@127.0.0.1:80", "", "", 0, "not a loopback address"},
      {"todoist=https://127.0.0.1:443,", "", "", 0, "names an empty certificate file"},
      {"Google=http://127.0.0.1:80", "", "", 0, "test peer name \"Google\" is not lower-case letters, digits and '_'"},
      {"=http://127.0.0.1:80", "", "", 0, "is not lower-case letters"},
      {"google", "", "", 0, "test peer \"google\" is not NAME=URL[,CA]"},
      {"synchub=https://127.0.0.1:9443,/tmp/ca.pem", "https://127.0.0.1:9443", "/tmp/ca.pem", 9443},
      {"synchub=https://127.0.0.1:9443", "", "", 0,
       "test peer \"synchub\" is https://127.0.0.1:PORT with the fake's certificate authority"},
      {"synchub=http://127.0.0.1:9443,/tmp/ca.pem", "", "", 0, "with the fake's certificate authority"},
  };
  for (const auto& c : cases) {
    // Built anew for each row, because many rows reuse the name google and a second add of a name
    // is refused.
    TestPeers peers;
    auto added = peers.add(c.spec);
    if (c.url.empty()) {
      ASSERT_FALSE(added) << c.spec;
      EXPECT_NE(added.error().Message().find(c.refusal), std::string::npos) << added.error().Message();
      // A refused spec must leave no half-added peer behind.
      EXPECT_TRUE(peers.empty()) << c.spec;
      continue;
    }
    ASSERT_TRUE(added) << c.spec << ": " << added.error().Message();
    const TestPeer* p = peers.find(c.spec.substr(0, c.spec.find('=')));
    ASSERT_NE(p, nullptr) << c.spec;
    EXPECT_EQ(p->url, c.url);
    EXPECT_EQ(p->caFile, c.ca);
    EXPECT_EQ(p->port, c.port);
  }
}

TEST(TestPeers, ANameIsGivenOnceAndUnknownNamesFindNothing) {
  TestPeers peers;
  ASSERT_TRUE(peers.add("google=http://127.0.0.1:9000"));
  // The overload with separate arguments keeps the same rule as the written form, and its refusal
  // must leave port 9000 in place, not 9001.
  auto again = peers.add("google", "http://127.0.0.1:9001");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "test peer \"google\" is given twice");
  EXPECT_EQ(peers.find("google")->port, 9000);
  EXPECT_EQ(peers.find("todoist"), nullptr);
}

TEST(TestPeers, ListenerPortsAreARangeOrAnyFreePort) {
  struct Case {
    std::string range;
    bool taken;
    int first = 0, last = 0;
  };
  // Both ends are needed and may be equal. 0 is taken only as the pair 0-0; 0-5 is refused, as are
  // a falling range and an end above 65535.
  const std::vector<Case> cases = {
      {"47800-47809", true, 47800, 47809},
      {"0-0", true, 0, 0},
      {"9000-9000", true, 9000, 9000},
      {"0-5", false},
      {"10-9", false},
      {"1-65536", false},
      {"47800", false},
      {"a-b", false},
      {"-1-5", false},
      {"", false},
      {"1-2-3", false},
  };
  for (const auto& c : cases) {
    TestPeers peers;
    auto ok = peers.listenOn("clipper", c.range);
    ASSERT_EQ(static_cast<bool>(ok), c.taken) << c.range;
    if (!c.taken) {
      EXPECT_NE(ok.error().Message().find("are not A-B"), std::string::npos) << ok.error().Message();
      EXPECT_EQ(peers.listenPorts("clipper"), nullptr);
      EXPECT_TRUE(peers.empty());
      continue;
    }
    ASSERT_NE(peers.listenPorts("clipper"), nullptr);
    EXPECT_EQ(peers.listenPorts("clipper")->first, c.first) << c.range;
    EXPECT_EQ(peers.listenPorts("clipper")->last, c.last) << c.range;
    // 0-0 is a valid range by the table above, so the refusal can only come from the repeated
    // name.
    EXPECT_FALSE(peers.listenOn("clipper", "0-0")) << "a listener is named once";
  }
}

TEST(TestPeers, TheEnvironmentNamesPeersInUpperCase) {
  // HOME and ZEDIZEDU_TEST_PROBE lack the peer prefix and are passed over. An entry with an empty
  // value gives no peer and no error.
  const char* env[] = {"HOME=/tmp",
                       "ZEDIZEDU_TEST_PEER_GOOGLE=http://127.0.0.1:9000",
                       "ZEDIZEDU_TEST_PEER_TODOIST=https://127.0.0.1:9443,/tmp/ca.pem",
                       "ZEDIZEDU_TEST_PEER_EMPTY=",
                       "ZEDIZEDU_TEST_PROBE=/tmp/probe",
                       nullptr};
  auto peers = testPeersFromEnvironment(env);
  ASSERT_TRUE(peers) << peers.error().Message();
  ASSERT_NE(peers->find("google"), nullptr);
  EXPECT_EQ(peers->find("google")->url, "http://127.0.0.1:9000");
  ASSERT_NE(peers->find("todoist"), nullptr);
  EXPECT_EQ(peers->find("todoist")->caFile, "/tmp/ca.pem");
  EXPECT_EQ(peers->find("empty"), nullptr);

  const char* syncHub[] = {"ZEDIZEDU_TEST_SYNCHUB_FAKE=9443", "ZEDIZEDU_TEST_SYNCHUB_CA=/tmp/ca.pem", nullptr};
  auto withHub = testPeersFromEnvironment(syncHub);
  ASSERT_TRUE(withHub) << withHub.error().Message();
  ASSERT_NE(withHub->find("synchub"), nullptr);
  EXPECT_EQ(withHub->find("synchub")->url, "https://127.0.0.1:9443");
  EXPECT_EQ(withHub->find("synchub")->caFile, "/tmp/ca.pem");
  for (const char* alone : {"ZEDIZEDU_TEST_SYNCHUB_FAKE=9443", "ZEDIZEDU_TEST_SYNCHUB_CA=/tmp/ca.pem"}) {
    const char* half[] = {alone, nullptr};
    auto r = testPeersFromEnvironment(half);
    ASSERT_FALSE(r) << alone;
    EXPECT_NE(r.error().Message().find("given together or not at all"), std::string::npos);
  }

  // One bad entry fails the whole list instead of being skipped.
  const char* bad[] = {"ZEDIZEDU_TEST_PEER_GOOGLE=http://example.com:80", nullptr};
  auto refused = testPeersFromEnvironment(bad);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("not a loopback address"), std::string::npos);
}

}  // namespace
}  // namespace zz::app
