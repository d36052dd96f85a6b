/*
 * Exercises the folder scope from a chosen name to what rclone lists with it. A small vault in a
 * temporary folder feeds the tests of offering and cleaning names, and the filter test compares
 * exact argument lists without a vault. The last test hands such arguments to the installed
 * rclone, so a wrong rule order or a missed escape shows up as a wrong set of files.
 */
#include "internal/backup/folders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/testing/temp_dir.h"
#include "internal/backup/commands.h"
#include "internal/backup/rclone.h"

namespace zz::backup {
namespace {

using base::testing::TempDir;
using namespace std::chrono_literals;

// Entries are picked to collide or to be refused: [x] beside x, since an unescaped [x] is a glob
// that matches x; a/b/c/d/e, one level past the depth limit; link, a symlink to a real folder; and
// top.md, a file.
struct Vault : ::testing::Test {
  TempDir dir{"zz-backup-vault"};
  fs::path v = dir / "vault";
  void SetUp() override {
    for (const char* d : {"a/b/c/d/e", "Projects", "[x]", "x", ".hidden", "with tab"}) fs::create_directories(v / d);
    fs::create_symlink(v / "Projects", v / "link");
    std::ofstream(v / "top.md") << "top";
  }
};

TEST_F(Vault, OffersTheTopLevelFoldersThatMayBeChosen) {
  auto names = listBackupFolders(v);
  ASSERT_TRUE(names);
  // Byte order puts P before [ and [ before the small letters. The hidden folder, the link and the
  // file are left out.
  EXPECT_EQ(*names, (std::vector<std::string>{"Projects", "[x]", "a", "with tab", "x"}));
  EXPECT_FALSE(listBackupFolders(dir / "missing"));
}

TEST_F(Vault, CleansAChosenName) {
  struct Row {
    std::string in, want, error;
  };
  const std::string notRegular = " is not a regular folder in your vault";
  // An empty error means the name must pass. Four segments pass and five fail, outer spaces and
  // one closing slash are dropped, and a backslash becomes a slash.
  const std::vector<Row> rows = {
      {"  Projects/ ", "Projects", ""},
      {"a\\b", "a/b", ""},
      {"a/b/c/d", "a/b/c/d", ""},
      {"a/b/c/d/e", "", "backup folder \"a/b/c/d/e\" is nested too deeply"},
      {"", "", "a backup folder name is empty"},
      {" / ", "", "a backup folder name is empty"},
      {std::string(241, 'a'), "", "a backup folder name is too long"},
      {".hidden", "", "backup folder \".hidden\"" + notRegular},
      {"a/..", "", "backup folder \"a/..\"" + notRegular},
      {"a//b", "", "backup folder \"a//b\"" + notRegular},
      {"a\tb", "", "backup folder \"a\\tb\" has a character that is not allowed"},
      {"link", "", "backup folder \"link\"" + notRegular},
      {"top.md", "", "backup folder \"top.md\"" + notRegular},
      {"gone/x", "", std::string(ErrBackupFolderMissing.text) + " (gone/x)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    auto got = cleanBackupFolder(v, row.in);
    if (row.error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, row.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), row.error);
    }
  }
  EXPECT_TRUE(cleanBackupFolder(v, "gone").error().Is(ErrBackupFolderMissing));
}

TEST_F(Vault, AScopeKeepsOuterFoldersOnceInOrder) {
  // Both x and x/ clean to one entry, and a/b goes because a already covers it.
  auto scope = cleanBackupFolders(v, {"x", "a/b", "Projects", "a", "x/", "[x]"});
  ASSERT_TRUE(scope) << scope.error().Message();
  EXPECT_EQ(*scope, (std::vector<std::string>{"Projects", "[x]", "a", "x"}));

  // The limit counts names as given: these 101 would clean to a single folder and are still
  // refused.
  auto many = cleanBackupFolders(v, std::vector<std::string>(101, "x"));
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().Message(), "too many backup folders (the limit is 100)");
  auto firstBad = cleanBackupFolders(v, {"x", ".hidden", "gone"});
  EXPECT_EQ(firstBad.error().Message(), "backup folder \".hidden\" is not a regular folder in your vault");
}

TEST(BackupFilters, EscapeGlobsAndOrderTheRules) {
  EXPECT_EQ(escapeRcloneGlob("a*b?[c]{d}\\é"), "a\\*b\\?\\[c\\]\\{d\\}\\\\é");
  auto whole = filterArgs({});
  // Nine pairs of flag and pattern, so flags sit at even places and patterns at odd ones.
  ASSERT_EQ(whole.size(), 18u);
  for (std::size_t i = 0; i < whole.size(); i += 2) EXPECT_EQ(whole[i], "--exclude");
  EXPECT_EQ(whole[1], "/.keys/**");
  EXPECT_EQ(whole[17], "/.zedizedu/vault-identity.json");

  auto scoped = filterArgs({"[x]"});
  // Eleven pairs: the nine exclusions, the chosen folder, then the rule that drops the rest.
  // rclone obeys the first rule that matches, so the exclusions must come before the folder.
  ASSERT_EQ(scoped.size(), 22u);
  EXPECT_EQ(scoped[1], "- /.keys/**");
  EXPECT_EQ(scoped[19], "+ /\\[x\\]/**");
  EXPECT_EQ(scoped[21], "- **");
}

// What a real rclone listing keeps with these filters, and that names from
// the vault stay names.
TEST_F(Vault, RcloneListsOnlyTheScope) {
  TempDir cfg;
  Options o;
  o.configDir = cfg / "config";
  SyncService svc(o);
  ASSERT_TRUE(svc.IsInstalled());
  std::ofstream(v / "[x]" / "a.md") << "a";
  // Would be listed for the scope [x] if the brackets were read as a glob.
  std::ofstream(v / "x" / "b.md") << "b";
  fs::create_directories(v / ".zedizedu" / "history");
  std::ofstream(v / ".zedizedu" / "backup.json") << "{}";
  std::ofstream(v / ".zedizedu" / "embeddings.json") << "{}";
  std::ofstream(v / ".zedizedu" / "history" / "h") << "h";
  auto list = [&](const std::vector<std::string>& scope) {
    auto out = svc.Run(Context::Background(), 60s, scopeListArgs(v.string(), scope), false);
    EXPECT_TRUE(out) << out.error().Message();
    std::vector<std::string> files;
    std::string line;
    std::istringstream in(out ? out->output : "");
    while (std::getline(in, line)) files.push_back(line);
    std::sort(files.begin(), files.end());
    return files;
  };
  using Files = std::vector<std::string>;
  EXPECT_EQ(list({"[x]"}), Files{"[x]/a.md"});
  // backup.json stays while history and embeddings.json go, so .zedizedu is not excluded as a
  // whole.
  EXPECT_EQ(list({}), (Files{".zedizedu/backup.json", "[x]/a.md", "top.md", "x/b.md"}));

  // A path with an option's name and a shell command in it, and a folder that starts with a dash;
  // a shell running the command would leave a file p behind.
  const fs::path odd = dir / "--delete-excluded" / "$(touch p);";
  fs::create_directories(odd / "-x");
  std::ofstream(odd / "-x" / "n.md") << "n";
  auto out = svc.Run(Context::Background(), 60s, scopeListArgs(odd.string(), {"-x"}), false);
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(out->output, "-x/n.md\n");
  EXPECT_FALSE(fs::exists("p"));
  EXPECT_FALSE(fs::exists(dir / "p"));
}

}  // namespace
}  // namespace zz::backup
