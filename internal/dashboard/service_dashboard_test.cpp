/*
 * Checks the service dashboard builder from the outside: a test fills a ServiceSpec, has
 * BuildServiceDashboard write the note, and usually reads that note back with Parse to look at
 * titles, widgets and sources. The small cleaning functions are also called directly, and refusals
 * are compared with their exact messages, since those are shown to the user. The last fixture
 * hands notes to a Python process and compares what it read with our own reader, so it needs
 * /usr/bin/python3 with the yaml module.
 */
#include "internal/dashboard/service_dashboard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "base/testing/temp_dir.h"
#include "base/text.h"
#include "base/yaml.h"
#include "internal/dashboard/parse.h"

namespace zz::dashboard {
namespace {

ServiceSpec spec(std::string service) {
  ServiceSpec s;
  s.Service = std::move(service);
  return s;
}

// Failures here are recorded without stopping the test, and null comes back, so a caller should
// assert the result before using it. title and md are filled before the note is parsed: they hold
// the built text even when Parse fails, and stay untouched when the build itself fails.
std::shared_ptr<Dashboard> build(const ServiceSpec& s, std::string* title = nullptr, std::string* md = nullptr) {
  auto r = BuildServiceDashboard(s);
  EXPECT_TRUE(r) << (r ? "" : r.error().Message());
  if (!r) return nullptr;
  if (title) *title = r->Title;
  if (md) *md = r->Markdown;
  auto d = Parse(r->Markdown);
  EXPECT_TRUE(d);
  return d ? *d : nullptr;
}

// Every generated service with choices that fill its optional widgets.
std::vector<ServiceSpec> everyService() {
  std::vector<ServiceSpec> out;
  for (const char* name :
       {"vault.knowledge", "web-clipper", "google.calendar", "google.tasks", "google.workspace", "apple.reminders"}) {
    out.push_back(spec(name));
  }
  // A second vault.knowledge entry, since the bare one has neither query nor metric. The blank in
  // the folder also forces the quoted form, folder:"Projects/Active Work", through the YAML
  // writer.
  ServiceSpec metric = spec("vault.knowledge");
  metric.QueryFolder = "Projects/Active Work";
  metric.MetricField = "sleep_hours";
  out.push_back(metric);
  ServiceSpec sheets = spec("google.sheets");
  sheets.Spreadsheet = "https://docs.google.com/spreadsheets/d/abc_DEF-123/edit#gid=0";
  sheets.Sheet = "Budget";
  sheets.Range = "A1:D20";
  sheets.Columns = {"month", "amount"};
  sheets.ValueField = "amount";
  out.push_back(sheets);
  ServiceSpec rss = spec("web.rss");
  rss.URL = "https://news.example.com/feed.xml";
  out.push_back(rss);
  ServiceSpec json = spec("web.json");
  // The explicit port makes the allow-list key host:port rather than a bare host.
  json.URL = "https://api.example.com:8443/v1/items";
  json.JSONPath = "data.items";
  out.push_back(json);
  ServiceSpec csv = spec("web.csv");
  csv.URL = "https://data.example.org/table.csv";
  out.push_back(csv);
  return out;
}

// A note that Parse accepts can still carry complaints, so the dashboard's Problems and Loose
// lists and each widget's own Error are checked one by one.
TEST(ServiceDashboard, EveryServiceParsesCleanly) {
  for (const ServiceSpec& s : everyService()) {
    SCOPED_TRACE(s.Service);
    auto d = build(s);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->Problems.empty());
    EXPECT_TRUE(d->Loose.empty());
    EXPECT_FALSE(d->Widgets.empty());
    for (const Widget& w : d->Widgets) EXPECT_EQ(w.Error, "") << w.ID;
  }
}

// The address is valid in both builds, so the name alone decides: " web.rss " passes once trimmed,
// while "WEB.RSS" is refused and quoted back in the message. The error still matches the sentinel
// although text was added to it.
TEST(ServiceDashboard, ServiceNameIsTrimmedButNotFolded) {
  ServiceSpec s = spec(" web.rss ");
  s.URL = "https://news.example.com/feed.xml";
  EXPECT_TRUE(BuildServiceDashboard(s));
  s.Service = "WEB.RSS";
  auto r = BuildServiceDashboard(s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrUnsupportedService));
  EXPECT_EQ(r.error().Message(), "unsupported dashboard service \"WEB.RSS\"");
}

