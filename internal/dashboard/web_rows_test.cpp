/*
 * Checks the row parsers for JSON, CSV, sheets and feeds, and the feed helpers for links, dates
 * and text length, against literal inputs. The parser results are mostly turned into JSON and
 * compared with an expected document, so a mismatch shows the whole row list. Tables of cases
 * drive the checks, and separate blocks build the larger inputs that reach the count, nesting and
 * length limits. The tests share no state and may run in any order.
 */
#include "internal/dashboard/web_rows.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace zz::dashboard {
namespace {

// Rows become a JSON array and a failure a JSON string, so one equality covers both outcomes and
// neither can pass for the other.
Json rowsOf(const Result<Rows>& r) { return r ? Json(*r) : Json("error: " + r.error().Message()); }

TEST(WebRows, JSON) {
  struct Case {
    const char* body;
    const char* path;
    const char* want;  // the rows as JSON, or "error: ..."
  };
  // The path walks object members only. In x.0 the value at x is an array, so the walk stops with
  // "is not an object"; data.missing stops inside an object and gives "not found" instead.
  const char* doc = R"({"data":{"items":[{"a":1},{"b":true}],"list":3},"x":[1]})";
  // Blanks around a path and empty segments between dots are dropped, so the first three cases
  // reach the same array. A number beyond a double's range, such as 1e400, stays as its text,
  // while 1e-400 becomes zero. Inside a nested array each element turns into text as written,
  // which is why 1.50 keeps its last digit and null becomes an empty string.
  const Case cases[] = {
      {doc, "data.items", R"([{"a":1.0},{"b":true}])"},
      {doc, "data..items", R"([{"a":1.0},{"b":true}])"},
      {doc, " data.items ", R"([{"a":1.0},{"b":true}])"},
      {doc, "data.items.x", R"("error: JSON path \"data.items.x\" is not an object")"},
      {doc, "data.missing", R"("error: JSON path \"data.missing\" not found")"},
      {doc, "x.0", R"("error: JSON path \"x.0\" is not an object")"},
      {doc, "data.list", R"([{"value":3.0}])"},
      {R"({"a b":1,"__proto__":2,"ok":3,"constructor":4})", "", R"([{"ok":3.0}])"},
      {R"({"n":12345678901234567890,"big":1e400,"tiny":1e-400,"neg":-0.5})", "",
       R"([{"n":1.2345678901234567e19,"big":"1e400","tiny":0.0,"neg":-0.5}])"},
      {R"([1e400, 2, "s", null, false, [1.50, "t", null, {"k":[2e0]}], {"o":{"p":1}}])", "",
       R"([{"value":"1e400"},{"value":2.0},{"value":"s"},{"value":null},{"value":false},
           {"value":["1.50","t","","{\"k\":[2e0]}"]},{"o":"{\"p\":1}"}])"},
      {R"("text")", "", R"([{"value":"text"}])"},
      {R"({"a":1,"a":2})", "", R"([{"a":2.0}])"},
      {R"({"d":{"x":1},"d":[5]})", "d", R"([{"value":5.0}])"},  // the later member replaces the earlier
      {R"({"d":{"x":1},"d":[5]})", "d.x", R"("error: JSON path \"d.x\" is not an object")"},
      {R"({"a":1} trailing {garbage)", "", R"([{"a":1.0}])"},
      {"[1,", "", nullptr},
      {"", "", nullptr},
  };
  for (const Case& c : cases) {
    const Json got = rowsOf(parseWebJSONRows(c.body, c.path));
    // A null expectation stands for a syntax error. Only the prefix is compared, since the rest of
    // the message is the JSON library's wording.
    if (!c.want) {
      ASSERT_TRUE(got.is_string()) << c.body;
      EXPECT_EQ(got.get<std::string>().rfind("error: invalid JSON response: ", 0), 0u) << got;
      continue;
    }
    EXPECT_EQ(got, Json::parse(c.want)) << c.body << " @ " << c.path;
  }

