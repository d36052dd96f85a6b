#pragma once
// OpenPGP for the vault: the key pair, armored keys, and messages encrypted
// to the vault's public key. Backed by RNP, which only pgp.cpp sees.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/vaultcrypto/secret.h"

namespace zz::vaultcrypto {

namespace fs = std::filesystem;

// The first 27 bytes of an armored message: an encrypted note or cloud
// document is recognised by this prefix (no line break is part of it).
inline constexpr std::string_view kArmorMessageHeader = "-----BEGIN PGP MESSAGE-----";

// True when the bytes begin with kArmorMessageHeader at their first byte.
bool hasEncryptedPrefix(std::string_view bytes);

// Decrypted output is capped here, so a compressed message cannot inflate
// without limit. Encryption refuses more plain text than this
// (ErrTooLargeToEncrypt), so every message written can be read back.
inline constexpr std::size_t kMaxDecryptedSize = std::size_t{64} << 20;

// The keys read from one armored block. Shared read-only between tasks: the
// underlying library is not thread-safe, so every use takes the ring's own
// lock. Secret material is wiped when the last holder lets go.
class KeyRing {
 public:
  struct Impl;
  explicit KeyRing(std::unique_ptr<Impl> impl);
  ~KeyRing();
  KeyRing(const KeyRing&) = delete;
  KeyRing& operator=(const KeyRing&) = delete;

  // Fingerprints of the primary keys (one per entity), upper-case hex, in
  // the order the block holds them.
  const std::vector<std::string>& primaryFingerprints() const;
  bool hasSecretKeys() const;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};
using KeyRingPtr = std::shared_ptr<const KeyRing>;

// The user id of a new key, joined as "name (comment) <email>".
struct UserId {
  std::string name, comment, email;
};

struct ArmoredKeyPair {
  SecretBytes privateKey;  // "PGP PRIVATE KEY BLOCK", no passphrase of its own
  std::string publicKey;   // "PGP PUBLIC KEY BLOCK"
};

// A new RSA-4096 primary key (certify, sign) with an RSA-4096 encryption
// subkey, without expiry, both halves armored. Takes seconds.
Result<ArmoredKeyPair> generateArmoredKeyPair(const UserId& uid);

// Parses an armored key block; text before its first line is skipped. The
// block type must be exactly "PGP PRIVATE KEY BLOCK" (secret keys required)
// or "PGP PUBLIC KEY BLOCK" respectively.
Result<KeyRingPtr> parsePrivateKeyArmor(std::string_view armored);
Result<KeyRingPtr> parsePublicKeyArmor(std::string_view armored);

// Lower-case hex fingerprint of the first entity's primary key (40
// characters for version 4 keys); "key ring contains no keys" otherwise.
Result<std::string> keyFingerprint(const KeyRingPtr& ring);

// Encrypts to every entity of the ring, unsigned, armored.
Result<std::string> encryptToKeyRing(const KeyRing& ring, std::string_view plain);

// Reads and parses the public key file anew, then encrypts to every entity
// in it. Needs no passphrase.
Result<std::string> EncryptMessage(const fs::path& publicKeyFile, std::string_view plain);

// Decrypts an armored message with the ring's secret keys. The block type is
// not tested. Refuses messages without integrity protection (MDC or AEAD)
// and output beyond kMaxDecryptedSize. Signatures are ignored.
Result<std::string> decryptWithEntities(const KeyRingPtr& ring, std::string_view armored);

}  // namespace zz::vaultcrypto
