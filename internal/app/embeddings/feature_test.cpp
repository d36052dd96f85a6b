// The embeddings feature over a real store, the real privacy settings and
// the real model client against the fake model server, whose request log
// shows what reached the embedding model.
#include "internal/app/embeddings/feature.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "base/testing/temp_dir.h"
#include "internal/app/host/host_control.h"
#include "internal/app/host/test_support.h"
#include "internal/vault/atomic.h"
#include "tests/support/fake_model_server.h"

namespace zz::app {
namespace {

using namespace std::chrono_literals;

// A file that is missing or can't be opened reads as an empty string rather than an error, so a
// search of the store file before its first write simply finds nothing.
std::string readAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
// The parent folders are made first because an ofstream does not create them. The temporary stream
// closes at the end of the statement, so the text is on disk before the caller goes on, and a
// second call for the same path replaces the whole note.
void put(const fs::path& p, std::string_view s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

// The first line is exactly 27 characters long, the length that the encrypted test in open()
// compares.
constexpr std::string_view kArmored = "-----BEGIN PGP MESSAGE-----\n\nwcBMA0xyz\n-----END PGP MESSAGE-----\n";

// Member order matters here: vault_ and log_ are built from tmp_, and host_ from events_ and log_,
// so each must be declared after what it uses. feature_ comes after the host, permissions and
// model server it borrows, and is also reset in TearDown, so its final store write happens while
// they and the temporary folder still exist.
class EmbeddingsFeatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(vault_);
    // Written before the service is built, so these exclusions are in place whenever the service
    // first reads its file.
    put(tmp_ / "config" / vault::kPermissionsFile,
        R"({"aiExcludedFolders": ["private"], "aiExcludedTags": ["secret"]})");
    vault::PermissionsDeps pd;
    pd.permissionsDir = tmp_ / "config";
    // Read at each call, not copied: the path is empty until open() sets it, and the service then
    // sees the vault without being rebuilt.
    pd.currentVault = [this] { return vaultPath_; };
    permissions_ = std::make_unique<vault::PermissionsService>(std::move(pd));
    HostControl(host_).markReady();
    // One hour is far longer than a test runs, so a write seen on disk comes from the operation
    // under test and not from a timer.
    feature_ = makeFeature(1h);
  }
  void TearDown() override { feature_.reset(); }

  // The initialisers are positional and must follow the order of the Deps fields: folder,
  // permissions, embedding client, flush interval, note cache, chat client. modelConfigured stays
  // empty, so features made here do not index on their own. The lambdas capture the fixture, which
  // must therefore outlive the feature.
  std::unique_ptr<EmbeddingsFeature> makeFeature(std::chrono::milliseconds flushEvery) {
    return std::make_unique<EmbeddingsFeature>(
        host_, EmbeddingsFeature::Deps{[this] { return vaultPath_; }, permissions_.get(),
                                       [this] {
                                         llm::LLMClient c;
                                         c.BaseURL = model_.BaseURL();
                                         // Read each time a client is built, so a test can switch
                                         // the embedding model under a live feature by assigning
                                         // model_name_.
                                         c.EmbeddingModel = model_name_;
                                         return c;
                                       },
                                       flushEvery,
                                       {},
                                       [this] {
                                         llm::LLMClient c;
                                         c.BaseURL = model_.BaseURL();
                                         c.Model = "chat-model";
                                         return c;
                                       }});
  }
  // Opens the vault as the vault family does.
  void open(EmbeddingsFeature& f) {
    // Set before the event, so that the folder callback already names this vault while the feature
    // handles its opening.
    vaultPath_ = vault_;
    f.vaultOpened(vault_, [](const std::string& p) {
      std::ifstream in(p, std::ios::binary);
      // A file that can't be read counts as encrypted, which errs on the side of keeping its text
      // from the model.
      if (!in) return true;
      std::string head(27, '\0');
      in.read(head.data(), 27);
      // The count matters for short files: a 10-byte note gives gcount() 10 and is plain text,
      // whatever the buffer holds.
      return in.gcount() == 27 && head == "-----BEGIN PGP MESSAGE-----";
    });
  }
  fs::path note(std::string_view name, std::string_view text) {
    put(vault_ / name, text);
    return vault_ / name;
  }
  // Expects each logged input to be a single string; a request with a list of inputs would make
  // get() throw. Tests whose passes may send lists call model_.Reset() first or count the requests
  // instead.
  std::vector<std::string> embedded() const {
    std::vector<std::string> out;
    for (const auto& r : model_.Requests("/v1/embeddings")) out.push_back(r.JSON()["input"].get<std::string>());
    return out;
  }
  fs::path storeFile() const { return vault_ / zz::vault::kMetaDirName / "embeddings.json"; }

