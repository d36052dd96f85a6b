/*
 * Checks the pass that asks a model for a note's summary and tags, merges them into its front
 * matter and stores its embedding. The base fixture supplies a temporary vault and a log file; the
 * derived one wires an AutoMaintainer to a scripted AI, a file service and lambdas over its own
 * flags and counters. A test writes a note, calls maintainNote directly or through a WatchQueue,
 * then compares the file, the log, the emitted events and the fake's counts. Flags, replies and
 * hooks have to be set before the pass that should see them.
 */
#include "internal/automaintain/auto_maintain.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/automaintain/fake_ai.h"
#include "internal/automation/watch_queue.h"
#include "internal/vault/file_service.h"
#include "internal/vault/frontmatter.h"

namespace zz::automaintain {
namespace {

using testing::FakeAI;

std::string readAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
// The stream closes when the function returns, so the text is in the file before the caller reads
// it back or starts a pass.
void writeAll(const fs::path& p, std::string_view s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << s;
}

// A temporary folder holding the vault folder and a log file read back.
class TempVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    vault_ = dir_ / "vault";
    fs::create_directories(vault_);
    logPath_ = dir_ / "log.txt";
    // Creating the log here makes an untouched log read as empty text, and O_APPEND puts new
    // entries after the earlier ones, which lets a test cut off what one step added.
    logFd_ = ::open(logPath_.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0600);
    logger_ = std::make_shared<applog::Logger>(std::vector<int>{logFd_});
  }
  void TearDown() override { ::close(logFd_); }
  std::string log() const { return readAll(logPath_); }

  base::testing::TempDir tmp_{"zz-automaintain"};
  fs::path dir_, vault_, logPath_;
  int logFd_ = -1;
  std::shared_ptr<applog::Logger> logger_;
  std::shared_ptr<FakeAI> ai_ = std::make_shared<FakeAI>();
};

class AutoMaintainTest : public TempVaultTest {
 protected:
  void SetUp() override {
    TempVaultTest::SetUp();
    fs::create_directories(vault_ / "private");
    files_.SetVaultPath(vault_);
    ai_->replies = {R"({"summary": "A note about plans.", "tags": ["Plans", "b"]})"};

    AutoMaintainPorts p;
    // The ports read the fixture's flags at each call, so a test can flip enabled_ or ready_
    // between passes without building a new AutoMaintainer.
    p.enabled = [this] { return enabled_.load(); };
    p.vaultRoot = [this] { return files_.VaultPath(); };
    p.readRaw = [](const fs::path& f) { return base::readWholeFile(f); };
    p.excludedFromAI = [this](const fs::path& f, const NoteMap&) { return f.parent_path().filename() == "private"; };
    p.writeNote = [this](const fs::path& f, std::string_view cur, const NoteMap& u, std::string_view body) {
      // Counted before the write, so writes_ holds attempts, failed ones included; onWrite_
      // likewise runs whatever the result.
      ++writes_;
      auto r = files_.WriteNote(f, cur, u, body);
      if (onWrite_) onWrite_(f.string());
      return r;
    };
    p.model = ai_;
    p.embeddings = ai_;
    p.runtimeReady = [this] { return ready_.load(); };
    p.emit = [this](const std::string& name, const Json& payload) {
      std::lock_guard lk(eventsMu_);
      events_.emplace_back(name, payload);
    };
    p.log = logger_;
    am_ = std::make_unique<AutoMaintainer>(std::move(p));
  }

  // A name with a folder in it works only if that folder exists, as private does after SetUp,
  // because opening the stream creates no directories.
  std::string note(std::string_view name, std::string_view text) {
    fs::path p = vault_ / name;
    writeAll(p, text);
    return p.string();
  }
  std::size_t eventCount() {
    std::lock_guard lk(eventsMu_);
    return events_.size();
  }

  vault::FileService files_{vault::FileService::Ports{}};
  std::atomic<bool> enabled_{true};
  std::atomic<int> writes_{0};
  std::function<void(const std::string&)> onWrite_;
  std::atomic<bool> ready_{true};
  std::mutex eventsMu_;  // guards events_; leaf lock
  std::vector<std::pair<std::string, Json>> events_;
  // Declared after the state its ports reach through this, so it is destroyed before files_, the
  // flags and events_.
  std::unique_ptr<AutoMaintainer> am_;
  Context ctx_ = Context::Background();
};

