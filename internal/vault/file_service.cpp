#include "internal/vault/file_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "internal/applog/applog.h"
#include "internal/vault/guards.h"
#include "internal/vault/vault_root.h"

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

// The visible entries of a folder: neither a protected folder (only the
// first level below the vault and links can land in one, so the folder's
// own place is known once and links alone are resolved one by one) nor a
// temporary file of an atomic write.
class FolderLister {
 public:
  FolderLister(const fs::path& vault, const fs::path& dir, std::optional<fs::path> folderRel)
      : vault_(vault), dir_(dir), folderRel_(std::move(folderRel)) {}

  std::vector<base::DirEntry> visible(std::vector<base::DirEntry> all) const {
    std::vector<base::DirEntry> out;
    out.reserve(all.size());
    for (auto& e : all) {
      if (shown(e.name, e.st)) out.push_back(std::move(e));
    }
    return out;
  }

  bool shown(const std::string& name, const struct stat& st) const {
    return !base::isAtomicTempName(name) && !hidden(name, st);
  }

 private:
  bool hidden(const std::string& name, const struct stat& st) const {
    if (vault_.empty()) return false;
    if (S_ISLNK(st.st_mode)) {
      base::Contained c = base::containedRelPath(vault_, dir_ / name, true);
      return c.ok && relInProtectedVaultDir(c.rel);
    }
    if (!folderRel_) return false;
    return relInProtectedVaultDir(*folderRel_ == "." ? fs::path(name) : *folderRel_ / name);
  }

  const fs::path& vault_;
  const fs::path& dir_;
  std::optional<fs::path> folderRel_;  // the folder's vault-relative path; none outside the vault
};

// The first n bytes of a regular file, read without blocking; an error for
// anything else.
Result<std::string> readPrefixFd(int fd, const fs::path& shown, std::size_t n) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::pathError("stat", shown, errno);
  if (!S_ISREG(st.st_mode)) return Error(base::ErrNotRegularFile);
  std::string buf(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf.data() + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::pathError("read", shown, errno);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  buf.resize(got);
  return buf;
}

Result<std::string> readPrefix(const fs::path& path, std::size_t n) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return base::pathError("open", path, errno);
  return readPrefixFd(fd.get(), path, n);
}

// Whether the folder shows any entry, read only up to the first one it
// shows.
bool showsAnything(const base::Dir& folder, const FolderLister& lister) {
  int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  bool any = false;
  while (!any) {
    const struct dirent* e = ::readdir(d);
    if (!e) break;
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    any = lister.shown(name, st);
  }
  ::closedir(d);
  return any;
}

