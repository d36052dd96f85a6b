/*
 * Runs the approval of dashboard hosts against a real temporary vault, from the call on the
 * dashboard's side to the approvals file, the event and the settings list. The fixture joins the
 * dashboard and vault features on one host, as they share the file service and the lock
 * notification. One test collects refusals and proves they leave no trace, one follows a grant
 * until it is withdrawn, and the last checks that a lock empties the note cache.
 */
#include "internal/app/dashboard/host_approvals_api.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/app/dashboard/feature.h"
#include "internal/app/dashboard/ports.h"
#include "internal/app/host/host_control.h"
#include "internal/app/host/test_support.h"
#include "internal/app/vault/feature.h"
#include "internal/app/vault/vault_api.h"
#include "internal/dashboard/errors.h"
#include "internal/vault/note_walker.h"

namespace zz::app {
namespace {

// Two web sources but one allowed host: feed.test can be approved, while api.test:8443 passes the
// source check and fails the allow list. The first URL is spelt with capitals and port 443 so that
// it matches only after normalisation.
const char* const kWebBoard =
    "---\ntype: dashboard\ntitle: Web\ndashboard:\n  allowHosts: [feed.test]\n---\n"
    "\n```widget\nid: a\ntype: table\ncolumns: [title]\nsource:\n  kind: web.rss\n  url: "
    "https://Feed.Test:443/rss\n```\n"
    "\n```widget\nid: b\ntype: table\ncolumns: [title]\nsource:\n  kind: web.json\n  url: "
    "https://api.test:8443/v1\n```\n";
// The path in the allowHosts entry voids the list, so news.test is refused although a source uses
// it, and the message carries the parser's problem.
const char* const kBadSettings =
    "---\ntype: dashboard\ndashboard:\n  allowHosts: [news.test/feed]\n---\n"
    "\n```widget\nid: a\ntype: table\ncolumns: [title]\nsource:\n  kind: web.rss\n  url: https://news.test/rss\n```\n";

struct Fixture {
  // Declaration order matters: the features take the host by reference, so it is built before them
  // and destroyed after them.
  base::testing::TempDir tmp{"zz-app-dashboard"};
  std::shared_ptr<testing::RecordingEvents> events = std::make_shared<testing::RecordingEvents>();
  Host host{{std::make_shared<platform::ScriptedDialogs>(), std::make_shared<platform::RecordingUrlOpener>(), events},
            {}};
  DashboardFeature dashboards{host};
  VaultFeature vault{host};

