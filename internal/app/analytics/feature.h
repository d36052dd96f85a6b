#pragma once
// The analytics family: opt-in usage analytics.

#include <map>
#include <memory>
#include <string>

#include "internal/analytics/analytics.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"

namespace zz::app {

class AnalyticsFeature final : public Feature {
 public:
  // The service keeps its settings in the configuration folder.
  explicit AnalyticsFeature(Host& host) : host_(host), service_(analytics::Service::NewService(host.configDir())) {}

  void Bind(bridge::Registry& app, bridge::Registry& google) override;

  Result<analytics::Status> AnalyticsGetStatus() { return service_->GetStatus(); }
  Result<analytics::Status> AnalyticsSetEnabled(bool enabled) { return service_->SetEnabled(enabled); }
  // Sends with the window's context.
  Result<> AnalyticsTrack(std::string name, std::map<std::string, std::string> params);

 private:
  Host& host_;
  std::shared_ptr<analytics::Service> service_;
};

}  // namespace zz::app
