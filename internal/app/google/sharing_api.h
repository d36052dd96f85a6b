#pragma once
// Sharing consent and the Drive permission and export operations of
// GoogleAPI. Every change that widens who can open a Drive file is confirmed
// by the user in a native question dialog first; removing access and
// narrowing a role ask nothing. An export is downloaded into memory, then
// saved where the user picks in a native save dialog.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/app/google/google_api.h"
#include "internal/app/google/share_consent.h"
#include "internal/app/host/host.h"
#include "internal/googledrive/permissions.h"

namespace zz::app {

// The holder a permission names in a consent question: "Anyone with the
// link", else its e-mail address, "Anyone at " and its domain, its display
// name, or "This person".
std::string permissionHolder(const googledrive::Permission& p);

// The suggested name made a safe file name ending in the extension (kept as
// it is when it already ends so, in any letter case); blank: "Untitled".
std::string exportFileName(std::string_view suggested, std::string_view extension);

// Saves an export at an absolute path outside the open vault's protected
// folders (vault: the open vault's canonical folder, empty when none) and
// never over a symbolic link. The bytes go to a temporary file beside the
// target that replaces it whole (mode 0644), so a failed write leaves the
// old file as it was.
Result<> writeExport(const std::filesystem::path& vault, const std::string& path, std::string_view bytes);

class GoogleSharingApi {
 public:
  // `vaultPath` is the open vault's canonical folder (empty when none is
  // open), which an export never goes into; empty: no vault.
  GoogleSharingApi(GoogleAPI& frame, Host& host, std::function<std::filesystem::path()> vaultPath = {});

  // The holder of the permission and whether the new role widens access
  // (an unknown permission, or one whose listing fails, widens, as "This
  // person").
  std::pair<std::string, bool> permissionChangeWidens(const Context& ctx, const std::string& fileId,
                                                      const std::string& permissionId, const std::string& newRole);

  using Permission = googledrive::Permission;
  Result<std::vector<Permission>> GoogleDriveListPermissions(const Context& ctx, std::string fileId);
  Result<Permission> GoogleDriveAddPermission(const Context& ctx, std::string fileId, std::string email,
                                              std::string role, bool notify, std::string message);
  Result<> GoogleDriveUpdatePermission(const Context& ctx, std::string fileId, std::string permissionId,
                                       std::string role);
  Result<> GoogleDriveRemovePermission(const Context& ctx, std::string fileId, std::string permissionId);
  // An empty role turns link sharing off.
  Result<> GoogleDriveSetLinkSharing(const Context& ctx, std::string fileId, std::string role);
  // The saved path; empty when the user cancelled the save dialog.
  Result<std::string> GoogleDriveExportFile(const Context& ctx, std::string fileId, std::string format,
                                            std::string suggestedName);

  void bind(bridge::Registry& google);

 private:
  struct Change {
    std::string holder;
    std::string type;  // the permission's type, empty when it was not found
    bool widens = true;
  };
  Change describeChange(const Context& ctx, googledrive::Service& drive, const std::string& fileId,
                        const std::string& permissionId, const std::string& newRole);
  // The write gate, then the service.
  Result<std::shared_ptr<googledrive::Service>> writer() const;

  GoogleAPI& frame_;
  Host& host_;
  std::function<std::filesystem::path()> vaultPath_;
  // The question before access widens, titled after the file's Drive name.
  ShareConsent consent_;
};

}  // namespace zz::app
