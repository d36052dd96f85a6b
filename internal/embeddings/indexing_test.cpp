#include "internal/embeddings/indexing.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/digest.h"
#include "internal/embeddings/chunker.h"
#include "internal/vault/atomic.h"
#include "internal/vault/permissions.h"
#include "internal/vault/test_support.h"

namespace zz::embeddings {
namespace {

using base::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using vault::vaulttest::put;
using vault::vaulttest::slurp;

// Records every text it is sent and answers a small vector derived from it;
// texts holding "FAIL" fail.
class RecordingEmbedder : public Embedder {
 public:
  std::string model = "fake-model";
  std::string Model() const override { return model; }
  Result<std::vector<float>> Embed(const Context& ctx, std::string_view text) override {
    TRY(ctx.Check());
    std::lock_guard lk(mu);
    sent.emplace_back(text);
    if (text.find("FAIL") != std::string_view::npos) return Error("model refused");
    std::string h = base::Sha256Hex(text);
    return std::vector<float>{1.0f, float(h[0]) / 100, float(h[1]) / 100, float(h[2]) / 100};
  }
  std::string all() const {
    std::string s;
    for (const auto& t : sent) s += t + "\n";
    return s;
  }
  Result<std::vector<std::vector<float>>> EmbedBatch(const Context& ctx,
                                                     const std::vector<std::string>& texts) override {
    {
      std::lock_guard lk(mu);
      batches.push_back(texts.size());
    }
    return Embedder::EmbedBatch(ctx, texts);
  }
  std::mutex mu;
  std::vector<std::string> sent;
  std::vector<std::size_t> batches;  // the texts of each EmbedBatch call
};

class IndexingTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path vault = tmp.path() / "vault";
  fs::path config = tmp.path() / "config";
  fs::path logFile = tmp.path() / "log.txt";
  int logFd = -1;
  std::unique_ptr<applog::Logger> log;
  std::unique_ptr<vault::PermissionsService> permissions;
  RecordingEmbedder model;
  std::vector<std::string> healthTested;

  void SetUp() override {
    fs::create_directories(vault);
    fs::create_directories(config);
    logFd = ::open(logFile.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0600);
    log = std::make_unique<applog::Logger>(std::vector<int>{logFd});
    vault::PermissionsDeps deps;
    deps.permissionsDir = config;
    deps.currentVault = [this] { return vault; };
    permissions = std::make_unique<vault::PermissionsService>(std::move(deps));
    put(config / "permissions.json", R"({"aiExcludedFolders": ["Private"], "aiExcludedTags": ["secret-tag"]})");
  }
  void TearDown() override { ::close(logFd); }

  std::string p(const std::string& rel) const { return (vault / rel).string(); }

