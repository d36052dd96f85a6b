/*
 * Wraps RNP to generate an RSA key pair, load armored key blocks, and encrypt and decrypt armored
 * messages. Loading turns a block into a KeyRing whose Impl holds an RNP context, the primary
 * fingerprints and, for private blocks, possibly keys for a separate RSA decryption path.
 * Decryption tries that path first, without the lock, and falls back to the library. Encryption
 * and the library path hold the ring's mutex because they share its context. Library objects live
 * in owning handles, and their declaration order matters: the last declared is destroyed first, so
 * operations go before the inputs, outputs and contexts they use.
 */
#include "internal/vaultcrypto/pgp.h"

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <cstdint>
#include <mutex>

#include "base/text.h"
#include "internal/vaultcrypto/encoding.h"
#include "internal/vaultcrypto/errors.h"
#include "internal/vaultcrypto/packets.h"
#include "internal/vaultcrypto/rsa_session.h"
#include "internal/vaultcrypto/wrap.h"

namespace zz::vaultcrypto {

namespace {

// RNP_SUCCESS is zero, so a test such as "if (rc = call)" enters its branch only on failure.
Error rnpError(std::string_view what, rnp_result_t rc) { return Errorf("{}: {}", what, rnp_result_to_string(rc)); }

// Owning handles for the library's objects.
template <class T, rnp_result_t (*Destroy)(T)>
struct Handle {
  T h = nullptr;
  Handle() = default;
  // A copy would hold the same pointer and destroy it twice.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) Destroy(h);
  }
  // Gives the C API a slot to fill. The old pointer is overwritten without being destroyed, so
  // this is for empty handles only.
  T* out() { return &h; }
  operator T() const { return h; }  // NOLINT: handles pass straight to the C API
};
using Ffi = Handle<rnp_ffi_t, rnp_ffi_destroy>;
using Input = Handle<rnp_input_t, rnp_input_destroy>;
using Output = Handle<rnp_output_t, rnp_output_destroy>;
using KeyHandle = Handle<rnp_key_handle_t, rnp_key_handle_destroy>;
using GenerateOp = Handle<rnp_op_generate_t, rnp_op_generate_destroy>;
using EncryptOp = Handle<rnp_op_encrypt_t, rnp_op_encrypt_destroy>;
using VerifyOp = Handle<rnp_op_verify_t, rnp_op_verify_destroy>;
using IdIterator = Handle<rnp_identifier_iterator_t, rnp_identifier_iterator_destroy>;

struct RnpString {
  char* s = nullptr;
  ~RnpString() { rnp_buffer_destroy(s); }
};

// Never asks anyone for a passphrase: the vault's keys carry no OpenPGP
// protection of their own.
bool noPassword(rnp_ffi_t, void*, rnp_key_handle_t, const char*, char*, size_t) { return false; }

// Returns a raw pointer that the caller owns and must store at once in an Ffi or in KeyRing::Impl,
// or the context leaks.
Result<rnp_ffi_t> newFfi() {
  rnp_ffi_t ffi = nullptr;
  if (rnp_result_t rc = rnp_ffi_create(&ffi, "GPG", "GPG")) return rnpError("failed to create openpgp context", rc);
  rnp_ffi_set_pass_provider(ffi, noPassword, nullptr);
  return ffi;
}

// Zero bytes together with true tells the library the input has ended; returning false would
// report a read error.
bool readNothing(void*, void*, size_t, size_t* read) {
  *read = 0;
  return true;
}
void closeNothing(void*) {}

// The caller owns the returned input. For non-empty text the final false asks for no copy, so the
// input only borrows the bytes and they must outlive it.
Result<rnp_input_t> inputFrom(std::string_view bytes) {
  rnp_input_t in = nullptr;
  if (bytes.empty()) {
    // A memory input refuses zero bytes; the empty text is a valid message.
    if (rnp_result_t rc = rnp_input_from_callback(&in, readNothing, closeNothing, nullptr)) {
      return rnpError("failed to read input", rc);
    }
    return in;
  }
  auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (rnp_result_t rc = rnp_input_from_memory(&in, p, bytes.size(), false)) return rnpError("failed to read input", rc);
  return in;
}

// Takes the bytes of a memory output, wiping the library's copy. Armor is
// written with plain line feeds (the library writes CR LF).
template <class Out>
Result<Out> takeOutput(rnp_output_t out, bool armor) {
  uint8_t* buf = nullptr;
  size_t len = 0;
  // The library's own buffer (no copy); it is freed with the output.
  if (rnp_result_t rc = rnp_output_memory_get_buf(out, &buf, &len, false)) {
    if (rc == RNP_ERROR_BAD_PARAMETERS && !buf) return Out(std::string_view());  // nothing written
    return rnpError("failed to read output", rc);
  }
  if (!buf || !len) return Out(std::string_view());
  if (armor) {
    // Drops each CR that stands before an LF, in place: w never passes i, so no unread byte is
    // overwritten. "a\r\nb\r\n" (6 bytes) becomes "a\nb\n" with w = 4. A CR without a following LF
    // is kept.
    size_t w = 0;
    for (size_t i = 0; i < len; ++i) {
      if (buf[i] == '\r' && i + 1 < len && buf[i + 1] == '\n') continue;
      buf[w++] = buf[i];
    }
    // The bytes behind the new end are stale leftovers. They must be cleared before len shrinks,
    // since the later wipe covers only the new length.
    rnp_buffer_clear(buf + w, len - w);
    len = w;
  }
  Out result(std::string_view(reinterpret_cast<const char*>(buf), len));
  // Comes after the copy into result, which would otherwise receive wiped bytes.
  rnp_buffer_clear(buf, len);
  return result;
}

// Both views point into the text given to findArmor, so that text must outlive the block.
struct ArmorBlock {
  std::string_view type;  // between "-----BEGIN " and the closing "-----"
  std::string_view text;  // from the BEGIN line to the end
};

// Finds the first armor header line; text in front of it is skipped.
Result<ArmorBlock> findArmor(std::string_view s) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  std::size_t pos = 0;
  // When the text ends in a line feed, pos reaches s.size(); substr is still valid there, yields
  // an empty line, and the loop then breaks.
  while (pos <= s.size()) {
    std::size_t eol = s.find('\n', pos);
    std::string_view line = s.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // The size test keeps prefix and suffix from overlapping, so the subtraction below cannot
    // wrap. For "-----BEGIN PGP MESSAGE-----" the type has 27 - 11 - 5 = 11 characters: "PGP
    // MESSAGE".
    if (base::HasPrefix(line, kBegin) && line.size() >= kBegin.size() + 5 && base::HasSuffix(line, "-----")) {
      return ArmorBlock{line.substr(kBegin.size(), line.size() - kBegin.size() - 5), s.substr(pos)};
    }
    if (eol == std::string_view::npos) break;
    pos = eol + 1;
  }
  return Error("failed to decode armor: no armored data found");
}

}  // namespace

