#pragma once
// TestPeers: where a test build sends an outside service instead of the
// service itself. Each peer is named by its service ("google", "todoist")
// and is a loopback base URL, with the certificate authority of the fake
// there when the fake speaks TLS. The test host fills the peers from
// --peer NAME=URL[,CA], a test build's window from ZEDIZEDU_TEST_PEER_<NAME>;
// a feature looks up its own service's peer by name and talks to the
// service itself when there is none.

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zz::app {

// The fake of the sync hub connectors' services (tests/fake_synchub): an
// https base with its certificate authority; every connector host goes to
// its one port.
inline constexpr std::string_view kSyncHubPeer = "synchub";

struct TestPeer {
  // "http://127.0.0.1:PORT", "https://127.0.0.1:PORT" or the same with
  // "[::1]": a loopback base without a path.
  std::string url;
  // The fake's certificate authority (a PEM file); empty: none.
  std::string caFile;
  // The port of url.
  int port = 0;
};

class TestPeers {
 public:
  // Adds the peer written "NAME=URL[,CA]". Refuses a name other than lower
  // case letters, digits and '_', a name given before, and a URL that is
  // not a loopback base with a port: a test setting can never send a
  // service to another host.
  Result<> add(std::string_view spec);
  Result<> add(std::string name, std::string_view url, std::string caFile = {});

  // The service's peer, or null: talk to the service itself.
  const TestPeer* find(std::string_view name) const;
  bool empty() const { return peers_.empty() && fakes_.empty(); }

  // A service that no loopback peer can play (an app of the machine, such
  // as Reminders.app) replaced by the feature's own in-memory fake.
  void useFake(std::string name) { fakes_.insert(std::move(name)); }
  bool usesFake(std::string_view name) const { return fakes_.find(name) != fakes_.end(); }

 private:
  std::map<std::string, TestPeer, std::less<>> peers_;
  std::set<std::string, std::less<>> fakes_;
};

// The peers of the ZEDIZEDU_TEST_PEER_<NAME>=URL[,CA] entries of an
// environment list (NAME lower-cased), as TestPeers::add reads them, and
// the "synchub" peer of ZEDIZEDU_TEST_SYNCHUB_FAKE=PORT with
// ZEDIZEDU_TEST_SYNCHUB_CA=FILE (one without the other is refused).
Result<TestPeers> testPeersFromEnvironment(const char* const* env);

}  // namespace zz::app
