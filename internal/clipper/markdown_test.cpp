/*
 * Holds the converter to exact output: the case tables feed in literal HTML and compare the whole
 * Markdown string, so even a changed space or blank line fails. Rows run as plain articles unless
 * they carry their own input, while attachment clips, bookmarks and remarks are built field by
 * field because the result depends on which fields are set. The text helpers are also called
 * directly. The last two tests go in through the node entry point, one to compare it with the text
 * entry point, the other to pass trees built by hand.
 */
#include "internal/clipper/markdown.h"

#include <gtest/gtest.h>

#include "internal/clipper/sanitize.h"
#include "internal/clipper/testdata/corpus.h"

namespace zz::clipper {
namespace {

using htmltree::Node;

ClipMarkdownInput article() {
  ClipMarkdownInput in;
  in.Kind = "article";
  return in;
}

ClipMarkdownInput withImage() {
  ClipMarkdownInput in = article();
  // Attachments is an optional and starts out empty, so the map has to be created before a key can
  // be written through it.
  in.Attachments.emplace();
  (*in.Attachments)["img1"] = "attachments/0123456789abcdef.png";
  return in;
}

struct Case {
  std::string html, markdown;
  // A row that gives only its two strings gets a fresh article input; only rows that need
  // attachments name a third value.
  ClipMarkdownInput input = article();
};

void expectCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(ConvertClipToMarkdown(c.html, c.input), c.markdown) << c.html;
}

// An empty item is left out but still takes its number, so A, empty, B gives "1." and "3.". A
// relative link keeps only its text, and content ids match by case, so "cid:IMG1" finds no "img1"
// and its image is dropped. Blank lines inside a quote carry ">" and so are not cut to one. A
// break in a paragraph is a bare line feed, at the top level a two-space hard break.
TEST(ConvertClipToMarkdown, RendersElementByElement) {
  expectCases({
      {"<h2>Title <em>here</em></h2><p>Hello   <b> world </b>!</p>", "## Title *here*\n\nHello **world**!"},
      {"<ul><li>One<ul><li>Sub</li></ul></li><li>Two</li></ul>", "- One\n  - Sub\n- Two"},
      {"<ol><li>A</li><li></li><li>B</li></ol>", "1. A\n3. B"},
      {"<ul><li>a</li><ul><li>b</li></ul></ul>", "- a"},
      {"<ul><li><p>One</p><p>Two</p></li></ul>", "- OneTwo"},
      {"<ul><li><p>One</p>\n<p>Two</p></li></ul>", "- One Two"},
      {"<p><a href='https://host/a b'>Docs [beta]</a></p>", "[Docs \\[beta\\]](https://host/a%20b)"},
      {"<p><a href='/rel'>x</a></p>", "x"},
      {"<img src='cid:img1' alt='A [photo]'>", "![A \\[photo\\]](attachments/0123456789abcdef.png)", withImage()},
      {"<img src='cid:IMG1' alt='A [photo]'>", "", withImage()},
      {"<img src='https://h/i.png' alt='\"><script>x</script>'>", "![\"&gt;&lt;script&gt;x&lt;/script&gt;](https://h/i.png)"},
      {"<blockquote><p>One</p><p>Two</p></blockquote>", "> One\n>\n>\n>\n> Two"},
      {"<figure><img src='https://host/i.png' alt='Cat'><figcaption>A <b>cat</b></figcaption></figure>",
       "![Cat](https://host/i.png)\n\n*A **cat***"},
      {"<p>a<br>b</p>", "a\nb"},
      {"a<br>b", "a  \nb"},
      {"<div><b>Bold</b><p>Para</p></div>", "Bold\n\nPara"},
      {"Hello<p>World</p>", "Hello\n\nWorld"},
      {"<p>1 &lt; 2 [x] \\ *y*</p>", "1 &lt; 2 \\[x\\] \\\\ *y*"},
  });
}

// A fence or code span is made longer than the longest backtick run inside it: three in a pre give
// a fence of four, two in a span give three. Language names lose underscores and capitals, and a
// class on the inner code wins over the one on the pre. Short table rows are padded to the
// header's width, and tables without cells leave nothing behind.
TEST(ConvertClipToMarkdown, TablesCodeAndLinks) {
  expectCases({
      {"<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>x|y</td></tr><tr><td>2</td></tr></table>",
       "| A | B |\n| --- | --- |\n| 1 | x\\|y |\n| 2 |  |"},
      {"<pre class='lang-shell_script'>ls\n\n\n\npwd</pre>", "```shellscript\nls\n\npwd\n```"},
      {"<pre>a```b</pre>", "````\na```b\n````"},
      {"<pre></pre>", "```\n\n```"},
      {"<pre class='language-Objective_C'><code>x\r\ny\n\n</code></pre>", "```objectivec\nx\ny\n```"},
      {"<pre class='language-c'><code class='language-rust'>fn</code></pre>", "```rust\nfn\n```"},
      {"<p>Use <code>a`b</code> now</p>", "Use `` a`b `` now"},
      {"<p><code>x</code></p>", "`x`"},
      {"<p><a href='https://host/p'></a></p>", "[https://host/p](https://host/p)"},
      {"<p><a href='https://host/(x)'>x</a></p>", "[x](https://host/%28x%29)"},
      // A span holding two backticks in a row, or beginning with one, still
      // reads back as its text.
      {"<p><code>a``b</code></p>", "``` a``b ```"},
      {"<p><code>`x</code></p>", "`` `x ``"},
      {"<p><code>```</code></p>", "```` ``` ````"},
      {"<p>a</p><table></table><table><tr></tr></table><p>b</p>", "a\n\nb"},
      {"<figure><figcaption>Only a caption</figcaption></figure>", "*Only a caption*"},
      {"<blockquote>Just <b>inline</b></blockquote>", "> Just inline"},
      // Beside blocks an inline element writes its content alone, but a
      // link keeps its address.
      {"<div><a href='https://host/x'>go</a> <i>on</i><p>Para</p></div>", "[go](https://host/x) on\n\nPara"},
  });
}

// A nested list is indented by the width of its parent's marker: two for "- ", three for "1. ",
// four for "10. ". The widths add up, so c below sits at 2 + 3 = 5 spaces.
TEST(ConvertClipToMarkdown, NestsListsUnderTheirParentsText) {
  std::string ten = "<ol>";
  // Only the tenth item gets a sublist, as that is where the marker grows to four characters.
  for (int i = 1; i <= 10; ++i) ten += "<li>n" + std::to_string(i) + (i == 10 ? "<ul><li>sub</li></ul>" : "") + "</li>";
  ten += "</ol>";
  expectCases({
      {"<ol><li>One<ul><li>Sub</li></ul></li><li>Two</li></ol>", "1. One\n   - Sub\n2. Two"},
      {ten, "1. n1\n2. n2\n3. n3\n4. n4\n5. n5\n6. n6\n7. n7\n8. n8\n9. n9\n10. n10\n    - sub"},
      {"<ul><li>a<ol><li>b<ul><li>c</li></ul></li></ol></li></ul>", "- a\n  1. b\n     - c"},
      // Block content in an item is flattened into the item's one line.
      {"<ul><li>Run <pre>make\ntest</pre> now</li></ul>", "- Run make test now"},
      {"<ul><li>Sizes <table><tr><td>S</td> <td>M</td></tr></table></li></ul>", "- Sizes S M"},
  });
}

TEST(ConvertClipToMarkdown, WideTablesKeepEveryColumn) {
  std::string html = "<table><tr>";
  std::string header = "|", separator = "|";
  for (int i = 0; i < 200; ++i) {
    html += "<th>c" + std::to_string(i) + "</th>";
    header += " c" + std::to_string(i) + " |";
    separator += " --- |";
  }
  html += "</tr><tr><td>only</td></tr></table>";
  // The one given cell fills the first column, so padding starts at 1 and adds 199 empty cells.
  std::string row = "| only |";
  for (int i = 1; i < 200; ++i) row += "  |";
  EXPECT_EQ(ConvertClipToMarkdown(html, article()), header + "\n" + separator + "\n" + row);
}

TEST(ConvertClipToMarkdown, AttachmentClipsBookmarksAndRemarks) {
  ClipMarkdownInput shot;
  // The capital and the trailing blank are deliberate: the converter must still take this as a
  // screenshot.
  shot.Kind = "Screenshot ";
  shot.Title = "Shot";
  shot.URL = "https://host/p";
  shot.ScreenshotRel = "attachments/00112233aabbccdd.png";
  EXPECT_EQ(ConvertClipToMarkdown("<p>ignored</p>", shot),
            "[Shot](https://host/p)\n\n![](attachments/00112233aabbccdd.png)");
  // A title of blanks and an invisible direction mark counts as empty, so the address stands alone
  // in angle brackets.
  shot.Title = " \u202e ";
  EXPECT_EQ(ConvertClipToMarkdown("", shot), "<https://host/p>\n\n![](attachments/00112233aabbccdd.png)");
  // With a refused address the title stays as plain text, still escaped.
  shot.URL = "javascript:alert(1)";
  shot.Title = "a <b>";
  EXPECT_EQ(ConvertClipToMarkdown("", shot), "a &lt;b&gt;\n\n![](attachments/00112233aabbccdd.png)");

  ClipMarkdownInput pdf;
  pdf.Kind = "pdf";
  pdf.Title = "Paper";
  pdf.URL = "https://host/p";
  // PDFRel is left empty here, so the path has to come from the "pdf" key.
  pdf.Attachments.emplace();
  (*pdf.Attachments)["pdf"] = "attachments/0011223344556677.pdf";
  EXPECT_EQ(ConvertClipToMarkdown("", pdf), "[Paper](https://host/p)\n\n[PDF attachment](attachments/0011223344556677.pdf)");
  pdf.Attachments.reset();
  pdf.URL.clear();
  EXPECT_EQ(ConvertClipToMarkdown("", pdf), "Paper");

  ClipMarkdownInput bookmark;
  bookmark.Kind = "bookmark";
  bookmark.Title = "Read later";
  bookmark.URL = "https://host/p";
  EXPECT_EQ(ConvertClipToMarkdown("", bookmark), "[Read later](https://host/p)");
  // The link is a fallback for an empty rendering only; any body text replaces it. A paragraph
  // holding just a space still counts as empty, as the blank-title case below shows.
  EXPECT_EQ(ConvertClipToMarkdown("<p>kept</p>", bookmark), "kept");
  bookmark.Title.clear();
  EXPECT_EQ(ConvertClipToMarkdown("<p> </p>", bookmark), "https://host/p");
  bookmark.Title = "Refused";
  // Unlike a screenshot, a bookmark with a refused address writes nothing, not even its title.
  bookmark.URL = "javascript:alert(1)";
  EXPECT_EQ(ConvertClipToMarkdown("", bookmark), "");
  EXPECT_EQ(ConvertClipToMarkdown("", article()), "");

  ClipMarkdownInput remarked = article();
  remarked.Remark = "Note\n\nsecond";
  EXPECT_EQ(ConvertClipToMarkdown("<p>Body</p>", remarked), "> Note\n>\n> second\n\nBody");
  EXPECT_EQ(ConvertClipToMarkdown("", remarked), "> Note\n>\n> second");
  // A remark of nothing but white space must not leave an empty quote above the body.
  remarked.Remark = " \r\n\t ";
  EXPECT_EQ(ConvertClipToMarkdown("<p>Body</p>", remarked), "Body");
}

TEST(ConvertClipToMarkdown, TextRules) {
  // The no-break space, the ideographic space and the plain one form a single run and give one
  // space; the stray byte 0xff becomes U+FFFD.
  EXPECT_EQ(collapseInlineWhitespace(" a\u00a0\u3000 b\n\tc\xff "), " a b c\uFFFD ");
  EXPECT_EQ(escapeMarkdownText("\\[x]<y>*_#`|"), "\\\\\\[x\\]&lt;y&gt;*_#`|");
  EXPECT_EQ(safeClipURL(" https://host/a b "), "https://host/a%20b");
  EXPECT_EQ(safeClipURL("cid:x"), "");
  EXPECT_EQ(safeClipURL("/relative"), "");
  // The blanks after "a" go, the two after "hard" stay as a hard break, and the four blank lines
  // before "b" shrink to one.
  EXPECT_EQ(normalizeMarkdownWhitespace("\r\n\na \t\r\nhard  \n\n\n\n\nb\n\n"), "a\nhard  \n\nb");
}

// The endpoint hands on the nodes it sanitized; the result is the one the
// sanitized text gives when parsed again.
TEST(ConvertClipToMarkdown, BothEntryPointsAgreeOverTheCorpus) {
  for (const auto& page : testing::corpus()) {
    const std::string sanitized = SanitizeHTML(page.html);
    const std::string fromText = ConvertClipToMarkdown(sanitized, article());
    // Two empty results would also be equal, so each page must first render to something.
    EXPECT_FALSE(fromText.empty()) << page.name;
    EXPECT_EQ(ConvertSanitizedClipToMarkdown(parseAndSanitizeNodes(page.html, false), article()), fromText)
        << page.name;
  }
}

TEST(ConvertClipToMarkdown, DeepTreesCostNoStack) {
  // Far deeper than any parse the sanitizer gives, one shape per renderer's
  // descent. Containers pass their children's text on in place; a quote,
  // emphasis or figure rewrites it at every level, so those stay shallower.
  const struct {
    const char* element;
    int depth;
    std::string_view innermost;
  } shapes[] = {{"div", 100'000, "deep"}, {"span", 100'000, "deep"}, {"li", 100'000, "deep"},
                {"blockquote", 1'000, "> > deep"}, {"em", 1'000, "*deep*"}, {"figure", 1'000, "deep"}};
  // Each tree is built from the innermost text outwards, every pass wrapping the last node as the
  // only child, so building it needs no recursion either.
  for (const auto& shape : shapes) {
    Node node = Node::Text("deep");
    for (int i = 0; i < shape.depth; ++i) {
      std::vector<Node> kids;
      kids.push_back(std::move(node));
      node = Node::Element(shape.element, {}, std::move(kids));
    }
    std::vector<Node> top;
    top.push_back(std::move(node));
    const std::string out = ConvertSanitizedClipToMarkdown(top, article());
    // Only the innermost text is looked for, which shows that the walk reached the bottom and
    // carried its text back up.
    EXPECT_NE(out.find(shape.innermost), std::string::npos) << shape.element;
  }
}

}  // namespace
}  // namespace zz::clipper
