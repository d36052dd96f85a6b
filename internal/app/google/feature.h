#pragma once
// The Google family: the "google" module cluster (the sign-in and one client
// per Google product, initialised at start-up and resolved into GoogleAPI's
// services), the bound operations of GoogleAPI, the assistant's Google tools
// and the sign-in's connection state for the integration settings.

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "internal/app/account/ports.h"
#include "internal/app/google/calendar_api.h"
#include "internal/app/google/docs_api.h"
#include "internal/app/google/drive_api.h"
#include "internal/app/google/google_api.h"
#include "internal/app/google/sharing_api.h"
#include "internal/app/google/tasks_api.h"
#include "internal/app/google/word_api.h"
#include "internal/app/host/cluster.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/vault/ports.h"
#include "internal/vault/integrations.h"
#include "zividiv/registry.h"

namespace zz::app {

class GoogleFeature final : public Feature, public vault::GoogleConnection, public IdentitySignIn {
 public:
  // Over the open vault: its permission settings gate the writes and its
  // folder never receives an export. The cluster's modules in registration
  // order; empty: the nine of the process (googleModules).
  GoogleFeature(Host& host, const VaultPorts& vault, std::vector<std::shared_ptr<zividiv::Module>> modules = {});
  // The frame's dependencies as given, and the vault folder of exports.
  GoogleFeature(Host& host, GoogleAPI::Deps deps, std::vector<std::shared_ptr<zividiv::Module>> modules = {},
                std::function<std::filesystem::path()> vaultPath = {});

  // The nine modules in registration order, the sign-in with the host's
  // credential store and browser, every client at the host's endpoints.
  static std::vector<std::shared_ptr<zividiv::Module>> googleModules(Host& host);

  GoogleAPI& api() { return api_; }
  // What the other families are handed of Google.
  GoogleServices& services() { return api_; }

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Initialises and starts the cluster, then resolves its services.
  void Start(const Context& ctx) override;
  void Stop(const Context& ctx) override;
  // Calendar, Drive, Tasks, Docs, Sheets and People, each when its service
  // is running.
  void AddTools(aitools::Registry& registry) override;

  // vault::GoogleConnection and the maker's account: the sign-in's
  // Connected, false without it.
  bool Connected() override { return api_.GoogleAuthStatus(); }
  // The maker's account: the sign-in's OpenID ID token, and log-out.
  Result<std::string> IdentityToken(const Context& ctx) override;
  Result<> Disconnect(const Context& ctx) override;

 private:
  Host& host_;
  GoogleAPI api_;
  GoogleTasksApi tasks_{api_};
  GoogleCalendarApi calendar_;
  GoogleSharingApi sharing_;
  GoogleWordApi word_{api_};
  GoogleDocsApi docs_;
  GoogleDriveApi drive_{api_};
  ModuleCluster cluster_;
};

}  // namespace zz::app
