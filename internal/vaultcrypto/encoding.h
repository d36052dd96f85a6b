#pragma once
// Standard Base64 (RFC 4648, with padding) and the OpenPGP armor checksum.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/vaultcrypto/secret.h"

namespace zz::vaultcrypto {

std::string base64Encode(std::string_view in);
// Strict: the standard alphabet with padding, nothing else (no line breaks).
Result<std::string> base64Decode(std::string_view in);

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
