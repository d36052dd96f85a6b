/*
 * Tests the approval records on real temporary folders, checking file text, modes and caching, and
 * then the cache for remote answers. The approval tests change files behind the record's back and
 * reset it with set({}, nullptr) when the next get must see the disk. A record built without a
 * local file serves the tests that concern only the vault's file. The cache tests count how often
 * a reader runs, or hold one in the middle of its read, to show when an answer is stored or
 * served.
 */
#include "internal/dashboard/host_approvals.h"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/dashboard/remote_cache.h"
#include "internal/dashboard/resolver_test_support.h"
#include "internal/vault/note_walker.h"

namespace zz::dashboard {
namespace {

using base::testing::TempDir;

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  // The mask drops the file type bits and keeps the permissions along with the set-id and sticky
  // bits, so the result compares directly with 0600 or 0700.
  return st.st_mode & 07777;
}

std::string fileText(const fs::path& p) {
  auto t = base::readWholeFile(p);
  // A failed read comes back as text in angle brackets, so the comparison fails with the reason in
  // its message.
  return t ? *t : "<" + t.error().Message() + ">";
}

// setApproval drops entries whose note is not on disk, so tests that expect an entry to outlast
// changes to other notes create the note first.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(base::atomicWriteFile(p, "x", 0644));
}

TEST(HostApprovals, WritingTheFile) {
  TempDir vault("zz-approvals"), cfg("zz-approvals-cfg");
  touch(vault / "Dash/a.md");
  touch(vault / "b.md");
  dashboardHostApprovals record(cfg / kLocalHostApprovalsFile);
  const fs::path file = dashboardHostsFile(vault.path());

  ASSERT_TRUE(record.setApproval(vault.path(), "Dash/a.md", "feed.test", true));
  ASSERT_TRUE(record.setApproval(vault.path(), "Dash/a.md", "feed.test", true));
  ASSERT_TRUE(record.setApproval(vault.path(), "Dash/a.md", "api.test:8443", true));
  ASSERT_TRUE(record.setApproval(vault.path(), "b.md", "z.test", true));
  // The repeated approval of feed.test leaves one entry, and api.test:8443 comes first although it
  // was added later, because the hosts are sorted on every write.
  EXPECT_EQ(fileText(file),
            "{\n  \"Dash/a.md\": [\n    \"api.test:8443\",\n    \"feed.test\"\n  ],\n"
            "  \"b.md\": [\n    \"z.test\"\n  ]\n}");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(vault / zz::vault::kMetaDirName), 0700u);

  // An equal host in another letter case replaces the entry.
  ASSERT_TRUE(record.setApproval(vault.path(), "b.md", "Z.TEST", true));
  EXPECT_EQ(record.get(file)->at("b.md"), std::vector<std::string>{"Z.TEST"});

  // Withdrawing the last host removes the note; withdrawing a host never
  // approved changes nothing else, but the entries of deleted notes go.
  ASSERT_TRUE(record.setApproval(vault.path(), "b.md", "z.test", false));
  // Here "z.test" removes "Z.TEST", since the comparison ignores case; the list is then empty and
  // the note's key is erased.
  EXPECT_FALSE(record.get(file)->count("b.md"));
  ASSERT_TRUE(record.setApproval(vault.path(), "b.md", "z.test", true));
  fs::remove(vault / "Dash/a.md");
  // This call concerns b.md, yet it also sweeps out Dash/a.md, whose file was just deleted.
  ASSERT_TRUE(record.setApproval(vault.path(), "b.md", "never.test", false));
  EXPECT_EQ(fileText(file), "{\n  \"b.md\": [\n    \"z.test\"\n  ]\n}");

  // Approved means allowed by the note and approved for it; 443 is the
  // port a bare host stands for, and no other.
  touch(vault / "Dash/a.md");
  ASSERT_TRUE(record.setApproval(vault.path(), "Dash/a.md", "feed.test", true));
  const std::vector<std::string> allow = {"feed.test", "api.test:8443", "z.test"};
  // The approval is stored as "feed.test"; both sides split into feed.test and 443, so they match.
  EXPECT_TRUE(record.approved(vault.path(), "Dash/a.md", "feed.test:443", allow));
  EXPECT_TRUE(record.approved(vault.path(), "Dash/a.md", "FEED.test", allow));
  EXPECT_FALSE(record.approved(vault.path(), "Dash/a.md", "feed.test:8443", allow));
  // From here each case lacks one condition: the host is approved but not in the allowed list,
  // then allowed but not approved for b.md, then asked for a note that has no entry.
  EXPECT_FALSE(record.approved(vault.path(), "Dash/a.md", "feed.test", {"other.test"}));
  EXPECT_FALSE(record.approved(vault.path(), "b.md", "feed.test", allow));
  EXPECT_FALSE(record.approved(vault.path(), "Dash/missing.md", "feed.test", allow));
}

