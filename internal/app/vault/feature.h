#pragma once
// The vault family: the open vault and its bound operations (files, the
// vault and its encryption, tags, versions, the folder picker, permissions
// and privacy, integration switches).

#include <memory>

#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/vault/files_api.h"
#include "internal/app/vault/open_vault.h"
#include "internal/app/vault/vault_api.h"
#include "internal/app/vault/versions_api.h"

namespace zz::app {

class VaultFeature : public Feature {
 public:
  explicit VaultFeature(Host& host);

  OpenVault& vault() { return vault_; }
  // What the other families are handed of the vault.
  const VaultPorts& ports() const { return vault_.ports(); }
  // The one construction cycle: the integration switches read the Google
  // sign-in, which is built after the vault.
  void connect(vault::GoogleConnection& google) { vault_.connect(&google); }

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Stops the file watcher, then closes the search index.
  void Stop(const Context& ctx) override;

 protected:
  virtual Result<> closeSearchIndex() { return vault_.closeSearchIndex(); }

 private:
  Host& host_;
  OpenVault vault_;
  FilesApi files_;
  VaultApi vaultApi_;
  VersionsApi versions_;
};

}  // namespace zz::app
