#pragma once
// Bearer tokens of MCP servers. They live only in the OS credential store:
// one entry per server, plus an index of the ids that have one, so that all
// can be removed without knowing the configured servers.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/secret_store.h"

namespace zz::mcpclient {

inline constexpr const char* kTokenService = "zariva-zedizedu-mcp";
inline constexpr const char* kTokenIndexAccount = "__mcp_auth_index__";

struct StoredToken {
  std::string AccessToken;  // required
  std::string TokenType;    // the sync hub stores "Bearer"; never consulted
  std::string RefreshToken;
  std::string Scope;
  std::string ExpiresAt;
};

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // Removes the token; a token that does not exist is success.
  virtual Result<> Delete(const std::string& serverID) = 0;
  // The stored token, or ErrNotAuthenticated when there is none.
  virtual Result<StoredToken> Load(const std::string& serverID) = 0;
  virtual Result<> Save(const std::string& serverID, const StoredToken& token) = 0;
  // Removes every indexed token and the index.
  virtual Result<> WipeAll() = 0;
};

// "mcp_auth_" and the trimmed id, or ErrInvalidServerConfig for an id that
// is not a server id.
Result<std::string> KeyringAccountKey(const std::string& serverID);

// The tokens in the OS credential store, service kTokenService.
class KeyringTokenStore final : public TokenStore {
 public:
  explicit KeyringTokenStore(std::shared_ptr<platform::SecretStore> secrets);
  Result<> Delete(const std::string& serverID) override;
  Result<StoredToken> Load(const std::string& serverID) override;
  Result<> Save(const std::string& serverID, const StoredToken& token) override;
  Result<> WipeAll() override;

 private:
  // The index as stored; a missing or unreadable one is empty.
  std::vector<std::string> loadIndexLocked();
  Result<> addIndexedIDLocked(const std::string& id);
  Result<> removeIndexedIDLocked(const std::string& id);

  const std::shared_ptr<platform::SecretStore> secrets_;
  // Serialises Save, Delete and WipeAll (entry and index together) and the
  // read of Load. Leaf lock.
  std::mutex mu_;
};

}  // namespace zz::mcpclient
