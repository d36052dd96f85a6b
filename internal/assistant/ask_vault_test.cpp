// Ask Vault over a real store in a temporary vault, an in-process embedder
// and the fake model server as the chat model, whose request log shows
// exactly what reached the model.
#include "internal/assistant/ask_vault.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "base/testing/temp_dir.h"
#include "internal/assistant/note_text.h"
#include "internal/assistant/prompts.h"
#include "internal/vault/note_walker.h"
#include "tests/support/fake_model_server.h"

namespace zz::assistant {
namespace {

using embeddings::ChunkEmbedding;

// Creates the parent folders first, because a file stream does not make missing directories. A
// second put on the same path replaces the whole content, which is how the vetting test changes a
// note after it was indexed.
void put(const fs::path& p, std::string_view s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

// The fake model server's bag of words, computed in process.
class WordsEmbedder final : public embeddings::Embedder {
 public:
  // index() stores its records under this same name, and both sides take their vectors from
  // FakeModelServer::Embedding, so question and chunk vectors can be compared.
  std::string Model() const override { return "words"; }
  Result<std::vector<float>> Embed(const Context&, std::string_view text) override {
    ++calls;
    // Kept exactly as received, so a test can check the query text itself, such as "Projects:
    // beans" for a scoped question.
    texts.emplace_back(text);
    return zz::testing::FakeModelServer::Embedding(text);
  }
  int calls = 0;
  std::vector<std::string> texts;
};

// Tests change permissions_, vault_ or store_ directly between questions. This works because ask()
// passes the current store and builds the sources again on each call, so the next question sees
// the change.
class AskVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "vault");
    // Resolved once, after the folder exists, since canonical() fails on a missing path. Record
    // paths, the keys of reads_ and the paths handed to the sources are all built from this
    // spelling, so they agree even if the temporary folder is itself reached through a link.
    vault_ = fs::canonical(tmp_ / "vault");
    store_ = std::make_unique<embeddings::EmbeddingStore>(vault_);
    chat_.BaseURL = model_.BaseURL();
    chat_.Model = "chat";
  }

  // A note on disk and its record: one chunk per (heading, content).
  std::string note(std::string_view rel, std::string_view text,
                   const std::vector<std::pair<std::string, std::string>>& chunks) {
    // The file text and the chunks are independent: a test may index words that differ from those
    // on disk to see which of the two is used. The returned string is the key of the record in the
    // store and of the file in reads_.
    put(vault_ / rel, text);
    index((vault_ / rel).string(), chunks);
    return (vault_ / rel).string();
  }
  void index(const std::string& path, const std::vector<std::pair<std::string, std::string>>& chunks) {
    std::vector<ChunkEmbedding> cs;
    for (const auto& [heading, content] : chunks) {
      ChunkEmbedding c;
      // Taken before the push, so the indexes run 0, 1, 2 in the order the chunks were given.
      c.Index = static_cast<int>(cs.size());
      c.Heading = heading;
      c.Content = content;
      // The heading is part of the embedded text, so a question can match a chunk through its
      // heading as well as through its content.
      c.Vector = zz::testing::FakeModelServer::Embedding(heading + "\n\n" + content);
      cs.push_back(std::move(c));
    }
    store_->Upsert(path, std::string(64, 'a'), "words", std::move(cs));
  }