// The vault's file travels with the vault: a vault made elsewhere arrives
// with its hosts listed, and none of them counts until approved here.
TEST(HostApprovals, OnlyApprovalsMadeOnThisMachineCount) {
  TempDir vault("zz-approvals"), cfg("zz-approvals-cfg"), otherCfg("zz-approvals-other");
  touch(vault / "d.md");
  const fs::path file = dashboardHostsFile(vault.path());
  fs::create_directories(file.parent_path());
  // Written directly, without setApproval, so the local record knows nothing of these hosts.
  ASSERT_TRUE(base::atomicWriteFile(file, R"({"d.md":["feed.test","api.test"]})", 0600));
  // The parent folder does not exist yet; setApproval has to create it, and its mode is checked
  // below.
  const fs::path local = cfg / "zariva-zedizedu" / kLocalHostApprovalsFile;
  dashboardHostApprovals record(local);
  EXPECT_EQ(record.get(file)->at("d.md"), (std::vector<std::string>{"feed.test", "api.test"}));
  EXPECT_FALSE(record.approved(vault.path(), "d.md", "feed.test", {"feed.test"}));
  EXPECT_TRUE(record.approvedHere(vault.path()).empty());

  ASSERT_TRUE(record.setApproval(vault.path(), "d.md", "feed.test", true));
  EXPECT_TRUE(record.approved(vault.path(), "d.md", "feed.test", {"feed.test"}));
  // api.test is in the vault's file and in the allowed list passed here, but approving feed.test
  // did not carry it into the local record.
  EXPECT_FALSE(record.approved(vault.path(), "d.md", "api.test", {"api.test"}));
  EXPECT_EQ(fileText(local),
            "{\n  \"" + vault.path().string() + "\": {\n    \"d.md\": [\n      \"feed.test\"\n    ]\n  }\n}");
  EXPECT_EQ(modeOf(local), 0600u);
  EXPECT_EQ(modeOf(local.parent_path()), 0700u);
  // The vault's file keeps listing both.
  EXPECT_EQ(record.get(file)->at("d.md"), (std::vector<std::string>{"api.test", "feed.test"}));

  // Another user's record, or the same vault's files at another path, see
  // no approval; a fresh record reads the local file again.
  EXPECT_FALSE(dashboardHostApprovals(otherCfg / kLocalHostApprovalsFile)
                   .approved(vault.path(), "d.md", "feed.test", {"feed.test"}));
  // The vault path is the key of the local record, and no entry exists for this one.
  EXPECT_FALSE(record.approved(vault.path() / "copy", "d.md", "feed.test", {"feed.test"}));
  EXPECT_TRUE(dashboardHostApprovals(local).approved(vault.path(), "d.md", "feed.test", {"feed.test"}));

  // Withdrawn from both.
  ASSERT_TRUE(record.setApproval(vault.path(), "d.md", "feed.test", false));
  EXPECT_FALSE(record.approved(vault.path(), "d.md", "feed.test", {"feed.test"}));
  EXPECT_EQ(record.get(file)->at("d.md"), std::vector<std::string>{"api.test"});
  // Removing the last host erases the note, and then the vault's own key, so an empty object
  // remains.
  EXPECT_EQ(fileText(local), "{}");
}

