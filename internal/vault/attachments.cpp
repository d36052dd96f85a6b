#include "internal/vault/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "internal/vault/atomic.h"
#include "internal/vault/guards.h"
#include "internal/vault/vault_root.h"

namespace zz::vault {

namespace {

constexpr int kMaxCandidate = 10000;

Error cannotRead(const Error& cause) { return cause.Wrap("cannot read the attachment"); }

// Copies at most `limit` bytes; returns the bytes copied or -errno.
std::int64_t copyAtMost(int in, int out, std::int64_t limit) {
  std::int64_t copied = 0;
  bool kernelCopy = true;
  while (copied < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(limit - copied, 1 << 20));
    if (kernelCopy) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
      if (n > 0) {
        copied += n;
        continue;
      }
      if (n == 0) return copied;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -errno;
      kernelCopy = false;  // fall back to read and write from here on
    }
    static thread_local char buf[1 << 16];
    ssize_t n = ::read(in, buf, std::min(want, sizeof buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) return copied;
    if (!base::writeAll(out, std::string_view(buf, static_cast<std::size_t>(n)))) return -errno;
    copied += n;
  }
  return copied;
}

}  // namespace

Result<fs::path> validateAttachmentSource(const fs::path& vault, const std::string& source) {
  if (base::TrimSpace(source).empty()) return ErrAttachmentNotRegular;
  std::error_code ec;
  fs::path resolved = fs::canonical(source, ec);
  if (ec) return cannotRead(base::pathError("resolve", source, ec.value()));
  if (!vault.empty() && vaultRelPath(vault, resolved).ok) return ErrAttachmentInVault;
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) return cannotRead(base::pathError("stat", resolved, errno));
  if (!S_ISREG(st.st_mode)) return ErrAttachmentNotRegular;
  if (st.st_size > kMaxAttachmentBytes) return ErrAttachmentTooLarge;
  return resolved;
}

Result<std::string> uniqueAttachmentName(const base::Dir& folder, const std::string& name) {
  std::string stem = name, ext;
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (int n = 1; n <= kMaxCandidate; ++n) {
    // 1 stands for the name itself; numbering starts at 2.
    std::string candidate = n == 1 ? name : fmt::format("{} ({}){}", stem, n, ext);
    if (!TRY(folder.lstat(candidate))) return candidate;
  }
  return Errorf("too many attachments named {}", Quote(name));
}

Result<fs::path> uniqueAttachmentPath(const fs::path& folder, const std::string& name) {
  base::Dir dir = TRY(base::Dir::Open(folder));
  return folder / TRY(uniqueAttachmentName(dir, name));
}

Result<> copyRegularFile(const fs::path& source, const base::Dir& destDir, const std::string& destName,
                         std::int64_t maxBytes) {
  // Without O_NONBLOCK opening a FIFO would wait for a writer.
  base::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in) return base::pathError("open", source, errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return base::pathError("stat", source, errno);
  if (!S_ISREG(st.st_mode)) return ErrAttachmentNotRegular;
  if (st.st_size > maxBytes) return ErrAttachmentTooLarge;
  base::UniqueFd out = TRY(destDir.createExclusive(destName, 0644));
  const fs::path dest = destDir.shown() / destName;
  // One byte past the limit tells a file that grew while it was copied.
  std::int64_t copied = copyAtMost(in.get(), out.get(), maxBytes + 1);
  Result<> result;
  if (copied < 0) {
    result = base::pathError("copy to", dest, static_cast<int>(-copied));
  } else if (copied > maxBytes) {
    result = ErrAttachmentTooLarge;
  }
  if (::close(out.release()) != 0 && result) result = base::pathError("close", dest, errno);
  if (!result) ::unlinkat(destDir.fd(), destName.c_str(), 0);
  return result;
}

Result<> copyRegularFile(const fs::path& source, const fs::path& dest, std::int64_t maxBytes) {
  fs::path parent = dest.parent_path();
  base::Dir dir = TRY(base::Dir::Open(parent.empty() ? fs::path(".") : parent));
  return copyRegularFile(source, dir, dest.filename().string(), maxBytes);
}

Result<fs::path> ImportAttachment(const VaultRoot& root, const std::string& source, const fs::path& notePath) {
  fs::path resolved = TRY(validateAttachmentSource(root.path(), source));
  const fs::path folderPath = notePath.parent_path() / "attachments";
  // Made and opened beneath the vault: an "attachments" entry (or a folder
  // on the way) that is a link must not lead the copy out of the vault or
  // into a protected folder.
  base::Dir folder = TRY(root.folder(folderPath, true));
  std::string name = TRY(uniqueAttachmentName(folder, resolved.filename().string()));
  TRY(copyRegularFile(resolved, folder, name, kMaxAttachmentBytes));
  return folderPath / name;
}

Result<fs::path> ImportAttachment(const fs::path& vault, const std::string& source, const fs::path& notePath) {
  auto root = TRY(VaultRoot::Open(vault));
  return ImportAttachment(*root, source, notePath);
}

std::string fileURL(const fs::path& path) {
  // Every byte of the name as it is: a backslash is part of a Linux file
  // name, never a separator, so it is escaped like any other.
  const std::string p = path.string();
  std::string out = "file://";
  for (unsigned char ch : p) {
    bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                std::strchr("-_.~$&+,/:;=@", ch) != nullptr;
    if (keep && ch != 0) {
      out.push_back(static_cast<char>(ch));
    } else {
      out += fmt::format("%{:02X}", ch);
    }
  }
  return out;
}

Result<std::string> vaultFileURL(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::pathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return ErrAttachmentNotRegular;
  return fileURL(path);
}

}  // namespace zz::vault
