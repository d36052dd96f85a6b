/*
 * Checks the sanitizer in two ways: by exact expected text for chosen inputs, and by properties
 * for inputs with no written answer. expectWithinAllowList reparses an output and walks its tree
 * against a list of permitted elements and attributes, while expectFixedPoint compares the node
 * result, the text result and a second pass. The small tables, the hostile rows, the corpus pages
 * and the randomly damaged pages feed these two helpers. The URL table instead calls the address
 * and class functions directly. Inputs come from test data files, so the larger tests first assert
 * how many they got.
 */
#include "internal/clipper/sanitize.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "base/digest.h"
#include "base/fs.h"
#include "base/json.h"
#include "internal/clipper/testdata/corpus.h"
#include "internal/htmltree/serialize.h"

namespace {

using namespace zz::clipper;
using namespace zz::clipper::testing;
using zz::htmltree::Node;
using zz::htmltree::NodeKind;
namespace fs = std::filesystem;

// html holds raw bytes that need not be UTF-8, and want is the exact output with data images
// refused. name only labels failures.
struct Hostile {
  std::string name, html, want;
};

// A row gives its input as "base64" or as "html", and base64 wins if both are there. JSON strings
// hold Unicode text, so an input with broken UTF-8 bytes has to come in through base64.
std::vector<Hostile> hostile() {
  std::vector<Hostile> rows;
  for (const auto& r : zz::Json::parse(readFile(kTestdata / "hostile.json"))) {
    const std::string html =
        r.contains("base64") ? *zz::base::Base64Decode(r["base64"].get<std::string>()) : r["html"].get<std::string>();
    rows.push_back({r["name"], html, r["want"]});
  }
  return rows;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Every element and attribute of the sanitized text, read back by the
// parser, is one the allow-list keeps.
void expectWithinAllowList(const std::string& out, const std::string& label, bool dataImages = false) {
  // Written out here and not taken from the sanitizer, so an element newly let through there fails
  // until it is added here too.
  static const std::vector<std::string> allowed = {
      "p",     "h1",      "h2",      "h3",   "h4",     "h5",         "h6",  "blockquote", "pre", "hr",
      "div",   "article", "section", "main", "figure", "figcaption", "ul",  "ol",         "li",  "table",
      "thead", "tbody",   "tr",      "th",   "td",     "a",          "em",  "strong",     "b",   "i",
      "u",     "s",       "del",     "code", "span",   "sup",        "sub", "br",         "img"};
  auto tree = zz::htmltree::ParseFragmentTree(out);
  // A fatal assertion leaves this helper only, not the test that called it, so a caller goes on to
  // its next check.
  ASSERT_TRUE(tree) << label;
  // An explicit stack keeps deeply nested input from using up the call stack. The pointers stay
  // valid because the tree is not changed during the walk.
  std::vector<const Node*> stack;
  for (const Node& n : *tree) stack.push_back(&n);
  while (!stack.empty()) {
    const Node& n = *stack.back();
    stack.pop_back();
    for (const Node& c : n.children) stack.push_back(&c);
    // Children are pushed before this test, so skipping a node that is not an element does not
    // skip what lies below it.
    if (n.kind != NodeKind::kElement) continue;
    ASSERT_NE(std::find(allowed.begin(), allowed.end(), n.name), allowed.end()) << label << ": <" << n.name << ">";
    bool src = false;
    for (const auto& a : n.attributes) {
      const std::string what = label + ": <" + n.name + " " + a.name + "=" + a.value + ">";
      if (n.name == "a" && a.name == "href") {
        EXPECT_TRUE(startsWith(a.value, "https://") || startsWith(a.value, "http://") || startsWith(a.value, "mailto:"))
            << what;
      } else if (n.name == "img" && a.name == "src") {
        src = true;
        EXPECT_TRUE(startsWith(a.value, "https://") || startsWith(a.value, "http://") || startsWith(a.value, "cid:") ||
                    (dataImages && startsWith(a.value, "data:image/")))
            << what;
      } else if ((n.name == "pre" || n.name == "code") && a.name == "class") {
        // Only the prefix is checked here; which languages are accepted is pinned by the exact
        // tables.
        EXPECT_TRUE(startsWith(a.value, "language-")) << what;
      } else if (n.name != "img" || (a.name != "alt" && a.name != "title")) {
        // Whatever matched no branch above fails here, except alt and title on an img. So srcset
        // on an img, title on a p and href on a span are all reported.
        ADD_FAILURE() << what;
      }
    }
    // Can only be judged after the attribute loop, as a missing src leaves no attribute to look
    // at.
    if (n.name == "img") {
      EXPECT_TRUE(src) << label << ": img without src";
    }
  }
}

// Sanitizing the output again changes nothing, and the parser reads the
// output back as the very tree that was written.
void expectFixedPoint(std::string_view in, const std::string& label) {
  const std::vector<Node> tree = parseAndSanitizeNodes(in, false);
  const std::string out = zz::htmltree::SerializeHTML(tree);
  // The text entry point and the node entry point must agree, because the checks below use the
  // text of one and the tree of the other.
  EXPECT_EQ(SanitizeHTML(in), out) << label;
  EXPECT_EQ(SanitizeHTML(out), out) << label;
  auto again = zz::htmltree::ParseFragmentTree(out);
  ASSERT_TRUE(again) << label;
  // Equal text does not prove equal trees: neighbouring text nodes "a" and "b" are written as
  // "ab", just like a single node. The message is cut to 2000 bytes to keep a failing page
  // readable.
  EXPECT_TRUE(zz::htmltree::SameNodes(*again, tree)) << label << "\n" << out.substr(0, 2000);
}

TEST(Sanitize, EdgeCases) {
  // dataImages comes last and defaults to false, so a row names it only when it wants data images
  // allowed.
  struct Case {
    std::string name, in, want;
    bool dataImages = false;
  };
  const std::string img = "https://h.example/i.png";
  // Some rows come in pairs that mark a boundary. A refused href leaves a bare <a>, but a refused
  // src takes the whole img. "cid:/part1" loses its slash and becomes "cid:part1", so "cid:/" has
  // nothing left and is refused like "cid:". A data address is matched without regard to case but
  // written back as it came, while "Language-js" with a capital is no language class.
  const Case cases[] = {
      {"script goes with its content", "<script>x()</script><p>Hi</p>", "<p>Hi</p>"},
      {"a dropped element takes its content", "<form><p>Hi</p></form>", ""},
      {"svg goes whole", "<svg><text>Hi</text></svg>", ""},
      {"other elements are unwrapped", "<font color='red'>Hi</font>", "Hi"},
      {"attributes go", "<p class='x' style='y' onclick='z'>Hi</p>", "<p>Hi</p>"},
      {"javascript link", "<a href='javascript:alert(1)'>text</a>", "<a>text</a>"},
      {"relative link", "<a href='/page'>text</a>", "<a>text</a>"},
      {"scheme-relative link", "<a href='//host/page'>text</a>", "<a>text</a>"},
      {"fragment link", "<a href='#top'>text</a>", "<a>text</a>"},
      {"space in a path", "<a href='https://host/a b' target='_blank'>x</a>", "<a href=\"https://host/a%20b\">x</a>"},
      {"scheme in capitals", "<a href='HTTPS://host/p'>x</a>", "<a href=\"https://host/p\">x</a>"},
      {"empty mailto", "<a href='mailto:'>x</a>", "<a>x</a>"},
      {"mailto", "<a href='mailto:x'>x</a>", "<a href=\"mailto:x\">x</a>"},
      {"cid link", "<a href='cid:x'>x</a>", "<a>x</a>"},
      {"cid image", "<img src='cid:part1'>", "<img src=\"cid:part1\"/>"},
      {"cid image with a slash", "<img src='cid:/part1'>", "<img src=\"cid:part1\"/>"},
      {"empty cid image", "<img src='cid:'>", ""},
      {"empty cid image with a slash", "<img src='cid:/'>", ""},
      {"data image", "<img src='data:image/png;base64,AAAA'>", ""},
      {"data image allowed", "<img src='data:image/png;base64,AAAA'>", "<img src=\"data:image/png;base64,AAAA\"/>",
       true},
      {"data image in capitals", "<img src='DATA:IMAGE/PNG;BASE64,AAAA'>", "<img src=\"DATA:IMAGE/PNG;BASE64,AAAA\"/>",
       true},
      {"svg data image", "<img src='data:image/svg+xml;base64,AAAA'>", "", true},
      {"image without src", "<img alt='a picture'>", ""},
      {"image attributes", "<img src='" + img + "' width=1 height=2 srcset='x 2x' alt=' ' title='t'>",
       "<img src=\"" + img + "\" alt=\" \" title=\"t\"/>"},
      {"language classes", "<pre class='hljs lang-js'><code class='language-JavaScript extra'>x</code></pre>",
       "<pre class=\"language-js\"><code class=\"language-JavaScript\">x</code></pre>"},
      {"class not a language", "<pre class='Language-js'>a</pre><code class='language-c++'>b</code>",
       "<pre>a</pre><code>b</code>"},
      {"comments go, unwrapped text stays in place", "a<!--c-->b<font>c<!--d--></font>d", "abcd"},
      {"void elements", "a<br>b<hr>", "a<br/>b<hr/>"},
      {"image with only a src", "<img src='" + img + "'>", "<img src=\"" + img + "\"/>"},
      {"text is escaped", "a&lt;b", "a&lt;b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SanitizeHTMLWithOptions(c.in, c.dataImages), c.want) << c.name;
    // expectFixedPoint sanitizes with data images refused, so for a row that allows them it would
    // examine a different output from the one just compared.
    if (!c.dataImages) expectFixedPoint(c.in, c.name);
  }
}

TEST(Sanitize, HostileInput) {
  const auto rows = hostile();
  // A lower bound makes a shortened or emptied data file fail here; with no rows the loop below
  // would pass without checking anything.
  ASSERT_GE(rows.size(), 40u);
  for (const Hostile& h : rows) {
    const std::string out = SanitizeHTML(h.html);
    EXPECT_EQ(out, h.want) << h.name;
    expectWithinAllowList(out, h.name);
    // Takes the raw input and not out, since the tree it compares has to come from the first pass.
    expectFixedPoint(h.html, h.name);
  }
}

TEST(Sanitize, URLRule) {
  // want tells a refusal, nullopt, from an accepted address.
  struct Case {
    std::string in;
    bool image, dataImages;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"  https://host/p?q=a b#f g  ", false, false, "https://host/p?q=a b#f%20g"},
      {"https://user:pw@host:8443/a%2Fb", false, false, "https://user:pw@host:8443/a%2Fb"},
      {"http://[::1]:8080/x", true, false, "http://[::1]:8080/x"},
      {"https://host/\xE2\x80\x8B", false, false, "https://host/"},
      {"https://ho st/", false, false, std::nullopt},
      {"https://host/%zz", false, false, std::nullopt},
      {"java\tscript:alert(1)", false, false, std::nullopt},
      {"javascript:alert(1)", false, false, std::nullopt},
      {"mailto:a@b.example?subject=Hi", false, false, "mailto:a@b.example?subject=Hi"},
      {"mailto:a@b.example", true, false, std::nullopt},
      {"mailto:?subject=x", false, false, std::nullopt},
      {"cid: part1 ", true, false, "cid:part1"},
      {"cid://host", true, false, std::nullopt},
      {"data:image/gif;base64,R0lG", true, true, "data:image/gif;base64,R0lG"},
      {"data:image/ png ;base64,AA AA", true, true, "data:image/ png ;base64,AA AA"},
      {"data:image/png;base64,AAAA", false, true, std::nullopt},
      {"data:image/png;base64,AA$A", true, true, std::nullopt},
      {"", false, false, std::nullopt},
      {"\xE2\x80\xAE", false, false, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizeSafeURL(c.in, c.image, c.dataImages), c.want) << c.in;
  // C2 A0 is the no-break space, which must go along with the tab and the newline; otherwise a
  // scheme or type broken up by it would not compare equal to its plain form.
  EXPECT_EQ(compactLowerURL(" DaTa:\tIMAGE/\xC2\xA0PNG\n"), "data:image/png");
  // Tokens that are no language are passed over, so "hljs" does not end the search. The next line
  // shows that a prefix with nothing after it does not count.
  EXPECT_EQ(sanitizeLanguageClass("hljs language-Haskell"), "language-Haskell");
  EXPECT_EQ(sanitizeLanguageClass("lang-"), std::nullopt);
}

// Real pages have no full expected text, so this checks the general properties on each page and
// then looks for chosen passages that must survive.
TEST(Sanitize, CorpusIsKeptAndAFixedPoint) {
  const auto pages = corpus();
  ASSERT_GE(pages.size(), 20u);
  for (const Page& p : pages) {
    const std::string out = SanitizeHTML(p.html);
    // Empty text would pass both helpers, so without this line a sanitizer that dropped everything
    // would look correct.
    EXPECT_FALSE(out.empty()) << p.name;
    expectWithinAllowList(out, p.name);
    expectFixedPoint(p.html, p.name);
    // Nothing that runs or loads survives as text either.
    EXPECT_EQ(out.find("<script"), std::string::npos) << p.name;
    EXPECT_EQ(out.find("dataLayer"), std::string::npos) << p.name;
  }
  // What a reader came for stays.
  const auto find = [&](const std::string& name) {
    for (const Page& p : pages) {
      if (p.name == name) return SanitizeHTML(p.html);
    }
    // An unknown name gives empty text, in which none of the passages below can be found, so a
    // renamed page fails the test.
    return std::string();
  };
  const std::string news = find("news-article.html");
  EXPECT_NE(news.find("<h1>City council approves riverside park plan after four-hour debate</h1>"), std::string::npos);
  EXPECT_NE(news.find("<img src=\"https://cdn.dailyledger.example/img/yard-800.jpg\" alt="), std::string::npos);
  // The tags are matched back to back, so this demands the language class on both pre and code and
  // a span without attributes.
  EXPECT_NE(find("blog-code.html")
                .find("<pre class=\"language-toml\"><code class=\"language-toml\"><span>[profile.dev]</span>"),
            std::string::npos);
  EXPECT_NE(find("legacy-soup.html").find("<td>City of Truro</td>"), std::string::npos);
  EXPECT_NE(find("rtl-arabic-hebrew.html").find("\xE2\x80\x8F"), std::string::npos);  // U+200F stays in text
}

// Random damage to corpus pages: nothing crashes, nothing outside the
// allow-list survives, and the output is a fixed point. The count is small
// here; ZZ_CLIPPER_FUZZ_MUTATIONS asks for more (20000 for a full run).
TEST(Sanitize, SurvivesMutatedPages) {
  const auto pages = corpus();
  const char* env = std::getenv("ZZ_CLIPPER_FUZZ_MUTATIONS");
  const int count = env ? std::atoi(env) : 600;
  // Pieces that switch the parser into another mode: raw text after script, style, xmp or
  // plaintext, foreign content after svg or math, and the special rules inside tables, select and
  // template. The zero byte needs its explicit length, as the bare literal would make an empty
  // string. "\xff" cannot occur in UTF-8, and "\xc3" is a lead byte that needs another byte after
  // it.
  static const std::vector<std::string> pieces = {"<",
                                                  ">",
                                                  "</",
                                                  "/>",
                                                  "\"",
                                                  "'",
                                                  "=",
                                                  "<!--",
                                                  "-->",
                                                  "<![CDATA[",
                                                  "]]>",
                                                  "<svg>",
                                                  "<math>",
                                                  "<mi>",
                                                  "<table>",
                                                  "<td>",
                                                  "<tr>",
                                                  "<caption>",
                                                  "<template>",
                                                  "<select>",
                                                  "<li>",
                                                  "<h1>",
                                                  "<h2>",
                                                  "<pre>\n",
                                                  "<a href=\"javascript:x\">",
                                                  "<a href=\"https://h/\">",
                                                  "&#106;",
                                                  "&amp;",
                                                  "<img src=x onerror=y>",
                                                  "<p>",
                                                  "</p>",
                                                  "<b>",
                                                  "</b>",
                                                  "<form>",
                                                  "</form>",
                                                  "<noscript>",
                                                  "<style>",
                                                  "<script>",
                                                  "</script>",
                                                  "<plaintext>",
                                                  "<xmp>",
                                                  std::string("\0", 1),
                                                  "\xff",
                                                  "\xc3",
                                                  "\xE2\x80\xAE",
                                                  "<font>",
                                                  "<center>",
                                                  "<tfoot>",
                                                  "<colgroup>",
                                                  "<button>",
                                                  "<object>",
                                                  "<table><caption>"};
  // The seed is fixed and the standard defines this generator's output, so the same corpus gives
  // the same mutations each run. A larger count keeps the earlier ones and adds more after them,
  // so a mutation number stays meaningful.
  std::mt19937 rng(20240314);
  for (int k = 0; k < count; ++k) {
    std::string html = pages[rng() % pages.size()].html;
    const int edits = 1 + static_cast<int>(rng() % 8);
    // Erasing or cutting can leave nothing, and the remainder by html.size() below is undefined
    // for zero, so the edits stop there.
    for (int e = 0; e < edits && !html.empty(); ++e) {
      const std::size_t at = rng() % html.size();
      // One to 64 bytes, cut at the end of the page: at offset 95 of 100 bytes, len is at most 5.
      const std::size_t len = std::min<std::size_t>(1 + rng() % 64, html.size() - at);
      switch (rng() % 6) {
        case 0: html.erase(at, len); break;
        case 1: html.insert(at, html.substr(at, len)); break;
        case 2: html[at] = static_cast<char>(rng() % 256); break;
        case 3: html.insert(at, pieces[rng() % pieces.size()]); break;
        // Keeps only what stands before at, like a page whose transfer broke off; at 0 empties it
        // and ends the edits.
        case 4: html.resize(at); break;
        default: {
          const std::size_t from = rng() % html.size();
          // len was limited by the distance from at to the end, and from may lie closer to the
          // end, so it is limited again.
          html.insert(at, html.substr(from, std::min<std::size_t>(len, html.size() - from)));
        }
      }
    }
    const std::string label = "mutation " + std::to_string(k);
    const std::string out = SanitizeHTML(html);
    expectWithinAllowList(out, label);
    expectFixedPoint(html, label);
    // True for failures inside the helpers as well, fatal or not. The loop stops at the first bad
    // mutation and prints its input once, so that later ones do not bury it.
    if (HasFailure()) {
      ADD_FAILURE() << "input: " << html.substr(0, 4000);
      break;
    }
  }
}

}  // namespace
