/*
 * Checks the content hash against known SHA-256 digests and runs SetChecklistItem over a table of
 * ticks, unticks and refusals. Each refusal must carry ErrNoteChanged as well as its exact
 * message.
 */
#include "internal/dashboard/tick.h"

#include <gtest/gtest.h>

namespace zz::dashboard {
namespace {

TEST(ContentHash, IsBareLowercaseSha256) {
  EXPECT_EQ(ContentHash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ContentHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SetChecklistItem, Table) {
  // One call and its outcome; `name` is printed when the case fails.
  struct Case {
    const char* name;
    std::string body;
    int line;
    std::string expected;
    bool done;
    std::string want;  // the new body, or the error's text after "ERR "
  };
  const std::string stale = "ERR the note changed since the dashboard loaded; refresh and try again";
  const Case cases[] = {
      {"tick", "a\n- [ ] milk\nb", 2, "- [ ] milk", true, "a\n- [x] milk\nb"},
      {"untick", "- [x] milk", 1, "- [x] milk", false, "- [ ] milk"},
      {"ticked stays", "- [x] milk", 1, "- [x] milk", true, "- [x] milk"},
      {"open stays", "- [ ] milk", 1, "- [ ] milk", false, "- [ ] milk"},
      {"capital X unticks", "* [X] a", 1, "* [X] a", false, "* [ ] a"},
      {"ticks lower case", "* [ ] a", 1, "* [ ] a", true, "* [x] a"},
      {"numbered with )", "1) [ ] a", 1, "1) [ ] a", true, "1) [x] a"},
      {"indented, spaces after box", "   12.  [ ]    a  ", 1, "   12.  [ ]    a  ", true, "   12.  [x]    a  "},
      {"carriage return kept", "- [ ] a\r\nb\r\n", 1, "- [ ] a", true, "- [x] a\r\nb\r\n"},
      {"no space after bullet", "-[ ] a", 1, "-[ ] a", true,
       "ERR " + stale.substr(4) + ": line 1 is not a checklist item"},
      {"empty box", "- [] a", 1, "- [] a", true, "ERR " + stale.substr(4) + ": line 1 is not a checklist item"},
      {"line 0", "- [ ] a", 0, "- [ ] a", true, "ERR " + stale.substr(4) + ": line 0 is out of range"},
      {"negative line", "- [ ] a", -1, "- [ ] a", true, "ERR " + stale.substr(4) + ": line -1 is out of range"},
      {"past the end", "- [ ] a\n", 3, "", true, "ERR " + stale.substr(4) + ": line 3 is out of range"},
      {"empty last line", "- [ ] a\n", 2, "", true, "ERR " + stale.substr(4) + ": line 2 is not a checklist item"},
      {"empty last line, other text", "- [ ] a\n", 2, "x", true, stale},
      {"text differs", "- [ ] milk", 1, "- [ ] eggs", true, stale},
  };
  for (const Case& c : cases) {
    auto got = SetChecklistItem(c.body, c.line, c.expected, c.done);
    // The prefix decides whether the case expects an error or a new body.
    if (c.want.rfind("ERR ", 0) == 0) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.want.substr(4)) << c.name;
      EXPECT_TRUE(got.error().Is(ErrNoteChanged)) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace zz::dashboard