TEST(ServiceDashboard, VaultQueriesAndTitles) {
  struct Case {
    std::string folder, tag, title, query;
  };
  // The folder wins over the tag for the title, and with neither set a fixed title is used. The
  // leading # stays in the title but leaves the query: "#ml" gives "#ml hub" and tag:ml.
  const std::vector<Case> cases = {
      {"Projects/Active Work", "#research", "Projects/Active Work overview",
       "folder:\"Projects/Active Work\" tag:research"},
      {"", "", "Knowledge hub", ""},
      {"", "#ml", "#ml hub", "tag:ml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ServiceSpec s = spec("vault.knowledge");
    s.QueryFolder = c.folder;
    s.QueryTag = c.tag;
    std::string title, md;
    auto d = build(s, &title, &md);
    ASSERT_TRUE(d);
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(d->Title, c.title);
    for (const Widget& w : d->Widgets) {
      // Source may be null, so widgets without one are passed over.
      if (w.Source) {
        EXPECT_EQ(w.Source->Query, c.query) << w.ID;
      }
    }
    // With no folder or tag the key must be left out, not written empty. The search covers the
    // whole note, so no other text in it may contain "query" either.
    if (c.query.empty()) {
      EXPECT_EQ(md.find("query"), std::string::npos);
    }
  }

  // Without a tag of its own, the clipper falls back to the clip tag.
  ServiceSpec clipper = spec("web-clipper");
  auto d = build(clipper);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Widgets[0].Source->Query, "tag:clip");

  // An unsafe metric field stops the build with an error. An unsafe LabelField, by contrast, is
  // quietly replaced in the sheet test below.
  ServiceSpec badMetric = spec("vault.knowledge");
  badMetric.MetricField = "sleep hours";
  auto r = BuildServiceDashboard(badMetric);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrInvalidWidget));
  EXPECT_EQ(r.error().Message(), "invalid widget: invalid frontmatter field \"sleep hours\"");
}

// An empty Calendar becomes the id "primary", and the label "Primary" adds nothing to the title.
// Any other label is trimmed and appended, so " Team " gives "Calendar - Team".
TEST(ServiceDashboard, CalendarTitleAndId) {
  ServiceSpec s = spec("google.calendar");
  s.CalendarLabel = "Primary";
  std::string title;
  auto d = build(s, &title);
  ASSERT_TRUE(d);
  EXPECT_EQ(title, "Google Calendar");
  EXPECT_EQ(d->Widgets[0].Source->Calendar, "primary");
  s.CalendarLabel = " Team ";
  s.Calendar = "team@example.com";
  d = build(s, &title);
  EXPECT_EQ(title, "Calendar - Team");
  EXPECT_EQ(d->Widgets[0].Source->Calendar, "team@example.com");
}

TEST(ServiceDashboard, ExtractSpreadsheetID) {
  struct Case {
    std::string in, id, error;
  };
  const std::vector<Case> cases = {
      {"  abc-123_X ", "abc-123_X", ""},
      {"https://docs.google.com/spreadsheets/d/1AbC_d-E/edit", "1AbC_d-E", ""},
      {"", "", "invalid widget: spreadsheet URL or ID is required"},
      {"HTTP://docs.google.com/spreadsheets/d/1AbC/edit", "", "invalid widget: Google Sheets URL must use https://"},
      {"https://docs.google.com/document/d/1AbC/edit", "", "invalid widget: could not find spreadsheet ID in URL"},
      {std::string(201, 'a'), "", "invalid widget: invalid Google Sheets workbook ID"},
      {"abc/def", "", "invalid widget: invalid Google Sheets workbook ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = ExtractSpreadsheetID(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(*r, c.id);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.error);
      EXPECT_TRUE(r.error().Is(ErrInvalidWidget));
    }
  }
}

TEST(ServiceDashboard, SanitizeColumnNames) {
  const std::vector<std::string> defaults = {"name", "value"};
  // Gives back an empty list on failure, so the comparison that follows fails instead of reading a
  // value that is not there.
  auto ok = [&](std::vector<std::string> in) {
    auto r = sanitizeColumnNames(in, defaults);
    EXPECT_TRUE(r);
    return r ? *r : std::vector<std::string>{};
  };
  EXPECT_EQ(ok({}), defaults);
  EXPECT_EQ(ok({" ", ""}), defaults);
  // One safe name is enough: the unsafe "a b" is dropped without an error.
  EXPECT_EQ(ok({"a b", "c"}), std::vector<std::string>{"c"});
  // Names are trimmed before duplicates are judged, and the first place of each is kept.
  EXPECT_EQ(ok({"b", " a ", "b", "c"}), (std::vector<std::string>{"b", "a", "c"}));
  std::vector<std::string> fifteen;
  for (int i = 0; i < 15; ++i) fifteen.push_back("c" + std::to_string(i));
  const std::vector<std::string> kept = ok(fifteen);
  // Of c0 to c14, the limit of 12 keeps c0 to c11.
  EXPECT_EQ(kept, std::vector<std::string>(fifteen.begin(), fifteen.begin() + 12));
  // "a b" is not blank, so the defaults do not step in and the call must fail.
  auto bad = sanitizeColumnNames({"a b"}, defaults);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            "invalid widget: column names must use letters, digits, underscores, dots, or hyphens");
}

