#pragma once
// The OS credential store: one secret per service and account. A missing
// entry is told apart from a store that is locked or cannot be reached, so
// that callers can treat "nothing stored" as an answer and the other two as
// failures. Secrets never appear in the errors.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"

namespace zz::platform {

inline constexpr Sentinel ErrSecretNotFound{"secret not found in the OS keychain"};
// No Secret Service answers (no session bus, or no keychain on it).
inline constexpr Sentinel ErrSecretStoreUnavailable{"the OS keychain is not available"};
// The keychain holding the entry, or the one new entries go to, is locked.
inline constexpr Sentinel ErrSecretStoreLocked{"the OS keychain is locked -- unlock it and try again"};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret, ErrSecretNotFound, or a failure of the store.
  virtual Result<std::string> Read(const std::string& service, const std::string& account) = 0;
  // Stores the secret, replacing an earlier one of the same service and account.
  virtual Result<> Write(const std::string& service, const std::string& account, const std::string& secret) = 0;
  // Removes the entry; ErrSecretNotFound when there was none.
  virtual Result<> Delete(const std::string& service, const std::string& account) = 0;
};

// The Secret Service of the session bus (libsecret): entries are items with
// the attributes "service" and "account" in the default collection.
std::shared_ptr<SecretStore> NewSecretServiceStore();

// An in-memory store for tests. fail, when set, is asked before every
// operation ("read", "write" or "delete") and an error it gives is returned
// with nothing changed.
class MemorySecretStore : public SecretStore {
 public:
  Result<std::string> Read(const std::string& service, const std::string& account) override;
  Result<> Write(const std::string& service, const std::string& account, const std::string& secret) override;
  Result<> Delete(const std::string& service, const std::string& account) override;

  void SetFailure(std::function<std::optional<Error>(const std::string& op, const std::string& account)> fail);
  // Every entry, by (service, account).
  std::map<std::pair<std::string, std::string>, std::string> Entries() const;

 private:
  std::optional<Error> failure(const std::string& op, const std::string& account) const;
  // Guards entries_ and fail_. Leaf lock.
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::function<std::optional<Error>(const std::string&, const std::string&)> fail_;
};

}  // namespace zz::platform
