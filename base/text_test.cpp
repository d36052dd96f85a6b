/*
 * Checks the text helpers against literal byte strings. Two tests loop over tables of input and
 * expected output, and the other two call the functions directly. Non-ASCII text is spelled as
 * byte escapes, and a literal is split where a following letter would be read as another hex
 * digit.
 */
#include "base/text.h"

#include <gtest/gtest.h>

TEST(Text, QuoteMatchesGo) {
  struct Case {
    std::string in, out;
  };
  // The NUL case gives its length because a plain literal would end at the NUL. Expected texts are
  // raw strings where a backslash escape is wanted, and ordinary ones where the character itself
  // is kept.
  std::vector<Case> cases = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a \"b\" \\c", R"("a \"b\" \\c")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xC3\xA9 \xE2\x9C\x93", "\"caf\xC3\xA9 \xE2\x9C\x93\""},  // printable kept
      {"bad\xff", R"("bad\xff")"},
      {"\xC2\xA0", R"("\u00a0")"},                   // no-break space is not printable
      {"\xE2\x80\xAE", R"("\u202e")"},               // bidi override
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},       // language tag
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // emoji kept
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},          // U+FFFD itself is printable
  };
  for (const auto& c : cases) EXPECT_EQ(zz::Quote(c.in), c.out) << c.out;
}

TEST(Text, RunesAndCases) {
  using namespace zz::base;
  EXPECT_EQ(RuneCount("h\xC3\xA9llo"), 5u);
  EXPECT_EQ(UTF16Length("h\xC3\xA9\xF0\x9F\x98\x80\xff"), 5u);  // h, é, one emoji as 2, a bad byte
  EXPECT_EQ(TruncateRunes("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(TruncateRunes("ab", 10), "ab");
  // Byte 2 is inside "é": the cut moves back before it.
  EXPECT_EQ(TruncateBytes("h\xC3\xA9llo", 2), "h");
  EXPECT_EQ(TruncateBytes("h\xC3\xA9llo", 3), "h\xC3\xA9");
  EXPECT_EQ(TruncateBytes("ab", 10), "ab");
  EXPECT_EQ(ToValidUTF8("a\xffz"), "a\xEF\xBF\xBDz");
  EXPECT_TRUE(ValidUTF8("\xE2\x9C\x93"));
  // A three-byte sequence cut after two bytes is invalid.
  EXPECT_FALSE(ValidUTF8("\xE2\x9C"));
  EXPECT_EQ(ToLower("\xC3\x89t\xC3\xA9 ABC"), "\xC3\xA9t\xC3\xA9 abc");
  // The capital É is left alone, since only A to Z change.
  EXPECT_EQ(AsciiLower("\xC3\x89X"), "\xC3\x89x");
  EXPECT_TRUE(
      EqualFold("Stra\xC3\x9F"
                "e",
                "STRA\xC3\x9F"
                "E"));
  EXPECT_EQ(TrimSpace("\xC2\xA0 \tx y\n\xE3\x80\x80"), "x y");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(CollapseSpace("\n  Read \t more\xC2\xA0\xC2\xA0"
                          "books \n"),
            "Read more books");
  EXPECT_EQ(CollapseSpace(" \t\n"), "");
  EXPECT_TRUE(IsControlOrFormat(0x202E));
  EXPECT_TRUE(IsControlOrFormat(0x2028));
  EXPECT_FALSE(IsControlOrFormat('a'));
}

TEST(Text, StripControlCharsKeepsOneLine) {
  struct Case {
    std::string in, out;
  };
  // The length 8 takes in the literal's closing NUL, which is removed like the other controls. In
  // the "bad" case the lone lead byte C3 at the end gets its own U+FFFD.
  const Case cases[] = {
      {"a\nb\r\nc\td", "a b  c d"},
      {std::string("n\0u\x01l\x1f\x7f", 8), "nul"},
      {"c1\xC2\x85\xC2\x9F.", "c1."},                      // U+0085, U+009F
      {"soft\xC2\xADhy zw\xE2\x80\x8Bsp", "softhy zwsp"},  // U+00AD, U+200B
      {"\xE2\x80\xAE"
       "evil\xE2\x80\xAC \xE2\x81\xA6iso\xE2\x81\xA9",
       "evil iso"},                                  // overrides, isolates
      {"bom\xEF\xBB\xBF wj\xE2\x81\xA0", "bom wj"},  // U+FEFF, U+2060
      {"l\xE2\x80\xA8p\xE2\x80\xA9", "lp"},          // U+2028, U+2029
      {"bad\xff\xC3", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xE6\x97\xA5",
       "caf\xC3\xA9 \xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xE6\x97\xA5"},
      {"\xC2\xA0nbsp\xE3\x80\x80", "\xC2\xA0nbsp\xE3\x80\x80"},  // white space that is no control stays
  };
  // Quoting the input makes its control characters visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(zz::base::stripControlChars(c.in), c.out) << zz::Quote(c.in);
}

TEST(Text, EscapesHTMLForAParserToReadBack) {
  using zz::base::EscapeHTML;
  // EscapeHTML leaves the carriage return raw, while AppendEscapedHTMLText below writes a
  // reference for it.
  EXPECT_EQ(EscapeHTML("<a href=\"x\">'&'\r</a>"), "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;\r&lt;/a&gt;");
  std::string out;
  // U+0081, U+FDD0 and U+FFFE become references, while tab, line feed, form feed and é pass
  // through.
  zz::base::AppendEscapedHTMLText(out, "a\r\x08\t\n\x0c\x7f\xC2\x81\xEF\xB7\x90\xEF\xBF\xBE\xC3\xA9<");
  EXPECT_EQ(out, "a&#13;&#8;\t\n\x0c&#127;&#129;&#64976;&#65534;\xC3\xA9&lt;");
}
