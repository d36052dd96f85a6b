/*
 * Checks the turning of note HTML into Markdown and the clean-up that follows it. Fixed cases go
 * through both HTMLToMarkdown and htmlToMarkdownByParser; a random generator then compares the two
 * on pages that have no written answer, with the parser's result as the reference. The remaining
 * tests cover nesting on both sides of the depth cap, and SanitizeMarkdown by itself. The tests
 * share no state, so they can run in any order.
 */
#include "internal/macnotes/markdown.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <iterator>
#include <random>
#include <string>

#include <fmt/format.h>

namespace zz::macnotes {
namespace {

// The expected texts fix some choices that are easy to break. White space inside emphasis is
// trimmed and blank emphasis vanishes, so nothing stands between the two marks in "*it***s**". A
// nested list stays on its parent's line, giving "- Two - A - B". Indentation goes from a
// checklist line but stays on a plain one.
TEST(HTMLToMarkdown, NotesHTML) {
  struct Case {
    const char* name;
    std::string html;
    std::string markdown;
  } cases[] = {
      {"one div per line, an empty div holding a br",
       "<div>Hello <b>World</b></div>\n<div><br></div>\n<div>Next</div>", "Hello **World**\n\nNext"},
      {"divs with no white space between", "<div>Hello <b>World</b></div><div><br></div><div>Next</div>",
       "Hello **World**\n\nNext"},
      {"a checked checkbox and a plain item",
       "<ul><li><input type=\"checkbox\" checked>Milk</li><li>Eggs</li></ul>", "- [x] Milk\n- Eggs"},
      {"checkbox attributes in any case",
       "<ul><li><INPUT TYPE=CheckBox>Open</li><li><input type=checkbox CHECKED=no>Done</li></ul><input type=text>",
       "- [ ] Open\n- [x] Done"},
      {"an ordered list, a nested list folded into its item",
       "<ol><li>One</li><li>Two<ul><li>A</li><li>B</li></ul></li>text dropped</ol>", "- One\n- Two - A - B"},
      {"links keep their text, images go", "<p>See <a href=\"https://x.example/\">the shop</a><img src=\"y.png\">.</p>",
       "See the shop."},
      {"a table gives its cells' content in order",
       "<table><tr><td>a</td><td><b>b</b></td></tr><tr><td>c</td></tr></table>", "a**b**c"},
      {"checklist marks at the start of a line",
       "<div>\u2610 Call Bob</div><div>\u2713 Done</div><div>\u2611 Paid</div><div>x</div><div>   - [X]Word</div>"
       "<div>   indented plain</div>",
       "- [ ] Call Bob\n- [x] Done\n- [x] Paid\nx\n- [x] Word\n   indented plain"},
      {"a leading fence is escaped", "<div>--- not front matter</div>", "\\--- not front matter"},
      {"a heading's white space collapses", "<h2>  Big \n  Title </h2><h6>six</h6><h3> </h3>",
       "## Big Title\n###### six"},
      {"head, scripts, styles and noscript say nothing",
       "<html><head><title>T</title><style>b{}</style></head><body><script>s()</script><noscript>n</noscript>"
       "<div>Body</div><!-- c --></body></html>",
       "Body"},
      {"emphasis trimmed, empty emphasis dropped", "<p><i> it </i><em> </em><strong>s</strong> <b></b></p>",
       "*it***s**"},
      {"an item outside a list, line breaks, a no-break space", "<li>loose</li>a<br>b&nbsp;c", "- loose\na\nb c"},
      {"paragraph-like blocks", "<article>a</article><section>b</section><p>c</p>", "a\nb\nc"},
      {"no markup at all", "plain *text* stays", "plain *text* stays"},
  };
  // Both entry points must give the written answer, so a change to one route alone shows up here
  // under the case's name.
  for (const Case& c : cases) {
    EXPECT_EQ(HTMLToMarkdown(c.html), c.markdown) << c.name;
    EXPECT_EQ(htmlToMarkdownByParser(c.html), c.markdown) << c.name;
  }
}

// The one-pass reading of simple markup and the parser's tree give the same
// text, on random pages of what Notes writes mixed with what it does not.
TEST(HTMLToMarkdown, TheSimplePathAgreesWithTheParser) {
  // The seed is fixed, so a build draws the same pages on each run and a failure can be repeated.
  std::mt19937 rng(121);
  const auto pick = [&](const auto& pool) { return pool[rng() % std::size(pool)]; };
  const std::string_view texts[] = {"Hello", " ", "a&amp;b", "&nbsp;", "x &lt; y &gt; z", "\u2610 todo", "- [X]done",
                                    "\n", "  ", "&#233;", "&#x1F600;", "5 < 6", "caf\u00e9", "--- fence", "&quot;q&apos;",
                                    "\t tab", "AT&T"};
  // Several of these leave a tag open or close one that was never opened. They can change how the
  // markup appended after them is read, so the comparison covers their effect on neighbours as
  // well as the fragments themselves.
  const std::string_view odd[] = {"<table><tr><td>t</td></tr></table>", "<p>a<div>x</div></p>", "<b>open", "</i>",
                                  "<li>stray</li>", "<h1>a<h2>x</h2></h1>", "&copy;", "<pre>\nx</pre>", "a\r\nb",
                                  "<a href=x><div><a>y</a></div></a>", "<ul>text<li>i</li></ul>", "&#128;", "\x01",
                                  "<select><option>o</select>", "<p><p>two</p>", "</br>", "<!-->", "<li>a<li>b"};
  // A std::function, because the lambda has to call itself by name. Depth falls by one at each
  // level, and at 0 inner() gives a plain text instead of more nodes, which ends the recursion.
  const std::function<std::string(int)> nodes = [&](int depth) {
    std::string s;
    const int n = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < n; ++k) {
      // One draw from 0 to 99 picks the kind of node by rising limits: below 30 is text, 30 to 39
      // a block, 40 to 54 an inline element, and so on up to 92 and over, which takes an odd
      // fragment.
      const unsigned r = rng() % 100;
      const auto inner = [&] { return depth > 0 ? nodes(depth - 1) : std::string(pick(texts)); };
      if (r < 30) {
        s += pick(texts);
      } else if (r < 40) {
        // The array is a temporary, but pick returns a copy of the pointer, and that points to a
        // string literal, so block stays valid after this statement.
        const char* block = pick(std::array{"div", "p", "blockquote", "section"});
        s += fmt::format("<{}>{}</{}>", block, inner(), block);
      } else if (r < 55) {
        const char* inl = pick(std::array{"b", "i", "em", "strong", "span", "u", "code", "font"});
        s += fmt::format("<{} class=\"c\">{}</{}>", inl, inner(), inl);
      } else if (r < 62) {
        const int h = 1 + static_cast<int>(rng() % 3);
        s += fmt::format("<h{}>{}</h{}>", h, inner(), h);
      } else if (r < 72) {
        const char* list = pick(std::array{"ul", "ol"});
        s += fmt::format("<{}>\n", list);
        // The limit is drawn again on each pass. The first item is certain as 0 is below any
        // limit, a second needs a draw of 1 or 2, a third a draw of 2, and a fourth cannot happen
        // because the limit is at most 3.
        for (int i = 0; i < 1 + static_cast<int>(rng() % 3); ++i) {
          s += pick(std::array{"<li>", "<li><input type=\"checkbox\" checked>", "<li><input type=checkbox>"}) +
               inner() + "</li>\n";
        }
        s += fmt::format("</{}>", list);
      } else if (r < 80) {
        s += pick(std::array{"<br>", "<br/>", "<img src=\"a.png\">", "<!-- note -->", "<wbr>", "<input type=\"text\">"});
      } else if (r < 86) {
        s += fmt::format("<a href=\"https://x.example/?a=1&amp;b=2\">{}</a>", inner());
      } else if (r < 92) {
        s += fmt::format("<div><br></div>{}", inner());
      } else {
        s += pick(odd);
      }
    }
    return s;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string html = nodes(3);
    // About a third of the pages get a full head and body, a third only a doctype, and the rest
    // stay bare fragments.
    switch (rng() % 3) {
      case 0: html = "<html><head><meta charset=\"utf-8\"><title>T</title><style>b{}</style></head><body>" + html + "</body></html>\n"; break;
      case 1: html = "<!DOCTYPE html>\n" + html; break;
      default: break;
    }
    // ASSERT stops at the first difference and prints the page that caused it, instead of going on
    // through the rest of the 3000.
    ASSERT_EQ(HTMLToMarkdown(html), htmlToMarkdownByParser(html)) << html;
  }
}

// The divs are never closed, so the depth equals their count: 400 is under the cap of 512 and
// converts to "x", 600 is over it. The long text comes back unchanged because it holds nothing
// that the Markdown clean-up alters.
TEST(HTMLToMarkdown, NestingPastTheCapIsCleanedAsMarkdown) {
  const auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<div>";
    return s + "x";
  };
  EXPECT_EQ(HTMLToMarkdown(nested(400)), "x");
  EXPECT_EQ(HTMLToMarkdown(nested(600)), nested(600));
  // A hostile text: the depth pass sees it before any tree is built.
  const std::string deep = nested(1000000);
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of five million
  // characters.
  EXPECT_TRUE(HTMLToMarkdown(deep) == deep);
}

// A line that already reads "- [ ] keep indent" keeps its two spaces, while "- [X]y" has to be
// rewritten and loses its tab. The case with a NUL passes its length, 3, since a plain literal
// would end at "a".
TEST(SanitizeMarkdown, Cases) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\n\n\nline1\n\n\n\nline2\n\n", "line1\n\nline2"},
      {"a\r\nb\rc\n\r\nd", "a\nb\nc\n\nd"},
      {std::string("a\0b", 3), "ab"},
      {"---\ntitle: x\n---", "\\---\ntitle: x\n---"},
      {"x\n  - [ ] keep indent", "x\n  - [ ] keep indent"},
      {"x\n\t- [X]y  \t", "x\n- [x] y"},
      {"x\n  \u2610   spaced  ", "x\n- [ ] spaced"},
      {"x\n    code stays indented  ", "x\n    code stays indented"},
      {"trailing   \nspaces\t\n \t \n", "trailing\nspaces"},
      {" \n\t\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeMarkdown(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zz::macnotes
