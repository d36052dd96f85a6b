/*
 * Tests for blank input first, on a trimmed view, because ten spaces alone would satisfy the
 * length rule.
 */
#include "internal/vaultcrypto/passphrase.h"

#include "base/text.h"
#include "internal/vaultcrypto/errors.h"

namespace zz::vaultcrypto {

Result<> ValidateNewPassphrase(std::string_view passphrase) {
  if (base::TrimSpace(passphrase).empty()) return Error("passphrase is required");
  if (base::RuneCount(passphrase) < minPassphraseLength) return ErrPassphraseTooShort;
  return {};
}

}  // namespace zz::vaultcrypto
