#pragma once
// ASCII armor (RFC 4880 section 6) of any block type with header lines: the
// form of the key backup file. Keys and messages go through the OpenPGP
// library's own armor; this writer exists for a block type of our own.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "internal/vaultcrypto/secret.h"

namespace zz::vaultcrypto {

using ArmorHeaders = std::vector<std::pair<std::string, std::string>>;

// "-----BEGIN <type>-----", the header lines "Key: Value" in the order
// given, an empty line, the Base64 body in lines of 64 characters, the
// "=XXXX" CRC-24 line and "-----END <type>-----", each line ending in a line
// feed. The type and header texts must not hold line breaks, a header key
// no ':', the type no '-' at either end.
Result<std::string> encodeArmor(std::string_view type, const ArmorHeaders& headers, std::string_view body);

struct ArmorBlock {
  std::string type;
  ArmorHeaders headers;
  SecretBytes body;  // the decoded bytes; may be key material
};

// Reads the first armored block in the text: anything before its BEGIN line
// is skipped, lines may end in CR LF and carry trailing blanks. The END line
// must name the same type, the body must be valid Base64 and match the
// checksum line, which is required.
Result<ArmorBlock> decodeArmorBlock(std::string_view text);

}  // namespace zz::vaultcrypto