// Without a value column there are two widgets, the first across all 12 columns. Naming one raises
// the count to five and narrows the first to 4. "bad label" holds a blank and is no safe field
// name, so the chart uses month for its x axis.
TEST(ServiceDashboard, SheetWidgetsFollowTheValueColumn) {
  ServiceSpec s = spec("google.sheets");
  s.Spreadsheet = "abc";
  s.Columns = {"month", "amount"};
  auto d = build(s);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->Widgets.size(), 2u);
  EXPECT_EQ(d->Widgets[0].Span, 12);
  EXPECT_EQ(d->Widgets[0].Source->Sheet, "");

  s.ValueField = "amount";
  s.LabelField = "bad label";
  d = build(s);
  ASSERT_EQ(d->Widgets.size(), 5u);
  EXPECT_EQ(d->Widgets[0].Span, 4);
  EXPECT_EQ(d->Widgets[3].Title, "amount by month");
  EXPECT_EQ(d->Widgets[3].Props["xField"], "month");
}

// The limit is 120 bytes, with the ellipsis added after the cut. In the second title 119 letters
// plus the two-byte "é" make 121 bytes; a cut at 120 would split the "é", so the whole character
// goes and 119 letters remain.
TEST(ServiceDashboard, UserTitlesAreCutAtACharacterBoundary) {
  ServiceSpec s = spec("vault.knowledge");
  s.Title = std::string(130, 'a');
  std::string title;
  build(s, &title);
  EXPECT_EQ(title, std::string(120, 'a') + "…");
  s.Title = std::string(119, 'b') + "é";
  build(s, &title);
  EXPECT_EQ(title, std::string(119, 'b') + "…");
  s.Title = "  Mine  ";
  build(s, &title);
  EXPECT_EQ(title, "Mine");
}

TEST(ServiceDashboard, DataFilePaths) {
  ServiceSpec s = spec("web.json");
  s.URL = "https://api.example.com/items";
  s.JSONPath = "data.items";
  auto d = build(s);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->Widgets.size(), 3u);
  for (const Widget& w : d->Widgets) EXPECT_EQ(w.Source->Path, "data.items") << w.ID;
  EXPECT_EQ(d->Widgets[1].Props["titleField"], "title");
  EXPECT_FALSE(d->Widgets[1].Props.contains("subtitleField"));

  // JSONPath is still set from above; a CSV source must ignore it and write no path.
  s.Service = "web.csv";
  std::string md;
  d = build(s, nullptr, &md);
  EXPECT_EQ(md.find("path:"), std::string::npos);

  s.Service = "web.json";
  s.JSONPath = "data items";
  auto r = BuildServiceDashboard(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "invalid widget: invalid JSON path \"data items\"");

  // The JSON path is still bad too, so getting the URL message shows that the address is checked
  // first.
  s.URL = "http://api.example.com/items";
  r = BuildServiceDashboard(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "invalid widget: an https:// URL is required");
}

TEST(ServiceDashboard, QueryTokensCannotBreakOut) {
  // The literal is split in two because \x takes every hex digit that follows, and "d" is one.
  EXPECT_EQ(sanitizeQueryToken(" a\"b`c\x01"
                               "d "),
            "abcd");
  EXPECT_EQ(sanitizeQueryToken("my \"folder\""), "\"my folder\"");
  // The input has 82 characters. Cutting at 80 leaves a blank at the end, which is trimmed away,
  // so the result needs no quotes.
  EXPECT_EQ(sanitizeQueryToken(std::string(79, 'x') + " yz"), std::string(79, 'x'));
  // Only one leading # is taken off the tag.
  EXPECT_EQ(buildVaultQuery("", " ##x "), "tag:#x");
  // Tokens with nothing left after cleaning add no part, not an empty "folder:" or "tag:".
  EXPECT_EQ(buildVaultQuery("\"\"", "#"), "");
}

TEST(ServiceDashboard, FeedNoteBeginsWithItsSettings) {
  ServiceSpec s = spec("web.rss");
  s.URL = "https://News.Example.com:8443/feed.xml";
  auto r = BuildServiceDashboard(s);
  ASSERT_TRUE(r) << r.error().Message();
  // Compared byte for byte, so key order and indentation are fixed here as well. The host is
  // lowered and keeps its port, both in the allow list and in the title made from it.
  const std::string want =
      "---\n"
      "dashboard:\n"
      "    allowHosts:\n"
      "        - news.example.com:8443\n"
      "    columns: 12\n"
      "    refresh: 15m\n"
      "title: Feed - news.example.com:8443\n"
      "type: dashboard\n"
      "---\n"
      "\n"
      "```widget\n";
  EXPECT_EQ(r->Markdown.substr(0, want.size()), want);
  EXPECT_EQ(r->AllowHosts, std::vector<std::string>{"news.example.com:8443"});
  EXPECT_EQ(r->Markdown.back(), '\n');
}

