/*
 * Builds the vault family and puts its operations into the App registry under the names the UI
 * calls. A call goes from the registry to one of three thin API objects, or straight to the
 * approval, permissions or integrations service, and all of these are built on the same OpenVault.
 * At shut-down the watcher is stopped before the search index is closed.
 */
#include "internal/app/vault/feature.h"

#include "internal/applog/applog.h"
#include "internal/bridge/bridge.h"

namespace zz::app {

// Members are built in the order the header declares them, so vault_ is complete before the API
// objects are given it. versions_ receives the file service itself, which OpenVault's constructor
// has created by then.
VaultFeature::VaultFeature(Host& host)
    : host_(host), vault_(host), files_(host, vault_), vaultApi_(vault_), versions_(vault_.files()) {}

// Only the first registry is filled; the Google one gets no vault operations.
void VaultFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(files_)
      .bind("VaultPath", &FilesApi::VaultPath)
      .bind("ListFiles", &FilesApi::ListFiles)
      .bind("GetFileTree", &FilesApi::GetFileTree)
      .bind("GetFolder", &FilesApi::GetFolder)
      .bind("ListNotePaths", &FilesApi::ListNotePaths)
      .bind("ReadFile", &FilesApi::ReadFile)
      .bind("WriteFile", &FilesApi::WriteFile, {{2, 3}})
      .bind("WriteEncryptedFile", &FilesApi::WriteEncryptedFile, {{2}})
      .bind("CreateFile", &FilesApi::CreateFile)
      .bind("CreateDir", &FilesApi::CreateDir)
      .bind("Delete", &FilesApi::Delete)
      .bind("Rename", &FilesApi::Rename)
      .bind("SelectAttachmentFile", &FilesApi::SelectAttachmentFile)
      .bind("ImportAttachment", &FilesApi::ImportAttachment)
      .bind("OpenVaultFile", &FilesApi::OpenVaultFile);
  app.with(vaultApi_)
      .bind("SetVaultPath", &VaultApi::SetVaultPath)
      .bind("GetDefaultVaultPath", &VaultApi::GetDefaultVaultPath)
      .bind("HasEncryptionKey", &VaultApi::HasEncryptionKey)
      .bind("IsVaultUnlocked", &VaultApi::IsVaultUnlocked)
      .bind("SetupEncryptionPassphrase", &VaultApi::SetupEncryptionPassphrase)
      .bind("UnlockVault", &VaultApi::UnlockVault)
      .bind("LockVault", &VaultApi::LockVault)
      .bind("EncryptNote", &VaultApi::EncryptNote)
      .bind("DecryptNote", &VaultApi::DecryptNote)
      .bind("IsNoteEncrypted", &VaultApi::IsNoteEncrypted)
      .bind("RenameTag", &VaultApi::RenameTag)
      .bind("MergeTags", &VaultApi::MergeTags)
      .bind("AddNoteTags", &VaultApi::AddNoteTags);
  app.with(versions_)
      .bind("ListNoteVersions", &VersionsApi::ListNoteVersions)
      .bind("GetNoteVersion", &VersionsApi::GetNoteVersion)
      .bind("RestoreNoteVersion", &VersionsApi::RestoreNoteVersion)
      .bind("DeleteNoteHistory", &VersionsApi::DeleteNoteHistory);

  // The settings pages: the folder picker that approves a vault,
  // "Permissions & Privacy" and "Integrations".
  app.with(vault_.vaultApproval()).bind("SelectDirectory", &vault::VaultApproval::SelectDirectory);
  using P = vault::PermissionsService;
  app.with(vault_.permissions())
      .bind("PermissionsGet", &P::PermissionsGet)
      .bind("PermissionsSet", &P::PermissionsSet)
      .bind("PermissionsListApprovedVaults", &P::PermissionsListApprovedVaults)
      .bind("PermissionsRevokeApprovedVault", &P::PermissionsRevokeApprovedVault)
      .bind("PermissionsListDashboardHosts", &P::PermissionsListDashboardHosts)
      .bind("PermissionsRevokeDashboardHost", &P::PermissionsRevokeDashboardHost)
      .bind("PermissionsExportSummaryJSON", &P::PermissionsExportSummaryJSON)
      .bind("PermissionsClearLocalTelemetryAndCaches", &P::PermissionsClearLocalTelemetryAndCaches);
  using I = vault::IntegrationsService;
  app.with(vault_.integrations())
      .bind("IntegrationsGet", &I::IntegrationsGet)
      .bind("IntegrationsSet", &I::IntegrationsSet);
}

// The order matters: the change handler installed when a vault opens hands changed notes to the
// search service, so the source of changes is stopped before the service that receives them.
void VaultFeature::Stop(const Context&) {
  vault_.files().StopWatching();
  // Stop returns nothing, so a failure can only be logged. With no vault opened there is no search
  // service, and the default closeSearchIndex reports success.
  if (auto ok = closeSearchIndex(); !ok) host_.log().Error("failed to close search index", "err", ok.error());
}

}  // namespace zz::app
