#include "internal/vault/file_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "internal/applog/applog.h"
#include "internal/vault/guards.h"

namespace zz::vault {

namespace {

constexpr unsigned kFileMode = 0644;
constexpr unsigned kDirMode = 0755;

Error unavailableCrypto() { return Error("note encryption is unavailable in this session"); }

bool armored(std::string_view s) { return s.substr(0, kArmorHeader.size()) == kArmorHeader; }

std::int64_t unixMillis(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::int64_t>(st.st_mtim.tv_nsec) / 1000000;
}

FileEntry entryFrom(std::string name, const fs::path& path, const struct stat& st) {
  FileEntry e;
  e.Name = std::move(name);
  e.Path = path.string();
  e.IsDir = S_ISDIR(st.st_mode);
  e.Size = static_cast<std::int64_t>(st.st_size);
  e.Modtime = unixMillis(st);
  return e;
}

void sortEntries(std::vector<FileEntry>& v) {
  std::sort(v.begin(), v.end(), [](const FileEntry& a, const FileEntry& b) {
    if (a.IsDir != b.IsDir) return a.IsDir;
    return a.Name < b.Name;
  });
}

// Reads a folder's entries (without "." and "..") and decides which are
// hidden as protected. Only the first level below the vault and links can
// land in a protected folder, so the containment of the folder is computed
// once and links alone are resolved one by one.
class FolderLister {
 public:
  FolderLister(const fs::path& vault, const fs::path& dir) : vault_(vault), dir_(dir) {
    if (!vault_.empty()) folder_ = base::containedRelPath(vault_, dir_, true);
  }

