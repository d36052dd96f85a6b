#pragma once
// Encrypted vault folders: how one is recognised, its marker, and a note
// written into one as an armored OpenPGP message.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/ingest/contained.h"

namespace zz::ingest {

namespace fs = std::filesystem;

// What the application lends ingestion for encrypted notes; both optional.
struct IngestHooks {
  // Encrypts with the open vault's key and writes the note (absolute path,
  // plain text).
  std::function<Result<>(const fs::path&, std::string_view)> WriteEncryptedNote;
  // The decrypted text of an encrypted note while the vault is unlocked.
  std::function<Result<std::string>(const fs::path&)> ReadNote;
};

// True when the folder holds an entry named ".encrypted" (any kind), or a
// note directly inside it (name ending ".md" in any case, not a folder)
// begins with the armored message line. Subfolders are not searched; at
// most 27 bytes of each note are read.
bool FolderIsEncrypted(const fs::path& dir);
// True when the file's first 27 bytes are "-----BEGIN PGP MESSAGE-----".
bool fileHasPGPHeader(const fs::path& file);
// Creates the empty marker ".encrypted" (0600) in the folder unless
// something of that name is there already.
Result<> markFolderEncrypted(const ContainedVault& vault, const fs::path& dir);

// The note as an armored message: through the hooks' WriteEncryptedNote when
// there is one, else encrypted to the vault's .keys/public.key and written
// 0600. A key that cannot be used is ErrEncryptedFolderNeedsKey with the
// cause after it.
Result<> writeEncryptedNote(const ContainedVault& vault, const fs::path& notePath, std::string_view plain,
                            const IngestHooks* hooks);
// The plain text encrypted to every key in the armored public key file.
Result<std::string> encryptWithPublicKey(const fs::path& keyFile, std::string_view plain);

}  // namespace zz::ingest