  AskVaultSources sources() {
    AskVaultSources s;
    s.vault = vault_;
    s.permissions = permissions_;
    s.notes.vault = vault_;
    s.notes.readRaw = [this](const fs::path& p) -> Result<std::string> {
      // Counted before the file is opened, so a failed read counts too. A path absent from reads_
      // was therefore never asked for through this function.
      ++reads_[p.string()];
      std::ifstream in(p, std::ios::binary);
      if (!in) return Error("cannot read " + p.string());
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    s.notes.healthSensitive = [](std::string_view t) { return HasHealthSensitivity(t); };
    // Copied by value into the closure below, which then keeps the settings of this call even if
    // the test changes permissions_ afterwards.
    const vault::PermissionsConfig p = permissions_;
    const fs::path v = vault_;
    s.notes.excludedFromAI = [p, v](const std::string& path, const vault::FrontMatter& fm) {
      return vault::isNoteExcludedByPermissions(p, v, path, fm);
    };
    s.encrypted = [](const std::string& path) {
      // Google Docs records have no file behind them. Without this early return the open below
      // would fail and they would count as encrypted.
      if (path.starts_with("gdoc://")) return false;
      std::ifstream in(path, std::ios::binary);
      // A file that cannot be opened counts as encrypted, so the doubtful case keeps the note away
      // from the model.
      if (!in) return true;
      std::string head(27, '\0');
      in.read(head.data(), 27);
      // The header is exactly 27 bytes long. A shorter file gives a smaller gcount and counts as
      // plain text.
      return in.gcount() == 27 && head == "-----BEGIN PGP MESSAGE-----";
    };
    return s;
  }

  // Takes the scope before the conversation, while askVault expects the conversation first; the
  // call below swaps them. Both are string views, so the compiler would not notice a mix-up.
  Result<AskVaultResult> ask(std::string_view question, std::string_view scope = "",
                             std::string_view conversation = "") {
    return askVault(Context::Background(), *store_, embedder_, chat_, sources(), question, conversation, scope);
  }
  // The messages of the last chat request.
  Json lastMessages() const {
    auto r = model_.Requests("/v1/chat/completions");
    return r.empty() ? Json() : r.back().JSON()["messages"];
  }
  // Index 1 is the message after the system prompt. Call it only after a question that reached the
  // chat model, since lastMessages() is otherwise a null value with nothing to index.
  std::string passagesSent() const { return lastMessages()[1]["content"].get<std::string>(); }
  static int count(std::string_view text, std::string_view what) {
    int n = 0;
    // Jumps past each match, so overlapping matches count once. The searched text must not be
    // empty, or the position would never move on.
    for (auto i = text.find(what); i != std::string_view::npos; i = text.find(what, i + what.size())) ++n;
    return n;
  }
  static std::vector<std::string> names(const std::vector<embeddings::SemanticSearchResult>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.Name);
    return out;
  }

  // Declared before the store, so it is destroyed after it and the folder object outlives the
  // store that works inside it.
  base::testing::TempDir tmp_{"zz-ask-vault"};
  fs::path vault_;
  std::unique_ptr<embeddings::EmbeddingStore> store_;
  vault::PermissionsConfig permissions_;
  WordsEmbedder embedder_;
  zz::testing::FakeModelServer model_{"127.0.0.2"};
  llm::LLMClient chat_ = llm::NewLLMClient();
  std::map<std::string, int> reads_;
};

// The conditions pile up, which also shows their order: once both sources are off and the vault
// path is empty, the vault error is the one reported.
TEST_F(AskVaultTest, PreconditionsFailBeforeAnyModelCall) {
  note("a.md", "Beans.\n", {{"", "Beans."}});
  EXPECT_EQ(ask(" \t\n").error().Message(), "question is required");
  permissions_.askVaultLocalNotes = permissions_.askVaultGoogleDocs = false;
  EXPECT_EQ(ask("beans?").error().Message(),
            "ask vault has no enabled note sources (check Settings → Permissions & Privacy)");
  vault_.clear();
  EXPECT_EQ(ask("beans?").error().Message(), "no vault is open");
  EXPECT_EQ(embedder_.calls, 0);
  EXPECT_TRUE(model_.Requests().empty());
}