TEST(HostApprovals, TheRecordAndItsReads) {
  TempDir vault("zz-approvals");
  const fs::path file = dashboardHostsFile(vault.path());
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(base::atomicWriteFile(file, R"({"a.md":["feed.test"],"b.md":5,"c.md":["x.test",7]})", 0600));
  // Without a local file nothing can be approved, but get and set work on the vault's file as
  // usual.
  dashboardHostApprovals record;
  EXPECT_EQ(record.generation(), 0u);
  const auto first = record.get(file);
  EXPECT_EQ(*first, (HostApprovalMap{{"a.md", {"feed.test"}}, {"c.md", {"x.test"}}}));
  // The first get replaced the record with what it read, which counts as a change like any other.
  EXPECT_EQ(record.generation(), 1u);
  EXPECT_EQ(record.get(file), first);  // cached: the same map, no new read
  EXPECT_EQ(record.generation(), 1u);

  // Removed by hand, the file is still served from the record until it is
  // reset (a vault switch or lock); then it is read again.
  fs::remove(file);
  EXPECT_EQ(record.get(file), first);
  record.set({}, nullptr);
  EXPECT_EQ(record.generation(), 2u);
  EXPECT_TRUE(record.get(file)->empty());

  // A link or garbage reads as no approvals.
  TempDir elsewhere("zz-elsewhere");
  ASSERT_TRUE(base::atomicWriteFile(elsewhere / "hosts.json", R"({"a.md":["feed.test"]})", 0600));
  fs::create_symlink(elsewhere / "hosts.json", file);
  // The get above cached an empty map, which is a valid record; without this reset it would be
  // served again and the link would never be looked at.
  record.set({}, nullptr);
  EXPECT_TRUE(record.get(file)->empty());
  fs::remove(file);
  ASSERT_TRUE(base::atomicWriteFile(file, "{not json", 0600));
  record.set({}, nullptr);
  EXPECT_TRUE(record.get(file)->empty());
}

TEST(HostApprovals, ConcurrentWritersLoseNothing) {
  TempDir vault("zz-approvals");
  touch(vault / "d.md");
  dashboardHostApprovals record;
  std::vector<std::thread> writers;
  // Each writer reads the file, adds its host and replaces the whole file. If two started from the
  // same content, the later write would drop the other's host, and the count would fall below 8.
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    writers.emplace_back(
        [&, i] { ASSERT_TRUE(record.setApproval(vault.path(), "d.md", "h" + std::to_string(i) + ".test", true)); });
  }
  for (auto& t : writers) t.join();
  // Forces the count to come from the file and not from the map the last writer left in memory.
  record.set({}, nullptr);
  EXPECT_EQ(record.get(dashboardHostsFile(vault.path()))->at("d.md").size(), 8u);
}

TEST(HostApprovals, NothingIsWrittenThroughALink) {
  TempDir vault("zz-approvals");
  TempDir outside("zz-outside");
  touch(vault / "d.md");
  // The metadata folder itself is the link here, so a write into it would land in the outside
  // folder.
  fs::create_directory_symlink(outside.path(), vault / zz::vault::kMetaDirName);
  dashboardHostApprovals record;
  const auto r = record.setApproval(vault.path(), "d.md", "feed.test", true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::is_empty(outside.path()));
  // The failed call had already reset the record, so this get reads the disk and shows that the
  // refused approval was not kept in memory either.
  EXPECT_TRUE(record.get(dashboardHostsFile(vault.path()))->empty());
}

