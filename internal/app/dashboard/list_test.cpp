// Listing dashboards, the daily digest and new dashboards from templates.
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "internal/app/dashboard/dashboards_test_support.h"
#include "internal/vault/note_walker.h"

namespace zz::app {
namespace {

using namespace dashtest;

// Sets access and modification time together, in whole seconds, which is the precision the listing
// shows.
void touch(const fs::path& p, std::time_t t) {
  struct utimbuf times {
    t, t
  };
  ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

std::vector<std::string> titles(const std::vector<DashboardInfo>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.Title);
  return out;
}

// Follows one vault from its first listing, which creates the digest, through its deletion to a
// listing of several notes.
TEST(DashboardsList, SeedsTheDigestOnceAndSortsNewestFirst) {
  Fixture f;
  auto first = f.api.DashboardsList(Context::Background());
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].Title, "Daily Digest");
  EXPECT_EQ((*first)[0].Path, f.abs("Dashboards/Daily Digest.md").string());
  EXPECT_EQ(f.read(".zedizedu/dashboards-state.json"), R"({"dailyDigestSeeded":true})");
  struct stat st {};
  ASSERT_EQ(::stat(f.abs(std::string(zz::vault::kMetaDirName)).c_str(), &st), 0);
  // Both modes deny access to group and others; the directory adds the execute bit its owner needs
  // to enter it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(f.abs(".zedizedu/dashboards-state.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  fs::remove(f.abs("Dashboards/Daily Digest.md"));
  // The vault has no dashboard again, yet the mark from the first listing prevents a second
  // seeding.
  EXPECT_TRUE(f.api.DashboardsList(Context::Background())->empty());

