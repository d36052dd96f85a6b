/*
 * Looks connectors up by name, derives the device identity from a hash of the host name, and
 * writes times as text.
 */
#include "internal/app/synchub/hub.h"

#include "base/digest.h"
#include "base/text.h"
#include "base/userdirs.h"

namespace zz::app {

SyncHubConnector* SyncHub::find(std::string_view name) const {
  // With two connectors of the same name the first in the list wins. The raw pointer gives the
  // caller no ownership.
  for (const auto& c : connectors_) {
    if (c->name() == name) return c.get();
  }
  return nullptr;
}

DeviceIdentity deviceIdentityOf(std::optional<std::string> hostName) {
  std::string host = hostName && !base::TrimSpace(*hostName).empty() ? *hostName : kHostNameFallback;
  std::string id = "dev_" + base::Sha256Hex(std::string(kSyncHubPlatform) + ":" + host).substr(0, 12);
  return DeviceIdentity{std::move(id), std::move(host)};
}

DeviceIdentity localSyncDeviceIdentity() {
  auto host = base::HostName();
  return deviceIdentityOf(host ? std::optional<std::string>(*host) : std::nullopt);
}

std::string formatOptionalTime(SysTime t) {
  if (t == SysTime{}) return "";
  return FormatRFC3339(t);
}

}  // namespace zz::app
