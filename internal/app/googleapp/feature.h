#pragma once
// The Google operations of App: office applications outside the window,
// Google Doc encryption with the vault key and the migration of notes to
// Google Docs, over the Google family's services and the open vault.

#include "internal/app/google/services.h"
#include "internal/app/googleapp/gdoc_encryption.h"
#include "internal/app/googleapp/migration.h"
#include "internal/app/googleapp/workspace_apps.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/vault/ports.h"
#include "internal/vault/file_service.h"
#include "internal/vaultcrypto/vault_lock.h"

namespace zz::app {

class GoogleAppFeature final : public Feature {
 public:
  struct Deps {
    GoogleServices* google = nullptr;
    vault::FileService* files = nullptr;
    vaultcrypto::KeyHolder* keys = nullptr;
  };
  GoogleAppFeature(Host& host, Deps deps)
      : apps_(host),
        encryption_(*deps.google, *deps.files, *deps.keys, apps_, host),
        migration_(*deps.google, *deps.files) {}
  // Over the Google clients and the open vault's files and key.
  GoogleAppFeature(Host& host, const VaultPorts& vault, GoogleServices& google)
      : GoogleAppFeature(host, Deps{&google, vault.files, vault.keys}) {}

  void Bind(bridge::Registry& app, bridge::Registry& google) override;

 private:
  WorkspaceAppsApi apps_;
  GoogleDocEncryptionApi encryption_;
  DocMigrationApi migration_;
};

}  // namespace zz::app
