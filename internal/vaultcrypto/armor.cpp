/*
 * Turns bytes into an armored text block and back. The block is a BEGIN line, "key: value"
 * headers, a blank line, base64 text, a checksum line and an END line. Encoding refuses a type or
 * header that would break this layout; decoding walks the text line by line in the same order and
 * returns the body once its CRC matches. Working copies of the body are wiped on the way.
 */
#include "internal/vaultcrypto/armor.h"

#include <cstdint>

#include "base/digest.h"
#include "base/text.h"
#include "internal/vaultcrypto/encoding.h"

namespace zz::vaultcrypto {

namespace {

constexpr std::string_view kDashes = "-----";
constexpr std::size_t kLineWidth = 64;

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The 24-bit sum goes out high byte first; three bytes make four base64 characters without
// padding, so 0x123456 gives "=EjRW".
std::string checksumLine(std::string_view data) {
  std::uint32_t c = crc24(data);
  const char bytes[3] = {char((c >> 16) & 0xFF), char((c >> 8) & 0xFF), char(c & 0xFF)};
  return "=" + base::Base64Encode(std::string_view(bytes, 3));
}

// Splits off the next line (without its line feed); false at the end.
bool nextLine(std::string_view& rest, std::string_view& line) {
  if (rest.empty()) return false;
  // A last line without a line feed still counts: the search finds nothing and the line takes all
  // that is left.
  std::size_t eol = rest.find('\n');
  line = rest.substr(0, eol);
  rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
  // Trailing blanks and a CR are not part of the line.
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return true;
}

// The type of a "-----<word> <type>-----" line, or nothing.
bool armorLineType(std::string_view line, std::string_view word, std::string_view& type) {
  std::string prefix = std::string(kDashes) + std::string(word) + " ";
  // The length test keeps the closing dashes from overlapping the prefix. In "-----BEGIN X-----"
  // the prefix takes 11 of 17 characters and the dashes 5, which leaves the type "X".
  if (!base::HasPrefix(line, prefix) || line.size() < prefix.size() + kDashes.size()) return false;
  if (line.substr(line.size() - kDashes.size()) != kDashes) return false;
  type = line.substr(prefix.size(), line.size() - prefix.size() - kDashes.size());
  return !type.empty();
}

Error armorError(std::string_view what) { return Errorf("failed to decode armor: {}", what); }

}  // namespace

Result<std::string> encodeArmor(std::string_view type, const ArmorHeaders& headers, std::string_view body) {
  if (type.empty() || hasLineBreak(type) || type.front() == '-' || type.back() == '-') {
    return Error("invalid armor type");
  }
  std::string out;
  // Base64 grows the body by a third, and 48 body bytes fill one 64-character line, hence one line
  // feed per 48; the 128 is for the other lines.
  out.reserve(body.size() * 4 / 3 + body.size() / 48 + 128);
  out += kDashes;
  out += "BEGIN ";
  out += type;
  out += kDashes;
  out += '\n';
  for (const auto& [key, value] : headers) {
    // A line break would start a new line in the block, and a colon in the key could move the
    // point where the decoder splits it.
    if (key.empty() || hasLineBreak(key) || key.find(':') != std::string::npos || hasLineBreak(value)) {
      return Errorf("invalid armor header {}", Quote(key));
    }
    out += key;
    out += ": ";
    out += value;
    out += '\n';
  }
  // Written even without headers, because the decoder needs it to find the body.
  out += '\n';
  std::string b64 = base::Base64Encode(body);
  for (std::size_t i = 0; i < b64.size(); i += kLineWidth) {
    out.append(b64, i, kLineWidth);
    out += '\n';
  }
  wipe(b64.data(), b64.size());
  out += checksumLine(body);
  out += '\n';
  out += kDashes;
  out += "END ";
  out += type;
  out += kDashes;
  out += '\n';
  return out;
}

Result<ArmorBlock> decodeArmorBlock(std::string_view text) {
  std::string_view rest = text, line, type;
  bool begun = false;
  // Text before the BEGIN line is skipped.
  while (nextLine(rest, line)) {
    if (armorLineType(line, "BEGIN", type)) {
      begun = true;
      break;
    }
  }
  if (!begun) return armorError("no armored data found");

  ArmorBlock block;
  block.type = std::string(type);
  bool headersDone = false;
  while (nextLine(rest, line)) {
    if (line.empty()) {
      headersDone = true;
      break;
    }
    // Splits at the first ": ", so a value may contain another.
    std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos || colon == 0) {
      return armorError("bad header line");
    }
    block.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
  }
  if (!headersDone) return armorError("incomplete armored block");

  std::string b64, checksum;
  // Declared after b64 and so destroyed before it, which clears the buffer on error returns too.
  struct Wiper {
    std::string& s;
    ~Wiper() { wipe(s.data(), s.capacity()); }
  } wiper{b64};
  bool ended = false;
  std::string_view endType;
  while (nextLine(rest, line)) {
    line = base::TrimSpace(line);
    if (armorLineType(line, "END", endType)) {
      ended = true;
      break;
    }
    // Once the checksum is read, just the END line may follow; even a blank line is refused.
    if (!checksum.empty()) return armorError("text after the checksum line");
    // Padding cannot be mistaken for this line in encoded text: full lines hold 16 whole groups of
    // four, so none starts with "=".
    if (base::HasPrefix(line, "=")) {
      checksum = std::string(line.substr(1));
      if (checksum.empty()) return armorError("bad checksum line");
    } else {
      b64 += line;
    }
  }
  if (!ended) return armorError("incomplete armored block");
  if (endType != block.type) return armorError("the END line names another block type");
  if (checksum.empty()) return armorError("missing checksum line");

  auto data = base::Base64Decode(b64);
  if (!data) return data.error().Wrap("failed to decode armor");
  block.body = SecretBytes(*data);
  wipe(data->data(), data->size());
  auto sum = base::Base64Decode(checksum);
  if (!sum || sum->size() != 3) return armorError("bad checksum line");
  // The casts stop a byte of 0x80 or more from being sign-extended over the others.
  std::uint32_t want = std::uint32_t(static_cast<unsigned char>((*sum)[0])) << 16 |
                       std::uint32_t(static_cast<unsigned char>((*sum)[1])) << 8 |
                       static_cast<unsigned char>((*sum)[2]);
  if (crc24(block.body.view()) != want) return armorError("checksum mismatch");
  return block;
}

}  // namespace zz::vaultcrypto
