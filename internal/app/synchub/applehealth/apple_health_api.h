#pragma once
// The sync hub's Apple Health archive import: the user picks an export.zip
// or export.xml, and each day it holds becomes one day note of source
// "apple_health_export" under Health/Sources. The work is the applehealth
// library's; this side hands it the open vault's file service and guard and
// the window's open-file dialog. The sync hub's "apple_health" connector.

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/app/host/host.h"
#include "internal/app/synchub/connector.h"
#include "internal/app/vault/ports.h"
#include "internal/vault/file_service.h"

namespace zz::app {

// The import's argument as the UI sends it. The destination folder is taken
// and ignored: day notes always go to their fixed paths.
struct HealthImportRequest {
  std::string destZedizedu;
};
void to_json(Json& j, const HealthImportRequest& r);
void from_json(const Json& j, HealthImportRequest& r);

class AppleHealthConnector final : public SyncHubConnector {
 public:
  AppleHealthConnector(Host& host, vault::FileService& files) : host_(host), files_(files) {}
  AppleHealthConnector(Host& host, const VaultPorts& vault) : AppleHealthConnector(host, *vault.files) {}

  std::string name() const override { return "apple_health"; }
  void bind(bridge::Registry& app, SyncHub& hub) override;

  // The number of day notes written; 0 without an error when the dialog is
  // cancelled. Nothing is written when the archive is refused; a refused
  // path or a failed write ends the import with the notes before it kept.
  Result<int> SyncHubImportAppleHealthArchive(const Context& ctx, HealthImportRequest request);

 private:
  Host& host_;
  vault::FileService& files_;
};

}  // namespace zz::app
