#pragma once
// iCloud in the application: the one CalDAV Service of the process, the
// "icloud-cloudkit" module cluster with the CloudKit sign-in, documents and
// folders, and the operations that pass the UI's calls to them. The CloudKit sign-in is the
// maker's account's Apple identity. A test build sends the CalDAV service to
// the "caldav" test peer, CloudKit to the "cloudkit" peer and the sign-in's
// callback to the port of the "cloudkit_callback" peer.

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/app/account/ports.h"
#include "internal/app/host/cluster.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/icloud/cloud_docs.h"
#include "internal/app/vault/ports.h"
#include "internal/icloud/service.h"
#include "internal/icloudauth/service.h"

namespace zz::app {

// The test peers of CloudKit and of its sign-in callback.
inline constexpr std::string_view kCloudKitPeer = "cloudkit";
inline constexpr std::string_view kCloudKitCallbackPeer = "cloudkit_callback";
// A CalDAV operation in a session without the Service.
inline constexpr Sentinel ErrICloudUnavailable{"iCloud integration is unavailable in this session"};

class ICloudFeature final : public Feature, public IdentitySignIn {
 public:
  using Modules = std::vector<std::shared_ptr<zividiv::Module>>;
  // The CalDAV Service on iCloud's endpoint (or the host's "caldav" peer)
  // and the "icloud-cloudkit" cluster of these modules in registration order
  // (cloudKitModules()), with what the documents' operations need of the
  // vault.
  ICloudFeature(Host& host, const Modules& modules, ICloudDocsApi::Deps docs);
  // A given CalDAV Service (null: none in this session) and no cluster.
  ICloudFeature(Host& host, std::shared_ptr<icloud::Service> service);

  // The cluster's modules: the CloudKit sign-in on CloudKit's endpoint (or
  // the host's peers), then the documents and folders modules given.
  static Modules cloudKitModules(Host& host, const Modules& documents);
  // The documents and folders modules, in that order.
  static Modules documentModules();
  // What the documents' operations need of the vault.
  static ICloudDocsApi::Deps documentDeps(const VaultPorts& ports);

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Initialises and starts the cluster, then resolves the sign-in, the
  // documents and the folders.
  void Start(const Context& ctx) override;
  void Stop(const Context& ctx) override;

  // The Apple identity of the maker's account.
  bool Connected() override { return ICloudAuthStatus(); }
  Result<std::string> IdentityToken(const Context& ctx) override;
  Result<> Disconnect(const Context& ctx) override;

  bool ICloudAuthConfigured();
  bool ICloudAuthStatus();
  Result<> ICloudAuthConnect(const Context& ctx);
  Result<> ICloudAuthDisconnect();
  Result<icloudauth::UserInfo> ICloudAuthCurrentUser(const Context& ctx);

  Result<> ICloudConnect(const Context& ctx, std::string appleID, std::string appPassword);
  Result<> ICloudDisconnect();
  bool ICloudStatus();
  std::string ICloudConnectedAppleID();
  Result<std::vector<icloud::Calendar>> ICloudListCalendars(const Context& ctx);
  Result<std::vector<icloud::Calendar>> ICloudListReminderLists(const Context& ctx);

  // The CalDAV Service (null: none in this session), for the events and
  // reminders operations.
  std::shared_ptr<icloud::Service> caldav() const { return service_; }

 private:
  std::shared_ptr<icloudauth::Service> auth() const;

  Host& host_;
  std::shared_ptr<icloud::Service> service_;
  std::optional<ModuleCluster> cluster_;
  // Guards auth_, which Start sets once. Leaf lock.
  mutable std::mutex mu_;
  std::shared_ptr<icloudauth::Service> auth_;
  ICloudDocsApi docs_{{}};
};

}  // namespace zz::app
