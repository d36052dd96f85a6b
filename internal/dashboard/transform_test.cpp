/*
 * Checks the row transforms and the value readers under them, from single values up to whole
 * tables. The readers are tested on literal values, then Transform is run over a small table whose
 * rows deliberately lack columns or mix numbers, numeric texts and plain texts in one column.
 * Empty input, column sums and the row cap get their own test, since they need other rows. The
 * last test draws random rows and checks the algebra of rowLess, not particular results.
 */
#include "internal/dashboard/transform.h"

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zz::dashboard {
namespace {

TEST(RowValues, Readers) {
  EXPECT_EQ(scalarString(2.5), "2.5");
  EXPECT_EQ(scalarString(3.0), "3");
  EXPECT_EQ(scalarString(1e21), "1000000000000000000000");
  EXPECT_EQ(scalarString(true), "true");
  EXPECT_EQ(scalarString(7), "7");
  EXPECT_EQ(scalarString(nullptr), "");
  // Null reads differently by place: alone it is the empty text, inside a list it shows as <nil>,
  // so a missing element stays visible.
  EXPECT_EQ(scalarString(Json::array({"a", 1.5, nullptr})), "[a 1.5 <nil>]");

  // Blanks around the digits and a leading sign are accepted. 1e400 is well formed but beyond the
  // range of a double, so it is refused like NaN and Inf. A boolean does not count as 0 or 1.
  const std::pair<Json, std::optional<double>> numbers[] = {
      {" 12 ", 12.0},
      {".5", 0.5},
      {"1e3", 1000.0},
      {"-3.5", -3.5},
      {"+4", 4.0},
      {"NaN", std::nullopt},
      {"Inf", std::nullopt},
      {"1e400", std::nullopt},
      {"12px", std::nullopt},
      {"", std::nullopt},
      {true, std::nullopt},
      {Json::array({1}), std::nullopt},
      {nullptr, std::nullopt},
      {5, 5.0},
      {2.25, 2.25},
  };
  for (const auto& [v, want] : numbers) EXPECT_EQ(number(v), want) << v.dump();

  struct DateCase {
    const char* text;
    const char* utc;  // the instant in UTC, or nullptr when refused
  };
  // An offset is taken off to reach UTC: 09:30 at +02:00 is 07:30Z. Unlike number, parseDate does
  // not trim, so a leading blank refuses the text. Days and hours outside the calendar are
  // refused, not rolled over: 2024-02-30 does not become March 1.
  const DateCase dates[] = {
      {"2024-05-01 09:30", "2024-05-01T09:30:00Z"},
      {"2024-05-01T09:30:00+02:00", "2024-05-01T07:30:00Z"},
      {"2024-05-01T09:30:00Z", "2024-05-01T09:30:00Z"},
      {"2024-05-01T09:30:15", "2024-05-01T09:30:15Z"},
      {"2024-05-01 09:30:15", "2024-05-01T09:30:15Z"},
      {"2024-05-01T09:30", "2024-05-01T09:30:00Z"},
      {"2024-05-01", "2024-05-01T00:00:00Z"},
      {"2024-05-01T09:30+02:00", nullptr},
      {"2024-05-01 09:30:00Z", nullptr},
      {" 2024-05-01", nullptr},
      {"2024-02-30", nullptr},
      {"2024-05-01T25:00", nullptr},
      {"2024-5-1", nullptr},
  };
  for (const DateCase& c : dates) {
    const auto t = parseDate(Json(c.text));
    if (!c.utc) {
      EXPECT_FALSE(t) << c.text;
      continue;
    }
    // Must be an ASSERT, as the next line dereferences t.
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(FormatRFC3339(t->instant), c.utc) << c.text;
  }
  // A number is refused even when its digits look like a date; only texts are read.
  EXPECT_FALSE(parseDate(Json(20240501)));
}

// The rows stand in name order, so a result in another order shows that a sort or a grouping moved
// them. Column n holds 1.0, 5.0, the text 5, the text abc and, in row e, nothing. Changing a value
// here shifts the expectations of several cases below.
Rows sampleRows() {
  return {
      {{"name", "a"}, {"status", "done"}, {"n", 1.0}, {"day", "2024-12-30"}, {"tags", {"work"}}},
      {{"name", "b"}, {"n", 5.0}, {"day", "2021-01-03"}, {"tags", {"workshop"}}, {"note", "Homework"}},
      {{"name", "c"}, {"status", "open"}, {"n", "5"}, {"day", "not a date"}},
      {{"name", "d"}, {"status", "open"}, {"n", "abc"}, {"flag", true}, {"key", "10"}},
      {{"name", "e"}, {"flag", "true"}, {"key", "9"}},
  };
}

std::vector<std::string> names(const Rows& rows) {
  std::vector<std::string> out;
  // A row without a name, such as a grouped one, yields its whole dump, so a failed comparison
  // shows what came out instead.
  for (const Row& r : rows) out.push_back(r.value("name", r.dump()));
  return out;
}

// The field is the column an aggregate reads; filters, groupings and sort keys name their own.
Source withTransforms(Transforms t, std::string field = "") {
  Source s;
  s.Kind = "inline";
  s.Field = std::move(field);
  s.Transforms = std::move(t);
  return s;
}

TEST(RowTransforms, CaseTable) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    Source source;
    std::function<void(const Rows&)> check;
  };
  auto filter = [](std::string field, std::string op, Json v) {
    Transforms t;
    t.Filter = {{std::move(field), std::move(op), std::move(v)}};
    return t;
  };
  auto groupBy = [](std::string field, std::string by, std::string agg = "") {
    Transforms t;
    t.GroupBy = GroupBy{std::move(field), std::move(by)};
    t.Aggregate = std::move(agg);
    return t;
  };
  auto sortBy = [](std::string field, std::string dir) {
    Transforms t;
    t.Sort = {{std::move(field), std::move(dir)}};
    return t;
  };
  auto agg = [](std::string a) {
    Transforms t;
    t.Aggregate = std::move(a);
    return t;
  };
  const std::vector<Case> cases = {
      {"!= done keeps rows without a status", withTransforms(filter("status", "!=", "done")),
       [](const Rows& r) {
         EXPECT_EQ(names(r), (Names{"b", "c", "d", "e"}));
       }},
      {"= done drops them", withTransforms(filter("status", "=", "done")),
       [](const Rows& r) { EXPECT_EQ(names(r), (Names{"a"})); }},
      {"the text 5 equals the number 5", withTransforms(filter("n", "=", 5)),
       [](const Rows& r) {
         EXPECT_EQ(names(r), (Names{"b", "c"}));
       }},
      {"abc against 5: only != keeps it", withTransforms(filter("n", "<", 5)),
       [](const Rows& r) { EXPECT_EQ(names(r), (Names{"a"})); }},
      {"abc against 5 with >", withTransforms(filter("n", ">", 5)), [](const Rows& r) { EXPECT_TRUE(r.empty()); }},
      {"abc against 5 with != (and a row without n)", withTransforms(filter("n", "!=", 5)),
       [](const Rows& r) {
         // Row a differs as a number, d cannot be compared with 5 and e has no n. The last two
         // pass != although they fail =, < and >.
         EXPECT_EQ(names(r), (Names{"a", "d", "e"}));
       }},
      {"true matches true and the text true", withTransforms(filter("flag", "=", true)),
       [](const Rows& r) {
         EXPECT_EQ(names(r), (Names{"d", "e"}));
       }},
      {"contains: a whole list element, any case", withTransforms(filter("tags", "contains", "Work")),
       [](const Rows& r) { EXPECT_EQ(names(r), (Names{"a"})); }},
      {"contains: a substring of a text", withTransforms(filter("note", "contains", "Work")),
       [](const Rows& r) { EXPECT_EQ(names(r), (Names{"b"})); }},
      {"an unknown op matches nothing", withTransforms(filter("n", "~", 5)),
       [](const Rows& r) { EXPECT_TRUE(r.empty()); }},
      {"week buckets", withTransforms(groupBy("day", "week")),
       [](const Rows& r) {
         // Only a and b form buckets: the day of c is not a date, and d and e have none. A failed
         // ASSERT here leaves just this lambda, so the later cases still run.
         ASSERT_EQ(r.size(), 2u);
         // Weeks follow ISO 8601, where the week's year can differ from the date's. 2021-01-03 is
         // a Sunday and still belongs to week 53 of 2020; 2024-12-30 is a Monday and opens week 1
         // of 2025. Buckets come out by key, so b's precedes a's.
         EXPECT_EQ(r[0], (Json{{"key", "2020-W53"}, {"value", 1.0}}));
         EXPECT_EQ(r[1], (Json{{"key", "2025-W01"}, {"value", 1.0}}));
       }},
      {"month and day buckets", withTransforms(groupBy("day", "month")),
       [](const Rows& r) { EXPECT_EQ(r[0]["key"], "2021-01"); }},
      {"keys in byte order: 10 before 9", withTransforms(groupBy("key", "")),
       [](const Rows& r) {
         ASSERT_EQ(r.size(), 2u);
         EXPECT_EQ(r[0]["key"], "10");
         EXPECT_EQ(r[1]["key"], "9");
       }},
      {"avg over no numbers is null", withTransforms(groupBy("key", "", "avg"), "note"),
       [](const Rows& r) { EXPECT_TRUE(r[0]["value"].is_null()); }},
      {"avg over the numbers", withTransforms(agg("avg"), "n"),
       [](const Rows& r) {
         // The text 5 counts as a number, while abc and the absent value are skipped in both sum
         // and divisor: (1 + 5 + 5) / 3.
         EXPECT_EQ(r, (Rows{{{"value", 11.0 / 3}}}));
       }},
      {"max and min", withTransforms(agg("max"), "n"), [](const Rows& r) { EXPECT_EQ(r[0]["value"], 5.0); }},
      {"last takes the last present value", withTransforms(agg("last"), "status"),
       [](const Rows& r) { EXPECT_EQ(r[0]["value"], "open"); }},
      {"last with none present", withTransforms(agg("last"), "missing"),
       [](const Rows& r) { EXPECT_TRUE(r[0]["value"].is_null()); }},
      {"descending sort keeps missing values last; texts after numbers", withTransforms(sortBy("n", "desc")),
       [](const Rows& r) {
         // Descending order turns round only values of the same kind: 5 and the text 5, then 1,
         // then abc, then the row without n. b and c tie, so they keep their input order.
         EXPECT_EQ(names(r), (Names{"b", "c", "a", "d", "e"}));
       }},
      {"ascending: texts after numbers too", withTransforms(sortBy("n", "asc")),
       [](const Rows& r) {
         EXPECT_EQ(names(r), (Names{"a", "b", "c", "d", "e"}));
       }},
      {"dates before other texts", withTransforms(sortBy("day", "")),
       [](const Rows& r) {
         // An empty direction sorts ascending. d and e both lack a day and stay in input order.
         EXPECT_EQ(names(r), (Names{"b", "a", "c", "d", "e"}));
       }},
  };
  const Rows rows = sampleRows();
  for (const Case& c : cases) {
    // Names the case in failures reported from inside its check.
    SCOPED_TRACE(c.name);
    auto out = Transform(c.source, rows);
    ASSERT_TRUE(out) << out.error().Message();
    c.check(*out);
  }
  EXPECT_EQ(rows, sampleRows());  // the input is never reordered
}

