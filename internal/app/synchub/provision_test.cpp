/*
 * Checks the provisioning report and the switch helper against a real integrations file in a
 * temporary directory. The first test takes one report through a first turn-on, a repeat, an
 * unknown name and a broken file, so its steps depend on their order. The second runs two turn-ons
 * at once and reads the file back to see that both were kept.
 */
#include "internal/app/synchub/provision.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/testing/temp_dir.h"

namespace zz::app {
namespace {

namespace fs = std::filesystem;

struct timespec mtimeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mtim;
}

TEST(Provision, SwitchesTurnOnOnceAndAlreadyOnWritesNothing) {
  base::testing::TempDir tmp("zz-provision");
  vault::IntegrationsService integrations{nullptr, nullptr, tmp / "config"};
  const fs::path file = *integrations.integrationsPath();
  auto report = newProvisionResult("  home-essentials ");
  EXPECT_EQ(DumpJson(Json(report)), R"({"setId":"home-essentials","enabledFlags":[],"createdNotes":[],)"
                                    R"("createdFolders":[],"createdRecipes":[],"autoActions":[],"nextSteps":[]})");

  ASSERT_TRUE(ensureIntegrationSwitchOn(integrations, "smartHome", report, "Smart home"));
  EXPECT_TRUE(integrations.integrationEnabled("smartHome"));
  // Taken after the first turn-on has written the file, as the baseline for the repeat below.
  const auto written = mtimeOf(file);
  // The same switch again: on already, nothing written, nothing noted.
  ASSERT_TRUE(ensureIntegrationSwitchOn(integrations, "smartHome", report, "Smart home"));
  const auto after = mtimeOf(file);
  EXPECT_EQ(after.tv_sec, written.tv_sec);
  // The nanoseconds matter: a second write within the same second would leave tv_sec equal.
  EXPECT_EQ(after.tv_nsec, written.tv_nsec);
  EXPECT_EQ(report.enabledFlags, std::vector<std::string>{"smartHome"});
  EXPECT_EQ(report.autoActions, std::vector<std::string>{"Turned on Smart home"});

  appendUniqueString(report.createdNotes, "Lists/Shopping.md");
  appendUniqueString(report.createdNotes, "Lists/Shopping.md");
  EXPECT_EQ(report.createdNotes.size(), 1u);

  // The name isn't reported as on, so the call goes past the early return and fails at the name
  // lookup, before the report is touched.
  auto unknown = ensureIntegrationSwitchOn(integrations, "taskSync", report, "Tasks");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "unknown integration switch \"taskSync\"");

  // An unreadable file stops the call and leaves the report alone.
  std::ofstream(file, std::ios::trunc) << "{";
  // Needs a switch that is still off, since one already on could return before the file is loaded.
  auto broken = ensureIntegrationSwitchOn(integrations, "mcpClient", report, "AI tool servers");
  ASSERT_FALSE(broken);
  // rfind from position 0 finds only a match at the very start, so this tests the prefix and
  // leaves the parser's own detail open.
  EXPECT_EQ(broken.error().Message().rfind("invalid integrations file: ", 0), 0u) << broken.error().Message();
  EXPECT_EQ(report.enabledFlags.size(), 1u);
}

TEST(Provision, TwoSwitchesAtOnceAreBothKept) {
  // A lost update depends on thread timing, so the race is run repeatedly, each round with a new
  // directory and both switches off.
  for (int round = 0; round < 20; ++round) {
    base::testing::TempDir tmp("zz-provision");
    vault::IntegrationsService integrations{nullptr, nullptr, tmp / "config"};
    auto a = newProvisionResult("a"), b = newProvisionResult("b");
    // The threads share the service but not a report, because the report is changed outside the
    // integrations lock.
    std::thread t1([&] { EXPECT_TRUE(ensureIntegrationSwitchOn(integrations, "notesBridges", a, "Note imports")); });
    std::thread t2([&] { EXPECT_TRUE(ensureIntegrationSwitchOn(integrations, "workConnectors", b, "Work connectors")); });
    t1.join();
    t2.join();
    // Read from disk after both joins. The outer star unwraps the result; the optional inside it
    // is checked next.
    auto on = *vault::readIntegrationsFile(*integrations.integrationsPath());
    ASSERT_TRUE(on.has_value());
    EXPECT_TRUE(on->notesBridges.enabled);
    EXPECT_TRUE(on->workConnectors.enabled);
  }
}

}  // namespace
}  // namespace zz::app
