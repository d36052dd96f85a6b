#include "internal/ingest/encrypted_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "base/context.h"
#include "base/fs.h"
#include "base/parallel.h"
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

namespace {

// The entries of the folder named like notes (".md" in any case), folders
// left out, read without their metadata.
std::vector<std::string> noteNames(const base::Dir& folder) {
  std::vector<std::string> out;
  // A descriptor of its own, so the listing's position is not shared.
  const int own = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return out;
  DIR* d = ::fdopendir(own);
  if (d == nullptr) {
    ::close(own);
    return out;
  }
  while (const struct dirent* de = ::readdir(d)) {
    const std::string_view name = de->d_name;
    if (de->d_type == DT_DIR || name.size() < 3 || !base::EqualFold(name.substr(name.size() - 3), ".md")) continue;
    out.emplace_back(name);
  }
  ::closedir(d);
  return out;
}

}  // namespace

bool FolderIsEncrypted(const fs::path& dir) {
  std::error_code ec;
  if (fs::exists(dir / std::string(kMarker), ec)) return true;
  auto folder = base::Dir::Open(dir);
  if (!folder) return false;
  const std::vector<std::string> notes = noteNames(*folder);
  // Each note costs a system call for its metadata: a large folder's notes
  // are shared out among a few workers, and the first armored note found
  // ends the look.
  constexpr std::size_t kNotesPerPiece = 128;
  const std::size_t pieces = (notes.size() + kNotesPerPiece - 1) / kNotesPerPiece;
  std::atomic<bool> armored{false};
  (void)base::ParallelFor(Context::Background(), pieces, base::Workers(pieces, 3), [&](std::size_t k) {
    const std::size_t end = std::min(notes.size(), (k + 1) * kNotesPerPiece);
    for (std::size_t i = k * kNotesPerPiece; i < end && !armored.load(std::memory_order_relaxed); ++i) {
      auto st = folder->lstat(notes[i]);
      if (!st || !*st) continue;  // gone meanwhile
      // A note read before and unchanged since is answered without opening
      // it; a link is followed, as a note may be one.
      if ((S_ISREG((*st)->st_mode) && vault::hasEncryptedPrefixAt(*folder, notes[i], **st)) ||
          (S_ISLNK((*st)->st_mode) && fileHasPGPHeader(dir / notes[i]))) {
        armored = true;
      }
    }
  });
  return armored;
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
