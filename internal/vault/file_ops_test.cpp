/*
 * Runs FileOps over a real FileService in a temporary vault and checks both the files on disk and
 * what the index, the embedding store and the URL handler were told. The fakes record their calls
 * instead of doing real work, and the fixture hands them to FileOps through the two Deps
 * callbacks. An operation therefore goes from guard to disk to fakes, and a refused one must leave
 * the fakes' records as they were.
 */
#include "internal/vault/file_ops.h"

#include <gtest/gtest.h>

#include <set>

#include "internal/vault/attachments.h"
#include "internal/vault/test_support.h"
#include "internal/vault/note_walker.h"

using namespace zz::vault;
using namespace zz::vault::vaulttest;

namespace {

// An index that holds note paths; IndexPath walks the folder as a real
// index would.
class FakeIndex : public NoteIndexHooks {
 public:
  zz::Result<> IndexNote(const fs::path& p) override {
    if (fail) return zz::Error("index is closed");
    notes.insert(p.string());
    return {};
  }
  zz::Result<> IndexPath(const fs::path& p) override {
    if (fail) return zz::Error("index is closed");
    if (!fs::is_directory(p)) return IndexNote(p);
    for (auto& e : fs::recursive_directory_iterator(p)) {
      if (e.is_regular_file()) notes.insert(e.path().string());
    }
    return {};
  }
  zz::Result<> RemoveSubtree(const fs::path& p) override {
    if (fail) return zz::Error("index is closed");
    removed.push_back(p.string());
    for (auto it = notes.begin(); it != notes.end();) {
      // The added slash keeps siblings apart: removing /v/a takes /v/a and /v/a/n.md but not
      // /v/ab.md. The position after an erased note comes from erase, since the erased iterator
      // can no longer be advanced.
      it = (*it == p.string() || it->rfind(p.string() + "/", 0) == 0) ? notes.erase(it) : std::next(it);
    }
    return {};
  }
  std::set<std::string> notes;
  std::vector<std::string> removed;
  // While set, the three methods return an error before touching notes or removed, so a failing
  // call leaves no trace here.
  bool fail = false;
};

class FakeEmbeddings : public EmbeddingHooks {
 public:
  zz::Result<> RemoveSubtree(const fs::path& p) override {
    removed.push_back(p.string());
    return {};
  }
  // Lands in the same list as RemoveSubtree, so a test cannot tell the two calls apart.
  zz::Result<> RemoveNow(const fs::path& p) override { return RemoveSubtree(p); }
  std::vector<std::string> removed;
};

class FileOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault = t.path() / "vault";
    put(vault / ".keys" / "private.key", "k");
    put(vault / zz::vault::kMetaDirName / "embeddings.json", "{}");
    put(vault / zz::vault::kMetaDirName / "templates" / "daily.md", "template");
    files.SetVaultPath(vault);
  }

  TempDir t;
  fs::path vault;
  // Declared before files, which is given its address; members are destroyed in reverse order, so
  // ops goes before files and files before history.
  FakeHistory history;
  FileService files{{nullptr, &history, {}}};
  std::shared_ptr<FakeIndex> index = std::make_shared<FakeIndex>();
  std::shared_ptr<FakeEmbeddings> embeddings = std::make_shared<FakeEmbeddings>();
  std::vector<std::string> opened;
  FileOps ops{files,
              {[this] {
                 // Hands out copies of the shared pointers at each call, so a change a test makes
                 // through index is seen by the next operation.
                 return OpenStores{index, embeddings};
               },
               [this](const std::string& url) -> zz::Result<> {
                 opened.push_back(url);
                 return {};
               }}};
};

}  // namespace

TEST_F(FileOpsTest, GuardsComeFirst) {
  const std::string root = "the vault root cannot be deleted, renamed or recreated";
  const std::string prot = "path is inside a protected vault directory (.keys or .zedizedu)";
  struct Case {
    const char* op;
    std::function<zz::Result<>()> call;
    std::string want;
  };
  // The root is named three ways here: as an empty path, as "." and as its absolute path. The file
  // a.md was never made, so the rename must be refused by the guard before the file is looked up.
  // Calls that return a value drop it through map, so that all fit one Result<> type.
  const std::vector<Case> cases = {
      {"Delete root", [&] { return ops.Delete(""); }, root},
      {"Delete .", [&] { return ops.Delete(vault.string()); }, root},
      {"Rename root", [&] { return ops.Rename("", "x"); }, root},
      {"Rename onto root", [&] { return ops.Rename("a.md", "."); }, root},
      {"CreateDir root", [&] { return ops.CreateDir("."); }, root},
      {"WriteFile key", [&] { return ops.WriteFile(".keys/private.key", "x"); }, prot},
      {"Delete meta", [&] { return ops.Delete(std::string(zz::vault::kMetaDirName)); }, prot},
      {"Read meta", [&] { return ops.ReadFile(".zedizedu/embeddings.json").map([](auto&&) {}); }, prot},
      {"List outside", [&] { return ops.ListFiles("..").map([](auto&&) {}); }, "path is outside the vault"},
      {"Tree outside", [&] { return ops.GetFileTree("/").map([](auto&&) {}); }, "path is outside the vault"},
  };
  for (const auto& c : cases) {
    auto r = c.call();
    ASSERT_FALSE(r) << c.op;
    EXPECT_EQ(r.error().Message(), c.want) << c.op;
  }
  EXPECT_TRUE(fs::exists(vault / zz::vault::kMetaDirName / "embeddings.json"));
  EXPECT_TRUE(index->notes.empty());
  EXPECT_TRUE(index->removed.empty());

  // Templates are the readable exception inside a folder whose other contents are refused above.
  auto tmpl = ops.ReadFile(".zedizedu/templates/daily.md");
  ASSERT_TRUE(tmpl);
  EXPECT_EQ(*tmpl, "template");
  auto listed = ops.ListFiles("");
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());  // only protected folders so far
  EXPECT_EQ(ops.VaultPath(), vault.string());
}

