#pragma once
// The SmartThings connector: a personal access token checked against the
// device list and kept in the credential store, and the main component of
// each device's status turned into alerts (a water filter to buy, drum or
// filter maintenance to run, a battery to replace).

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/synchub/appliances/appliances.h"

namespace zz::synchub::connectors::smartthings {

inline constexpr const char* kLabel = "SmartThings";
inline constexpr const char* kProvider = "smartthings";
inline constexpr Sentinel ErrNotConnected{"samsung SmartThings is not connected"};
inline constexpr Sentinel ErrInvalidDeviceID{"invalid SmartThings deviceId"};

// Stored as compact JSON: accessToken, deviceCount (omitted when 0).
struct Credentials {
  std::string AccessToken;
  int DeviceCount = 0;
};
void to_json(Json& j, const Credentials& c);
void readRecord(jsonio::Reader& r, Credentials& c);

struct Device {
  std::string DeviceID;                       // trimmed
  std::string Name, Label, ManufacturerName;  // through SanitizeLabel
  // Label; else Name; else DeviceID.
  std::string DisplayName() const;
};

// The service's entry in the OS credential store (secrets: the session's
// Secret Service unless given).
class KeyringCredentialStore final : public appliances::KeyringStore<Credentials> {
 public:
  explicit KeyringCredentialStore(std::shared_ptr<platform::SecretStore> secrets = nullptr)
      : KeyringStore(kProvider, kLabel, ErrNotConnected, std::move(secrets)) {}
};

// The API root this build talks to (origin and "/v1").
std::string DefaultBaseURL();

class Service : public appliances::CloudClient<Credentials> {
 public:
  explicit Service(std::shared_ptr<appliances::CredentialStore<Credentials>> store = nullptr,
                   std::shared_ptr<platform::HttpClient> client = nullptr, std::string_view baseURL = DefaultBaseURL());

  // Lists the devices with the trimmed token, then stores it with their
  // number. Nothing is stored on failure.
  Result<Credentials> Connect(const Context& ctx, std::string_view accessToken);
  std::pair<bool, int> Status() const;
  // The first page of the list; no further page is asked for.
  Result<std::vector<Device>> ListDevices(const Context& ctx);
  Result<std::vector<appliances::ConsumableAlert>> PollConsumableAlerts(const Context& ctx);

 private:
  Result<std::vector<Device>> list(const Context& ctx, const std::string& token);
};

}  // namespace zz::synchub::connectors::smartthings
