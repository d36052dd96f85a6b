/*
 * Covers the read-outs of a manager: the Mermaid graph, the module contract, the check registries
 * and the diagnostics record with its JSON text. Several tests build a manager through withModules
 * and compare complete strings, which pins key order, escaping and the absence of optional keys.
 * The last two drive a manager further: one reads the record while a background task is held at a
 * gate, the other after a module has failed during init.
 */
#include "zividiv/diagnostics.h"

#include <gtest/gtest.h>

#include "zividiv/apperrors/apperrors.h"
#include "zividiv/test_support.h"

namespace zz::zividiv {
namespace {

using testing::Gate;
using testing::newManager;
using testing::PlainModule;
using zz::base::Context;
using zz::base::Result;
using Strings = std::vector<std::string>;

// Uses EXPECT because ASSERT returns without a value, which does not compile in a function that
// has to return one.
std::unique_ptr<Manager> withModules(const std::vector<std::pair<std::string, Strings>>& mods) {
  auto m = newManager();
  for (const auto& [name, deps] : mods) {
    auto r = m->RegisterModule(std::make_shared<PlainModule>(name, deps, nullptr));
    EXPECT_TRUE(r) << name;
  }
  return m;
}

// In the first case with modules, Google Docs leads because a capital G sorts before a small g.
// Its space keeps it from being a plain name, so it gets n0.
TEST(ExportDAG, Diagrams) {
  struct Case {
    std::vector<std::pair<std::string, Strings>> modules;
    std::string want;
  } cases[] = {
      {{}, "graph TD\n"},
      {{{"google-auth", {}}, {"google-tasks", {"google-auth"}}, {"Google Docs", {"google-auth"}}},
       "graph TD\n"
       "    n0[\"Google Docs\"]\n"
       "    n0 --> google-auth\n"
       "    google-auth[google-auth]\n"
       "    google-tasks[google-tasks]\n"
       "    google-tasks --> google-auth\n"},
      // A module named like a generated id keeps it; the counter skips it.
      {{{"n0", {}}, {"a b", {"n0"}}},
       "graph TD\n"
       "    n1[\"a b\"]\n"
       "    n1 --> n0\n"
       "    n0[n0]\n"},
      // Entries are sorted before trimming, blanks dropped, duplicates kept;
      // an unregistered dependency gets an id but no node line.
      {{{"app", {"zeta", " beta", "", "zeta", "x y"}}},
       "graph TD\n"
       "    app[app]\n"
       "    app --> beta\n"
       "    app --> n0\n"
       "    app --> zeta\n"
       "    app --> zeta\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(withModules(c.modules)->ExportDAG(), c.want);
}

// Each name here holds a character outside letters, digits, underscore and hyphen, so each module
// gets the id n0 and a quoted label. Quotes and angle brackets turn into entity codes and line
// breaks into spaces, while a tab, a bell or an invalid byte comes out as a backslash escape.
TEST(ExportDAG, LabelEscaping) {
  const std::pair<std::string, std::string> cases[] = {
      {"say \"hi\"", "n0[\"say #quot;hi#quot;\"]"},
      {"a<b>c", "n0[\"a#lt;b#gt;c\"]"},
      {"two\nlines\rend", "n0[\"two lines end\"]"},
      {"#quot;", "n0[\"#quot;\"]"},
      {"back\\slash", "n0[\"back\\\\slash\"]"},
      {"tab\there\vx", "n0[\"tab\\there\\vx\"]"},
      {"bell\a\x01", "n0[\"bell\\a\\x01\"]"},
      {"Café ünï", "n0[\"Café ünï\"]"},
      {"sep\u2028nbsp\u00a0x", "n0[\"sep\\u2028nbsp\\u00a0x\"]"},
      {"bad\xff", "n0[\"bad\\xff\"]"},
      {"a.b", "n0[\"a.b\"]"},
  };
  for (const auto& [name, node] : cases) {
    EXPECT_EQ(withModules({{name, {}}})->ExportDAG(), "graph TD\n    " + node + "\n") << name;
  }
}

TEST(ModuleContract, TrimsSortsAndKeepsDuplicates) {
  auto m = withModules({{"b", {" a", "", "c", "a"}}, {"a", {}}, {"c", {}}});
  auto c = m->ModuleContract();
  ASSERT_EQ(c.Modules.size(), 3u);
  EXPECT_EQ(c.Modules[0].Name, "a");
  EXPECT_TRUE(c.Modules[0].DependsOn.empty());
  // The list " a", "", "c", "a" becomes a, c, a after trimming and a, a, c after sorting.
  EXPECT_EQ(c.Modules[1].DependsOn, (Strings{"a", "a", "c"}));
  EXPECT_EQ(DumpJson(Json(c)), R"({"modules":[{"name":"a","depends_on":[]},{"name":"b","depends_on":["a","a","c"]},)"
                               R"({"name":"c","depends_on":[]}]})");
  EXPECT_EQ(DumpJson(Json(newManager()->ModuleContract())), R"({"modules":[]})");
}

TEST(Checks, RegistrationAndCopies) {
  auto m = newManager();
  auto ok = [](const Context&) -> Result<> { return {}; };
  ASSERT_TRUE(m->RegisterHealthCheck("  db ", ok));
  // The two kinds keep separate names, so db may be used once in each.
  ASSERT_TRUE(m->RegisterReadinessCheck("db", ok));
  // Taken before cache is added and expected to stay at one entry, which shows that the copy is
  // detached from the manager.
  auto copy = m->HealthChecks();
  ASSERT_TRUE(m->RegisterHealthCheck("cache", ok));
  EXPECT_EQ(copy.size(), 1u);
  ASSERT_TRUE(copy.count("db"));
  EXPECT_TRUE(copy.at("db")(Context::Background()));
  EXPECT_EQ(m->HealthChecks().size(), 2u);
  EXPECT_EQ(m->ReadinessChecks().size(), 1u);

  // The calls run in the order listed, while the array is being filled. A null cond marks the
  // duplicate errors, for which the text alone is compared.
  struct Case {
    Result<> result;
    std::string want;
    const apperrors::Error* cond;
  } cases[] = {
      {m->RegisterHealthCheck("db", ok), "health check \"db\" already registered", nullptr},
      {m->RegisterReadinessCheck(" db", ok), "readiness check \"db\" already registered", nullptr},
      {m->RegisterHealthCheck(" ", ok), "health check name must not be empty", &apperrors::ErrHealthCheckNameEmpty},
      {m->RegisterReadinessCheck("", ok), "readiness check name must not be empty",
       &apperrors::ErrReadinessCheckNameEmpty},
      {m->RegisterHealthCheck("x", Check{}), "health check function must not be nil", &apperrors::ErrHealthCheckNil},
      {m->RegisterReadinessCheck("x", Check{}), "readiness check function must not be nil",
       &apperrors::ErrReadinessCheckNil},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.want;
    EXPECT_EQ(c.result.error().Message(), c.want);
    if (c.cond) {
      EXPECT_TRUE(apperrors::Is(c.result.error(), *c.cond));
    }
  }
}

// A record filled by hand, with no manager behind it. StartModules is 0 and ModuleStart is empty,
// so neither start key may appear, and the empty Err of poll leaves out its error key;
// readiness_checks is empty too but must print as [].
TEST(Diagnostics, JsonOfARecord) {
  Diagnostics d;
  d.State = "running";
  d.Modules.Modules = {{"a", {}}, {"b", {"a"}}};
  d.Services = {"a.Service"};
  d.Tasks = {{"poll", false, ""}, {"sync", true, "task failed"}};
  d.HealthChecks = {"db"};
  d.Timings = {1200, 0, {{"a", 700}, {"b", 500}}, {}};
  EXPECT_EQ(DumpJson(Json(d), 2), R"({
  "state": "running",
  "modules": {
    "modules": [
      {
        "name": "a",
        "depends_on": []
      },
      {
        "name": "b",
        "depends_on": [
          "a"
        ]
      }
    ]
  },
  "services": [
    "a.Service"
  ],
  "tasks": [
    {
      "name": "poll",
      "done": false
    },
    {
      "name": "sync",
      "done": true,
      "error": "task failed"
    }
  ],
  "health_checks": [
    "db"
  ],
  "readiness_checks": [],
  "timings": {
    "init_modules_ns": 1200,
    "module_init": [
      {
        "name": "a",
        "duration_ns": 700
      },
      {
        "name": "b",
        "duration_ns": 500
      }
    ]
  }
})");
}

TEST(Diagnostics, BeforeInitAndWithRunningParts) {
  auto m = withModules({{"b", {"a"}}, {"a", {}}});
  EXPECT_EQ(DumpJson(Json(m->Diagnostics())),
            R"({"state":"configuring","modules":{"modules":[{"name":"a","depends_on":[]},)"
            R"({"name":"b","depends_on":["a"]}]},"services":[],"tasks":[],"health_checks":[],)"
            R"("readiness_checks":[],"timings":{}})");

  ASSERT_TRUE(m->RegisterService("z.Service", 1));
  ASSERT_TRUE(m->RegisterService("B.Service", 2));
  ASSERT_TRUE(m->RegisterReadinessCheck("ready", [](const Context&) -> Result<> { return {}; }));
  Gate gate;
  // The task blocks on the gate, so it is certain to be unfinished when the record is read. It
  // holds gate by reference, so gate has to outlive it; the test waits for the task before
  // leaving.
  auto h = m->Go(Context::Background(), "watch", [&gate](const Context&) -> Result<> {
    gate.wait();
    return {};
  });
  ASSERT_TRUE(h);
  auto d = m->Diagnostics();
  EXPECT_EQ(d.Services, (Strings{"B.Service", "z.Service"}));
  EXPECT_EQ(d.ReadinessChecks, Strings{"ready"});
  ASSERT_EQ(d.Tasks.size(), 1u);
  EXPECT_EQ(d.Tasks[0].Name, "watch");
  EXPECT_FALSE(d.Tasks[0].Done);
  gate.open();
  // A task leaves the running map in the same locked step in which it finishes, so once Wait
  // returns the task list must be empty.
  ASSERT_TRUE(h->Wait());
  EXPECT_TRUE(m->Diagnostics().Tasks.empty());
}

// Modules init in the order a, b, c. Since b fails, module_init lists a and b but not c, the start
// keys stay away, and the contract still names all three.
TEST(Diagnostics, AfterAFailedInit) {
  auto m = newManager();
  ASSERT_TRUE(m->RegisterModule(std::make_shared<PlainModule>("a", Strings{}, nullptr)));
  ASSERT_TRUE(m->RegisterModule(std::make_shared<PlainModule>(
      "b", Strings{"a"}, nullptr, [](const Context&, Registry&) -> Result<> { return zz::base::Error("no"); })));
  ASSERT_TRUE(m->RegisterModule(std::make_shared<PlainModule>("c", Strings{"b"}, nullptr)));
  ASSERT_FALSE(m->InitModules(Context::Background()));
  Json j = m->Diagnostics();
  EXPECT_EQ(j["state"], "stopped");
  const Json& t = j["timings"];
  ASSERT_TRUE(t.contains("init_modules_ns"));
  EXPECT_GT(t["init_modules_ns"].get<std::int64_t>(), 0);
  EXPECT_FALSE(t.contains("start_modules_ns"));
  EXPECT_FALSE(t.contains("module_start"));
  ASSERT_EQ(t["module_init"].size(), 2u);
  EXPECT_EQ(t["module_init"][0]["name"], "a");
  EXPECT_EQ(t["module_init"][1]["name"], "b");
  EXPECT_EQ(j["modules"]["modules"].size(), 3u);
}

}  // namespace
}  // namespace zz::zividiv
