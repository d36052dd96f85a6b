#pragma once
// The iCloud CalDAV account in the application: the one CalDAV Service of
// the process and the operations that pass the UI's calls to it. A test
// build sends the service to the "caldav" test peer instead of iCloud.

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/icloud/service.h"

namespace zz::app {

class ICloudFeature final : public Feature {
 public:
  // The Service on iCloud's endpoint, or on the host's "caldav" peer.
  explicit ICloudFeature(Host& host);
  // A given Service (null: none in this session).
  explicit ICloudFeature(std::shared_ptr<icloud::Service> service) : service_(std::move(service)) {}

  void Bind(bridge::Registry& app, bridge::Registry& google) override;

  Result<> ICloudConnect(const Context& ctx, std::string appleID, std::string appPassword);
  Result<> ICloudDisconnect();
  bool ICloudStatus();
  std::string ICloudConnectedAppleID();
  Result<std::vector<icloud::Calendar>> ICloudListCalendars(const Context& ctx);
  Result<std::vector<icloud::Calendar>> ICloudListReminderLists(const Context& ctx);

 private:
  std::shared_ptr<icloud::Service> service_;
};

}  // namespace zz::app
