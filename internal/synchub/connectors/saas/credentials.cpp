/*
 * Keeps each provider's credentials as one JSON secret in the platform's secret store, under a
 * service name made from the provider and one fixed account name. Save, Load and Delete all get
 * that name from KeyringServiceName first, so an unsupported provider is refused before the store
 * is touched. A missing entry is ErrNotConnected for Load but success for Delete.
 */
#include "base/text.h"
#include "internal/synchub/connectors/saas/codec.h"

namespace zz::synchub::connectors::saas {

namespace {
constexpr char kAccount[] = "credentials";
}

Result<std::string> KeyringServiceName(std::string_view p) {
  if (!IsValidProvider(p)) return Errorf(ErrUnsupportedProvider, "{}", base::Quote(p));
  return "zariva-zedizedu-synchub-" + std::string(p);
}

Result<> KeyringCredentialStore::Save(const Provider& p, Credentials c) {
  const std::string service = TRY(KeyringServiceName(p));
  // The argument wins over the caller's field, so the entry always agrees with the service name it
  // is stored under.
  c.provider = p;
  Json j = c;
  std::string text;
  try {
    // Refused rather than stored with U+FFFD: that would be another token.
    text = j.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception&) {
    return Error("the access token is not valid UTF-8").Wrap(fmt::format("marshal {} credentials", p));
  }
  return secrets_->Write(service, kAccount, text);
}

Result<Credentials> KeyringCredentialStore::Load(const Provider& p) {
  const std::string service = TRY(KeyringServiceName(p));
  auto secret = secrets_->Read(service, kAccount);
  if (!secret) {
    // Returned without a wrap: not being connected is an ordinary state, unlike a store that
    // fails.
    if (secret.error().Is(platform::ErrSecretNotFound)) return ErrNotConnected;
    return secret.error().Wrap(fmt::format("load {} keychain credentials", p));
  }
  Credentials c;
  jsonio::Parser parser;
  auto root = parser.Parse(*secret);
  if (!root) return root.error().Wrap(fmt::format("unmarshal {} credentials", p));
  if (auto read = jsonio::Decode([&] { jsonio::Read(*root, c); }); !read) {
    return read.error().Wrap(fmt::format("unmarshal {} credentials", p));
  }
  c.provider = p;
  return c;
}

Result<> KeyringCredentialStore::Delete(const Provider& p) {
  const std::string service = TRY(KeyringServiceName(p));
  auto r = secrets_->Delete(service, kAccount);
  if (!r && !r.error().Is(platform::ErrSecretNotFound)) {
    return r.error().Wrap(fmt::format("delete {} keychain credentials", p));
  }
  return {};
}

}  // namespace zz::synchub::connectors::saas
