#pragma once
// Where the CloudKit web-auth token persists: the OS credential store, one
// entry whose secret is the JSON of the StoredToken.

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "platform/secret_store.h"

namespace zz::icloudauth {

inline constexpr const char* kKeyringService = "zariva-zedizedu-icloud-cloudkit";
inline constexpr const char* kKeyringAccount = "web-auth-token";
// Every token the program stores lives this long from its receipt.
inline constexpr std::int64_t kTokenLifetimeSeconds = 1800;

struct StoredToken {
  std::string WebAuthToken;
  std::int64_t ObtainedAt = 0;  // Unix seconds
  std::int64_t ExpiresAt = 0;   // Unix seconds; 0: never expires
};
void to_json(Json& j, const StoredToken& t);

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // Removes the entry; none stored is success.
  virtual Result<> Delete() = 0;
  // The stored token, or the store's own error (platform::ErrSecretNotFound
  // when there is none).
  virtual Result<StoredToken> Load() = 0;
  // Replaces any earlier entry.
  virtual Result<> Save(const StoredToken& t) = 0;
};

class KeyringTokenStore final : public TokenStore {
 public:
  explicit KeyringTokenStore(std::shared_ptr<platform::SecretStore> secrets) : secrets_(std::move(secrets)) {}
  Result<> Delete() override;
  Result<StoredToken> Load() override;
  Result<> Save(const StoredToken& t) override;

 private:
  const std::shared_ptr<platform::SecretStore> secrets_;
};

}  // namespace zz::icloudauth
