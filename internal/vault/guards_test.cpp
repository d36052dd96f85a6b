/*
 * Runs one table of paths through the guards against a real temporary vault with folders, keys and
 * links. Both the guard's result and the expected Want are turned into text by the describe
 * overloads, so a mismatch prints as readable strings. A second loop then calls the path-returning
 * guards with an empty vault. The setup must precede the table loop, since resolving links depends
 * on what exists on disk.
 */
#include "internal/vault/guards.h"

#include <gtest/gtest.h>

#include "internal/vault/test_support.h"
#include "internal/vault/note_walker.h"

using namespace zz::vault;
using zz::vault::vaulttest::TempDir;
namespace vaulttest = zz::vault::vaulttest;

namespace {

// What a guard answers: the canonical path relative to the temporary root,
// or the sentinel it refused with.
struct Want {
  // Relative to the temporary root, so it starts with "vault"; a row of just {"vault/b.md"} leaves
  // err null and means success.
  std::string path;  // empty when refused
  const zz::Sentinel* err = nullptr;
};

// The relative path is computed lexically, so root must be spelled in the same canonical form as
// the guard's result, or the text would not match the table.
std::string describe(const zz::Result<fs::path>& r, const fs::path& root) {
  if (r) return "ok " + r->lexically_relative(root).string();
  for (const zz::Sentinel* s : {&ErrPathOutsideVault, &ErrProtectedVaultPath, &ErrVaultRoot}) {
    if (r.error().Is(*s)) return std::string("err ") + s->text;
  }
  // An unexpected error matches no Want text, so the row fails and shows the message.
  return "other " + r.error().Message();
}

std::string describe(const Want& w) {
  if (w.err) return std::string("err ") + w.err->text;
  return "ok " + w.path;
}

}  // namespace

TEST(Guards, CaseTable) {
  TempDir t;
  const fs::path vault = t.path() / "vault";
  fs::create_directories(vault / "Notes");
  fs::create_directories(vault / ".keys");
  fs::create_directories(vault / zz::vault::kMetaDirName / "templates");
  fs::create_directories(t.path() / "outside");
  vaulttest::put(vault / "Notes" / "a.md", "a");
  vaulttest::put(vault / ".keys" / "private.key", "k");
  vaulttest::put(t.path() / "outside" / "secret.md", "s");
  // These links sit inside the vault by name; escape and out-link.md lead out of it, key-link into
  // .keys and alias.md to an ordinary note, so the table can tell a name from its target.
  fs::create_directory_symlink(t.path() / "outside", vault / "escape");
  fs::create_symlink(t.path() / "outside" / "secret.md", vault / "out-link.md");
  fs::create_symlink(vault / ".keys" / "private.key", vault / "key-link");
  fs::create_symlink(vault / "Notes" / "a.md", vault / "alias.md");

  const Want outside{"", &ErrPathOutsideVault}, prot{"", &ErrProtectedVaultPath}, root{"", &ErrVaultRoot};
  struct Case {
    fs::path path;
    // Expected answers of requireUserPath and requireVaultListing (user), requireDestructiveTarget
    // (destructive) and requireDestructiveEntry (entry). The last two differ only for alias.md,
    // where the entry is the link.
    Want user, destructive, entry;
  };
  const std::vector<Case> cases = {
      {"Notes/a.md", {"vault/Notes/a.md"}, {"vault/Notes/a.md"}, {"vault/Notes/a.md"}},
      {vault / "Notes" / "a.md", {"vault/Notes/a.md"}, {"vault/Notes/a.md"}, {"vault/Notes/a.md"}},
      {"", {"vault"}, root, root},
      {".", {"vault"}, root, root},
      {vault, {"vault"}, root, root},
      {"Notes/..", {"vault"}, root, root},
      {"a/../b.md", {"vault/b.md"}, {"vault/b.md"}, {"vault/b.md"}},
      {"../outside/secret.md", outside, outside, outside},
      {t.path() / "outside" / "secret.md", outside, outside, outside},
      {"escape/secret.md", outside, outside, outside},
      {"escape/new/n.md", outside, outside, outside},
      {"out-link.md", outside, outside, outside},
      {"key-link", prot, prot, prot},
      // A link to a note: reading follows it, deleting and renaming act on
      // the link itself.
      {"alias.md", {"vault/Notes/a.md"}, {"vault/Notes/a.md"}, {"vault/alias.md"}},
      {".keys/private.key", prot, prot, prot},
      {".KEYS/a", prot, prot, prot},
      {".keys", prot, prot, prot},
      {std::string(zz::vault::kMetaDirName), prot, prot, prot},
      {".Zedizedu/x.json", prot, prot, prot},
      {".zedizedu/embeddings.json", prot, prot, prot},
      {".zedizedu/templates/daily.md",
       {"vault/.zedizedu/templates/daily.md"},
       {"vault/.zedizedu/templates/daily.md"},
       {"vault/.zedizedu/templates/daily.md"}},
      {".zedizedu/Templates",
       {"vault/.zedizedu/Templates"},
       {"vault/.zedizedu/Templates"},
       {"vault/.zedizedu/Templates"}},
      {"new/deep/folder/n.md",
       {"vault/new/deep/folder/n.md"},
       {"vault/new/deep/folder/n.md"},
       {"vault/new/deep/folder/n.md"}},
      {".hidden/n.md", {"vault/.hidden/n.md"}, {"vault/.hidden/n.md"}, {"vault/.hidden/n.md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(describe(requireUserPath(vault, c.path), t.path()), describe(c.user));
    EXPECT_EQ(describe(requireVaultListing(vault, c.path), t.path()), describe(c.user));
    EXPECT_EQ(describe(requireDestructiveTarget(vault, c.path), t.path()), describe(c.destructive));
    EXPECT_EQ(describe(requireDestructiveEntry(vault, c.path), t.path()), describe(c.entry));
    // requireInVault refuses only what lies outside.
    const bool out = c.user.err == &ErrPathOutsideVault;
    EXPECT_EQ(requireInVault(vault, c.path).has_value(), !out);
    // Rows outside the vault expect false here: outside is a separate answer from protected.
    EXPECT_EQ(pathInProtectedVaultDir(vault, c.path), c.user.err == &ErrProtectedVaultPath);
  }

  // With no vault open every guard answers "path is outside the vault".
  for (const fs::path& p : {fs::path("Notes/a.md"), vault / "Notes" / "a.md", fs::path("")}) {
    for (auto guard :
         {requireInVault, requireUserPath, requireVaultListing, requireDestructiveTarget, requireDestructiveEntry}) {
      auto r = guard("", p);
      // ASSERT ends the test here, so error() is not called on a success value.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), "path is outside the vault");
    }
  }
}
