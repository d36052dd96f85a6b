// The file service with the real history store: front-matter rewrites and
// note versions end to end.

#include <gtest/gtest.h>

#include "internal/vault/file_service.h"
#include "internal/vault/history.h"
#include "internal/vault/test_support.h"

namespace zz::vault {
namespace {

using namespace std::chrono;
using vaulttest::FakeCrypto;
using vaulttest::put;
using vaulttest::slurp;

// The history store and the service refer to each other, so member order matters: svc takes the
// address of history and is declared after it, while history reaches svc only through a lambda
// that runs later, when a vault path is needed.
class NotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault = fs::canonical(t.path()) / "vault";
    put(vault / ".keys" / "private.key", "private");
    put(vault / ".keys" / "public.key", "public");
    // Attached here rather than in the constructor, because svc is declared after historyCrypto
    // and does not exist yet when that is built.
    historyCrypto.attach(&svc);
    svc.SetVaultPath(vault);
  }
  // Texts come in the store's order, newest first, each read back through the service and so
  // decrypted where needed.
  std::vector<std::string> versionTexts(const fs::path& p) {
    std::vector<std::string> out;
    auto versions = svc.ListNoteVersions(p);
    EXPECT_TRUE(versions) << versions.error().Message();
    if (!versions) return out;
    for (const auto& v : *versions) out.push_back(*svc.GetNoteVersion(p, v.id));
    return out;
  }

  vaulttest::TempDir t;
  fs::path vault;
  FakeCrypto crypto;
  FileServiceHistoryCrypto historyCrypto{&crypto};
  SysTime clock = sys_days(year{2024} / 3 / 1);
  // The store asks for the time through this lambda, so a test moves time by adding to clock
  // instead of sleeping.
  noteHistory history{[this] { return svc.VaultPath(); }, &historyCrypto, HistoryOptions{[this] { return clock; }}};
  FileService svc{{&crypto, &history, {}}};
};

TEST_F(NotesTest, WriteNoteSplicesWhatIsOnDiskAndRefusesAStaleCopy) {
  const fs::path note = vault / "n.md";
  ASSERT_TRUE(svc.WriteNote(note, "", {{"tags", Json::array({"a"})}}, "body\n"));
  EXPECT_EQ(slurp(note), "---\ntags: [a]\n---\nbody\n");

  const std::string read = slurp(note);
  ASSERT_TRUE(svc.WriteFile(note, "---\ntags: [a]\nsummary: s\n---\nbody\n"));  // an edit in between
  // The copy in read lacks the summary line that is now on disk, so the splice is refused and that
  // line survives.
  auto stale = svc.WriteNote(note, read, {{"tags", Json::array({"b"})}}, "body\n");
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().Is(ErrNoteChangedOnDisk));
  EXPECT_EQ(slurp(note), "---\ntags: [a]\nsummary: s\n---\nbody\n");

  // With a fresh copy only tags is replaced; summary, which is not among the updates, stays in
  // place.
  ASSERT_TRUE(svc.WriteNote(note, slurp(note), {{"tags", Json::array({"b"})}}, "body\n"));
  EXPECT_EQ(slurp(note), "---\ntags: [b]\nsummary: s\n---\nbody\n");

  put(vault / "flow.md", "---\n{a: 1}\n---\n");
  // Front matter in the braces form is refused with ErrLossyRewrite instead of being reformatted.
  auto refused = svc.WriteNote(vault / "flow.md", "---\n{a: 1}\n---\n", {{"a", "2"}}, "");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrLossyRewrite));

  // An encrypted note cannot be spliced while the vault is locked, and stays
  // encrypted once it is.
  put(vault / "e.md", FakeCrypto::seal("---\na: 1\n---\n"));
  auto locked = svc.WriteNote(vault / "e.md", "---\na: 1\n---\n", {{"a", "2"}}, "");
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().Is(ErrVaultLocked));
  svc.SetPassphrase("pw");
  ASSERT_TRUE(svc.WriteNote(vault / "e.md", "---\na: 1\n---\n", {{"a", "2"}}, ""));
  // The value was passed as a string, so it is written in quotes and does not turn into the number
  // 2.
  EXPECT_EQ(slurp(vault / "e.md"), FakeCrypto::seal("---\na: \"2\"\n---\n"));
}

