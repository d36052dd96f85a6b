#pragma once
// The Home Connect connector: a personal access token checked against the
// appliance list and kept in the credential store, and each appliance's
// status values and events turned into refill alerts (rinse aid, tabs,
// salt, coffee beans, descaler) and water-tank reminders.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/synchub/appliances/appliances.h"

namespace zz::synchub::connectors::homeconnect {

inline constexpr const char* kLabel = "Home Connect";
inline constexpr const char* kProvider = "homeconnect";
inline constexpr const char* kAccept = "application/vnd.bsh.sdk.v1+json, application/json";
inline constexpr Sentinel ErrNotConnected{"home connect is not connected"};
inline constexpr Sentinel ErrInvalidHaID{"invalid Home Connect appliance haId"};

// Stored as compact JSON: accessToken, refreshToken (omitted when empty),
// applianceCount (omitted when 0).
struct Credentials {
  std::string AccessToken;
  std::string RefreshToken;  // kept in the format; connecting never fills it
  int ApplianceCount = 0;
};
void to_json(Json& j, const Credentials& c);
void readRecord(jsonio::Reader& r, Credentials& c);

struct Appliance {
  std::string HaID;               // trimmed
  std::string Name, Brand, Type;  // through SanitizeLabel
  bool Connected = false;         // carried, never consulted
  // Name; else "Brand Type" when both are set; else HaID.
  std::string DisplayName() const;
};

// The service's entry in the OS credential store (secrets: the session's
// Secret Service unless given).
class KeyringCredentialStore final : public appliances::KeyringStore<Credentials> {
 public:
  explicit KeyringCredentialStore(std::shared_ptr<platform::SecretStore> secrets = nullptr)
      : KeyringStore(kProvider, kLabel, ErrNotConnected, std::move(secrets)) {}
};

// The API origin this build talks to.
std::string DefaultBaseURL();

class Service : public appliances::CloudClient<Credentials> {
 public:
  // Missing pieces are the keyring store, the egress guard's public client
  // and DefaultBaseURL().
  explicit Service(std::shared_ptr<appliances::CredentialStore<Credentials>> store = nullptr,
                   std::shared_ptr<platform::HttpClient> client = nullptr, std::string_view baseURL = DefaultBaseURL());

  // Checks the trimmed token by listing the appliances, then stores it with
  // their number. Nothing is stored when that fails.
  Result<Credentials> Connect(const Context& ctx, std::string_view accessToken);
  // (connected, appliance count) from the store alone.
  std::pair<bool, int> Status() const;
  Result<std::vector<Appliance>> ListAppliances(const Context& ctx);
  // One status request per appliance, in list order; the first bad haId or
  // failed request ends the poll.
  Result<std::vector<appliances::ConsumableAlert>> PollConsumableAlerts(const Context& ctx);

 private:
  Result<std::vector<Appliance>> list(const Context& ctx, const std::string& token);
};

}  // namespace zz::synchub::connectors::homeconnect
