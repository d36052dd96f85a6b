/*
 * Reads whole texts through CSVReader and compares either the records or the exact error message.
 * readAll() calls Next() until it reports the end or an error, and both tables of cases run
 * through it.
 */
#include "base/csv.h"

#include <gtest/gtest.h>

namespace zz::base {
namespace {

using Records = std::vector<std::vector<std::string>>;

Result<Records> readAll(std::string_view text) {
  CSVReader r(text);
  Records out;
  while (true) {
    auto next = r.Next();
    if (!next) return next.error();
    // Two layers: a failed Result was handled above, while an empty optional inside a good one
    // marks the end.
    if (!*next) return out;
    out.push_back(std::move(**next));
  }
}

TEST(CSV, Records) {
  struct Case {
    const char* text;
    Records want;
  };
  const Case cases[] = {
      {"name,value\nx,3\n", {{"name", "value"}, {"x", "3"}}},
      {"a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"\n\na\n\r\n\nb\n", {{"a"}, {"b"}}},
      {" a , b ", {{" a ", " b "}}},
      {",,\n", {{"", "", ""}}},
      {"one\ntwo,three,four\n", {{"one"}, {"two", "three", "four"}}},
      {"\"q\"\"uote\",\"line\nbreak\",\"\"\n", {{"q\"uote", "line\nbreak", ""}}},
      {"\"crlf\r\ninside\"", {{"crlf\ninside"}}},
      {"a\rb,c", {{"a\rb", "c"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto got = readAll(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  const std::pair<const char*, const char*> errors[] = {
      {"a,b\nc\"d,e\n", "parse error on line 2, column 2: bare \" in non-quoted-field"},
      {"\"open,b\n", "record on line 1; parse error on line 2, column 1: extraneous or missing \" in quoted-field"},
      {"x\n\"two\nlines\"x\n",
       "record on line 2; parse error on line 3, column 7: extraneous or missing \" in quoted-field"},
  };
  for (const auto& [text, want] : errors) {
    auto got = readAll(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().Message(), want);
  }
}

}  // namespace
}  // namespace zz::base
