/*
 * Checks, names and stores attachments in one folder below a destination in the vault.
 * attachmentRelPaths yields one path for each attachment, and attachmentRefs and writeAttachments
 * read that list by the same index, so both lists must have equal length and order. Writing checks
 * the sizes before it touches the disk, then opens the folder, then stores the files in parallel.
 */
#include "internal/ingest/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/context.h"
#include "base/parallel.h"
#include "internal/ingest/format.h"

namespace zz::ingest {

namespace {

constexpr std::string_view kAttachmentsDir = "attachments";

// Opens the attachments folder, made on the way, and narrows it in an
// encrypted folder.
Result<base::Dir> openAttachmentsDir(const ContainedVault& vault, const fs::path& dest, bool encrypted) {
  // The path is resolved against the vault root before a folder is made, and the steps below work
  // from the resolved path, not from dest.
  const fs::path dir = TRY(resolveContainedDirForWrite(vault.root(), dest / std::string(kAttachmentsDir)));
  auto destDir = vault.folder(dir.parent_path(), /*create=*/true);
  if (!destDir) return destDir.error().Wrap("create attachments dir");
  auto made = destDir->mkdir(dir.filename().string(), encrypted ? 0700 : 0755);
  if (!made) return made.error().Wrap("create attachments dir");
  base::Dir d = TRY(vault.folder(dir, /*create=*/false));
  // The mode given to mkdir does not affect a folder that was already there, hence this attempt on
  // the open descriptor.
  if (encrypted) (void)::fchmod(d.fd(), 0700);
  return d;
}

Result<> persistSingleAttachment(const ContainedVault& vault, const base::Dir& dir, bool encrypted, const Attachment& a,
                                 std::string_view rel) {
  // The 1 skips the slash: "attachments/a.png" loses 12 characters and leaves "a.png". A rel
  // shorter than that would make substr throw.
  const std::string name(rel.substr(kAttachmentsDir.size() + 1));
  const fs::path real = TRY(dir.realPath());
  const fs::path file = TRY(resolveContainedFileForWrite(vault.root(), real / name));
  auto st = dir.lstat(name);
  if (!st) return st.error().Wrap("write attachment");
  if (!*st) {
    auto w = vault.writeFile(file, a.Bytes, encrypted ? 0600 : 0644);
    if (!w) return w.error().Wrap("write attachment");
    return {};
  }
  // Equal names mean equal bytes: the file is kept as it is.
  if (encrypted) {
    auto tighten = [&]() -> Result<> {
      // O_NONBLOCK keeps the open from waiting if the name belongs to a FIFO. The mode is then
      // changed through the descriptor, so it applies to the very file that was opened.
      base::UniqueFd fd = TRY(dir.openNoLinks(name, O_RDONLY | O_NONBLOCK));
      if (::fchmod(fd.get(), 0600) != 0) return base::pathError("chmod", dir.shown() / name, errno);
      return {};
    }();
    if (!tighten) return tighten.error().Wrap("tighten attachment permissions");
  }
  return {};
}

}  // namespace

Result<> validateAttachmentSizes(const std::vector<Attachment>& list) {
  std::size_t total = 0;
  for (const Attachment& a : list) {
    // A size equal to the limit passes. This check comes before the addition, so total can pass
    // the overall limit by at most one permitted attachment before the loop stops.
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

std::vector<std::string> attachmentRelPaths(const std::vector<Attachment>& list) {
  std::vector<std::string> rels;
  rels.reserve(list.size());
  for (const Attachment& a : list) {
    // An attachment without bytes still gets an entry, an empty one, to keep the indexes in step:
    // sizes 10, 0 and 5 give a path, an empty string and a path.
    rels.push_back(a.Bytes.empty() ? std::string() : AttachmentRelPath(a.CID, a.MIMEType, a.Ext, a.Bytes));
  }
  return rels;
}

std::map<std::string, std::string> attachmentRefs(const std::vector<Attachment>& list,
                                                  const std::vector<std::string>& rels) {
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // An attachment without a CID is still stored but cannot be referred to, so it is left out
    // here. When a CID occurs twice, the later path wins.
    if (!rels[i].empty() && !list[i].CID.empty()) out[list[i].CID] = rels[i];
  }
  return out;
}

Result<> writeAttachments(const ContainedVault& vault, const fs::path& dest, const std::vector<Attachment>& list,
                          const std::vector<std::string>& rels, bool encrypted) {
  std::vector<std::size_t> stored;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!rels[i].empty()) stored.push_back(i);
  }
  // Returning here keeps a list without any bytes from leaving an empty attachments folder behind.
  if (stored.empty()) return {};
  TRY(validateAttachmentSizes(list));
  base::Dir dir = TRY(openAttachmentsDir(vault, dest, encrypted));
  // The files are independent of one another, so their flushes overlap.
  // Equal bytes share a name: such a file may be written twice over, with
  // the same bytes.
  std::vector<Result<>> written(stored.size());
  (void)base::ParallelFor(Context::Background(), stored.size(), base::Workers(stored.size(), 8), [&](std::size_t k) {
    // k counts the attachments to store, i is the place in list: if only 0 and 2 have bytes, k = 1
    // gives i = 2.
    const std::size_t i = stored[k];
    written[k] = persistSingleAttachment(vault, dir, encrypted, list[i], rels[i]);
  });
  // Each task fills its own slot, so the slots need no lock, and the error returned is the first
  // in list order, whichever task ended first. Files already written stay on disk.
  for (const Result<>& w : written) {
    if (!w) return w.error();
  }
  return {};
}

}  // namespace zz::ingest