  Fixture() {
    // Without this registration LockVault would not reach the hosts' vaultLocking.
    vault.vault().observe(&dashboards.hosts());
    // DashboardApproveHost emits its event only when the runtime is ready, so the event counts
    // below depend on this.
    HostControl(host).markReady();
    dashboards.hosts().useFiles(vault.vault().files());
    write("Boards/web.md", kWebBoard);
    write("Boards/bad settings.md", kBadSettings);
    write("plain.md", "# Just a note\n");
    // The canonical path is used because the temporary directory may lie behind a symbolic link,
    // and the tests compare whole paths as text.
    vault.vault().files().SetVaultPath(fs::canonical(tmp.path()));
  }
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((tmp.path() / rel).parent_path());
    ASSERT_TRUE(base::atomicWriteFile(tmp.path() / rel, text, 0644));
  }
  fs::path hostsFile() { return fs::canonical(tmp.path()) / zz::vault::kMetaDirName / "dashboard-hosts.json"; }
  Result<> approve(const std::string& path, const std::string& host, bool yes = true) {
    return dashboards.hosts().DashboardApproveHost(path, host, yes);
  }
};

// The cases follow the order of the checks: path guard, parse, host text, web sources, allow list.
// Each expects the message of the first check that fails.
TEST(DashboardApproveHost, RefusesWithoutWritingAnything) {
  Fixture f;
  struct Case {
    const char* path;
    const char* host;
    std::string want;
  };
  const Case cases[] = {
      {"../elsewhere.md", "feed.test", "path is outside the vault"},
      {".zedizedu/web.md", "feed.test", "path is inside a protected vault directory (.keys or .zedizedu)"},
      {"plain.md", "feed.test", "note is not a dashboard"},
      // The host text is checked before the note's web sources.
      {"Boards/web.md", "", "invalid host"},
      {"Boards/web.md", "   ", "invalid host"},
      {"Boards/web.md", "feed.test/rss", "invalid host"},
      {"Boards/web.md", "feed.test?q=1", "invalid host"},
      {"Boards/web.md", "feed.test#top", "invalid host"},
      {"Boards/web.md", "me@feed.test", "invalid host"},
      {"Boards/web.md", "feed .test", "invalid host"},
      {"Boards/web.md", "feed\t.test", "invalid host"},
      {"Boards/web.md", "feed\\test", "invalid host"},
      {"Boards/web.md", "other.test", "host \"other.test\" is not the host of any web source in this dashboard"},
      {"Boards/web.md", "feed.test:8443",
       "host \"feed.test:8443\" is not the host of any web source in this dashboard"},
      {"Boards/web.md", "API.test:8443", "host \"api.test:8443\" is not listed in dashboard.allowHosts"},
      {"Boards/bad settings.md", "news.test",
       "host \"news.test\" is not listed in dashboard.allowHosts (allowHosts is ignored in full: every entry must be "
       "a hostname (host or host:port) without a path; invalid entry \"news.test/feed\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.host);
    auto r = f.approve((f.tmp.path() / c.path).string(), c.host);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
  }
  // A relative path is resolved against the vault. The error is also compared by identity, since
  // callers can test for it without reading the text.
  EXPECT_TRUE(f.approve("plain.md", "feed.test").error().Is(dashboard::ErrNotDashboard));
  EXPECT_FALSE(f.approve("Boards/missing.md", "feed.test"));
  // Checked after all the refusals together: a single one that wrote or announced something would
  // show here.
  EXPECT_FALSE(fs::exists(f.hostsFile()));
  EXPECT_EQ(f.events->count("dashboard-updated"), 0u);
}

TEST(DashboardApproveHost, ApprovesAndWithdrawsTheNormalisedHost) {
  Fixture f;
  DashboardHostsApi& api = f.dashboards.hosts();
  const fs::path note = fs::canonical(f.tmp.path()) / "Boards" / "web.md";
  auto& cache = api.cache();
  // An entry that has nothing to do with feed.test shows that an approval empties the whole cache,
  // not just that host's answers.
  ASSERT_TRUE(cache.set<int>("gtasks:x", 1, cache.epoch()));

  ASSERT_TRUE(f.approve("Boards/web.md", "  FEED.test:443 "));
  // The key is the vault-relative path and the value the normalised host: spaces trimmed, capitals
  // lowered, port 443 dropped.
  EXPECT_EQ(*base::readWholeFile(f.hostsFile()), "{\n  \"Boards/web.md\": [\n    \"feed.test\"\n  ]\n}");
  EXPECT_FALSE(cache.get<int>("gtasks:x"));
  EXPECT_EQ(f.events->lines(), std::vector<std::string>{"dashboard-updated " + DumpJson(Json::array({note.string()}))});
  EXPECT_TRUE(api.isDashboardHostApproved("Boards/web.md", "feed.test", {"feed.test"}));
  // The lookup treats the default port as absent too, so both spellings find one approval.
  EXPECT_TRUE(api.isDashboardHostApproved("Boards/web.md", "feed.test:443", {"feed.test"}));
  // A recorded approval is not enough by itself: with an empty allow list the host is refused.
  EXPECT_FALSE(api.isDashboardHostApproved("Boards/web.md", "feed.test", {}));
  EXPECT_FALSE(api.isDashboardHostApproved("Boards/other.md", "feed.test", {"feed.test"}));

  // The settings page lists the grant and revokes it through the same record.
  auto grants = f.vault.vault().permissions().PermissionsListDashboardHosts();
  ASSERT_TRUE(grants);
  EXPECT_EQ(*grants, (std::vector<vault::DashboardHostGrant>{{note.string(), "Boards/web.md", "feed.test"}}));

  // The absolute path leads to the same entry as the relative one used for the grant. With its
  // last host gone the note's key disappears too, leaving "{}".
  ASSERT_TRUE(f.approve(note.string(), "feed.test", false));
  EXPECT_EQ(*base::readWholeFile(f.hostsFile()), "{}");
  EXPECT_FALSE(api.isDashboardHostApproved("Boards/web.md", "feed.test", {"feed.test"}));
  // One event for the grant and one for the withdrawal; the refusals in the other test sent none.
  EXPECT_EQ(f.events->count("dashboard-updated"), 2u);

  // Without a vault nothing is approved and nothing is written.
  f.vault.vault().files().SetVaultPath({});
  EXPECT_EQ(api.dashboardHostsPath().error().Message(), "no vault is open");
  EXPECT_FALSE(api.isDashboardHostApproved("Boards/web.md", "feed.test", {"feed.test"}));
  // With an empty vault path the guard refuses even the absolute path of a note that exists.
  EXPECT_EQ(f.approve(note.string(), "feed.test").error().Message(), "path is outside the vault");
}

TEST(DashboardNoteCache, ALockEmptiesIt) {
  Fixture f;
  // The dashboards' own API holds a separate pointer to the file service, which the fixture does
  // not set.
  f.dashboards.dashboards().useFiles(f.vault.vault().files());
  // Only notes that stopped changing a second ago are kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_TRUE(appDashboardVault(f.dashboards.dashboards(), true)->Notes(Context::Background()));
  // The three notes the fixture wrote, the plain one included, because the cache holds notes of
  // every type.
  ASSERT_EQ(f.dashboards.hosts().noteCache().entries(), 3u);
  ASSERT_TRUE(VaultApi(f.vault.vault()).LockVault());
  EXPECT_EQ(f.dashboards.hosts().noteCache().entries(), 0u);
}

}  // namespace
}  // namespace zz::app
