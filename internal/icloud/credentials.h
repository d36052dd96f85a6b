#pragma once
// The iCloud CalDAV account: an Apple ID and an app-specific password, kept
// as one entry of the OS credential store and nowhere else.

#include <memory>
#include <string>

#include "base/error.h"
#include "platform/secret_store.h"

namespace zz::icloud {

inline constexpr char kCredentialService[] = "zariva-zedizedu-icloud";
inline constexpr char kCredentialAccount[] = "credentials";

struct Credentials {
  std::string AppleID;      // the HTTP Basic user name
  std::string AppPassword;  // the HTTP Basic password
};

// Where the Service keeps its credentials.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Nothing stored counts as success.
  virtual Result<> Delete() = 0;
  // The credential store's own error (its ErrSecretNotFound with nothing
  // stored), or "failed to unmarshal stored credentials: ..." for a secret
  // that is not the JSON record.
  virtual Result<Credentials> Load() = 0;
  // Replaces what was stored.
  virtual Result<> Save(const Credentials& c) = 0;
};

// The entry kCredentialService / kCredentialAccount, whose secret is the
// JSON object {"AppleID": ..., "AppPassword": ...}.
class KeyringCredentialStore final : public CredentialStore {
 public:
  explicit KeyringCredentialStore(std::shared_ptr<platform::SecretStore> secrets) : secrets_(std::move(secrets)) {}
  Result<> Delete() override;
  Result<Credentials> Load() override;
  Result<> Save(const Credentials& c) override;

 private:
  std::shared_ptr<platform::SecretStore> secrets_;
};

}  // namespace zz::icloud
