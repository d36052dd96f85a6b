/*
 * Runs widget blocks and the schema tables through the public functions and pins their exact
 * results. Block text takes the path a real block takes: decodeBlock turns it into a Json value,
 * then validateWidget answers with the first problem. Separate tests pin how plain YAML scalars
 * get their types, what the lookups answer and what SchemaDocument exports. The last test compares
 * that export byte for byte with the user interface's copy. A change to the tables therefore
 * usually needs a change here and a newly printed copy.
 */
#include "internal/dashboard/schema.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"

namespace zz::dashboard {
namespace {

// A decoding error is returned as it is, without reaching validateWidget. One table can therefore
// hold both YAML messages and schema messages.
Result<> check(const std::string& block) {
  auto decoded = decodeBlock(block);
  if (!decoded) return decoded.error();
  return validateWidget(*decoded);
}

// Each row is indented by six spaces so that it nests under a "rows:" key that itself sits two
// spaces deep in the source. rows(2) gives {a: 0} and {a: 1}.
std::string rows(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "      - {a: " + std::to_string(i) + "}\n";
  return s;
}

// The entries are identical, so the cases built from them test only the item count. Four spaces
// place them under a "filter:" key two spaces deep.
std::string filters(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "    - {field: a, op: \"=\", value: 1}\n";
  return s;
}

// Messages are compared in full, so their wording is part of what is pinned. Blocks with two
// mistakes also fix the order of the checks, since only one problem is ever reported.
TEST(WidgetSchema, MessageTable) {
  const std::string stat = "id: s\ntype: stat\n";
  // This ends in the middle of a line: a case appends the kind, then source keys indented by two
  // spaces. A key at column zero, such as warnAt, closes the source and belongs to the widget
  // again.
  const std::string src = stat + "source:\n  kind: ";
  struct Case {
    const char* name;
    std::string block;
    std::string message;  // the whole text after "invalid widget: "; empty passes
    bool prefix = false;  // the message only starts with it
  };
  // Several cases fix precedence. A bad span wins over an unknown key, an unknown key wins over a
  // missing id, and a key the kind needs is asked for before limit: 0 is looked at. A key present
  // with null counts as given and then fails on its type, as url: null shows. Row keys are visited
  // in byte order, so "b b" is reported before "zz" although it is written second.
  const std::vector<Case> cases = {
      {"a complete text widget", "id: t\ntype: text\nmarkdown: hi\n", ""},
      {"no id", "type: text\nmarkdown: hi\n", "missing required key \"id\""},
      {"id Sales", "id: Sales\ntype: text\nmarkdown: hi\n", "id has an invalid value \"Sales\""},
      {"type Stat", "id: s\ntype: Stat\n", "unknown widget type \"Stat\""},
      {"no type", "id: s\n", "missing required key \"type\""},
      {"text widget with a source", "id: t\ntype: text\nmarkdown: hi\nsource: {kind: inline, rows: []}\n",
       "unknown key \"source\""},
      {"stat without a source", stat, "missing required key \"source\""},
      {"source as a list", stat + "source: [1]\n", "source must be a mapping"},
      {"only the span of two problems", "id: t\ntype: text\nmarkdown: hi\nzzz: 1\nspan: 0\n",
       "span must be between 1 and 24"},
      {"a missing id only when the rest passes", "type: text\nzzz: 1\n", "unknown key \"zzz\""},
      {"span 6.0", "id: t\ntype: text\nmarkdown: hi\nspan: 6.0\n", "span must be a whole number"},
      {"warnAt .inf", src + "inline\n  rows: []\nwarnAt: .inf\n", "warnAt must be a finite number"},
      {"warnAt 2e12", src + "inline\n  rows: []\nwarnAt: 2e12\n", "warnAt must be between -1e+12 and 1e+12"},
      {"goals.steps -1", "id: h\ntype: habit\ngoals: {steps: -1}\nsource: {kind: health.daily}\n",
       "goals.steps must be between 0 and 1e+06"},
      {"goals with an unknown key", "id: h\ntype: habit\ngoals: {naps: 1}\nsource: {kind: health.daily}\n",
       "unknown key \"goals.naps\""},
      {"delta yes", src + "inline\n  rows: []\ndelta: yes\n", "delta must be true or false"},
      {"chart pie", "id: c\ntype: chart\nchart: pie\nsource: {kind: inline, rows: []}\n",
       "chart must be one of line, area, bar, stacked-bar, donut, sparkline"},
      {"a bad column name", "id: t\ntype: table\ncolumns: [title, \"bad name\"]\nsource: {kind: vault.notes}\n",
       "columns[1] is not a valid field name \"bad name\""},
      {"a column that is not text", "id: t\ntype: table\ncolumns: [title, 3]\nsource: {kind: vault.notes}\n",
       "columns[1] must be a string"},
      {"13 columns", "id: t\ntype: table\ncolumns: [a,b,c,d,e,f,g,h,i,j,k,l,m]\nsource: {kind: vault.notes}\n",
       "columns has more than 12 items"},
      {"field __proto__", "id: c\ntype: chart\nxField: __proto__\nsource: {kind: inline, rows: []}\n",
       "xField is not a valid field name \"__proto__\""},
      {"vault.notes with url", src + "vault.notes\n  url: https://x.test/\n", "unknown key \"source.url\""},
      {"web.json without url, kind check first", src + "web.json\n  limit: 0\n",
       "source: kind \"web.json\" needs key \"url\""},
      {"web.json with url null", src + "web.json\n  url: null\n", "source.url must be a string"},
      {"a source url with credentials", src + "web.json\n  url: https://me@x.test/\n",
       "source.url has an invalid value \"https://me@x.test/\""},
      {"a title of 121 characters", "id: t\ntype: text\nmarkdown: hi\ntitle: " + std::string(121, 'x') + "\n",
       "title is longer than 120 characters"},
      {"a title of 120 characters, not bytes",
       "id: t\ntype: text\nmarkdown: hi\ntitle: " +
           [] {
             // Each round adds one character of two bytes, so the title has 120 characters but 240
             // bytes. It passes only because the limit counts characters.
             std::string s;
             for (int i = 0; i < 120; ++i) s += "\xC3\xA9";
             return s;
           }() +
           "\n",
       ""},
      {"an A1 range for google.sheets", src + "google.sheets\n  spreadsheetId: abc\n  range: Sheet1!A1:D50\n", ""},
      {"an A1 range elsewhere", src + "google.calendar\n  range: Sheet1!A1:D50\n",
       "source.range has an invalid value \"Sheet1!A1:D50\""},
      {"range 0d", src + "vault.notes\n  range: 0d\n", "source.range has an invalid value \"0d\""},
      {"range 10000d", src + "vault.notes\n  range: 10000d\n", "source.range has an invalid value \"10000d\""},
      {"range 9999d", src + "vault.notes\n  range: 9999d\n", ""},
      {"sum without a field", src + "vault.notes\n  aggregate: sum\n", "source: aggregate \"sum\" needs a field"},
      {"sum with a null field", src + "vault.notes\n  aggregate: sum\n  field: null\n",
       "source.field must be a string"},
      {"count without a field", src + "vault.notes\n  aggregate: count\n", ""},
      {"2000 inline rows", src + "inline\n  rows:\n" + rows(2000), ""},
      {"2001 inline rows", src + "inline\n  rows:\n" + rows(2001), "source.rows has more than 2000 rows"},
      {"a row that is not a mapping", src + "inline\n  rows: [1]\n", "source.rows[0] must be a mapping"},
      {"a mapping as a row value", src + "inline\n  rows:\n    - {a: {b: 1}}\n",
       "source.rows[0].a must be a string, number, boolean or list of strings"},
      {"a list with a number as a row value", src + "inline\n  rows:\n    - {a: [x, 1]}\n",
       "source.rows[0].a must be a list of strings"},
      {"null and list row values", src + "inline\n  rows:\n    - {a: null, b: [x, y], c: 1.5, d: true}\n", ""},
      {"row keys in byte order", src + "inline\n  rows:\n    - {zz: {}, \"b b\": 1}\n",
       "source.rows[0].b b is not a valid field name \"b b\""},
      {"10 filters", src + "vault.notes\n  filter:\n" + filters(10), ""},
      {"11 filters", src + "vault.notes\n  filter:\n" + filters(11), "source.filter has more than 10 items"},
      {"a filter without value", src + "vault.notes\n  filter:\n    - {field: a, op: \"=\"}\n",
       "missing required key \"source.filter[0].value\""},
      {"a filter value null", src + "vault.notes\n  filter:\n    - {field: a, op: \"=\", value: null}\n",
       "source.filter[0].value must be a string, number or boolean"},
      {"a filter op that is not known", src + "vault.notes\n  filter:\n    - {field: a, op: like, value: x}\n",
       "source.filter[0].op must be one of =, !=, <, >, <=, >=, contains"},
      {"groupBy month, a field", src + "vault.notes\n  groupBy: month\n", ""},
      {"groupBy by year", src + "vault.notes\n  groupBy: {field: date, by: year}\n",
       "source.groupBy.by must be one of day, week, month"},
      {"groupBy as a list", src + "vault.notes\n  groupBy: [date]\n",
       "source.groupBy must be a field name or {field, by}"},
      {"unknown kind", src + "vault.everything\n", "source: unknown kind \"vault.everything\""},
      {"no kind", stat + "source: {query: x}\n", "source: missing required key \"kind\""},
      {"links", "id: l\ntype: links\nlinks:\n  - {label: a, url: \"ftp://x\"}\n",
       "links[0].url has an invalid value \"ftp://x\""},
      {"an anchor on an unused node", "id: &a t\ntype: text\nmarkdown: hi\n",
       "YAML anchors and aliases are not allowed"},
      {"an alias", "id: t\ntype: text\nmarkdown: &m hi\ntitle: *m\n", "YAML anchors and aliases are not allowed"},
      {"only a comment", "# nothing here\n", "empty widget block"},
      {"empty", "", "empty widget block"},
      {"a list", "- id: t\n", "a widget block must be a YAML mapping"},
      {"tab indentation", "id: t\ntype: links\nlinks:\n\t- {label: a}\n", "not valid YAML: ", true},
      {"a key twice", "id: t\ntype: text\nid: u\n", "not valid YAML: duplicate key \"id\""},
  };
  // Blocks are independent of each other, and SCOPED_TRACE puts the case name into a failure
  // message, as the line number is the same for every case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check(c.block);
    if (c.message.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(r) << r.error().Message();
      continue;
    }
    // This must be an ASSERT, because the lines below read r.error(), which exists only on
    // failure. A block that wrongly passes ends the whole test, and later cases do not run.
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrInvalidWidget));
    const std::string want = "invalid widget: " + c.message;
    // Used for the tab case, where the rest of the message is the YAML reader's own wording.
    if (c.prefix) {
      EXPECT_TRUE(base::HasPrefix(r.error().Message(), want)) << r.error().Message();
    } else {
      EXPECT_EQ(r.error().Message(), want);
    }
  }
}

