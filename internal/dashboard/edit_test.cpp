/*
 * Runs tables of single edits and compares each result with an exact text, an error message or the
 * region the edit was allowed to touch. A case carries the note, the edit as a function and, for
 * the region, a function that finds it in the note before the edit. runCases applies the edit and
 * hands the region to checkInvariant, which checks the bytes around it and queues re-encoded YAML
 * in a shared list. At the end of its table runCases has PyYAML compare the queued pairs and
 * empties the list.
 */
#include "internal/dashboard/edit.h"

#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/text.h"
#include "base/yaml.h"
#include "internal/dashboard/edit_test_support.h"
#include "internal/dashboard/parse.h"

namespace zz::dashboard {
namespace {

namespace yaml = base::yaml;
using testing::checkWithPyYAML;
using testing::yamlPair;

const std::string kFront =
    "---\ntitle: Week # the title\ntype: dashboard\ndashboard:\n  columns: 12\n  refresh: 5m\n---\n";

// `extra` goes in before the closing fence and so must end with a line break, or the fence would
// not stand on a line of its own.
std::string block(const std::string& id, const std::string& extra = "") {
  return "```widget\nid: " + id + "\ntype: text\nmarkdown: hi\n" + extra + "```\n";
}

// Joins the blocks with one empty line between them and none after the front matter. This holds
// for blocks that end with a line break; without it the separator would only end the line.
std::string note(const std::vector<std::string>& blocks, const std::string& front = kFront) {
  std::string out = front;
  for (std::size_t i = 0; i < blocks.size(); ++i) out += (i ? "\n" : "") + blocks[i];
  return out;
}

// Where an edit may write: the region of the note it rewrites.
struct region {
  // Byte offsets into the note before the edit, `end` exclusive; equal offsets mean a pure
  // insertion.
  std::size_t begin = 0, end = 0;
  bool yamlReencoded = false;        // the region is YAML written again
  std::vector<std::string> changed;  // the keys the edit sets, as dotted paths
};

// The body of widget `id` as the region, with the keys that may differ afterwards. `text` must
// parse, since the result is used unchecked; an unknown id marks the test as failed and gives an
// empty region at 0.
region bodyOf(const std::string& text, const std::string& id, std::vector<std::string> changed) {
  auto d = Parse(text);
  for (const Widget& w : (*d)->Widgets) {
    if (w.ID == id) return {w.bodyStart, w.bodyEnd, true, std::move(changed)};
  }
  ADD_FAILURE() << "no widget " << id;
  return {};
}

// Starts at 0 and so takes in a byte-order mark and both `---` lines. checkInvariant treats a
// re-encoded region beginning at 0 as the front matter, so a body region may not start there.
region frontOf(const std::string& text, std::vector<std::string> changed) {
  return {0, splitFront(text).bodyOffset, true, std::move(changed)};
}

std::vector<yamlPair>& pyyamlChecks() {
  static std::vector<yamlPair> all;
  return all;
}

std::string yamlOfRegion(std::string_view text, bool front) {
  if (front) return std::string(splitFront(text).front);
  return std::string(text);
}

// The invariant of every successful edit: the bytes before and after the
// region are the note's own, the result parses with the expected number of
// widgets, and a re-encoded region reads as the same values but for the
// changed keys.
void checkInvariant(const std::string& name, const std::string& in, const std::string& out, const region& r,
                    std::size_t widgets) {
  SCOPED_TRACE(name);
  // Both bounds are checked before `substr`, which throws for a start beyond the text. ASSERT
  // leaves only this function, so runCases goes on with its next case.
  ASSERT_LE(r.begin, r.end);
  ASSERT_LE(r.end, in.size());
  EXPECT_EQ(out.substr(0, std::min(out.size(), r.begin)), in.substr(0, r.begin)) << "prefix changed";
  const std::string tail = in.substr(r.end);
  // Without this the subtraction below would wrap around for a result shorter than the tail.
  ASSERT_GE(out.size(), tail.size());
  if (r.end < in.size() || r.begin == r.end) {
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << "suffix changed";
  }
  auto d = Parse(out);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ((*d)->Widgets.size(), widgets);
  if (!r.yamlReencoded) return;
  const bool front = r.begin == 0;
  std::string before = front ? yamlOfRegion(in, true) : in.substr(r.begin, r.end - r.begin);
  // The tail keeps its length, so the end of the new region is counted from the back of the
  // result. Adding the lines `span: 12` and `rows: 2` makes both the result and the region 17
  // bytes longer.
  std::string after = front ? yamlOfRegion(out, true) : out.substr(r.begin, out.size() - tail.size() - r.begin);
  pyyamlChecks().push_back({name, before, after, r.changed});
}

struct Case {
  using Edit = std::function<Result<std::string>(const std::string&)>;
  using Where = std::function<region(const std::string&)>;
  // A refused edit needs no argument after `err`; one checked by its region goes on to `r` and
  // `count`. An empty `w` means no exact text is compared, and a null `r` skips the invariant.
  Case(std::string n, std::string i, Edit e, std::string w = "", std::string err = "", Where r = nullptr,
       std::size_t count = 0)
      : name(std::move(n)),
        in(std::move(i)),
        edit(std::move(e)),
        want(std::move(w)),
        error(std::move(err)),
        where(std::move(r)),
        widgets(count) {}
  std::string name;
  std::string in;
  Edit edit;
  std::string want;   // the exact result, when given
  std::string error;  // the error, when the edit must fail
  Where where;        // the region the edit may rewrite, for the invariant
  std::size_t widgets = 0;
};

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = c.edit(c.in);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    if (!c.want.empty()) {
      EXPECT_EQ(*got, c.want);
    }
    // The region is found in the input, not the result, because its offsets have to fit the note
    // before the edit.
    if (c.where) checkInvariant(c.name, c.in, *got, c.where(c.in), c.widgets);
  }
  // One call covers the pairs of the whole table. The list outlives this test, so pairs left in it
  // would be compared again with the next table.
  checkWithPyYAML(pyyamlChecks());
  pyyamlChecks().clear();
}