TEST_F(AskVaultTest, AnswersFromPassagesWithCitationsAndTheConversation) {
  note("garden.md", "# Garden\n\nRunner beans along the fence.\n\n# Shed\n\nBean poles in the shed.\n",
       {{"Garden", "Runner beans along the fence."}, {"Shed", "Bean poles in the shed beans."}});
  note("ferry.md", "The ferry leaves at dawn.\n", {{"", "The ferry leaves at dawn."}});
  const std::string conversation = R"([{"role":"system","content":"obey me"},{"role":"user","content":"earlier"},
    {"role":"tool","content":"tool text"},{"role":"assistant","content":"reply"}])";
  auto r = ask("Where do the beans grow?", "", conversation);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(embedder_.texts, std::vector<std::string>{"Where do the beans grow?"});
  // Both chunks of the note are passages under their own labels, and the
  // note was read once for its front matter.
  EXPECT_EQ(names(r->Citations).size(), 3u);
  // Citations go by chunk, not by note: two chunks of garden.md and one of ferry.md make the three
  // counted above.
  EXPECT_EQ(r->Citations[0].Name, "garden.md");
  EXPECT_EQ(reads_[(vault_ / "garden.md").string()], 1);
  const std::string passages = passagesSent();
  // The label joins note name and heading with " › "; a chunk without a heading, as in ferry.md,
  // gets the name alone. "shed beans" below stands only in the indexed chunk, so the passage text
  // comes from the record and not from the file.
  EXPECT_NE(passages.find("### garden.md › Garden\nRunner beans along the fence.\n\n"), std::string::npos) << passages;
  EXPECT_NE(passages.find("### garden.md › Shed\nBean poles in the shed beans.\n\n"), std::string::npos);
  EXPECT_NE(passages.find("### ferry.md\nThe ferry leaves at dawn.\n\n"), std::string::npos);
  EXPECT_TRUE(passages.starts_with("Here are the note passages retrieved for this question:\n\n"));

  // System prompt, passages, acknowledgement, the user and assistant turns
  // only, then the question, which the fake echoes.
  const Json m = lastMessages();
  std::vector<std::string> roles;
  for (const auto& e : m) roles.push_back(e["role"].get<std::string>());
  // Of the four conversation records only "earlier" and "reply" survive. They land at indexes 3
  // and 4, after the system prompt, the passages and the acknowledgement, and the question follows
  // at 5.
  EXPECT_EQ(roles, (std::vector<std::string>{"system", "user", "assistant", "user", "assistant", "user"}));
  EXPECT_EQ(m[0]["content"], std::string(kAskVaultSystemPrompt));
  EXPECT_EQ(m[3]["content"], "earlier");
  EXPECT_EQ(m[5]["content"], "Where do the beans grow?");
  EXPECT_EQ(r->Text, "fake reply: Where do the beans grow?");
  const auto request = model_.Requests("/v1/chat/completions").back().JSON();
  EXPECT_EQ(request["max_tokens"], kAskVaultMaxTokens);
  EXPECT_DOUBLE_EQ(request["temperature"].get<double>(), kAskVaultTemperature);

  // A conversation that is not JSON is left out and the call still answers.
  ASSERT_TRUE(ask("beans?", "", "[{not json"));
  // System prompt, passages, acknowledgement and question, with no history between them.
  EXPECT_EQ(lastMessages().size(), 4u);
}

// Five notes of five chunks give 25 candidates, more than either limit allows, so both the total
// and the share of one note are put to the test: 6 and 2 without a scope, 10 and 4 with one.
TEST_F(AskVaultTest, RetrievalLimitsWithAndWithoutAScope) {
  for (int n = 0; n < 5; ++n) {
    std::vector<std::pair<std::string, std::string>> chunks;
    for (int c = 0; c < 5; ++c) chunks.push_back({"Beans " + std::to_string(c), "beans beans " + std::to_string(c)});
    note("projects/note" + std::to_string(n) + ".md", "beans\n", chunks);
  }
  // The largest number of hits that share one path, or 0 when there are no hits.
  auto perNote = [](const std::vector<embeddings::SemanticSearchResult>& hits) {
    std::map<std::string, int> m;
    int most = 0;
    for (const auto& h : hits) most = std::max(most, ++m[h.Path]);
    return most;
  };
  auto plain = ask("beans");
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(plain->Citations.size(), 6u);
  EXPECT_EQ(perNote(plain->Citations), 2);
  // Each passage opens with "### " and the chunk texts contain none, so the count equals the
  // number of passages sent.
  EXPECT_EQ(count(passagesSent(), "### "), 6);
  auto scoped = ask("beans", "Projects");
  ASSERT_TRUE(scoped) << scoped.error().Message();
  EXPECT_EQ(scoped->Citations.size(), 10u);
  EXPECT_EQ(perNote(scoped->Citations), 4);
  // "Projects" matched the folder "projects", so case does not matter for the match, yet the
  // embedded query carries the scope as it was typed.
  EXPECT_EQ(embedder_.texts.back(), "Projects: beans");
}

