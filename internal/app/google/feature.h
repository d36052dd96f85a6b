#pragma once
// The Google family: the "google" module cluster (the sign-in and one client
// per Google product, initialised at start-up and resolved into GoogleAPI's
// services), the bound operations of GoogleAPI, the assistant's Google tools
// and the sign-in's connection state for the integration settings.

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
#include "internal/vault/integrations.h"
#include "zividiv/registry.h"

namespace zz::app {

class GoogleFeature final : public Feature, public vault::GoogleConnection, public IdentitySignIn {
 public:
  // The cluster's modules in registration order; empty: the nine of the
  // process (googleModules).
  GoogleFeature(Host& host, GoogleAPI::Deps deps, std::vector<std::shared_ptr<zividiv::Module>> modules = {});

  // The nine modules in registration order, the sign-in with the host's
  // credential store and browser, every client at the host's endpoints.
  static std::vector<std::shared_ptr<zividiv::Module>> googleModules(Host& host);

  GoogleAPI& api() { return api_; }
  GoogleSharingApi& sharing() { return sharing_; }
  // The Meet transcript client once the cluster started it, else
  // "google meet is unavailable in this session". Read it per call: it is
  // empty before Start and for a run whose module failed.
  Result<std::shared_ptr<googlemeet::Service>> googleMeet() const { return api_.googleMeet(); }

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
  GoogleSharingApi sharing_{api_, host_};
  GoogleWordApi word_{api_};
  GoogleDocsApi docs_;
  GoogleDriveApi drive_{api_};
  ModuleCluster cluster_;
};

}  // namespace zz::app