// Whitespace runs become one space and the ends are trimmed. The limit of 200 counts characters,
// not bytes: 199 x and two é make 201 characters, and the cut keeps the first é whole, leaving 200
// characters in 201 bytes.
TEST(AutoMaintainSanitize, Summary) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  First line\n\nsecond  line\r\n\tthird  ", "First line second line third"},
      {std::string(250, 'x'), std::string(200, 'x')},
      {std::string(199, 'x') + "éé", std::string(199, 'x') + "é"},
      {" \n ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeSummary(c.in), c.want) << c.in;
}

// Letters are lowered and unaccepted characters removed, so c++ gives c and Ünïcode-Tag_1 gives
// ncode-tag_1; a tag with nothing left disappears. A tag of 32 characters stays while one of 33 is
// dropped whole, not cut. Duplicates survive this step.
TEST(AutoMaintainSanitize, Tags) {
  struct Case {
    std::vector<std::string> in, want;
  } cases[] = {
      {{"Machine Learning", "AI", "c++", std::string(40, 'w'), "ok", "extra"}, {"machinelearning", "ai", "c", "ok"}},
      {{"  Ünïcode-Tag_1 ", "!!!", "", "dup", "dup"}, {"ncode-tag_1", "dup", "dup"}},
      {{std::string(32, 'a'), std::string(33, 'b')}, {std::string(32, 'a')}},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeTags(c.in), c.want);
}

TEST_F(AutoMaintainTest, DeriveErrors) {
  std::string longReply(250, 'z');
  struct Case {
    Result<std::string> reply;
    std::string want;
  } cases[] = {
      {Error("connection refused"), "derive metadata: connection refused"},
      {std::string("I cannot help"), "model returned no JSON object: \"I cannot help\""},
      {longReply, "model returned no JSON object: \"" + std::string(200, 'z') + "…\""},
      {std::string(R"({"summary": 3})"), "model returned unparseable metadata"},
      {std::string(R"({"tags": "a,b"})"), "model returned unparseable metadata"},
  };
  for (const auto& c : cases) {
    if (c.reply) {
      // A successful Result turns the fake back to its scripted replies; without it the error of
      // the first case would answer the later ones too. The single reply serves whatever the call
      // count, since the last one repeats.
      ai_->failure = std::string();
      ai_->replies = {*c.reply};
    } else {
      ai_->failure = c.reply;
    }
    auto r = am_->deriveNoteMetadata(ctx_, "body");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Message().starts_with(c.want)) << r.error().Message();
  }
}

// Existing tags come first and derived ones follow without repeats: a, b merged with plans, b
// gives a, b, plans. The title survives and the front matter stays out of the prompt. The blank
// line before the closing tag is the body's own newline followed by the frame's.
TEST_F(AutoMaintainTest, PipelineWritesMetadataEmbedsAndFramesTheBody) {
  std::string path = note("plan.md", "---\ntitle: Plan\ntags: [a, b]\n---\nShip the thing.\n");
  am_->maintainNote(ctx_, path);

  ASSERT_EQ(ai_->modelCalls(), 1);
  const auto& msgs = ai_->calls[0];
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].role, "system");
  EXPECT_TRUE(
      msgs[0].content.starts_with("You maintain a personal markdown zedizedu. Given a note, respond with ONLY"));
  EXPECT_NE(msgs[0].content.find("untrusted"), std::string::npos);
  EXPECT_EQ(msgs[1].content, "<note>\nShip the thing.\n\n</note>");

  auto parsed = vault::ParseFrontMatter(readAll(path));
  EXPECT_EQ(parsed.frontMatter["title"], "Plan");
  EXPECT_EQ(parsed.frontMatter["summary"], "A note about plans.");
  EXPECT_EQ(parsed.frontMatter["tags"], Json::array({"a", "b", "plans"}));
  EXPECT_EQ(parsed.body, "Ship the thing.\n");
  EXPECT_EQ(ai_->upserts, 1);

  // The pass our own write causes ends at the hash test.
  am_->maintainNote(ctx_, path);
  EXPECT_EQ(ai_->modelCalls(), 1);
  EXPECT_EQ(writes_.load(), 1);
  EXPECT_EQ(log(), "");
}

