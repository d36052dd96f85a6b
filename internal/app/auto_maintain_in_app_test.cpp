// Auto-maintenance inside the application: the vault's real watcher and
// change handler feed the real queue, the real model client asks the fake
// model server under settings installed in memory, and a scripted embedding
// store stands in for the embeddings feature.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "base/testing/temp_dir.h"
#include "internal/app/app.h"
#include "internal/app/embeddings/feature.h"
#include "internal/app/host/test_support.h"
#include "internal/app/llm/feature.h"
#include "internal/app/vault/feature.h"
#include "internal/applog/applog.h"
#include "internal/automaintain/fake_ai.h"
#include "internal/automation/clock.h"
#include "tests/support/fake_model_server.h"

namespace zz::app {
namespace {

using automaintain::testing::FakeAI;

std::string readAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
void writeAll(const fs::path& p, std::string_view s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << s;
}

// The embeddings feature, answering auto-maintenance through the scripted fake.
struct ScriptedEmbeddings : EmbeddingsFeature {
  ScriptedEmbeddings(Host& h, std::shared_ptr<FakeAI> ai) : EmbeddingsFeature(h, {}), ai(std::move(ai)) {}
  Result<automaintain::EmbeddedNote> embedNoteChunks(const Context& ctx, const std::string& body,
                                                     const automaintain::NoteMap& fm) override {
    return ai->embedNoteChunks(ctx, body, fm);
  }
  bool embeddingUpToDate(const std::string& path, const std::string& hash) override {
    return ai->embeddingUpToDate(path, hash);
  }
  Result<> upsertEmbeddings(const std::string& path, const std::string& hash,
                            automaintain::EmbeddedNote note) override {
    return ai->upsertEmbeddings(path, hash, std::move(note));
  }
  std::shared_ptr<FakeAI> ai;
};

// App over the fake model server and embedding store, with its own watch queue on
// a virtual clock and a vault opened as the UI opens one, so the watcher and
// the change handler feed the queue.
class AutoMaintainInAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_ = tmp_ / "vault";
    fs::create_directories(vault_);
    logPath_ = tmp_ / "log.txt";
    logFd_ = ::open(logPath_.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0600);
    logger_ = std::make_shared<applog::Logger>(std::vector<int>{logFd_});
    model_.Always("/v1/chat/completions",
                  zz::testing::FakeReply::Text(R"({"summary": "Harbour plans.", "tags": ["Boats"]})"));

    AppTimings t;
    t.pollerFirstRun = std::chrono::hours(1);
    t.queueTimers = clock_;
    host_ = std::make_shared<Host>(AppPlatform{dialogs_,
                                               std::make_shared<platform::RecordingUrlOpener>(),
                                               events_,
                                               {},
                                               logger_,
                                               std::make_shared<platform::MemorySecretStore>()},
                                   t);
    Replacements r;
    r.put<EmbeddingsFeature>(std::make_shared<ScriptedEmbeddings>(*host_, ai_));
    app_ = std::make_unique<App>(host_, std::move(r));
    app_->startup(Context::Background());
    app_->markReady();
    auto cfg = std::make_shared<llmConfig>();
    cfg->BaseURL = model_.BaseURL();  // 127.0.0.2: the chat-completions wire
    cfg->Model = "summariser";
    cfg->AutoMaintain = true;
    app_->feature<LLMFeature>()->settings().setLLMConfig(cfg);
    dialogs_->Queue({"Open vault"});
    ASSERT_TRUE(app_->feature<VaultFeature>()->vault().open(vault_.string()));
  }
  void TearDown() override {
    app_->shutdown(Context::Background());
    app_.reset();
    ::close(logFd_);
  }
  std::string log() const { return readAll(logPath_); }
  std::vector<zz::testing::RecordedRequest> modelCalls() const { return model_.Requests("/v1/chat/completions"); }