TEST(DashboardEdits, ReorderAndLayout) {
  const std::string three = note({block("a"), block("b"), block("c")});
  const std::string stray = note({block("a"), "stray words\n", block("b")});
  const std::string code = note({block("a"), "```js\nlet x;\n```\n", block("b")});
  const std::string dup = note({block("x"), block("x")});
  auto reorder = [](std::vector<std::string> ids) { return [ids](const std::string& n) { return Reorder(n, ids); }; };
  auto layout = [](const char* id, int span, int rows) {
    return [=](const std::string& n) { return SetLayout(n, id, span, rows); };
  };
  // The source is indented by four blanks, with extra space before the comments. The expected text
  // has two blanks and one space there, `span` replaced where it stood and the missing `rows`
  // added at the end.
  const std::string commented = note(
      {"```widget\n# the main chart\nid: a   # its id\ntype: chart\nsource:\n    kind: vault.metrics   # series\n"
       "    metric: notes_modified_daily\n    # the last two weeks\n    range: 14d\nspan: 4\ntitle: 'Notes'\n```\n"});
  const std::string unclosedTilde = kFront + "~~~widget\nid: u\ntype: text\nmarkdown: hi\n";
  const std::string unclosedFour = kFront + "````widget\nid: a\ntype: text\nmarkdown: hi";
  // At four blanks the inner backticks are text; at two they would count as a fence and end the
  // block early. So this text keeps its four blanks where other YAML goes to two.
  const std::string markdownFence =
      note({"```widget\nid: t\ntype: text\nmarkdown: |\n    Some code:\n\n    ```js\n    let x = 1;\n    ```\n```\n"});
  // A quoted text whose later line, written at two blanks, would close the block.
  const std::string quotedFence = note({"```widget\nid: q\ntype: text\nmarkdown: \"Code\n    ```\n    done\"\n```\n"});
  // An unclosed block: its body and the fence the edit closes it with.
  auto toEnd = [](const std::string& n) {
    // The region runs to the end of the note, as the added fence lies beyond the old body. With
    // that fence in it the new text is more than YAML, so the YAML comparison is off.
    auto d = Parse(n);
    return region{(*d)->Widgets.front().bodyStart, n.size(), false, {}};
  };
  auto whole = [](const std::string& n) {
    auto d = Parse(n);
    return region{(*d)->Widgets.front().Start, (*d)->Widgets.back().End, false, {}};
  };
  // The cases also fix which check speaks: {a, a, b} has the right number of ids and fails on the
  // repetition, {a, b} fails on the number, and an unknown id is reported before loose text.
  const std::vector<Case> cases = {
      {"reorder in the present order", three, reorder({"a", "b", "c"}), three, "", whole, 3},
      {"reorder", three, reorder({"c", "a", "b"}), note({block("c"), block("a"), block("b")}), "", whole, 3},
      {"a repeated id", three, reorder({"a", "a", "b"}), "", "no widget with that id: \"a\" (each id once)"},
      {"two blocks share an id", dup, reorder({"x", "x"}), "", "no widget with that id: \"x\" (each id once)"},
      {"an unknown id", three, reorder({"a", "b", "z"}), "", "no widget with that id: \"z\" (each id once)"},
      {"too few ids", three, reorder({"a", "b"}), "", "reorder needs all 3 widget ids, got 2"},
      {"a stray line refuses a reorder", stray, reorder({"b", "a"}), "",
       "the note has text outside widget blocks (line 14: \"stray words\"); move it into a text widget or delete it "
       "in Source first"},
      {"a code block is loose text", code, layout("a", 3, 1), "",
       "the note has text outside widget blocks (line 14: \"```js\"); move it into a text widget or delete it in "
       "Source first"},
      {"an unknown id before loose text", stray, layout("zz", 3, 1), "", "no widget with that id: \"zz\""},
      {"a moved unclosed block is closed by its own fence",
       kFront + block("a") + "\n" + unclosedTilde.substr(kFront.size()), reorder({"u", "a"}),
       kFront + "~~~widget\nid: u\ntype: text\nmarkdown: hi\n~~~\n\n" + block("a"), "", whole, 2},
      {"a moved block without a final line break gains one",
       kFront + block("b") + "\n" + block("a").substr(0, block("a").size() - 1), reorder({"a", "b"}),
       kFront + block("a") + "\n" + block("b"), "", whole, 2},
      {"span beyond the columns", three, layout("b", 20, 2), "", "",
       [](const std::string& n) {
         // Span 20 is within the limit of 24 but above the 12 columns, so it is accepted and
         // capped. The exact text is checked after the table.
         return bodyOf(n, "b", {"span", "rows"});
       },
       3},
      {"span 25", three, layout("b", 25, 2), "", "invalid widget: span must be 1 to 24 and rows 1 to 12"},
      {"rows 13", three, layout("b", 2, 13), "", "invalid widget: span must be 1 to 24 and rows 1 to 12"},
      {"keys, order and comments survive", commented, layout("a", 6, 2),
       note({"```widget\n# the main chart\nid: a # its id\ntype: chart\nsource:\n  kind: vault.metrics # series\n"
             "  metric: notes_modified_daily\n  # the last two weeks\n  range: 14d\nspan: 6\ntitle: 'Notes'\nrows: "
             "2\n```\n"}),
       "",
       [](const std::string& n) {
         return bodyOf(n, "a", {"span", "rows"});
       },
       1},
      {"an unclosed tilde block", unclosedTilde, layout("u", 3, 1),
       kFront + "~~~widget\nid: u\ntype: text\nmarkdown: hi\nspan: 3\nrows: 1\n~~~\n", "", toEnd, 1},
      {"an unclosed four-backtick block", unclosedFour, layout("a", 3, 1),
       kFront + "````widget\nid: a\ntype: text\nmarkdown: hi\nspan: 3\nrows: 1\n````\n", "", toEnd, 1},
      {"markdown holding a code fence moves clear of the fence column", markdownFence, layout("t", 6, 1),
       note(
           {"```widget\nid: t\ntype: text\nmarkdown: |\n    Some code:\n\n    ```js\n    let x = 1;\n    ```\nspan: 6\n"
            "rows: 1\n```\n"}),
       "",
       [](const std::string& n) {
         return bodyOf(n, "t", {"span", "rows"});
       },
       1},
      {"a quoted text's later lines stay clear of the fence column", quotedFence, layout("q", 6, 1),
       note({"```widget\nid: q\ntype: text\nmarkdown: \"Code\n    ```\n    done\"\nspan: 6\nrows: 1\n```\n"}), "",
       [](const std::string& n) {
         return bodyOf(n, "q", {"span", "rows"});
       },
       1},
  };
  runCases(cases);
  // Span 20 on twelve columns writes twelve, span before rows.
  const auto set = SetLayout(three, "b", 20, 2);
  ASSERT_TRUE(set);
  EXPECT_NE(set->find("id: b\ntype: text\nmarkdown: hi\nspan: 12\nrows: 2\n```"), std::string::npos) << *set;
  auto refused = Reorder(stray, {"b", "a"});
  EXPECT_TRUE(refused.error().Is(ErrLooseText));
  EXPECT_TRUE(SetLayout(three, "zz", 1, 1).error().Is(ErrNoWidget));
}

