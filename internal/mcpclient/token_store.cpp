/*
 * Keeps each server's token as one JSON secret under its own account, and beside them an index
 * secret, a JSON array of the server ids. WipeAll finds the accounts to delete through that index,
 * so Save and Delete update it after the token itself. Both hold mu_ over the two steps, and the
 * helpers ending in Locked expect the caller to hold it. Ids are trimmed before they name an
 * account or enter the index, so both agree.
 */
#include "internal/mcpclient/token_store.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "internal/mcpclient/config.h"
#include "internal/mcpclient/errors.h"

namespace zz::mcpclient {

namespace {

Json tokenJson(const StoredToken& t) {
  Json j = Json::object();
  j["accessToken"] = t.AccessToken;
  base::SetIfNotEmpty(j, "tokenType", t.TokenType);
  base::SetIfNotEmpty(j, "refreshToken", t.RefreshToken);
  base::SetIfNotEmpty(j, "scope", t.Scope);
  base::SetIfNotEmpty(j, "expiresAt", t.ExpiresAt);
  return j;
}

// Decodes a stored token; false for text that is not one.
bool parseToken(const std::string& text, StoredToken& out) {
  auto j = base::ParseJson(text);
  if (!j) return false;
  if (j->is_null()) return true;
  if (!j->is_object()) return false;
  // Pairs each key with the field it fills. Unknown keys are ignored, and a missing or null one
  // leaves its field alone. A value that is not a string fails the whole token, perhaps after
  // earlier fields were filled, so `out` is of use only when this returns true.
  for (auto [key, field] : {std::pair{"accessToken", &out.AccessToken},
                            {"tokenType", &out.TokenType},
                            {"refreshToken", &out.RefreshToken},
                            {"scope", &out.Scope},
                            {"expiresAt", &out.ExpiresAt}}) {
    auto it = j->find(key);
    if (it == j->end() || it->is_null()) continue;
    if (!it->is_string()) return false;
    *field = it->get<std::string>();
  }
  return true;
}

std::string trimmed(const std::string& s) { return std::string(base::TrimSpace(s)); }

}  // namespace

Result<std::string> KeyringAccountKey(const std::string& serverID) {
  // Trimmed before the check, so " everything " gives "mcp_auth_everything"; the error quotes the
  // id as it was passed.
  std::string id = trimmed(serverID);
  if (!ValidServerID(id)) {
    return Errorf(ErrInvalidServerConfig, "invalid server ID {}", Quote(serverID));
  }
  return "mcp_auth_" + id;
}

KeyringTokenStore::KeyringTokenStore(std::shared_ptr<platform::SecretStore> secrets) : secrets_(std::move(secrets)) {}

Result<> KeyringTokenStore::Save(const std::string& serverID, const StoredToken& token) {
  auto account = TRY(KeyringAccountKey(serverID));
  // Blank text counts as no token, but a token that passes is stored as given, untrimmed.
  if (base::TrimSpace(token.AccessToken).empty()) {
    return Error::Because(ErrInvalidServerConfig, "access token is required");
  }
  std::string secret = base::DumpJson(tokenJson(token));
  std::lock_guard lk(mu_);
  // If this write fails, TRY returns before the index is touched, so a failed save adds no id to
  // it.
  TRY(secrets_->Write(kTokenService, account, secret));
  return addIndexedIDLocked(trimmed(serverID));
}

Result<StoredToken> KeyringTokenStore::Load(const std::string& serverID) {
  auto account = TRY(KeyringAccountKey(serverID));
  // The lock covers only the read; the secret is parsed after it is released.
  Result<std::string> secret = [&] {
    std::lock_guard lk(mu_);
    return secrets_->Read(kTokenService, account);
  }();
  if (!secret) {
    // Gives "no token stored" an error of its own, so callers can tell it from a keychain that
    // failed.
    if (secret.error().Is(platform::ErrSecretNotFound)) return Error(ErrNotAuthenticated);
    return secret.error();
  }
  StoredToken token;
  if (!parseToken(*secret, token)) return Error("corrupt MCP token in OS keychain");
  return token;
}

Result<> KeyringTokenStore::Delete(const std::string& serverID) {
  auto account = TRY(KeyringAccountKey(serverID));
  std::lock_guard lk(mu_);
  auto gone = secrets_->Delete(kTokenService, account);
  // A token already gone counts as deleted, so the index is still cleaned and a repeated Delete
  // succeeds.
  if (!gone && !gone.error().Is(platform::ErrSecretNotFound)) return gone.error();
  return removeIndexedIDLocked(trimmed(serverID));
}

Result<> KeyringTokenStore::WipeAll() {
  std::lock_guard lk(mu_);
  // The index is deleted last. When a delete fails midway the list is still there, and a second
  // WipeAll passes over the ids already gone, since not found is no failure.
  for (const auto& id : loadIndexLocked()) {
    auto gone = secrets_->Delete(kTokenService, "mcp_auth_" + id);
    if (!gone && !gone.error().Is(platform::ErrSecretNotFound)) return gone.error();
  }
  auto gone = secrets_->Delete(kTokenService, kTokenIndexAccount);
  if (!gone && !gone.error().Is(platform::ErrSecretNotFound)) return gone.error();
  return {};
}

std::vector<std::string> KeyringTokenStore::loadIndexLocked() {
  auto text = secrets_->Read(kTokenService, kTokenIndexAccount);
  if (!text) return {};
  auto j = base::ParseJson(*text);
  if (!j || !j->is_array()) return {};
  std::vector<std::string> ids;
  for (const auto& v : *j) {
    if (!v.is_string()) return {};
    ids.push_back(v.get<std::string>());
  }
  return ids;
}

Result<> KeyringTokenStore::addIndexedIDLocked(const std::string& id) {
  auto ids = loadIndexLocked();
  // An id already listed needs no write, so saving a token again leaves the index as it is.
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return {};
  ids.push_back(id);
  return secrets_->Write(kTokenService, kTokenIndexAccount, base::DumpJson(base::ArrayOf(ids)));
}

Result<> KeyringTokenStore::removeIndexedIDLocked(const std::string& id) {
  auto ids = loadIndexLocked();
  if (std::erase(ids, id) == 0) return {};
  // The index goes with its last id: removing "a" from ["a","b"] writes ["b"], and removing "b"
  // then deletes the account instead of storing an empty array.
  if (!ids.empty()) return secrets_->Write(kTokenService, kTokenIndexAccount, base::DumpJson(base::ArrayOf(ids)));
  auto gone = secrets_->Delete(kTokenService, kTokenIndexAccount);
  if (!gone && !gone.error().Is(platform::ErrSecretNotFound)) return gone.error();
  return {};
}

}  // namespace zz::mcpclient
