/*
 * Table-driven tests that open a YAML text in an Editor, apply an optional edit and compare what
 * Emit writes with the expected text. One loop serves all rows: the text must open, the edit runs
 * on the open editor, and the output is checked as text or, where the row says so, as a refusal.
 * Edits reach nodes through int handles that the editor hands out and pairs through their position
 * in a mapping, so the order of calls within an edit matters.
 */
#include <functional>

#include <gtest/gtest.h>

#include "base/yaml.h"

namespace zz::base::yaml {
namespace {

struct Case {
  const char* name;
  std::string in;
  // Null in rows that only read and write back; the loop tests it first, because calling an empty
  // std::function throws.
  std::function<void(Editor&)> edit;
  std::string want;  // or "error: ..." for a refusal
  EmitOptions options{};
};

// The index is signed while removePair takes std::size_t, so the caller casts it; the key has to
// exist in the row's input.
int pairOf(const Editor& e, int mapping, const char* key) { return e.findPair(mapping, key); }

TEST(YAMLEditor, WritesTheDocumentAgain) {
  const Case cases[] = {
      {"comments, blank lines and styles stay; indentation becomes two",
       "# lead\na: 1 # trail a\n# before b\nb:\n    c: 'x'   # quoted\n    d: |\n      lit\n      more\n\n    # after "
       "d\n"
       "e: [1, 2,\n      3]\nf: \"multi\n        line\"\ng: plain\n        cont\n# end\n",
       nullptr,
       "# lead\na: 1 # trail a\n# before b\nb:\n  c: 'x' # quoted\n  d: |\n    lit\n    more\n\n# after d\n"
       "e: [1, 2,\n  3]\nf: \"multi\n  line\"\ng: plain\n  cont\n# end\n"},
      {"block scalars keep chomping, folding and leading blanks",
       "k: |+\n    keep\n\n\nf: >-\n    fold\n    ed\nz: |4\n        indented\n      x\n", nullptr,
       "k: |+\n  keep\n\n\nf: >-\n  fold\n  ed\nz: |2\n      indented\n    x\n"},
      {"sequences, tags, anchors and aliases",
       "s:\n- a\n- b: 1\n  c: 2\n-   - x\n    - y\nt: &an !!str v\nu: *an\nw:\nv: # c\n  - 1\n", nullptr,
       "s:\n  - a\n  - b: 1\n    c: 2\n  - - x\n    - y\nt: &an !!str v\nu: *an\nw:\nv: # c\n  - 1\n"},
      {"CR LF becomes LF", "a: 1\r\nb:\r\n  - x # c\r\n", nullptr, "a: 1\nb:\n  - x # c\n"},
      {"a changed flow mapping is written in block style", "m: {a: 1, b: [x]} # fm\nn: 2\n",
       [](Editor& e) { e.appendPair(e.valueOf(e.root(), 0), "c", NewValue::String("5m")); },
       "m:\n  a: 1\n  b: [x] # fm\n  c: 5m\nn: 2\n"},
      {"new texts are quoted only where plain would read otherwise", "a: 1\n",
       [](Editor& e) {
         // Keys are numbered from the current pair count: the mapping starts with one pair, so "6"
         // goes under k1 and "plain", the eleventh text, under k11.
         for (const char* t : {"6", "on", "1:30", "2024-05-01", "5m", "a: b", "", "#x", "true", "1e3", "plain"}) {
           e.appendPair(e.root(), std::string("k") + std::to_string(e.pairCount(e.root())), NewValue::String(t));
         }
       },
       "a: 1\nk1: \"6\"\nk2: \"on\"\nk3: \"1:30\"\nk4: \"2024-05-01\"\nk5: 5m\nk6: \"a: b\"\nk7: \"\"\nk8: \"#x\"\n"
       "k9: \"true\"\nk10: \"1e3\"\nk11: plain\n"},
      {"a replaced value drops its comment and keeps its anchor", "a: &x 1 # one\nb: *x\n",
       [](Editor& e) { e.setValue(e.root(), 0, NewValue::Int(2)); }, "a: &x 2\nb: *x\n"},
      {"a replaced value can keep the comment on its line", "a: [x, y] # tags\nb: 1 # one\nc: # block\n  - q\n",
       [](Editor& e) {
         // The call returns the new sequence's handle, which appendItem needs. With an item in it
         // the sequence goes below its key, and "# tags" stays on the key's line.
         e.appendItem(e.setValueKeepingComment(e.root(), 0, NewValue::Sequence()), NewValue::String("z"));
         e.setValueKeepingComment(e.root(), 1, NewValue::Int(2));
         e.setValueKeepingComment(e.root(), 2, NewValue::String("s"));
       },
       "a: # tags\n  - z\nb: 2 # one\nc: s # block\n"},
      {"a removed pair takes its comments", "a: 1\n# about b\nb: 2 # two\nc: 3\n",
       [](Editor& e) { e.removePair(e.root(), static_cast<std::size_t>(pairOf(e, e.root(), "b"))); }, "a: 1\nc: 3\n"},
      {"new collections", "a: 1\nd:\n",
       [](Editor& e) {
         // Each call gives the handle the next one fills: the mapping under d, then hosts inside
         // it. The pair "empty" gets no children and is therefore written as {}.
         const int m = e.setValue(e.root(), 1, NewValue::Mapping());
         const int s = e.appendPair(m, "hosts", NewValue::Sequence());
         e.appendItem(s, NewValue::String("feed.test"));
         e.appendPair(e.root(), "empty", NewValue::Mapping());
       },
       "a: 1\nd:\n  hosts:\n    - feed.test\nempty: {}\n"},
      {"every pair removed leaves an empty mapping", "d:\n  a: 1 # x\n",
       [](Editor& e) { e.removePair(e.valueOf(e.root(), 0), 0); }, "d: {}\n"},
      {"block scalars can be kept off the first columns", "m: |\n  ```js\n  x\n  ```\nn:\n  o: |\n    y\n", nullptr,
       "m: |\n    ```js\n    x\n    ```\nn:\n  o: |\n    y\n", EmitOptions{4}},
      {"an explicit key cannot be written", "? a\n: 1\n", nullptr,
       "error: yaml: an explicit key cannot be written again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = Editor::Open(c.in);
    // A failed ASSERT leaves the whole test, so later rows do not run.
    ASSERT_TRUE(e) << e.error().Message();
    if (c.edit) c.edit(*e);
    const auto out = e->Emit(c.options);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (c.want.rfind("error: ", 0) == 0) {
      ASSERT_FALSE(out) << *out;
      EXPECT_EQ("error: " + out.error().Message(), c.want);
      continue;
    }
    ASSERT_TRUE(out) << out.error().Message();
    EXPECT_EQ(*out, c.want);
  }
}

}  // namespace
}  // namespace zz::base::yaml
