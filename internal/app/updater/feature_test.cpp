#include "internal/app/updater/feature.h"

#include <gtest/gtest.h>

#include "internal/bridge/bridge.h"

namespace zz::app {
namespace {

TEST(Updater, BindsItsOperationsWithTheCallsContext) {
  Host host({std::make_shared<platform::ScriptedDialogs>(), nullptr, nullptr}, {});
  UpdaterFeature feature(host);
  bridge::Registry app{"App"}, google{"GoogleAPI"};
  feature.Bind(app, google);
  EXPECT_EQ(bridge::Envelope(app.Call("GetAppVersion", Json::array())), R"({"ok":true,"r":"dev"})");
  // The context is the call's own, not an argument the UI passes.
  EXPECT_EQ(DumpJson(app.Types()["CheckForAppUpdate"]), R"({"args":[],"optional":0,"result":"object"})");
  EXPECT_EQ(bridge::Envelope(app.Call("InstallAppUpdate", Json::array({1}))),
            R"({"ok":false,"e":"App.InstallAppUpdate: expected 0 argument(s), got 1"})");
}

}  // namespace
}  // namespace zz::app
