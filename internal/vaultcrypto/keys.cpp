#include "internal/vaultcrypto/keys.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/fs.h"
#include "internal/vault/atomic.h"
#include "internal/vaultcrypto/errors.h"
#include "internal/vaultcrypto/pgp.h"
#include "internal/vaultcrypto/wrap.h"

namespace zz::vaultcrypto {

namespace {

Error errnoError(std::string_view what, int err) {
  std::error_code ec(err, std::generic_category());
  return Errorf("{}: {}", what, ec.message()).WithDetail(ec);
}

Result<> placeKeyFile(const base::Dir& dir, std::string_view name, std::string_view content, unsigned mode) {
  const std::string target(name);
  const std::string staged = target + ".staged";
  TRY(dir.writeFileAtomic(staged, content, mode));
  int err = placeNoReplace(dir, staged, target);
  ::unlinkat(dir.fd(), staged.c_str(), 0);
  if (err == EEXIST) return ErrKeyAlreadySetUp;
  if (err != 0) return errnoError("rename " + (dir.shown() / target).string(), err);
  return {};
}

}  // namespace

int placeNoReplace(const base::Dir& dir, const std::string& staged, const std::string& target) {
  const int fd = dir.fd();
  if (::renameat2(fd, staged.c_str(), fd, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  if (::linkat(fd, staged.c_str(), fd, target.c_str(), 0) == 0) {
    ::unlinkat(fd, staged.c_str(), 0);
    return 0;
  }
  err = errno;
  if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP) return err;
  struct stat st {};
  if (::fstatat(fd, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (::renameat(fd, staged.c_str(), fd, target.c_str()) != 0) return errno;
  return 0;
}

Result<base::Dir> openKeysDir(const fs::path& vault, bool create) {
  base::Dir v = TRY(base::Dir::Open(vault));
  if (create) {
    auto made = v.mkdir(std::string(kKeysDirName), 0700);
    // A .keys that is a link inside the vault is followed below.
    if (!made) {
      struct stat st {};
      const bool link = ::fstatat(v.fd(), kKeysDirName.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      if (!link) return made.error();
    }
  }
  auto keys = v.openDir(std::string(kKeysDirName));
  if (!keys) {
    if (const base::SysErrno* e = keys.error().As<base::SysErrno>(); e && e->code == EXDEV) {
      return Errorf("{} leads outside the vault", (vault / kKeysDirName).string()).WithDetail(*e);
    }
    return keys.error();
  }
  return std::move(*keys);
}

Result<base::UniqueFd> openKeyFile(const fs::path& file) {
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
  if (file.parent_path().filename() == kKeysDirName && file.has_filename()) {
    base::Dir keys = TRY(openKeysDir(file.parent_path().parent_path()));
    return keys.open(file.filename(), flags | O_NOFOLLOW);
  }
  base::UniqueFd fd(::open(file.c_str(), flags | O_CLOEXEC));
  if (!fd) return base::pathError("open", file, errno);
  return fd;
}

KeyFilesPresent keyFilesPresent(const fs::path& vault) {
  KeyFilesPresent p;
  auto keys = openKeysDir(vault);
  if (!keys) return p;
  struct stat st {};
  p.privateKey = ::fstatat(keys->fd(), kPrivateKeyFile.data(), &st, 0) == 0;
  p.publicKey = ::fstatat(keys->fd(), kPublicKeyFile.data(), &st, 0) == 0;
  return p;
}

Result<> refuseIfAnyKeyFileExists(const fs::path& keysFolder) {
  auto keys = base::Dir::Open(keysFolder);
  if (!keys) {
    const base::SysErrno* e = keys.error().As<base::SysErrno>();
    std::error_code ec(e ? e->code : EIO, std::generic_category());
    return Error(ec.message())
        .WithDetail(ec)
        .WrapAs(fmt::format("failed to check for an existing {}: {}", kPrivateKeyFile, ec.message()));
  }
  return refuseIfAnyKeyFileExists(*keys);
}

Result<> refuseIfAnyKeyFileExists(const base::Dir& keys) {
  for (std::string_view name : {kPrivateKeyFile, kPublicKeyFile}) {
    struct stat st {};
    if (::fstatat(keys.fd(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return ErrKeyAlreadySetUp;
    int err = errno;
    if (err != ENOENT) {
      std::error_code ec(err, std::generic_category());
      return Error(ec.message())
          .WithDetail(ec)
          .WrapAs(fmt::format("failed to check for an existing {}: {}", name, ec.message()));
    }
  }
  return {};
}

Result<KeyFilesLock> KeyFilesLock::acquire(const fs::path& keysFolder) {
  auto keys = base::Dir::Open(keysFolder);
  if (!keys) {
    const base::SysErrno* e = keys.error().As<base::SysErrno>();
    return errnoError("failed to open the key files lock", e ? e->code : EIO);
  }
  return acquire(*keys);
}

Result<KeyFilesLock> KeyFilesLock::acquire(const base::Dir& keys) {
  int fd = ::openat(keys.fd(), kKeysLockFile.data(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errnoError("failed to open the key files lock", errno);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return errnoError("failed to lock the key files", err);
  }
  return KeyFilesLock(fd);
}

KeyFilesLock::~KeyFilesLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

Result<> installNewKeyFiles(const fs::path& keysFolder, std::string_view privateKeyContent,
                            std::string_view publicKeyContent) {
  base::Dir keys = TRY_WRAP("failed to write private key file", base::Dir::Open(keysFolder));
  return installNewKeyFiles(keys, privateKeyContent, publicKeyContent);
}

Result<> installNewKeyFiles(const base::Dir& keys, std::string_view privateKeyContent,
                            std::string_view publicKeyContent) {
  auto priv = placeKeyFile(keys, kPrivateKeyFile, privateKeyContent, 0600);
  if (!priv) {
    if (priv.error().Is(ErrKeyAlreadySetUp)) return priv;
    return priv.error().Wrap("failed to write private key file");
  }
  auto pub = placeKeyFile(keys, kPublicKeyFile, publicKeyContent, 0644);
  if (!pub) {
    ::unlinkat(keys.fd(), kPrivateKeyFile.data(), 0);
    keys.sync();
    if (pub.error().Is(ErrKeyAlreadySetUp)) return pub;
    return pub.error().Wrap("failed to write public key file");
  }
  keys.sync();
  return {};
}

Result<> GeneratePGPKeys(const fs::path& vault, std::string_view name, std::string_view comment, std::string_view email,
                         std::string_view passphrase) {
  std::error_code ec;
  fs::create_directories(vault, ec);
  if (ec) return Error(ec.message()).WithDetail(ec).Wrap("failed to create keys directory");
  base::Dir dir = TRY_WRAP("failed to create keys directory", openKeysDir(vault, true));

  KeyFilesLock lock = TRY(KeyFilesLock::acquire(dir));
  TRY(refuseIfAnyKeyFileExists(dir));
  ArmoredKeyPair pair =
      TRY(generateArmoredKeyPair(UserId{std::string(name), std::string(comment), std::string(email)}));
  std::string wrapped =
      TRY_WRAP("failed to passphrase-protect the private key", wrapPrivateKey(pair.privateKey.view(), passphrase));
  // Generation takes seconds; a key file may have appeared meanwhile.
  TRY(refuseIfAnyKeyFileExists(dir));
  return installNewKeyFiles(dir, wrapped, pair.publicKey);
}

}  // namespace zz::vaultcrypto
