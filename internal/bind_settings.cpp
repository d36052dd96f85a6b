// The settings pages' operations: the folder picker that approves a vault,
// "Permissions & Privacy" and "Integrations".
#include "internal/bind.h"
#include "internal/vault/approvals.h"
#include "internal/vault/integrations.h"
#include "internal/vault/permissions.h"

namespace zz::app {

// Each string is the name an operation is registered under, and it is written apart from the C++
// method, so renaming a method leaves the registered name as it was.
void bindSettings(Registry& appOps, App& app) {
  appOps.with(app.vaultApproval()).bind("SelectDirectory", &vault::VaultApproval::SelectDirectory);

  using P = vault::PermissionsService;
  // Each bind call hands back something the next one chains on, so the whole list works on the one
  // object given to with(). A new operation of this service belongs before the semicolon.
  appOps.with(app.permissions())
      .bind("PermissionsGet", &P::PermissionsGet)
      .bind("PermissionsSet", &P::PermissionsSet)
      .bind("PermissionsListApprovedVaults", &P::PermissionsListApprovedVaults)
      .bind("PermissionsRevokeApprovedVault", &P::PermissionsRevokeApprovedVault)
      .bind("PermissionsListDashboardHosts", &P::PermissionsListDashboardHosts)
      .bind("PermissionsRevokeDashboardHost", &P::PermissionsRevokeDashboardHost)
      .bind("PermissionsExportSummaryJSON", &P::PermissionsExportSummaryJSON)
      .bind("PermissionsClearLocalTelemetryAndCaches", &P::PermissionsClearLocalTelemetryAndCaches);

  using I = vault::IntegrationsService;
  // The same chain over the integrations service: one operation to read and one to write.
  appOps.with(app.integrations())
      .bind("IntegrationsGet", &I::IntegrationsGet)
      .bind("IntegrationsSet", &I::IntegrationsSet);
}

}  // namespace zz::app
