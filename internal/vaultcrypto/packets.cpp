/*
 * Parses and writes OpenPGP packets and uses them to reissue user-id certifications with a
 * Features subpacket. withFeaturesSubpacket walks a block packet by packet, builds the signing key
 * from the first secret key packet, remembers the latest user id and passes each signature after
 * it to withFeatures. Signatures that do not qualify, and all other packets, are copied with their
 * bodies unchanged. Packet order matters, because a signature is tied to the key and user id that
 * precede it. Buffers that held secret parts are wiped after their contents have been handed on.
 */
#include "internal/vaultcrypto/packets.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace zz::vaultcrypto {

namespace {

// Owns one BIGNUM and clears it when freeing it. Secret values are requested from OpenSSL's secure
// heap. An instance must not be copied, as both copies would free b.
struct Bn {
  BIGNUM* b;
  explicit Bn(bool secret) : b(secret ? BN_secure_new() : BN_new()) {}
  ~Bn() { BN_clear_free(b); }
};

// Reads v as a big-endian number; a null result means failure, which lets calls be chained with
// &&.
BIGNUM* toBn(std::string_view v, Bn& out) {
  return BN_bin2bn(reinterpret_cast<const unsigned char*>(v.data()), static_cast<int>(v.size()), out.b);
}

// The new-format packet of a tag and body.
void appendPacket(std::string& out, int tag, std::string_view body) {
  // The two top bits mark a packet and the new format, leaving six bits for the tag.
  out += static_cast<char>(0xC0 | tag);
  const std::size_t n = body.size();
  if (n < 192) {
    out += static_cast<char>(n);
  } else if (n < 8384) {
    // Two-byte lengths start at 192. For n = 1000, n - 192 is 808, or 0x328, giving the bytes 195
    // and 40; readPacket turns them back with (3 << 8) + 40 + 192 = 1000.
    out += static_cast<char>(((n - 192) >> 8) + 192);
    out += static_cast<char>((n - 192) & 0xFF);
  } else {
    out += static_cast<char>(0xFF);
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  out.append(body);
}

// Writes the low bytes of v, highest first: 258 in two bytes is 01 02. Higher bits that do not fit
// are dropped, so the caller chooses a sufficient width.
void appendBigEndian(std::string& out, std::size_t v, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The bytes as a multiprecision integer, leading zero bytes dropped.
std::string mpi(std::string_view v) {
  while (!v.empty() && v.front() == 0) v.remove_prefix(1);
  std::size_t bits = v.size() * 8;
  if (!v.empty()) {
    // The count excludes leading zero bits of the top byte: 01 FF starts at 16 and loses 7, giving
    // 9. The top byte is not zero after the stripping above, so the loop ends.
    for (unsigned char top = static_cast<unsigned char>(v.front()); !(top & 0x80); top <<= 1) --bits;
  }
  std::string out;
  appendBigEndian(out, bits, 2);
  out.append(v);
  return out;
}

constexpr unsigned char kFeaturesSubpacket = 30;
constexpr unsigned char kFeatureMDC = 0x01;

// Whether a hashed subpacket area holds a Features subpacket.
bool hasFeatures(std::string_view area) {
  while (!area.empty()) {
    // A subpacket's length includes its type octet. Unlike packet lengths, first bytes from 224 to
    // 254 are ordinary two-byte lengths here, not partial chunks.
    std::size_t len = static_cast<unsigned char>(area[0]), head = 1;
    if (len >= 192 && len < 255) {
      if (area.size() < 2) return false;
      len = ((len - 192) << 8) + static_cast<unsigned char>(area[1]) + 192;
      head = 2;
    } else if (len == 255) {
      if (area.size() < 5) return false;
      len = 0;
      for (int i = 1; i <= 4; ++i) len = len << 8 | static_cast<unsigned char>(area[i]);
      head = 5;
    }
    // A zero length would leave no type octet to read. A malformed area gives false, the same
    // answer as an area without the subpacket.
    if (len == 0 || area.size() - head < len) return false;
    // The top bit of the type is the critical flag, so 0x9E also counts as type 30.
    if ((static_cast<unsigned char>(area[head]) & 0x7F) == kFeaturesSubpacket) return true;
    area.remove_prefix(head + len);
  }
  return false;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// The primary key as the certifications need it: its public part (as the
// fingerprint hashes it) and its signing key.
struct Primary {
  std::string pub;
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
};

std::optional<Primary> primaryOf(std::string_view body) {
  // Accepts version 4 keys with algorithm 1 or 3, the RSA kinds that may sign. Bytes 1 to 4 are
  // the creation time, so the key's numbers begin at offset 6.
  if (body.size() < 6 || body[0] != 4 || (body[5] != 1 && body[5] != 3)) return std::nullopt;
  std::string_view rest = body.substr(6);
  auto n = readMpi(rest);
  auto e = n ? readMpi(rest) : std::nullopt;
  // A zero octet here means the secret numbers follow unencrypted; a protected key is refused.
  if (!e || rest.empty() || rest[0] != 0) return std::nullopt;
  Primary p;
  // What has been consumed so far is exactly the public part, so it must be taken before rest
  // moves past the zero octet.
  p.pub.assign(body.substr(0, body.size() - rest.size()));
  rest.remove_prefix(1);
  auto d = readMpi(rest);
  // Each read runs only if the one before it succeeded, so testing q alone covers d, p and q.
  auto pp = d ? readMpi(rest) : std::nullopt;
  auto q = pp ? readMpi(rest) : std::nullopt;
  if (!q) return std::nullopt;
  p.key.reset(makeRsaKey(*n, *e, *d, *pp, *q));
  if (!p.key) return std::nullopt;
  return p;
}

// A version 4 certification of the user id (RSA, SHA-256) signed anew with
// a Features subpacket added to its hashed area; nullopt when the packet is
// no such certification or already lists features.
std::optional<std::string> withFeatures(const Primary& primary, std::string_view uid, std::string_view sig) {
  if (sig.size() < 6 || sig[0] != 4) return std::nullopt;
  const auto type = static_cast<unsigned char>(sig[1]);
  if (type < 0x10 || type > 0x13 || sig[2] != 1 || sig[3] != 8) return std::nullopt;
  const std::size_t hashedLen =
      std::size_t(static_cast<unsigned char>(sig[4])) << 8 | static_cast<unsigned char>(sig[5]);
  // The extra two bytes are the length of the unhashed area, read just below.
  if (sig.size() < 6 + hashedLen + 2) return std::nullopt;
  const std::string_view hashedArea = sig.substr(6, hashedLen);
  if (hasFeatures(hashedArea)) return std::nullopt;
  const std::size_t unhashedAt = 6 + hashedLen;
  const std::size_t unhashedLen =
      std::size_t(static_cast<unsigned char>(sig[unhashedAt])) << 8 | static_cast<unsigned char>(sig[unhashedAt + 1]);
  if (sig.size() < unhashedAt + 2 + unhashedLen) return std::nullopt;
  const std::string_view unhashedArea = sig.substr(unhashedAt + 2, unhashedLen);

  // The old subpackets stay in place and three bytes, 02 1E 01, are appended, so an area of 20
  // bytes grows to 23.
  std::string area(hashedArea);
  area += static_cast<char>(2);  // subpacket length: type and one octet
  area += static_cast<char>(kFeaturesSubpacket);
  area += static_cast<char>(kFeatureMDC);
  // These bytes are both hashed and written at the front of the new packet. The two uses must
  // match, or the signature would not verify.
  std::string hashedPart;
  hashedPart += static_cast<char>(4);
  hashedPart += static_cast<char>(type);
  hashedPart += static_cast<char>(1);
  hashedPart += static_cast<char>(8);
  appendBigEndian(hashedPart, area.size(), 2);
  hashedPart += area;

  // The hashed input is the key, then the user id, then the signature's own fields, each framed as
  // OpenPGP requires for a version 4 certification. Verifiers rebuild the same bytes, so the
  // prefixes, widths and order are fixed.
  std::string input;
  input += static_cast<char>(0x99);
  appendBigEndian(input, primary.pub.size(), 2);
  input += primary.pub;
  input += static_cast<char>(0xB4);
  appendBigEndian(input, uid.size(), 4);
  input += uid;
  input += hashedPart;
  // The trailer gives the length of hashedPart without the trailer itself: a 23-byte area makes 6
  // + 23 = 29, written as 00 00 00 1D.
  input += static_cast<char>(4);
  input += static_cast<char>(0xFF);
  appendBigEndian(input, hashedPart.size(), 4);
  unsigned char digest[32];
  unsigned digestLen = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &digestLen, EVP_sha256(), nullptr) != 1 || digestLen != 32) {
    return std::nullopt;
  }

  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(primary.key.get(), nullptr);
  std::string signature;
  std::size_t sigLen = 0;
  // The digest is already computed, so this signs it directly; naming SHA-256 puts the hash
  // identifier into the padding. The call with a null buffer asks for the room needed.
  bool ok = ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1 &&
            EVP_PKEY_sign(ctx, nullptr, &sigLen, digest, sizeof digest) == 1;
  if (ok) {
    signature.resize(sigLen);
    ok = EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &sigLen, digest, sizeof digest) == 1;
    // The second call sets the actual length, which may be below the room first reported.
    signature.resize(sigLen);
  }
  EVP_PKEY_CTX_free(ctx);
  // Leaves no stale entry in this thread's OpenSSL error queue for later calls to pick up.
  ERR_clear_error();
  if (!ok) return std::nullopt;

  std::string body = hashedPart;
  appendBigEndian(body, unhashedArea.size(), 2);
  body += unhashedArea;
  // The first two digest bytes let a reader reject a wrong signature quickly, before the RSA
  // operation.
  body += static_cast<char>(digest[0]);
  body += static_cast<char>(digest[1]);
  body += mpi(signature);
  return body;
}

}  // namespace