// Another YAML reader must read our notes to the same values, so a note
// stays good when the user's other tools open it.
class PyYAML : public ::testing::Test {
 protected:
  // Each front matter and block as JSON, one line each, read by PyYAML.
  std::vector<Json> readWithPython(const std::string& note) {
    const auto file = dir_ / "note.md";
    // The unnamed stream closes at the end of the statement, so the note is fully on disk before
    // Python opens it. Binary mode keeps the line ends as built.
    std::ofstream(file, std::ios::binary) << note;
    // text[4:] skips the opening "---" line, and the next such line ends the front matter. A block
    // runs to the first closing fence, so widget text used here must not contain a fence line.
    const std::string script =
        "import sys, json, yaml\n"
        "text = open(sys.argv[1], encoding='utf-8').read()\n"
        "front, body = text[4:].split('\\n---\\n', 1)\n"
        "print(json.dumps(yaml.safe_load(front)))\n"
        "for part in body.split('```widget\\n')[1:]:\n"
        "    print(json.dumps(yaml.safe_load(part.split('```\\n', 1)[0])))\n";
    std::ofstream(dir_ / "read.py") << script;
    const std::string cmd = "/usr/bin/python3 " + (dir_ / "read.py").string() + " " + file.string();
    std::vector<Json> out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    std::string all;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) all.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << all;
    // json.dumps escapes line breaks inside strings, so each output line is one whole document.
    // The loop relies on the newline that print puts after each.
    for (std::size_t pos = 0; pos < all.size();) {
      const std::size_t nl = all.find('\n', pos);
      out.push_back(Json::parse(all.substr(pos, nl - pos)));
      pos = nl + 1;
    }
    return out;
  }
  // Every call within one test overwrites the same note.md and read.py here.
  base::testing::TempDir dir_;
};

// Keys compared as sets: PyYAML's mappings and ours may order them apart.
Json unordered(const Json& j) { return nlohmann::json::parse(j.dump()); }

TEST_F(PyYAML, ReadsWhatWeMeant) {
  // Texts that would read as other values when written plain.
  std::vector<Json> widgets;
  int n = 0;
  // Written plain, PyYAML would read "yes" and "on" as true, "012" as the octal number 10, and "a
  // #b" as "a" with a comment.
  for (const char* title : {"yes", "012", "null", "a: b", "a #b", "- dash", "'q'", "1e3", "15m", "[x]", "on"}) {
    widgets.push_back(Json{{"id", "t" + std::to_string(n++)},
                           {"type", "text"},
                           {"title", title},
                           {"span", 6},
                           {"markdown", "line one\nline: two #x\n"}});
  }
  auto md = marshalDashboardMarkdown("3.0", "5m", {"example.com"}, widgets);
  ASSERT_TRUE(md) << md.error().Message();
  const std::vector<Json> read = readWithPython(*md);
  // The front matter comes first, so widget i is found at read[i + 1].
  ASSERT_EQ(read.size(), widgets.size() + 1);
  EXPECT_EQ(unordered(read[0]),
            unordered(Json{{"title", "3.0"},
                           {"type", "dashboard"},
                           {"dashboard", {{"columns", 12}, {"refresh", "5m"}, {"allowHosts", {"example.com"}}}}}));
  for (std::size_t i = 0; i < widgets.size(); ++i) EXPECT_EQ(unordered(read[i + 1]), unordered(widgets[i]));

  for (const ServiceSpec& s : everyService()) {
    SCOPED_TRACE(s.Service);
    auto r = BuildServiceDashboard(s);
    ASSERT_TRUE(r);
    const std::vector<Json> py = readWithPython(r->Markdown);
    auto d = Parse(r->Markdown);
    ASSERT_TRUE(d);
    ASSERT_EQ(py.size(), (*d)->Widgets.size() + 1);
    EXPECT_EQ(py[0]["title"], r->Title);
    for (std::size_t i = 0; i < (*d)->Widgets.size(); ++i) {
      const Widget& w = (*d)->Widgets[i];
      // bodyStart and bodyEnd are offsets into the text given to Parse, so they must be applied to
      // that same Markdown.
      const std::string_view body = std::string_view(r->Markdown).substr(w.bodyStart, w.bodyEnd - w.bodyStart);
      auto doc = base::yaml::Parse(body);
      ASSERT_TRUE(doc);
      auto ours = base::yaml::ToJson(*doc, doc->root);
      ASSERT_TRUE(ours);
      EXPECT_EQ(unordered(py[i + 1]), unordered(*ours)) << w.ID;
    }
  }
}

}  // namespace
}  // namespace zz::dashboard
