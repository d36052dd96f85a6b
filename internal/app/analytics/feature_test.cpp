/*
 * Calls the analytics operations by name through a bridge registry and compares the JSON envelopes
 * the UI would receive. The cases share one feature and run in order, so the second status call
 * sees what the call before it stored.
 */
#include "internal/app/analytics/feature.h"

#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "internal/bridge/bridge.h"

namespace zz::app {
namespace {

TEST(Analytics, AnswersAsTheUIExpects) {
  base::testing::TempDir tmp("app-analytics");
  base::testing::ScopedEnv config("XDG_CONFIG_HOME", tmp.path().string());
  // Both variables are unset for the test, so configured stays false whatever the machine has in
  // its environment.
  base::testing::ScopedEnv id("ZARIVA_GA4_MEASUREMENT_ID", std::nullopt), secret("ZARIVA_GA4_API_SECRET", std::nullopt);
  Host host({std::make_shared<platform::ScriptedDialogs>(), nullptr, nullptr}, {});
  AnalyticsFeature feature(host);
  bridge::Registry app{"App"}, google{"GoogleAPI"};
  feature.Bind(app, google);
  struct Case {
    std::string op;
    Json args;
    std::string envelope;  // exact, or a prefix when it ends with "…"
  };
  const std::vector<Case> cases = {
      {"AnalyticsGetStatus", Json::array(), R"({"ok":true,"r":{"enabled":false,"configured":false}})"},
      {"AnalyticsSetEnabled", Json::array({true}), R"({"ok":true,"r":{"enabled":true,"configured":false}})"},
      {"AnalyticsGetStatus", Json::array(), R"({"ok":true,"r":{"enabled":true,"configured":false}})"},
      {"AnalyticsTrack", Json::array({"welcome_tour_start", Json::object()}), R"({"ok":true,"r":null})"},
      {"AnalyticsTrack", Json::array({"tour_step", Json::object()}),
       R"({"ok":false,"e":"analytics track: analytics event is not in the…)"},
  };
  for (const auto& c : cases) {
    const std::string got = bridge::Envelope(app.Call(c.op, c.args));
    if (c.envelope.ends_with("…")) {
      // The marker is cut off by its size in bytes, since the ellipsis takes three in UTF-8;
      // removing one character would leave a broken prefix.
      EXPECT_TRUE(got.starts_with(c.envelope.substr(0, c.envelope.size() - std::string("…").size()))) << got;
    } else {
      EXPECT_EQ(got, c.envelope) << c.op;
    }
  }
}

}  // namespace
}  // namespace zz::app