// The view moves forward only on success; after nullopt it is as it was.
std::optional<Packet> readPacket(std::string_view& in) {
  if (in.empty()) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
  unsigned char ctb = byte(0);
  if (!(ctb & 0x80)) return std::nullopt;
  Packet p;
  std::string body;
  std::size_t pos = 1;
  if (!(ctb & 0x40)) {  // old format
    // The old format holds the tag in four bits and a length type in the low two: 0x95 gives tag 5
    // and type 1, a two-byte length.
    p.tag = (ctb >> 2) & 0x0F;
    int lt = ctb & 3;
    // Type 3 carries no length, so the body runs to the end of the input.
    if (lt == 3) {
      body.assign(in.substr(1));
      pos = in.size();
    } else {
      std::size_t n = lt == 0 ? 1 : lt == 1 ? 2 : 4;
      if (in.size() < 1 + n) return std::nullopt;
      std::size_t len = 0;
      for (std::size_t i = 0; i < n; ++i) len = len << 8 | byte(1 + i);
      pos = 1 + n;
      // Comparing with what remains, rather than adding len to pos, cannot overflow.
      if (in.size() - pos < len) return std::nullopt;
      body.assign(in.substr(pos, len));
      pos += len;
    }
  } else {
    p.tag = ctb & 0x3F;
    // Runs once for a plain length; partial chunks are appended until a chunk with an ordinary
    // length ends the body.
    for (;;) {
      if (pos >= in.size()) return std::nullopt;
      unsigned o1 = byte(pos);
      std::size_t len = 0;
      bool partial = false;
      if (o1 < 192) {
        len = o1;
        pos += 1;
      } else if (o1 < 224) {
        if (pos + 1 >= in.size()) return std::nullopt;
        len = ((o1 - 192) << 8) + byte(pos + 1) + 192;
        pos += 2;
      } else if (o1 == 255) {
        if (pos + 4 >= in.size()) return std::nullopt;
        len = std::size_t(byte(pos + 1)) << 24 | byte(pos + 2) << 16 | byte(pos + 3) << 8 | byte(pos + 4);
        pos += 5;
      } else {
        // A partial chunk's size is a power of two: 0xE9 has 9 in its low five bits, so 512 bytes
        // follow and then another length.
        len = std::size_t{1} << (o1 & 0x1F);
        partial = true;
        pos += 1;
      }
      if (in.size() - pos < len) return std::nullopt;
      body.append(in.substr(pos, len));
      pos += len;
      if (!partial) break;
    }
  }
  p.body = SecretBytes(body);
  // The body may hold secret key numbers, so the plain string is wiped once SecretBytes has its
  // copy.
  wipe(body.data(), body.capacity());
  in.remove_prefix(pos);
  return p;
}

