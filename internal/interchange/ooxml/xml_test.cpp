/*
 * Tests the strict XML reader through both of its entry points: Decode, which builds a tree, and
 * Tokenize, which hands tokens to a callback. Fixed cases pin down error messages, limits,
 * namespaces, white-space rules and byte offsets. A randomised test then damages two small parts
 * and compares the result with expat's. For that, both parsers write their events into the same
 * log format, so two strings can be compared. The two entry points are also held to each other:
 * what one refuses, the other must refuse.
 */
#include "internal/interchange/ooxml/xml.h"

#include <expat.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "internal/interchange/ooxml/testing/peers.h"

namespace zz::interchange::ooxml {
namespace {

// Runs the input through two fresh decoders and returns the message from Decode, or "" when the
// input was accepted. The callback returns true so that the tokenizer walks to the end; a false
// would stop it before a later error. Only the first 80 bytes are printed on a mismatch, as one
// case is 700,000 bytes long.
std::string decodeError(std::string_view xml) {
  auto t = newStrictXMLDecoder(xml).Decode();
  std::string tokErr;
  auto tok = newStrictXMLDecoder(xml).Tokenize([](const XMLToken&) { return true; });
  if (!tok) tokErr = tok.error().Message();
  // The tokenizer refuses exactly what the decoder refuses.
  EXPECT_EQ(t ? "" : t.error().Message(), tokErr) << xml.substr(0, 80);
  return t ? "" : t.error().Message();
}

// Gives depth opening tags, then as many closing ones: nested(2) is "<a><a></a></a>". The cases
// use 256 and 257 to pin both sides of the limit.
std::string nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<a>";
  for (int i = 0; i < depth; ++i) s += "</a>";
  return s;
}

TEST(StrictXML, RefusesWhatAHostilePartUses) {
  // Each entity refers ten times to the one before it. Since e0 is the two bytes "ha", a full
  // expansion of e9 would be 10^9 copies, or two billion bytes, so the case can only end quickly
  // if the reference itself is refused.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e0 \"ha\">";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY e" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&e" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><r>&e9;</r>";
  // Keeps the same document type but puts the reference in an attribute value, which a parser
  // handles on another path than element content.
  std::string laughsAttr = laughs.substr(0, laughs.find("<r>")) + "<r a=\"&e9;\"/>";
  struct Case {
    const char* name;
    // A std::string, not a char pointer, because the UTF-16 cases hold NUL bytes. Their length of
    // 10 is two bytes of mark plus four two-byte characters.
    std::string xml;
    std::string want;  // "" accepted, else the start of the message
  } cases[] = {
      {"plain", "<a x=\"1\">t&amp;&#x41;&#66;</a>", ""},
      {"declared, unused entity", "<!DOCTYPE a [<!ENTITY e \"boom\">]><a>x</a>", ""},
      {"declared entity in content", "<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>",
       "entity references are not allowed: &e;"},
      {"declared entity in an attribute", "<!DOCTYPE a [<!ENTITY e \"boom\">]><a v=\"x&e;\"/>",
       "entity references are not allowed: &e;"},
      {"undeclared entity", "<a>&nbsp;</a>", "XML syntax error on line 1: undefined entity"},
      {"ten levels of nested entities", laughs, "entity references are not allowed: &e9;"},
      {"nested entities in an attribute", laughsAttr, "entity references are not allowed: &e9;"},
      {"external entity", "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>",
       "entity references are not allowed: &x;"},
      {"external subset with a parameter entity", "<!DOCTYPE a SYSTEM \"http://127.0.0.1:1/x.dtd\"><a>&y;</a>",
       "entity references are not allowed: &y;"},
      {"UTF-16 declared", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>",
       "encoding \"UTF-16\" declared, only UTF-8 is read"},
      {"Latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",
       "encoding \"ISO-8859-1\" declared, only UTF-8 is read"},
      {"utf-8 in lower case", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>", ""},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF<a/>", ""},
      {"UTF-16 byte-order mark", std::string("\xFF\xFE<\0a\0/\0>\0", 10), "the part is not UTF-8"},
      {"UTF-16 big-endian mark", std::string("\xFE\xFF\0<\0a\0/\0>", 10), "the part is not UTF-8"},
      {"256 levels", nested(256), ""},
      {"257 levels", nested(257), "nesting deeper than 256"},
      {"100,000 levels", nested(100000), "nesting deeper than 256"},
      {"mismatched tags", "<a><b></a></b>", "XML syntax error on line 1: mismatched tag"},
      {"unclosed", "<a><b>", "XML syntax error on line 1: no element found"},
      {"empty", "", "XML syntax error on line 1: no element found"},
      {"junk after the root is not read", "<a/><b><<<", ""},
      // Well-formedness, checked as the part is read.
      {"duplicate attribute", "<a b='1' c='' b='2'/>", "XML syntax error on line 1: duplicate attribute"},
      {"< in an attribute value", "<a b='<'/>", "XML syntax error on line 1: not well-formed (invalid token)"},
      {"unquoted attribute value", "<a b=1/>", "XML syntax error on line 1: not well-formed (invalid token)"},
      {"attributes without space", "<a b='1'c='2'/>", "XML syntax error on line 1: not well-formed (invalid token)"},
      {"]]> in character data", "<a>x]]>y</a>", "XML syntax error on line 1: not well-formed (invalid token)"},
      {"-- inside a comment", "<a><!-- a -- b --></a>", "XML syntax error on line 1: not well-formed (invalid token)"},
      {"control character", "<a>\x01</a>", "XML syntax error on line 1: not well-formed (invalid token)"},
      {"cut UTF-8 sequence", "<a>\xC3</a>", "XML syntax error on line 1: not well-formed (invalid token)"},
      {"UTF-8 surrogate", "<a v='\xED\xA0\x80'/>", "XML syntax error on line 1: not well-formed (invalid token)"},
      {"character reference to NUL", "<a>&#0;</a>",
       "XML syntax error on line 1: reference to invalid character number"},
      {"character reference to a surrogate", "<a v='&#xD800;'/>",
       "XML syntax error on line 1: reference to invalid character number"},
      {"character reference past Unicode", "<a>&#x110000;</a>",
       "XML syntax error on line 1: reference to invalid character number"},
      {"empty character reference", "<a>&#;</a>", "XML syntax error on line 1: not well-formed (invalid token)"},
      {"bare ampersand", "<a>fish & chips</a>", "XML syntax error on line 1: not well-formed (invalid token)"},
      {"declaration inside the root", "<a><?xml version='1.0'?></a>",
       "XML syntax error on line 1: XML or text declaration not at start of entity"},
      {"declaration after white space", " <?xml version='1.0'?><a/>",
       "XML syntax error on line 1: XML or text declaration not at start of entity"},
      {"declaration without a version", "<?xml encoding='UTF-8'?><a/>",
       "XML syntax error on line 1: XML declaration not well-formed"},
      {"text before the root", "text<a/>", "XML syntax error on line 1: syntax error"},
      {"two document types", "<!DOCTYPE a><!DOCTYPE a><a/>", "XML syntax error on line 1: syntax error"},
      {"name starting with a digit", "<1a/>", "XML syntax error on line 1: not well-formed (invalid token)"},
      {"unclosed CDATA section", "<a><![CDATA[x</a>", "XML syntax error on line 1: unclosed CDATA section"},
      {"unclosed attribute value", "<a b='x", "XML syntax error on line 1: unclosed token"},
      {"line ends counted as XML counts them", "<a>\n\r\n\r<b></c></a>", "XML syntax error on line 4: mismatched tag"},
      {"brackets inside a skipped document type", "<!DOCTYPE a [<!ENTITY e \"]>\"><!-- ]> --><?pi ]>?>]><a/>", ""},
      {"external identifiers", "<!DOCTYPE a PUBLIC \"-//x//EN\" 'a.dtd'><a/>", ""},
      {"names outside ASCII", "<caf\xC3\xA9 \xC3\xA9t\xC3\xA9='1'></caf\xC3\xA9 >", ""},
      {"declaration with every pseudo-attribute", "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><a/>", ""},
  };
  for (const auto& c : cases) {
    auto got = decodeError(c.xml);
    // The empty want needs its own branch: as every string starts with "", the prefix comparison
    // below would pass for any error at all.
    if (c.want.empty()) {
      EXPECT_EQ(got, "") << c.name;
    } else {
      // Compares only as many bytes as want has, so a message may carry more detail at its end. An
      // input accepted by mistake yields "", which differs from a non-empty want and fails.
      EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.name << ": " << got;
    }
  }
}

// A SYSTEM entity naming a FIFO is never opened, so the read cannot hang.
TEST(StrictXML, NeverOpensAnExternalEntity) {
  testing::ScratchDir dir("zz-ooxml-fifo");
  auto fifo = dir / "pipe";
  // Asserted, because without the pipe an attempt to open the path would merely fail instead of
  // blocking, and the test would prove nothing.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string xml = "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + fifo.string() + "\">]><a>&x;</a>";
  // A read that opened the pipe would block here for good.
  EXPECT_EQ(decodeError(xml), "entity references are not allowed: &x;");
}

TEST(StrictXML, DecodesTheFirstElement) {
  // The input binds w and r, sets a default namespace, binds x to the same URI as w, and leaves q
  // unbound, so each way of resolving a prefix occurs once or more.
  std::string xml =
      "<?xml version=\"1.0\"?>\n<!-- c --><w:document xmlns:w=\"urn:w\" xmlns=\"urn:d\" xmlns:r=\"urn:r\">"
      "<w:body>one<w:p r:id=\"7\" plain=\"v\" q:x=\"u\">in<![CDATA[<raw>]]>side</w:p>two<empty/></w:body>"
      "<x:p xmlns:x=\"urn:w\"/><q:z/></w:document>";
  auto tree = newStrictXMLDecoder(xml).Decode();
  ASSERT_TRUE(tree) << tree.error().Message();
  const rawXMLNode& root = tree->root;
  EXPECT_EQ(root.local(), "document");
  EXPECT_EQ(root.prefix(), "w");
  EXPECT_EQ(root.space(), "urn:w");
  // The three namespace declarations stay in the attribute list, in source order.
  ASSERT_EQ(root.attrs.size(), 3u);
  EXPECT_EQ(root.attrs[0].prefix(), "xmlns");
  EXPECT_EQ(root.attrs[0].local(), "w");
  // In xmlns:w the word xmlns is the prefix and w the local name; the bare xmlns further down is a
  // local name with no prefix, hence its empty space.
  EXPECT_EQ(root.attrs[0].space(), "xmlns");
  EXPECT_EQ(root.attrs[1].local(), "xmlns");
  EXPECT_EQ(root.attrs[1].space(), "");
  const rawXMLNode* body = root.child("body");
  ASSERT_NE(body, nullptr);
  // An element's text joins its own character data across its children: "one" and "two" meet,
  // while the text inside w:p stays with w:p.
  EXPECT_EQ(body->text, "onetwo");
  const rawXMLNode& p = body->children[0];
  EXPECT_EQ(p.text, "in<raw>side");
  // Attributes are looked up by local name, so "id" finds r:id; findAttr gives access to the
  // namespace as well.
  EXPECT_EQ(p.attr("id"), "7");
  EXPECT_EQ(p.findAttr("id")->space(), "urn:r");
  // The default namespace urn:d is in scope here but doesn't apply to attributes, only to elements
  // such as <empty/> below.
  EXPECT_EQ(p.findAttr("plain")->space(), "");
  EXPECT_EQ(p.findAttr("x")->space(), "q");  // an unbound prefix stands for itself
  // Takes the source again, because the result is the raw markup between the tags: the CDATA
  // wrapper that text has dropped is still there.
  EXPECT_EQ(p.innerXML(xml), "in<![CDATA[<raw>]]>side");
  // A node's start and end are byte offsets into the source, end being one past the closing tag.
  EXPECT_EQ(xml.substr(p.start, p.end - p.start),
            "<w:p r:id=\"7\" plain=\"v\" q:x=\"u\">in<![CDATA[<raw>]]>side</w:p>");
  const rawXMLNode& empty = body->children[1];
  EXPECT_EQ(empty.space(), "urn:d");
  EXPECT_EQ(xml.substr(empty.start, empty.end - empty.start), "<empty/>");
  // A self-closing element has no inside, so its inner XML is empty, although start and end still
  // cover the tag.
  EXPECT_EQ(empty.innerXML(xml), "");
  ASSERT_EQ(root.children.size(), 3u);
  // The declaration stands on the element that uses it and already applies there. Since x and w
  // share a URI, x:p has the same space as a w: element.
  EXPECT_EQ(root.children[1].space(), "urn:w");
  EXPECT_EQ(root.children[2].space(), "q");
  // A missing child is a null pointer, but a missing attribute reads as "", the same as one that
  // is present and empty.
  EXPECT_EQ(root.child("missing"), nullptr);
  EXPECT_EQ(root.attr("missing"), "");
}

// Line ends become one line feed in text, CDATA, comments and processing
// instructions; in attribute values every white-space character becomes a
// space, except one written as a character reference.
TEST(StrictXML, NormalisesLineEndsAndAttributeValues) {
  std::string xml = "<a v=\"a\tb\nc\r\nd&#10;e&#9;f&lt;\">x\r\ny\rz<![CDATA[1\r\n2]]><!--c\r\n--></a>";
  auto tree = newStrictXMLDecoder(xml).Decode();
  ASSERT_TRUE(tree) << tree.error().Message();
  // The raw tab, the line feed and the CR LF pair become one space each, the pair counting as a
  // single line end. The line feed and tab written as &#10; and &#9; survive.
  EXPECT_EQ(tree->root.attr("v"), "a b c d\ne\tf<");
  // Decode joins the CDATA content to the text before it and leaves the comment out.
  EXPECT_EQ(tree->root.text, "x\ny\nz1\n2");
  std::vector<std::string> values;
  auto r = newStrictXMLDecoder(xml).Tokenize([&](const XMLToken& t) {
    // Collects the value of the first attribute from start tags and the text of everything else
    // but end tags, in document order.
    if (t.kind == XMLToken::StartElement) values.emplace_back((*t.attrs)[0].second);
    if (t.kind != XMLToken::StartElement && t.kind != XMLToken::EndElement) values.emplace_back(t.text);
    return true;
  });
  ASSERT_TRUE(r) << r.error().Message();
  // Unlike the tree, the token stream keeps character data and CDATA apart, and it reports the
  // comment with its line end normalised too.
  EXPECT_EQ(values, (std::vector<std::string>{"a b c d\ne\tf<", "x\ny\nz", "1\n2", "c\n"}));
}

TEST(StrictXML, TokenOffsetsCoverTheirBytes) {
  // The XML declaration, the line ends outside the root and <after/> behind it give no tokens, so
  // none of them appears in the wanted list.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- first -->\r\n<r a=\"1\">\r\n  <?pi data?>"
      "<b>caf\xC3\xA9 \xE2\x82\xAC &amp; &#x263A;</b><e/><e x='y' />"
      "<![CDATA[a<b]]>\r\ntext<!--in--></r><after/>";
  // Pairs the source bytes a token covers with its decoded text. The two differ where there is
  // something to decode: raw "\r\n  " has the text "\n  ".
  struct Tok {
    XMLToken::Kind kind;
    std::string raw;
    std::string text;
  };
  std::vector<Tok> got;
  auto r = newStrictXMLDecoder(xml).Tokenize([&](const XMLToken& t) {
    got.push_back({t.kind, xml.substr(t.start, t.end - t.start), std::string(t.text)});
    return true;
  });
  ASSERT_TRUE(r) << r.error().Message();
  // A self-closing tag yields a start token over the whole tag and then an end token over no
  // bytes. A processing instruction's text leaves out its target, so <?pi data?> gives "data".
  std::vector<Tok> want = {
      {XMLToken::Comment, "<!-- first -->", " first "},
      {XMLToken::StartElement, "<r a=\"1\">", ""},
      {XMLToken::CharData, "\r\n  ", "\n  "},
      {XMLToken::ProcInst, "<?pi data?>", "data"},
      {XMLToken::StartElement, "<b>", ""},
      {XMLToken::CharData, "caf\xC3\xA9 \xE2\x82\xAC &amp; &#x263A;", "caf\xC3\xA9 \xE2\x82\xAC & \xE2\x98\xBA"},
      {XMLToken::EndElement, "</b>", ""},
      {XMLToken::StartElement, "<e/>", ""},
      {XMLToken::EndElement, "", ""},
      {XMLToken::StartElement, "<e x='y' />", ""},
      {XMLToken::EndElement, "", ""},
      {XMLToken::CData, "<![CDATA[a<b]]>", "a<b"},
      {XMLToken::CharData, "\r\ntext", "\ntext"},
      {XMLToken::Comment, "<!--in-->", "in"},
      {XMLToken::EndElement, "</r>", ""},
  };
  // Must stop the test on a mismatch, since the loop below indexes got by the length of want.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].kind, want[i].kind) << i;
    EXPECT_EQ(got[i].raw, want[i].raw) << i;
    EXPECT_EQ(got[i].text, want[i].text) << i;
  }

