#pragma once
// The web clipper's JSON API on 127.0.0.1 for the browser extensions: the
// gate (peer, Host, Origin and CORS), the route table, pairing, bearer
// authentication and the per-token clip rate limit.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "internal/clipper/gate.h"
#include "internal/clipper/rate_limit.h"
#include "internal/clipper/token_store.h"
#include "internal/ingest/ingest.h"
#include "platform/loopback_server.h"

namespace zz::clipper {

// A route behind the bearer check, with the browser it authenticated.
using AuthedHandler = std::function<platform::LoopbackReply(const platform::LoopbackRequest&, const PairedToken&)>;

// The routes behind the bearer check; one left empty is served by the
// server's own clip and read endpoints.
struct RouteHandlers {
  AuthedHandler listZedizedus, suggestZedizedus, listTags, createClip, getClip, searchNotes, openNote;
};

struct ServerConfig {
  std::shared_ptr<clipper::TokenStore> TokenStore;
  std::vector<std::string> PublishedChromeIDs;
  std::function<std::vector<std::string>()> PublishedChromeIDsFunc;
  std::function<bool()> IntegrationEnabled;
  std::function<std::string()> DevExtensionID;
  std::function<bool()> AutoSummaryEnabled;
  std::function<std::string()> VaultPath;
  std::function<bool()> VaultUnlocked;
  std::function<SysTime()> NowFunc;
  // The vault's tags, sorted.
  std::function<Result<std::vector<std::string>>(const std::string& vault)> ListVaultTags;
  // A note's text (decrypted while the vault is unlocked), by absolute path.
  // A search calls it from several threads at once.
  std::function<Result<std::string>(const std::filesystem::path&)> ReadNote;
  // Opens a note in the application, by absolute path.
  std::function<Result<>(const std::filesystem::path&)> OpenNote;
  // Encrypts with the open vault's key and writes the note.
  std::function<Result<>(const std::filesystem::path&, std::string_view)> WriteEncryptedNote;
  // Runs after each saved clip, before the reply, with AutoSummaryEnabled.
  std::function<void(const ingest::IngestResult&, bool autoSummary)> OnNoteClipped;
  RouteHandlers Routes;

  // Listener settings.
  std::size_t maxBody = std::size_t{32} << 20;
  std::chrono::milliseconds stopGrace = std::chrono::seconds(2);
  int workers = 16;
  // A connection idle between its requests holds no worker.
  int keepAliveRequests = 100;
};

// A bare status, the API's only form of refusal.
platform::LoopbackReply Status(int status);
// value as compact JSON with its members in ascending key order.
platform::LoopbackReply WriteJSON(int status, const nlohmann::json& value);

class Server {
 public:
  explicit Server(ServerConfig cfg);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  Result<int> Start();
  // 0 and 0: any free port. Already running: the current port.
  Result<int> StartOnPortRange(int first, int last);
  Result<> Stop();
  int Port() const;
  bool Running() const;

  // The whole API on one request whose body is at hand, as the listener
  // serves it; localPort is the port its Host header must name.
  platform::LoopbackReply Handle(platform::LoopbackRequest& req, int localPort);

  static constexpr int kFirstPort = 47800;
  static constexpr int kLastPort = 47809;

 private:
  // The configuration, the origin rules, the rate window and the listener's
  // options, shared with the request tasks: a handler still running after
  // Stop gave up waiting (or after this object went) touches nothing freed.
  struct Core;
  std::shared_ptr<Core> core_;
  platform::LoopbackOptions opts_;
  mutable std::mutex mu_;  // guards listener_ and port_; never held while stopping
  std::unique_ptr<platform::LoopbackServer> listener_;
  int port_ = 0;
};

}  // namespace zz::clipper
