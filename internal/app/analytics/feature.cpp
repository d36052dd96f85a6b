/*
 * Publishes the analytics calls to the UI in the App table and hands tracked events to the
 * analytics service.
 */
#include "internal/app/analytics/feature.h"

#include "internal/bridge/bridge.h"

namespace zz::app {

void AnalyticsFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(*this)
      .bind("AnalyticsGetStatus", &AnalyticsFeature::AnalyticsGetStatus)
      .bind("AnalyticsSetEnabled", &AnalyticsFeature::AnalyticsSetEnabled)
      .bind("AnalyticsTrack", &AnalyticsFeature::AnalyticsTrack);
}

Result<> AnalyticsFeature::AnalyticsTrack(std::string name, std::map<std::string, std::string> params) {
  // A refused event reaches the UI with "analytics track" in front.
  TRY_WRAP("analytics track", service_->Track(host_.windowContext(), name, params));
  return {};
}

}  // namespace zz::app
