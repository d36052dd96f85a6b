/*
 * Loads RSA secret keys from binary OpenPGP key packets into OpenSSL handles and decrypts whole
 * messages with them. Key loading fills keys_ once, and decryption only reads that list. A message
 * passes through two stages: an RSA step recovers the session key, then AES in CFB mode opens the
 * data packet. Its hash must match before the inner literal packet is parsed. Key packets that do
 * not fit are skipped, while a message that does not fit ends in nullopt with no partial text.
 */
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

#include "internal/vaultcrypto/packets.h"

namespace zz::vaultcrypto {

namespace {

// Ties the algorithm number to its exact key length, so a pair that disagrees gives nullptr. The
// check on the recovered session key relies on this, and therefore the later lookup with the same
// pair cannot return null.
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
    // A packet that cannot be read ends the scan, but the keys gathered before it are kept.
    if (!pkt) break;
    if (pkt->tag != 5 && pkt->tag != 7) continue;  // secret key, secret subkey
    std::string_view b = pkt->body.view();
    // Version 4, creation time, RSA (encrypt or sign, or encrypt only).
    if (b.size() < 6 || b[0] != 4 || (b[5] != 1 && b[5] != 2)) continue;
    std::string_view rest = b.substr(6);
    auto n = readMpi(rest);
    auto e = n ? readMpi(rest) : std::nullopt;
    if (!e || rest.empty() || rest[0] != 0) continue;  // OpenPGP-protected keys are not for this path
    // The public part runs from the version byte to the end of e. It has to be cut here, while
    // rest still starts right after e; once the next byte is dropped the length would be one too
    // long.
    std::string_view pub = b.substr(0, b.size() - rest.size());
    rest.remove_prefix(1);
    auto d = readMpi(rest);
    auto p = d ? readMpi(rest) : std::nullopt;
    auto q = p ? readMpi(rest) : std::nullopt;
    auto u = q ? readMpi(rest) : std::nullopt;
    // u is read only to prove that the secret part is complete; the key is built from the other
    // five numbers.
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
    // The hash has 20 bytes, so bytes 12 to 19 are its low 64 bits.
    std::copy(fp + 12, fp + 20, k.id.begin());
    k.pkey = makeRsaKey(*n, *e, *d, *p, *q);
    k.modulusBytes = n->size();
    // Key has no destructor, so copying it copies just the pointer and vector growth frees
    // nothing. The list owns the handle from here on, and ~RsaSessionKeys frees it.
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
    // The first session key that checks out wins and later ones are skipped. Ten bytes are the
    // least that hold the version, the 8-byte key id and the algorithm.
    if (!sessionKey.empty() || b.size() < 10 || b[0] != 3 || (b[9] != 1 && b[9] != 2)) continue;
    std::string_view mpiIn = b.substr(10);
    auto c = readMpi(mpiIn);
    if (!c) return std::nullopt;
    for (const Key& k : keys_) {
      // The explicit length 8 matters: without it the view would end at the first zero byte and be
      // empty. A wildcard packet is tried with each key in turn until one yields a valid session
      // key.
      bool wildcard = b.substr(1, 8) == std::string_view("\0\0\0\0\0\0\0\0", 8);
      if (!wildcard && std::memcmp(b.data() + 1, k.id.data(), 8) != 0) continue;
      if (c->size() > k.modulusBytes) continue;
      // An MPI carries no leading zero bytes, so the number can be shorter than the modulus. Zeros
      // on the left restore the full width: 511 bytes for a 512-byte modulus get one.
      std::string padded(k.modulusBytes - c->size(), '\0');
      padded += *c;
      EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
      SecretBytes m(k.modulusBytes);
      std::size_t mlen = m.size();
      bool ok = ctx && EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                EVP_PKEY_decrypt(ctx, m.udata(), &mlen, reinterpret_cast<const unsigned char*>(padded.data()),
                                 padded.size()) == 1;
      EVP_PKEY_CTX_free(ctx);
      // Failed attempts are normal here, so the thread's OpenSSL error queue is emptied before
      // they can show up in an unrelated later call.
      ERR_clear_error();
      if (!ok || mlen < 4) continue;
      m.truncate(mlen);
      // Algorithm, key, two-byte sum of the key bytes.
      unsigned sum = 0;
      // For AES-256 mlen is 1 + 32 + 2 = 35: the sum covers bytes 1 to 32, the stored sum sits in
      // bytes 33 and 34, and mlen - 3 gives the key length 32.
      for (std::size_t i = 1; i + 2 < mlen; ++i) sum += m.udata()[i];
      unsigned want = unsigned(m.udata()[mlen - 2]) << 8 | m.udata()[mlen - 1];
      if ((sum & 0xffff) != want || !cfbCipher(m.udata()[0], mlen - 3)) continue;
      symAlgo = m.udata()[0];
      sessionKey = SecretBytes(m.view().substr(1, mlen - 3));
      break;
    }
  }
  // The loop stops at the data packet, so anything left in message is trailing data and refuses
  // the whole message.
  if (sessionKey.empty() || !data || !message.empty()) return std::nullopt;
  std::string_view enc = data->body.view();
  if (enc.empty() || enc[0] != 1) return std::nullopt;
  enc.remove_prefix(1);
  constexpr std::size_t kBlock = 16, kMdc = 22;
  // At least 16 + 2 + 22 = 40 bytes are needed; this keeps the offsets and subtractions below in
  // range.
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
  // The prefix repeats its last two bytes: 14 and 15 must equal 16 and 17. A wrong session key
  // mostly fails here, before the hash is computed.
  if (pb[kBlock] != pb[kBlock - 2] || pb[kBlock + 1] != pb[kBlock - 1]) return std::nullopt;
  if (pb[n - kMdc] != 0xD3 || pb[n - kMdc + 1] != 0x14) return std::nullopt;
  constexpr std::size_t kSha1 = 20;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned digestLen = 0;
  // The hash also covers the two header bytes checked above. With n = 100 it runs over bytes 0 to
  // 79 and is compared with bytes 80 to 99.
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
  // The cast keeps name lengths above 127 from turning negative. Format byte, length byte, name
  // and a 4-byte date precede the text, so a 5-byte name puts it at offset 11.
  std::size_t nameLen = static_cast<unsigned char>(lb[1]);
  if (lb.size() < 2 + nameLen + 4) return std::nullopt;
  std::string_view text = lb.substr(2 + nameLen + 4);
  if (text.size() > maxSize) return std::nullopt;
  return std::string(text);
}

}  // namespace zz::vaultcrypto