TEST(DashboardEdits, UpsertRemoveAndSettings) {
  const std::string two = note({block("a"), block("b")});
  const std::string stray = note({block("a"), "stray words\n", block("b")});
  // Exactly at the limit of 40: replacing w39 adds no widget and passes, while a new id would make
  // 41 and is refused.
  std::vector<std::string> fortyBlocks;
  for (int i = 0; i < 40; ++i) fortyBlocks.push_back(block("w" + std::to_string(i)));
  const std::string forty = note(fortyBlocks);
  const std::string newBlock = "id: n\ntype: text\nmarkdown: new";
  auto upsert = [](std::string b, std::string anchor = "") {
    return [b, anchor](const std::string& n) { return UpsertWidgetAfter(n, b, anchor); };
  };
  // An empty region at the end makes the prefix check cover the whole note, so an append has to
  // keep all of its bytes.
  auto atEnd = [](const std::string& n) { return region{n.size(), n.size(), false, {}}; };
  // A body replaced by the caller's text, written as given.
  auto unencoded = [](const char* id) {
    return [id](const std::string& n) {
      region r = bodyOf(n, id, {});
      // The caller's text may change any key, so a comparison with the old values would fail for a
      // correct edit.
      r.yamlReencoded = false;
      return r;
    };
  };
  auto sized = [](std::size_t total) {  // a valid block of that many bytes
    const std::string head = "id: big\ntype: text\nmarkdown: hi\n# ";
    // The filler sits in a YAML comment and leaves the widget as it was. The head is 34 bytes, so
    // 65536 takes 65501 x's and the final line break. `total` must be at least 35, or the count
    // would wrap.
    return head + std::string(total - head.size() - 1, 'x') + "\n";
  };
  // Re-encoding turns the front matter's line ends to LF while the blocks keep CR LF, and a new
  // block comes in with LF, so mixed line ends are an expected result.
  const std::string crlf =
      "---\r\ntitle: W\r\ntype: dashboard\r\ndashboard:\r\n  refresh: 5m\r\n---\r\n"
      "```widget\r\nid: a\r\ntype: text\r\nmarkdown: hi\r\n```\r\n";
  // An appended block is set off by one empty line: a note ending in two line breaks gains none,
  // one ending in a single break gains one, and one without gains two. A fence at two blanks
  // inside a block is refused; at four it passes.
  const std::vector<Case> cases = {
      {"replace a body, the anchor ignored", two, upsert("id: b\ntype: text\nmarkdown: changed", "a"),
       note({block("a"), "```widget\nid: b\ntype: text\nmarkdown: changed\n```\n"}), "", unencoded("b"), 2},
      {"replace at forty blocks", forty, upsert("id: w39\ntype: text\nmarkdown: last"), "", "", unencoded("w39"), 40},
      {"a new id at forty blocks", forty, upsert(newBlock), "", "invalid widget: a dashboard holds at most 40 widgets"},
      {"append after two line breaks", two + "\n", upsert(newBlock), two + "\n```widget\n" + newBlock + "\n```\n", "",
       atEnd, 3},
      {"append after one line break", two, upsert(newBlock), two + "\n```widget\n" + newBlock + "\n```\n", "", atEnd,
       3},
      {"append after none", two.substr(0, two.size() - 1), upsert(newBlock),
       two.substr(0, two.size() - 1) + "\n\n```widget\n" + newBlock + "\n```\n", "", atEnd, 3},
      {"insert after the middle", note({block("a"), block("b")}), upsert(newBlock, "a"),
       note({block("a"), "```widget\n" + newBlock + "\n```\n", block("b")}), "",
       [](const std::string& n) {
         // The new block goes in right at the end of block a, bringing its own empty line; the one
         // already there then separates it from block b.
         auto d = Parse(n);
         return region{(*d)->Widgets[0].End, (*d)->Widgets[0].End, false, {}};
       },
       3},
      {"insert after a last block without a line break", two.substr(0, two.size() - 1), upsert(newBlock, "b"),
       two.substr(0, two.size() - 1) + "\n\n```widget\n" + newBlock + "\n```\n", "", atEnd, 3},
      {"an unknown anchor", two, upsert(newBlock, "zz"), "", "no widget with that id: \"zz\""},
      {"65,536 bytes pass", two, upsert(sized(65536)), "", "", atEnd, 3},
      {"65,537 bytes do not", two, upsert(sized(65537)), "", "invalid widget: widget block is too large"},
      {"three tildes inside", two, upsert("id: n\ntype: text\nmarkdown: |\n  ~~~\n"), "",
       "invalid widget: a widget block cannot contain a fence line"},
      {"a fence with a language inside", two, upsert("id: n\ntype: text\nmarkdown: |\n  ```js\n  x\n"), "",
       "invalid widget: a widget block cannot contain a fence line"},
      {"four blanks before the fence", two, upsert("id: n\ntype: text\nmarkdown: |\n    ```js\n    x\n    ```\n"), "",
       "", atEnd, 3},
      {"an invalid block", two, upsert("id: n\ntype: nope"), "", "invalid widget: unknown widget type \"nope\""},
      {"upsert beside loose text", stray, upsert(newBlock), "", "", atEnd, 3},
      {"remove takes one empty line", note({block("a"), "\n" + block("b")}),
       [](const std::string& n) { return RemoveWidget(n, "a"); }, kFront + "\n" + block("b"), "",
       [](const std::string& n) {
         // One byte more than the block, for the empty line that goes with it. Two stand between
         // the blocks here, and the second has to stay.
         auto d = Parse(n);
         return region{(*d)->Widgets[0].Start, (*d)->Widgets[0].End + 1, false, {}};
       },
       1},
      {"remove beside loose text", stray, [](const std::string& n) { return RemoveWidget(n, "b"); },
       note({block("a"), "stray words\n", ""}), "",
       [](const std::string& n) {
         // Block b ends the note, so there is no line after it to take; End + 1 would lie beyond
         // the text and fail the bounds check.
         auto d = Parse(n);
         return region{(*d)->Widgets[1].Start, n.size(), false, {}};
       },
       1},
      {"remove an unknown id", two, [](const std::string& n) { return RemoveWidget(n, "zz"); }, "",
       "no widget with that id: \"zz\""},
      {"CRLF: the front matter becomes LF, the body stays", crlf,
       [](const std::string& n) { return SetRefresh(n, "10m"); },
       "---\ntitle: W\ntype: dashboard\ndashboard:\n  refresh: 10m\n---\n```widget\r\nid: a\r\ntype: text\r\nmarkdown: "
       "hi\r\n```\r\n",
       "", [](const std::string& n) { return frontOf(n, {"dashboard.refresh"}); }, 1},
      {"CRLF: an appended block uses LF", crlf, upsert(newBlock), crlf + "\n```widget\n" + newBlock + "\n```\n", "",
       atEnd, 2},
  };
  runCases(cases);
  // An existing id keeps its place: only its body changes.
  const auto replaced = UpsertWidgetAfter(two, "id: a\ntype: text\nmarkdown: new", "b");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, note({"```widget\nid: a\ntype: text\nmarkdown: new\n```\n", block("b")}));
}