  Result<std::vector<std::pair<std::string, struct stat>>> read() const {
    DIR* d = ::opendir(dir_.c_str());
    if (d == nullptr) return base::pathError("open", dir_, errno);
    std::vector<std::pair<std::string, struct stat>> out;
    errno = 0;
    while (struct dirent* de = ::readdir(d)) {
      std::string name = de->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(::dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (hidden(name, st)) continue;
      out.emplace_back(std::move(name), st);
    }
    ::closedir(d);
    return out;
  }

 private:
  bool hidden(const std::string& name, const struct stat& st) const {
    if (vault_.empty()) return false;
    if (S_ISLNK(st.st_mode)) {
      base::Contained c = base::containedRelPath(vault_, dir_ / name, true);
      return c.ok && relInProtectedVaultDir(c.rel);
    }
    if (!folder_.ok) return false;
    return relInProtectedVaultDir(folder_.rel == "." ? fs::path(name) : folder_.rel / name);
  }

  const fs::path& vault_;
  const fs::path& dir_;
  base::Contained folder_;
};

void fillTree(const fs::path& vault, const fs::path& dir, FileTree& node,
              const std::vector<std::pair<std::string, struct stat>>& items) {
  node.Children.reserve(items.size());
  for (const auto& [name, st] : items) {
    fs::path p = dir / name;
    FileTree child;
    child.Entry = entryFrom(name, p, st);
    child.Depth = node.Depth + 1;
    if (!child.Entry.IsDir && name.size() >= 3 && name.compare(name.size() - 3, 3, ".md") == 0) {
      child.Entry.Encrypted = hasEncryptedPrefix(p);
    }
    if (child.Entry.IsDir) {
      // An unreadable subfolder is listed without children.
      auto sub = FolderLister(vault, p).read();
      if (sub) fillTree(vault, p, child, *sub);
    }
    node.Children.push_back(std::move(child));
  }
  std::sort(node.Children.begin(), node.Children.end(), [](const FileTree& a, const FileTree& b) {
    if (a.Entry.IsDir != b.Entry.IsDir) return a.Entry.IsDir;
    return a.Entry.Name < b.Entry.Name;
  });
}

Result<std::string> readPrefix(const fs::path& path, std::size_t n) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::pathError("open", path, errno);
  std::string buf(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf.data() + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return base::pathError("read", path, e);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  buf.resize(got);
  return buf;
}

Error alreadyExists(std::string_view what, const fs::path& path) {
  return Error(ErrAlreadyExists).WrapAs(fmt::format("{} {}: {}", what, path.string(), ErrAlreadyExists.text));
}

}  // namespace

void to_json(Json& j, const FileEntry& e) {
  j = Json{{"name", e.Name}, {"path", e.Path}, {"isDir", e.IsDir}, {"size", e.Size}, {"modtime", e.Modtime}};
  if (e.Encrypted) j["encrypted"] = true;
}

void to_json(Json& j, const FileTree& t) {
  j = Json::object();
  j["entry"] = t.Entry;
  if (!t.Children.empty()) j["children"] = t.Children;
  j["depth"] = t.Depth;
}

void to_json(Json& j, const FileChangeEvent& e) {
  j = Json{{"path", e.Path}, {"op", e.Op}, {"timestamp", e.Timestamp}};
}

bool hasEncryptedPrefix(const fs::path& path) {
  auto r = readPrefix(path, kArmorHeader.size());
  return r && *r == kArmorHeader;
}

Result<bool> fileEncryptionState(const fs::path& path) {
  std::string head = TRY(readPrefix(path, kArmorHeader.size()));
  return head == kArmorHeader;
}

bool looksPGPEncrypted(std::string_view text) {
  std::size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos) return false;
  return armored(text.substr(i));
}

bool docPathEncryptedForEviction(const std::function<std::optional<std::string>(const std::string&)>& cached,
                                 const std::string& path) {
  if (!cached) return true;
  std::optional<std::string> text = cached(path);
  return !text || looksPGPEncrypted(*text);
}

FileService::FileService(Ports ports) : ports_(std::move(ports)) {}

FileService::~FileService() { StopWatching(); }

void FileService::SetVaultPath(const fs::path& path) {
  fs::path canon = canonicalVaultPath(path);
  bool differs;
  {
    std::shared_lock lk(mu_);
    differs = canon != vaultPath_;
  }
  if (differs) clearKeyCache();
  {
    std::unique_lock lk(mu_);
    // The old loop is not waited for here (it may be blocked on this lock);
    // StopWatching waits for it, so none outlives the service.
    if (watch_) {
      watch_->Stop();
      retired_.push_back(std::move(watch_));
    }
    vaultPath_ = canon;
    if (!canon.empty() && ports_.startWatch) {
      watch_ = ports_.startWatch(canon, [this](const FileChangeEvent& ev) { deliver(ev); });
    }
  }
}

fs::path FileService::VaultPath() const {
  std::shared_lock lk(mu_);
  return vaultPath_;
}

void FileService::SetOnChange(std::function<void(const FileChangeEvent&)> cb) {
  std::unique_lock lk(mu_);
  onChange_ = std::move(cb);
}

void FileService::StartWatching() {
  std::unique_lock lk(mu_);
  if (watch_ || vaultPath_.empty() || !ports_.startWatch) return;
  watch_ = ports_.startWatch(vaultPath_, [this](const FileChangeEvent& ev) { deliver(ev); });
}

void FileService::StopWatching() {
  std::vector<std::unique_ptr<VaultWatch>> stopping;
  {
    std::unique_lock lk(mu_);
    stopping = std::move(retired_);
    retired_.clear();
    if (watch_) {
      watch_->Stop();
      stopping.push_back(std::move(watch_));
    }
  }
  for (auto& w : stopping) w->Wait();
}

void FileService::deliver(const FileChangeEvent& ev) const {
  std::function<void(const FileChangeEvent&)> cb;
  {
    std::shared_lock lk(mu_);
    cb = onChange_;
  }
  if (cb) cb(ev);
}

// The folder to list: a relative path is joined with the vault; the result
// is cleaned, without a trailing separator.
static fs::path listedFolder(const fs::path& vault, const fs::path& path) {
  fs::path dir = (path.is_absolute() ? path : vault / path).lexically_normal();
  if (!dir.has_filename() && dir != dir.root_path() && !dir.empty()) dir = dir.parent_path();
  return dir;
}

Result<std::vector<FileEntry>> FileService::ListFiles(const fs::path& path) const {
  const fs::path vault = VaultPath();
  const fs::path dir = listedFolder(vault, path);
  auto items = TRY(FolderLister(vault, dir).read());
  std::vector<FileEntry> out;
  out.reserve(items.size());
  for (const auto& [name, st] : items) out.push_back(entryFrom(name, dir / name, st));
  sortEntries(out);
  return out;
}

Result<FileTree> FileService::GetFileTree(const fs::path& path) const {
  const fs::path vault = VaultPath();
  const fs::path dir = listedFolder(vault, path);
  FileTree root;
  root.Entry.Name = dir.filename().string();
  root.Entry.Path = dir.string();
  root.Entry.IsDir = true;
  auto items = TRY(FolderLister(vault, dir).read());
  fillTree(vault, dir, root, items);
  return root;
}

void FileService::clearKeyCache() const {
  if (ports_.crypto) ports_.crypto->ClearKeyCache();
}

void FileService::setPassphraseLocked(const std::string& passphrase) {
  passphrase_ = passphrase;
  ++passphraseGen_;
}

void FileService::SetPassphrase(const std::string& passphrase) {
  {
    std::unique_lock lk(mu_);
    setPassphraseLocked(passphrase);
  }
  clearKeyCache();
}

void FileService::ClearPassphrase() { SetPassphrase(std::string()); }

Result<> FileService::unlockKey(const fs::path& privateKey, const std::string& passphrase) {
  if (!ports_.crypto) return unavailableCrypto();
  TRY(ports_.crypto->UnlockKey(privateKey, passphrase));
  std::unique_lock lk(mu_);
  setPassphraseLocked(passphrase);
  return {};
}

std::string FileService::activePassphrase() const {
  std::shared_lock lk(mu_);
  return passphrase_;
}

std::pair<std::string, std::uint64_t> FileService::activePassphraseGen() const {
  std::shared_lock lk(mu_);
  return {passphrase_, passphraseGen_};
}

std::uint64_t FileService::currentPassphraseGen() const {
  std::shared_lock lk(mu_);
  return passphraseGen_;
}

Result<std::string> FileService::ReadFile(const fs::path& path) const {
  std::string content = TRY(base::readWholeFile(path));
  return decryptContent(std::move(content));
}

Result<std::string> FileService::decryptContent(std::string content) const {
  if (!armored(content)) return content;
  fs::path key = VaultPath() / ".keys" / "private.key";
  struct stat st {};
  if (::stat(key.c_str(), &st) != 0) return ErrVaultLocked;
  if (!ports_.crypto) return unavailableCrypto();
  auto [passphrase, gen] = activePassphraseGen();
  if (passphrase.empty()) return ErrVaultLocked;
  auto plain = ports_.crypto->Decrypt(key, passphrase, content);
  // A decryption that overlapped a lock or a passphrase change leaves no
  // unlocked key behind, whatever its outcome.
  if (currentPassphraseGen() != gen) clearKeyCache();
  if (plain) return std::move(*plain);
  if (plain.error().Is(ErrIncorrectPassphrase)) return ErrVaultLocked;
  return Error::Tagged(ErrCorruptContent, fmt::format("{}: {}", ErrCorruptContent.text, plain.error().Message()));
}

Result<> FileService::WriteFile(const fs::path& path, std::string_view content) {
  TRY(requireInCurrentVault(path));
  auto unlock = lockPath(path);
  return writeFileLocked(path, content, false);
}

Result<> FileService::WriteFileIfUnchanged(const fs::path& path, std::string_view content, std::string_view expected) {
  TRY(requireInCurrentVault(path));
  auto unlock = lockPath(path);
  auto read = ReadFile(path);
  if (!read && read.error().Is(ErrVaultLocked)) {
    // The armored text cannot be compared with the writer's plain text; it
    // is encrypted again, as WriteFile does.
    return writeFileLocked(path, content, false);
  }
  if (!read && !base::isNotExist(read.error())) return read.error();
  if ((read ? std::string_view(*read) : std::string_view()) != expected) return ErrNoteChangedOnDisk;
  return writeFileLocked(path, content, false);
}

Result<> FileService::writeFileLocked(const fs::path& path, std::string_view content, bool force) {
  TRY(base::mkdirAll(path.parent_path(), kDirMode));
  auto current = base::readWholeFile(path);
  if (!current) {
    if (!base::isNotExist(current.error())) {
      return current.error().Wrap(fmt::format("failed to check existing content of {}", path.string()));
    }
    return base::atomicWriteFile(path, content, kFileMode);
  }
  const bool encrypted = armored(*current);
  if (ports_.history) {
    auto captured = ports_.history->captureHistory(path, *current, encrypted, content, force);
    if (!captured) {
      if (force) {
        return captured.error().Wrap("failed to preserve current version before restore");
      }
      applog::Warn("failed to record note history", "path", path.string(), "err", captured.error());
    }
  }
  // An encrypted note stays encrypted whatever the caller passes.
  if (encrypted) return writeEncrypted(path, content);
  return base::atomicWriteFile(path, content, kFileMode);
}

Result<> FileService::writeEncrypted(const fs::path& path, std::string_view content) {
  // Content that already is an armored message (an editor saving what it
  // read while locked, a restored encrypted version) is stored as it is,
  // never encrypted a second time.
  if (armored(content)) return base::atomicWriteFile(path, content, kFileMode);
  if (!ports_.crypto) {
    return unavailableCrypto().WrapAs("failed to encrypt note: note encryption is unavailable in this session");
  }
  auto sealed = ports_.crypto->EncryptMessage(VaultPath() / ".keys" / "public.key", content);
  if (!sealed) return sealed.error().Wrap("failed to encrypt note");
  return base::atomicWriteFile(path, *sealed, kFileMode);
}

Result<> FileService::WriteEncryptedFile(const fs::path& path, std::string_view content) {
  TRY(requireInCurrentVault(path));
  auto unlock = lockPath(path);
  TRY(base::mkdirAll(path.parent_path(), kDirMode));
  TRY(writeEncrypted(path, content));
  if (ports_.history) ports_.history->sealHistory(path);
  return {};
}

Result<> FileService::EncryptFile(const fs::path& path) {
  auto unlock = lockPath(path);
  std::string plain = TRY(ReadFile(path));
  TRY(writeEncrypted(path, plain));
  if (ports_.history) ports_.history->sealHistory(path);
  return {};
}

Result<> FileService::DecryptFile(const fs::path& path) {
  auto unlock = lockPath(path);
  std::string plain = TRY(ReadFile(path));
  TRY(base::mkdirAll(path.parent_path(), kDirMode));
  return base::atomicWriteFile(path, plain, kFileMode);
}

Result<> FileService::CreateFile(const fs::path& path) {
  TRY(requireInCurrentVault(path));
  auto unlock = lockPath(path);
  TRY(base::mkdirAll(path.parent_path(), kDirMode));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd < 0) {
    int e = errno;
    if (e == EEXIST) return alreadyExists("cannot create", path);
    return base::pathError("open", path, e);
  }
  if (::close(fd) != 0) return base::pathError("close", path, errno);
  return {};
}

