#pragma once
// SyncHubConnector: one service the sync hub connects the vault to (a
// health source, a work-item service, a smart home, a folder bridge, ...),
// as the hub runs it. features.cpp hands the hub its connectors; the hub
// binds, starts and stops them in that order and adds their tools. A
// connector reaches the others only through the hub (hub.h).

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace zz::aitools {
class Registry;
}
namespace zz::bridge {
class Registry;
}

namespace zz::app {

class SyncHub;

class SyncHubConnector {
 public:
  virtual ~SyncHubConnector() = default;

  // The connector's name in the hub's list, its log lines and its status
  // ("google_health").
  virtual std::string name() const = 0;
  // Binds the connector's operations; `hub` outlives them.
  virtual void bind(bridge::Registry& /*app*/, SyncHub& /*hub*/) {}
  // Start-up (its pollers) with the window's context, and shut-down.
  virtual void start(const Context& /*ctx*/) {}
  virtual void stop(const Context& /*ctx*/) {}
  // Its part of the hub's status; null: it adds none.
  virtual Json status() { return nullptr; }
  // One sync now, as a recipe or the guided setup starts it.
  virtual Result<> syncNow(const Context& /*ctx*/) { return Errorf("{} has nothing to sync", name()); }
  // Adds the connector's tools of the assistant.
  virtual void addTools(aitools::Registry& /*registry*/) {}
};

}  // namespace zz::app