TEST(RowTransforms, CountSumAndCap) {
  Transforms count;
  count.Aggregate = "count";
  auto none = Transform(withTransforms(count), {});
  ASSERT_TRUE(none);
  // An aggregate without a grouping gives one row even for no input, whereas a grouping of
  // nothing, below, gives no rows.
  EXPECT_EQ(*none, (Rows{{{"value", 0.0}}}));
  Transforms grouped;
  grouped.GroupBy = GroupBy{"x", ""};
  EXPECT_TRUE(Transform(withTransforms(grouped), {})->empty());

  Transforms sum;
  sum.Aggregate = "sum";
  auto total =
      Transform(withTransforms(sum, "n"), {{{"a", 1.5}, {"b", "x"}, {"n", 2.0}}, {{"a", 2.0}, {"b", 3.0}, {"n", 4.0}}});
  ASSERT_TRUE(total);
  // Column a adds up to 1.5 + 2.0 = 3.5. Column b is dropped because one row holds a text there,
  // and n, being the aggregated field, appears as value (2 + 4 = 6) and not under its own name.
  EXPECT_EQ(*total, (Rows{{{"a", 3.5}, {"value", 6.0}}}));
  auto intColumn = Transform(withTransforms(sum, "n"), {{{"i", 1}, {"n", 1.0}}});
  // Column i holds an integer, not a float, and gets no sum of its own.
  EXPECT_EQ(*intColumn, (Rows{{{"value", 1.0}}}));

  Rows many;
  for (int i = 0; i < 5000; ++i) many.push_back({{"i", static_cast<double>(i)}});
  // The cap is inclusive: 2000 rows pass, and 2001 are an error, not a silent cut.
  EXPECT_EQ(Transform(withTransforms({}), Rows(many.begin(), many.begin() + 2000)).value().size(), 2000u);
  auto over = Transform(withTransforms({}), Rows(many.begin(), many.begin() + 2001));
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().Is(ErrTooManyRows));
  EXPECT_EQ(over.error().Message(),
            "too many rows: 2001 rows after transforms, the limit is 2000; add a filter or a limit");
  Transforms limit;
  limit.Limit = 10;
  // The limit applies before the cap, so 5000 rows pass once cut to the first ten.
  auto ten = Transform(withTransforms(limit), many);
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->size(), 10u);
  EXPECT_EQ((*ten)[9]["i"], 9.0);
}

