/*
 * Keeps one StoredToken as a JSON secret under a fixed service and account. Save writes the whole
 * object in one call. Load parses the text without exceptions and checks the type of a member
 * before taking it, so damaged data comes back as an error value and not as a half-filled token.
 */
#include "internal/icloudauth/token_store.h"

namespace zz::icloudauth {

void to_json(Json& j, const StoredToken& t) {
  j = Json{{"WebAuthToken", t.WebAuthToken}, {"ObtainedAt", t.ObtainedAt}, {"ExpiresAt", t.ExpiresAt}};
}

Result<> KeyringTokenStore::Delete() {
  auto ok = secrets_->Delete(kKeyringService, kKeyringAccount);
  // The entry being gone is the state asked for, so a second Delete succeeds too; other store
  // errors reach the caller.
  if (!ok && ok.error().Is(platform::ErrSecretNotFound)) return {};
  return ok;
}

Result<StoredToken> KeyringTokenStore::Load() {
  auto secret = TRY(secrets_->Read(kKeyringService, kKeyringAccount));
  const Json j = Json::parse(secret, nullptr, false);
  auto bad = [](std::string why) { return Error(std::move(why)).Wrap("failed to unmarshal stored iCloud CloudKit token"); };
  // With exceptions off, text that does not parse yields a discarded value, which is no object
  // either, so this one check covers broken JSON as well as an array or a number.
  if (!j.is_object()) return bad("not a JSON object");
  StoredToken t;
  // Members may be absent; present ones must have their type.
  if (auto it = j.find("WebAuthToken"); it != j.end()) {
    if (!it->is_string()) return bad("WebAuthToken is not a string");
    t.WebAuthToken = it->get<std::string>();
  }
  for (auto [key, field] : {std::pair{"ObtainedAt", &t.ObtainedAt}, std::pair{"ExpiresAt", &t.ExpiresAt}}) {
    if (auto it = j.find(key); it != j.end()) {
      // The type is strict: 1800 is taken, while 1800.0 and "1800" are refused.
      if (!it->is_number_integer()) return bad(std::string(key) + " is not an integer");
      *field = it->get<std::int64_t>();
    }
  }
  return t;
}

Result<> KeyringTokenStore::Save(const StoredToken& t) {
  return secrets_->Write(kKeyringService, kKeyringAccount, Json(t).dump());
}

}  // namespace zz::icloudauth
