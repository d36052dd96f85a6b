#include "internal/vault/note_target.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temp_dir.h"

namespace zz::vault {
namespace {

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(NoteTarget, EncryptedAndOutsideNotesAreRefused) {
  base::testing::TempDir tmp("zz-note-target");
  const fs::path vault = tmp / "vault";
  put(vault / "Plan.md", "- [ ] a\n");
  put(vault / "Secret.md", "-----BEGIN PGP MESSAGE-----\n\nxyz\n-----END PGP MESSAGE-----\n");
  put(vault / ".zedizedu" / "x.md", "");
  put(tmp / "outside.md", "");
  struct Case {
    std::string path;
    std::string want;  // the path below the vault, or the error text
  } cases[] = {
      {" Plan.md ", "Plan.md"},
      {(vault / "Plan.md").string(), "Plan.md"},
      {"Projects/New.md", "Projects/New.md"},
      {"  ", "note path is required"},
      {"x.GPG", "encrypted notes cannot be synced externally"},
      {"Secret.md", "encrypted notes cannot be synced externally"},
      {"../outside.md", "path is outside the vault"},
      {(tmp / "outside.md").string(), "path is outside the vault"},
      {".zedizedu/x.md", "path is inside a protected vault directory (.keys or .zedizedu)"},
      {".", "the vault root cannot be deleted, renamed or recreated"},
  };
  for (const auto& c : cases) {
    auto r = validateUnencryptedVaultNoteTarget(vault, c.path);
    std::string got = r ? r->lexically_relative(vault).generic_string() : r.error().Message();
    EXPECT_EQ(got, c.want) << c.path;
  }
  auto none = validateUnencryptedVaultNoteTarget({}, "Plan.md");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "path is outside the vault");
  EXPECT_TRUE(validateUnencryptedVaultNoteTarget(vault, "a.gpg").error().Is(ErrEncryptedSyncTarget));
}

TEST(NoteTarget, AMissingNoteReadsAsEmptyText) {
  base::testing::TempDir tmp("zz-note-target");
  FileService files{{}};
  files.SetVaultPath(tmp.path());
  put(tmp / "Plan.md", "- [x] done\n");
  EXPECT_EQ(*readOptionalPlainNote(files, tmp / "Plan.md"), "- [x] done\n");
  auto missing = readOptionalPlainNote(files, tmp / "Nope" / "Gone.md");
  ASSERT_TRUE(missing) << missing.error().Message();
  EXPECT_EQ(*missing, "");
}

}  // namespace
}  // namespace zz::vault