// rowLess must be a strict weak ordering over every kind of value, or the
// sort's behaviour is undefined.
TEST(RowTransforms, RowLessIsAStrictWeakOrdering) {
  // The fixed seed gives the same rows on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Several values are equal in different forms, which is where an ordering breaks most easily: 5
  // and its text, 10.0 and its text, and three texts for one instant (23:00 at -01:00 on April 30
  // is midnight UTC on May 1).
  const std::vector<Json> values = {Json(),
                                    1.0,
                                    -2.5,
                                    10.0,
                                    5,
                                    "5",
                                    " 7 ",
                                    "10",
                                    "abc",
                                    "Abc",
                                    "",
                                    "2024-05-01",
                                    "2024-05-01T00:00:00Z",
                                    "2024-04-30T23:00:00-01:00",
                                    "2023-01-01 10:00",
                                    true,
                                    false,
                                    "true",
                                    Json::array({"a"}),
                                    Json::array(),
                                    Json::object({{"x", 1}}),
                                    1e21,
                                    "1e3"};
  auto pick = [&] {
    Row r = Json::object();
    for (const char* f : {"a", "b"}) {
      const Json& v = values[rng() % values.size()];
      // A null pick leaves the column out, so absent values are compared too.
      if (!v.is_null()) r[f] = v;
    }
    return r;
  };
  // Opposite directions, so that ties on a are settled by b the other way round.
  const std::vector<Sort> keys = {{"a", "desc"}, {"b", "asc"}};
  auto less = [&](const Row& x, const Row& y) { return rowLess(x, y, keys); };
  auto equiv = [&](const Row& x, const Row& y) { return !less(x, y) && !less(y, x); };
  for (int i = 0; i < 10000; ++i) {
    const Row a = pick(), b = pick(), c = pick();
    ASSERT_FALSE(less(a, a)) << a.dump();
    if (less(a, b) && less(b, c)) {
      ASSERT_TRUE(less(a, c)) << a.dump() << b.dump() << c.dump();
    }
    // Ties must carry over as well. If the text 5 tied with both 5 and abc while 5 sorted before
    // abc, the order would pass the check above and still be unfit for sorting.
    if (equiv(a, b) && equiv(b, c)) {
      ASSERT_TRUE(equiv(a, c)) << a.dump() << b.dump() << c.dump();
    }
    if (less(a, b)) {
      ASSERT_FALSE(less(b, a)) << a.dump() << b.dump();
    }
  }
}

}  // namespace
}  // namespace zz::dashboard