TEST_F(FileOpsTest, CreateDeleteAndRenameKeepTheIndexInStep) {
  ASSERT_TRUE(ops.CreateFile("Projects/plan.md"));
  ASSERT_TRUE(ops.CreateFile("Projects/sub/notes.md"));
  EXPECT_EQ(index->notes,
            (std::set<std::string>{(vault / "Projects/plan.md").string(), (vault / "Projects/sub/notes.md").string()}));
  auto again = ops.CreateFile("Projects/plan.md");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrAlreadyExists));
  EXPECT_EQ(index->notes.size(), 2u);

  // Renaming a folder moves every note below it in the index.
  ASSERT_TRUE(ops.CreateDir("Archive"));
  // A rename does not make missing parent folders, which is why Archive is created first.
  ASSERT_TRUE(ops.Rename("Projects", "Archive/2026"));
  EXPECT_EQ(index->notes, (std::set<std::string>{(vault / "Archive/2026/plan.md").string(),
                                                 (vault / "Archive/2026/sub/notes.md").string()}));
  // The folder is reported once by its old path, not note by note.
  EXPECT_EQ(embeddings->removed, std::vector<std::string>{(vault / "Projects").string()});

  ASSERT_TRUE(ops.Delete("Archive"));
  EXPECT_TRUE(index->notes.empty());
  EXPECT_EQ(embeddings->removed.back(), (vault / "Archive").string());
  EXPECT_FALSE(fs::exists(vault / "Archive"));

  // Index failures are logged; the file operation still succeeds.
  index->fail = true;
  EXPECT_TRUE(ops.CreateFile("late.md"));
  EXPECT_TRUE(ops.Rename("late.md", "later.md"));
  EXPECT_TRUE(ops.Delete("later.md"));
  EXPECT_FALSE(fs::exists(vault / "later.md"));
}

TEST_F(FileOpsTest, DeleteAndRenameActOnLinks) {
  put(vault / "real.md", "R");
  fs::create_symlink(vault / "real.md", vault / "alias.md");
  ASSERT_TRUE(ops.Rename("alias.md", "alias2.md"));
  EXPECT_TRUE(fs::is_symlink(vault / "alias2.md"));
  EXPECT_EQ(slurp(vault / "real.md"), "R");
  ASSERT_TRUE(ops.Delete("alias2.md"));
  // symlink_status does not follow the link, so one left behind would be seen even if its target
  // were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(vault / "alias2.md")));
  EXPECT_EQ(slurp(vault / "real.md"), "R");
  // Both removals name the link and not real.md; otherwise the index would lose a note that is
  // still there.
  EXPECT_EQ(index->removed, (std::vector<std::string>{(vault / "alias.md").string(), (vault / "alias2.md").string()}));
  // Reading and writing go through the link to the note.
  ASSERT_TRUE(ops.WriteFile("real.md", "R2"));
  auto read = ops.ReadFile(vault.string() + "/real.md");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "R2");
}

TEST_F(FileOpsTest, AttachmentsAndOpening) {
  put(t.path() / "outside" / "report.pdf", "PDF");
  // Neither Notes nor n.md exists yet; the import makes the folders it needs.
  auto first = ops.ImportAttachment((t.path() / "outside" / "report.pdf").string(), "Notes/n.md");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(*first, (vault / "Notes" / "attachments" / "report.pdf").string());
  EXPECT_TRUE(ops.ImportAttachment((t.path() / "outside" / "report.pdf").string(), ".keys/n.md")
                  .error()
                  .Is(ErrProtectedVaultPath));
  // An empty note path means the vault root, which cannot be a note.
  EXPECT_TRUE(ops.ImportAttachment((t.path() / "outside" / "report.pdf").string(), "").error().Is(ErrVaultRoot));

  ASSERT_TRUE(ops.OpenVaultFile("Notes/attachments/report.pdf"));
  EXPECT_EQ(opened, std::vector<std::string>{"file://" + vault.string() + "/Notes/attachments/report.pdf"});
  EXPECT_TRUE(ops.OpenVaultFile("Notes").error().Is(ErrAttachmentNotRegular));
  EXPECT_TRUE(ops.OpenVaultFile(".keys/private.key").error().Is(ErrProtectedVaultPath));
  EXPECT_FALSE(ops.OpenVaultFile("Notes/missing.pdf"));
  EXPECT_EQ(opened.size(), 1u);

  // A backslash is part of the name: the file in the vault is opened, not
  // the one its name spells outside.
  put(vault / "..\\outside\\secret.txt", "in the vault");
  ASSERT_TRUE(ops.OpenVaultFile("..\\outside\\secret.txt"));
  // Each backslash becomes %5C, so it cannot be taken for a separator in the URL; the two dots
  // stay because they are part of one longer name.
  EXPECT_EQ(opened.back(), "file://" + vault.string() + "/..%5Coutside%5Csecret.txt");
}
