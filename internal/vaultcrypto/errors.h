#pragma once
// The vault's encryption errors, tested by identity through wrapped chains.
// They belong to the vault as a whole: the file service, the search service
// and the application test for these same objects.

#include "base/error.h"
#include "internal/vault/note_errors.h"

namespace zz::vaultcrypto {

// The three note errors are the vault's own objects (identity is by
// address), seen here under the same names.
inline constexpr const Sentinel& ErrVaultLocked = vault::ErrVaultLocked;
inline constexpr const Sentinel& ErrCorruptContent = vault::ErrCorruptContent;
inline constexpr const Sentinel& ErrIncorrectPassphrase = vault::ErrIncorrectPassphrase;
inline constexpr Sentinel ErrKeyAlreadySetUp{"this vault already has an encryption key set up"};
inline constexpr Sentinel ErrNoKeySetUp{"this vault has no encryption key set up yet"};
inline constexpr Sentinel ErrPassphraseTooShort{"passphrase must be at least 10 characters"};
// Decryption stops at 64 MiB of plain text, so nothing larger is ever
// encrypted: it could not be read again.
inline constexpr Sentinel ErrTooLargeToEncrypt{
    "text larger than 64 MiB cannot be encrypted -- it could never be decrypted again"};

// ErrCorruptContent carrying the cause's text: "<ErrCorruptContent>: <cause>".
inline Error corruptContent(const Error& cause) { return Error::Because(ErrCorruptContent, cause.Message()); }

}  // namespace zz::vaultcrypto
