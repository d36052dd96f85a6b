#pragma once
// The auto-maintenance family: the debounced watch queue that hands each
// quiet note to the auto-maintainer, fed by the open vault's change handler
// and by saved clips.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "internal/app/automaintain/ports.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/llm/settings_port.h"
#include "internal/app/vault/events.h"
#include "internal/app/vault/ports.h"
#include "internal/automaintain/auto_maintain.h"
#include "internal/vault/file_service.h"
#include "internal/vault/permissions.h"

namespace zz::automation {
class WatchQueue;
}

namespace zz::app {

class AutoMaintainFeature final : public Feature, public ClipQueue, public VaultObserver {
 public:
  struct Deps {
    // Whether the AI setting "auto-maintain" is on.
    std::function<bool()> enabled;
    vault::FileService* files = nullptr;
    vault::PermissionsService* permissions = nullptr;
    std::shared_ptr<automaintain::Model> model;
    std::shared_ptr<automaintain::Embeddings> embeddings;
    // Empty: the system's timers.
    std::shared_ptr<automation::TimerService> timers;
  };

  AutoMaintainFeature(Host& host, Deps deps);
  // Over the open vault, whose written notes it queues, while the AI
  // settings' "auto-maintain" is on; the host's queue timers.
  AutoMaintainFeature(Host& host, const VaultPorts& vault, AISettingsPort& ai,
                      std::shared_ptr<automaintain::Model> model, std::shared_ptr<automaintain::Embeddings> embeddings);
  // Stops the queue: no pass may outlive the services it reaches.
  ~AutoMaintainFeature() override;

  // Starts the watch queue (1 worker, 64 slots, 3 s of quiet per note).
  void Start(const Context& ctx) override;
  // Stops the queue (at most 5 s).
  void Stop(const Context& ctx) override;

  // Queues a created or changed note (an absolute path) when the queue
  // exists, the path ends in ".md" and the setting is on.
  void enqueue(const std::string& path);
  // Queues a saved clip whatever its name; the pass itself tests the
  // setting.
  void enqueueClip(const std::string& path) override;
  // The vault's change handler wrote a note.
  void noteWritten(const fs::path& note) override { enqueue(note.string()); }
  // True when the path, links resolved, lies inside the open vault's folder.
  bool pathWithinVault(const std::filesystem::path& path) const;

 private:
  std::shared_ptr<automation::WatchQueue> queue() const;

  Host& host_;
  std::function<bool()> enabled_;
  std::shared_ptr<automation::TimerService> timers_;
  automaintain::AutoMaintainer maintainer_;
  // Guards queue_, which Start writes once and the vault's change handler
  // may read before it ran. Leaf lock, held only to copy the reference.
  mutable std::mutex mu_;
  std::shared_ptr<automation::WatchQueue> queue_;
};

}  // namespace zz::app
