/*
 * Creates a vault's key pair on disk without overwriting a file that is already there.
 * GeneratePGPKeys makes the folder, takes the lock, checks for existing files, generates and wraps
 * the key, checks again and then installs both halves. Installation writes each half under a
 * staged name and moves it into place, private half first, and a failure on the public half takes
 * the private one back out. The lock must be held from the first check to the end of the install.
 */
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

// Takes the errno value as an argument because later calls may change errno. The error_code is
// attached as detail, so callers can test the cause and not just the text.
Error errnoError(std::string_view what, int err) {
  std::error_code ec(err, std::generic_category());
  return Errorf("{}: {}", what, ec.message()).WithDetail(ec);
}

// Looks at the name itself, so a symbolic link whose target is gone still counts as existing.
bool pathExists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Flushes the directory entries, so that finished renames and removals survive a crash. It is best
// effort: a failure is not reported.
void syncDir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Moves staged into target unless target exists. Prefers an atomic
// no-replace rename, then a hard link; on file systems with neither, a
// rename after a check, which the key-files lock makes safe among copies of
// this program.
Result<> placeNoReplace(const fs::path& staged, const fs::path& target) {
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EEXIST) return ErrKeyAlreadySetUp;
  // These three codes mean the flag or the call is not supported here, so the next method is
  // tried; other failures are final.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return errnoError("rename " + target.string(), err);
  // Creating a link fails with EEXIST when the target exists, so this too cannot replace a file.
  // Both names refer to the file until the staged one is removed.
  if (::link(staged.c_str(), target.c_str()) == 0) {
    ::unlink(staged.c_str());
    return {};
  }
  err = errno;
  if (err == EEXIST) return ErrKeyAlreadySetUp;
  if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP) return errnoError("link " + target.string(), err);
  if (pathExists(target)) return ErrKeyAlreadySetUp;
  if (::rename(staged.c_str(), target.c_str()) != 0) return errnoError("rename " + target.string(), errno);
  return {};
}

Result<> placeKeyFile(const fs::path& dir, std::string_view name, std::string_view content, unsigned mode) {
  fs::path target = dir / name;
  // Staging in the same folder keeps the move within one file system: private.key is staged as
  // private.key.staged.
  fs::path staged = dir / (std::string(name) + ".staged");
  TRY(base::atomicWriteFile(staged, content, mode));
  // The unlink that follows cleans up after a failed placement; after a successful one the staged
  // name is already gone.
  auto placed = placeNoReplace(staged, target);
  ::unlink(staged.c_str());
  return placed;
}

}  // namespace

// Follows symbolic links, unlike the lstat check in refuseIfAnyKeyFileExists: a dangling link is
// absent here but blocks generation there.
KeyFilesPresent keyFilesPresent(const fs::path& vault) {
  struct stat st {};
  return {::stat(privateKeyPath(vault).c_str(), &st) == 0, ::stat(publicKeyPath(vault).c_str(), &st) == 0};
}

Result<> refuseIfAnyKeyFileExists(const fs::path& keysFolder) {
  for (std::string_view name : {kPrivateKeyFile, kPublicKeyFile}) {
    struct stat st {};
    if (::lstat((keysFolder / name).c_str(), &st) == 0) return ErrKeyAlreadySetUp;
    int err = errno;
    // Only ENOENT proves the name is free. Another failure stops the caller, since a key file
    // might be there unseen.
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
  fs::path p = keysFolder / kKeysLockFile;
  // The lock file is created on first use. O_NOFOLLOW makes the open fail on a symbolic link, and
  // O_CLOEXEC keeps executed programs from inheriting the descriptor and with it the lock.
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errnoError("failed to open the key files lock", errno);
  // Blocks until the current holder releases the lock; a signal merely restarts the wait.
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
  auto priv = placeKeyFile(keysFolder, kPrivateKeyFile, privateKeyContent, 0600);
  if (!priv) {
    // Passed on without a prefix, so the message stays exactly that of ErrKeyAlreadySetUp.
    if (priv.error().Is(ErrKeyAlreadySetUp)) return priv;
    return priv.error().Wrap("failed to write private key file");
  }
  auto pub = placeKeyFile(keysFolder, kPublicKeyFile, publicKeyContent, 0644);
  // The private file was placed by this very call, so removing it cannot destroy an earlier key.
  if (!pub) {
    ::unlink((keysFolder / kPrivateKeyFile).c_str());
    syncDir(keysFolder);
    if (pub.error().Is(ErrKeyAlreadySetUp)) return pub;
    return pub.error().Wrap("failed to write public key file");
  }
  syncDir(keysFolder);
  return {};
}

Result<> GeneratePGPKeys(const fs::path& vault, std::string_view name, std::string_view comment, std::string_view email,
                         std::string_view passphrase) {
  fs::path dir = keysDir(vault);
  std::error_code ec;
  bool created = fs::create_directories(dir, ec);
  if (ec) return Error(ec.message()).WithDetail(ec).Wrap("failed to create keys directory");
  // A folder that already existed keeps its mode; ec is then still clear and the next check
  // passes.
  if (created) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return Error(ec.message()).WithDetail(ec).Wrap("failed to create keys directory");

  // The lock file lives in the folder, so this comes after its creation. The lock is held until
  // the function returns.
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
