#include "internal/app/automaintain/feature.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "base/testing/temp_dir.h"
#include "internal/automation/clock.h"

namespace zz::app {
namespace {

using namespace std::chrono_literals;

// An embedding store that records which notes a pass read: answering "up to
// date" ends the pass there.
struct RecordingEmbeddings : automaintain::Embeddings {
  Result<automaintain::EmbeddedNote> embedNoteChunks(const Context&, const std::string&,
                                                     const automaintain::NoteMap&) override {
    return Error("unused");
  }
  bool embeddingUpToDate(const std::string& path, const std::string&) override {
    std::lock_guard lk(mu);
    passes.push_back(path);
    return true;
  }
  Result<> upsertEmbeddings(const std::string&, const std::string&, automaintain::EmbeddedNote) override { return {}; }
  std::vector<std::string> read() {
    std::lock_guard lk(mu);
    return passes;
  }
  std::mutex mu;  // guards passes; leaf lock
  std::vector<std::string> passes;
};

struct NoModel : automaintain::Model {
  Result<std::string> completeWithFinish(const Context&, const std::vector<automaintain::ChatMessage>&, int,
                                         double) override {
    return Error("unused");
  }
};

// A note reaches a pass only once the queue runs, when its name ends in
// ".md" and the setting is on; a saved clip is queued whatever its name.
TEST(AutoMaintainFeature, WhatIsQueued) {
  struct Case {
    std::string name;
    bool on, clip, queued;
  };
  const std::vector<Case> cases = {
      {"a.md", true, false, true},
      {"a.txt", true, false, false},
      {"a.md", false, false, false},
      {"clip.txt", true, true, true},
  };
  for (const auto& c : cases) {
    base::testing::TempDir tmp("automaintain-feature");
    const fs::path vault = tmp / "vault";
    fs::create_directories(vault);
    std::ofstream(vault / c.name) << "Some words.\n";
    Host host({std::make_shared<platform::ScriptedDialogs>(), nullptr, nullptr}, {});
    vault::FileService files{vault::FileService::Ports{}};
    vault::PermissionsDeps pd;
    pd.permissionsDir = tmp.path();
    vault::PermissionsService permissions(std::move(pd));
    auto embeddings = std::make_shared<RecordingEmbeddings>();
    auto clock = std::make_shared<automation::ManualClock>(std::chrono::system_clock::now());
    AutoMaintainFeature feature(
        host, {[&c] { return c.on; }, &files, &permissions, std::make_shared<NoModel>(), embeddings, clock});

    const std::string path = (vault / c.name).string();
    auto offer = [&] { c.clip ? feature.enqueueClip(path) : feature.enqueue(path); };
    offer();  // before start-up there is no queue
    feature.Start(Context::Background());
    files.SetVaultPath(vault);
    offer();
    clock->Advance(3s);
    const std::vector<std::string> want = c.queued ? std::vector<std::string>{path} : std::vector<std::string>{};
    for (int i = 0; i < 200 && embeddings->read().size() != want.size(); ++i) std::this_thread::sleep_for(10ms);
    feature.Stop(Context::Background());
    EXPECT_EQ(embeddings->read(), want) << c.name;
  }
}

}  // namespace
}  // namespace zz::app