// Fills node's children from the folder's visible items, descending
// `levels` - 1 levels more (-1: all the way). A folder below the last level
// gets only HasChildren.
void fillTree(const fs::path& vault, const base::Dir& folder, const fs::path& dir, std::optional<fs::path> rel,
              FileTree& node, std::vector<base::DirEntry> items, int levels = -1) {
  node.Children.reserve(items.size());
  for (const auto& item : items) {
    const std::string& name = item.name;
    fs::path p = dir / name;
    FileTree child;
    child.Entry = entryFrom(name, p, item.st);
    child.Depth = node.Depth + 1;
    if (!child.Entry.IsDir && name.size() >= 3 && name.compare(name.size() - 3, 3, ".md") == 0) {
      base::UniqueFd fd(::openat(folder.fd(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
      if (fd) {
        auto head = readPrefixFd(fd.get(), p, kArmorHeader.size());
        child.Entry.Encrypted = head && *head == kArmorHeader;
      }
    }
    if (child.Entry.IsDir) {
      // An unreadable subfolder is listed without children.
      std::optional<fs::path> childRel;
      if (rel) childRel = *rel == "." ? fs::path(name) : *rel / name;
      auto sub = folder.openDir(name);
      if (sub && levels == 1) {
        child.HasChildren = showsAnything(*sub, FolderLister(vault, p, childRel));
      } else if (sub) {
        if (auto list = sub->list()) {
          fillTree(vault, *sub, p, childRel, child, FolderLister(vault, p, childRel).visible(std::move(*list)),
                   levels < 0 ? levels : levels - 1);
        }
      }
    }
    node.Children.push_back(std::move(child));
  }
  node.HasChildren = !node.Children.empty();
  std::sort(node.Children.begin(), node.Children.end(), [](const FileTree& a, const FileTree& b) {
    if (a.Entry.IsDir != b.Entry.IsDir) return a.Entry.IsDir;
    return a.Entry.Name < b.Entry.Name;
  });
}

// A name the listing shows with U+FFFD in place of bytes that are not
// UTF-8 names no file: an operation on it says so instead of "not found".
Error missingOrMisnamed(Error e, const fs::path& path) {
  if (base::isNotExist(e) && path.native().find("\xEF\xBF\xBD") != std::string::npos) {
    return Error(ErrNameNotUTF8);
  }
  return e;
}

// Moves the change count when the change it guards is done, whatever its
// outcome: a reader that saw the count before the change then sees another.
class ChangeMark {
 public:
  explicit ChangeMark(std::atomic<std::uint64_t>& n) : n_(n) {}
  ~ChangeMark() { ++n_; }
  ChangeMark(const ChangeMark&) = delete;
  ChangeMark& operator=(const ChangeMark&) = delete;

 private:
  std::atomic<std::uint64_t>& n_;
};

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
  if (t.Entry.IsDir) j["hasChildren"] = t.HasChildren;
}

void to_json(Json& j, const FileChangeEvent& e) {
  j = Json{{"path", e.Path}, {"op", e.Op}, {"timestamp", e.Timestamp}};
}

bool hasEncryptedPrefix(const fs::path& path) {
  auto r = readPrefix(path, kArmorHeader.size());
  return r && *r == kArmorHeader;
}

bool hasEncryptedPrefixAt(const base::Dir& dir, std::string_view name) {
  auto fd = dir.open(std::string(name), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (!fd) return false;
  auto head = readPrefixFd(fd->get(), dir.shown() / std::string(name), kArmorHeader.size());
  return head && *head == kArmorHeader;
}

namespace {

// What the first bytes of a file were, by inode, with the stat they were
// read under. Any write changes the change time; the one blind spot, a
// write within the file system's timestamp tick of the read, is closed by
// remembering only files whose change time is well in the past.
class PrefixMemo {
 public:
  std::optional<bool> find(const struct stat& st) {
    std::lock_guard lock(mu_);
    auto it = byInode_.find(Key{st.st_dev, st.st_ino});
    if (it == byInode_.end() || !same(it->second, st)) return std::nullopt;
    return it->second.armored;
  }
  void remember(const struct stat& st, bool armored) {
    constexpr std::int64_t kSettledNs = 100'000'000;
    constexpr std::size_t kMaxEntries = 1 << 20;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (nanos(now) - nanos(st.st_ctim) < kSettledNs) return;
    std::lock_guard lock(mu_);
    if (byInode_.size() >= kMaxEntries) byInode_.clear();
    byInode_[Key{st.st_dev, st.st_ino}] = Seen{st.st_size, nanos(st.st_mtim), nanos(st.st_ctim), armored};
  }

 private:
  struct Key {
    dev_t dev;
    ino_t ino;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const { return std::hash<ino_t>()(k.ino) * 31 + std::hash<dev_t>()(k.dev); }
  };
  struct Seen {
    off_t size;
    std::int64_t mtime, ctime;
    bool armored;
  };
  static std::int64_t nanos(const struct timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }
  static bool same(const Seen& s, const struct stat& st) {
    return s.size == st.st_size && s.mtime == nanos(st.st_mtim) && s.ctime == nanos(st.st_ctim);
  }
  std::mutex mu_;
  std::unordered_map<Key, Seen, KeyHash> byInode_;
};

PrefixMemo& prefixMemo() {
  static PrefixMemo* memo = new PrefixMemo;  // never destroyed: used until exit
  return *memo;
}

}  // namespace

bool hasEncryptedPrefixAt(const base::Dir& dir, std::string_view name, const struct stat& listed) {
  if (!S_ISREG(listed.st_mode)) return hasEncryptedPrefixAt(dir, name);
  if (auto known = prefixMemo().find(listed)) return *known;
  auto fd = dir.open(std::string(name), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto head = readPrefixFd(fd->get(), dir.shown() / std::string(name), kArmorHeader.size());
  if (!head) return false;
  const bool armored = *head == kArmorHeader;
  // Remembered under the stat of the descriptor read, so a file replaced
  // since the listing is remembered as it is now.
  prefixMemo().remember(st, armored);
  return armored;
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
    root_.reset();
    ++changes_;
    if (!canon.empty()) {
      // A folder that cannot be opened now is tried again at first use.
      if (auto r = VaultRoot::Open(canon)) root_ = std::move(*r);
    }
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
  // Changes made while no watcher ran went unseen.
  ++changes_;
  watch_ = ports_.startWatch(vaultPath_, [this](const FileChangeEvent& ev) { deliver(ev); });
}

std::optional<std::uint64_t> FileService::changeSerial() const {
  std::shared_lock lk(mu_);
  if (!watch_ || !watch_->Complete()) return std::nullopt;
  return changes_.load();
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
  ++changes_;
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

Result<std::shared_ptr<const VaultRoot>> FileService::root() const {
  fs::path vault;
  {
    std::shared_lock lk(mu_);
    if (root_ || vaultPath_.empty()) return root_;
    vault = vaultPath_;
  }
  // The folder could not be opened when the vault was set (it may have been
  // made since).
  auto opened = TRY(VaultRoot::Open(vault));
  std::unique_lock lk(mu_);
  if (vaultPath_ != vault) return root_;
  if (!root_) root_ = opened;
  return root_;
}

Result<VaultRoot::Entry> FileService::entryOf(const fs::path& path, bool create) const {
  auto r = TRY(root());
  if (!r) return ErrPathOutsideVault;
  return r->entry(path, create);
}

Result<FileService::Listed> FileService::openListed(const fs::path& path) const {
  const fs::path vault = VaultPath();
  Listed l;
  l.path = listedFolder(vault, path);
  auto r = TRY(root());
  if (r) {
    if (auto rel = r->relative(l.path)) {
      l.dir.emplace(TRY(r->folder(l.path, false)));
      l.rel = *rel;
      return l;
    }
  }
  // Outside the vault (or none open): the folder as named.
  l.dir.emplace(TRY(base::Dir::Open(l.path)));
  return l;
}

Result<std::vector<FileEntry>> FileService::ListFiles(const fs::path& path) const {
  const fs::path vault = VaultPath();
  Listed l = TRY(openListed(path));
  auto items = FolderLister(vault, l.path, l.rel).visible(TRY(l.dir->list()));
  std::vector<FileEntry> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(entryFrom(item.name, l.path / item.name, item.st));
  sortEntries(out);
  return out;
}

Result<FileTree> FileService::listTree(const fs::path& path, int levels) const {
  const fs::path vault = VaultPath();
  Listed l = TRY(openListed(path));
  FileTree root;
  root.Entry.Name = l.path.filename().string();
  root.Entry.Path = l.path.string();
  root.Entry.IsDir = true;
  if (levels > 0 && l.rel && *l.rel != ".") {
    root.Depth = static_cast<int>(std::distance(l.rel->begin(), l.rel->end()));
  }
  auto items = FolderLister(vault, l.path, l.rel).visible(TRY(l.dir->list()));
  fillTree(vault, *l.dir, l.path, l.rel, root, std::move(items), levels);
  return root;
}

Result<FileTree> FileService::GetFileTree(const fs::path& path) const { return listTree(path, -1); }

Result<FileTree> FileService::GetFolder(const fs::path& path) const { return listTree(path, 1); }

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

Result<std::string> FileService::ReadRawFile(const fs::path& path) const {
  auto r = TRY(root());
  if (r && r->relative(path)) {
    auto fd = r->open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return missingOrMisnamed(fd.error(), path);
    return base::readWholeFd(fd->get(), path, kMaxNoteBytes);
  }
  return base::readWholeFile(path, kMaxNoteBytes);
}

Result<std::string> FileService::ReadFile(const fs::path& path) const {
  std::string content = TRY(ReadRawFile(path));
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
  return Error::Because(ErrCorruptContent, plain.error().Message());
}

Result<> FileService::WriteFile(const fs::path& path, std::string_view content) {
  TRY(requireInCurrentVault(path));
  auto unlock = lockPath(path);
  return writeFileLocked(path, content, false);
}

Result<> FileService::WriteFileIfUnchanged(const fs::path& path, std::string_view content, std::string_view expected) {
  TRY(requireInCurrentVault(path));
  auto unlock = lockPath(path);
  // A plain note is compared as stored and replaced only while it still
  // holds that, so that what another program writes meanwhile stays. It is
  // compared once, through the descriptor its replace keeps, and then holds
  // `expected`, which is what the history is offered (the replace looks
  // again once the new bytes are on disk). Anything else (a missing or
  // encrypted note, a link, no regular file, one over the cap) goes the
  // longer way below.
  if (auto e = entryOf(path, false)) {
    auto held = e->dir.holdFile(e->name);
    if (held && static_cast<std::uint64_t>(held->st().st_size) <= kMaxNoteBytes) {
      auto same = held->holds(expected);
      if (same && *same && !armored(expected)) {
        ChangeMark mark(changes_);
        TRY(keepHistory(path, expected, false, content, false));
        auto r = e->dir.replaceHeld(*held, content, expected, held->st().st_mode & 0777);
        if (!r && r.error().Is(base::ErrFileChanged)) return ErrNoteChangedOnDisk;
        return r;
      }
      if (same && !*same) {
        auto head = readPrefixFd(held->fd(), path, kArmorHeader.size());
        if (head && !armored(*head)) return ErrNoteChangedOnDisk;
      }
    }
  }
  if (auto raw = ReadRawFile(path); raw && !armored(*raw)) {
    if (*raw != expected) return ErrNoteChangedOnDisk;
    return writeFileLocked(path, content, false, *raw);
  }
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

// The entry's current bytes; none when nothing is there. A link that took
// the file's place is not followed, and neither a pipe nor a device is read.
static Result<std::optional<std::string>> currentContent(const VaultRoot::Entry& e) {
  auto fd = e.dir.open(e.name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (!fd) {
    if (base::isNotExist(fd.error())) return std::optional<std::string>();
    return fd.error();
  }
  return std::optional<std::string>(TRY(base::readWholeFd(fd->get(), e.path, kMaxNoteBytes)));
}

// A note replaced in place keeps its mode; a new one is made kFileMode.
static unsigned modeFor(const VaultRoot::Entry& e) {
  struct stat st {};
  if (::fstatat(e.dir.fd(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    return st.st_mode & 0777;
  }
  return kFileMode;
}

Result<> FileService::writeFileLocked(const fs::path& path, std::string_view content, bool force,
                                      std::optional<std::string_view> expected) {
  ChangeMark mark(changes_);
  VaultRoot::Entry e = TRY(entryOf(path, true));
  auto current = currentContent(e);
  if (!current) return current.error().Wrap(fmt::format("failed to check existing content of {}", path.string()));
  if (expected && (!*current || **current != *expected)) return ErrNoteChangedOnDisk;
  if (!*current) return e.dir.writeFileAtomic(e.name, content, kFileMode);
  const bool encrypted = armored(**current);
  TRY(keepHistory(path, **current, encrypted, content, force));
  // An encrypted note stays encrypted whatever the caller passes.
  if (encrypted) return writeEncryptedAt(e, content, false);
  if (expected) {
    auto r = e.dir.replaceIfUnchanged(e.name, content, **current, modeFor(e));
    if (!r && r.error().Is(base::ErrFileChanged)) return ErrNoteChangedOnDisk;
    return r;
  }
  return e.dir.writeFileAtomic(e.name, content, modeFor(e));
}

Result<> FileService::keepHistory(const fs::path& path, std::string_view current, bool encrypted,
                                  std::string_view next, bool force) {
  if (!ports_.history) return {};
  auto captured = ports_.history->captureHistory(path, current, encrypted, next, force);
  if (!captured) {
    if (force) return captured.error().Wrap("failed to preserve current version before restore");
    applog::Warn("failed to record note history", "path", path.string(), "err", captured.error());
  }
  return {};
}

Result<std::string> FileService::sealed(std::string_view content) const {
  if (!ports_.crypto) {
    return unavailableCrypto().WrapAs("failed to encrypt note: note encryption is unavailable in this session");
  }
  auto armoredText = ports_.crypto->EncryptMessage(VaultPath() / ".keys" / "public.key", content);
  if (!armoredText) return armoredText.error().Wrap("failed to encrypt note");
  return std::move(*armoredText);
}

Result<> FileService::writeEncryptedAt(const VaultRoot::Entry& e, std::string_view content, bool verify) {
  ChangeMark mark(changes_);
  // Content that already is an armored message (an editor saving what it
  // read while locked, a restored encrypted version) is stored as it is,
  // never encrypted a second time.
  if (armored(content)) return e.dir.writeFileAtomic(e.name, content, modeFor(e));
  std::string text = TRY(sealed(content));
  base::AtomicFileWriter w = TRY(base::AtomicFileWriter::Create(e.dir, e.name));
  TRY(w.Write(text));
  if (verify) {
    // The plain file is replaced only by a message that opens again to
    // exactly its text.
    auto back = decryptContent(text);
    if (!back) return back.error().Wrap("failed to encrypt note: the encrypted note could not be read back");
    if (*back != content) return Error("failed to encrypt note: the encrypted note did not read back as the note");
  }
  return w.Commit(modeFor(e));
}

Result<> FileService::writeEncrypted(const fs::path& path, std::string_view content) {
  VaultRoot::Entry e = TRY(entryOf(path, true));
  return writeEncryptedAt(e, content, false);
}

Result<> FileService::WriteEncryptedFile(const fs::path& path, std::string_view content) {
  TRY(requireInCurrentVault(path));
  auto unlock = lockPath(path);
  TRY(writeEncrypted(path, content));
  if (ports_.history) ports_.history->sealHistory(path);
  return {};
}

Result<> FileService::EncryptFile(const fs::path& path) {
  auto unlock = lockPath(path);
  std::string plain = TRY(ReadFile(path));
  VaultRoot::Entry e = TRY(entryOf(path, true));
  TRY(writeEncryptedAt(e, plain, true));
  if (ports_.history) ports_.history->sealHistory(path);
  return {};
}

Result<> FileService::DecryptFile(const fs::path& path) {
  ChangeMark mark(changes_);
  auto unlock = lockPath(path);
  std::string plain = TRY(ReadFile(path));
  VaultRoot::Entry e = TRY(entryOf(path, true));
  return e.dir.writeFileAtomic(e.name, plain, modeFor(e));
}

Result<> FileService::CreateFile(const fs::path& path) {
  ChangeMark mark(changes_);
  TRY(requireInCurrentVault(path));
  auto unlock = lockPath(path);
  VaultRoot::Entry e = TRY(entryOf(path, true));
  auto fd = e.dir.createExclusive(e.name, kFileMode);
  if (!fd) {
    const base::SysErrno* err = fd.error().As<base::SysErrno>();
    if (err && err->code == EEXIST) return alreadyExists("cannot create", path);
    return fd.error();
  }
  if (::close(fd->release()) != 0) return base::pathError("close", path, errno);
  return {};
}

Result<> FileService::CreateDir(const fs::path& path) {
  ChangeMark mark(changes_);
  TRY(requireInCurrentVault(path));
  auto unlock = lockPath(path);
  auto r = TRY(root());
  if (!r) return ErrPathOutsideVault;
  TRY(r->folder(path, true));
  return {};
}

Result<> FileService::Delete(const fs::path& path) {
  ChangeMark mark(changes_);
  TRY(requireInCurrentVault(path));
  auto unlock = lockPath(path);
  VaultRoot::Entry e = TRY(entryOf(path, false));
  struct stat st {};
  const bool isDir = ::fstatat(e.dir.fd(), e.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
  // A link goes itself, never what it points to; nothing there is an error.
  if (auto removed = e.dir.removeAll(e.name); !removed) return missingOrMisnamed(removed.error(), path);
  if (ports_.history) ports_.history->dropHistory(path, isDir);
  return {};
}

Result<> FileService::Rename(const fs::path& from, const fs::path& to) {
  ChangeMark mark(changes_);
  TRY(requireInCurrentVault(from));
  TRY(requireInCurrentVault(to));
  // Two locks in byte order of the path strings, so crossed renames over
  // one pair cannot deadlock; released in reverse order.
  const bool fromFirst = from.native() <= to.native();
  auto first = lockPath(fromFirst ? from : to);
  keyedMutex::Unlock second;
  if (from.native() != to.native()) second = lockPath(fromFirst ? to : from);

  VaultRoot::Entry src = TRY(entryOf(from, false));
  VaultRoot::Entry dst = TRY(entryOf(to, false));
  auto srcStat = TRY(src.dir.lstat(src.name));
  // Renaming a path onto itself changes nothing and keeps its versions.
  if (srcStat && from.native() == to.native()) return {};
  bool sameFile = false;
  if (auto dstStat = TRY(dst.dir.lstat(dst.name))) {
    // Only the case-only rename on a case-insensitive file system (Note.md to
    // note.md) may go ahead over an existing name. Two hard links of one
    // file are not that: rename would silently keep both.
    sameFile = srcStat && srcStat->st_dev == dstStat->st_dev && srcStat->st_ino == dstStat->st_ino &&
               base::EqualFold(from.native(), to.native());
    if (!sameFile) return alreadyExists("cannot rename to", to);
  }
  // A name that appeared after the check above is never replaced.
  auto moved = src.dir.rename(src.name, dst.dir, dst.name, sameFile ? 0 : RENAME_NOREPLACE);
  if (!moved) {
    const base::SysErrno* err = moved.error().As<base::SysErrno>();
    if (err && err->code == EEXIST) return alreadyExists("cannot rename to", to);
    return missingOrMisnamed(moved.error(), from);
  }
  if (ports_.history) ports_.history->dropHistory(from, srcStat && S_ISDIR(srcStat->st_mode));
  return {};
}

bool FileService::pathInProtectedDir(const fs::path& path) const { return pathInProtectedVaultDir(VaultPath(), path); }

Result<> FileService::requireInCurrentVault(const fs::path& path) const {
  if (path.native().find('\0') != std::string::npos) return ErrPathHasNUL;
  const fs::path vault = VaultPath();
  if (vault.empty()) return ErrPathOutsideVault;
  base::Contained c = base::containedRelPath(vault, path, true);
  if (!c.ok) return ErrPathOutsideVault;
  if (relInProtectedVaultDir(c.rel)) return ErrProtectedVaultPath;
  return {};
}

}  // namespace zz::vault