std::optional<std::string_view> readMpi(std::string_view& in) {
  if (in.size() < 2) return std::nullopt;
  std::size_t bits = std::size_t(static_cast<unsigned char>(in[0])) << 8 | static_cast<unsigned char>(in[1]);
  // Rounds the bit count up to whole bytes, so 9 bits take 2. The result is a view into the
  // caller's buffer and lives no longer than that; a count of zero gives an empty view.
  std::size_t n = (bits + 7) / 8;
  if (in.size() - 2 < n) return std::nullopt;
  std::string_view v = in.substr(2, n);
  in.remove_prefix(2 + n);
  return v;
}

EVP_PKEY* makeRsaKey(std::string_view n, std::string_view e, std::string_view d, std::string_view p,
                     std::string_view q) {
  Bn bn(false), be(false), bd(true), bp(true), bq(true), dp(true), dq(true), qinv(true), t(true);
  BN_CTX* ctx = BN_CTX_secure_new();
  EVP_PKEY* pkey = nullptr;
  OSSL_PARAM_BLD* bld = nullptr;
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* pctx = nullptr;
  // Computes the CRT values OpenSSL is given beside the five inputs: d mod (p - 1), d mod (q - 1)
  // and the inverse of q modulo p. For p = 11, q = 3 and d = 7 they are 7, 1 and 4. The chain
  // stops at the first failure, such as a q with no inverse.
  bool ok = ctx && toBn(n, bn) && toBn(e, be) && toBn(d, bd) && toBn(p, bp) && toBn(q, bq) &&
            BN_sub(t.b, bp.b, BN_value_one()) && BN_mod(dp.b, bd.b, t.b, ctx) && BN_sub(t.b, bq.b, BN_value_one()) &&
            BN_mod(dq.b, bd.b, t.b, ctx) && BN_mod_inverse(qinv.b, bq.b, bp.b, ctx);
  if (ok) {
    bld = OSSL_PARAM_BLD_new();
    // The builder refers to the numbers until the parameter array is made, so they must stay alive
    // up to that last call.
    ok = bld && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn.b) &&
         OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be.b) &&
         OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, bd.b) &&
         OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, bp.b) &&
         OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, bq.b) &&
         OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.b) &&
         OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.b) &&
         OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.b) &&
         (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr;
  }
  if (ok) {
    pctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    ok = pctx && EVP_PKEY_fromdata_init(pctx) == 1 && EVP_PKEY_fromdata(pctx, &pkey, EVP_PKEY_KEYPAIR, params) == 1;
  }
  if (params) {
    // The array holds its own copies of the secret numbers. They are wiped after the key has been
    // built from them, up to the entry with a null key that ends the array.
    for (OSSL_PARAM* q2 = params; q2->key; ++q2) wipe(q2->data, q2->data_size);
    OSSL_PARAM_free(params);
  }
  OSSL_PARAM_BLD_free(bld);
  EVP_PKEY_CTX_free(pctx);
  BN_CTX_free(ctx);
  ERR_clear_error();
  if (!ok) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}