  // Raw prefixed names and attributes; a false return stops the walk.
  std::vector<std::string> names;
  // w:a has two attributes, of which index 0 is the xmlns declaration and index 1 gives "w:k=v".
  // The self-closing w:b then returns false, so w:c is never seen.
  r = newStrictXMLDecoder("<w:a xmlns:w=\"u\" w:k=\"v\"><w:b/><w:c/></w:a>").Tokenize([&](const XMLToken& t) {
    if (t.kind == XMLToken::StartElement) {
      names.emplace_back(t.name);
      if (t.attrs->size() == 2)
        names.push_back(std::string((*t.attrs)[1].first) + "=" + std::string((*t.attrs)[1].second));
      if (t.selfClosing) return false;
    }
    return true;
  });
  // Stopping from the callback counts as success, not as an error.
  ASSERT_TRUE(r);
  EXPECT_EQ(names, (std::vector<std::string>{"w:a", "w:k=v", "w:b"}));
}

// Elements, attributes and character data of a part as one text. \x01,
// \x02 and \x03, which no part can hold, open a tag, an attribute and a run
// of character data, so adjacent pieces of character data join.
struct Events {
  std::string log;
  // Open elements; only the expat handlers count here, to notice the end of the root.
  int depth = 0;
  // True while the last thing logged was character data.
  bool inText = false;
  void start(std::string_view name) { mark("\x01<") += name; }
  // mark returns the log itself, so the appends chain: k and v become \x02, then "k=v".
  void attr(std::string_view k, std::string_view v) { ((mark("\x02") += k) += "=") += v; }
  void end(std::string_view name) { mark("\x01</") += name; }
  // The opening \x03 is written once per run: "a" then "b" logs \x03ab, however the parser cuts
  // the text. A comment between the two calls doesn't split the run, as neither side logs
  // comments.
  void text(std::string_view t) {
    if (!inText) log += "\x03";
    log += t;
    inText = true;
  }
  // Every tag or attribute goes through here, which ends the current text run; the next piece of
  // text then opens a new one.
  std::string& mark(const char* m) {
    inText = false;
    return log += m;
  }
};

