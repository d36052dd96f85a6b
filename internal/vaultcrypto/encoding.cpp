/*
 * Turns an armored text block into bytes and guards them with a 24-bit CRC. decodeArmor walks the
 * lines from headers to body to END, joins and decodes the body, then compares its CRC with the
 * checksum line if one was found. verifyArmorChecksum runs the same decode and keeps only success
 * or failure.
 */
#include "internal/vaultcrypto/encoding.h"

#include "base/digest.h"
#include "base/text.h"
#include "internal/vaultcrypto/secret.h"

namespace zz::vaultcrypto {

std::uint32_t crc24(std::string_view data) {
  std::uint32_t crc = 0xB704CE;
  for (unsigned char c : data) {
    crc ^= std::uint32_t(c) << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
      // The constant includes bit 24, so the XOR also clears the bit just shifted out and crc
      // stays within 24 bits.
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

Result<> verifyArmorChecksum(std::string_view block) {
  TRY(decodeArmor(block));
  return {};
}

Result<SecretBytes> decodeArmor(std::string_view block) {
  std::string body, checksum, data;
  // The block may be a private key: leave no copy of it behind.
  struct Wiper {
    std::string& a;
    std::string& b;
    ~Wiper() {
      wipe(a.data(), a.capacity());
      wipe(b.data(), b.capacity());
    }
  } wiper{body, data};
  bool inBody = false, ended = false;
  // pos stays on the newline before the next line to read; npos ends the loop.
  std::size_t pos = block.find('\n');  // past the BEGIN line
  while (pos != std::string_view::npos && pos < block.size()) {
    std::size_t eol = block.find('\n', pos + 1);
    std::string_view line =
        block.substr(pos + 1, eol == std::string_view::npos ? std::string_view::npos : eol - pos - 1);
    pos = eol;
    line = base::TrimSpace(line);
    if (base::HasPrefix(line, "-----END ")) {
      ended = true;
      break;
    }
    if (!inBody) {
      if (line.empty()) inBody = true;  // header lines end at the first empty line
      continue;
    }
    if (base::HasPrefix(line, "=")) {
      checksum = std::string(line.substr(1));
    } else {
      // Joined without line breaks: "aGVs" and "bG8=" become "aGVsbG8=".
      body += line;
    }
  }
  if (!inBody || !ended) return Error("failed to decode armor: incomplete armored block");
  data = TRY_WRAP("failed to decode armor", base::Base64Decode(body));
  if (checksum.empty()) return SecretBytes(data);
  std::string sum = TRY_WRAP("failed to decode armor", base::Base64Decode(checksum));
  if (sum.size() != 3) return Error("failed to decode armor: bad checksum line");
  // Big-endian; the unsigned casts stop bytes above 0x7F from sign-extending. 47 F5 8A gives
  // 0x47F58A.
  std::uint32_t want = std::uint32_t(static_cast<unsigned char>(sum[0])) << 16 |
                       std::uint32_t(static_cast<unsigned char>(sum[1])) << 8 | static_cast<unsigned char>(sum[2]);
  if (crc24(data) != want) return Error("failed to decode armor: checksum mismatch");
  return SecretBytes(data);
}

}  // namespace zz::vaultcrypto
