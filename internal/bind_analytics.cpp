// Bound operations of opt-in usage analytics.
#include "internal/analytics/analytics.h"
#include "internal/app_state.h"
#include "internal/bind.h"

namespace zz::app {

namespace {

// Asks App for the analytics service at each call and keeps only the reference to App, which
// therefore has to outlive this object.
class AnalyticsApi {
 public:
  explicit AnalyticsApi(App& app) : app_(app) {}
  Result<analytics::Status> AnalyticsGetStatus() { return app_.analyticsService()->GetStatus(); }
  Result<analytics::Status> AnalyticsSetEnabled(bool enabled) { return app_.analyticsService()->SetEnabled(enabled); }
  Result<> AnalyticsTrack(std::string name, std::map<std::string, std::string> params) {
    auto sent = app_.analyticsService()->Track(app_.windowContext(), name, params);
    // The error's own text is repeated behind the prefix, so the caller sees both the operation
    // and the cause.
    if (!sent) return sent.error().WrapAs("analytics track: " + sent.error().Message());
    return {};
  }

 private:
  App& app_;
};

}  // namespace

void bindAnalytics(Registry& r, App& app) {
  // Nothing else owns this object: each of the three lambdas holds a copy of the pointer, which
  // keeps it alive for as long as a bound function exists.
  auto api = std::make_shared<AnalyticsApi>(app);
  r.bindFn<Result<analytics::Status>>("AnalyticsGetStatus", [api] { return api->AnalyticsGetStatus(); });
  r.bindFn<Result<analytics::Status>, bool>("AnalyticsSetEnabled", [api](bool on) { return api->AnalyticsSetEnabled(on); });
  r.bindFn<Result<>, std::string, std::map<std::string, std::string>>(
      "AnalyticsTrack",
      [api](std::string name, std::map<std::string, std::string> params) { return api->AnalyticsTrack(std::move(name), std::move(params)); });
}

}  // namespace zz::app
