/*
 * Hashes data with SHA-256 through OpenSSL and turns bytes into hexadecimal text and into and out
 * of Base64. The one-shot hash keeps a context per thread, while Sha256Hasher owns one for data in
 * pieces, which Sha256OfFd() feeds from a descriptor block by block. The encoders share
 * encodeTriples() for whole groups of three bytes and encodeTail() for the rest; Base64Appender
 * holds back an unfinished group between calls, so its output is complete once Finish() has run.
 * The three decoders differ in alphabet, padding and the treatment of leftover bits.
 */
#include "base/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/fs.h"

namespace zz::base {

namespace {

constexpr char kURLAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string hexOf(std::string_view md) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(md.size() * 2);
  // The unsigned type matters: a negative char shifted right would index before the table. Byte
  // 0xe3 gives "e3".
  for (unsigned char c : md) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// SHA-256 as the default provider implements it, looked up once: the look-up
// that EVP_sha256() leaves to every call takes a lock all threads share.
const EVP_MD* sha256() {
  static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched ? fetched : EVP_sha256();
}

}  // namespace

std::string Sha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A context per thread, kept: making and freeing one costs more than
  // hashing a short text.
  thread_local const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Init starts a new digest on the kept context, whatever the last call left in it. If a step
  // fails, the one-shot call below hashes the data afresh.
  if (!ctx || !EVP_DigestInit_ex2(ctx.get(), sha256(), nullptr) ||
      !EVP_DigestUpdate(ctx.get(), data.data(), data.size()) || !EVP_DigestFinal_ex(ctx.get(), md, &len)) {
    EVP_Digest(data.data(), data.size(), md, &len, sha256(), nullptr);
  }
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string Sha256Hex(std::string_view data) { return hexOf(Sha256(data)); }

Sha256Hasher::Sha256Hasher() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), sha256(), nullptr);
}

Sha256Hasher::~Sha256Hasher() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256Hasher::Update(std::string_view piece) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), piece.data(), piece.size());
}

// Finalising closes the digest, so no Update() or second HexDigest() may follow.
std::string Sha256Hasher::HexDigest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len);
  return hexOf(std::string_view(reinterpret_cast<const char*>(md), len));
}

Result<FdDigest> Sha256OfFd(int fd, const std::filesystem::path& shown, std::int64_t limit) {
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  // One block per thread, left uninitialised: hashing many small files must
  // not pay for allocating and clearing a block each.
  thread_local std::unique_ptr<char[]> block(new char[kBlock]);
  Sha256Hasher h;
  FdDigest out;
  while (out.bytes < limit) {
    // Capped so that the descriptor is not read past the limit: with a limit of 1 MiB plus 5, the
    // second read asks for 5 bytes at most. A short read just leads to another turn.
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(kBlock, limit - out.bytes));
    const ssize_t n = ::read(fd, block.get(), want);
    if (n < 0) {
      // A signal interrupted the read before it got data, so it is tried again.
      if (errno == EINTR) continue;
      return pathError("read", shown, errno);
    }
    if (n == 0) break;
    h.Update(std::string_view(block.get(), static_cast<std::size_t>(n)));
    out.bytes += n;
  }
  out.hex = h.HexDigest();
  return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // An empty view may hold a null pointer, so the comparison is skipped for it.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {

constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Writes the four characters of each whole group of three bytes.
char* encodeTriples(std::string_view bytes, const char* alphabet, char* o) {
  auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit indexes: "foo" is 0x666f6f, hence 25, 38, 61,
    // 47, written "Zm9v".
    unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    *o++ = alphabet[v >> 18];
    *o++ = alphabet[(v >> 12) & 63];
    *o++ = alphabet[(v >> 6) & 63];
    *o++ = alphabet[v & 63];
  }
  return o;
}

// The last one or two bytes of a text, with or without padding.
void encodeTail(std::string_view rest, const char* alphabet, bool pad, std::string& out) {
  if (rest.empty()) return;
  auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(rest[k])); };
  // Missing bytes count as zero bits. "f" becomes 0x660000, giving indexes 25 and 32, so "Zg", and
  // two "=" when padded.
  unsigned v = at(0) << 16 | (rest.size() == 2 ? at(1) << 8 : 0);
  out += alphabet[(v >> 18) & 63];
  out += alphabet[(v >> 12) & 63];
  if (rest.size() == 2) out += alphabet[(v >> 6) & 63];
  if (pad) out.append(3 - rest.size(), '=');
}

