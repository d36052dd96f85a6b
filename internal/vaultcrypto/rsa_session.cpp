#include "internal/vaultcrypto/rsa_session.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstring>

namespace zz::vaultcrypto {

namespace {

// A packet's tag and body (partial-length chunks joined).
struct Packet {
  int tag = 0;
  SecretBytes body;
};

// Reads one packet from the front of `in`; nullopt on anything malformed.
std::optional<Packet> readPacket(std::string_view& in) {
  if (in.empty()) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
  unsigned char ctb = byte(0);
  if (!(ctb & 0x80)) return std::nullopt;
  Packet p;
  std::string body;
  std::size_t pos = 1;
  if (!(ctb & 0x40)) {  // old format
    p.tag = (ctb >> 2) & 0x0F;
    int lt = ctb & 3;
    if (lt == 3) {
      body.assign(in.substr(1));
      pos = in.size();
    } else {
      std::size_t n = lt == 0 ? 1 : lt == 1 ? 2 : 4;
      if (in.size() < 1 + n) return std::nullopt;
      std::size_t len = 0;
      for (std::size_t i = 0; i < n; ++i) len = len << 8 | byte(1 + i);
      pos = 1 + n;
      if (in.size() - pos < len) return std::nullopt;
      body.assign(in.substr(pos, len));
      pos += len;
    }
  } else {
    p.tag = ctb & 0x3F;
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
  wipe(body.data(), body.capacity());
  in.remove_prefix(pos);
  return p;
}

// A multiprecision integer: two bytes of bit count, then the bytes.
std::optional<std::string_view> readMpi(std::string_view& in) {
  if (in.size() < 2) return std::nullopt;
  std::size_t bits = std::size_t(static_cast<unsigned char>(in[0])) << 8 | static_cast<unsigned char>(in[1]);
  std::size_t n = (bits + 7) / 8;
  if (in.size() - 2 < n) return std::nullopt;
  std::string_view v = in.substr(2, n);
  in.remove_prefix(2 + n);
  return v;
}

struct Bn {
  BIGNUM* b;
  explicit Bn(bool secret) : b(secret ? BN_secure_new() : BN_new()) {}
  ~Bn() { BN_clear_free(b); }
};

BIGNUM* toBn(std::string_view v, Bn& out) {
  return BN_bin2bn(reinterpret_cast<const unsigned char*>(v.data()), static_cast<int>(v.size()), out.b);
}

// An EVP key from the OpenPGP secret parts (n, e, d, p, q).
EVP_PKEY* makeRsaKey(std::string_view n, std::string_view e, std::string_view d, std::string_view p,
                     std::string_view q) {
  Bn bn(false), be(false), bd(true), bp(true), bq(true), dp(true), dq(true), qinv(true), t(true);
  BN_CTX* ctx = BN_CTX_secure_new();
  EVP_PKEY* pkey = nullptr;
  OSSL_PARAM_BLD* bld = nullptr;
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* pctx = nullptr;
  bool ok = ctx && toBn(n, bn) && toBn(e, be) && toBn(d, bd) && toBn(p, bp) && toBn(q, bq) &&
            BN_sub(t.b, bp.b, BN_value_one()) && BN_mod(dp.b, bd.b, t.b, ctx) && BN_sub(t.b, bq.b, BN_value_one()) &&
            BN_mod(dq.b, bd.b, t.b, ctx) && BN_mod_inverse(qinv.b, bq.b, bp.b, ctx);
  if (ok) {
    bld = OSSL_PARAM_BLD_new();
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

const EVP_CIPHER* cfbCipher(unsigned char algo, std::size_t keyLen) {
  switch (algo) {
    case 7: return keyLen == 16 ? EVP_aes_128_cfb128() : nullptr;
    case 8: return keyLen == 24 ? EVP_aes_192_cfb128() : nullptr;
    case 9: return keyLen == 32 ? EVP_aes_256_cfb128() : nullptr;
    default: return nullptr;
  }
}

}  // namespace

std::unique_ptr<RsaSessionKeys> RsaSessionKeys::fromKeyPackets(std::string_view packets) {
  std::unique_ptr<RsaSessionKeys> keys(new RsaSessionKeys());
  while (!packets.empty()) {
    auto pkt = readPacket(packets);
    if (!pkt) break;
    if (pkt->tag != 5 && pkt->tag != 7) continue;  // secret key, secret subkey
    std::string_view b = pkt->body.view();
    // Version 4, creation time, RSA (encrypt or sign, or encrypt only).
    if (b.size() < 6 || b[0] != 4 || (b[5] != 1 && b[5] != 2)) continue;
    std::string_view rest = b.substr(6);
    auto n = readMpi(rest);
    auto e = n ? readMpi(rest) : std::nullopt;
    if (!e || rest.empty() || rest[0] != 0) continue;  // OpenPGP-protected keys are not for this path
    std::string_view pub = b.substr(0, b.size() - rest.size());
    rest.remove_prefix(1);
    auto d = readMpi(rest);
    auto p = d ? readMpi(rest) : std::nullopt;
    auto q = p ? readMpi(rest) : std::nullopt;
    auto u = q ? readMpi(rest) : std::nullopt;
    if (!u) continue;

    // Key id: the low 64 bits of the version 4 fingerprint.
    unsigned char head[3] = {0x99, static_cast<unsigned char>(pub.size() >> 8),
                             static_cast<unsigned char>(pub.size() & 0xff)};
    std::string hashed(reinterpret_cast<const char*>(head), 3);
    hashed += pub;
    unsigned char fp[EVP_MAX_MD_SIZE];
    unsigned fpLen = 0;
    if (EVP_Digest(hashed.data(), hashed.size(), fp, &fpLen, EVP_sha1(), nullptr) != 1 || fpLen != 20) continue;

    Key k;
    std::copy(fp + 12, fp + 20, k.id.begin());
    k.pkey = makeRsaKey(*n, *e, *d, *p, *q);
    k.modulusBytes = n->size();
    if (k.pkey) keys->keys_.push_back(k);
  }
  if (keys->keys_.empty()) return nullptr;
  return keys;
}

RsaSessionKeys::~RsaSessionKeys() {
  for (Key& k : keys_) EVP_PKEY_free(k.pkey);
}

std::optional<std::string> RsaSessionKeys::decrypt(std::string_view message, std::size_t maxSize) const {
  // Session-key packets, then one integrity-protected data packet.
  SecretBytes sessionKey;
  unsigned char symAlgo = 0;
  std::optional<Packet> data;
  while (!message.empty()) {
    auto pkt = readPacket(message);
    if (!pkt) return std::nullopt;
    if (pkt->tag == 10) continue;  // marker
    if (pkt->tag == 3) continue;   // a passphrase session key: not ours
    if (pkt->tag == 18) {
      data = std::move(pkt);
      break;
    }
    if (pkt->tag != 1) return std::nullopt;
    std::string_view b = pkt->body.view();
    if (!sessionKey.empty() || b.size() < 10 || b[0] != 3 || (b[9] != 1 && b[9] != 2)) continue;
    std::string_view mpiIn = b.substr(10);
    auto c = readMpi(mpiIn);
    if (!c) return std::nullopt;
    for (const Key& k : keys_) {
      bool wildcard = b.substr(1, 8) == std::string_view("\0\0\0\0\0\0\0\0", 8);
      if (!wildcard && std::memcmp(b.data() + 1, k.id.data(), 8) != 0) continue;
      if (c->size() > k.modulusBytes) continue;
      std::string padded(k.modulusBytes - c->size(), '\0');
      padded += *c;
      EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
      SecretBytes m(k.modulusBytes);
      std::size_t mlen = m.size();
      bool ok = ctx && EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                EVP_PKEY_decrypt(ctx, m.udata(), &mlen, reinterpret_cast<const unsigned char*>(padded.data()),
                                 padded.size()) == 1;
      EVP_PKEY_CTX_free(ctx);
      ERR_clear_error();
      if (!ok || mlen < 4) continue;
      m.truncate(mlen);
      // Algorithm, key, two-byte sum of the key bytes.
      unsigned sum = 0;
      for (std::size_t i = 1; i + 2 < mlen; ++i) sum += m.udata()[i];
      unsigned want = unsigned(m.udata()[mlen - 2]) << 8 | m.udata()[mlen - 1];
      if ((sum & 0xffff) != want || !cfbCipher(m.udata()[0], mlen - 3)) continue;
      symAlgo = m.udata()[0];
      sessionKey = SecretBytes(m.view().substr(1, mlen - 3));
      break;
    }
  }
  if (sessionKey.empty() || !data || !message.empty()) return std::nullopt;
  std::string_view enc = data->body.view();
  if (enc.empty() || enc[0] != 1) return std::nullopt;
  enc.remove_prefix(1);
  constexpr std::size_t kBlock = 16, kMdc = 22;
  if (enc.size() < kBlock + 2 + kMdc) return std::nullopt;

  // The whole packet is plain CFB from a zero IV (the random prefix included).
  const EVP_CIPHER* cipher = cfbCipher(symAlgo, sessionKey.size());
  SecretBytes plain(enc.size());
  EVP_CIPHER_CTX* cctx = EVP_CIPHER_CTX_new();
  unsigned char iv[kBlock] = {};
  int outLen = 0, finLen = 0;
  bool ok = cctx && EVP_DecryptInit_ex(cctx, cipher, nullptr, sessionKey.udata(), iv) == 1 &&
            EVP_DecryptUpdate(cctx, plain.udata(), &outLen, reinterpret_cast<const unsigned char*>(enc.data()),
                              static_cast<int>(enc.size())) == 1 &&
            EVP_DecryptFinal_ex(cctx, plain.udata() + outLen, &finLen) == 1;
  EVP_CIPHER_CTX_free(cctx);
  ERR_clear_error();
  if (!ok || std::size_t(outLen + finLen) != enc.size()) return std::nullopt;

  // The modification detection code: SHA-1 over everything before its hash.
  const unsigned char* pb = plain.udata();
  std::size_t n = plain.size();
  if (pb[kBlock] != pb[kBlock - 2] || pb[kBlock + 1] != pb[kBlock - 1]) return std::nullopt;
  if (pb[n - kMdc] != 0xD3 || pb[n - kMdc + 1] != 0x14) return std::nullopt;
  constexpr std::size_t kSha1 = 20;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned digestLen = 0;
  if (EVP_Digest(pb, n - kSha1, digest, &digestLen, EVP_sha1(), nullptr) != 1 || digestLen != kSha1 ||
      CRYPTO_memcmp(digest, pb + n - kSha1, kSha1) != 0) {
    return std::nullopt;
  }

  // Inside: one literal packet, optionally in an "uncompressed" compressed
  // packet. Anything else (compression, signatures) is the general reader's.
  std::string_view inner = plain.view().substr(kBlock + 2, n - kBlock - 2 - kMdc);
  auto lit = readPacket(inner);
  if (lit && lit->tag == 8) {
    if (lit->body.empty() || lit->body.view()[0] != 0 || !inner.empty()) return std::nullopt;
    std::string_view nested = lit->body.view().substr(1);
    auto in2 = readPacket(nested);
    if (!in2 || !nested.empty()) return std::nullopt;
    lit = std::move(in2);
  } else if (!inner.empty()) {
    return std::nullopt;
  }
  if (!lit || lit->tag != 11) return std::nullopt;
  std::string_view lb = lit->body.view();
  if (lb.size() < 2) return std::nullopt;
  std::size_t nameLen = static_cast<unsigned char>(lb[1]);
  if (lb.size() < 2 + nameLen + 4) return std::nullopt;
  std::string_view text = lb.substr(2 + nameLen + 4);
  if (text.size() > maxSize) return std::nullopt;
  return std::string(text);
}

}  // namespace zz::vaultcrypto
