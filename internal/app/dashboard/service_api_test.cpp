// The data connections, dashboards generated for a service and the
// dashboard ideas.
#include <gtest/gtest.h>

#include "internal/app/dashboard/dashboards_test_support.h"

namespace zz::app {
namespace {

using namespace dashtest;

// Packs the rows into one string so that a test compares order and switches at once. A row that is
// available but not connected reads "web.rss=a- ", with a space after the last row too.
std::string flags(const std::vector<DashboardConnectionInfo>& list) {
  std::string out;
  for (const auto& c : list) out += c.ID + "=" + (c.Available ? "a" : "-") + (c.Connected ? "c" : "-") + " ";
  return out;
}

// Goes from no peers at all, to Google configured but not connected, to connected. The first
// expectation shows that the web clipper and web feeds are available without a peer, and that
// missing peers read as off.
TEST(DashboardConnections, SevenRowsThatFollowTheSwitches) {
  Fixture f;
  EXPECT_EQ(flags(f.api.DashboardConnections()),
            "vault.knowledge=ac web-clipper=a- google.calendar=-- google.tasks=-- google.sheets=-- "
            "apple.reminders=-- web.rss=a- ");
  bool configured = true, connected = false, web = true, clipper = true;
  DashboardPeers p;
  // The callbacks capture the local switches by reference, so flipping one later changes the next
  // answer without setting the peers again.
  p.googleConfigured = [&] { return configured; };
  p.googleConnected = [&] { return connected; };
  p.webSourcesEnabled = [&] { return web; };
  p.webClipperEnabled = [&] { return clipper; };
  f.api.setPeers(p);
  EXPECT_EQ(flags(f.api.DashboardConnections()),
            "vault.knowledge=ac web-clipper=ac google.calendar=a- google.tasks=a- google.sheets=a- "
            "apple.reminders=-- web.rss=ac ");
  connected = true;
  const auto list = f.api.DashboardConnections();
  EXPECT_EQ(flags(list),
            "vault.knowledge=ac web-clipper=ac google.calendar=ac google.tasks=ac google.sheets=ac "
            "apple.reminders=-- web.rss=ac ");
  // Row 6 is the last of the seven. Comparing the dumped text pins the key names, their order and
  // the wording, not just the values.
  EXPECT_EQ(Json(list[6]).dump(),
            R"({"id":"web.rss","label":"Live Web Feeds & APIs","description":"Read-only HTTPS RSS/Atom feeds, )"
            R"(JSON endpoints and CSV tables.","category":"service","available":true,"connected":true})");

  // An API without files stands for no open vault. The first 19 characters are exactly the vault
  // row with its trailing space.
  DashboardsApi closed{f.host, f.hosts};
  EXPECT_EQ(flags(closed.DashboardConnections()).substr(0, 19), "vault.knowledge=-- ");
}

// Covers naming, the event, a repeated title, a folder of the caller's choice and a refused
// address.
TEST(DashboardCreateFromService, WritesTheNoteUnderItsTitle) {
  Fixture f;
  DashboardServiceCreateRequest req;
  req.Spec.Service = "web.rss";
  req.Spec.URL = "https://news.example.com/feed.xml";
  auto path = f.api.DashboardCreateFromService(req);
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(*path, f.abs("Dashboards/Feed - news.example.com.md").string());
  // The event carries the same absolute path that the call returned.
  EXPECT_EQ(f.events->named("dashboard-updated").back().second, *path);
  // The same request again must not overwrite the first note; it takes the next free name, ending
  // in " 2".
  auto again = f.api.DashboardCreateFromService(req);
  EXPECT_EQ(*again, f.abs("Dashboards/Feed - news.example.com 2.md").string());

  // Decoded as the user interface sends it, into another folder.
  const auto decoded = Json::parse(R"({"spec":{"service":"vault.knowledge","queryTag":"#ml"},"folder":"Boards"})")
                           .get<DashboardServiceCreateRequest>();
  path = f.api.DashboardCreateFromService(decoded);
  ASSERT_TRUE(path);
  // The "#" taken from the tag survives in the file name.
  EXPECT_EQ(*path, f.abs("Boards/#ml hub.md").string());

  // A loopback host is refused while the dashboard is built. The count of 3 below, two feed notes
  // and one board, proves that the refusal sent no update.
  req.Spec.URL = "https://127.0.0.1/feed";
  auto bad = f.api.DashboardCreateFromService(req);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "invalid widget: invalid or non-public HTTPS host in URL");
  EXPECT_EQ(f.updates(), 3u);
}

// Five kinds of note are written three times each, and only the work notes may shape the ideas.
// The private kinds would win on the tag "secret" and on open items if they leaked into the count.
TEST(DashboardSuggestions, OnlyNotesTheAssistantMaySeeCount) {
  Fixture f;
  // Each private kind of note carries the tag "secret" three times over
  // and open items; none of it may show.
  const std::string secret = "tags: [secret]\n---\n- [ ] a\n- [ ] b\n- [ ] c\n";
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    f.write("Private/p" + n + ".md", "---\n" + secret);
    f.write("e" + n + ".md", FakeCrypto::seal("---\n" + secret));
    f.write("s" + n + ".md", "---\nsensitivity: health\n" + secret);
    f.write("h" + n + "-health.md", "---\ntype: health-log\nsource: apple-health\ndate: 2024-05-0" + n + "\n" + secret);
    f.write("Work/w" + n + ".md", "---\ntags: [work]\n---\nplain\n");
  }
  // With a passphrase set, the sealed notes are not left out merely because none was given.
  f.files.SetPassphrase("pw");
  std::vector<std::string> asked;
  DashboardPeers p;
  // Records each path it is asked about, so the test can tell notes dropped before the callback
  // from notes the callback refused.
  p.excludedFromAI = [&](const std::string& path, const vault::NoteFrontMatter&) {
    asked.push_back(path);
    return path.find("/Private/") != std::string::npos;
  };
  f.api.setPeers(p);
  auto s = f.api.DashboardSuggestions(Context::Background());
  ASSERT_TRUE(s) << s.error().Message();
  std::vector<std::string> ids;
  for (const auto& x : *s) {
    ids.push_back(x.ID);
    // Checks the prompts too, since a private tag could show there without having an idea of its
    // own.
    EXPECT_EQ(x.Prompt.find("secret"), std::string::npos) << x.ID;
  }
  // The three work notes share one tag, which earns the tag idea; the weekly review is offered
  // besides.
  EXPECT_EQ(ids, (std::vector<std::string>{"tag-work", "weekly-review"}));
  // The sealed, the sensitive and the health notes are missing from this count because they were
  // dropped before the callback.
  EXPECT_EQ(asked.size(), 6u);  // the three private and three work notes

  // Without the privacy settings nothing is offered from the notes.
  f.api.setPeers({});
  s = f.api.DashboardSuggestions(Context::Background());
  ASSERT_EQ(s->size(), 1u);
  EXPECT_EQ((*s)[0].Description, "0 notes changed this week, completed checklists and what is coming up.");

  // With no vault the call fails instead of returning an empty list.
  DashboardsApi closed{f.host, f.hosts};
  EXPECT_EQ(closed.DashboardSuggestions(Context::Background()).error().Message(), "no vault is open");
}

}  // namespace
}  // namespace zz::app
