/*
 * Keeps one credential text per service in a secret store, under a fixed account. Reading a
 * missing entry gives the caller's own error, deleting one succeeds, and other store errors pass
 * through.
 */
#include "internal/synchub/connectors/keyring_entry.h"

namespace zz::synchub::connectors {

Result<std::string> KeyringEntry::Read() const {
  auto secret = secrets_->Read(service_, kCredentialAccount);
  if (!secret && secret.error().Is(platform::ErrSecretNotFound)) return Error(notConnected_);
  return secret;
}

Result<> KeyringEntry::Write(const Json& record, const char* marshalOp) const {
  std::string text;
  try {
    // Strict handling throws here, before the store is touched, so an earlier entry survives a
    // refused record.
    text = record.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception&) {
    return Error("a value is not valid UTF-8").Wrap(marshalOp);
  }
  return secrets_->Write(service_, kCredentialAccount, text);
}

Result<> KeyringEntry::Delete() const {
  auto r = secrets_->Delete(service_, kCredentialAccount);
  if (!r && r.error().Is(platform::ErrSecretNotFound)) return {};
  return r;
}

}  // namespace zz::synchub::connectors