Result<SecretBytes> withFeaturesSubpacket(std::string_view block) {
  std::string out;
  // Reserves room for longer certifications and headers, because a reallocation would release the
  // old buffer with secret key bytes still in it.
  out.reserve(block.size() + 1024);
  std::optional<Primary> primary;
  std::string uid;  // the user id the certifications that follow belong to
  bool reissued = false;
  while (!block.empty()) {
    auto pkt = readPacket(block);
    if (!pkt) return Error("the key block is malformed");
    const std::string_view body = pkt->body.view();
    if (pkt->tag == 5 && !primary) {
      primary = primaryOf(body);
      if (!primary) return Error("the key block's primary key cannot sign here");
    } else if (pkt->tag == 13) {
      uid.assign(body);
    } else if (pkt->tag != 2) {
      // Another packet, such as a subkey, ends the user id's run, so the signatures that bind
      // subkeys are copied and not treated as certifications.
      uid.clear();
    }
    if (pkt->tag == 2 && primary && !uid.empty()) {
      // Without a result the signature falls through and is copied as it stands.
      if (auto sig = withFeatures(*primary, uid, body)) {
        appendPacket(out, 2, *sig);
        reissued = true;
        continue;
      }
    }
    // Headers are written in the new format whatever the input used; the body bytes stay the same.
    appendPacket(out, pkt->tag, body);
  }
  // A block whose certifications all list features already also ends here, so running this twice
  // on one block is an error.
  if (!reissued) return Error("the key block has no user-id certification to reissue");
  SecretBytes result(out);
  wipe(out.data(), out.capacity());
  return result;
}

}  // namespace zz::vaultcrypto
