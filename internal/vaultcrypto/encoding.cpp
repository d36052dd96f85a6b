#include "internal/vaultcrypto/encoding.h"

#include "base/text.h"
#include "internal/vaultcrypto/secret.h"

namespace zz::vaultcrypto {

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 3 <= in.size(); i += 3) {
    unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += {kB64[v >> 18], kB64[v >> 12 & 63], kB64[v >> 6 & 63], kB64[v & 63]};
  }
  if (std::size_t rest = in.size() - i) {
    unsigned v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += {kB64[v >> 18], kB64[v >> 12 & 63], rest == 2 ? kB64[v >> 6 & 63] : '=', '='};
  }
  return out;
}

// Standard alphabet with padding, strictly: no line breaks, no stray bits.
Result<std::string> base64Decode(std::string_view in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (in.size() % 4) return Error("illegal base64 data: bad length");
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    bool last = i + 4 == in.size();
    int pad = last ? (in[i + 3] == '=') + (in[i + 2] == '=' && in[i + 3] == '=') : 0;
    int v[4];
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = val(in[i + k]);
      if (v[k] < 0) return Errorf("illegal base64 data at input byte {}", i + k);
    }
    unsigned n = v[0] << 18 | v[1] << 12 | (pad < 2 ? v[2] << 6 : 0) | (pad < 1 ? v[3] : 0);
    if ((pad == 1 && (n & 0xff)) || (pad == 2 && (n & 0xffff))) return Error("illegal base64 data: stray bits");
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>(n >> 8 & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

std::uint32_t crc24(std::string_view data) {
  std::uint32_t crc = 0xB704CE;
  for (unsigned char c : data) {
    crc ^= std::uint32_t(c) << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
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
      body += line;
    }
  }
  if (!inBody || !ended) return Error("failed to decode armor: incomplete armored block");
  data = TRY_WRAP("failed to decode armor", base64Decode(body));
  if (checksum.empty()) return SecretBytes(data);
  std::string sum = TRY_WRAP("failed to decode armor", base64Decode(checksum));
  if (sum.size() != 3) return Error("failed to decode armor: bad checksum line");
  std::uint32_t want = std::uint32_t(static_cast<unsigned char>(sum[0])) << 16 |
                       std::uint32_t(static_cast<unsigned char>(sum[1])) << 8 | static_cast<unsigned char>(sum[2]);
  if (crc24(data) != want) return Error("failed to decode armor: checksum mismatch");
  return SecretBytes(data);
}

}  // namespace zz::vaultcrypto
