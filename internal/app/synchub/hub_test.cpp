/*
 * Takes the hub feature through binding, start, stop and tool registration with two fake
 * connectors, and reads the order of the hooks back from a log both write to. The fakes leave
 * syncNow and status as the base class has them, so the last checks pin those defaults.
 */
#include "internal/app/synchub/hub.h"

#include <gtest/gtest.h>

#include "internal/aitools/tool.h"
#include "internal/app/synchub/feature.h"
#include "internal/bridge/bridge.h"

namespace zz::app {
namespace {

// A connector that notes each hook the hub runs.
struct Noting final : SyncHubConnector {
  // Keeps a reference to the log, so the test's vector has to outlive the connector.
  Noting(std::string n, std::vector<std::string>& log) : n(std::move(n)), log(log) {}
  std::string name() const override { return n; }
  void bind(bridge::Registry& app, SyncHub& hub) override {
    log.push_back("bind " + n);
    app.bindFn<std::string>("SyncHub" + n, [this] { return n; });
    EXPECT_EQ(hub.find(n), this);
  }
  void start(const Context&) override { log.push_back("start " + n); }
  void stop(const Context&) override { log.push_back("stop " + n); }
  void addTools(aitools::Registry& r) override { r.Register(aitools::Tool{n + "_tool", "", "{}", nullptr, true}); }
  std::string n;
  std::vector<std::string>& log;
};

TEST(SyncHub, RunsItsConnectorsInTheirOrder) {
  std::vector<std::string> log;
  // B is listed before A on purpose: a hub that sorted its connectors by name would log "bind A"
  // first and fail.
  SyncHubFeature f({std::make_shared<Noting>("B", log), std::make_shared<Noting>("A", log)});
  bridge::Registry app{"App"}, google{"GoogleAPI"};
  f.Bind(app, google);
  f.Start(Context::Background());
  f.Stop(Context::Background());
  EXPECT_EQ(log, (std::vector<std::string>{"bind B", "bind A", "start B", "start A", "stop B", "stop A"}));
  EXPECT_EQ(app.Names(), (std::vector<std::string>{"SyncHubB", "SyncHubA"}));
  aitools::Registry tools;
  f.AddTools(tools);
  EXPECT_EQ(tools.Len(), 2u);
  EXPECT_EQ(f.hub().find("C"), nullptr);
  // A connector without a sync of its own says so.
  auto r = f.hub().find("A")->syncNow(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "A has nothing to sync");
  EXPECT_TRUE(f.hub().find("B")->status().is_null());
}

}  // namespace
}  // namespace zz::app