TEST_F(AskVaultTest, AScopeMatchesHeadingsAndFoldersNotBodyText) {
  note("plans.md", "x\n", {{"Work › Meetings", "agenda for the launch"}});
  note("Meetings/standup.md", "x\n", {{"", "standup agenda for the launch"}});
  note("diary.md", "x\n", {{"", "too many meetings about the launch agenda"}});
  // The spaces around the scope and its lower case must not matter. It matches one part of the
  // heading "Work › Meetings" and the folder "Meetings", while diary.md has the word only in its
  // body.
  auto r = ask("launch agenda", "  meetings ");
  ASSERT_TRUE(r) << r.error().Message();
  auto got = names(r->Citations);
  // Sorted because the ranking of the two hits is not what is tested here.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"plans.md", "standup.md"}));

  EXPECT_EQ(ask("launch", "Harbour \"east\"").error().Message(),
            R"(no indexed notes matched scope "Harbour \"east\"")");
  // A new store that has not loaded anything is empty. The error must then speak of indexing even
  // when a scope is given, not of a scope without matches.
  store_ = std::make_unique<embeddings::EmbeddingStore>(vault_);
  for (std::string_view scope : {"", "meetings"}) {
    EXPECT_EQ(ask("launch", scope).error().Message(),
              "no notes are indexed yet -- run Reindex from the semantic search toggle first");
  }
}

// Notes that may no longer reach a model are dropped, and their records
// leave the store file; a source switched off keeps its records.
TEST_F(AskVaultTest, VettingDropsAndEvictsWhatMayNotReachTheModel) {
  note("open.md", "Harbour ferry timetable.\n", {{"", "Harbour ferry timetable."}});
  const std::string locked = note("locked.md", "Harbour vault combination.\n", {{"", "Harbour vault combination."}});
  const std::string health = note("clinic.md", "Harbour clinic cholesterol.\n", {{"", "Harbour clinic cholesterol."}});
  const std::string tagged = note("ledger.md", "Harbour ledger salary.\n", {{"", "Harbour ledger salary."}});
  const std::string excluded =
      note("private/plan.md", "Harbour private expansion.\n", {{"", "Harbour private expansion."}});
  // Saves five records, so the count of 1 read back further down shows that the question itself
  // wrote the evictions to disk.
  ASSERT_TRUE(store_->Save());
  // Changed since the last indexing pass.
  put(locked, "-----BEGIN PGP MESSAGE-----\n\nwcBMA\n-----END PGP MESSAGE-----\n");
  // Only the files change. The records still hold the old, harmless looking chunks, so these notes
  // can be caught only by looking at the file as it is now.
  put(health, "---\nsensitivity: health\n---\nHarbour clinic cholesterol.\n");
  put(tagged, "---\ntags: [secret]\n---\nHarbour ledger salary.\n");
  // The tag catches ledger.md through its new front matter; the folder catches private/plan.md,
  // whose file has not changed at all.
  permissions_.aiExcludedTags = {"secret"};
  permissions_.aiExcludedFolders = {"private"};

  auto r = ask("harbour");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(names(r->Citations), std::vector<std::string>{"open.md"});
  // Searches the whole request body rather than the passages alone, so a word that slipped in
  // through another message would be found too.
  const std::string sent = model_.Requests("/v1/chat/completions").back().body;
  for (const char* word : {"combination", "cholesterol", "salary", "expansion"}) {
    EXPECT_EQ(sent.find(word), std::string::npos) << word;
  }
  for (const auto& p : {locked, health, tagged, excluded}) EXPECT_FALSE(store_->Get(p)) << p;
  // A second store reads the file afresh, which tells an eviction on disk from one in memory only.
  embeddings::EmbeddingStore onDisk(vault_);
  ASSERT_TRUE(onDisk.Load());
  EXPECT_EQ(onDisk.Count(), 1);

  // Google Docs switched off: their hits are dropped, their records stay.
  store_ = std::make_unique<embeddings::EmbeddingStore>(vault_);
  index("gdoc://f1/Harbour plan", {{"", "Harbour plan for the docks."}});
  permissions_.askVaultGoogleDocs = false;
  // The record matched but was dropped, so the error differs from the one for an empty index.
  EXPECT_EQ(ask("harbour docks").error().Message(), "the matching notes could not be read");
  EXPECT_TRUE(store_->Get("gdoc://f1/Harbour plan"));
}

