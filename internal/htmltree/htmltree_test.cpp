/*
 * Parses HTML fragments into trees, writes them back and compares trees, checking names, text,
 * escaping and very deep nesting. The serialising test closes the circle: its output is parsed
 * again and must give the same tree.
 */
#include <gtest/gtest.h>

#include "internal/htmltree/node.h"
#include "internal/htmltree/parse.h"
#include "internal/htmltree/serialize.h"

namespace {

using namespace zz::htmltree;

TEST(HTMLTree, ParsesAFragmentInABodyContext) {
  auto parsed = ParseFragment("<P Class=x>a&amp;b</p><My-Widget data-X='1'>w</my-widget><!--c--><td>cell");
  ASSERT_TRUE(parsed);
  NodeView root = parsed->root();
  // The p, the widget, the comment and the text "cell" make four; the td tag itself leaves no
  // node.
  ASSERT_EQ(root.childCount(), 4u);
  NodeView p = root.child(0);
  EXPECT_EQ(p.kind(), ParsedKind::kElement);
  EXPECT_EQ(p.name(), "p");
  ASSERT_EQ(p.attributeCount(), 1u);
  EXPECT_EQ(p.attribute(0).name, "class");
  EXPECT_EQ(p.attribute(0).value, "x");
  EXPECT_EQ(p.child(0).text(), "a&b");
  EXPECT_EQ(root.child(1).name(), "my-widget");
  EXPECT_EQ(root.child(1).attribute(0).name, "data-x");
  EXPECT_EQ(root.child(2).kind(), ParsedKind::kComment);
  // A <td> outside a table is ignored in a body context; its text stays.
  auto tree = ParseFragmentTree("<td>cell<svg><circle/></svg>");
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->size(), 2u);
  EXPECT_EQ((*tree)[0].text, "cell");
  EXPECT_EQ((*tree)[1].name, "svg");
  EXPECT_EQ(ParseFragment("<svg><circle/></svg>")->root().child(0).ns(), Namespace::kSVG);
}

TEST(HTMLTree, SerialisesAsItParses) {
  struct Case {
    std::string in, out;
  };
  // In the second case hr closes the open p, so the later end tag finds none and makes an empty p.
  // In the third, the parser drops the first newline after pre, so the writer must put one back.
  const Case cases[] = {
      {"a&lt;b &amp; 'c' \"d\" &#13;", "a&lt;b &amp; &#39;c&#39; &#34;d&#34; &#13;"},
      {"<p>x<br>y<hr><img src='a\"b'></p>", "<p>x<br/>y</p><hr/><img src=\"a&#34;b\"/><p></p>"},
      {"<pre>\n\nx</pre>", "<pre>\n\nx</pre>"},
      {"<pre>x\n</pre>", "<pre>x\n</pre>"},
      {"<table><tr><td>1</td></tr></table>", "<table><tbody><tr><td>1</td></tr></tbody></table>"},
  };
  for (const Case& c : cases) {
    auto tree = ParseFragmentTree(c.in);
    ASSERT_TRUE(tree) << c.in;
    const std::string out = SerializeHTML(*tree);
    EXPECT_EQ(out, c.out) << c.in;
    auto again = ParseFragmentTree(out);
    ASSERT_TRUE(again);
    EXPECT_TRUE(SameNodes(*again, *tree)) << out;
  }
}

TEST(HTMLTree, DeepTreesNeedNoDeepStack) {
  // Far deeper than any parse can give: built, compared, written and freed
  // without recursion.
  auto build = [] {
    std::vector<Node> top;
    top.push_back(Node::Element("div"));
    Node* at = &top.back();
    for (int i = 0; i < 200000; ++i) {
      // Only the newest element's list grows, so the pointer to it stays valid.
      at->children.push_back(Node::Element("span"));
      at = &at->children.back();
    }
    at->children.push_back(Node::Text("x"));
    return top;
  };
  std::vector<Node> a = build(), b = build();
  EXPECT_TRUE(SameNodes(a, b));
  const std::string html = SerializeHTML(a);
  // The div start tag is 5 characters, each span pair 6 + 7 = 13, the x 1 and the div end tag 6.
  EXPECT_EQ(html.size(), 5 + 200000 * 13 + 1 + 6u);
  b.front().children.front().name = "em";
  EXPECT_FALSE(SameNodes(a, b));
}

TEST(HTMLTree, SiblingTextsJoin) {
  std::vector<Node> list;
  AppendSibling(list, Node::Text("a"));
  // The empty text adds no node and does not keep a and b apart; br does separate c.
  AppendSibling(list, Node::Text(""));
  AppendSibling(list, Node::Text("b"));
  AppendSibling(list, Node::Element("br"));
  AppendSibling(list, Node::Text("c"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].text, "ab");
  EXPECT_EQ(list[2].text, "c");
}

}  // namespace