TEST_F(NotesTest, VersionsThroughWritesRestoresDeletesAndRenames) {
  const fs::path note = vault / "notes" / "Plan.md";
  ASSERT_TRUE(svc.WriteFile(note, "v1"));
  ASSERT_TRUE(svc.WriteFile(note, "v2"));
  clock += minutes(2);
  ASSERT_TRUE(svc.WriteFile(note, "v3"));
  // Writing v2 keeps v1. Writing v3 only two minutes later falls within the interval since that
  // snapshot, so v2 is not kept.
  EXPECT_EQ(versionTexts(note), (std::vector<std::string>{"v1"}));

  // A restore a minute later keeps the current text first.
  clock += minutes(1);
  const std::string v1 = svc.ListNoteVersions(note)->at(0).id;
  ASSERT_TRUE(svc.RestoreNoteVersion(note, v1));
  EXPECT_EQ(slurp(note), "v1");
  // The same interval would have skipped v3 as well; the restore forces it into the history before
  // v1 comes back.
  EXPECT_EQ(versionTexts(note), (std::vector<std::string>{"v3", "v1"}));
  auto missing = svc.GetNoteVersion(note, "20240301T000000.00000000Z");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNoteVersionNotFound));

  const fs::path moved = vault / "notes" / "Moved.md";
  ASSERT_TRUE(svc.Rename(note, moved));
  // The old name loses its versions on a rename and the new name starts with none.
  EXPECT_TRUE(svc.ListNoteVersions(note)->empty());
  EXPECT_TRUE(svc.ListNoteVersions(moved)->empty());
  clock += minutes(10);
  ASSERT_TRUE(svc.WriteFile(moved, "m2"));
  // Ten minutes on, the interval has passed, so overwriting the moved note keeps the v1 it held.
  EXPECT_EQ(versionTexts(moved), (std::vector<std::string>{"v1"}));
  ASSERT_TRUE(svc.Delete(vault / "notes"));
  // Deleting the folder also drops the versions of the notes inside it.
  EXPECT_TRUE(svc.ListNoteVersions(moved)->empty());

  // Notes under a dot folder have no history, and asking gives an error rather than an empty list.
  auto hidden = svc.ListNoteVersions(vault / ".drafts" / "x.md");
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().Message(), "version history is not available for this path");
}

TEST_F(NotesTest, EncryptingANoteSealsItsVersions) {
  const fs::path note = vault / "secret.md";
  ASSERT_TRUE(svc.WriteFile(note, "plain 1"));
  ASSERT_TRUE(svc.WriteFile(note, "plain 2"));
  ASSERT_TRUE(svc.EncryptFile(note));  // needs no passphrase for a plain note
  auto versions = *svc.ListNoteVersions(note);
  ASSERT_EQ(versions.size(), 1u);
  // The snapshot of "plain 1" was taken while the note was plain, and encrypting the note sealed
  // it too. The text being encrypted, "plain 2", is not added as a version.
  EXPECT_TRUE(versions[0].encrypted);
  auto locked = svc.GetNoteVersion(note, versions[0].id);
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().Is(ErrVaultLocked));
  svc.SetPassphrase("pw");
  EXPECT_EQ(*svc.GetNoteVersion(note, versions[0].id), "plain 1");

  // Unlocked, saving the same text again into the encrypted note keeps no
  // version; a real change does (after the interval).
  clock += minutes(10);
  ASSERT_TRUE(svc.WriteFile(note, "plain 2"));
  EXPECT_EQ(svc.ListNoteVersions(note)->size(), 1u);
  ASSERT_TRUE(svc.WriteFile(note, "plain 3"));
  auto after = *svc.ListNoteVersions(note);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(after[0].encrypted);
  // The version is the text that was replaced, not the one saved, and it is stored sealed because
  // the note was encrypted at that moment.
  EXPECT_EQ(*svc.GetNoteVersion(note, after[0].id), "plain 2");
  ASSERT_TRUE(svc.DeleteNoteHistory(note));
  EXPECT_TRUE(svc.ListNoteVersions(note)->empty());
}

}  // namespace
}  // namespace zz::vault
