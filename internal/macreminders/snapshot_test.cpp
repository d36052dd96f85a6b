/*
 * Checks the snapshot file from both ends: which bytes load or are refused, the exact text that
 * saving writes, and what reading it back restores. Further tests cover permission bits, error
 * texts without full paths, a folder flush that fails, and the states built from a reminder or a
 * task. Each test that needs files has its own temporary folder, and small helpers write, read and
 * list what is there.
 */
#include "internal/macreminders/snapshot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "base/fs.h"
#include "base/testing/temp_dir.h"

using namespace zz;
using namespace zz::macreminders;
using base::testing::TempDir;

namespace {

// Dereferenced unchecked, so the text must be a valid time.
ZonedTime zoned(const char* rfc3339) { return *base::ParseRFC3339Zoned(rfc3339); }

void writeFile(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::string readFile(const fs::path& p) { return *base::readWholeFile(p); }

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Directory iteration has no fixed order, hence the sort before names are compared.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(Snapshot, LoadTable) {
  TempDir dir;
  // The error is a prefix of the expected message, so cases can leave out the JSON parser's own
  // wording.
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: no file
    std::size_t items;
    std::string error;  // empty: loads
  };
  // The case with unknown keys expects three items, because the null between the two objects
  // counts as an entry.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, 0, ""},
      {"items null", R"({"items":null})", 0, ""},
      {"empty object", "{}", 0, ""},
      {"unknown keys and missing ones",
       R"({"version":3,"items":[{"appleId":"a","extra":{"deep":[1,2]}},null,{"google":{"name":"n"}}]})", 3, ""},
      {"zero bytes", "", 0, "mac reminders sync snapshot is unreadable: "},
      {"broken JSON", R"({"items":[)", 0, "mac reminders sync snapshot is unreadable: "},
      {"items not a list", R"({"items":{}})", 0, "mac reminders sync snapshot is unreadable: items: expected a list"},
      {"wrong member type", R"({"items":[{"appleId":"a"},{"apple":{"completed":"yes"}}]})", 0,
       "mac reminders sync snapshot is unreadable: items[1]: apple.completed: expected a boolean"},
      {"bad time", R"({"items":[{"apple":{"modified":"yesterday"}}]})", 0,
       "mac reminders sync snapshot is unreadable: items[0]: modified: invalid RFC 3339 time \"yesterday\""},
      {"time out of range", R"({"items":[{"google":{"due":"9999-01-01T00:00:00Z"}}]})", 0,
       "mac reminders sync snapshot is unreadable: items[0]: due: time \"9999-01-01T00:00:00Z\" is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "mac-reminders-list-0123456789abcdef.json";
    // The cases share one path, so a file left by an earlier case must not reach one that expects
    // none.
    fs::remove(path);
    if (c.bytes) writeFile(path, *c.bytes);
    auto got = Load(path);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->size(), c.items);
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Is(ErrSnapshotUnreadable));
      EXPECT_EQ(got.error().Message().substr(0, c.error.size()), c.error);
    }
  }

  // A read failure names the file, not its folders.
  fs::create_directory(dir / "folder.json");
  // The folder exists, so this is not the missing-file case that loads as empty.
  auto folder = Load(dir / "folder.json");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().Is(ErrSnapshotUnreadable));
  EXPECT_EQ(folder.error().Message(),
            "mac reminders sync snapshot is unreadable: read folder.json: not a regular file");
}

