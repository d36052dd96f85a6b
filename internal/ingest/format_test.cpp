#include "internal/ingest/format.h"

#include <gtest/gtest.h>

namespace zz::ingest {
namespace {

TEST(FormatRemark, QuotesEachLineAndDropsWhatCannotStandOnOne) {
  const struct {
    std::string remark, block;
  } cases[] = {
      {"Note\n\nsecond", "> Note\n>\n> second"},
      {"  \r\n one\r\ntwo  \r\n", "> one\n> two"},
      // A line is cleaned but not trimmed: a tab becomes a space, a bidi
      // override and a bell go; a line of only spaces is blank.
      {"a\tb\u202e\a\n   \nlast", "> a b\n>\n> last"},
      {"x\n  indented", "> x\n>   indented"},
      // A lone CR is no line break: it becomes a space inside the line.
      {"a\rb", "> a b"},
      {"", ""},
      {" \r\n\t\n ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRemark(c.remark), c.block) << c.remark;
}

}  // namespace
}  // namespace zz::ingest