  f.write("b.md", "---\ntype: dashboard\ntitle: Bee\n---\n");
  // Has no title, so the listing falls back to the file's stem, "a".
  f.write("a.md", "---\ntype: dashboard\n---\n");
  f.write("c.md", "---\ntype: dashboard\ntitle: Sea\n---\n");
  // This note and the next must stay out of the list: one type is a list, the other differs in its
  // capital letter.
  f.write("not.md", "---\ntype: [dashboard]\n---\n");
  f.write("other.md", "---\ntype: Dashboard\n---\n");
  // b.md and c.md share one time on purpose: with equal keys Bee must stay ahead of Sea, while
  // a.md is older and comes last.
  touch(f.abs("b.md"), 1'700'000'000);
  touch(f.abs("a.md"), 1'600'000'000);
  touch(f.abs("c.md"), 1'700'000'000);
  auto list = f.api.DashboardsList(Context::Background());
  ASSERT_TRUE(list);
  EXPECT_EQ(titles(*list), (std::vector<std::string>{"Bee", "Sea", "a"}));
  EXPECT_EQ((*list)[2].Modified, FormatRFC3339(SysTime(std::chrono::seconds(1'600'000'000)), true));
}

TEST(DashboardsList, AStateFileLinkedOutsideIsReplacedNotFollowed) {
  Fixture f;
  const fs::path outside = f.t.path() / "outside.json";
  put(outside, "keep me");
  fs::create_directories(f.abs(std::string(zz::vault::kMetaDirName)));
  // The state file is a link to a file outside the vault. Writing through it would overwrite "keep
  // me"; the rename puts a regular file in the link's place.
  fs::create_symlink(outside, f.abs(".zedizedu/dashboards-state.json"));
  ASSERT_TRUE(f.api.DashboardsList(Context::Background()));
  EXPECT_EQ(slurp(outside), "keep me");
  EXPECT_FALSE(fs::is_symlink(f.abs(".zedizedu/dashboards-state.json")));
}

TEST(DashboardEnsureDailyDigest, FindsOneElsewhereOrCreatesIt) {
  Fixture f;
  // The file name does not match, so the note can be found only by its title, compared without
  // regard to case.
  f.write("Work/mine.md", "---\ntype: dashboard\ntitle: daily digest\n---\n");
  EXPECT_EQ(*f.api.DashboardEnsureDailyDigest(Context::Background()), f.abs("Work/mine.md").string());
  EXPECT_FALSE(fs::exists(f.abs("Dashboards")));
  // Finding an existing digest sets the mark just as creating one does.
  EXPECT_TRUE(f.api.wasDailyDigestSeeded(f.root));

  Fixture g;
  EXPECT_EQ(*g.api.DashboardEnsureDailyDigest(Context::Background()), g.abs("Dashboards/Daily Digest.md").string());
  EXPECT_EQ(g.events->named("dashboard-updated").at(0).second, g.abs("Dashboards/Daily Digest.md").string());
}

TEST(DashboardCreateFromTemplate, NamesAndFolders) {
  Fixture f;
  EXPECT_EQ(*f.api.DashboardCreateFromTemplate("projects", ""), f.abs("Dashboards/Projects.md").string());
  // Blank text means the same folder as empty text, where Projects.md is now taken, hence the
  // number 2.
  EXPECT_EQ(*f.api.DashboardCreateFromTemplate("projects", "   "), f.abs("Dashboards/Projects 2.md").string());
  EXPECT_EQ(*f.api.DashboardCreateFromTemplate("reading", "Deep/Nested"), f.abs("Deep/Nested/Reading.md").string());
  // The explicit length keeps the NUL inside the string; from the literal alone it would end after
  // "a".
  EXPECT_EQ(f.api.DashboardCreateFromTemplate("reading", std::string("a\0b", 3)).error().Message(),
            "path is outside the vault");
  EXPECT_EQ(f.api.DashboardCreateFromTemplate("nope", "").error().Message(), "unknown dashboard template \"nope\"");
  EXPECT_EQ(f.read("Dashboards/Projects.md"), dashboard::Template("projects")->Markdown);

  // Takes the bare name and the numbers 2 to 100, which is every name the search tries.
  for (int i = 1; i <= 100; ++i) f.write(i == 1 ? "Full/Reading.md" : fmt::format("Full/Reading {}.md", i), "");
  EXPECT_EQ(f.api.DashboardCreateFromTemplate("reading", "Full").error().Message(),
            "a dashboard named \"Reading\" already exists 100 times in that folder");
}

// The assistant's create_dashboard_from_template comes here too: one "Yes"
// must not let it write into the program's folders or hidden ones.
TEST(DashboardCreateFromTemplate, RefusesHiddenAndProgramFolders) {
  Fixture f;
  // Covers the program's own folder, a hidden one at the top and a hidden one below a visible
  // parent.
  for (const char* folder : {".zedizedu/templates", ".zariva-trash", "Notes/.hidden"}) {
    auto r = f.api.DashboardCreateFromTemplate("reading", folder);
    ASSERT_FALSE(r) << folder;
    EXPECT_NE(r.error().Message().find("hidden folders"), std::string::npos) << folder << ": " << r.error().Message();
    EXPECT_FALSE(fs::exists(f.abs(folder) / "Reading.md")) << folder;
  }
  // A visible folder under the same parent is accepted, so the refusal hangs on the hidden part
  // alone.
  EXPECT_TRUE(f.api.DashboardCreateFromTemplate("reading", "Notes/visible"));
}

TEST(DashboardCreateFromTemplate, AFailedWriteRemovesTheFile) {
  Fixture f;
  // The file is still created and only writing its text fails, so the test reaches the removal of
  // the half-made note.
  f.failWrites();
  EXPECT_EQ(f.api.DashboardCreateFromTemplate("reading", "").error().Message(), "disk full");
  EXPECT_FALSE(fs::exists(f.abs("Dashboards/Reading.md")));
}

TEST(SanitizeDashboardFileStem, Table) {
  // The invalid-byte case is split into two literals because a hex escape would otherwise take the
  // following "b" as another digit. The row of 100 letters checks the cut at 80, and the one with
  // umlauts that letters beyond ASCII survive.
  const std::pair<std::string, std::string> cases[] = {
      {"Q3: Plan/Review?", "Q3 Plan Review"},
      {"./..//\\.", "Dashboard"},
      {"  ", "Dashboard"},
      {std::string(100, 'x'), std::string(80, 'x')},
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"tab\there  and\nnew", "tab here and new"},
      {"<a|b*c>\"", "a b c"},
      {"Über Pläne", "Über Pläne"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitizeDashboardFileStem(in), want) << in;
}

}  // namespace
}  // namespace zz::app
