#pragma once
// What the appliance-cloud connectors share: the alert record every
// smart-home connector hands to the restock pass, the credential record kept
// as one JSON text in the OS credential store, the cloud client shell, one
// authenticated JSON read, the fail-fast per-device alert loop and the label
// cleaner. The pieces that differ per connector (credential record, device
// record, endpoint, fetch step) are template parameters or fields.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "platform/http_client.h"
#include "platform/secret_store.h"

namespace re2 {
class RE2;
}
namespace zz::jsonio {
class Value;
template <class Node>
class BasicReader;
using Reader = BasicReader<Value>;
}

namespace zz::synchub::appliances {

// One observation that a consumable runs low or an appliance needs care.
struct ConsumableAlert {
  std::string Provider;    // "homeconnect", "lgthinq", "smartthings" or "homeassistant"
  std::string DeviceID;    // the service's own identifier
  std::string DeviceName;  // display name
  std::string ItemTitle;   // the checklist line to write
  std::string Category;    // "shopping" or "maintenance"
  bool Low = false;
  base::SysTime ObservedAt{};

  bool operator==(const ConsumableAlert&) const = default;
};
void to_json(Json& j, const ConsumableAlert& a);

// Where one connector keeps its credential record C.
template <class C>
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Result<> Delete() = 0;
  virtual Result<C> Load() = 0;
  virtual Result<> Save(const C& c) = 0;
};

// The keyring service name of a connector: "zariva-zedizedu-synchub-<id>".
std::string KeyringService(std::string_view connectorID);
inline constexpr const char* kKeyringAccount = "credentials";

// Strict JSON reading of outside text: `read` runs over the top-level
// object; a parse failure or a member of the wrong type (jsonio's
// DecodeError) comes back as an error naming it.
Result<> DecodeJSON(std::string_view text, const char* what, const std::function<void(jsonio::Reader&)>& read);

namespace detail {
Result<std::string> keyringRead(platform::SecretStore& store, const std::string& service, const std::string& account,
                                const Sentinel& notConnected);
Result<> keyringWrite(platform::SecretStore& store, const std::string& service, const std::string& account,
                      std::string_view label, const Json& record);
Error unmarshalError(std::string_view label, const Error& cause);
}  // namespace detail

// A credential record C provides, found by argument-dependent lookup:
//   void to_json(Json&, const C&)           its compact JSON form
//   void readRecord(jsonio::Reader&, C&)    its strict decoding
//
// The record stored under service/account. A missing entry gives
// notConnected; another store error comes back unchanged; text that does
// not decode gives "unmarshal <label> credentials: <cause>". On failure no
// record is returned.
template <class C>
Result<C> KeyringLoadJSON(platform::SecretStore& store, const std::string& service, const std::string& account,
                          std::string_view label, const Sentinel& notConnected) {
  std::string text = TRY(detail::keyringRead(store, service, account, notConnected));
  C c{};
  if (auto ok = DecodeJSON(text, "credentials", [&](jsonio::Reader& r) { readRecord(r, c); }); !ok) {
    return detail::unmarshalError(label, ok.error());
  }
  return c;
}

// Stores the record as compact JSON; "marshal <label> credentials: <cause>"
// when it cannot be encoded.
template <class C>
Result<> KeyringSaveJSON(platform::SecretStore& store, const std::string& service, const std::string& account,
                         std::string_view label, const C& record) {
  Json j;
  to_json(j, record);
  return detail::keyringWrite(store, service, account, label, j);
}

// Removes the entry; one that does not exist counts as removed.
Result<> KeyringDelete(platform::SecretStore& store, const std::string& service, const std::string& account);

// The credential store of a connector: its record C as one JSON text under
// "zariva-zedizedu-synchub-<connector id>", account "credentials". Holds
// nothing but the handle of the OS credential store.
template <class C>
class KeyringStore : public CredentialStore<C> {
 public:
  KeyringStore(std::string_view connectorID, std::string label, const Sentinel& notConnected,
               std::shared_ptr<platform::SecretStore> secrets)
      : service_(KeyringService(connectorID)),
        label_(std::move(label)),
        notConnected_(notConnected),
        secrets_(secrets ? std::move(secrets) : platform::NewSecretServiceStore()) {}
  Result<> Delete() override { return KeyringDelete(*secrets_, service_, kKeyringAccount); }
  Result<C> Load() override { return KeyringLoadJSON<C>(*secrets_, service_, kKeyringAccount, label_, notConnected_); }
  Result<> Save(const C& c) override { return KeyringSaveJSON(*secrets_, service_, kKeyringAccount, label_, c); }

