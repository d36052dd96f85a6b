#include "internal/app/icloud/feature.h"

#include "internal/bridge/bridge.h"
#include "platform/http_client.h"

namespace zz::app {

namespace {

constexpr Sentinel ErrICloudUnavailable{"iCloud integration is unavailable in this session"};

std::string endpoint(const Host& host) {
  if (const TestPeer* peer = host.peers().find("caldav")) return peer->url + "/";
  return icloud::kICloudCalDAVEndpoint;
}

}  // namespace

ICloudFeature::ICloudFeature(Host& host)
    : service_(icloud::NewService(host.secrets(), platform::NewHttpClient(), endpoint(host))) {}

void ICloudFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(*this)
      .bind("ICloudConnect", &ICloudFeature::ICloudConnect)
      .bind("ICloudDisconnect", &ICloudFeature::ICloudDisconnect)
      .bind("ICloudStatus", &ICloudFeature::ICloudStatus)
      .bind("ICloudConnectedAppleID", &ICloudFeature::ICloudConnectedAppleID)
      .bind("ICloudListCalendars", &ICloudFeature::ICloudListCalendars)
      .bind("ICloudListReminderLists", &ICloudFeature::ICloudListReminderLists);
}

Result<> ICloudFeature::ICloudConnect(const Context& ctx, std::string appleID, std::string appPassword) {
  if (!service_) return ErrICloudUnavailable;
  return service_->Connect(ctx, appleID, appPassword);
}

Result<> ICloudFeature::ICloudDisconnect() {
  if (!service_) return ErrICloudUnavailable;
  return service_->Disconnect();
}

bool ICloudFeature::ICloudStatus() { return service_ && service_->Connected(); }

std::string ICloudFeature::ICloudConnectedAppleID() { return service_ ? service_->ConnectedAppleID() : ""; }

Result<std::vector<icloud::Calendar>> ICloudFeature::ICloudListCalendars(const Context& ctx) {
  if (!service_) return ErrICloudUnavailable;
  return service_->ListCalendars(ctx);
}

Result<std::vector<icloud::Calendar>> ICloudFeature::ICloudListReminderLists(const Context& ctx) {
  if (!service_) return ErrICloudUnavailable;
  return service_->ListReminderLists(ctx);
}

}  // namespace zz::app
