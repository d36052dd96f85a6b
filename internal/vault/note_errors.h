#pragma once
// The vault's errors that other packages test by identity through wrapped
// chains: no open vault, and the encryption errors.

#include "base/error.h"

namespace zz::vault {

// An operation on the open vault found none open.
inline constexpr Sentinel ErrNoVaultOpen{"no vault is open"};

// An encrypted note cannot be read: key file missing, vault locked, or the
// held passphrase no longer opens the key.
inline constexpr Sentinel ErrVaultLocked{"vault is locked -- unlock with your passphrase to view this note"};
// Wrapped with its cause as "<this>: <cause>".
inline constexpr Sentinel ErrCorruptContent{"note content is corrupt or unreadable, not just locked"};
// Encrypting needs the vault unlocked (a note, or a Google Doc).
inline constexpr Sentinel ErrUnlockBeforeEncrypting{"unlock the vault before encrypting a note"};
inline constexpr Sentinel ErrIncorrectPassphrase{"incorrect or missing passphrase for the vault's private key"};

}  // namespace zz::vault