  template <class Pred>
  static bool eventually(Pred done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }
  // Waits for a change the watcher reported to be queued and for the rest of
  // that write's events, then ends the quiet time; true once a pass has read
  // the note.
  bool runQueuedPass() {
    int before = ai_->hashTestCount();
    if (!eventually([&] { return clock_->Pending() > 0; })) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    clock_->Advance(std::chrono::seconds(3));
    return eventually([&] { return ai_->hashTestCount() > before; });
  }
  // No change is waiting in the queue, and none comes within a while.
  void expectQueueStaysIdle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(clock_->Pending(), 0u);
    clock_->Advance(std::chrono::seconds(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::shared_ptr<platform::ScriptedDialogs> dialogs_ = std::make_shared<platform::ScriptedDialogs>();
  std::shared_ptr<testing::RecordingEvents> events_ = std::make_shared<testing::RecordingEvents>();
  std::shared_ptr<automation::ManualClock> clock_ =
      std::make_shared<automation::ManualClock>(std::chrono::system_clock::now());
  base::testing::TempDir tmp_{"zz-automaintain-app"};
  fs::path vault_, logPath_;
  int logFd_ = -1;
  std::shared_ptr<applog::Logger> logger_;
  std::shared_ptr<FakeAI> ai_ = std::make_shared<FakeAI>();
  zz::testing::FakeModelServer model_{"127.0.0.2"};
  std::shared_ptr<Host> host_;
  std::unique_ptr<App> app_;
};

TEST_F(AutoMaintainInAppTest, ANoteWrittenOutsideIsMaintainedAndItsOwnWriteEndsAtTheHashTest) {
  const fs::path note = vault_ / "harbour.md";
  writeAll(note, "---\ntitle: Harbour\n---\nMoor the boats by the north wall.\n");

  ASSERT_TRUE(runQueuedPass());
  ASSERT_TRUE(eventually([&] { return ai_->upsertCount() == 1; })) << log();
  ASSERT_EQ(modelCalls().size(), 1u);
  const Json sent = modelCalls()[0].JSON();
  EXPECT_EQ(sent["model"], "summariser");
  EXPECT_EQ(sent["max_tokens"], 300);
  EXPECT_EQ(sent["messages"][1]["content"], "<note>\nMoor the boats by the north wall.\n\n</note>");
  EXPECT_EQ(readAll(note),
            "---\ntitle: Harbour\nsummary: Harbour plans.\ntags: [boats]\n---\nMoor the boats by the north wall.\n");

  // The metadata write comes back through the watcher: one more pass, which
  // finds the body's hash stored and asks nothing.
  ASSERT_TRUE(runQueuedPass());
  expectQueueStaysIdle();
  EXPECT_EQ(ai_->hashTestCount(), 2);
  EXPECT_EQ(modelCalls().size(), 1u);
  EXPECT_EQ(ai_->upsertCount(), 1);
  EXPECT_EQ(log(), "");
  EXPECT_EQ(events_->count("automaintain-error"), 0u);
}

TEST_F(AutoMaintainInAppTest, AFailingEmbeddingDoesNotDeriveTheSameBodyAgain) {
  ai_->embedFails = true;
  const fs::path note = vault_ / "loop.md";
  writeAll(note, "Body that cannot be embedded.\n");

  ASSERT_TRUE(runQueuedPass());
  ASSERT_TRUE(eventually([&] { return events_->count("automaintain-error") == 1; }));
  const std::string written = readAll(note);
  EXPECT_TRUE(written.starts_with("---\nsummary: Harbour plans.\n")) << written;

  // The write's own pass stops before the model; nothing follows it.
  ASSERT_TRUE(runQueuedPass());
  expectQueueStaysIdle();
  EXPECT_EQ(ai_->hashTestCount(), 2);
  EXPECT_EQ(modelCalls().size(), 1u);
  EXPECT_EQ(readAll(note), written);
  EXPECT_EQ(events_->count("automaintain-error"), 1u);
  EXPECT_NE(log().find("embed: provider said no"), std::string::npos);
}

TEST_F(AutoMaintainInAppTest, NotesKeptFromTheAINeverReachTheModel) {
  // Health as written in its plain form, after a byte-order mark, and as a
  // list: none is read by the model or rewritten.
  const std::vector<std::pair<fs::path, std::string>> kept = {
      {vault_ / "clinic.md", "---\nsensitivity: Health\n---\nBlood pressure readings for March.\n"},
      {vault_ / "bom.md", "\xEF\xBB\xBF---\nsensitivity: health\n---\nCholesterol results from April.\n"},
      {vault_ / "list.md", "---\nsensitivity: [private, health]\n---\nPulse readings from May.\n"},
      {vault_ / "block.md", "---\nsensitivity:\n  - health\n---\nGlucose levels from June.\n"},
  };
  const fs::path plain = vault_ / "garden.md";
  for (const auto& [path, text] : kept) writeAll(path, text);
  writeAll(plain, "Plant the beans along the fence.\n");

  ASSERT_TRUE(eventually([&] { return clock_->Pending() >= kept.size() + 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  clock_->Advance(std::chrono::seconds(3));
  ASSERT_TRUE(eventually([&] { return readAll(plain).starts_with("---\nsummary: Harbour plans."); })) << log();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(modelCalls().size(), 1u);
  for (const char* word : {"Blood pressure", "Cholesterol", "Pulse", "Glucose"}) {
    EXPECT_EQ(modelCalls()[0].body.find(word), std::string::npos) << word;
  }
  EXPECT_NE(modelCalls()[0].body.find("Plant the beans"), std::string::npos);
  for (const auto& [path, text] : kept) EXPECT_EQ(readAll(path), text) << path;
}

}  // namespace
}  // namespace zz::app