  std::string many = "[";
  for (int i = 0; i < 2500; ++i) many += (i ? "," : "") + std::to_string(i);
  many += "]";
  const auto capped = parseWebJSONRows(many, "");
  ASSERT_TRUE(capped);
  ASSERT_EQ(capped->size(), 2000u);
  // Elements 0 to 1999 are kept. The row holds the float 1999.0 and the expectation an integer,
  // which nlohmann compares by value.
  EXPECT_EQ(capped->back(), Json::parse(R"({"value":1999})"));

  // Nesting: 64 levels read, 65 refused before anything recurses.
  auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
  };
  // The depth check runs before a container is pushed: the 64th bracket finds 63 open and passes,
  // the 65th finds 64 and stops the parse.
  EXPECT_TRUE(parseWebJSONRows(nested(64), ""));
  const auto deep = parseWebJSONRows(nested(65), "");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Message(), "invalid JSON response: nesting deeper than 64 levels");
  EXPECT_FALSE(parseWebJSONRows(std::string(1 << 20, '['), ""));
}

TEST(WebRows, CSVAndSheets) {
  struct Case {
    const char* body;
    const char* want;
  };
  // A record with nothing but empty cells gives no row, yet an empty cell beside a filled one is
  // kept as an empty string. Cells past the header are ignored, and of two columns with the same
  // name the later one wins: a is first 1, then x.
  const Case cases[] = {
      {"name,value\nx,3\n", R"([{"name":"x","value":3.0}])"},
      {"name,value\n,,\nx,\n", R"([{"name":"x","value":""}])"},
      {"a,b\n1,2,3\n", R"([{"a":1.0,"b":2.0}])"},
      {"a,b\nNaN,Inf\n", R"([{"a":"NaN","b":"Inf"}])"},
      {" a ,bad name,a\n 1 ,2, x \n", R"([{"a":"x"}])"},
      {"only a header\n", "[]"},
      {"a\n\"x\"y\n", nullptr},
  };
  for (const Case& c : cases) {
    const auto got = parseWebCSVRows(c.body);
    // Here a null expectation means one exact message, position included.
    if (!c.want) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(),
                "invalid CSV: parse error on line 2, column 4: extraneous or missing \" in quoted-field");
      continue;
    }
    ASSERT_TRUE(got) << c.body << ": " << got.error().Message();
    EXPECT_EQ(Json(*got), Json::parse(c.want)) << c.body;
  }
  // 2,000 data lines are read and no more (a broken later line is never
  // reached); a record keeps its first 60 fields.
  std::string big = "n\n";
  for (int i = 0; i < 2100; ++i) big += std::to_string(i) + "\n";
  big += "\"broken\n";
  const auto lines = parseWebCSVRows(big);
  ASSERT_TRUE(lines);
  // Reading stops at 2,001 records, the header among them, so the rows hold 0 to 1999.
  EXPECT_EQ(lines->size(), 2000u);
  std::string wide, values;
  // The names must differ, because the row is an object and its size counts distinct keys.
  for (int i = 0; i < 70; ++i) wide += (i ? ",c" : "c") + std::to_string(i), values += (i ? ",v" : "v");
  const auto cut = parseWebCSVRows(wide + "\n" + values + "\n");
  ASSERT_TRUE(cut);
  EXPECT_EQ((*cut)[0].size(), 60u);

  EXPECT_TRUE(sheetRecordsToRows({{"title", "due"}}).empty());
  // A record shorter than the header leaves the missing key out of its row rather than setting it
  // empty.
  EXPECT_EQ(Json(sheetRecordsToRows({{"title", "n"}, {"Milk"}, {"", ""}})), Json::parse(R"([{"title":"Milk"}])"));
}