  base::testing::TempDir tmp_{"zz-app-embeddings"};
  fs::path vault_ = tmp_ / "vault";
  fs::path vaultPath_;
  std::string model_name_ = "harbour-embed";
  std::shared_ptr<testing::RecordingEvents> events_ = std::make_shared<testing::RecordingEvents>();
  testing::LogCapture log_{tmp_ / "app.log"};
  Host host_{{std::make_shared<platform::ScriptedDialogs>(), nullptr, events_, {}, log_.logger}, {}};
  std::unique_ptr<vault::PermissionsService> permissions_;
  zz::testing::FakeModelServer model_{"127.0.0.2"};
  std::unique_ptr<EmbeddingsFeature> feature_;
  Context ctx_ = Context::Background();
};

TEST_F(EmbeddingsFeatureTest, APassEmbedsOnlyWhatMayReachTheModel) {
  note("garden.md", "Plant the beans along the fence.\n");
  note("clinic.md", "---\nsensitivity: Health\n---\nBlood pressure readings for March.\n");
  note("locked.md", kArmored);
  note("private/plans.md", "Harbour expansion figures.\n");
  note("tagged.md", "---\ntags: [secret]\n---\nThe hidden ledger.\n");
  // The notes are already on disk, but vaultPath_ is still empty, and that alone decides the
  // error.
  EXPECT_EQ(feature_->AIReindexEmbeddings(ctx_).error().Message(), "no vault is open");
  open(*feature_);

  auto status = feature_->AIReindexEmbeddings(ctx_);
  ASSERT_TRUE(status) << status.error().Message();
  // One note has a record, five are in the vault and none is pending: the four excluded notes
  // count towards the total but not as work left to do.
  EXPECT_EQ(*status, (embeddings::EmbeddingsStatus{1, 5, 0}));
  EXPECT_EQ(embedded(), std::vector<std::string>{"Plant the beans along the fence."});
  const auto progress = events_->named("embeddings-progress");
  ASSERT_FALSE(progress.empty());
  // Done reaches 5 although one note was embedded, because skipped notes count as dealt with;
  // otherwise the progress shown would stop at 1 of 5.
  EXPECT_EQ(progress.back().second, (Json{{"done", 5}, {"total", 5}, {"running", false}}));

  // The pass wrote the store once, private to the user.
  const std::string file = readAll(storeFile());
  EXPECT_NE(file.find("garden.md"), std::string::npos);
  EXPECT_NE(file.find("\"model\":\"harbour-embed\""), std::string::npos) << file;
  struct stat st {};
  ASSERT_EQ(::stat(storeFile().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permission bits: read and write for the
  // owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Another model's records are pending until a pass replaces them.
  model_name_ = "other-embed";
  EXPECT_EQ(*feature_->AIEmbeddingsStatus(Context::Background()), (embeddings::EmbeddingsStatus{1, 5, 1}));
  // This pass is unforced and the note's text is unchanged, so the different model name is what
  // makes it embed again: one request per model, two in all.
  ASSERT_TRUE(feature_->runNightlyReindex(ctx_));
  EXPECT_EQ(*feature_->AIEmbeddingsStatus(Context::Background()), (embeddings::EmbeddingsStatus{1, 5, 0}));
  EXPECT_EQ(embedded().size(), 2u);
}

// Once AI settings are saved the open vault is indexed in the background;
// until that first pass has built the index Ask Vault says so, and how far
// it is once the pass has counted the notes.
TEST_F(EmbeddingsFeatureTest, TheIndexBuildsInTheBackgroundOnceAModelIsConfigured) {
  note("garden.md", "Plant the beans along the fence.\n");
  note("harbour.md", "The blue boat stays at the north wall.\n");
  std::atomic<bool> configured = false;
  EmbeddingsFeature f(host_, EmbeddingsFeature::Deps{
                                 .vaultPath = [this] { return vaultPath_; },
                                 .permissions = permissions_.get(),
                                 .client =
                                     [this] {
                                       llm::LLMClient c;
                                       c.BaseURL = model_.BaseURL();
                                       c.EmbeddingModel = model_name_;
                                       return c;
                                     },
                                 .flushEvery = 1h,
                                 .modelConfigured = [&] { return configured.load(); },
                             });
  open(f);
  auto sent = [&] { return model_.Requests("/v1/embeddings").size(); };
  auto asked = [&] {
    auto r = f.AIAskVault(ctx_, "Where is the boat?", "[]");
    return r ? std::string("answered") : r.error().Message();
  };
  // A background pass is pending from construction, so the lack of saved settings is what holds
  // this step back. The request is not used up: the step run on the thread below needs no new one.
  f.backgroundIndexStep(ctx_);
  EXPECT_EQ(sent(), 0u);  // no model saved yet
  EXPECT_EQ(asked(), "no notes are indexed yet -- run Reindex from the semantic search toggle first");

  // The pass's embeddings (a list of inputs) are slow, so it is seen running;
  // a question's own embedding is not.
  model_.Handle("POST", "/v1/embeddings", [](const zz::testing::RecordedRequest& r) {
    zz::testing::FakeReply reply;
    if (r.JSON()["input"].is_array()) reply.delay = 1500ms;
    return reply;
  });
  configured = true;
  // Saved, and the pass not begun yet.
  EXPECT_EQ(asked(), "Indexing your notes — answers will use them when it is done");
  std::thread pass([&] { f.backgroundIndexStep(ctx_); });
  std::string said;
  // Polls every 20 ms while the slow reply is outstanding. The colon in the prefix tells the
  // counted message from the earlier one, which has a dash there. If 20 seconds pass without it,
  // said stays empty and the check after the join fails instead of the test hanging.
  for (auto until = std::chrono::steady_clock::now() + 20s; said.empty() && std::chrono::steady_clock::now() < until;) {
    if (std::string a = asked(); a.starts_with("Indexing your notes:")) said = a;
    std::this_thread::sleep_for(20ms);
  }
  // Joined before the checks, so the event list is complete and f is no longer in use by another
  // thread.
  pass.join();
  EXPECT_EQ(said, "Indexing your notes: 0 of 2 — answers will use them when it is done");
  // The UI hears the pass running, then that it ended.
  const auto progress = events_->named("embeddings-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().second, (Json{{"done", 2}, {"total", 2}, {"running", false}}));
  // Written as i + 1 < size() to leave out the last event without subtracting from an unsigned
  // size.
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_TRUE(progress[i].second["running"].get<bool>());
  const std::size_t afterFirst = sent();
  // Only a lower bound, since the number of requests depends on how texts are batched; the value
  // serves as the baseline for the steps below.
  EXPECT_GE(afterFirst, 1u);
  EXPECT_EQ(*f.AIEmbeddingsStatus(ctx_), (embeddings::EmbeddingsStatus{2, 2, 0}));

  // Nothing asked for, or nothing changed: no model call.
  f.backgroundIndexStep(ctx_);
  // The step before this had no request pending, the first pass having taken it. This one does run
  // a pass, but both notes still match their records, so nothing is sent.
  f.requestBackgroundIndex();
  f.backgroundIndexStep(ctx_);
  EXPECT_EQ(sent(), afterFirst);
}

// A model that gives Ask Vault no answer leaves a line in the application
// log, as the chat's do: which model and its error, never the question or
// a passage. A question the user stopped leaves none.
TEST_F(EmbeddingsFeatureTest, AskVaultLogsAModelThatGivesNoAnswer) {
  open(*feature_);
  note("harbour.md", "The blue boat stays at the north wall.\n");
  ASSERT_TRUE(feature_->AIReindexEmbeddings(ctx_));
  const std::string question = "Where is the blue boat moored?";
  ASSERT_TRUE(feature_->AIAskVault(ctx_, question, "[]"));
  EXPECT_EQ(log_.text(), "");
  // The embedding round comes first, as the question is embedded before the chat model is asked.
  // Each round breaks one model and leaves the other working.
  for (const char* model : {"embedding", "chat"}) {
    SCOPED_TRACE(model);
    // Clears the previous round's failure. Were the embedding error still set, the chat round
    // would stop there and never reach the chat model.
    model_.Reset();
    const std::string reason = std::string("the ") + model + " model melted";
    // Converted to std::string because comparing two const char* values would compare addresses,
    // not text.
    model_.Always(model == std::string("chat") ? "/v1/chat/completions" : "/v1/embeddings",
                  zz::testing::FakeReply::Status(500, R"({"error":{"message":")" + reason + R"("}})"));
    const std::string before = log_.text();
    auto failed = feature_->AIAskVault(ctx_, question, "[]");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().Message().find(reason), std::string::npos) << failed.error().Message();
    // The log grows across rounds, so the part past the earlier length is what this call added.
    const std::string line = log_.text().substr(before.size());
    EXPECT_NE(line.find(fmt::format(R"(msg="ask vault got no answer from the model" model={} err=)", model)),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(reason), std::string::npos) << line;
    // "blue boat" stands in both the question and the note, "north wall" in the note alone, so
    // together they catch a leak of either.
    for (const char* kept : {"blue boat", "north wall"}) EXPECT_EQ(line.find(kept), std::string::npos) << line;

    // The model is still failing here, so the cancelled context is the one difference from the
    // call that logged. The log's length must not move.
    auto [stopped, stop] = Context::WithCancel(ctx_);
    stop();
    ASSERT_FALSE(feature_->AIAskVault(stopped, question, "[]"));
    EXPECT_EQ(log_.text().size(), before.size() + line.size());
  }
}

TEST_F(EmbeddingsFeatureTest, EvictionsByLockAndEncryptionLeaveTheDiskAtOnce) {
  open(*feature_);
  for (const char* n : {"a.md", "b.md", "c.md", "d.md"}) note(n, std::string("Words of ") + n + "\n");
  ASSERT_TRUE(feature_->AIReindexEmbeddings(ctx_));
  // Looks for the note's full path, the key of its record, and reads the file anew each time, so
  // it tests the disk and not the store in memory.
  auto inFile = [&](const char* n) { return readAll(storeFile()).find((vault_ / n).string()) != std::string::npos; };
  ASSERT_TRUE(inFile("a.md") && inFile("b.md") && inFile("c.md") && inFile("d.md"));

  note("a.md", kArmored);  // encrypted since the pass
  fs::remove(vault_ / "b.md");
  vaultcrypto::EmbeddingPort lock = *feature_->lockEviction();
  // b.md is already gone, reads as empty and so does not pass for encrypted; its record is left
  // for evictMissing().
  ASSERT_TRUE(lock.evictEncrypted([](const std::string& p) { return readAll(p).starts_with("-----BEGIN PGP"); }));
  EXPECT_FALSE(inFile("a.md"));
  ASSERT_TRUE(lock.evictMissing());
  EXPECT_FALSE(inFile("b.md"));

  auto hooks = feature_->noteRecords();
  ASSERT_TRUE(hooks);
  ASSERT_TRUE(hooks->RemoveNow(vault_ / "c.md"));
  EXPECT_FALSE(inFile("c.md"));
  // A deletion waits for the writer.
  ASSERT_TRUE(hooks->RemoveSubtree(vault_ / "d.md"));
  EXPECT_TRUE(inFile("d.md"));
  // feature_ was not started, so no writer thread exists and this call does its step by hand.
  ASSERT_TRUE(feature_->flush());
  EXPECT_FALSE(inFile("d.md"));
}

TEST_F(EmbeddingsFeatureTest, TheWriterAVaultSwitchAndShutDownWriteChanges) {
  auto f = makeFeature(20ms);
  open(*f);
  f->Start(ctx_);
  const fs::path a = note("a.md", "Anchor chains.\n");
  auto embeddedNote = f->embedNoteChunks(ctx_, "Anchor chains.\n", {});
  ASSERT_TRUE(embeddedNote);
  EXPECT_EQ(embeddedNote->model, "harbour-embed");
  ASSERT_TRUE(f->upsertEmbeddings(a.string(), embeddings::contentHash("Anchor chains.\n"), *embeddedNote));
  EXPECT_TRUE(f->embeddingUpToDate(a.string(), embeddings::contentHash("Anchor chains.\n")));
  bool written = false;
  // Waits at most about 3 seconds, 300 looks 10 ms apart, for a writer that wakes every 20 ms.
  for (int i = 0; i < 300 && !written; ++i) {
    std::this_thread::sleep_for(10ms);
    written = readAll(storeFile()).find(a.string()) != std::string::npos;
  }
  EXPECT_TRUE(written);
  // Stopped before the next change, so that the write checked below can only come from the vault
  // switch.
  f->Stop(ctx_);

  // A change made after the writer stopped is written when another vault opens.
  const fs::path b = note("b.md", "Buoys.\n");
  // The hash is arbitrary and the note has no chunks: a record's path is enough to show whether it
  // was written.
  ASSERT_TRUE(f->upsertEmbeddings(b.string(), "h", {"harbour-embed", {}}));
  const fs::path other = tmp_ / "other";
  fs::create_directories(other);
  f->vaultOpened(other, {});
  // storeFile() still points into the first vault, whose changes must have been saved before its
  // store was replaced.
  EXPECT_NE(readAll(storeFile()).find(b.string()), std::string::npos);
  EXPECT_EQ(f->currentEmbeddings()->Count(), 0);
}

TEST_F(EmbeddingsFeatureTest, SemanticSearchEmbedsOnlyTheQueryAndAnswersOneChunkPerNote) {
  EXPECT_EQ(feature_->AISemanticSearch(ctx_, "boats", 0).error().Message(), "no vault is open");
  open(*feature_);
  // 25 notes of two chunks each (each paragraph past the pack target).
  const std::string para(1100, 'x');
  // 25 notes exceed the default limit of 20, and two matching chunks per note, 50 in all, would
  // show up as repeated paths if hits were not reduced to one per note.
  for (int i = 0; i < 25; ++i) {
    note("n" + std::to_string(i) + ".md",
         "Boats and sails " + std::to_string(i) + " " + para + "\n\nBoats again " + para + "\n");
  }
  ASSERT_TRUE(feature_->AIReindexEmbeddings(ctx_));
  ASSERT_EQ(feature_->currentEmbeddings()->Get((vault_ / "n0.md").string())->Chunks.size(), 2u);
  // Empties the request log, so that embedded() sees the queries alone and not the pass's texts.
  model_.Reset();

  auto blank = feature_->AISemanticSearch(ctx_, " \t\n", 0);
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());
  EXPECT_TRUE(embedded().empty());

  // A limit of 0 stands for the default, 20 hits.
  auto hits = feature_->AISemanticSearch(ctx_, "boats", 0);
  ASSERT_TRUE(hits) << hits.error().Message();
  EXPECT_EQ(embedded(), std::vector<std::string>{"boats"});
  ASSERT_EQ(hits->size(), 20u);
  std::set<std::string> notes;
  for (std::size_t i = 0; i < hits->size(); ++i) {
    notes.insert((*hits)[i].Path);
    if (i > 0) {
      EXPECT_GE((*hits)[i - 1].Score, (*hits)[i].Score);
    }
  }
  // A set drops repeats, so 20 paths from 20 hits means no note came twice.
  EXPECT_EQ(notes.size(), 20u);
  EXPECT_EQ(feature_->AISemanticSearch(ctx_, "boats", 3)->size(), 3u);
}

TEST_F(EmbeddingsFeatureTest, RelatedNotes) {
  EXPECT_EQ(feature_->AIRelatedNotes(ctx_, "a.md", 0).error().Message(), "no vault is open");
  open(*feature_);
  // Seven notes leave six candidates once the note asked about is set aside, one more than the
  // default limit of five.
  for (int i = 0; i < 7; ++i)
    note("boat" + std::to_string(i) + ".md", "Boats, sails and rope " + std::to_string(i) + ".\n");
  ASSERT_TRUE(feature_->AIReindexEmbeddings(ctx_));
  // This note and the five after it are written after the pass, so none has a record and each must
  // go through the checks for a new note.
  const fs::path fresh = note("fresh.md", "Sails and rope for the boats.\n");
  note("clinic.md", "---\nsensitivity: health\n---\nBoats of the clinic.\n");
  note("locked.md", kArmored);
  note("private/boats.md", "Boats kept private.\n");
  // Differs from bare.md by one empty line after the front matter. That is enough of a body to be
  // stored as a record without chunks, which gives an empty answer, while bare.md is refused.
  note("blank.md", "---\ntitle: Blank\n---\n\n");
  note("bare.md", "---\ntitle: Bare\n---\n");
  model_.Reset();

  // A stored note: its record answers, never the note itself, five at most.
  auto stored = feature_->AIRelatedNotes(ctx_, "boat0.md", 0);
  ASSERT_TRUE(stored) << stored.error().Message();
  EXPECT_EQ(stored->size(), 5u);
  for (const auto& h : *stored) EXPECT_NE(h.Path, (vault_ / "boat0.md").string());
  EXPECT_TRUE(embedded().empty());

  // A note never indexed is embedded once and kept.
  auto first = feature_->AIRelatedNotes(ctx_, fresh.string(), 2);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->size(), 2u);
  EXPECT_EQ(embedded().size(), 1u);
  ASSERT_TRUE(feature_->AIRelatedNotes(ctx_, fresh.string(), 2));
  EXPECT_EQ(embedded().size(), 1u);
  EXPECT_TRUE(feature_->currentEmbeddings()->Get(fresh.string()));

  // A note excluded after it was stored is still answered from its record.
  note("boat1.md", "---\ntags: [secret]\n---\nBoats, sails and rope 1.\n");
  // The rewrite also changed the text, yet the record is used as it stands: the request count at
  // the end shows that the note was not embedded again.
  EXPECT_TRUE(feature_->AIRelatedNotes(ctx_, "boat1.md", 0));

  const auto blank = feature_->AIRelatedNotes(ctx_, "blank.md", 0);
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());
  EXPECT_TRUE(feature_->currentEmbeddings()->Get((vault_ / "blank.md").string()));

  struct Case {
    std::string path, error;
  };
  const std::vector<Case> refused = {
      {"", "path is required"},
      {"../outside.md", "path is outside the vault"},
      {"clinic.md", "health notes are excluded from AI features"},
      {"locked.md", "encrypted notes are excluded from AI features"},
      {"private/boats.md", "this note is excluded from AI features by your Permissions & Privacy settings"},
      {"bare.md", "this note has no content to find related notes for"},
  };
  for (const auto& c : refused) {
    auto r = feature_->AIRelatedNotes(ctx_, c.path, 0);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().Message(), c.error) << c.path;
  }
  // The refused notes' texts contain these words, so finding neither shows that the refusal came
  // before anything was sent.
  for (const std::string& text : embedded()) {
    EXPECT_EQ(text.find("clinic"), std::string::npos);
    EXPECT_EQ(text.find("private"), std::string::npos);
  }
  EXPECT_EQ(embedded().size(), 1u);  // fresh.md only: blank.md has no chunk to send
}

}  // namespace
}  // namespace zz::app
