/*
 * Holds EmitBlock to exact expected text, then parses what it wrote and compares values, since a
 * layout can look right and still read back as something else. Layout, the quoting of awkward
 * texts and refused input are covered in turn. One reading goes through Parse and ToJson, the
 * other through a Python process, so quoting is also held to YAML 1.1 rules, under which more
 * plain texts turn into numbers, booleans and dates. Running it needs /usr/bin/python3 with
 * PyYAML's C loader and a writable /tmp.
 */
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/yaml.h"

namespace zz::base::yaml {
namespace {

Json readBack(const std::string& text) {
  auto doc = Parse(text);
  EXPECT_TRUE(doc) << doc.error().Message() << "\n" << text;
  // EXPECT_TRUE does not end the function, so a failed parse must be caught here before the
  // document is dereferenced. A text holding no document also ends up as null.
  if (!doc || doc->root < 0) return nullptr;
  auto v = ToJson(*doc, doc->root);
  EXPECT_TRUE(v) << v.error().Message();
  return v ? *v : Json();
}

// The value PyYAML (YAML 1.1 rules, the C loader) reads from the text, as JSON.
Json readBackWithPyYAML(const std::string& text) {
  char path[] = "/tmp/zz-yaml-peer-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  close(fd);
  // The stream is a temporary destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(path, std::ios::binary) << text;
  // The shell sees the script in single quotes, so the script itself may use only double quotes.
  // default=repr turns values JSON lacks into strings: an unquoted 2024-03-05 arrives as
  // "datetime.date(2024, 3, 5)" and fails the comparison instead of stopping the script.
  const std::string cmd = std::string(
                              "/usr/bin/python3 -c 'import json,sys,yaml\n"
                              "d=yaml.load(open(sys.argv[1],encoding=\"utf-8\"),Loader=yaml.CSafeLoader)\n"
                              "print(json.dumps(d,ensure_ascii=True,default=repr))' ") +
                          path;
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << "PyYAML could not read:\n" << text;
  }
  unlink(path);
  // Exceptions are off, so output that is not JSON, including the empty output left when popen
  // fails, becomes a discarded value for the next line to report.
  auto j = Json::parse(out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << out;
  return j;
}

TEST(YamlBlock, LayoutOfARecord) {
  Json rec = Json::object();
  rec["title"] = "Health 2024-03-05";
  rec["date"] = "2024-03-05";
  rec["sources"] = Json::array({"google_health"});
  rec["metrics"] = Json::object({{"hrv_ms", 41.5}, {"steps", 8123.0}, {"tiny", 1e-5}, {"big", 1e6}});
  rec["empty"] = Json::object();
  rec["none"] = Json::array();
  // Indents add up here: the dash stands at column 4, the item's keys at 6, and the list under
  // "nested" four further in, at 10.
  rec["workouts"] = Json::array({Json::object({{"activity_type", "Run"}, {"duration_min", 30.0}}),
                                 Json::object({{"activity_type", "Walk"}, {"nested", Json::array({1, 2})}})});
  rec["grid"] = Json::array({Json::array({"a", "b"}), Json::array()});
  rec["note"] = "one\ntwo\n";
  rec["flag"] = true;
  rec["nothing"] = nullptr;
  auto out = EmitBlock(rec, {.indent = 4});
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(*out,
            "title: Health 2024-03-05\n"
            "date: \"2024-03-05\"\n"
            "sources:\n"
            "    - google_health\n"
            "metrics:\n"
            "    hrv_ms: 41.5\n"
            "    steps: 8123\n"
            "    tiny: 1e-05\n"
            "    big: 1e+06\n"
            "empty: {}\n"
            "none: []\n"
            "workouts:\n"
            "    - activity_type: Run\n"
            "      duration_min: 30\n"
            "    - activity_type: Walk\n"
            "      nested:\n"
            "          - 1\n"
            "          - 2\n"
            "grid:\n"
            "    - - a\n"
            "      - b\n"
            "    - []\n"
            "note: |\n"
            "    one\n"
            "    two\n"
            "flag: true\n"
            "nothing: null\n");
  Json back = readBack(*out);
  EXPECT_EQ(back["workouts"][1]["nested"], Json::array({1, 2}));
  EXPECT_EQ(back["note"], "one\ntwo\n");
  EXPECT_EQ(back["metrics"]["hrv_ms"], 41.5);

  auto sorted =
      EmitBlock(Json::object({{"b", 1}, {"a", Json::object({{"z", 1}, {"x", 2}})}}), {.indent = 2, .sortKeys = true});
  ASSERT_TRUE(sorted);
  EXPECT_EQ(*sorted, "a:\n  x: 2\n  z: 1\nb: 1\n");
}

TEST(YamlBlock, TextsReadBackUnchangedHereAndInPyYAML) {
  struct Case {
    std::string text;
    std::string written;  // the scalar as it stands after "key: "
  };
  // Under YAML 1.1 a plain 1:30 is a base-60 number, 90, hence the quotes. The block header
  // follows the line breaks at the end: "|-" for none, "|+" for more than one. A first line
  // starting with a blank is double-quoted, as its blank would count as indentation in a block.
  // The byte-order mark is a separate literal because the "b" of "bom" would otherwise extend the
  // hex escape.
  const std::vector<Case> cases = {
      {"plain text", "plain text"},
      {"google_health", "google_health"},
      {"a:b", "a:b"},
      {"x#y", "x#y"},
      {"it's", "it's"},
      {"1:30", "\"1:30\""},
      {"190:20:30", "\"190:20:30\""},
      {"yes", "\"yes\""},
      {"Off", "\"Off\""},
      {"y", "\"y\""},
      {"null", "\"null\""},
      {"~", "\"~\""},
      {"", "\"\""},
      {"12", "\"12\""},
      {"1_000", "\"1_000\""},
      {"0x1F", "\"0x1F\""},
      {".inf", "\".inf\""},
      {"1e3", "\"1e3\""},
      {"15m", "15m"},
      {"2h30m", "2h30m"},
      {"2024-03-05", "\"2024-03-05\""},
      {"2024-03-05T18:00:00Z", "\"2024-03-05T18:00:00Z\""},
      {"2024-03-05 18:00:00", "\"2024-03-05 18:00:00\""},
      {"- x", "'- x'"},
      {"-x", "'-x'"},
      {"a: b", "'a: b'"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"x #y", "'x #y'"},
      {"ends:", "'ends:'"},
      {"[list]", "'[list]'"},
      {"'quoted'", "'''quoted'''"},
      {"#tag", "'#tag'"},
      {"two\nlines", "|-\n    two\n    lines"},
      {"kept\n\n", "|+\n    kept\n\n"},
      {" lead\nline", "\" lead\\nline\""},
      {"\n \nx", "\"\\n \\nx\""},
      {"tab\there", "\"tab\\there\""},
      {"cr\r\nlf", "\"cr\\r\\nlf\""},
      {"line\xE2\x80\xA8sep", "\"line\\u2028sep\""},
      {"para\xE2\x80\xA9sep", "\"para\\u2029sep\""},
      {"next\xC2\x85line", "\"next\\x85line\""},
      {"\xEF\xBB\xBF"
       "bom",
       "\"\\uFEFFbom\""},
      {"zero\xE2\x80\x8Bwidth", "\"zero\\u200Bwidth\""},
      {"bell\x07", "\"bell\\x07\""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  Json all = Json::object();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.text);
    auto out = EmitBlock(Json::object({{"k", c.text}}), {.indent = 4});
    ASSERT_TRUE(out) << out.error().Message();
    std::string want = "k: " + c.written + "\n";
    // The "|+" case already ends with the line feed that closes the document, so adding another
    // would expect one blank line too many.
    if (c.written.back() == '\n') want = "k: " + c.written;
    EXPECT_EQ(*out, want);
    EXPECT_EQ(readBack(*out)["k"], c.text);
    all["k" + std::to_string(i)] = c.text;
    // The same text as a key and as a list item.
    auto asKey = EmitBlock(Json::object({{c.text, 1}}));
    ASSERT_TRUE(asKey);
    EXPECT_EQ(readBack(*asKey).begin().key(), c.text) << *asKey;
  }
  all["list"] = Json::array();
  for (const Case& c : cases) all["list"].push_back(c.text);
  // Gathering the cases in one document, each as a mapping value and as a list item, lets a single
  // Python process check them all.
  auto doc = EmitBlock(all, {.indent = 4});
  ASSERT_TRUE(doc);
  EXPECT_EQ(readBack(*doc), all);
  EXPECT_EQ(readBackWithPyYAML(*doc), all) << *doc;
}

TEST(YamlBlock, RefusesWhatItCannotWrite) {
  EXPECT_FALSE(EmitBlock(Json::object({{"k", "bad \xff byte"}})));
  // YAML allows an implicit key at most 1024 characters.
  EXPECT_FALSE(EmitBlock(Json::object({{std::string(1100, 'k'), 1}})));
  Json deep = 1;
  // Each pass wraps the value in one more list, giving 70 levels, past the 64 that Parse accepts
  // by default.
  for (int i = 0; i < 70; ++i) deep = Json::array({deep});
  EXPECT_FALSE(EmitBlock(deep));
}

}  // namespace
}  // namespace zz::base::yaml
