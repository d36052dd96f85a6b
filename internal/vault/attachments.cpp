/*
 * Copies a file from outside the vault into the "attachments" folder beside a note, and builds
 * file URLs. ImportAttachment drives the import: it checks the source, creates and checks the
 * folder, picks a free name and copies. Each step relies on the one before, and the copy checks
 * the source again on its own descriptor.
 */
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

namespace zz::vault {

namespace {

// Bounds the search for a free name, so a crowded folder ends in an error.
constexpr int kMaxCandidate = 10000;

Error cannotRead(const Error& cause) { return cause.Wrap("cannot read the attachment"); }

// Copies at most `limit` bytes; returns the bytes copied or -errno.
std::int64_t copyAtMost(int in, int out, std::int64_t limit) {
  std::int64_t copied = 0;
  bool kernelCopy = true;
  while (copied < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(limit - copied, 1 << 20));
    if (kernelCopy) {
      // Null offsets make the call advance both descriptors' own positions, so the read and write
      // fallback can carry on exactly where it stopped.
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
      if (n > 0) {
        copied += n;
        continue;
      }
      if (n == 0) return copied;
      if (errno == EINTR) continue;
      // These codes mean that the kernel cannot copy between this pair of files; any other is a
      // real failure.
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
  // Links are resolved first, so a link outside the vault that points into it is recognised as a
  // vault file.
  fs::path resolved = fs::canonical(source, ec);
  if (ec) return cannotRead(base::pathError("resolve", source, ec.value()));
  if (!vault.empty() && vaultRelPath(vault, resolved).ok) return ErrAttachmentInVault;
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) return cannotRead(base::pathError("stat", resolved, errno));
  if (!S_ISREG(st.st_mode)) return ErrAttachmentNotRegular;
  if (st.st_size > kMaxAttachmentBytes) return ErrAttachmentTooLarge;
  return resolved;
}

Result<fs::path> uniqueAttachmentPath(const fs::path& folder, const std::string& name) {
  std::string stem = name, ext;
  std::size_t dot = name.rfind('.');
  // A leading dot does not start an extension: ".env" becomes ".env (2)", while "a.tar.gz" becomes
  // "a.tar (2).gz".
  if (dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (int n = 1; n <= kMaxCandidate; ++n) {
    // 1 stands for the name itself; numbering starts at 2.
    fs::path candidate = folder / (n == 1 ? name : fmt::format("{} ({}){}", stem, n, ext));
    struct stat st {};
    // lstat does not follow links, so even a dangling link counts as a taken name.
    if (::lstat(candidate.c_str(), &st) == 0) continue;
    if (errno == ENOENT) return candidate;
    return base::pathError("lstat", candidate, errno);
  }
  return Errorf("too many attachments named {}", Quote(name));
}

Result<> copyRegularFile(const fs::path& source, const fs::path& dest, std::int64_t maxBytes) {
  // Without O_NONBLOCK opening a FIFO would wait for a writer.
  int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in < 0) return base::pathError("open", source, errno);
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    int e = errno;
    ::close(in);
    return base::pathError("stat", source, e);
  }
  // Asked of the open descriptor, because the path may name something else by now than when it was
  // validated.
  if (!S_ISREG(st.st_mode)) {
    ::close(in);
    return ErrAttachmentNotRegular;
  }
  if (st.st_size > maxBytes) {
    ::close(in);
    return ErrAttachmentTooLarge;
  }
  // O_EXCL refuses an existing entry, so a name taken since it was chosen gives an error and is
  // not overwritten. It also means that the unlink below removes only a file created here.
  int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return base::pathError("open", dest, e);
  }
  // One byte past the limit tells a file that grew while it was copied.
  std::int64_t copied = copyAtMost(in, out, maxBytes + 1);
  Result<> result;
  if (copied < 0) {
    result = base::pathError("copy to", dest, static_cast<int>(-copied));
  } else if (copied > maxBytes) {
    result = ErrAttachmentTooLarge;
  }
  // Closing can report a write error that was delayed until then. An earlier error is kept, as it
  // names the first cause.
  if (::close(out) != 0 && result) result = base::pathError("close", dest, errno);
  if (!result) ::unlink(dest.c_str());
  ::close(in);
  return result;
}

Result<fs::path> ImportAttachment(const fs::path& vault, const std::string& source, const fs::path& notePath) {
  fs::path resolved = TRY(validateAttachmentSource(vault, source));
  fs::path folder = notePath.parent_path() / "attachments";
  // Must come before the containment check, which is called with false and so needs the folder to
  // exist.
  TRY(base::mkdirAll(folder, 0755));
  // An "attachments" entry that is a link must not lead the copy out of the
  // vault or into a protected folder.
  base::Contained c = base::containedRelPath(vault, folder, false);
  if (!c.ok) return ErrPathOutsideVault;
  if (relInProtectedVaultDir(c.rel)) return ErrProtectedVaultPath;
  fs::path dest = TRY(uniqueAttachmentPath(folder, resolved.filename().string()));
  TRY(copyRegularFile(resolved, dest));
  return dest;
}

std::string fileURL(const fs::path& path) {
  std::string p = path.string();
  for (char& ch : p) {
    if (ch == '\\') ch = '/';
  }
  std::string out = "file://";
  for (unsigned char ch : p) {
    bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                std::strchr("-_.~$&+,/:;=@", ch) != nullptr;
    // strchr also matches the terminating NUL, hence the test for zero.
    if (keep && ch != 0) {
      out.push_back(static_cast<char>(ch));
    } else {
      // Encodes byte by byte: a space becomes %20 and "é" in UTF-8 becomes %C3%A9.
      out += fmt::format("%{:02X}", ch);
    }
  }
  return out;
}

Result<std::string> vaultFileURL(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::pathError("stat", path, errno);
  // stat follows links, so a link to a regular file passes while a folder is refused.
  if (!S_ISREG(st.st_mode)) return ErrAttachmentNotRegular;
  return fileURL(path);
}

}  // namespace zz::vault
