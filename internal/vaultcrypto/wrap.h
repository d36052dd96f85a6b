#pragma once
// The passphrase-wrapped private-key file: a marker line, then compact JSON
// holding an AES-256-GCM seal of the armored private key under a key that
// Argon2id derives from the passphrase.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/vaultcrypto/pgp.h"
#include "internal/vaultcrypto/secret.h"

namespace zz::vaultcrypto {

namespace fs = std::filesystem;

// The first line of a wrapped file, line feed included (22 bytes).
inline constexpr std::string_view wrappedKeyMarker = "ZARIVA-WRAPPED-KEY-V1\n";

// The JSON after the marker. Bytes fields hold raw bytes (Base64 on disk);
// a zero parameter is left out when written and means "not recorded".
struct wrappedKeyEnvelope {
  std::string Salt;
  std::string Nonce;
  std::string Ciphertext;
  std::uint32_t KDFTime = 0;
  std::uint32_t KDFMemoryKB = 0;
  std::uint8_t KDFThreads = 0;
};

struct KdfParams {
  std::uint32_t time = 0;       // passes
  std::uint32_t memoryKiB = 0;  // memory in KiB
  std::uint8_t threads = 0;     // lanes
};

// What new files record.
inline constexpr KdfParams kWrapKdf{2, 65536, 4};
// What an envelope that records no parameters was written with.
inline constexpr KdfParams kLegacyKdf{1, 65536, 4};

// Accepted ranges of recorded parameters: a damaged or hostile file is
// refused before any memory is allocated for the derivation.
inline constexpr std::uint32_t kMaxKdfTime = 10;
inline constexpr std::uint32_t kMinKdfMemoryKiB = 8 * 1024;
inline constexpr std::uint32_t kMaxKdfMemoryKiB = 1024 * 1024;
inline constexpr std::uint8_t kMaxKdfThreads = 16;
inline constexpr std::size_t kMinSaltSize = 16;
inline constexpr std::size_t kMaxSaltSize = 64;

// All three recorded: those (when in range); none: kLegacyKdf; some: corrupt.
Result<KdfParams> kdfParams(const wrappedKeyEnvelope& env);

// The compact JSON form, keys in their fixed order.
std::string encodeEnvelope(const wrappedKeyEnvelope& env);
Result<wrappedKeyEnvelope> decodeEnvelope(std::string_view json);

// Argon2id (version 0x13) over the passphrase bytes exactly as given.
// `secret` and `ad` stay empty for the vault's own use.
Result<SecretBytes> argon2id(std::string_view passphrase, std::string_view salt, KdfParams p, std::size_t outLen,
                             std::string_view secret = {}, std::string_view ad = {});

// The complete private.key content for an armored private key.
Result<std::string> wrapPrivateKey(std::string_view armoredPrivateKey, std::string_view passphrase);

// As wrapPrivateKey with the given parameters; with `record` false they are
// left out of the envelope, as in files of the older form.
Result<std::string> wrapPrivateKeyWith(std::string_view armoredPrivateKey, std::string_view passphrase, KdfParams p,
                                       bool record);

// Opens a wrapped file's content (marker line included). Any failure to open
// the seal gives ErrIncorrectPassphrase.
Result<SecretBytes> unwrapKeyBytes(std::string_view content, std::string_view passphrase);

// Reads a private-key file: a wrapped one is unwrapped; any other content is
// taken as a plain armored private key of the older form and returned as is
// without looking at the passphrase. `wrapped` (when given) tells which, also
// on failure. A read failure is returned with its std::error_code as detail.
Result<SecretBytes> unwrapRawPrivateKey(const fs::path& file, std::string_view passphrase, bool* wrapped = nullptr);

// unwrapRawPrivateKey, then parsePrivateKeyArmor.
Result<KeyRingPtr> unwrapPrivateKey(const fs::path& file, std::string_view passphrase);

// Key files are small; anything larger is no key file.
inline constexpr std::size_t kMaxKeyFileBytes = std::size_t{1} << 20;

// The whole file as secret bytes, opened as openKeyFile does (a regular
// file of at most kMaxKeyFileBytes); errors carry a std::error_code detail.
Result<SecretBytes> readSecretFile(const fs::path& file);

}  // namespace zz::vaultcrypto