// Case and surrounding blanks do not matter: ` OFF ` removes the key and `1H` is stored as `1h`.
// The bound itself, 60s, passes; 59s and a bare 60 are refused with the same message.
TEST(DashboardEdits, Refresh) {
  const std::string base = note({block("a")});
  auto refresh = [](std::string v) { return [v](const std::string& n) { return SetRefresh(n, v); }; };
  // `dashboard.refresh` is named where the mapping already exists, so its other keys are compared
  // as well; `dashboard` as a whole where the edit creates it or replaces a null.
  auto front = [](std::vector<std::string> changed) {
    return [changed](const std::string& n) { return frontOf(n, changed); };
  };
  const std::string bare = "---\ntitle: W\ntype: dashboard\n---\n" + block("a");
  // An empty value reads as null and may become a mapping, unlike the plain text below, which the
  // edit must refuse rather than overwrite.
  const std::string nullSettings = "---\ntitle: W\ntype: dashboard\ndashboard:\n---\n" + block("a");
  const std::string scalarSettings = "---\ntitle: W\ntype: dashboard\ndashboard: weekly\n---\n" + block("a");
  const std::string flowSettings =
      "---\ntitle: W\ntype: dashboard\ndashboard: {columns: 6} # small\n---\n" + block("a");
  const std::string refused = "invalid widget: refresh must be off or a duration of at least 60s, such as 5m";
  const std::vector<Case> cases = {
      {"OFF removes it", base, refresh(" OFF "),
       "---\ntitle: Week # the title\ntype: dashboard\ndashboard:\n  columns: 12\n---\n" + block("a"), "",
       front({"dashboard.refresh"}), 1},
      {"empty removes it", base, refresh(""), "", "", front({"dashboard.refresh"}), 1},
      {"1H is stored as 1h", base, refresh("1H"),
       "---\ntitle: Week # the title\ntype: dashboard\ndashboard:\n  columns: 12\n  refresh: 1h\n---\n" + block("a"),
       "", front({"dashboard.refresh"}), 1},
      {"90s stays as written", base, refresh("90s"), "", "", front({"dashboard.refresh"}), 1},
      {"a byte-order mark stays first", "\xEF\xBB\xBF" + base, refresh("1H"),
       "\xEF\xBB\xBF---\ntitle: Week # the title\ntype: dashboard\ndashboard:\n  columns: 12\n  refresh: 1h\n---\n" +
           block("a"),
       "", front({"dashboard.refresh"}), 1},
      {"59s", base, refresh("59s"), "", refused},
      {"60 without a unit", base, refresh("60"), "", refused},
      {"60s", base, refresh("60s"), "", "", front({"dashboard.refresh"}), 1},
      {"off without settings leaves an empty mapping", bare, refresh("off"),
       "---\ntitle: W\ntype: dashboard\ndashboard: {}\n---\n" + block("a"), "", front({"dashboard"}), 1},
      {"null settings become the mapping", nullSettings, refresh("5m"),
       "---\ntitle: W\ntype: dashboard\ndashboard:\n  refresh: 5m\n---\n" + block("a"), "", front({"dashboard"}), 1},
      {"other settings refuse the edit", scalarSettings, refresh("5m"), "",
       "invalid widget: dashboard settings must be a mapping"},
      {"flow settings are written in block style", flowSettings, refresh("5m"),
       "---\ntitle: W\ntype: dashboard\ndashboard:\n  columns: 6 # small\n  refresh: 5m\n---\n" + block("a"), "",
       front({"dashboard.refresh"}), 1},
      {"not a dashboard", "plain note\n", refresh("5m"), "", "note is not a dashboard"},
      {"beside loose text", note({block("a"), "stray\n"}), refresh("10m"), "", "", front({"dashboard.refresh"}), 1},
  };
  runCases(cases);
  // This note lacks `type: dashboard`, yet the setting is written and the missing mapping created.
  // What the function does insist on is a front matter that is a mapping, as the next two checks
  // show.
  const auto set = setDashboardSetting("---\ntitle: x\n---\nbody\n", "scope", "day");
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, "---\ntitle: x\ndashboard:\n  scope: day\n---\nbody\n");
  EXPECT_EQ(setDashboardSetting("no front matter", "scope", "day").error().Message(), "note is not a dashboard");
  EXPECT_EQ(setDashboardSetting("---\n[1, 2]\n---\n", "scope", "day").error().Message(),
            "note is not a dashboard: frontmatter is not a YAML mapping");
}