TEST(WebRows, Feeds) {
  const std::string rss = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:dc="http://purl.org/dc/elements/1.1/"><channel><title>Feed</title>
<item><title> One </title><link>https://news.example.com/1</link><pubDate>Tue, 10 Jun 2025 23:30:00 -0700</pubDate>
  <description><![CDATA[<p>First</p>]]></description></item>
<item><title>Two</title><link>javascript:alert(1)</link><dc:date>2025-06-09T08:00:00Z</dc:date></item>
<item><title>Three</title><link>http://news.example.com/3</link><pubDate>Mon, 9 Jun 2025 10:00:00 GMT</pubDate></item>
<item><title>Four</title><link>https://10.0.0.1/x</link><pubDate>Mon, 09 Jun 25 10:00:00 GMT</pubDate></item>
<item><title>Five</title><link>mailto:team@example.com</link><pubDate>2025-06-08</pubDate></item>
<item><title>Six</title><link>https://printer.local/</link></item>
</channel></rss>)";
  const auto rows = parseWebRSSRows(rss);
  ASSERT_TRUE(rows) << rows.error().Message();
  // An item whose link is refused keeps its row with an empty url. The first date stays 10 June
  // although it is already 11 June in UTC, and the two-digit year of the fourth matches no form,
  // so its text comes back unchanged.
  EXPECT_EQ(Json(*rows), Json::parse(R"([
      {"title":"One","url":"https://news.example.com/1","date":"2025-06-10","summary":"<p>First</p>"},
      {"title":"Two","url":"","date":"2025-06-09","summary":""},
      {"title":"Three","url":"","date":"2025-06-09","summary":""},
      {"title":"Four","url":"","date":"Mon, 09 Jun 25 10:00:00 GMT","summary":""},
      {"title":"Five","url":"mailto:team@example.com","date":"2025-06-08","summary":""},
      {"title":"Six","url":"","date":"","summary":""}])"));

  const std::string atom = R"(<feed xmlns="http://www.w3.org/2005/Atom"><title>A</title>
<entry><title>Alt</title><link rel="self" href="https://a.example.com/self"/>
  <link rel="alternate" href="https://a.example.com/post"/><updated>2025-06-01T10:00:00+02:00</updated>
  <content>  body  </content></entry>
<entry><title>Self</title><link rel="self" href="https://a.example.com/only"/><published>2025-05-31</published>
  <summary>short</summary></entry>
<entry><title>None</title></entry></feed>)";
  const auto entries = parseWebRSSRows(atom);
  ASSERT_TRUE(entries) << entries.error().Message();
  // The alternate link beats the self link before it; without an alternate the first link serves.
  // Missing published and summary fall back to updated and content.
  EXPECT_EQ(Json(*entries), Json::parse(R"([
      {"title":"Alt","url":"https://a.example.com/post","date":"2025-06-01","summary":"body"},
      {"title":"Self","url":"https://a.example.com/only","date":"2025-05-31","summary":"short"},
      {"title":"None","url":"","date":"","summary":""}])"));
  // An Atom feed without entries is a valid empty result, unlike an RSS channel without items,
  // which is refused below.
  EXPECT_EQ(Json(*parseWebRSSRows("<feed xmlns=\"http://www.w3.org/2005/Atom\"></feed>")), Json::array());

  const std::string laughs = R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY lol "lol">
