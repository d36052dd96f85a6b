#pragma once
// The vault's encryption errors, tested by identity through wrapped chains.
// They belong to the vault as a whole: the file service, the search service
// and App test for these same objects.

#include "base/error.h"

namespace zz::vaultcrypto {

// An encrypted note cannot be read: key file missing, vault locked, or the
// held passphrase no longer opens the key.
inline constexpr Sentinel ErrVaultLocked{
    "vault is locked -- unlock with your passphrase to view this note"};
// Wrapped with its cause as "<this>: <cause>" (see corruptContent).
inline constexpr Sentinel ErrCorruptContent{"note content is corrupt or unreadable, not just locked"};
// The sealed private key did not open: wrong, empty or missing passphrase,
// or damaged bytes (the two cannot be told apart).
inline constexpr Sentinel ErrIncorrectPassphrase{
    "incorrect or missing passphrase for the vault's private key"};
inline constexpr Sentinel ErrKeyAlreadySetUp{"this vault already has an encryption key set up"};
inline constexpr Sentinel ErrPassphraseTooShort{"passphrase must be at least 10 characters"};

// ErrCorruptContent carrying the cause's text: "<ErrCorruptContent>: <cause>".
inline Error corruptContent(const Error& cause) {
  return Error::Tagged(ErrCorruptContent,
                       std::string(ErrCorruptContent.text) + ": " + cause.Message());
}

}  // namespace zz::vaultcrypto
