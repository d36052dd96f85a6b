#pragma once
// SyncHub: what the sync hub's connectors share. Its connectors in the
// order features.cpp lists them, the hub lock, and the writer of the hub's
// settings and state files (atomic_json.h).

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/timefmt.h"

#include "internal/app/synchub/atomic_json.h"
#include "internal/app/synchub/connector.h"

namespace zz::app {

using SyncHubConnectors = std::vector<std::shared_ptr<SyncHubConnector>>;

// The platform's name in the hub's status and in recipes' runner scope.
inline constexpr const char* kSyncHubPlatform = "linux";
// The host name of a machine whose name cannot be read.
inline constexpr const char* kHostNameFallback = "linux-desktop";

// This device as recipes name their runner: "dev_" and the first 12 hex
// digits of SHA-256("linux:" + host name), and the host name.
struct DeviceIdentity {
  std::string id;
  std::string name;
};
// From the system's host name, computed afresh on each call.
DeviceIdentity localSyncDeviceIdentity();
// From a host name as read (none, or blank after trimming: the fallback; a
// readable name is used untrimmed).
DeviceIdentity deviceIdentityOf(std::optional<std::string> hostName);

// "" for the zero time, else UTC as RFC 3339 to the second ("…Z").
std::string formatOptionalTime(SysTime t);

class SyncHub {
 public:
  // lock: the hub lock, which features.cpp also hands to the connectors and
  // the folder bridges that update the hub's files.
  explicit SyncHub(SyncHubConnectors connectors, std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>())
      : connectors_(std::move(connectors)), mu_(std::move(lock)) {}

  const SyncHubConnectors& connectors() const { return connectors_; }
  // The connector of that name, or null.
  SyncHubConnector* find(std::string_view name) const;

  // The hub lock: held for one read-change-write of a hub file of the vault
  // or for recording a sync's outcome, never across a network request. A
  // leaf lock.
  std::mutex& lock() { return *mu_; }

 private:
  const SyncHubConnectors connectors_;
  const std::shared_ptr<std::mutex> mu_;
};

}  // namespace zz::app
