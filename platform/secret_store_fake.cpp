/*
 * Keeps secrets in a map keyed by service and account, with each public operation holding one
 * mutex from start to end. Reads, writes and deletes consult the failure hook before touching the
 * map.
 */
#include "platform/secret_store.h"

namespace zz::platform {

// Call with mu_ held. The hook runs under that lock, which is not recursive, so it must not call
// back into the store.
std::optional<Error> MemorySecretStore::failure(const std::string& op, const std::string& account) const {
  if (!fail_) return std::nullopt;
  return fail_(op, account);
}

Result<std::string> MemorySecretStore::Read(const std::string& service, const std::string& account) {
  std::lock_guard lk(mu_);
  if (auto e = failure("read", account)) return *e;
  auto it = entries_.find({service, account});
  if (it == entries_.end()) return Error(ErrSecretNotFound);
  return it->second;
}

Result<> MemorySecretStore::Write(const std::string& service, const std::string& account, const std::string& secret) {
  std::lock_guard lk(mu_);
  if (auto e = failure("write", account)) return *e;
  entries_[{service, account}] = secret;
  return {};
}

Result<> MemorySecretStore::Delete(const std::string& service, const std::string& account) {
  std::lock_guard lk(mu_);
  if (auto e = failure("delete", account)) return *e;
  if (entries_.erase({service, account}) == 0) return Error(ErrSecretNotFound);
  return {};
}

void MemorySecretStore::SetFailure(
    std::function<std::optional<Error>(const std::string& op, const std::string& account)> fail) {
  std::lock_guard lk(mu_);
  // An empty function turns failure injection off again.
  fail_ = std::move(fail);
}

std::map<std::pair<std::string, std::string>, std::string> MemorySecretStore::Entries() const {
  // The copy is made under the lock, so the caller gets a consistent snapshot.
  std::lock_guard lk(mu_);
  return entries_;
}

}  // namespace zz::platform
