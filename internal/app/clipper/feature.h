#pragma once
// The web clipper in the application: the one token store and the one
// loopback server of the process, made at first need and wired to the
// vault, the integration switch and the auto-maintenance queue; the server
// runs while the "webClipper" switch is on. The settings page's four
// operations: the status, a pairing code, revoking a paired browser and the
// shortcut to Safari's extension settings.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/app/automaintain/ports.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/vault/events.h"
#include "internal/app/vault/ports.h"
#include "internal/clipper/server.h"
#include "internal/clipper/token_store.h"
#include "internal/ingest/ingest.h"
#include "internal/vault/integrations.h"

namespace zz::app {

// The name under which a test build gives the clipper's port range
// (TestPeers::listenPorts).
inline constexpr std::string_view kClipperListener = "clipper";

// One paired browser as the settings page lists it; the token's hash never
// leaves the store.
struct ClipperPairedBrowser {
  std::string ID;
  std::string Browser;
  std::string CreatedAt;
  std::string LastUsedAt;
};
void to_json(Json& j, const ClipperPairedBrowser& b);

struct ClipperStatus {
  int Port = 0;  // 0 while the server does not listen
  bool Running = false;
  std::string PairingCode;                           // empty: no live code
  std::string PairingExpiresAt;                      // RFC 3339, UTC, whole seconds; empty without a code
  std::vector<ClipperPairedBrowser> PairedBrowsers;  // in pairing order
};
void to_json(Json& j, const ClipperStatus& s);

struct ClipperPairingCode {
  std::string Code;       // six digits
  std::string ExpiresAt;  // RFC 3339, UTC, whole seconds
};
void to_json(Json& j, const ClipperPairingCode& c);

class ClipperFeature : public Feature, public VaultObserver, public vault::WebClipperControl {
 public:
  // What the clipper reaches of the rest of the application.
  struct Deps {
    // The integration switches; integrations.json is read afresh at each use.
    vault::IntegrationsService* integrations = nullptr;
    // The file service; null: none (no vault, no encrypted writes or reads).
    vault::FileService* files = nullptr;
    // Opens a vault note (an absolute path) with the system's file handler.
    std::function<Result<>(const std::string& path)> openNote;
    // The open vault's tag names in any order; fails while no index is open.
    std::function<Result<std::vector<std::string>>()> listTags;
    // The auto-maintenance queue; null: none.
    ClipQueue* queue = nullptr;
    // The server binds the first free port of this range; 0 and 0: any.
    int firstPort = clipper::Server::kFirstPort;
    int lastPort = clipper::Server::kLastPort;
    // The token file; empty: "clipper-tokens.json" in the settings folder.
    std::filesystem::path tokensFile;
  };

  // Over the vault's ports; the port range of a test build's "clipper"
  // listener when it names one.
  ClipperFeature(Host& host, const VaultPorts& vault, ClipQueue& queue);
  ClipperFeature(Host& host, Deps deps);
  ~ClipperFeature() override;

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Starts the server when the switch is on; creates nothing otherwise.
  void Start(const Context& ctx) override;
  // Stops the server; the paired browsers stay stored.
  void Stop(const Context& ctx) override;

  // Start-up: with the switch on, as applyWebClipperState; off (or
  // integrations.json unreadable), nothing is made and no token touched.
  void syncClipperStartup();
  // The integration settings call this after every save of
  // integrations.json: on starts the server, off stops it and revokes every
  // paired browser and the live code.
  void applyWebClipperState(const vault::WebClipperSettings& settings) override;
  vault::WebClipperControl* webClipper() override { return this; }

  Result<app::ClipperStatus> ClipperStatus();
  Result<ClipperPairingCode> ClipperGeneratePairingCode();
  Result<> ClipperRevokeToken(std::string id);
  Result<> ClipperOpenSafariExtensions();

  // The server's callbacks.
  std::vector<std::string> clipperPublishedExtensionIDs();
  std::string clipperDevExtensionID();
  bool clipperAutoSummaryEnabled();
  std::string clipperVaultPath();
  Result<std::vector<std::string>> listSortedVaultTags();
  Result<> writeClipperEncryptedNote(const std::filesystem::path& path, std::string_view content);
  Result<std::string> readClipperNote(const std::filesystem::path& path);
  void onClipperNoteSaved(const ingest::IngestResult& result, bool autoSummary);
  Result<> openClipperNote(const std::filesystem::path& path);

  // Whether the store and the server have been made (tests).
  bool clipperCreated();

 protected:
  // The "webClipper" entry read under the integrations lock; none when
  // integrations.json cannot be read.
  virtual std::optional<vault::WebClipperSettings> loadClipperSettings();
  // Starts the server (made when missing) on the port range; the port, or
  // the bind error. Already running: its port.
  virtual Result<int> startClipperServer();
  // Stops the server when it has been made.
  virtual void stopClipperServer();

 private:
  struct Parts {
    std::shared_ptr<clipper::TokenStore> tokens;
    std::shared_ptr<clipper::Server> server;
  };
  // Makes the store and the server when missing (the server not started).
  Parts ensureClipper();
  clipper::ServerConfig newClipperServerConfig(std::shared_ptr<clipper::TokenStore> tokens);
  bool clipperEnabled();

  Host& host_;
  Deps deps_;
  // Guards the making and the reading of tokens_ and server_; never held
  // while the server starts or stops, during token operations, or together
  // with the integrations lock. A leaf lock.
  std::mutex clipperMu_;
  std::shared_ptr<clipper::TokenStore> tokens_;
  std::shared_ptr<clipper::Server> server_;
};

}  // namespace zz::app