// Expat with no namespace processing, stopped at the root's end tag.
std::optional<std::string> expatEvents(std::string_view xml) {
  // Expat takes plain function pointers, so the handlers can't capture anything and reach the log
  // and the parser through this struct instead.
  struct State {
    Events ev;
    XML_Parser parser;
  } st{{}, XML_ParserCreate(nullptr)};
  XML_SetUserData(st.parser, &st);
  XML_SetElementHandler(
      st.parser,
      [](void* ud, const XML_Char* name, const XML_Char** atts) {
        auto* s = static_cast<State*>(ud);
        ++s->ev.depth;
        s->ev.start(name);
        // atts alternates names and values and ends with a null pointer.
        for (; *atts; atts += 2) s->ev.attr(atts[0], atts[1]);
      },
      [](void* ud, const XML_Char* name) {
        auto* s = static_cast<State*>(ud);
        s->ev.end(name);
        // Stops for good at the root's end tag. Without this expat would go on to refuse junk
        // after the root, which the scanner doesn't read, and the two would disagree.
        if (--s->ev.depth == 0) XML_StopParser(s->parser, XML_FALSE);
      });
  XML_SetCharacterDataHandler(st.parser, [](void* ud, const XML_Char* t, int n) {
    static_cast<State*>(ud)->ev.text(std::string_view(t, static_cast<std::size_t>(n)));
  });
  // The final flag tells expat that no more input follows, so a part cut short is reported as an
  // error instead of waiting for the rest.
  auto status = XML_Parse(st.parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  // The stop requested at the root's end comes back as an error with code ABORTED, so that code
  // means the part was accepted.
  bool ok = status == XML_STATUS_OK || XML_GetErrorCode(st.parser) == XML_ERROR_ABORTED;
  XML_ParserFree(st.parser);
  if (!ok) return std::nullopt;
  return st.ev.log;
}

// Logs what expatEvents logs, for the same input. CDATA counts as text because no CDATA handler is
// set on the expat side, and comments and processing instructions fall through unlogged. A
// self-closing tag needs no special case, since its end token follows.
std::optional<std::string> tokenEvents(std::string_view xml) {
  Events ev;
  auto r = newStrictXMLDecoder(xml).Tokenize([&](const XMLToken& t) {
    if (t.kind == XMLToken::StartElement) {
      ev.start(t.name);
      for (const auto& [k, v] : *t.attrs) ev.attr(k, v);
    } else if (t.kind == XMLToken::EndElement) {
      ev.end(t.name);
    } else if (t.kind == XMLToken::CharData || t.kind == XMLToken::CData) {
      ev.text(t.text);
    }
    return true;
  });
  // Events logged before an error are dropped, so a refused part compares as refused only, not by
  // how far each parser got.
  if (!r) return std::nullopt;
  return ev.log;
}

// A conforming parser as the reference: over seeded mutations of two small
// parts, the scanner accepts exactly what expat accepts and reports the same
// elements, attribute values and text, and the decoder agrees with the
// tokenizer.
TEST(StrictXML, AgreesWithAConformingParserOnDamagedParts) {
  const std::string seeds[] = {
      "<w:document xmlns:w=\"urn:w\" xmlns=\"urn:d\"><w:body><w:p w:rsidR=\"00A1\"><w:pPr><w:pStyle "
      "w:val=\"H1\"/></w:pPr><w:r><w:t xml:space=\"preserve\">caf\xC3\xA9 &amp; &lt;x&gt; &#x263A;&#65;</w:t></w:r>"
      "</w:p>\r\n<!-- note -->\n<?pi data?><x:e xmlns:x=\"urn:x\" x:a='1' b=\"&quot;q&apos;\t\r\n\">"
      "<![CDATA[a<b]]>t]]l</x:e><w:sectPr/></w:body></w:document>",
      "<Types xmlns=\"urn:ct\"><Default Extension=\"png\" ContentType=\"image/png\"/>\n  <Override "
      "PartName=\"/word/document.xml\" ContentType=\"a/b\"></Override>\r</Types>",
  };
  static const char junk[] = "<>&;/\"'=!?[]-x#\r\n\t :\xC3\xA9\xFF\x00";
  // The fixed seed makes every run produce the same damaged parts, so a failure can be repeated.
  std::mt19937 rng(11);
  int accepted = 0, refused = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string xml = seeds[rng() % 2];
    // One to three edits for each input.
    for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) {
      // The string can't become empty, which would make this a division by zero: three edits erase
      // nine bytes at most, far fewer than either seed holds.
      std::size_t at = rng() % xml.size();
      // Subtracting 1 drops only the terminator the compiler adds; the NUL written out in junk
      // stays in the draw.
      char c = junk[rng() % (sizeof junk - 1)];
      switch (rng() % 3) {
        case 0: xml[at] = c; break;
        case 1: xml.insert(at, 1, c); break;
        // Erases one to three bytes; near the end erase takes what is left.
        default: xml.erase(at, 1 + rng() % 3);
      }
    }
    auto want = expatEvents(xml);
    auto got = tokenEvents(xml);
    // Checked before the logs, so that want and got are either both set or both empty below.
    ASSERT_EQ(got.has_value(), want.has_value()) << xml;
    if (want) {
      ASSERT_EQ(*got, *want) << xml;
      ASSERT_TRUE(newStrictXMLDecoder(xml).Decode()) << xml;
      ++accepted;
    } else {
      ASSERT_FALSE(newStrictXMLDecoder(xml).Decode()) << xml;
      ++refused;
    }
  }
  // Guards the test itself: if the edits broke nearly every part, or hardly any, agreement over
  // 20,000 inputs would say little about one of the two outcomes.
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(refused, 1000);
}

// Tab, line feed and carriage return are written as references because a reader would otherwise
// normalise them, as the test above shows. What XML can't hold, such as NUL, a stray byte or
// U+FFFE, becomes U+FFFD.
TEST(StrictXML, Escaping) {
  struct Case {
    // The string type lets the NUL case carry all its 9 bytes. Its wanted text is split into two
    // literals because a hex escape would run on into the "be" of "bell".
    std::string in, want;
  } cases[] = {
      {"a<b & \"c\" 'd' >", "a&lt;b &amp; &#34;c&#34; &#39;d&#39; &gt;"},
      {"tab\tlf\ncr\r", "tab&#x9;lf&#xA;cr&#xD;"},
      {std::string("nul\0bell\x07", 9),
       "nul\xEF\xBF\xBD"
       "bell\xEF\xBF\xBD"},
      {"bad \xff utf8", "bad \xEF\xBF\xBD utf8"},
      {"\xEF\xBF\xBE nonchar", "\xEF\xBF\xBD nonchar"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeXML(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zz::interchange::ooxml
