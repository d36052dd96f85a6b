#include "internal/vaultcrypto/wrap.h"

#include <argon2.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <system_error>

#include "base/digest.h"
#include "base/json.h"
#include "internal/vaultcrypto/encoding.h"
#include "internal/vaultcrypto/errors.h"
#include "internal/vaultcrypto/keys.h"

namespace zz::vaultcrypto {

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

Error corrupt(std::string_view why) { return Errorf("corrupt wrapped private key file: {}", why); }

Error opensslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  char buf[256] = "unknown error";
  if (code) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return Errorf("{}: {}", what, buf);
}

Result<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return opensslError("random source");
  }
  return out;
}

struct CipherCtx {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(c); }
};

Result<std::string> sealGcm(const SecretBytes& key, std::string_view nonce, std::string_view plain) {
  CipherCtx ctx;
  if (!ctx.c) return opensslError("failed to create cipher");
  auto* n = reinterpret_cast<const unsigned char*>(nonce.data());
  if (EVP_EncryptInit_ex(ctx.c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.c, nullptr, nullptr, key.udata(), n) != 1) {
    return opensslError("failed to set up AES-256-GCM");
  }
  std::string out(plain.size() + kTagSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, fin = 0;
  if (EVP_EncryptUpdate(ctx.c, o, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.c, o + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_GET_TAG, kTagSize, o + len + fin) != 1) {
    return opensslError("failed to seal");
  }
  return out;
}

// Opens a seal; false when the tag does not match (or anything else fails).
bool openGcm(const SecretBytes& key, std::string_view nonce, std::string_view sealed, SecretBytes& plain) {
  if (sealed.size() < kTagSize) return false;
  CipherCtx ctx;
  if (!ctx.c) return false;
  std::size_t n = sealed.size() - kTagSize;
  auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  plain = SecretBytes(n);
  int len = 0, fin = 0;
  bool ok = EVP_DecryptInit_ex(ctx.c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.c, nullptr, nullptr, key.udata(),
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_DecryptUpdate(ctx.c, plain.udata(), &len, in, static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_SET_TAG, kTagSize, const_cast<unsigned char*>(in + n)) == 1 &&
            EVP_DecryptFinal_ex(ctx.c, plain.udata() + len, &fin) == 1;
  ERR_clear_error();
  if (!ok) plain.clear();
  return ok;
}

template <class T>
Result<T> readUint(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return T{0};
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
    return Errorf("json: cannot read {} as an unsigned integer", key);
  }
  std::uint64_t v = it->get<std::uint64_t>();
  if (v > std::numeric_limits<T>::max()) return Errorf("json: {} is out of range", key);
  return static_cast<T>(v);
}

Result<std::string> readBytes(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Errorf("json: cannot read {} as Base64 text", key);
  return TRY_WRAP(key, base::Base64Decode(it->get_ref<const std::string&>()));
}

}  // namespace

std::string encodeEnvelope(const wrappedKeyEnvelope& env) {
  Json j = Json::object();
  j["salt"] = base::Base64Encode(env.Salt);
  j["nonce"] = base::Base64Encode(env.Nonce);
  j["ciphertext"] = base::Base64Encode(env.Ciphertext);
  if (env.KDFTime) j["kdfTime"] = env.KDFTime;
  if (env.KDFMemoryKB) j["kdfMemoryKb"] = env.KDFMemoryKB;
  if (env.KDFThreads) j["kdfThreads"] = env.KDFThreads;
  return DumpJson(j);
}

Result<wrappedKeyEnvelope> decodeEnvelope(std::string_view json) {
  Json j = TRY(ParseJson(json));
  if (!j.is_object()) return Error("json: the envelope is not an object");
  wrappedKeyEnvelope env;
  env.Salt = TRY(readBytes(j, "salt"));
  env.Nonce = TRY(readBytes(j, "nonce"));
  env.Ciphertext = TRY(readBytes(j, "ciphertext"));
  env.KDFTime = TRY(readUint<std::uint32_t>(j, "kdfTime"));
  env.KDFMemoryKB = TRY(readUint<std::uint32_t>(j, "kdfMemoryKb"));
  env.KDFThreads = TRY(readUint<std::uint8_t>(j, "kdfThreads"));
  return env;
}

Result<KdfParams> kdfParams(const wrappedKeyEnvelope& env) {
  int recorded = (env.KDFTime != 0) + (env.KDFMemoryKB != 0) + (env.KDFThreads != 0);
  if (recorded == 0) return kLegacyKdf;
  if (recorded != 3) return corrupt("it records only some of its key-derivation parameters");
  KdfParams p{env.KDFTime, env.KDFMemoryKB, env.KDFThreads};
  if (p.time > kMaxKdfTime || p.memoryKiB < kMinKdfMemoryKiB || p.memoryKiB > kMaxKdfMemoryKiB ||
      p.threads > kMaxKdfThreads) {
    return corrupt("key-derivation parameters out of range");
  }
  return p;
}

