// Every consumer of the vault's notes walks it through vault::NoteWalker:
// over one vault holding every kind of entry a walk must judge, each sees
// exactly the walk's notes and then applies only its own rules; none hangs
// on the FIFO and none reads a word of what lies outside the vault, in the
// trash or in .zedizedu.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "internal/app/dashboard/ports.h"
#include "internal/app/tasksync/scanner.h"
#include "internal/app/vaulttools/test_support.h"
#include "internal/digest/digest.h"
#include "internal/embeddings/indexing.h"
#include "internal/vault/note_walker_fixture.h"

namespace zz::app {
namespace {

using vault::vaulttest::WalkerVault;

// Records every text it is sent.
class RecordingEmbedder final : public embeddings::Embedder {
 public:
  std::string Model() const override { return "fake"; }
  Result<std::vector<float>> Embed(const Context&, std::string_view text) override {
    std::lock_guard lk(mu);
    sent += std::string(text) + "\n";
    return vttest::wordVector(text);
  }
  std::mutex mu;
  std::string sent;
};

TEST(NoteWalkerConsumers, EachSeesTheWalksNotesThenAppliesItsOwnRules) {
  vttest::World w;
  WalkerVault v(w.vault);
  const Context ctx = Context::Background();
  const auto abs = [&](const std::string& rel) { return (w.vault / rel).string(); };
  const auto relOf = [&](const std::string& path) { return fs::path(path).lexically_relative(w.vault).string(); };

  // What each consumer saw, by vault-relative path, and every text it
  // handed on.
  std::map<std::string, std::set<std::string>> seen;
  std::string out;

  auto search = w.open().currentSearchSvc();
  ASSERT_TRUE(search);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(search->IndexVault(w.vault.string()));
  ::testing::internal::GetCapturedStdout();
  for (const auto& k : v.kinds) {
    if (search->inDiskIndexForTest(abs(k.rel)) || search->inMemoryIndexForTest(abs(k.rel))) {
      seen["index"].insert(k.rel);
    }
    if (k.word.empty()) continue;
    auto hits = search->Search(k.word, 10);
    ASSERT_TRUE(hits);
    for (const auto& hit : *hits) out += hit.path + "\n";
  }

  embeddings::PassPorts ports;
  ports.notes.vault = w.vault;
  RecordingEmbedder model;
  auto passed = embeddings::reindexEmbeddings(ctx, *w.store, model, ports, true);
  ASSERT_TRUE(passed) << passed.error().Message();
  for (const auto& p : embeddings::indexableNotePaths(ctx, ports.notes)) seen["embeddings listed"].insert(relOf(p));
  for (const auto& k : v.kinds) {
    if (w.store->Get(abs(k.rel))) seen["embeddings"].insert(k.rel);
  }
  out += model.sent;

  digest::DigestSources sources;
  sources.vaultPath = w.vault;
  sources.notesOn = true;
  const SysTime longAgo = SysTime(std::chrono::sys_days(std::chrono::year(2000) / 1 / 1));
  const digest::Digest d = digest::buildDigest(ctx, ZonedTime{std::chrono::system_clock::now(), 0}, longAgo, sources);
  for (const auto& n : *d.ChangedNotes) seen["digest"].insert(relOf(n.Path));

  TaskSyncVaultScanner scanner(w.open().files());
  auto listed = scanner.ListUnencryptedNotes(ctx);
  ASSERT_TRUE(listed) << listed.error().Message();
  for (const auto& n : *listed) {
    seen["task sync"].insert(n.RelPath);
    out += n.Content;
  }

  auto board = appDashboardVault(*w.dashboards, true)->Notes(ctx);
  ASSERT_TRUE(board) << board.error().Message();
  for (const auto& n : **board) {
    seen["dashboards"].insert(n.Path);
    out += n.Body;
  }
  auto assistant = dashboardAIVault(*w.dashboards)->Notes(ctx);
  ASSERT_TRUE(assistant);
  for (const auto& n : **assistant) seen["vault tools"].insert(n.Path);
  EXPECT_EQ(w.json("list_vault_folders"), Json::array());
  for (const auto& k : v.kinds) {
    if (!k.word.empty()) out += w.call("search_notes", Json{{"query", k.word}}.dump()).value_or("");
  }

  // The walk's notes, then each consumer's own rules: task sync, dashboards
  // and the assistant never enter hidden folders; encrypted notes are
  // indexed by name while the vault is locked, never embedded, never synced
  // and unreadable to the readers.
  const std::string plain = "Plain.md", hidden = ".hidden/Hidden.md", latin = "caf\xe9.md", secret = "Secret.md";
  const std::vector<std::string> inOrder = v.walked();
  const std::set<std::string> walked(inOrder.begin(), inOrder.end());
  const std::map<std::string, std::set<std::string>> want = {
      {"index", walked},
      {"embeddings listed", walked},
      {"embeddings", {plain, hidden, latin}},
      {"digest", walked},
      {"task sync", {plain, latin}},
      {"dashboards", {plain, latin}},
      {"vault tools", {plain, latin}},
  };
  EXPECT_EQ(seen, want);
  for (const std::string& word : v.unseenWords()) EXPECT_EQ(out.find(word), std::string::npos) << word;
  EXPECT_NE(out.find("plainword"), std::string::npos);
}

}  // namespace
}  // namespace zz::app
