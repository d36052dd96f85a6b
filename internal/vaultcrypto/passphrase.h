#pragma once
// Rules for a new vault passphrase (set-up, change, wrapping an older key).

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace zz::vaultcrypto {

// ErrPassphraseTooShort's text carries this number.
inline constexpr std::size_t minPassphraseLength = 10;

// "passphrase is required" when nothing but Unicode white space is given;
// ErrPassphraseTooShort when it has fewer than minPassphraseLength code
// points (surrounding spaces counted, an invalid byte counting as one). The
// passphrase is used exactly as entered: nothing is trimmed.
Result<> ValidateNewPassphrase(std::string_view passphrase);

}  // namespace zz::vaultcrypto