  NoteSource source() {
    NoteSource s;
    s.vault = vault;
    s.healthSensitive = [this](std::string_view text) {
      healthTested.emplace_back(text);
      return text.find("raw-health-marker") != std::string_view::npos;
    };
    s.excludedFromAI = [this](const std::string& path, const FrontMatter& fm) {
      return permissions->isNoteExcludedFromAI(path, fm);
    };
    return s;
  }
  PassPorts ports() {
    PassPorts pp;
    pp.notes = source();
    pp.encrypted = [](const std::string& path) {
      auto state = vault::fileEncryptionState(path);
      return !state || *state;
    };
    pp.log = log.get();
    return pp;
  }
};

TEST_F(IndexingTest, PassEmbedsOnlyWhatPrivacyAllows) {
  put(vault / "plain.md", "---\ntags: [ok]\n---\n# Plain\nMARK-plain body");
  put(vault / "secret.md", "-----BEGIN PGP MESSAGE-----\nMARK-secret\n-----END PGP MESSAGE-----\n");
  put(vault / "health.md", "---\nsensitivity: Health\n---\nMARK-health");
  put(vault / "raw.md", "---\nkind: log raw-health-marker\n---\nMARK-rawhealth");
  put(vault / "private" / "in-folder.md", "MARK-folder");
  put(vault / "tagged.md", "---\ntags: [Secret-Tag]\n---\nMARK-tagged");
  put(vault / "blank.md", "---\ntitle: t\n---\n\n");
  put(vault / "fence.md", "---\ntitle: t\n---");
  put(vault / ".keys" / "k.md", "MARK-keys");
  put(vault / zz::vault::kMetaDirName / "templates" / "t.md", "MARK-template");
  put(vault / "notes.txt", "MARK-text");

  EmbeddingStore store(vault);
  store.Upsert(p("tagged.md"), "old", "fake-model", {ChunkEmbedding{0, "", "MARK-tagged", 1, 1, {1, 0, 0, 0}}});
  store.Upsert(p("fence.md"), "old", "fake-model", {ChunkEmbedding{0, "", "earlier text", 1, 1, {1, 0, 0, 0}}});
  store.Upsert(p("secret.md"), "old", "fake-model", {ChunkEmbedding{0, "", "MARK-secret", 1, 1, {1, 0, 0, 0}}});

  auto status = reindexEmbeddings(Context::Background(), store, model, ports(), true);
  ASSERT_TRUE(status) << status.error().Message();
  // Listed: plain, secret, health, raw, in-folder, tagged, blank, fence.
  EXPECT_EQ(*status, (EmbeddingsStatus{2, 8, 0}));
  EXPECT_EQ(base::DumpJson(Json(*status)), R"({"indexed":2,"total":8,"pendingMigration":0})");

  // The model saw the plain note and nothing else.
  EXPECT_EQ(model.sent, std::vector<std::string>{"Plain\n\n# Plain\nMARK-plain body"});
  EXPECT_EQ(store.Get(p("plain.md"))->Hash, base::Sha256Hex("# Plain\nMARK-plain body"));
  EXPECT_EQ(store.Get(p("plain.md"))->Model, "fake-model");
  auto blank = store.Get(p("blank.md"));
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->Hash, base::Sha256Hex("\n"));
  EXPECT_TRUE(blank->Chunks.empty());
  EXPECT_FALSE(store.Get(p("tagged.md")));           // excluded: its record goes
  EXPECT_FALSE(store.Get(p("secret.md")));           // encrypted: evicted
  EXPECT_EQ(store.Get(p("fence.md"))->Hash, "old");  // no body: the old record stays
  EXPECT_EQ(store.Count(), 3);

  // Written once, at the end, with every refused note absent from the file.
  EXPECT_FALSE(store.Dirty());
  std::string file = slurp(vault / zz::vault::kMetaDirName / "embeddings.json");
  for (const char* mark : {"MARK-secret", "MARK-health", "MARK-rawhealth", "MARK-folder", "MARK-tagged", "MARK-keys",
                           "MARK-template", "MARK-text"}) {
    EXPECT_THAT(file, Not(HasSubstr(mark)));
    EXPECT_THAT(model.all(), Not(HasSubstr(mark)));
  }
  // The program's folders are never listed; the refusals are silent.
  std::string logged = slurp(logFile);
  EXPECT_THAT(logged, Not(HasSubstr("failed to read note for embedding")));
  EXPECT_THAT(logged, Not(HasSubstr("tagged.md")));

  // An unchanged vault sends nothing and writes nothing.
  auto before = fs::last_write_time(vault / zz::vault::kMetaDirName / "embeddings.json");
  model.sent.clear();
  auto again = reindexEmbeddings(Context::Background(), store, model, ports(), false);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (EmbeddingsStatus{2, 8, 0}));
  EXPECT_TRUE(model.sent.empty());
  EXPECT_EQ(fs::last_write_time(vault / zz::vault::kMetaDirName / "embeddings.json"), before);
}

