/*
 * Moves the account store between its file and memory, checks typed addresses, passwords and
 * codes, and hashes and compares passwords with crypt. Loading parses the file and hands the JSON
 * to decodeStore, which fills a fresh store and stops at the first value of the wrong type; saving
 * goes back through the two to_json functions. Neither step takes the mutex, so a caller holds
 * lock() from the load to the save. Failures come back as Result errors, except in
 * passwordMatches, which answers false.
 */
#include "internal/app/account/account_store.h"

#include <crypt.h>

#include <cstring>

#include "base/digest.h"
#include "base/fs.h"
#include "base/mail.h"
#include "base/text.h"

namespace zz::app {

namespace {

constexpr std::size_t kMinPassword = 8;
// bcrypt reads no further; a longer password would match any that shares
// its first 72 bytes.
constexpr std::size_t kMaxPassword = 72;

// A missing key and a null both read as the empty string, so a file without the key still loads; a
// number or an object there is an error that names the key.
Result<std::string> text(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Errorf("{} must be a string", key);
  return it->get<std::string>();
}

Result<bool> flag(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return false;
  if (!it->is_boolean()) return Errorf("{} must be true or false", key);
  return it->get<bool>();
}

// Keys not read here are dropped, and the next save writes the file without them. The map key is
// taken as the file has it and is not compared with the record's own email.
Result<persistedAuthStore> decodeStore(const Json& j) {
  if (!j.is_object()) return Error("the file must hold a JSON object");
  persistedAuthStore s;
  s.activeEmail = TRY(text(j, "activeEmail"));
  s.pendingVerificationEmail = TRY(text(j, "pendingVerificationEmail"));
  s.newsletterSubscribed = TRY(flag(j, "newsletterSubscribed"));
  s.newsletterEmail = TRY(text(j, "newsletterEmail"));
  auto accounts = j.find("accounts");
  if (accounts == j.end() || accounts->is_null()) return s;
  if (!accounts->is_object()) return Error("accounts must be an object");
  for (const auto& [key, v] : accounts->items()) {
    if (!v.is_object()) return Errorf("the account {} must be an object", base::Quote(key));
    persistedAccountRecord r;
    r.email = TRY(text(v, "email"));
    r.fullName = TRY(text(v, "fullName"));
    r.passwordHash = TRY(text(v, "passwordHash"));
    r.emailVerified = TRY(flag(v, "emailVerified"));
    r.newsletterSubscribed = TRY(flag(v, "newsletterSubscribed"));
    s.accounts[key] = std::move(r);
  }
  return s;
}

}  // namespace

void to_json(Json& j, const persistedAccountRecord& r) {
  j = Json{{"email", r.email},
           {"fullName", r.fullName},
           {"passwordHash", r.passwordHash},
           {"emailVerified", r.emailVerified},
           {"newsletterSubscribed", r.newsletterSubscribed}};
}

void to_json(Json& j, const persistedAuthStore& s) {
  Json accounts = Json::object();
  for (const auto& [k, r] : s.accounts) accounts[k] = r;
  j = Json{{"activeEmail", s.activeEmail},
           {"pendingVerificationEmail", s.pendingVerificationEmail},
           {"newsletterSubscribed", s.newsletterSubscribed},
           {"newsletterEmail", s.newsletterEmail},
           {"accounts", accounts}};
}

Result<persistedAuthStore> AccountStore::loadAuthStore() const {
  auto raw = base::readWholeFile(accountAuthPath());
  // Only a missing file counts as an empty store. A read or parse failure must reach the caller:
  // carrying on with an empty store would overwrite the existing records at the next save.
  if (!raw) {
    if (base::isNotExist(raw.error())) return persistedAuthStore{};
    return raw.error();
  }
  auto doc = ParseJson(*raw);
  if (!doc) return doc.error().Wrap("invalid account auth file");
  auto s = decodeStore(*doc);
  if (!s) return s.error().Wrap("invalid account auth file");
  return s;
}

Result<> AccountStore::saveAuthStore(const persistedAuthStore& s) const {
  TRY(base::EnsurePrivateDir(dir_));
  return base::atomicWriteFile(accountAuthPath(), DumpJson(Json(s)), 0600);
}

Result<std::string> normalizeAuthEmail(std::string_view raw) {
  std::string email = base::ToLower(base::TrimSpace(raw));
  if (email.empty()) return Error("email is required");
  const std::size_t at = email.find('@');
  // The searches start after the first "@": in "ada@example" that is index 3, and no "." follows
  // from index 4 on, so the address is refused. A second "@" is refused as well.
  const bool ok = base::IsBareAddress(email) && at != std::string::npos &&
                  email.find('@', at + 1) == std::string::npos && email.find('.', at + 1) != std::string::npos;
  if (!ok) return Error("please enter a valid email address");
  return email;
}

Result<> checkNewPassword(std::string_view password) {
  if (password.size() < kMinPassword) return Errorf("password must be at least {} characters", kMinPassword);
  return {};
}

Result<std::string> checkVerificationCode(std::string_view raw) {
  std::string code(base::TrimSpace(raw));
  if (code.size() != 6) return Error("verification code must be 6 digits");
  return code;
}

Result<std::string> hashPassword(std::string_view password) {
  if (password.size() > kMaxPassword) {
    return Errorf("failed to secure password: bcrypt: password length exceeds {} bytes", kMaxPassword);
  }
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // With no random bytes passed in, the library draws the salt itself, so hashing one password
  // twice gives two different strings. Compare through passwordMatches, not by equality of hashes.
  if (!crypt_gensalt_rn("$2b$", 10, nullptr, 0, setting, sizeof setting)) {
    return Errorf("failed to secure password: {}", std::strerror(errno));
  }
  crypt_data data{};
  const std::string pw(password);
  const char* hash = crypt_r(pw.c_str(), setting, &data);
  // A bad setting gives a token beginning with "*" rather than null.
  if (!hash || hash[0] == '*') return Error("failed to secure password: the hashing setting was refused");
  // The hash points into data, so it has to be copied out before data is wiped.
  std::string out(hash);
  explicit_bzero(&data, sizeof data);
  return out;
}

bool passwordMatches(std::string_view hash, std::string_view password) {
  if (hash.empty() || password.size() > kMaxPassword) return false;
  crypt_data data{};
  const std::string pw(password), stored(hash);
  // The stored hash serves as the setting: crypt_r reads the salt and the cost from its front, so
  // a hash made at another cost can still be checked.
  const char* got = crypt_r(pw.c_str(), stored.c_str(), &data);
  const bool same = got && got[0] != '*' && base::ConstantTimeEqual(got, stored);
  explicit_bzero(&data, sizeof data);
  return same;
}

}  // namespace zz::app
