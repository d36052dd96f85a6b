#pragma once
// The LG ThinQ connector: a personal access token and a country, checked
// against the device list and kept in the credential store, and each
// device's state turned into alerts (a water filter to buy, a tub or filter
// clean to run, a battery to replace). Every request carries the service's
// client id, the country and a fresh message id.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/synchub/appliances/appliances.h"

namespace zz::synchub::connectors::lgthinq {

inline constexpr const char* kLabel = "LG ThinQ";
inline constexpr const char* kProvider = "lgthinq";
inline constexpr const char* kClientID = "zariva-zedizedu-desktop";
// The message id sent when the random source fails.
inline constexpr const char* kFallbackMessageID = "zarivamsg01";
inline constexpr Sentinel ErrNotConnected{"lg ThinQ is not connected"};
inline constexpr Sentinel ErrInvalidDeviceID{"invalid LG ThinQ deviceId"};

// Stored as compact JSON: accessToken, countryCode and deviceCount (the
// last two omitted when empty or 0).
struct Credentials {
  std::string AccessToken;
  std::string CountryCode;  // the service's country at connect time
  int DeviceCount = 0;
};
void to_json(Json& j, const Credentials& c);
void readRecord(jsonio::Reader& r, Credentials& c);

struct Device {
  std::string DeviceID;  // trimmed
  std::string Alias;     // alias, else deviceInfo.alias; through SanitizeLabel
  std::string DeviceType, ModelName;
  // Alias; else ModelName; else DeviceID.
  std::string DisplayName() const;
};

// The service's entry in the OS credential store (secrets: the session's
// Secret Service unless given).
class KeyringCredentialStore final : public appliances::KeyringStore<Credentials> {
 public:
  explicit KeyringCredentialStore(std::shared_ptr<platform::SecretStore> secrets = nullptr)
      : KeyringStore(kProvider, kLabel, ErrNotConnected, std::move(secrets)) {}
};

std::string DefaultBaseURL();

class Service : public appliances::CloudClient<Credentials> {
 public:
  explicit Service(std::shared_ptr<appliances::CredentialStore<Credentials>> store = nullptr,
                   std::shared_ptr<platform::HttpClient> client = nullptr, std::string_view baseURL = DefaultBaseURL());

  // The trimmed, capitalised code becomes the country when it is two
  // letters; otherwise "invalid LG ThinQ country code <quoted text>" and the
  // country stays. The service starts with "US".
  Result<> SetCountry(std::string_view code);
  std::string Country() const;

  // Lists the devices with the trimmed token and the current country, then
  // stores {token, country, device count}. Nothing is stored on failure.
  Result<Credentials> Connect(const Context& ctx, std::string_view accessToken);
  std::pair<bool, int> Status() const;
  // With the stored token and the stored country.
  Result<std::vector<Device>> ListDevices(const Context& ctx);
  Result<std::vector<appliances::ConsumableAlert>> PollConsumableAlerts(const Context& ctx);

  // The random source of the message ids (tests make it fail).
  void SetRandomForTest(std::function<Result<std::string>(std::size_t)> random);

 private:
  std::map<std::string, std::string> headers(const std::string& country) const;
  Result<std::vector<Device>> list(const Context& ctx, const Credentials& c) const;

  // Guards country_. A leaf lock, held only to copy or set it.
  mutable std::mutex mu_;
  std::string country_ = "US";
  std::function<Result<std::string>(std::size_t)> random_;
};

}  // namespace zz::synchub::connectors::lgthinq