Result<> FileService::CreateDir(const fs::path& path) {
  TRY(requireInCurrentVault(path));
  auto unlock = lockPath(path);
  return base::mkdirAll(path, kDirMode);
}

Result<> FileService::Delete(const fs::path& path) {
  TRY(requireInCurrentVault(path));
  auto unlock = lockPath(path);
  struct stat st {};
  const bool isDir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // remove_all removes a link itself, never what it points to.
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return base::pathError("remove", path, ec.value());
  if (ports_.history) ports_.history->dropHistory(path, isDir);
  return {};
}

Result<> FileService::Rename(const fs::path& from, const fs::path& to) {
  TRY(requireInCurrentVault(from));
  TRY(requireInCurrentVault(to));
  // Two locks in byte order of the path strings, so crossed renames over
  // one pair cannot deadlock; released in reverse order.
  const bool fromFirst = from.native() <= to.native();
  auto first = lockPath(fromFirst ? from : to);
  keyedMutex::Unlock second;
  if (from.native() != to.native()) second = lockPath(fromFirst ? to : from);

  struct stat src {
  }, dst{};
  const bool srcOk = ::lstat(from.c_str(), &src) == 0;
  // Renaming a path onto itself changes nothing and keeps its versions.
  if (srcOk && from.native() == to.native()) return {};
  bool sameFile = false;
  if (::lstat(to.c_str(), &dst) == 0) {
    // Only the case-only rename on a case-insensitive file system (Note.md to
    // note.md) may go ahead over an existing name. Two hard links of one
    // file are not that: rename would silently keep both.
    sameFile =
        srcOk && src.st_dev == dst.st_dev && src.st_ino == dst.st_ino && base::EqualFold(from.native(), to.native());
    if (!sameFile) return alreadyExists("cannot rename to", to);
  } else if (errno != ENOENT) {
    return base::pathError("lstat", to, errno);
  }
  int rc;
  if (sameFile) {
    rc = ::rename(from.c_str(), to.c_str());
  } else {
    // A name that appeared after the check above is never replaced.
    rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EEXIST) return alreadyExists("cannot rename to", to);
  }
  if (rc != 0) {
    int e = errno;
    return Errorf("rename {} {}: {}", from.string(), to.string(), std::strerror(e)).WithDetail(base::SysErrno{e});
  }
  if (ports_.history) ports_.history->dropHistory(from, srcOk && S_ISDIR(src.st_mode));
  return {};
}

bool FileService::pathInProtectedDir(const fs::path& path) const { return pathInProtectedVaultDir(VaultPath(), path); }

Result<> FileService::requireInCurrentVault(const fs::path& path) const {
  const fs::path vault = VaultPath();
  if (vault.empty()) return ErrPathOutsideVault;
  base::Contained c = base::containedRelPath(vault, path, true);
  if (!c.ok) return ErrPathOutsideVault;
  if (relInProtectedVaultDir(c.rel)) return ErrProtectedVaultPath;
  return {};
}

}  // namespace zz::vault