// A store made by a pass that followed links and read the trash: the next
// pass drops every record the vault's walk would not hand out, and sends
// none of their words to the model. Cached documents keep theirs.
TEST_F(IndexingTest, AStoreBuiltBeforeLosesWhatTheWalkNoLongerHandsOut) {
  put(vault / "plain.md", "MARK-plain");
  put(vault / vault::kTrashDirName / "1700000000000-old.md", "MARK-trash");
  put(tmp.path() / "outside.md", "MARK-outside");
  fs::create_symlink(tmp.path() / "outside.md", vault / "link.md");
  put(vault::metaPath(vault, "templates/t.md"), "MARK-template");
  EmbeddingStore store(vault);
  const std::vector<std::string> stale = {p(std::string(vault::kTrashDirName) + "/1700000000000-old.md"), p("link.md"),
                                          vault::metaPath(vault, "templates/t.md").string(), p("gone.md")};
  for (const std::string& path : stale) {
    store.Upsert(path, "old", "fake-model", {ChunkEmbedding{0, "", "MARK-stale " + path, 1, 1, {1, 0, 0, 0}}});
  }
  store.Upsert("gdoc://1/Doc", "old", "fake-model", {ChunkEmbedding{0, "", "doc", 1, 1, {1, 0, 0, 0}}});

  PassPorts pp = ports();
  pp.encrypted = {};  // only the walk's eviction runs
  auto status = reindexEmbeddings(Context::Background(), store, model, pp, false);
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_EQ(*status, (EmbeddingsStatus{1, 1, 0}));
  for (const std::string& path : stale) EXPECT_FALSE(store.Get(path)) << path;
  EXPECT_TRUE(store.Get("gdoc://1/Doc"));
  EXPECT_TRUE(store.Get(p("plain.md")));
  const std::string file = slurp(store.path());
  EXPECT_THAT(file, Not(HasSubstr("MARK-stale")));
  for (const char* mark : {"MARK-trash", "MARK-outside", "MARK-template"}) {
    EXPECT_THAT(model.all(), Not(HasSubstr(mark)));
  }
}

TEST_F(IndexingTest, ReaderRefusals) {
  put(vault / "health.md", "---\nsensitivity: ' HEALTH '\n---\nx");
  put(vault / "raw.md", "raw-health-marker");
  put(vault / "private" / "sub" / "n.md", "x");
  put(vault / "armored.md", "-----BEGIN PGP MESSAGE-----");
  put(vault / "late-armor.md", " -----BEGIN PGP MESSAGE-----");
  put(vault / "empty.md", "");
  struct Case {
    std::string path;
    const Sentinel* is;  // none: the note is read
  };
  std::vector<Case> cases = {
      {p("health.md"), &ErrNoteHealthSensitive},
      {p("raw.md"), &ErrNoteHealthSensitive},
      {p("private/sub/n.md"), &ErrNoteExcludedFromAI},
      {p("armored.md"), &ErrNoteEncrypted},
      {p("late-armor.md"), nullptr},
      {p("empty.md"), &ErrNoteNoContent},
      {p(".zedizedu/x.md"), &vault::ErrProtectedVaultPath},
      {"gdoc://id/Doc", nullptr},
  };
  NoteSource src = source();
  for (const Case& c : cases) {
    auto r = readNoteForEmbedding(src, c.path);
    if (!c.is) {
      if (c.path.starts_with("gdoc://")) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Message(), "no cached content for \"gdoc://id/Doc\"");
      } else {
        EXPECT_TRUE(r) << c.path;
      }
      continue;
    }
    ASSERT_FALSE(r) << c.path;
    EXPECT_TRUE(r.error().Is(*c.is)) << c.path << ": " << r.error().Message();
  }
  auto health = readNoteForEmbedding(src, p("health.md"));
  EXPECT_TRUE(health.error().Is(ErrNoteExcludedFromAI));
  EXPECT_EQ(health.error().Message(),
            "note is excluded from AI features (Settings → Permissions & Privacy): note carries sensitivity: health "
            "frontmatter; health data is excluded from AI and external tools (ADR 036)");

  src.cachedDoc = [](const std::string& path) -> std::optional<std::string> {
    if (path == "gdoc://id/Doc") return std::string("---\nclass: 9\n---\nfrom the cache");
    return std::nullopt;
  };
  auto doc = readNoteForEmbedding(src, "gdoc://id/Doc");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->body, "from the cache");
}

TEST_F(IndexingTest, LegacyRecordsWaitForAForcedPass) {
  put(vault / "a.md", "alpha text");
  EmbeddingStore store(vault);
  store.Upsert(p("a.md"), "", "", {ChunkEmbedding{0, "", "", 0, 0, {1, 0, 0, 0}}});
  auto unforced = reindexEmbeddings(Context::Background(), store, model, ports(), false);
  ASSERT_TRUE(unforced);
  EXPECT_EQ(*unforced, (EmbeddingsStatus{1, 1, 1}));
  EXPECT_TRUE(model.sent.empty());
  auto forced = reindexEmbeddings(Context::Background(), store, model, ports(), true);
  ASSERT_TRUE(forced);
  EXPECT_EQ(*forced, (EmbeddingsStatus{1, 1, 0}));
  EXPECT_EQ(model.sent, std::vector<std::string>{"alpha text"});
  EXPECT_EQ(store.Get(p("a.md"))->Chunks[0].Content, "alpha text");
}

