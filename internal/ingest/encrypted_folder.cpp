#include "internal/ingest/encrypted_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/text.h"
#include "internal/vault/file_service.h"
#include "internal/vaultcrypto/keys.h"
#include "internal/vaultcrypto/pgp.h"

namespace zz::ingest {

namespace {
constexpr std::string_view kMarker = ".encrypted";
}

bool fileHasPGPHeader(const fs::path& file) {
  // Non-blocking, so a FIFO named like a note never waits for a writer.
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return false;
  const std::size_t want = vaultcrypto::kArmorMessageHeader.size();
  char buf[32];
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(fd.get(), buf + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == want && vaultcrypto::hasEncryptedPrefix(std::string_view(buf, got));
}

bool FolderIsEncrypted(const fs::path& dir) {
  std::error_code ec;
  if (fs::exists(dir / std::string(kMarker), ec)) return true;
  auto folder = base::Dir::Open(dir);
  if (!folder) return false;
  auto entries = folder->list();
  if (!entries) return false;
  for (const base::DirEntry& e : *entries) {
    const std::string_view name = e.name;
    if (name.size() < 3 || !base::EqualFold(name.substr(name.size() - 3), ".md")) continue;
    // A note read before and unchanged since is answered without opening
    // it; a link is followed, as a note may be one.
    if (S_ISREG(e.st.st_mode)) {
      if (vault::hasEncryptedPrefixAt(*folder, name, e.st)) return true;
    } else if (S_ISLNK(e.st.st_mode) && fileHasPGPHeader(dir / e.name)) {
      return true;
    }
  }
  return false;
}

Result<> markFolderEncrypted(const ContainedVault& vault, const fs::path& dir) {
  base::Dir d = TRY(vault.folder(dir, /*create=*/false));
  auto st = d.lstat(kMarker);
  if (st && *st) return {};
  return vault.writeFile(dir / std::string(kMarker), "", 0600);
}

Result<std::string> encryptWithPublicKey(const fs::path& keyFile, std::string_view plain) {
  return vaultcrypto::EncryptMessage(keyFile, plain);
}

Result<> writeEncryptedNote(const ContainedVault& vault, const fs::path& notePath, std::string_view plain,
                            const IngestHooks* hooks) {
  if (hooks != nullptr && hooks->WriteEncryptedNote) return hooks->WriteEncryptedNote(notePath, plain);
  auto armored = encryptWithPublicKey(vaultcrypto::publicKeyPath(vault.root()), plain);
  if (!armored) return armored.error().Wrap(ErrEncryptedFolderNeedsKey);
  return vault.writeFile(notePath, *armored, 0600);
}

}  // namespace zz::ingest