 private:
  const std::string service_;
  const std::string label_;
  const Sentinel& notConnected_;
  const std::shared_ptr<platform::SecretStore> secrets_;
};

// The shell of a cloud connector's service over its credential record C.
template <class C>
struct CloudClient {
  std::shared_ptr<CredentialStore<C>> Store;
  std::shared_ptr<platform::HttpClient> Client;
  std::string BaseURL;  // the API root, without a trailing "/"

  // (connected, the count `pick` reads from the stored record); any load
  // failure is "not connected". Reads only the credential store.
  std::pair<bool, int> CountStatus(const std::function<int(const C&)>& pick) const {
    auto c = Store->Load();
    if (!c) return {false, 0};
    return {true, pick(*c)};
  }
  // Deletes the stored credentials.
  Result<> Disconnect() const { return Store->Delete(); }

  // A connect step: the trimmed token (`required` when it is empty, before
  // any request), checked by `verify` (which lists the devices with it and
  // makes the record; its failure wrapped as "<verifyOp>: cause"), then the
  // record stored (a store failure unchanged) and returned. Nothing is
  // stored when a step fails.
  Result<C> ConnectWith(std::string_view rawToken, const char* required, std::string_view verifyOp,
                        const std::function<Result<C>(const std::string& token)>& verify) const {
    const std::string token(base::TrimSpace(rawToken));
    if (token.empty()) return Error(required);
    auto c = verify(token);
    if (!c) return c.error().Wrap(verifyOp);
    TRY(Store->Save(*c));
    return c;
  }
};

// Every trailing "/" cut from a base URL.
std::string TrimTrailingSlashes(std::string_view url);
std::shared_ptr<platform::HttpClient> defaultCloudHTTPClient();

// A missing client is replaced by a new public HTTPS client of the egress
// guard; trailing slashes are cut from the base URL.
template <class C>
CloudClient<C> NewCloudClient(std::shared_ptr<CredentialStore<C>> store, std::shared_ptr<platform::HttpClient> client,
                              std::string_view baseURL) {
  return CloudClient<C>{std::move(store), client ? std::move(client) : defaultCloudHTTPClient(),
                        TrimTrailingSlashes(baseURL)};
}

// Every CR and LF turned into one space, then surrounding white space cut.
std::string SanitizeLabel(std::string_view s);

// One authenticated GET whose JSON answer goes to `decode`. Errors, the
// label lower-cased where shown: a transport failure "<label> request
// failed" (no cause); 401/403 "<label> authentication rejected (HTTP n)";
// another non-2xx "<label> returned HTTP n"; a body over 2 MiB the egress
// guard's error; a body `decode` refuses "invalid JSON response from
// <Label>". Headers are set, replacing any of the same name; `accept`
// empty means "application/json".
using BodyDecoder = std::function<Result<>(std::string_view body)>;
Result<> DoBearerGet(const Context& ctx, platform::HttpClient& client, const BodyDecoder& decode,
                     const std::string& url, const std::string& accessToken, std::string_view accept,
                     std::string_view label, const std::map<std::string, std::string>& extraHeaders = {});

// ^[A-Za-z0-9_-]{1,128}$, the identifier every connector's devices must have.
const re2::RE2& DeviceIDPattern();
bool MatchesID(const re2::RE2& pattern, std::string_view id);

// The per-device alert loop over a connector's device record D: devices are
// read one after another; the first identifier off the pattern ("<sentinel>:
// <quoted id>", checked before any request for that device) or the first
// failed fetch ends the whole collection and drops what was gathered.
template <class D>
struct DeviceAlertCollector {
  const re2::RE2* ValidID = &DeviceIDPattern();
  const Sentinel* InvalidIDErr = nullptr;
  std::function<std::string(const D&)> IDOf;
  std::function<Result<std::vector<ConsumableAlert>>(const Context&, const D&, base::SysTime)> FetchAlerts;

  Result<std::vector<ConsumableAlert>> Collect(const Context& ctx, const std::vector<D>& devices) const {
    const base::SysTime now = std::chrono::system_clock::now();
    std::vector<ConsumableAlert> out;
    for (const D& d : devices) {
      const std::string id = IDOf(d);
      if (!MatchesID(*ValidID, id)) return Errorf(*InvalidIDErr, "{}", Quote(id));
      auto alerts = TRY(FetchAlerts(ctx, d, now));
      for (auto& a : alerts) out.push_back(std::move(a));
    }
    return out;
  }
};

}  // namespace zz::synchub::appliances
