/*
 * Checks how list mappings are validated, stored as JSON, chosen by default and matched to
 * snapshot file names. The tests that touch the disk work in a temporary folder of their own and
 * pass paths under .zedizedu before that folder exists, so saving has to create it. Within a test
 * the steps build on one another: the store test keeps rewriting one file, and the naming test
 * keeps altering copies of one mapping.
 */
#include "internal/macreminders/mappings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/macreminders/snapshot.h"

using namespace zz;
using namespace zz::macreminders;

namespace {

// Leaves the Google title empty, as google() leaves the note path empty, so that a case breaks one
// rule at a time.
ListMapping note(std::string id, std::string path = "Lists/Groceries.md") {
  return {std::move(id), "Groceries", kTargetVaultNote, "", std::move(path), true};
}
ListMapping google(std::string id, std::string title = "Groceries") {
  return {std::move(id), "Groceries", kTargetGoogleTasks, std::move(title), "", true};
}

}  // namespace

TEST(ListMappings, Validation) {
  const std::string badID = "mapping id must be 1-64 ASCII letters, digits, '-' or '_'";
  // IDs are judged trimmed: "  ok_id-1  " passes as seven characters, while 64 letters pass and 65
  // do not. "Secret.md.GPG " shows that the .gpg check trims too and ignores case.
  struct Case {
    ListMapping m;
    std::string want;  // empty: valid
  } cases[] = {
      {google(std::string(64, 'a')), ""},
      {google("  ok_id-1  "), ""},
      {google(std::string(65, 'a')), badID},
      {google("two words"), badID},
      {google("dotted.id"), badID},
      {google(""), badID},
      {{"id", "  ", kTargetGoogleTasks, "G", "", true}, "apple Reminders list name is required"},
      {google("id", " "), "google Task list title is required"},
      {note("id", " "), "vault note path is required"},
      {note("id", "Secret.md.GPG "), "encrypted notes (.gpg) cannot be synced to Apple Reminders"},
      {{"id", "L", "Google_Tasks", "G", "", true}, "unsupported targetKind \"Google_Tasks\""},
  };
  for (const auto& c : cases) {
    auto got = ValidateMapping(c.m);
    // A valid mapping is compared as an empty message, so one check serves both outcomes.
    EXPECT_EQ(got ? "" : got.error().Message(), c.want) << c.m.ID;
  }
}

TEST(ListMappings, SavedAsSentAndReadBack) {
  base::testing::TempDir dir;
  const fs::path file = dir / ".zedizedu" / kMappingsFileName;
  EXPECT_EQ(*LoadMappings(file, DefaultListMappings()), DefaultListMappings());

  // Three IDs that differ in case or outer spaces alone count as distinct, and the spaces are
  // stored as given.
  const std::vector<ListMapping> mine = {google(" spaced "), note("Spaced"), note("spaced")};
  ASSERT_TRUE(SaveMappings(file, mine));
  EXPECT_EQ(*LoadMappings(file, {}), mine);
  const std::string text = *base::readWholeFile(file);
  // The 40 bytes are 2 for the brace line, 16 for the mappings line, 6 for the entry's brace and
  // 16 up to " sp".
  EXPECT_EQ(text.substr(0, 40), "{\n  \"mappings\": [\n    {\n      \"id\": \" sp");
  EXPECT_NE(text.back(), '\n');
  // The first mapping has no note path, so the first noteRelPath key belongs to the second one and
  // follows its ID.
  EXPECT_EQ(text.find("noteRelPath", 0) > text.find("\"Spaced\""), true);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));

  // Every entry here is valid alone; the repeated ID is what gets the list refused.
  auto dup = SaveMappings(file, {note("a"), google("b"), google("a")});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Message(), "duplicate mapping id \"a\"");
  EXPECT_EQ(SaveMappings(file, {google("x"), google("two words")}).error().Message(),
            "mapping id must be 1-64 ASCII letters, digits, '-' or '_'");
  EXPECT_EQ(*LoadMappings(file, {}), mine);  // unchanged

  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // it is loaded.
  std::ofstream(file) << R"({"mappings": []})";
  EXPECT_EQ(*LoadMappings(file, LegacyListMappings()), LegacyListMappings());
  std::ofstream(file) << "{not json";
  auto bad = LoadMappings(file, {});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(ErrSnapshotUnreadable));
  EXPECT_EQ(bad.error().Message().rfind("mac reminders sync snapshot is unreadable: ", 0), 0u);
}

TEST(ListMappings, DefaultsFollowTheLegacySnapshot) {
  base::testing::TempDir dir;
  const fs::path legacy = dir / ".zedizedu" / kLegacySnapshotName;
  const auto fresh = DefaultListMappingsFor(legacy);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0], (ListMapping{"default", "Zarovarazuvu", kTargetGoogleTasks, "Zarovarazuvu", "", true}));
  fs::create_directories(legacy.parent_path());
  std::ofstream(legacy) << R"({"items":[]})";
  const auto old = DefaultListMappingsFor(legacy);
  EXPECT_EQ(old[0].AppleListName, "Zariva Zedizedu");
  EXPECT_EQ(old[0].GoogleListTitle, "Zariva Zedizedu");
}

TEST(ListMappings, SnapshotNames) {
  ListMapping legacy = LegacyListMappings()[0];
  EXPECT_EQ(SnapshotFileNameForMapping(kLegacySnapshotName, legacy), "mac-reminders-sync.json");
  legacy.Enabled = false;
  EXPECT_EQ(SnapshotFileNameForMapping(kLegacySnapshotName, legacy), "mac-reminders-sync.json");

  ListMapping capital = legacy;
  capital.ID = "Default";
  const std::string name = SnapshotFileNameForMapping(kLegacySnapshotName, capital);
  ASSERT_EQ(name.size(), std::string("mac-reminders-list-").size() + 16 + 5);
  EXPECT_EQ(name.rfind("mac-reminders-list-", 0), 0u);
  // The first character that is no lowercase hex digit must be the dot of ".json", at 40 - 5 = 35,
  // which leaves 16 digits from 19 to 34.
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 19), name.size() - 5);
  // Switching off and on keeps the snapshot; any other change starts afresh.
  ListMapping off = capital;
  off.Enabled = true;
  EXPECT_EQ(SnapshotFileNameForMapping(kLegacySnapshotName, off), name);
  off.NoteRelPath = "x.md";
  EXPECT_NE(SnapshotFileNameForMapping(kLegacySnapshotName, off), name);
}