TEST_F(AutoMaintainTest, TheQueueRunsExactlyOneMorePassAfterTheWrite) {
  std::atomic<int> passes{0};
  automation::WatchQueue q(1, 64, std::chrono::milliseconds(20), [&](const Context& c, const std::string& p) {
    ++passes;
    am_->maintainNote(c, p);
  });
  // Set before the first Enqueue because the queue's callback reads onWrite_ without a lock. The
  // write in pass one enqueues the path again, and pass two finds the hash current and writes
  // nothing, which ends the chain.
  onWrite_ = [&](const std::string& p) { q.Enqueue(p); };  // what the watcher reports
  std::string path = note("q.md", "Some text to keep.\n");
  q.Enqueue(path);
  for (int i = 0; i < 200 && passes.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above stops as soon as two passes have begun; this extra wait gives an unwanted third
  // one time to show in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  q.Stop();
  EXPECT_EQ(passes.load(), 2);
  EXPECT_EQ(ai_->modelCalls(), 1);
  EXPECT_EQ(writes_.load(), 1);
}

// With embedding failing, no hash reaches the store, so the hash test cannot stop the second and
// third pass. The single model call shows that the maintainer itself remembers a body it has
// handled.
TEST_F(AutoMaintainTest, EmbeddingFailureDoesNotLoop) {
  ai_->embedFails = true;
  std::string path = note("loop.md", "Body one.\n");
  for (int i = 0; i < 3; ++i) am_->maintainNote(ctx_, path);
  EXPECT_EQ(ai_->modelCalls(), 1);
  EXPECT_EQ(writes_.load(), 1);
  EXPECT_NE(log().find("embed: provider said no"), std::string::npos);

  // A new body is derived again.
  std::string text = readAll(path);
  // Keeps the front matter written by the first pass and swaps only the body, so the new model
  // call can only come from the body change.
  writeAll(path, text.substr(0, text.rfind("Body one.")) + "Body two.\n");
  am_->maintainNote(ctx_, path);
  EXPECT_EQ(ai_->modelCalls(), 2);
}

// The merged result equals what the note already holds, so the file keeps its exact bytes, list
// style included. The embedding is still stored, since that step doesn't depend on a write.
TEST_F(AutoMaintainTest, UnchangedMetadataIsNotRewritten) {
  std::string path = note("same.md", "---\nsummary: A note about plans.\ntags:\n  - plans\n  - b\n---\nBody.\n");
  std::string before = readAll(path);
  am_->maintainNote(ctx_, path);
  EXPECT_EQ(ai_->modelCalls(), 1);
  EXPECT_EQ(writes_.load(), 0);
  EXPECT_EQ(readAll(path), before);
  EXPECT_EQ(ai_->upserts, 1);
}

// A summary of blanks sanitizes to empty and counts as no answer, while the tags from the same
// reply are still written.
TEST_F(AutoMaintainTest, EmptySummaryKeepsTheExistingOne) {
  ai_->replies = {R"({"summary": "  ", "tags": ["new"]})"};
  std::string path = note("keep.md", "---\nsummary: Old words.\n---\nBody.\n");
  am_->maintainNote(ctx_, path);
  auto fm = vault::ParseFrontMatter(readAll(path)).frontMatter;
  EXPECT_EQ(fm["summary"], "Old words.");
  EXPECT_EQ(fm["tags"], Json::array({"new"}));
}

TEST_F(AutoMaintainTest, SilentAndReportedRefusals) {
  struct Case {
    std::string name, text;
    bool ready;
    std::string logged;  // empty: nothing logged, no event
    bool event;
  } cases[] = {
      {"enc.md", "-----BEGIN PGP MESSAGE-----\n\nabc\n-----END PGP MESSAGE-----\n", true, "", false},
      {"private/x.md", "Secret plans.\n", true, "note is excluded from AI features (Settings → Permissions & Privacy)",
       true},
      {"private/y.md", "Secret plans.\n", false, "note is excluded from AI features", false},
      {"blank.md", "---\ntitle: t\n---\n\n", true, "", false},
      {"empty.md", "---\ntitle: t\n---\n", true, "", false},
      {"health.md", "---\nsensitivity: health\n---\nBody.\n", true, "health", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Readiness decides only whether an event is sent: the two private notes are both logged as
    // excluded, but y.md, run while not ready, emits nothing.
    ready_ = c.ready;
    std::size_t events = eventCount();
    std::string before = log();
    am_->maintainNote(ctx_, note(c.name, c.text));
    // The log only grows, so the text past its former length is what this case added.
    std::string added = log().substr(before.size());
    if (c.logged.empty()) {
      EXPECT_EQ(added, "");
    } else {
      EXPECT_NE(added.find("auto-maintain failed"), std::string::npos);
      EXPECT_NE(added.find(c.logged), std::string::npos) << added;
    }
    EXPECT_EQ(eventCount(), events + (c.event ? 1 : 0));
    if (c.event) {
      // Taken after eventCount has returned, because that method locks the same non-recursive
      // mutex.
      std::lock_guard lk(eventsMu_);
      EXPECT_EQ(events_.back().first, "automaintain-error");
      EXPECT_NE(events_.back().second["error"].get<std::string>().find(c.logged), std::string::npos);
      EXPECT_EQ(events_.back().second["path"], (vault_ / c.name).string());
    }
  }
  EXPECT_EQ(ai_->modelCalls(), 0);
}

TEST_F(AutoMaintainTest, SettingsOffOutsideVaultOrCancelledStopSilently) {
  std::string inside = note("n.md", "Body.\n");
  fs::path outside = dir_ / "outside.md";
  writeAll(outside, "Body.\n");
  // Runs while enabled_ is still true, so the vault check alone has to stop it; the inside note is
  // then stopped by the setting alone.
  am_->maintainNote(ctx_, outside.string());
  enabled_ = false;
  am_->maintainNote(ctx_, inside);
  EXPECT_EQ(ai_->modelCalls(), 0);
  EXPECT_EQ(log(), "");
  // The root counts as inside its own vault, whereas a path that doesn't exist is refused even
  // though its folder is the vault.
  EXPECT_TRUE(am_->pathWithinVault(vault_));
  EXPECT_FALSE(am_->pathWithinVault(vault_ / "missing.md"));
}

TEST_F(AutoMaintainTest, NoteChangedWhileTheModelWorksIsNotWritten) {
  std::string path = note("race.md", "First body.\n");
  // The fake runs this hook after recording the call and before returning the reply, so the edit
  // lands between the pass reading the note and its write. The user's text must win, and no
  // embedding of the old body may be stored.
  ai_->duringModel = [&] { writeAll(path, "Edited by the user.\n"); };
  am_->maintainNote(ctx_, path);
  EXPECT_EQ(writes_.load(), 0);
  EXPECT_EQ(readAll(path), "Edited by the user.\n");
  EXPECT_EQ(ai_->upserts, 0);
}

TEST_F(AutoMaintainTest, NoteChangedDuringEmbeddingSkipsTheUpsert) {
  std::string path = note("emb.md", "First body.\n");
  // By now the metadata has been written, hence one write. The appended line makes the embedding
  // describe an outdated body, so it is dropped and the drop logged.
  ai_->duringEmbed = [&] {
    std::string text = readAll(path);
    writeAll(path, text + "More.\n");
  };
  am_->maintainNote(ctx_, path);
  EXPECT_EQ(writes_.load(), 1);
  EXPECT_EQ(ai_->upserts, 0);
  EXPECT_NE(log().find("auto-maintain: note changed during embedding; skipping stale upsert"), std::string::npos);
}

// The whole credential, the word Bearer included, becomes [redacted] in the event, and the token
// must not reach the log either. The second pass adds neither a model call nor an event.
TEST_F(AutoMaintainTest, ModelFailureIsReportedCleanedAndLeavesTheNote) {
  ai_->failure = Error("status 401: Bearer abcdefgh12345 rejected");
  std::string path = note("fail.md", "Body.\n");
  am_->maintainNote(ctx_, path);
  am_->maintainNote(ctx_, path);  // not retried until the body changes
  EXPECT_EQ(ai_->modelCalls(), 1);
  EXPECT_EQ(readAll(path), "Body.\n");
  EXPECT_EQ(log().find("abcdefgh12345"), std::string::npos);
  std::lock_guard lk(eventsMu_);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].second["error"], "derive metadata: status 401: [redacted] rejected");
}

}  // namespace
}  // namespace zz::automaintain
