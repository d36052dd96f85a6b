#pragma once
// STAND-IN(clipper): the web clipper until it lands: its operations answer
// "web clipper is unavailable in this session", its integration is off and
// there is no loopback server. What the clipper's server will be configured
// with is wired already (see ClipperCallbacks).

#include <functional>
#include <string>

#include "base/error.h"
#include "internal/app/automaintain/ports.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/vault/ports.h"

namespace zz::app {

// One saved clip, as the web clipper reports it.
struct ClipResult {
  std::string NotePath;  // absolute path of the saved note
  bool Encrypted = false;
};

// What the web clipper's server is configured with: the vault's folder, the
// hand-off of a saved clip to auto-maintenance, and opening a note.
struct ClipperCallbacks {
  std::function<std::string()> VaultPath;
  std::function<void(const ClipResult&, bool autoSummary)> OnNoteClipped;
  std::function<Result<>(std::string path)> OpenNote;
};

class ClipperStandIn : public Feature {
 public:
  ClipperStandIn(Host& host, ClipperCallbacks callbacks) : host_(host), callbacks_(std::move(callbacks)) {}
  // The open vault's folder and files; a plain clip saved with its
  // auto-summary goes to the auto-maintenance queue.
  ClipperStandIn(Host& host, const VaultPorts& vault, ClipQueue& queue);

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Starts the loopback server when the integration is switched on.
  void Start(const Context& ctx) override;
  void Stop(const Context& ctx) override;

  const ClipperCallbacks& callbacks() const { return callbacks_; }

  virtual bool webClipperEnabled() { return false; }
  virtual Result<> startClipperServer();
  virtual Result<> stopClipperServer() { return {}; }

 private:
  Host& host_;
  ClipperCallbacks callbacks_;
};

}  // namespace zz::app