TEST(Snapshot, SavesCompactJSONAndReadsItBack) {
  TempDir dir;
  SyncItem a;
  a.AppleID = "x-apple-reminder://1";
  a.GoogleTaskID = "g1";
  // The quotes and the line break must come out escaped. The modified time's fraction .120000000
  // is written as .12, without its trailing zeros.
  a.Apple = {"Call \"Bob\"", "line 1\nline 2", true, zoned("2026-05-01T00:00:00+02:00"),
             zoned("2026-04-30T09:15:04.120000000+02:00")};
  // The zero time here must appear as 0001-01-01T00:00:00Z, unlike a missing due date, whose key
  // is left out.
  a.Google = {"Call \"Bob\"", "", false, zoned("2026-05-01T00:00:00Z"), ZonedTime{}};
  a.MappingVersion = 7;
  // Has a Google ID and nothing else, which shows what an entry of default values looks like in
  // the file.
  SyncItem b;
  b.GoogleTaskID = "g2";
  const fs::path path = dir / "nested" / "deeper" / "snapshot.json";
  ASSERT_TRUE(Save(path, {a, b}));
  EXPECT_EQ(readFile(path),
            R"({"items":[{"appleId":"x-apple-reminder://1","googleTaskId":"g1","apple":{"name":"Call \"Bob\"",)"
            R"("notes":"line 1\nline 2","completed":true,"due":"2026-05-01T00:00:00+02:00",)"
            R"("modified":"2026-04-30T09:15:04.12+02:00"},"google":{"name":"Call \"Bob\"","notes":"",)"
            R"("completed":false,"due":"2026-05-01T00:00:00Z","modified":"0001-01-01T00:00:00Z"},)"
            R"("mappingVersion":7},{"appleId":"","googleTaskId":"g2","apple":{"name":"","notes":"",)"
            R"("completed":false,"modified":"0001-01-01T00:00:00Z"},"google":{"name":"","notes":"",)"
            R"("completed":false,"modified":"0001-01-01T00:00:00Z"},"mappingVersion":0}]})");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(dir / "nested"), 0755u);
  // Nothing but the snapshot remains in the folder, so the atomic replacement left no working file
  // behind.
  EXPECT_EQ(namesIn(path.parent_path()), std::vector<std::string>{"snapshot.json"});
  // Built entry by entry, the same bytes.
  std::string entries;
  // An empty text wraps to the same bytes as an empty list.
  EXPECT_EQ(snapshotOfEntries(entries), encodeSnapshot({}));
  appendSnapshotEntry(entries, a);
  appendSnapshotEntry(entries, b);
  EXPECT_EQ(snapshotOfEntries(entries), readFile(path));

  auto back = Load(path);
  ASSERT_TRUE(back) << back.error().Message();
  ASSERT_EQ(back->size(), 2u);
  const SyncItem& r = (*back)[0];
  EXPECT_EQ(r.AppleID, a.AppleID);
  EXPECT_EQ(r.Apple.Notes, a.Apple.Notes);
  // +02:00 is 2 * 3600 = 7200 seconds: the offset survives the round trip, not just the instant.
  EXPECT_EQ(r.Apple.Due->offsetSeconds, 7200);
  EXPECT_EQ(r.Apple.Modified.time, a.Apple.Modified.time);
  EXPECT_EQ(r.Google.Modified.time, SysTime{});
  EXPECT_EQ(r.MappingVersion, 7);
  EXPECT_FALSE((*back)[1].Apple.Due);
  EXPECT_FALSE(isTracked(SyncItem{}));
  // One of the two IDs is enough; this entry has no reminder ID.
  EXPECT_TRUE(isTracked((*back)[1]));

  // Saving an empty list still writes a file, with an empty array in place of the former entries.
  ASSERT_TRUE(Save(path, {}));
  EXPECT_EQ(readFile(path), R"({"items":[]})");
}

