/*
 * Passes secret reads, writes and deletes through to the platform's store under one fixed service
 * name, and turns a remote list into JSON.
 */
#include "internal/tasksync/ports.h"

#include "platform/secret_store.h"

namespace zz::tasksync {

KeyringTokenStore::KeyringTokenStore(std::shared_ptr<platform::SecretStore> secrets) : secrets_(std::move(secrets)) {}

Result<> KeyringTokenStore::DeleteSecret(const std::string& account) {
  auto r = secrets_->Delete(kTokenService, account);
  // Makes a repeated delete succeed; other errors still reach the caller, and LoadSecret does
  // report a missing entry.
  if (!r && r.error().Is(platform::ErrSecretNotFound)) return {};
  return r;
}

Result<std::string> KeyringTokenStore::LoadSecret(const std::string& account) {
  return secrets_->Read(kTokenService, account);
}

Result<> KeyringTokenStore::SaveSecret(const std::string& account, const std::string& secret) {
  return secrets_->Write(kTokenService, account, secret);
}

void to_json(Json& j, const RemoteList& l) {
  j = Json{{"id", l.ID}, {"title", l.Title}};
  // Written only when true, so readers must take a missing key as false.
  if (l.IsPrimary) j["isPrimary"] = true;
}

}  // namespace zz::tasksync