TEST(HostApprovals, DashboardUsesHost) {
  const auto d = testing::board({
      "id: a\ntype: table\ncolumns: [title]\nsource:\n  kind: web.rss\n  url: https://Feed.Test:443/rss",
      "id: b\ntype: table\ncolumns: [title]\nsource:\n  kind: web.json\n  url: https://api.test:8443/v1",
      "id: c\ntype: table\ncolumns: [path]\nsource:\n  kind: vault.notes",
  });
  // The first source normalises to "feed.test", so it matches with or without 443. The second
  // keeps its port, so a bare "api.test", which stands for 443, does not match. An empty host
  // matches neither.
  const std::pair<const char*, bool> cases[] = {
      {"feed.test", true}, {"feed.test:443", true}, {"api.test:8443", true},
      {"api.test", false}, {"other.test", false},   {"", false},
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(dashboardUsesHost(*d, host), want) << host;
}

TEST(RemoteCache, ReadsThroughTheCache) {
  dashboardRemoteCache cache;
  std::map<std::string, int> asked;
  // The returned function counts its runs per key. It takes the key by value, since it outlives
  // this call's parameter.
  auto reader = [&](const std::string& key) {
    return std::function<Result<std::vector<TaskItem>>()>([&asked, key]() -> Result<std::vector<TaskItem>> {
      ++asked[key];
      if (key == "gtasks:broken") return Error("service down");
      return std::vector<TaskItem>{TaskItem{key, "", "t", "", "", false}};
    });
  };
  for (const char* key : {"gtasks:a", "gtasks:broken"}) {
    (void)readThroughCache<std::vector<TaskItem>>(cache, "manual", key, reader(key));
  }
  // With "fs_event", gtasks:a is expected from the cache, while gtasks:broken is asked again
  // because its failure was not stored, and gtasks:new because it has no answer yet.
  for (const char* key : {"gtasks:a", "gtasks:broken", "gtasks:new"}) {
    (void)readThroughCache<std::vector<TaskItem>>(cache, "fs_event", key, reader(key));
  }
  EXPECT_EQ(asked, (std::map<std::string, int>{{"gtasks:a", 1}, {"gtasks:broken", 2}, {"gtasks:new", 1}}));
  // These three reasons must each ask the reader again despite the stored answer, which takes the
  // count from 1 to 4.
  for (const char* reason : {"open", "timer", "manual"}) {
    (void)readThroughCache<std::vector<TaskItem>>(cache, reason, "gtasks:a", reader("gtasks:a"));
  }
  EXPECT_EQ(asked["gtasks:a"], 4);

  // Lists come back as copies; a web body is shared.
  auto list = cache.get<std::vector<TaskItem>>("gtasks:a");
  ASSERT_TRUE(list);
  // Emptying the returned list must leave the stored one with its single item.
  list->clear();
  EXPECT_EQ(cache.get<std::vector<TaskItem>>("gtasks:a")->size(), 1u);
  // A lookup with another type than the stored one finds nothing.
  EXPECT_FALSE(cache.get<std::vector<CalendarEvent>>("gtasks:a"));
  const WebBody body = std::make_shared<const std::string>("<rss/>");
  cache.set("web:x", body, cache.epoch());
  // Comparing the raw pointers proves that the text itself is shared and was not copied.
  EXPECT_EQ(cache.get<WebBody>("web:x")->get(), body.get());
  cache.clear();
  EXPECT_FALSE(cache.get<WebBody>("web:x"));
  EXPECT_FALSE(cache.get<std::vector<TaskItem>>("gtasks:a"));
}

// The reader announces that it has started and then waits, so that clear runs while the read is
// certainly in progress. Only afterwards is the reader released, and its answer must not appear in
// the cache.
TEST(RemoteCache, AnAnswerThatOutlivesAClearIsNotStored) {
  dashboardRemoteCache cache;
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, release = false;
  std::thread late([&] {
    auto r = readThroughCache<std::vector<AppleReminder>>(cache, "open",
                                                          "arem:", [&]() -> Result<std::vector<AppleReminder>> {
                                                            std::unique_lock lk(mu);
                                                            started = true;
                                                            cv.notify_all();
                                                            // Waiting gives up the mutex, which lets the main
                                                            // thread see started and later set release. The
                                                            // predicate covers spurious wake-ups and a release
                                                            // that was set before the wait began.
                                                            cv.wait(lk, [&] { return release; });
                                                            return std::vector<AppleReminder>{AppleReminder{}};
                                                          });
    EXPECT_TRUE(r);  // the caller still gets its answer
  });
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return started; });
  }
  cache.clear();
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  // The thread uses this function's locals by reference, so it must end before they do, and before
  // the cache is checked.
  late.join();
  EXPECT_FALSE(cache.get<std::vector<AppleReminder>>("arem:"));
}

TEST(RemoteCache, Keys) {
  const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1718000000));
  EXPECT_EQ(googleTasksCacheKey("My List"), "gtasks:My List");
  // The times appear as whole seconds since the epoch; 24 hours are 86400 seconds, which gives
  // 1718086400 for the end.
  EXPECT_EQ(googleCalendarCacheKey("primary", start, start + std::chrono::hours(24)),
            "gcal:primary:1718000000:1718086400");
  EXPECT_EQ(googleSheetsCacheKey("sid", "Sheet1", "A1:B2"), "gsheets:sid:Sheet1:A1:B2");
  EXPECT_EQ(appleRemindersCacheKey(""), "arem:");
  // The number and the host list are part of the key, so a change in either leads to a different
  // entry.
  EXPECT_EQ(webCacheKey("/v", 3, "D.md", "https://f.test/", {"f.test", "g.test:8443"}),
            "web:/v:3:D.md:https://f.test/:f.test,g.test:8443");
}

}  // namespace
}  // namespace zz::dashboard