std::string base64With(std::string_view bytes, const char* alphabet, bool pad) {
  const std::size_t whole = bytes.size() / 3 * 3;
  std::string out(whole / 3 * 4, '\0');
  // Leaves room for the last group, so that encodeTail() need not reallocate.
  out.reserve(out.size() + 4);
  encodeTriples(bytes.substr(0, whole), alphabet, out.data());
  encodeTail(bytes.substr(whole), alphabet, pad, out);
  return out;
}

}  // namespace

std::string Base64URLEncode(std::string_view bytes) { return base64With(bytes, kURLAlphabet, false); }

std::string Base64Encode(std::string_view bytes) { return base64With(bytes, kStdAlphabet, true); }

void Base64Appender::Append(std::string_view bytes) {
  // Tops up a group begun by an earlier call. Between calls held_ is 0 to 2: with 2 held and 5
  // bytes arriving, one completes the carry, three form a second group and one is held again.
  while (held_ > 0 && held_ < 3 && !bytes.empty()) {
    carry_[held_++] = bytes.front();
    bytes.remove_prefix(1);
  }
  std::size_t groups = bytes.size() / 3 + (held_ == 3 ? 1 : 0);
  const std::size_t at = out_.size();
  out_.resize(at + groups * 4);
  char* o = out_.data() + at;
  if (held_ == 3) {
    o = encodeTriples(std::string_view(carry_, 3), kStdAlphabet, o);
    held_ = 0;
  }
  const std::size_t whole = bytes.size() / 3 * 3;
  encodeTriples(bytes.substr(0, whole), kStdAlphabet, o);
  // If the carry is still unfinished here, bytes is empty; otherwise held_ is 0, so the one or two
  // leftovers fit.
  for (char c : bytes.substr(whole)) carry_[held_++] = c;
}

void Base64Appender::Finish() {
  encodeTail(std::string_view(carry_, held_), kStdAlphabet, true, out_);
  held_ = 0;
}

namespace {

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Result<std::string> Base64Decode(std::string_view in) {
  auto val = base64Value;
  if (in.size() % 4) return Error("illegal base64 data: bad length");
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    bool last = i + 4 == in.size();
    // Padding counts just in the last group. An "=" elsewhere reaches base64Value(), which refuses
    // it, as in "Zg==Zg==".
    int pad = last ? (in[i + 3] == '=') + (in[i + 2] == '=' && in[i + 3] == '=') : 0;
    int v[4];
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = val(in[i + k]);
      if (v[k] < 0) return Errorf("illegal base64 data at input byte {}", i + k);
    }
    unsigned n = v[0] << 18 | v[1] << 12 | (pad < 2 ? v[2] << 6 : 0) | (pad < 1 ? v[3] : 0);
    // The bits below the last whole byte must be zero: "Zg==" gives 0x660000 and passes, "Zh=="
    // gives 0x661000 and fails.
    if ((pad == 1 && (n & 0xff)) || (pad == 2 && (n & 0xffff))) return Error("illegal base64 data: stray bits");
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>(n >> 8 & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

Result<std::string> Base64DecodeLenient(std::string_view in) {
  std::string out;
  out.reserve(in.size() / 4 * 3 + 3);
  unsigned acc = 0;
  int bits = 0;
  std::size_t digits = 0, pads = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++pads;
      continue;
    }
    const int v = base64Value(c);
    // Once an "=" was seen, a further digit is an error, so two padded texts cannot be joined.
    if (v < 0 || pads) return Errorf("illegal base64 data at input byte {}", i);
    // At most 6 bits wait from the turn before, so 24 bits are ample, and the mask drops those
    // already written.
    acc = (acc << 6 | static_cast<unsigned>(v)) & 0xffffff;
    bits += 6;
    ++digits;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xff);
    }
  }
  const std::size_t rest = digits % 4;
  // One digit over carries 6 bits, too few for a byte.
  if (rest == 1) return Error("illegal base64 data: bad length");
  // Padding may be left out, but if present it must fill the group: "Zg" and "Zg==" pass, "Zg="
  // does not.
  if (pads && (rest == 0 || pads != 4 - rest)) return Error("illegal base64 data: bad padding");
  return out;
}

std::optional<std::string> Base64URLDecode(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned v = 0;
  int bits = 0;
  for (char c : text) {
    int d;
    if (c >= 'A' && c <= 'Z') d = c - 'A';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
    else if (c >= '0' && c <= '9') d = c - '0' + 52;
    else if (c == '-') d = 62;
    else if (c == '_') d = 63;
    else return std::nullopt;
    // Old bits fall off the top of the unsigned value harmlessly, since just the lowest ones are
    // read.
    v = (v << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xff);
    }
  }
  // The bits left over must be zero, as a strict decoder requires.
  if (bits > 0 && (v & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace zz::base
