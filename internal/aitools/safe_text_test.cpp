#include "internal/aitools/safe_text.h"

#include <gtest/gtest.h>

namespace zz::aitools {
namespace {

TEST(SafeText, ToolNames) {
  struct Case {
    std::string in, want;
  };
  // The cap is 64 characters before the ellipsis: exactly 64 pass unchanged, 70 become 64 plus the
  // ellipsis.
  const std::vector<Case> cases = {
      {"create_note", "create_note"},
      {"  \u200Bcreate\u202E_note\u00AD ", "create_note"},
      {"\x01\u200B\u2066\uFEFF", "(unnamed tool)"},
      {"", "(unnamed tool)"},
      {std::string(64, 'a'), std::string(64, 'a')},
      {std::string(70, 'a'), std::string(64, 'a') + "…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizeToolName(c.in), c.want) << c.in;
  }
  // Code points, not bytes.
  std::string accented;
  // Each "é" is two bytes in UTF-8, so a cap counted in bytes would keep only 32 of them.
  for (int i = 0; i < 70; ++i) accented += "é";
  std::string want;
  for (int i = 0; i < 64; ++i) want += "é";
  EXPECT_EQ(sanitizeToolName(accented), want + "…");
}

TEST(SafeText, PrintableLineEscapesEveryInvisibleCharacter) {
  EXPECT_EQ(printableLine("a\nb\tc"), "a\\u000Ab\\u0009c");
  EXPECT_EQ(printableLine("abc\u202Etxt.exe"), "abc\\u202Etxt.exe");
  EXPECT_EQ(printableLine("x\u2028y\u2029z\u200B"), "x\\u2028y\\u2029z\\u200B");
  EXPECT_EQ(printableLine("\U000E0041"), "\\uE0041");
  // A plain backslash is not doubled, so a backslash in the output does not prove that an escape
  // follows.
  EXPECT_EQ(printableLine("Grüße \\ %"), "Grüße \\ %");
  EXPECT_EQ(printableLine("a\xff"), "a\uFFFD");
}

TEST(SafeText, PrintableCodeKeepsOnlyLineFeedsAsLines) {
  struct Case {
    std::string in, want;
    int lines;
  };
  // The \x01 literal is split before "b" because a hex escape takes all hex digits after it and
  // would read \x01b as one character.
  const std::vector<Case> cases = {
      {"", "", 0},
      {"x", "x", 1},
      {"a\r\nb\r\n", "a\nb", 2},
      {"a\n\n \t\r\n\n", "a", 1},
      {"\tif x:\n\t\tpass", "    if x:\n        pass", 2},
      {"a\u200Bb", "a\\u200Bb", 1},
      {"a\x01"
       "b\x7f",
       "a\\u0001b\\u007F", 1},
      {"a\rb\u2028c\u2029d\u0085e", "a\\u000Db\\u2028c\\u2029d\\u0085e", 1},
      {"\u202Eabc", "\\u202Eabc", 1},
  };
  for (const auto& c : cases) {
    const std::string got = printableCode(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_EQ(printableLineCount(got), c.lines) << c.in;
  }
}

TEST(SafeText, CodeShowsEveryLineAnInterpreterSees) {
  // CR LF counts as one break, so the seven breaks here give eight lines.
  const std::string shown = printableCode(codeLineBreaksToLF("# c\rrun()\r\n// d\u2028x\u2029y\u0085z\x0Bw\x0Cv"));
  EXPECT_EQ(shown, "# c\nrun()\n// d\nx\ny\nz\nw\nv");
  EXPECT_EQ(printableLineCount(shown), 8);
}

}  // namespace
}  // namespace zz::aitools