TEST_F(IndexingTest, AnotherModelReembedsEvenUnforced) {
  put(vault / "a.md", "alpha text");
  EmbeddingStore store(vault);
  ASSERT_TRUE(reindexEmbeddings(Context::Background(), store, model, ports(), false));
  model.model = "other-model";
  EXPECT_EQ(embeddingsStatus(Context::Background(), source(), store, "other-model"), (EmbeddingsStatus{1, 1, 1}));
  auto r = reindexEmbeddings(Context::Background(), store, model, ports(), false);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (EmbeddingsStatus{1, 1, 0}));
  EXPECT_EQ(model.sent.size(), 2u);
  EXPECT_EQ(store.Get(p("a.md"))->Model, "other-model");
}

TEST_F(IndexingTest, AFailedEmbeddingKeepsTheOldRecordAndIsRetried) {
  put(vault / "a.md", "# Part\none\n\n# FAIL\ntwo");
  EmbeddingStore store(vault);
  store.Upsert(p("a.md"), "old", "fake-model", {});
  auto r = reindexEmbeddings(Context::Background(), store, model, ports(), false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Indexed, 0);
  EXPECT_EQ(store.Get(p("a.md"))->Hash, "old");
  EXPECT_EQ(model.sent.size(), 2u);  // stopped at the failing chunk
  EXPECT_THAT(slurp(logFile), HasSubstr("failed to embed note"));
  ASSERT_TRUE(reindexEmbeddings(Context::Background(), store, model, ports(), false));
  EXPECT_EQ(model.sent.size(), 4u);
}

// A pass sends the chunks of many notes in shared batches; a batch that
// fails is sent again note by note, so only the note the model refuses
// goes without its record.
TEST_F(IndexingTest, PassBatchesChunksAcrossNotes) {
  const int notes = static_cast<int>(kBatchInputs) + 44;
  for (int i = 0; i < notes; ++i) put(vault / fmt::format("n{:03}.md", i), fmt::format("note {}", i));
  put(vault / "n100.md", "# FAIL\nrefused");
  EmbeddingStore store(vault);
  std::vector<int> progress;
  PassPorts pp = ports();
  pp.progress = [&](int done, int) { progress.push_back(done); };
  auto r = reindexEmbeddings(Context::Background(), store, model, pp, true);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Indexed, notes - 1);
  EXPECT_FALSE(store.Get(p("n100.md")));
  EXPECT_TRUE(store.Get(p("n101.md")));
  // The first batch failed and went note by note; the second went whole.
  ASSERT_GE(model.batches.size(), 3u);
  EXPECT_EQ(model.batches.front(), kBatchInputs);
  EXPECT_EQ(model.batches.back(), 44u);
  EXPECT_EQ(model.batches.size(), 2u + kBatchInputs);
  EXPECT_EQ(progress.size(), static_cast<std::size_t>(notes) + 1);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), notes);
  EXPECT_THAT(slurp(logFile), HasSubstr("failed to embed note"));
}

// A request carries whole notes: a note whose chunks would overflow the
// batch waits for the next one instead of being sent in a small request of
// its own.
TEST_F(IndexingTest, PassBatchesHoldWholeNotes) {
  const std::string body = "# A\nalpha\n\n# B\nbeta\n\n# C\ngamma";
  const std::size_t perNote = ChunkNoteWithContext(body, {}).size();
  ASSERT_GT(perNote, 1u);
  const std::size_t notes = 2 * kBatchInputs / perNote + 3;
  for (std::size_t i = 0; i < notes; ++i) put(vault / fmt::format("n{:03}.md", i), fmt::format("{} {}", body, i));
  EmbeddingStore store(vault);
  ASSERT_TRUE(reindexEmbeddings(Context::Background(), store, model, ports(), true));
  std::size_t total = 0;
  for (std::size_t b : model.batches) {
    EXPECT_EQ(b % perNote, 0u) << "a note was split across requests";
    EXPECT_LE(b, kBatchInputs);
    total += b;
  }
  EXPECT_EQ(total, notes * perNote);
  EXPECT_EQ(model.batches.size(), (notes + kBatchInputs / perNote - 1) / (kBatchInputs / perNote));
}