<!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;"><!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;">]>
<rss><channel><item><title>&lol3;</title></item></channel></rss>)";
  const auto unexpanded = parseWebRSSRows(laughs);
  ASSERT_TRUE(unexpanded) << unexpanded.error().Message();
  // The reference stays literal because declarations in the DOCTYPE are not applied.
  EXPECT_EQ((*unexpanded)[0]["title"], "&lol3;");

  // The two ISO-8859-1 bodies fail at different checks: the first is not valid UTF-8, the second
  // is plain ASCII and is refused for its declared encoding.
  for (const std::string& bad : {
           std::string("<rss><channel></channel></rss>"),
           std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel><item><title>Caf\xE9</title>"
                       "</item></channel></rss>"),
           std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel><item><title>plain</title>"
                       "</item></channel></rss>"),
           std::string("<rss><channel><item>"),
           std::string("{\"not\":\"xml\"}"),
           std::string("<html><body>hi</body></html>"),
       }) {
    const auto got = parseWebRSSRows(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().Message(), "response is not a valid RSS or Atom feed");
  }

  const std::string longText(3000, 'x');
  const std::string capped = capFeedField("  " + longText + " ");
  EXPECT_EQ(base::RuneCount(capped), 2048u);
  // Each x is one byte, so byte offset 2047 is where the three-byte ellipsis starts.
  EXPECT_EQ(capped.substr(2047), "\xE2\x80\xA6");
  EXPECT_EQ(capFeedField(std::string(2048, 'y')), std::string(2048, 'y'));
}

TEST(WebRows, FeedLinksAndDates) {
  const std::pair<const char*, const char*> links[] = {
      {" https://news.example.com/a?b=1 ", "https://news.example.com/a?b=1"},
      {"mailto:a@example.com", "mailto:a@example.com"},
      {"HTTPS://news.example.com/", ""},
      {"http://news.example.com/", ""},
      {"javascript:alert(1)", ""},
      {"https://user@news.example.com/", ""},
      {"https://127.0.0.1/", ""},
      {"https://[::1]/", ""},
      {"https://8.8.8.8/", "https://8.8.8.8/"},
      {"https://localhost/", ""},
      {"https://a.localhost/", ""},
      {"https://host.local/", ""},
      {"https://example.com./", ""},
      {"https://0x7f.0.0.1/", ""},
      {"https://2130706433/", ""},
      {"https://10.example.com/", ""},
      {"https://news.example.com/with space", ""},
      {"", ""},
  };
  for (const auto& [in, want] : links) EXPECT_EQ(sanitizeFeedURL(in), want) << in;

  // The day is taken as written, with no shift to UTC: 01:00 at +1400 on 10 June is still 9 June
  // in UTC. Text that fits no form, or names an impossible day or hour, comes back unchanged. A
  // lone Z is refused after this layout because a zone name needs at least three capitals.
  const std::pair<const char*, const char*> dates[] = {
      {"Tue, 10 Jun 2025 23:59:00 -0700", "2025-06-10"},
      {"tue, 10 jun 2025 01:00:00 +1400", "2025-06-10"},
      {"Tue, 10 Jun 2025 23:59:00 PDT", "2025-06-10"},
      {"Tue, 10 Jun 2025 23:59:00.123 CEST", "2025-06-10"},
      {"Tue, 3 Jun 2025 08:00:00 +0000", "2025-06-03"},
      {"Tue, 3 Jun 2025 08:00:00 UTC", "2025-06-03"},
      {"Tue,  3 Jun 2025 8:00:00 GMT", "2025-06-03"},
      {"2025-06-10T23:59:00-07:00", "2025-06-10"},
      {"2025-06-10", "2025-06-10"},
      {"Tue, 10 Jun 25 23:59:00 -0700", "Tue, 10 Jun 25 23:59:00 -0700"},
      {"Tue, 31 Jun 2025 10:00:00 -0700", "Tue, 31 Jun 2025 10:00:00 -0700"},
      {"Tue, 10 Jun 2025 24:00:00 -0700", "Tue, 10 Jun 2025 24:00:00 -0700"},
      {"Xyz, 10 Jun 2025 10:00:00 -0700", "Xyz, 10 Jun 2025 10:00:00 -0700"},
      {"Tue, 10 Jun 2025 10:00:00 Z", "Tue, 10 Jun 2025 10:00:00 Z"},
      {"2025-02-30", "2025-02-30"},
      {"yesterday", "yesterday"},
  };
  for (const auto& [in, want] : dates) EXPECT_EQ(normalizeFeedDate(in), want) << in;
}

}  // namespace
}  // namespace zz::dashboard
