/*
 * Checks which paths may be synced externally and how an optional note is read, all on one
 * temporary vault. The table needs only the files on disk; the file service is built on fakes
 * afterwards and given the same vault.
 */
#include "internal/vault/note_targets.h"

#include <gtest/gtest.h>

#include "internal/vault/atomic.h"
#include "internal/vault/test_support.h"

using namespace zz::vault;
using namespace zz::vault::vaulttest;

namespace {

TEST(NoteTargets, OnlyPlainNotesInsideTheVaultAreSynced) {
  TempDir t;
  const fs::path vault = t.path() / "vault";
  put(vault / "Lists" / "Groceries.md", "- [ ] milk\n");
  // Refused for its PGP header alone, as the name is that of a plain note.
  put(vault / "Secret.md", "-----BEGIN PGP MESSAGE-----\n\nxx\n-----END PGP MESSAGE-----\n");
  struct Case {
    std::string path;
    std::string want;  // the error text; empty: accepted
  } cases[] = {
      {"Lists/Groceries.md", ""},
      {"  Lists/New.md ", ""},  // missing: created by the first write
      {(vault / "Lists" / "Groceries.md").string(), ""},
      {"", "note path is required"},
      {"   ", "note path is required"},
      {"Lists/Old.MD.GPG", "encrypted notes cannot be synced externally"},
      {"Secret.md", "encrypted notes cannot be synced externally"},
      {"../outside.md", "path is outside the vault"},
      {".", "the vault root cannot be deleted, renamed or recreated"},
      {".zedizedu/state.md", "path is inside a protected vault directory (.keys or .zedizedu)"},
      {".keys/x.md", "path is inside a protected vault directory (.keys or .zedizedu)"},
  };
  for (const auto& c : cases) {
    auto r = validateUnencryptedVaultNoteTarget(vault, c.path);
    if (c.want.empty()) {
      ASSERT_TRUE(r) << c.path << ": " << r.error().Message();
      EXPECT_TRUE(r->is_absolute()) << c.path;
      // Holds because the accepted rows all lie directly in Lists, whether given as relative,
      // padded or absolute paths.
      EXPECT_EQ(r->parent_path(), vault / "Lists") << c.path;
    } else {
      ASSERT_FALSE(r) << c.path;
      // The exact text tells the rules apart: "..", "." and ".keys" are all refused by
      // requireDestructiveTarget, but with different messages.
      EXPECT_EQ(r.error().Message(), c.want) << c.path;
    }
  }

  FakeCrypto crypto;
  FakeHistory history;
  // The fakes are passed by address, so they are declared first and outlive the service.
  FileService files{{&crypto, &history, {}}};
  files.SetVaultPath(vault);
  auto present = readOptionalPlainNote(files, vault / "Lists" / "Groceries.md");
  // Tests for an error first and then for a missing note, so the double dereference below has a
  // text to read.
  ASSERT_TRUE(present && *present);
  EXPECT_EQ(**present, "- [ ] milk\n");
  // The table accepted this path, but validating creates no file, so it is still missing here.
  auto missing = readOptionalPlainNote(files, vault / "Lists" / "New.md");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_FALSE(readOptionalPlainNote(files, vault / "Lists"));  // a folder is no note
}

}  // namespace
