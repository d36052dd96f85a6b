/*
 * Runs the validator over a table of accepted and refused paths, then checks both readers on
 * present, empty and missing notes. Each test has a temporary vault of its own. The table compares
 * exact error texts, so it also fixes which check answers first when a path breaks several rules.
 */
#include "internal/vault/note_target.h"

#include <gtest/gtest.h>

#include "internal/vault/test_support.h"

namespace zz::vault {
namespace {

using vaulttest::put;

TEST(NoteTarget, WhereAnOutsideListsNoteMayLie) {
  vaulttest::TempDir dir;
  // Canonical, so that the prefix check below compares against a path free of links.
  const fs::path vault = fs::canonical(dir.path());
  put(vault / "Lists" / "Groceries.md", "- [ ] Milk\n");
  // The name looks plain, so only the check of the content can refuse this note.
  put(vault / "Secret.md", "-----BEGIN PGP MESSAGE-----\n\nhQ\n-----END PGP MESSAGE-----\n");
  struct Case {
    std::string path;
    std::string want;  // empty: accepted
  } cases[] = {
      {"Lists/Groceries.md", ""},
      {(vault / "Lists" / "Groceries.md").string(), ""},
      {"  New/Not yet.md  ", ""},
      {"", "note path is required"},
      {"   ", "note path is required"},
      // Refused by its name before the path is looked at, even outside.
      {" /elsewhere/Old.md.GPG ", "encrypted notes cannot be synced externally"},
      {"Secret.md", "encrypted notes cannot be synced externally"},
      {".", "the vault root cannot be deleted, renamed or recreated"},
      {vault.string(), "the vault root cannot be deleted, renamed or recreated"},
      {".zedizedu/list.md", "path is inside a protected vault directory (.keys or .zedizedu)"},
      {"../outside.md", "path is outside the vault"},
  };
  for (const auto& c : cases) {
    auto got = validateUnencryptedVaultNoteTarget(vault, c.path);
    if (c.want.empty()) {
      ASSERT_TRUE(got) << c.path << ": " << got.error().Message();
      // Searching back from position 0 matches only at the start, and the added slash keeps a
      // sibling such as "vault2" from passing as the vault.
      EXPECT_EQ(got->string().rfind(vault.string() + "/", 0), 0u) << got->string();
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().Message(), c.want) << c.path;
    }
  }
  // Checks the error's identity, where the table checks its text, with padding and mixed case
  // together.
  EXPECT_TRUE(validateUnencryptedVaultNoteTarget(vault, " x.GpG").error().Is(ErrEncryptedNoteExternal));
}

TEST(NoteTarget, AMissingNoteReadsAsEmptyText) {
  vaulttest::TempDir dir;
  const fs::path vault = fs::canonical(dir.path());
  // Built without crypto or history; the plain reads below get by without them.
  FileService files({nullptr, nullptr, {}});
  files.SetVaultPath(vault);
  put(vault / "List.md", "- [x] Done\n");
  EXPECT_EQ(*readOptionalPlainNote(files, vault / "List.md"), "- [x] Done\n");
  // The parent folder is missing too, which must read the same as a missing file.
  auto missing = readOptionalPlainNote(files, vault / "Missing" / "List.md");
  ASSERT_TRUE(missing) << missing.error().Message();
  EXPECT_EQ(*missing, "");

  // The form that tells a missing note from an empty one.
  put(vault / "Empty.md", "");
  auto empty = readPlainNoteIfExists(files, vault / "Empty.md");
  // Two layers: the result holds no error, and the optional in it holds a text, though an empty
  // one.
  ASSERT_TRUE(empty && *empty);
  EXPECT_EQ(**empty, "");
  auto absent = readPlainNoteIfExists(files, vault / "Missing" / "List.md");
  ASSERT_TRUE(absent);
  // Absence is a success with nothing in it.
  EXPECT_FALSE(*absent);
  // The existence check finds the folder, so the failure has to come from ReadFile.
  EXPECT_FALSE(readPlainNoteIfExists(files, vault));  // a folder is no note
}

}  // namespace
}  // namespace zz::vault