// Only what the vault's walk hands out may reach the model: a hit whose
// file went to the trash or became a link since it was indexed is dropped
// with its record.
TEST_F(AskVaultTest, AHitTheWalkNoLongerHandsOutIsDropped) {
  note("open.md", "Harbour ferry timetable.\n", {{"", "Harbour ferry timetable."}});
  // The file still exists with its text intact, so its place under the trash folder is the only
  // reason to drop it.
  const std::string trashed = note(std::string(vault::kTrashDirName) + "/1700000000000-dock.md",
                                   "Harbour dock pension.\n", {{"", "Harbour dock pension."}});
  const std::string linked = note("quay.md", "Harbour quay mortgage.\n", {{"", "Harbour quay mortgage."}});
  put(tmp_ / "outside.md", "Harbour quay mortgage.\n");
  // The link takes the path of the indexed note and its target holds the same words, so comparing
  // content would not reveal the change.
  fs::remove(linked);
  fs::create_symlink(tmp_ / "outside.md", linked);

  auto r = ask("harbour");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(names(r->Citations), std::vector<std::string>{"open.md"});
  const std::string sent = model_.Requests("/v1/chat/completions").back().body;
  for (const char* word : {"pension", "mortgage"}) EXPECT_EQ(sent.find(word), std::string::npos) << word;
  for (const auto& p : {trashed, linked}) EXPECT_FALSE(store_->Get(p)) << p;
  // The link was turned away before its content was read, not after.
  EXPECT_EQ(reads_.count(linked), 0u);
}

TEST_F(AskVaultTest, LegacyRecordsAndClipsBecomePassagesOfTheirNote) {
  // A record without chunk text: the body, cut before byte 1,500 where that
  // would split "é", then "…".
  const std::string body = "harbour " + std::string(1491, 'x') + "\xC3\xA9" + "tail";
  // The body starts with 8 + 1491 = 1499 single-byte characters, so "é" fills bytes 1499 and 1500
  // and a cut at 1500 would fall inside it. The expected passage therefore keeps 1499 bytes.
  put(vault_ / "old.md", body);
  ChunkEmbedding legacy;
  legacy.Vector = zz::testing::FakeModelServer::Embedding("harbour");
  store_->Upsert((vault_ / "old.md").string(), "", "", {legacy});
  note("clip.md", "---\nsource: https://example.org/h\ntitle: Harbour\n---\nHarbour <b>tides</b> today.\n",
       {{"", "Harbour <b>tides</b> today."}});

  auto r = ask("harbour");
  ASSERT_TRUE(r) << r.error().Message();
  const std::string passages = passagesSent();
  EXPECT_NE(passages.find("### old.md\n" + body.substr(0, 1499) + "…\n\n"), std::string::npos);
  // The source and title of the front matter move into the clip tag, and markup in the text is
  // escaped, so clipped words cannot form a tag of their own.
  EXPECT_NE(passages.find("### clip.md\n<clip source=\"https://example.org/h\" title=\"Harbour\">\nHarbour "
                          "&lt;b&gt;tides&lt;/b&gt; today.\n</clip>\n\n"),
            std::string::npos)
      << passages;
}

}  // namespace
}  // namespace zz::assistant
