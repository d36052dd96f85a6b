/*
 * Carries out the Drive permission, link-sharing and export operations registered with the bridge.
 * Changes first pass writer(); adding a person, widening a role and turning a link on then need
 * consent, and the Drive change is sent last. describeChange decides whether an update needs the
 * question and counts what it cannot determine as widening. Listing and exporting skip the write
 * gate. An export checks the format and the window, downloads, asks for a location and leaves the
 * path checks to writeExport.
 */
#include "internal/app/google/sharing_api.h"

#include <map>

#include "base/fs.h"
#include "base/text.h"
#include "internal/bridge/bridge.h"
#include "internal/vault/guards.h"

namespace zz::app {

namespace fs = std::filesystem;

namespace {

// A role outside the table is shown under its raw name, so the question still states what is being
// granted.
std::string roleLabel(const std::string& role) {
  static const std::map<std::string, std::string> kLabels = {
      {"reader", "Viewer"}, {"commenter", "Commenter"}, {"writer", "Editor"}};
  auto it = kLabels.find(role);
  return it == kLabels.end() ? role : it->second;
}

// The breadth of a role; 0 for a role outside the table.
int roleRank(const std::string& role) {
  // Ranks are only compared with each other, so their order matters and not their size. A role
  // added here needs a rank of 1 or more, because describeChange reads 0 as unknown.
  static const std::map<std::string, int> kRanks = {{"reader", 1},        {"commenter", 2}, {"writer", 3},
                                                    {"fileOrganizer", 4}, {"organizer", 5}, {"owner", 6}};
  auto it = kRanks.find(role);
  return it == kRanks.end() ? 0 : it->second;
}

// For "Anyone with the link" and "writer" this gives "Anyone with the link will be able to open it
// as Editor."
std::string willOpen(std::string_view who, const std::string& role) {
  return fmt::format("{} will be able to open it as {}.", who, roleLabel(role));
}

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

}  // namespace

// Fields are tried from the most to the least specific, each trimmed first, so a blank e-mail
// address falls through to the domain instead of leaving a gap in the question.
std::string permissionHolder(const googledrive::Permission& p) {
  if (p.Type == "anyone") return "Anyone with the link";
  if (auto e = trimmed(p.EmailAddress); !e.empty()) return e;
  if (auto d = trimmed(p.Domain); !d.empty()) return "Anyone at " + d;
  if (auto n = trimmed(p.DisplayName); !n.empty()) return n;
  return "This person";
}

std::string exportFileName(std::string_view suggested, std::string_view extension) {
  std::string name = trimmed(suggested);
  for (char& c : name) {
    // The cast keeps the bytes of non-ASCII UTF-8 characters, 128 and up, from turning negative
    // where char is signed and so counting as control characters. A name such as "a/b:c" becomes
    // "a-b-c".
    if (static_cast<unsigned char>(c) < 32 || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) {
      c = '-';
    }
  }
  if (name.empty()) name = "Untitled";
  // With ".pdf", "Report.PDF" stays as it is, while "Report.txt" becomes "Report.txt.pdf".
  if (!base::HasSuffix(base::ToLower(name), base::ToLower(extension))) name += extension;
  return name;
}

Result<> writeExport(const fs::path& vault, const std::string& path, std::string_view bytes) {
  const fs::path target(path);
  if (path.empty() || !target.is_absolute()) return Error("the download location must be an absolute path");
  if (!vault.empty() && vault::pathInProtectedVaultDir(vault, target)) {
    return Error("can't save into the vault's internal data folder");
  }
  std::error_code ec;
  // symlink_status looks at the link itself, where status would follow it to its target. A file
  // that does not exist yet is no symlink, so a first save goes on to the write.
  if (fs::is_symlink(fs::symlink_status(target, ec))) return Error("can't save over a symbolic link");
  // Renaming a finished temporary file over the target replaces a link made
  // there since the check instead of writing through it.
  return base::atomicWriteFile(target, bytes, 0644);
}

Result<std::shared_ptr<googledrive::Service>> GoogleSharingApi::writer() const {
  // The gate comes first, so with writes turned off the caller gets that message even when the
  // Drive client is missing too.
  TRY(frame_.requireGoogleWrite());
  return frame_.googleDrive();
}

// The file name callback fetches the Drive client anew for each question, so this object can be
// built before setServices has run. The frame and the host are held by reference and must outlive
// it.
GoogleSharingApi::GoogleSharingApi(GoogleAPI& frame, Host& host, std::function<fs::path()> vaultPath)
    : frame_(frame),
      host_(host),
      vaultPath_(std::move(vaultPath)),
      consent_(
          ShareConsent::ofHost(host, [&frame](const Context& ctx, const std::string& fileId) -> Result<std::string> {
            auto drive = TRY(frame.googleDrive());
            auto file = TRY(drive->GetFile(ctx, fileId));
            return file.Name;
          })) {}

GoogleSharingApi::Change GoogleSharingApi::describeChange(const Context& ctx, googledrive::Service& drive,
                                                          const std::string& fileId, const std::string& permissionId,
                                                          const std::string& newRole) {
  auto listed = drive.ListPermissions(ctx, fileId);
  if (!listed) return {"This person", "", true};
  for (const auto& p : *listed) {
    if (p.ID != permissionId) continue;
    const int from = roleRank(p.Role), to = roleRank(newRole);
    // From reader to writer is 1 < 3 and widens; from writer to commenter is 3 < 2 and does not,
    // nor does an unchanged known role. An unknown role on either side widens, since its breadth
    // cannot be compared.
    return {permissionHolder(p), p.Type, from == 0 || to == 0 || from < to};
  }
  return {"This person", "", true};
}

std::pair<std::string, bool> GoogleSharingApi::permissionChangeWidens(const Context& ctx, const std::string& fileId,
                                                                      const std::string& permissionId,
                                                                      const std::string& newRole) {
  auto drive = frame_.googleDrive();
  // A missing client gets the same cautious answer as a listing that fails in describeChange.
  if (!drive) return {"This person", true};
  Change c = describeChange(ctx, **drive, fileId, permissionId, newRole);
  return {c.holder, c.widens};
}

Result<std::vector<googledrive::Permission>> GoogleSharingApi::GoogleDriveListPermissions(const Context& ctx,
                                                                                          std::string fileId) {
  auto drive = TRY(frame_.googleDrive());
  return drive->ListPermissions(ctx, fileId);
}

Result<googledrive::Permission> GoogleSharingApi::GoogleDriveAddPermission(const Context& ctx, std::string fileId,
                                                                           std::string email, std::string role,
                                                                           bool notify, std::string message) {
  auto drive = TRY(writer());
  // Adding asks every time, without looking up a role the person may already hold.
  TRY(consent_.confirmShare(ctx, fileId, willOpen(base::TrimSpace(email), role)));
  return drive->AddPermission(ctx, fileId, email, role, notify, message);
}

Result<> GoogleSharingApi::GoogleDriveUpdatePermission(const Context& ctx, std::string fileId, std::string permissionId,
                                                       std::string role) {
  auto drive = TRY(writer());
  // The caller passes only the new role, so the current one is read from Drive to tell widening
  // from narrowing.
  Change c = describeChange(ctx, *drive, fileId, permissionId, role);
  if (c.widens) {
    // Making a public link broader is link sharing too.
    if (c.type == "anyone") TRY(frame_.requireExternalShareLinks());
    // Follows the link setting's check, so the user is not asked about a change that the settings
    // then refuse.
    TRY(consent_.confirmShare(ctx, fileId, willOpen(c.holder, role)));
  }
  return drive->UpdatePermission(ctx, fileId, permissionId, role);
}

Result<> GoogleSharingApi::GoogleDriveRemovePermission(const Context& ctx, std::string fileId,
                                                       std::string permissionId) {
  auto drive = TRY(writer());
  return drive->RemovePermission(ctx, fileId, permissionId);
}

Result<> GoogleSharingApi::GoogleDriveSetLinkSharing(const Context& ctx, std::string fileId, std::string role) {
  auto drive = TRY(writer());
  // Turning a link off needs neither the link setting nor consent, so an existing link can be
  // closed while that setting is off. The write gate above still applies.
  if (!role.empty()) {
    TRY(frame_.requireExternalShareLinks());
    TRY(consent_.confirmShare(ctx, fileId, willOpen("Anyone with the link", role)));
  }
  return drive->SetLinkSharing(ctx, fileId, role);
}

Result<std::string> GoogleSharingApi::GoogleDriveExportFile(const Context& ctx, std::string fileId, std::string format,
                                                            std::string suggestedName) {
  auto drive = TRY(frame_.googleDrive());
  auto it = googledrive::ExportFormats().find(format);
  if (it == googledrive::ExportFormats().end()) return Errorf("unsupported export format {}", base::Quote(format));
  // Tested before the download, which would be wasted if the save dialog could not open.
  if (!host_.runtimeReady()) return Error(ErrWindowNotReady);
  std::string bytes = TRY(drive->ExportFile(ctx, fileId, format));
  const std::string& ext = it->second.Extension;
  platform::SaveDialogOptions o;
  o.title = "Download";
  o.defaultFilename = exportFileName(suggestedName, ext);
  // For ".pdf" this makes the label "PDF (*.pdf)" and the pattern "*.pdf". substr(1) drops the
  // leading dot and throws on an empty string, so each format's extension must be non-empty.
  o.filters = {{base::ToUpper(ext.substr(1)) + " (*" + ext + ")", "*" + ext}};
  o.showHiddenFiles = false;
  o.canCreateFolders = false;
  std::string path = TRY(host_.saveFileDialog(o));
  // Must stay ahead of writeExport, which rejects an empty path: a cancelled dialog is a success,
  // not an error.
  if (path.empty()) return std::string();
  // The vault folder is read after the dialog closes, so the check uses the vault open at the time
  // of writing.
  TRY(writeExport(vaultPath_ ? vaultPath_() : fs::path(), path, bytes));
  return path;
}

void GoogleSharingApi::bind(bridge::Registry& google) {
  google.with(*this)
      .bind("GoogleDriveListPermissions", &GoogleSharingApi::GoogleDriveListPermissions)
      .bind("GoogleDriveAddPermission", &GoogleSharingApi::GoogleDriveAddPermission)
      .bind("GoogleDriveUpdatePermission", &GoogleSharingApi::GoogleDriveUpdatePermission)
      .bind("GoogleDriveRemovePermission", &GoogleSharingApi::GoogleDriveRemovePermission)
      .bind("GoogleDriveSetLinkSharing", &GoogleSharingApi::GoogleDriveSetLinkSharing)
      .bind("GoogleDriveExportFile", &GoogleSharingApi::GoogleDriveExportFile);
}

}  // namespace zz::app
