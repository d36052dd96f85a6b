#pragma once
// SyncHub: what the sync hub's connectors share. Its connectors in the
// order features.cpp lists them, the hub lock, and the writer of the hub's
// settings and state files (atomic_json.h).

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "internal/app/synchub/atomic_json.h"
#include "internal/app/synchub/connector.h"

namespace zz::app {

using SyncHubConnectors = std::vector<std::shared_ptr<SyncHubConnector>>;

class SyncHub {
 public:
  explicit SyncHub(SyncHubConnectors connectors) : connectors_(std::move(connectors)) {}

  const SyncHubConnectors& connectors() const { return connectors_; }
  // The connector of that name, or null.
  SyncHubConnector* find(std::string_view name) const;

  // The hub lock: held for one read-change-write of a hub file of the vault
  // or for recording a sync's outcome, never across a network request. A
  // leaf lock.
  std::mutex& lock() { return mu_; }

 private:
  const SyncHubConnectors connectors_;
  std::mutex mu_;
};

}  // namespace zz::app
