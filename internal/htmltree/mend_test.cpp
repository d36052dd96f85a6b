#include "internal/htmltree/mend.h"

#include <gtest/gtest.h>

#include <random>

#include "internal/htmltree/parse.h"

namespace {

using namespace zz::htmltree;

// Elements open at the deepest point of a parsed tree.
std::size_t treeDepth(std::string_view html, bool cap) {
  auto parsed = ParseFragment(html, {cap});
  if (!parsed) return 0;
  std::size_t deepest = 0;
  std::vector<std::pair<NodeView, std::size_t>> stack{{parsed->root(), 0}};
  while (!stack.empty()) {
    auto [n, d] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, d);
    for (std::size_t i = 0; i < n.childCount(); ++i) {
      if (n.child(i).kind() == ParsedKind::kElement) stack.push_back({n.child(i), d + 1});
    }
  }
  return deepest;
}

std::size_t elementCount(std::string_view html) {
  auto parsed = ParseFragment(html);
  std::size_t count = 0;
  std::vector<NodeView> stack{parsed->root()};
  while (!stack.empty()) {
    NodeView n = stack.back();
    stack.pop_back();
    ++count;
    for (std::size_t i = 0; i < n.childCount(); ++i) stack.push_back(n.child(i));
  }
  return count;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Random tag soup of the shapes the tree builder treats apart.
std::string soup(std::mt19937& rng, int tags) {
  static const char* names[] = {"div",        "p",         "span",
                                "b",          "i",         "a",
                                "li",         "ul",        "ol",
                                "table",      "tr",        "td",
                                "th",         "tbody",     "thead",
                                "caption",    "colgroup",  "col",
                                "h1",         "h2",        "pre",
                                "em",         "font",      "code",
                                "blockquote", "section",   "select",
                                "option",     "optgroup",  "svg",
                                "math",       "path",      "foreignObject",
                                "mi",         "script",    "style",
                                "textarea",   "title",     "br",
                                "img",        "hr",        "dd",
                                "dt",         "dl",        "button",
                                "form",       "template",  "object",
                                "nobr",       "x-y",       "ruby",
                                "rt",         "center",    "nav",
                                "input",      "plaintext", "xmp",
                                "s",          "u",         "strong"};
  std::string out;
  for (int k = 0; k < tags; ++k) {
    const char* n = names[rng() % std::size(names)];
    switch (rng() % 10) {
      case 0:
      case 1:
      case 2: out += "</" + std::string(n) + ">"; break;
      case 3: out += "text "; break;
      case 4: out += "<" + std::string(n) + " class=c" + std::to_string(rng() % 4) + ">"; break;
      case 5: out += "<!-- c -->"; break;
      default: out += "<" + std::string(n) + ">"; break;
    }
    if (std::string_view(n) == "plaintext" && out.back() == '>' && out[out.size() - 2] != '/') out += "x";
  }
  return out;
}

TEST(Mend, LeavesTextUnderTheCapAsItIs) {
  const std::string cases[] = {
      "",
      "<p>a<p>b<ul><li>x<li>y</ul>",
      repeat("<div>", 512),
      repeat("<p>x", 5000),
      repeat("<li>x", 5000),
      repeat("<table><tr><td>x", 128),
      repeat("<tr><td>a<td>b", 3000),
      repeat("<option>o", 3000),
      repeat("<dt>a<dd>b", 3000),
      repeat("<b>x</b>", 3000),
      repeat("<b><p>x</b>y</p>", 2000),
      repeat("<h1>x<h2>y", 2000),
      "<script>" + repeat("<div>", 2000) + "</script>",
      "<textarea>" + repeat("<div>", 2000) + "</textarea>",
      "<!--" + repeat("<div>", 2000) + "-->",
      "<div title='" + repeat("<div>", 2000) + "'>x</div>",
      repeat("<div>a</div>", 5000),
      repeat("<form><div></form>", 200),
  };
  for (const std::string& c : cases) {
    NestingReport r = MendNesting(c);
    EXPECT_FALSE(r.mended) << c.substr(0, 80) << " deepest " << r.deepest;
    EXPECT_LE(r.deepest, kMaxOpenElements);
  }
}

TEST(Mend, CapsWhatWouldNestDeeper) {
  struct Case {
    std::string name, html;
    std::size_t treeDepth = kMaxOpenElements;  // the tree may nest deeper than the stack of open elements
  };
  const Case cases[] = {
      {"unclosed div", repeat("<div>", 5000) + "x"},
      {"span around div", repeat("<span><div></span>", 5000)},
      {"nested table", repeat("<table><tr><td>", 5000)},
      {"nested span", repeat("<span>", 5000)},
      {"unclosed formatting", repeat("<b>", 5000)},
      {"inside svg", "<svg>" + repeat("<g>", 5000) + "</svg>"},
      {"heading inside span", repeat("<h1><span>", 5000)},
      // A closed form leaves the stack but stays the parent of what it held.
      {"div inside form", repeat("<form><div></form>", 5000), 2 * kMaxOpenElements},
  };
  for (const Case& c : cases) {
    NestingReport r = MendNesting(c.html);
    EXPECT_TRUE(r.mended) << c.name;
    EXPECT_EQ(r.deepest, kMaxOpenElements) << c.name;
    const std::size_t depth = treeDepth(c.html, true);
    EXPECT_LE(depth, c.treeDepth) << c.name;
    EXPECT_GE(depth, kMaxOpenElements - 8) << c.name;
  }
  // The dropped tag's content stays in place.
  const std::string deep = repeat("<div>", 513) + "inner</div>after";
  auto mended = CapNesting(deep);
  ASSERT_TRUE(mended);
  EXPECT_EQ(*mended, repeat("<div>", 512) + "inner</div>after");
}

TEST(Mend, BoundsTheCopiesOfFormattingElements) {
  // Each "</div><div>x" makes a parser reopen every formatting element
  // left open: without a bound, a few bytes give hundreds of elements.
  std::string html = "<div>";
  for (int i = 0; i < 300; ++i) html += "<b a=" + std::to_string(i) + ">";
  html += repeat("</div><div>x", 4000);
  NestingReport r = MendNesting(html);
  ASSERT_TRUE(r.mended);
  EXPECT_GT(r.closed, 0u);
  EXPECT_LT(elementCount(html), 200000u);
  // A few copies, as real pages make them, stay.
  EXPECT_FALSE(MendNesting(repeat("<p><font face=x>a", 3000)).mended);
}

TEST(Mend, FollowsTheTreeBuilder) {
  // On random soup, the depth followed is never short of the parser's by
  // more than a few (a closed <form> stays in the tree), and nothing under
  // the cap changes. Where a parser's reading is in doubt (a select's
  // content, raw text inside foreign content) the depth followed is the
  // larger one.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const std::string html = soup(rng, 300);
    NestingReport r = MendNesting(html);
    EXPECT_FALSE(r.mended) << html;
    EXPECT_LE(treeDepth(html, false), r.deepest + 8) << html;
  }
}

}  // namespace
