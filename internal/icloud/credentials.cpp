/*
 * Keeps the account as one JSON secret: Save encodes both fields, Load reads the same entry back
 * and checks its shape, and Delete removes it. No copy is held here, so each call goes to the
 * secret store.
 */
#include "internal/icloud/credentials.h"

#include "base/json.h"

namespace zz::icloud {

Result<> KeyringCredentialStore::Delete() {
  auto r = secrets_->Delete(kCredentialService, kCredentialAccount);
  if (!r && r.error().Is(platform::ErrSecretNotFound)) return {};
  return r;
}

Result<Credentials> KeyringCredentialStore::Load() {
  auto secret = TRY(secrets_->Read(kCredentialService, kCredentialAccount));
  // A lambda, so that its early returns all reach the one Wrap below. A failed Read has already
  // returned without that prefix.
  auto decode = [&]() -> Result<Credentials> {
    Json j = TRY(ParseJson(secret));
    if (!j.is_object()) return Error("the stored secret is not a JSON object");
    Credentials c;
    for (auto [key, field] : {std::pair{"AppleID", &c.AppleID}, std::pair{"AppPassword", &c.AppPassword}}) {
      auto it = j.find(key);
      // A missing or null key leaves its field empty; other keys are ignored.
      if (it == j.end() || it->is_null()) continue;
      if (!it->is_string()) return Errorf("{} is not a string", key);
      *field = it->get<std::string>();
    }
    return c;
  };
  auto c = decode();
  if (!c) return c.error().Wrap("failed to unmarshal stored credentials");
  return c;
}

Result<> KeyringCredentialStore::Save(const Credentials& c) {
  // Refused rather than replaced: a password with a stray byte changed to
  // U+FFFD would be stored as another password.
  Json j = Json{{"AppleID", c.AppleID}, {"AppPassword", c.AppPassword}};
  std::string text;
  try {
    text = j.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception&) {
    return Error("the Apple ID or password is not valid UTF-8").Wrap("failed to marshal credentials");
  }
  return secrets_->Write(kCredentialService, kCredentialAccount, text);
}

}  // namespace zz::icloud