// The edit writes only when a web source brings a new host. Where nothing is to be added the
// expected text is the input itself, so the exact comparison shows that no byte changed.
TEST(DashboardEdits, AllowHosts) {
  const std::string withHosts =
      "---\ntitle: W\ntype: dashboard\ndashboard:\n  allowHosts: [feed.example.com]\n---\n" + block("a");
  const std::string bare = "---\ntitle: W\ntype: dashboard\n---\n" + block("a");
  const std::string problems = "---\ntitle: W\ntype: dashboard\ndashboard:\n  zoom: 2\n---\n" + block("a");
  auto web = [](const char* url) { return std::string("id: n\ntype: list\nsource:\n  kind: web.rss\n  url: ") + url; };
  auto ensure = [](std::string b, EditOrigin o = EditOriginHumanUI) {
    return [b, o](const std::string& n) { return EnsureAllowHostsForYAML(n, b, o); };
  };
  const std::string scalarHosts =
      "---\ntitle: W\ntype: dashboard\ndashboard:\n  allowHosts: feed.example.com\n---\n" + block("a");
  auto front = [](const std::string& n) { return frontOf(n, {"dashboard"}); };
  // 443 is the default port of HTTPS, so feed.example.com:443 counts as the allowed
  // feed.example.com, and News.Example.com:443 is added as news.example.com; 8443 stays part of
  // the entry. A new host from another origin is refused, and a private address even from the
  // dashboard editor.
  const std::vector<Case> cases = {
      {"a vault source", withHosts, ensure("id: n\ntype: list\nsource:\n  kind: vault.notes"), withHosts},
      {"an undecodable block", withHosts, ensure("id: [unclosed"), withHosts},
      {"an allowed host", withHosts, ensure(web("https://feed.example.com:443/rss")), withHosts},
      {"settings with problems", problems, ensure(web("https://news.example.com/")), problems},
      {"port 443 adds the bare host", withHosts, ensure(web("https://News.Example.com:443/rss")),
       "---\ntitle: W\ntype: dashboard\ndashboard:\n  allowHosts:\n    - feed.example.com\n    - "
       "news.example.com\n---\n" +
           block("a"),
       "", front, 1},
      {"another port adds host:port", bare, ensure(web("https://news.example.com:8443/rss")),
       "---\ntitle: W\ntype: dashboard\ndashboard:\n  allowHosts:\n    - news.example.com:8443\n---\n" + block("a"), "",
       front, 1},
      {"another origin", withHosts, ensure(web("https://news.example.com/"), EditOrigin::kOther), "",
       "invalid widget: allowHosts auto-sync requires EditOriginHumanUI"},
      {"an allowHosts that is not a list is left alone", scalarHosts, ensure(web("https://news.example.com/")),
       scalarHosts},
      {"a private host", withHosts, ensure(web("https://10.0.0.1/")), "",
       "invalid widget: invalid or non-public HTTPS host in URL"},
  };
  runCases(cases);
}

}  // namespace
}  // namespace zz::dashboard