TEST_F(IndexingTest, PassFailures) {
  EmbeddingStore placeholder;
  PassPorts noVault = ports();
  noVault.notes.vault.clear();
  EXPECT_EQ(reindexEmbeddings(Context::Background(), placeholder, model, noVault, true).error().Message(),
            "no vault is open");

  put(vault / "a.md", "alpha");
  put(vault / "b.md", "beta");
  EmbeddingStore store(vault);
  // The store's file cannot be written.
  fs::create_directories(vault / zz::vault::kMetaDirName / "embeddings.json");
  auto r = reindexEmbeddings(Context::Background(), store, model, ports(), true);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), HasSubstr("failed to persist embeddings: "));
  EXPECT_EQ(store.Count(), 2);  // kept in memory for the next write
  EXPECT_TRUE(store.Dirty());
  fs::remove(vault / zz::vault::kMetaDirName / "embeddings.json");

  // A cancelled pass stops before the next note and writes what it has.
  EmbeddingStore fresh(vault);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto stopped = reindexEmbeddings(ctx, fresh, model, ports(), true);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Message(), "context canceled");
  EXPECT_EQ(fresh.Count(), 0);
}

TEST(EmbeddingHash, OnlyTheBodyAndThePrefixKeysCount) {
  auto hashOf = [](const std::string& note) {
    vault::ParsedNote n = vault::ParseFrontMatter(note);
    return embeddingHash(n.body, n.frontMatter);
  };
  std::string base = hashOf("---\ncourse: 7B\ntags: [a]\n---\nbody");
  EXPECT_EQ(base, base::Sha256Hex("Course: 7B\nbody"));
  EXPECT_EQ(hashOf("---\ncourse: 7B\ntags: [a, b]\ntitle: x\n---\nbody"), base);
  EXPECT_NE(hashOf("---\ncourse: 8C\ntags: [a]\n---\nbody"), base);
  EXPECT_NE(hashOf("---\ncourse: 7B\ntags: [a]\n---\nbody!"), base);
  EXPECT_EQ(hashOf("---\ntags: [a]\n---\nbody"), base::Sha256Hex("body"));
}

TEST(EmbedNote, SendsHeadingThenContentAndFailsWhole) {
  RecordingEmbedder m;
  vault::ParsedNote n = vault::ParseFrontMatter("---\nstudent: Ann\n---\nIntro\n\n# Goals\nRead");
  auto chunks = embedNoteChunksWithContext(Context::Background(), m, n.body, n.frontMatter);
  ASSERT_TRUE(chunks);
  EXPECT_EQ(m.sent, (std::vector<std::string>{"Student: Ann\n\nIntro", "Student: Ann > Goals\n\n# Goals\nRead"}));
  ASSERT_EQ(chunks->size(), 2u);
  EXPECT_EQ((*chunks)[1].Heading, "Student: Ann > Goals");
  EXPECT_EQ((*chunks)[1].Content, "# Goals\nRead");
  EXPECT_EQ((*chunks)[1].StartLine, 3);
  EXPECT_EQ((*chunks)[1].Vector.size(), 4u);
  EXPECT_FALSE(embedNoteChunksWithContext(Context::Background(), m, "one\n\n# FAIL\ntwo", {}));
}

TEST(ListMarkdownPaths, WalksNotesOnly) {
  TempDir tmp;
  put(tmp.path() / "a.md", "");
  put(tmp.path() / "B.MD", "");
  put(tmp.path() / "dir.md" / "inner.md", "");
  put(tmp.path() / "x.txt", "");
  put(tmp.path() / zz::vault::kMetaDirName / "templates" / "t.md", "");
  put(tmp.path() / "sub" / ".zedizedu.md", "");
  auto got = listMarkdownPaths(Context::Background(), tmp.path());
  std::vector<std::string> want = {(tmp.path() / "B.MD").string(), (tmp.path() / "a.md").string(),
                                   (tmp.path() / "dir.md" / "inner.md").string(),
                                   (tmp.path() / "sub" / ".zedizedu.md").string()};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(listMarkdownPaths(Context::Background(), tmp.path() / "missing").empty());
}

}  // namespace
}  // namespace zz::embeddings
