#include "internal/app/updater/feature.h"

#include <gtest/gtest.h>

#include "internal/bridge/bridge.h"
#include "internal/version/version.h"

namespace zz::app {
namespace {

TEST(Updater, BindsItsOperationsWithTheCallsContext) {
  Host host({std::make_shared<platform::ScriptedDialogs>(), nullptr, nullptr}, {});
  UpdaterFeature feature(host);
  bridge::Registry app{"App"}, google{"GoogleAPI"};
  feature.Bind(app, google);
  // The build's own version ("v0.1.0+g<commit>" from a clone), never "dev".
  auto version = app.Call("GetAppVersion", Json::array());
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, version::Get());
  EXPECT_EQ(version::Get().rfind("v", 0), 0u) << version::Get();
  // The context is the call's own, not an argument the UI passes.
  EXPECT_EQ(DumpJson(app.Types()["CheckForAppUpdate"]), R"({"args":[],"optional":0,"result":"object"})");
  EXPECT_EQ(bridge::Envelope(app.Call("InstallAppUpdate", Json::array({1}))),
            R"({"ok":false,"e":"App.InstallAppUpdate: expected 0 argument(s), got 1"})");
}

}  // namespace
}  // namespace zz::app
