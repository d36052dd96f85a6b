#pragma once
// The local record of every account the maker's gateway was seen to know,
// in account_auth.json, with a bcrypt hash of the last password that worked
// so that sign-in still works without the gateway; the account lock around
// every load-change-save of it; and the rules for what a user types.

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace zz::app {

namespace fs = std::filesystem;

struct persistedAccountRecord {
  std::string email;  // normalised
  std::string fullName;
  std::string passwordHash;  // bcrypt, cost 10; empty: only a pending address
  bool emailVerified = false;
  bool newsletterSubscribed = false;
};

struct persistedAuthStore {
  std::string activeEmail;  // empty: signed out
  std::string pendingVerificationEmail;
  bool newsletterSubscribed = false;
  std::string newsletterEmail;
  std::map<std::string, persistedAccountRecord> accounts;  // by normalised e-mail
};

void to_json(Json& j, const persistedAccountRecord& r);
void to_json(Json& j, const persistedAuthStore& s);

class AccountStore {
 public:
  // configDir holds account_auth.json; it is created 0700 when missing.
  explicit AccountStore(fs::path configDir) : dir_(std::move(configDir)) {}

  fs::path accountAuthPath() const { return dir_ / "account_auth.json"; }

  // The account lock: held from loading the store to saving it, never
  // across a gateway request or a profile read or save (the profile code
  // takes it too). A leaf lock.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mu_); }

  // With the lock held. A missing file is an empty store.
  Result<persistedAuthStore> loadAuthStore() const;
  Result<> saveAuthStore(const persistedAuthStore& s) const;

 private:
  fs::path dir_;
  std::mutex mu_;
};

// Trimmed and lower-cased; one bare address with a "." after its "@".
Result<std::string> normalizeAuthEmail(std::string_view email);
// At least 8 bytes as typed (registration and reset).
Result<> checkNewPassword(std::string_view password);
// Trimmed, exactly 6 bytes; its characters are the gateway's business.
Result<std::string> checkVerificationCode(std::string_view code);

// A bcrypt hash (cost 10) of the password as typed.
Result<std::string> hashPassword(std::string_view password);
bool passwordMatches(std::string_view hash, std::string_view password);

}  // namespace zz::app
