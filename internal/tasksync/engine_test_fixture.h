/*
 * A test arranges its case with connect and writeNote, calls run for one sync pass, then reads the
 * outcome. run builds a new engine from the same options every time, so what lasts between passes
 * lies in the state file, the vault, the token map and the scripted services. state, hub and
 * remoteID load the state file afresh on each call, so they show what was saved.
 */
#pragma once
// The engine tests' fixture: a vault in a temporary folder, a state file, a
// fake clock, scripted services and an in-memory token store.

#include <gtest/gtest.h>

#include <fstream>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/tasksync/engine.h"
#include "internal/tasksync/markdown.h"
#include "internal/tasksync/testsupport/provider.h"
#include "internal/tasksync/testsupport/scanner.h"
#include "internal/vault/note_walker.h"

namespace zz::tasksync {

using base::testing::TempDir;
using testsupport::DirScanner;
using testsupport::ScriptedProvider;

class MemoryTokens final : public TokenStore {
 public:
  std::map<std::string, std::string> secrets;
  Result<> DeleteSecret(const std::string& a) override {
    secrets.erase(a);
    return {};
  }
  Result<std::string> LoadSecret(const std::string& a) override {
    auto it = secrets.find(a);
    // A missing secret is an error here, while deleting a missing one succeeds.
    if (it == secrets.end()) return Error("secret not found");
    return it->second;
  }
  Result<> SaveSecret(const std::string& a, const std::string& s) override {
    secrets[a] = s;
    return {};
  }
};

inline Capabilities todoistLike() {
  Capabilities c;
  c.DueTime = c.Subtasks = c.Priority = c.Tags = c.NaturalLanguageAdd = true;
  return c;
}
inline Capabilities googleLike() {
  Capabilities c;
  c.Subtasks = true;
  return c;
}

inline CanonicalTask task(const std::string& title, const std::string& due = "") {
  CanonicalTask t;
  t.Title = title;
  t.DueDate = due;
  return t;
}

// A vault in a temporary folder, a state file, a fake clock and scripted
// services, one connection per service.
class EngineTest : public ::testing::Test {
 public:
  TempDir dir;
  // Members are initialised in order of declaration: vault needs dir, and statePath and scanner
  // need vault, so these lines must keep their order.
  fs::path vault = dir / "vault";
  fs::path statePath = vault / zz::vault::kMetaDirName / "tasksync" / "state.json";
  std::shared_ptr<DirScanner> scanner = std::make_shared<DirScanner>(vault);
  std::shared_ptr<MemoryTokens> tokens = std::make_shared<MemoryTokens>();
  std::shared_ptr<ScriptedProvider> todo = std::make_shared<ScriptedProvider>("todoist", todoistLike());
  std::shared_ptr<ScriptedProvider> gtasks = std::make_shared<ScriptedProvider>("google_tasks", googleLike());
  SysTime clock = *ParseRFC3339("2024-05-15T12:00:00Z");
  EngineOptions opts;

  void SetUp() override {
    fs::create_directories(vault);
    opts.StatePath = statePath;
    opts.Scanner = scanner;
    opts.Tokens = tokens;
    opts.Providers = {{"todoist", todo}, {"google_tasks", gtasks}};
    opts.SyncNoteChecklists = true;
    // The lambda reads clock through this, so a later change to clock reaches engines built from
    // opts.
    opts.Now = [this] { return clock; };
  }

  void connect(const std::string& id, const std::string& provider) {
    ASSERT_TRUE(UpdateState(Context::Background(), statePath, [&](State& s) -> Result<bool> {
      s.Connections.push_back({id, provider, "", "col_primary", "", "", "list", "List", "", "", "", {}});
      return true;
    }));
    if (provider == "todoist") tokens->secrets[id] = "token-" + id;
  }

  RunResult run() {
    // The clock moves before the pass, so the first run sees 12:15 and the second 12:30.
    clock += std::chrono::minutes(15);
    auto r = Engine(opts).RunOnce(Context::Background());
    EXPECT_TRUE(r) << r.error().Message();
    // A failed pass marks the test failed but returns an empty result, so the test goes on.
    return r ? *r : RunResult{};
  }

  State state() { return *LoadState(statePath); }
  void writeNote(const std::string& rel, const std::string& text) {
    fs::create_directories((vault / rel).parent_path());
    // Binary mode keeps line endings as given; an existing note is replaced.
    std::ofstream(vault / rel, std::ios::binary) << text;
  }
  std::string note(const std::string& rel) { return *base::readWholeFile(vault / rel); }
  // The hub task titled so, or an empty one.
  TrackedTask hub(const std::string& title) {
    // With duplicate titles the first in iteration order wins.
    for (const auto& [id, t] : state().Tasks) {
      if (t.Task.Title == title) return t;
    }
    return {};
  }
  std::string remoteID(const std::string& title, const std::string& conn = "conn_t") {
    // The title must be in the hub and linked on conn, as at() adds no missing entry.
    return hub(title).Links.at(conn).RemoteID;
  }
};

inline std::string errorsOf(const RunResult& r) {
  std::string s;
  for (const auto& e : r.Errors) s += e + "\n";
  return s;
}

}  // namespace zz::tasksync