TEST(Snapshot, KeepsPermissionBitsAndNamesOnlyBaseNames) {
  TempDir dir;
  const fs::path path = dir / "snapshot.json";
  // The mode is set by chmod afterwards, so the umask has no say in it and 0644 differs from the
  // 0600 of a new file.
  writeFile(path, "{}");
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(Save(path, {}));
  EXPECT_EQ(modeOf(path), 0644u);

  // A file where the folder should be: the error names no full path.
  writeFile(dir / "blocker", "");
  auto blocked = Save(dir / "blocker" / "snapshot.json", {});
  ASSERT_FALSE(blocked);
  // The temporary folder's path must be gone from the text, while the last name, "blocker", must
  // stay to tell what failed.
  EXPECT_EQ(blocked.error().Message().find(dir.path().string()), std::string::npos) << blocked.error().Message();
  EXPECT_NE(blocked.error().Message().find("blocker"), std::string::npos) << blocked.error().Message();

  // A folder where the file should be: the rename fails, nothing is left.
  fs::create_directories(dir / "taken" / "snapshot.json" / "inside");
  auto taken = Save(dir / "taken" / "snapshot.json", {});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().Message().find(dir.path().string()), std::string::npos) << taken.error().Message();
  // The listing shows the folder that was there before and no trace of the file that could not be
  // renamed.
  EXPECT_EQ(namesIn(dir / "taken"), std::vector<std::string>{"snapshot.json"});
}

TEST(Snapshot, AFailedFolderFlushIsReportedWithTheFileInPlace) {
  TempDir dir;
  const fs::path path = dir / "snapshot.json";
  SyncItem item;
  item.AppleID = "a";
  // Takes the place of the real flush and fails after the rename, a state that is hard to bring
  // about on a real disk.
  auto flushed = saveWith(path, {item}, [&](const fs::path& folder) -> Result<> {
    EXPECT_EQ(folder, dir.path());
    return base::pathError("sync", folder, EIO);
  });
  ASSERT_FALSE(flushed);
  EXPECT_TRUE(flushed.error().Is(ErrSnapshotDirNotSynced));
  // The failing path is the snapshot's folder, not the file, and it too is cut to its last name.
  EXPECT_EQ(flushed.error().Message(), std::string(ErrSnapshotDirNotSynced.text) + ": sync " +
                                           dir.path().filename().string() + ": Input/output error");
  // Despite the error the new entry can be loaded, so a caller may treat this failure as a saved
  // snapshot.
  auto back = Load(path);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].AppleID, "a");
  EXPECT_TRUE(syncDir(dir.path()));
}

TEST(Snapshot, StatesFromEitherSide) {
  // The values stand in field order: ID, list, name, notes, completed, due and modified.
  Reminder r{
      "id", "Inbox", "Name", "Body", true, zoned("2026-05-01T09:00:00+02:00"), zoned("2026-04-01T10:00:00+02:00")};
  ItemState fromApple = StateFromReminder(r);
  EXPECT_EQ(fromApple.Name, "Name");
  EXPECT_EQ(fromApple.Due->time, r.DueDate->time);
  EXPECT_EQ(fromApple.Modified.offsetSeconds, 7200);

  googletasks::Task t;
  t.Title = "Title";
  t.Notes = "Notes";
  t.Status = "completed";
  t.Due = "2026-05-01T00:00:00.000Z";
  t.Updated = "2026-04-02T08:00:00.5-03:00";
  ItemState fromGoogle = StateFromTask(t);
  EXPECT_EQ(fromGoogle.Name, "Title");
  EXPECT_TRUE(fromGoogle.Completed);
  // The zero fraction of the task's text disappears when the time is formatted again.
  EXPECT_EQ(base::FormatRFC3339Zoned(*fromGoogle.Due), "2026-05-01T00:00:00Z");
  // -03:00 is kept as -10800 seconds rather than turned into UTC.
  EXPECT_EQ(fromGoogle.Modified.offsetSeconds, -3 * 3600);
  // The same task again, now with a status in the wrong case, a due text that is no time and an
  // empty update time. None of them is an error: they give an open item, no due date and the zero
  // time.
  t.Status = "Completed";
  t.Due = "tomorrow";
  t.Updated = "";
  fromGoogle = StateFromTask(t);
  EXPECT_FALSE(fromGoogle.Completed);
  EXPECT_FALSE(fromGoogle.Due);
  EXPECT_EQ(fromGoogle.Modified.time, SysTime{});
}
