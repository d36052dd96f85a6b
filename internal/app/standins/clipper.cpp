// STAND-IN(clipper)
#include "internal/app/standins/clipper.h"

#include "internal/app/standins/standin.h"
#include "internal/applog/applog.h"

namespace zz::app {

// Builds the callbacks from the vault's ports and delegates to the other constructor. The ports
// are copied into the lambdas, but `queue` is held by reference and must outlive this object.
ClipperStandIn::ClipperStandIn(Host& host, const VaultPorts& vault, ClipQueue& queue)
    : ClipperStandIn(host, ClipperCallbacks{
                               [files = vault.files] { return files->VaultPath().string(); },
                               [&queue](const ClipResult& r, bool autoSummary) {
                                 // An encrypted clip is dropped even with autoSummary set, and a
                                 // plain one without it is too; only plain with autoSummary is
                                 // queued.
                                 if (r.Encrypted || !autoSummary) return;
                                 queue.enqueueClip(r.NotePath);
                               },
                               [fileOps = vault.fileOps](std::string path) { return fileOps->OpenVaultFile(path); }}) {}

void ClipperStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      // Web clipper
      {unavailable("web clipper"),
       {{"ClipperStatus", 0},
        {"ClipperGeneratePairingCode", 0},
        {"ClipperRevokeToken", 1},
        {"ClipperOpenSafariExtensions", 0}}},
  };
  bindStandIns(app, rows);
}

void ClipperStandIn::Start(const Context&) {
  // False unless a subclass overrides it, so by default no server start is tried and no error is
  // logged.
  if (!webClipperEnabled()) return;
  if (auto ok = startClipperServer(); !ok)
    host_.log().Error("failed to start web clipper loopback listener", "err", ok.error());
}

void ClipperStandIn::Stop(const Context&) {
  // Runs even when Start() launched nothing, so an override of stopClipperServer() must accept
  // that.
  if (auto ok = stopClipperServer(); !ok) host_.log().Error("failed to stop web clipper server", "err", ok.error());
}

// Reached when a subclass enables the integration without its own server; Start() then logs this
// error.
Result<> ClipperStandIn::startClipperServer() { return unavailable("web clipper"); }

}  // namespace zz::app
