#pragma once
// The OpenPGP armor: its checksum and its decoding. Base64 itself is
// base/digest.h's.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/vaultcrypto/secret.h"

namespace zz::vaultcrypto {

// CRC-24 as RFC 4880 defines it for armor.
std::uint32_t crc24(std::string_view data);

// The binary content of an armored block (from its BEGIN line on), checked
// against its "=XXXX" checksum line when there is one. Header lines are
// skipped.
Result<SecretBytes> decodeArmor(std::string_view block);

// Checks the checksum line of an armored block (from its BEGIN line on):
// the body must be valid Base64 and match the "=XXXX" line when there is
// one. Header lines are skipped.
Result<> verifyArmorChecksum(std::string_view block);

}  // namespace zz::vaultcrypto