struct KeyRing::Impl {
  rnp_ffi_t ffi = nullptr;
  // In the order the key iterator reports them; keyFingerprint takes the first, and
  // encryptToKeyRing adds each one as a recipient.
  std::vector<std::string> primaries;
  bool secret = false;
  // The RSA secret keys prepared for the fast path; read-only once built.
  std::unique_ptr<RsaSessionKeys> session;
  // Guards every call into ffi; a leaf lock (nothing is locked inside it).
  std::mutex mu;
  ~Impl() {
    if (ffi) rnp_ffi_destroy(ffi);
  }
};

KeyRing::KeyRing(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
KeyRing::~KeyRing() = default;
const std::vector<std::string>& KeyRing::primaryFingerprints() const { return impl_->primaries; }
bool KeyRing::hasSecretKeys() const { return impl_->secret; }

bool hasEncryptedPrefix(std::string_view bytes) { return base::HasPrefix(bytes, kArmorMessageHeader); }

namespace {

Result<KeyRingPtr> loadRing(std::string_view armored, std::string_view wantType, bool secret) {
  ArmorBlock block = TRY(findArmor(armored));
  // Tested before anything is decoded, so a block of the wrong kind gets this error even when its
  // body is damaged.
  if (block.type != wantType) {
    return Error(secret ? "invalid private key block type" : "invalid public key block type");
  }
  // The decoded packets feed the RSA session below, while RNP reads the armored text itself. A
  // block that decodeArmor rejects never reaches RNP.
  SecretBytes packets = TRY(decodeArmor(block.text));
  auto impl = std::make_unique<KeyRing::Impl>();
  impl->ffi = TRY(newFfi());
  Input in;
  in.h = TRY(inputFrom(block.text));
  uint32_t flags = RNP_LOAD_SAVE_PUBLIC_KEYS | (secret ? RNP_LOAD_SAVE_SECRET_KEYS : 0);
  if (rnp_result_t rc = rnp_load_keys(impl->ffi, "GPG", in, flags)) return rnpError("failed to read key ring", rc);

  IdIterator it;
  if (rnp_result_t rc = rnp_identifier_iterator_create(impl->ffi, it.out(), "fingerprint")) {
    return rnpError("failed to list keys", rc);
  }
  const char* id = nullptr;
  while (rnp_identifier_iterator_next(it, &id) == RNP_SUCCESS && id) {
    KeyHandle key;
    if (rnp_locate_key(impl->ffi, "fingerprint", id, key.out()) || !key.h) continue;
    bool primary = false, haveSecret = false;
    rnp_key_is_primary(key, &primary);
    rnp_key_have_secret(key, &haveSecret);
    // The iterator reports subkeys too; only primaries are recorded, but a secret part in either
    // kind marks the ring as secret.
    if (primary) impl->primaries.emplace_back(id);
    impl->secret = impl->secret || haveSecret;
  }
  // The block's label is no proof of its content, so the keys actually loaded decide.
  if (secret && !impl->secret) return Error("private key block holds no secret keys");
  // May be null, in which case decryptWithEntities goes straight to the library.
  if (secret) impl->session = RsaSessionKeys::fromKeyPackets(packets.view());
  return std::make_shared<const KeyRing>(std::move(impl));
}

// On success *out holds the serialized key. It can also be set when the export fails, so the
// caller passes the slot of an Output handle, which frees it in both cases.
Result<> exportKey(rnp_key_handle_t key, uint32_t flags, rnp_output_t* out) {
  if (rnp_result_t rc = rnp_output_to_memory(out, 0)) return rnpError("failed to create output", rc);
  if (rnp_result_t rc = rnp_key_export(key, *out, flags | RNP_KEY_EXPORT_SUBKEYS)) {
    return rnpError("failed to export key", rc);
  }
  return {};
}

// The generated key in a context of its own, its user-id certification
// issued anew with the key's features (the library writes none); the
// primary key's handle there.
Result<> reissueWithFeatures(rnp_key_handle_t generated, Ffi& into, KeyHandle& primary) {
  // The key makes a round trip: export as secret packets, rewrite the certification, load into a
  // fresh context, and find it again by fingerprint. The inner scope frees the export buffer as
  // soon as its bytes are taken.
  SecretBytes block;
  {
    Output out;
    TRY(exportKey(generated, RNP_KEY_EXPORT_SECRET, out.out()));
    block = TRY(takeOutput<SecretBytes>(out, false));
  }
  SecretBytes reissued = TRY(withFeaturesSubpacket(block.view()));
  RnpString fp;
  // The fingerprint is computed from the public key packet alone, so changing the user id's
  // certification leaves it the same and it can find the reissued key.
  if (rnp_result_t rc = rnp_key_get_fprint(generated, &fp.s)) return rnpError("failed to read the key", rc);
  // A new context holds nothing but the rewritten key, so the first certification cannot be merged
  // into it.
  into.h = TRY(newFfi());
  Input in;
  in.h = TRY(inputFrom(reissued.view()));
  if (rnp_result_t rc = rnp_load_keys(into, "GPG", in, RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS)) {
    return rnpError("failed to read the key back", rc);
  }
  if (rnp_result_t rc = rnp_locate_key(into, "fingerprint", fp.s, primary.out()); rc || !primary.h) {
    return Error("failed to read the key back");
  }
  return {};
}

}  // namespace

Result<ArmoredKeyPair> generateArmoredKeyPair(const UserId& uid) {
  // Declared before the key handles, so the context is destroyed after them.
  Ffi ffi;
  ffi.h = TRY_WRAP("failed to create pgp entity", newFfi());
  // Empty parts vanish with their brackets: name "A", no comment and email "a@b" give "A <a@b>".
  std::string userId = uid.name;
  if (!uid.comment.empty()) userId += " (" + uid.comment + ")";
  if (!uid.email.empty()) userId += " <" + uid.email + ">";

  KeyHandle primary;
  {
    GenerateOp op;
    // The first failure stays in rc and skips the remaining calls, so one check at the end reports
    // the call that failed.
    rnp_result_t rc = rnp_op_generate_create(op.out(), ffi, "RSA");
    if (!rc) rc = rnp_op_generate_set_bits(op, 4096);
    if (!rc) rc = rnp_op_generate_set_userid(op, userId.c_str());
    // The library's default is a two-year expiry, after which notes could no
    // longer be encrypted to the vault key.
    if (!rc) rc = rnp_op_generate_set_expiration(op, 0);
    if (!rc) rc = rnp_op_generate_add_usage(op, "certify");
    if (!rc) rc = rnp_op_generate_add_usage(op, "sign");
    if (!rc) rc = rnp_op_generate_execute(op);
    if (!rc) rc = rnp_op_generate_get_key(op, primary.out());
    if (rc) return rnpError("failed to generate primary key", rc).Wrap("failed to create pgp entity");
  }
  {
    GenerateOp op;
    KeyHandle sub;
    // Needs the finished primary key, which is why it runs second and in the same context.
    rnp_result_t rc = rnp_op_generate_subkey_create(op.out(), ffi, primary, "RSA");
    if (!rc) rc = rnp_op_generate_set_bits(op, 4096);
    if (!rc) rc = rnp_op_generate_set_expiration(op, 0);
    if (!rc) rc = rnp_op_generate_add_usage(op, "encrypt");
    if (!rc) rc = rnp_op_generate_execute(op);
    if (!rc) rc = rnp_op_generate_get_key(op, sub.out());
    if (rc) return rnpError("failed to generate encryption subkey", rc).Wrap("failed to create pgp entity");
  }

  // The exports below use the key in this second context, not the one generated above, so both
  // halves carry the reissued certification.
  Ffi featured;
  KeyHandle key;
  TRY_WRAP("failed to create pgp entity", reissueWithFeatures(primary, featured, key));
  ArmoredKeyPair pair;
  {
    Output out;
    TRY_WRAP("failed to serialize private key",
             exportKey(key, RNP_KEY_EXPORT_SECRET | RNP_KEY_EXPORT_ARMORED, out.out()));
    pair.privateKey = TRY_WRAP("failed to finalize private key armor", takeOutput<SecretBytes>(out, true));
  }
  {
    Output out;
    TRY_WRAP("failed to serialize public key",
             exportKey(key, RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_ARMORED, out.out()));
    pair.publicKey = TRY_WRAP("failed to finalize public key armor", takeOutput<std::string>(out, true));
  }
  return pair;
}

Result<KeyRingPtr> parsePrivateKeyArmor(std::string_view armored) {
  return loadRing(armored, "PGP PRIVATE KEY BLOCK", true);
}

Result<KeyRingPtr> parsePublicKeyArmor(std::string_view armored) {
  return loadRing(armored, "PGP PUBLIC KEY BLOCK", false);
}

Result<std::string> keyFingerprint(const KeyRingPtr& ring) {
  if (!ring || ring->primaryFingerprints().empty()) return Error("key ring contains no keys");
  // RNP lists fingerprints in upper case; callers get lower case.
  return base::AsciiLower(ring->primaryFingerprints().front());
}

Result<std::string> encryptToKeyRing(const KeyRing& ring, std::string_view plain) {
  if (plain.size() > kMaxDecryptedSize) return ErrTooLargeToEncrypt;
  KeyRing::Impl& r = ring.impl();
  // Taken before any handle exists and so released after all of them are destroyed, which keeps
  // their clean-up under the lock too.
  std::lock_guard lock(r.mu);
  if (r.primaries.empty()) return Error("key ring contains no keys");
  Input in;
  in.h = TRY(inputFrom(plain));
  Output out;
  if (rnp_result_t rc = rnp_output_to_memory(out.out(), 0)) return rnpError("failed to create output", rc);
  EncryptOp op;
  if (rnp_result_t rc = rnp_op_encrypt_create(op.out(), r.ffi, in, out)) {
    return rnpError("failed to start encryption", rc);
  }
  // Each primary becomes a recipient, so the holder of any one of these entities can read the
  // message. One failing recipient fails the whole call rather than being skipped.
  for (const std::string& fp : r.primaries) {
    KeyHandle key;
    if (rnp_result_t rc = rnp_locate_key(r.ffi, "fingerprint", fp.c_str(), key.out())) {
      return rnpError("failed to find recipient key", rc);
    }
    // The library picks the entity's encryption-capable subkey.
    if (rnp_result_t rc = rnp_op_encrypt_add_recipient(op, key)) return rnpError("failed to add recipient", rc);
  }
  rnp_op_encrypt_set_armor(op, true);
  if (rnp_result_t rc = rnp_op_encrypt_execute(op)) {
    return rnpError("openpgp", rc).Wrap("failed to finalize encrypted message");
  }
  return TRY_WRAP("failed to finalize message armor", takeOutput<std::string>(out, true));
}

Result<std::string> EncryptMessage(const fs::path& publicKeyFile, std::string_view plain) {
  if (plain.size() > kMaxDecryptedSize) return ErrTooLargeToEncrypt;  // before the key is read
  SecretBytes armored = TRY(readSecretFile(publicKeyFile));
  KeyRingPtr ring = TRY(parsePublicKeyArmor(armored.view()));
  return encryptToKeyRing(*ring, plain);
}

Result<std::string> decryptWithEntities(const KeyRingPtr& ring, std::string_view armored) {
  if (!ring) return Error("key ring contains no keys");
  ArmorBlock block = TRY(findArmor(armored));
  SecretBytes binary = TRY(decodeArmor(block.text));
  KeyRing::Impl& r = ring->impl();
  // An empty result, whatever its cause, is not an error here: the library gets the same bytes and
  // decides the outcome and the error text. No lock is needed because the session is not changed
  // after loading.
  if (r.session) {
    if (auto plain = r.session->decrypt(binary.view(), kMaxDecryptedSize)) return std::move(*plain);
  }
  std::lock_guard lock(r.mu);
  Input in;
  in.h = TRY(inputFrom(binary.view()));
  Output out;
  // The second argument limits how much the output may hold, so a message that expands past it
  // fails in execute. Elsewhere 0 means no limit.
  if (rnp_result_t rc = rnp_output_to_memory(out.out(), kMaxDecryptedSize)) {
    return rnpError("failed to create output", rc);
  }
  VerifyOp op;
  if (rnp_result_t rc = rnp_op_verify_create(op.out(), r.ffi, in, out)) {
    return rnpError("failed to read openpgp message", rc);
  }
  rnp_op_verify_set_flags(op, RNP_VERIFY_IGNORE_SIGS_ON_DECRYPT);
  // The result is kept, not returned at once, because output written before a failure still has to
  // be wiped.
  rnp_result_t rc = rnp_op_verify_execute(op);
  char* mode = nullptr;
  bool valid = false;
  rnp_result_t prc = rnp_op_verify_get_protection_info(op, &mode, nullptr, &valid);
  // Takes ownership of the string RNP allocated, so each return below frees it.
  RnpString modeText{mode};
  auto discard = [&] {
    // Whatever was written before a failure may be plain text: wipe it.
    uint8_t* buf = nullptr;
    size_t len = 0;
    if (rnp_output_memory_get_buf(out, &buf, &len, false) == RNP_SUCCESS && buf) rnp_buffer_clear(buf, len);
  };
  if (rc) {
    discard();
    return rnpError("failed to decrypt message", rc);
  }
  // Accepts only what is positively reported as protected; a failed query or a missing mode counts
  // as unprotected. "none" means the message was not encrypted at all, "cfb" that it was encrypted
  // without an integrity check.
  if (prc || !valid || !mode || std::string_view(mode) == "none" || std::string_view(mode) == "cfb") {
    discard();
    return Error("failed to decrypt message: the message is not integrity protected");
  }
  // Armor handling is off, so CR LF pairs in the plain text survive unchanged.
  return takeOutput<std::string>(out, false);
}

}  // namespace zz::vaultcrypto