Result<SecretBytes> argon2id(std::string_view passphrase, std::string_view salt, KdfParams p, std::size_t outLen,
                             std::string_view secret, std::string_view ad) {
  SecretBytes out(outLen);
  // The library takes non-const pointers but only reads these inputs (no
  // clear-password or clear-secret flag is set).
  auto mut = [](std::string_view s) { return reinterpret_cast<uint8_t*>(const_cast<char*>(s.data())); };
  argon2_context ctx{};
  ctx.out = out.udata();
  ctx.outlen = static_cast<uint32_t>(outLen);
  ctx.pwd = mut(passphrase);
  ctx.pwdlen = static_cast<uint32_t>(passphrase.size());
  ctx.salt = mut(salt);
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  ctx.secret = secret.empty() ? nullptr : mut(secret);
  ctx.secretlen = static_cast<uint32_t>(secret.size());
  ctx.ad = ad.empty() ? nullptr : mut(ad);
  ctx.adlen = static_cast<uint32_t>(ad.size());
  ctx.t_cost = p.time;
  ctx.m_cost = p.memoryKiB;
  ctx.lanes = p.threads;
  ctx.threads = p.threads;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  if (int rc = argon2_ctx(&ctx, Argon2_id); rc != ARGON2_OK) {
    return Errorf("argon2id: {}", argon2_error_message(rc));
  }
  return out;
}

Result<std::string> wrapPrivateKeyWith(std::string_view armoredPrivateKey, std::string_view passphrase, KdfParams p,
                                       bool record) {
  wrappedKeyEnvelope env;
  env.Salt = TRY_WRAP("failed to generate salt", randomBytes(kMinSaltSize));
  SecretBytes key = TRY(argon2id(passphrase, env.Salt, p, kKeySize));
  env.Nonce = TRY_WRAP("failed to generate nonce", randomBytes(kNonceSize));
  env.Ciphertext = TRY(sealGcm(key, env.Nonce, armoredPrivateKey));
  if (record) {
    env.KDFTime = p.time;
    env.KDFMemoryKB = p.memoryKiB;
    env.KDFThreads = p.threads;
  }
  return std::string(wrappedKeyMarker) + encodeEnvelope(env);
}

Result<std::string> wrapPrivateKey(std::string_view armoredPrivateKey, std::string_view passphrase) {
  return wrapPrivateKeyWith(armoredPrivateKey, passphrase, kWrapKdf, true);
}

Result<SecretBytes> unwrapKeyBytes(std::string_view content, std::string_view passphrase) {
  std::string_view json = content.size() >= wrappedKeyMarker.size() ? content.substr(wrappedKeyMarker.size()) : "";
  auto env = decodeEnvelope(json);
  if (!env) return corrupt(env.error().Message());
  KdfParams p = TRY(kdfParams(*env));
  if (env->Salt.size() < kMinSaltSize || env->Salt.size() > kMaxSaltSize) return corrupt("bad salt length");
  if (env->Nonce.size() != kNonceSize) return corrupt("bad nonce length");
  SecretBytes key = TRY(argon2id(passphrase, env->Salt, p, kKeySize));
  SecretBytes plain;
  if (!openGcm(key, env->Nonce, env->Ciphertext, plain)) return ErrIncorrectPassphrase;
  return plain;
}

Result<SecretBytes> readSecretFile(const fs::path& file) {
  auto fail = [&](std::string_view op) {
    std::error_code ec(errno, std::generic_category());
    return Errorf("{} {}: {}", op, file.string(), ec.message()).WithDetail(ec);
  };
  auto opened = openKeyFile(file);
  if (!opened) {
    const base::SysErrno* e = opened.error().As<base::SysErrno>();
    errno = e ? e->code : EIO;
    return fail("open");
  }
  const int fd = opened->get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("stat");
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return fail("read");
  }
  // A pipe or a device is never read, and no key file comes near the cap.
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return fail("read");
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxKeyFileBytes) {
    errno = EFBIG;
    return fail("read");
  }
  // Grows past the reported size if the file grew meanwhile.
  SecretBytes buf(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == buf.size()) {
      SecretBytes bigger(buf.size() * 2);
      std::copy(buf.data(), buf.data() + got, bigger.data());
      buf = std::move(bigger);
    }
    if (got > kMaxKeyFileBytes) {
      errno = EFBIG;
      return fail("read");
    }
    ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read");
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  buf.truncate(got);
  return buf;
}

Result<SecretBytes> unwrapRawPrivateKey(const fs::path& file, std::string_view passphrase, bool* wrapped) {
  if (wrapped) *wrapped = false;
  SecretBytes content = TRY(readSecretFile(file));
  if (content.view().substr(0, wrappedKeyMarker.size()) == wrappedKeyMarker) {
    if (wrapped) *wrapped = true;
    return unwrapKeyBytes(content.view(), passphrase);
  }
  return content;
}

Result<KeyRingPtr> unwrapPrivateKey(const fs::path& file, std::string_view passphrase) {
  SecretBytes armored = TRY(unwrapRawPrivateKey(file, passphrase, nullptr));
  return parsePrivateKeyArmor(armored.view());
}

}  // namespace zz::vaultcrypto
