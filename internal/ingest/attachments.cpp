#include "internal/ingest/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "internal/ingest/format.h"

namespace zz::ingest {

namespace {

constexpr std::string_view kAttachmentsDir = "attachments";

// Opens the attachments folder, made on the way, and narrows it in an
// encrypted folder.
Result<base::Dir> openAttachmentsDir(const ContainedVault& vault, const fs::path& dest, bool encrypted) {
  const fs::path dir = TRY(resolveContainedDirForWrite(vault.root(), dest / std::string(kAttachmentsDir)));
  auto destDir = vault.folder(dir.parent_path(), /*create=*/true);
  if (!destDir) return destDir.error().Wrap("create attachments dir");
  auto made = destDir->mkdir(dir.filename().string(), encrypted ? 0700 : 0755);
  if (!made) return made.error().Wrap("create attachments dir");
  base::Dir d = TRY(vault.folder(dir, /*create=*/false));
  if (encrypted) (void)::fchmod(d.fd(), 0700);
  return d;
}

Result<std::string> persistSingleAttachment(const ContainedVault& vault, const base::Dir& dir, bool encrypted,
                                            const Attachment& a) {
  const std::string rel = AttachmentRelPath(a.CID, a.MIMEType, a.Ext, a.Bytes);
  const std::string name = rel.substr(kAttachmentsDir.size() + 1);
  const fs::path real = TRY(dir.realPath());
  const fs::path file = TRY(resolveContainedFileForWrite(vault.root(), real / name));
  auto st = dir.lstat(name);
  if (!st) return st.error().Wrap("write attachment");
  if (!*st) {
    auto w = vault.writeFile(file, a.Bytes, encrypted ? 0600 : 0644);
    if (!w) return w.error().Wrap("write attachment");
    return rel;
  }
  // Equal names mean equal bytes: the file is kept as it is.
  if (encrypted) {
    auto tighten = [&]() -> Result<> {
      base::UniqueFd fd = TRY(dir.openNoLinks(name, O_RDONLY | O_NONBLOCK));
      if (::fchmod(fd.get(), 0600) != 0) return base::pathError("chmod", dir.shown() / name, errno);
      return {};
    }();
    if (!tighten) return tighten.error().Wrap("tighten attachment permissions");
  }
  return rel;
}

}  // namespace

Result<> validateAttachmentSizes(const std::vector<Attachment>& list) {
  std::size_t total = 0;
  for (const Attachment& a : list) {
    if (a.Bytes.size() > kMaxAttachmentBytes) {
      return Error::Tagged(ErrAttachmentTooLarge,
                           fmt::format("{}: image size {} exceeds {} bytes", ErrAttachmentTooLarge.text, a.Bytes.size(),
                                       kMaxAttachmentBytes));
    }
    total += a.Bytes.size();
    if (total > kMaxClipAttachmentBytes) {
      return Error::Tagged(ErrAttachmentTooLarge,
                           fmt::format("{}: total attachments {} exceed {} bytes", ErrAttachmentTooLarge.text, total,
                                       kMaxClipAttachmentBytes));
    }
  }
  return {};
}

Result<std::map<std::string, std::string>> writeAttachments(const ContainedVault& vault, const fs::path& dest,
                                                            const std::vector<Attachment>& list, bool encrypted) {
  std::map<std::string, std::string> out;
  if (list.empty()) return out;
  TRY(validateAttachmentSizes(list));
  base::Dir dir = TRY(openAttachmentsDir(vault, dest, encrypted));
  for (const Attachment& a : list) {
    if (a.Bytes.empty()) continue;
    std::string rel = TRY(persistSingleAttachment(vault, dir, encrypted, a));
    if (!a.CID.empty()) out[a.CID] = std::move(rel);
  }
  return out;
}

}  // namespace zz::ingest