TEST(WidgetSchema, CoreSchemaValues) {
  struct Case {
    const char* yaml;
    Json value;
  };
  // Words such as yes and on stay text, which is why "delta: yes" is refused in the message table.
  // A plain date stays text too. A tagged timestamp is rewritten: midnight without a zone shrinks
  // to the date, and 2024-3-5t1:2:3.5Z gains its leading zeros and loses the fraction.
  const Case cases[] = {
      {"yes", "yes"},
      {"on", "on"},
      {"off", "off"},
      {"True", true},
      {"FALSE", false},
      {"~", nullptr},
      {"null", nullptr},
      {"", nullptr},
      {"0x1F", 31},
      {"0o17", 15},
      {"+12", 12},
      {"6.0", 6.0},
      {"2024-03-05", "2024-03-05"},
      {"\"12\"", "12"},
      {"!!timestamp 2024-03-05", "2024-03-05"},
      {"!!timestamp 2024-03-05T10:30:00+02:00", "2024-03-05T10:30:00+02:00"},
      {"!!timestamp 2024-03-05 00:00:00", "2024-03-05"},
      {"!!timestamp 2024-3-5t1:2:3.5Z", "2024-03-05T01:02:03Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto d = decodeBlock(std::string("v: ") + c.yaml + "\n");
    ASSERT_TRUE(d) << d.error().Message();
    EXPECT_EQ((*d)["v"], c.value);
    // Json compares numbers by value across integer and float, so 6 would equal 6.0. The type
    // check keeps them apart, and the "whole number" rule for span depends on that difference.
    EXPECT_EQ((*d)["v"].type(), c.value.type());
  }
  // These decode without error, and the refusal comes later from validation, as the "warnAt .inf"
  // case shows. Only the type is checked because NaN is not equal even to itself.
  for (const char* inf : {".inf", "-.INF", ".NaN"}) {
    auto d = decodeBlock(std::string("v: ") + inf + "\n");
    ASSERT_TRUE(d);
    EXPECT_TRUE((*d)["v"].is_number_float()) << inf;
  }
  // A tagged timestamp that cannot be read fails the decoding instead of falling back to its text.
  EXPECT_FALSE(decodeBlock("v: !!timestamp soon\n"));
  // Nesting of 100000 open lists must end in an ordinary YAML error, not in exhausted stack.
  auto deep = decodeBlock(std::string(100000, '['));
  ASSERT_FALSE(deep);
  EXPECT_TRUE(base::HasPrefix(deep.error().Message(), "invalid widget: not valid YAML: ")) << deep.error().Message();
}

TEST(WidgetSchema, TablesAndLookups) {
  // The same counts are asserted on the exported document below, so a new type or kind means
  // changing both tests.
  ASSERT_EQ(widgetTypes().size(), 17u);
  ASSERT_EQ(sourceKinds().size(), 17u);
  EXPECT_TRUE(IsRemoteSourceKind("web.json"));
  EXPECT_TRUE(IsRemoteSourceKind("agenda.today"));
  EXPECT_FALSE(IsRemoteSourceKind("health.daily"));
  // A name that is no known kind answers false, the same as a local kind, so false alone does not
  // prove that the kind exists.
  EXPECT_FALSE(IsRemoteSourceKind("nope"));
  ASSERT_NE(LookupSource("google.sheets"), nullptr);
  EXPECT_EQ(LookupSource("google.sheets")->Required, std::vector<std::string>{"spreadsheetId"});
  EXPECT_EQ(yamlMessage(Error("yaml: line 2: bad")), "line 2: bad");
}

// Binary mode keeps line endings untouched for the byte comparison. A file that cannot be opened
// gives an empty string, which the caller must check.
std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(WidgetSchema, DocumentCarriesEveryTypeAndKind) {
  const Json doc = SchemaDocument();
  ASSERT_EQ(doc["widgetTypes"].size(), 17u);
  for (const WidgetTypeSpec& t : widgetTypes()) {
    // Types are matched by name, so their order is free here. Their properties are compared by
    // number only, not by content.
    const auto it = std::find_if(doc["widgetTypes"].begin(), doc["widgetTypes"].end(),
                                 [&](const Json& j) { return j["name"] == t.Name; });
    ASSERT_NE(it, doc["widgetTypes"].end()) << t.Name;
    EXPECT_EQ((*it)["needsSource"], t.NeedsSource);
    EXPECT_EQ((*it)["props"].size(), t.Props.size()) << t.Name;
  }
  ASSERT_EQ(doc["sourceKinds"].size(), 17u);
  // Kinds and properties are checked by position from here on. Inserting an entry ahead of
  // web.json, span or filter shifts these indexes.
  EXPECT_EQ(doc["sourceKinds"][14]["name"], "web.json");
  EXPECT_EQ(doc["sourceKinds"][14]["remote"], true);
  EXPECT_EQ(doc["sourceKinds"][14]["required"], Json::array({"url"}));
  const Json& id = doc["widgetBaseProps"][0];
  EXPECT_EQ(id["name"], "id");
  EXPECT_EQ(id["required"], true);
  EXPECT_EQ(id["pattern"], "^[a-z0-9-]{1,40}$");
  const Json& span = doc["widgetBaseProps"][3];
  EXPECT_EQ(span["min"], 1.0);
  EXPECT_EQ(span["max"], 24.0);
  const Json& filter = doc["sourceProps"][19];
  EXPECT_EQ(filter["name"], "filter");
  EXPECT_EQ(filter["maxItems"], 10);
  EXPECT_EQ(filter["props"][1]["enum"], Json::array({"=", "!=", "<", ">", "<=", ">=", "contains"}));
  // The range of google.sheets has its own record because it accepts A1 ranges such as
  // Sheet1!A1:D50, which the message table shows refused for google.calendar.
  EXPECT_EQ(doc["sheetsRangeProp"]["maxLen"], 100);
}

// The user interface keeps a copy of the schema; it must be the tables'.
TEST(WidgetSchema, CommittedCopyMatchesTheTables) {
  const std::string committed = slurp(ZZ_WIDGET_SCHEMA_JSON);
  // Stops with the path in the message when the copy is missing or empty, before a less helpful
  // comparison of the full text.
  ASSERT_FALSE(committed.empty()) << ZZ_WIDGET_SCHEMA_JSON;
  // The indent of 2 and the final newline repeat what zz-dashboard-schema prints. Changing either
  // in one place makes this fail even when the tables agree.
  EXPECT_EQ(committed, SchemaDocument().dump(2) + "\n")
      << "the UI's copy of the widget schema is out of date: run build/dev/bin/zz-dashboard-schema > "
         "frontend/src/lib/dashboard/widgetSchema.json";
}

}  // namespace
}  // namespace zz::dashboard
