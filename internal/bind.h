#pragma once
// The bound objects' tables. Each family of operations has one bind_*.cpp
// with one function filling its part of a registry; bindAll calls them.

#include "internal/app.h"
#include "internal/bridge/bridge.h"
#include "platform/webview.h"

namespace zz::app {

using bridge::Bridge;
using bridge::Envelope;
using bridge::Registry;

// Fills the bridge with "App", "GoogleAPI" and "runtime", in that order.
void bindAll(Bridge& bridge, App& app, GoogleAPI& google, platform::WindowControl& window);

// Families.
void bindShell(Registry& appOps, App& app);
void bindFiles(Registry& appOps, App& app);
void bindVault(Registry& appOps, App& app);
void bindSearch(Registry& appOps, App& app);
void bindSettings(Registry& appOps, App& app);
void bindKeyBackup(Registry& appOps, App& app);
void bindRuntime(Registry& runtime, App& app, platform::WindowControl& window);
void bindAnalytics(Registry& appOps, App& app);
void bindUpdates(Registry& appOps, App& app);
void bindRunCode(Registry& appOps, App& app);
void bindToolConfirm(Registry& appOps, App& app);
// Stand-ins for the operations of subsystems not built yet.
void bindAppStandIns(Registry& appOps);
void bindGoogleStandIns(Registry& googleOps);

}  // namespace zz::app
