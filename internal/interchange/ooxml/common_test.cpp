/*
 * Checks the shared OOXML helpers against small tables of inputs and expected results. Helpers
 * that take text get literal strings, while those that take a node get the root that tree()
 * decodes from a snippet. The marshalling checks compare whole strings, so a change in attribute
 * order, escaping or the way elements are closed fails here.
 */
#include "internal/interchange/ooxml/common.h"

#include <gtest/gtest.h>

#include "internal/interchange/ooxml/package.h"

namespace zz::interchange::ooxml {
namespace {

// A snippet that does not decode records a failure without ending the test; the empty tree
// returned then lets the caller's comparison run on.
rawXMLTree tree(std::string_view xml) {
  auto t = newStrictXMLDecoder(xml).Decode();
  EXPECT_TRUE(t) << t.error().Message();
  return t ? std::move(*t) : rawXMLTree{};
}

TEST(Routines, ResolveInPackageTarget) {
  struct Case {
    const char* base;
    const char* target;
    const char* want;  // nullptr: not resolved
  } cases[] = {
      {"word", "media/a.png", "word/media/a.png"},
      {"word", "/media/a.png", "media/a.png"},
      {"word", "../../a.png", nullptr},
      {"word", "media\\a.png", nullptr},
      {"word", "http://example.com/a.png", nullptr},
      {"word", "c:/a.png", nullptr},
      {"word", "", nullptr},
      {"word", "../media/./x//a.png", "media/x/a.png"},
      {"ppt/slides", "../slideLayouts/slideLayout1.xml", "ppt/slideLayouts/slideLayout1.xml"},
      {"word", "..", nullptr},
      {"word", "/", nullptr},
      {"word", "/..", nullptr},
      {"word", "media%20x/a.png", "word/media%20x/a.png"},
      {"word", "media/", "word/media"},
  };
  for (const auto& c : cases) {
    // A relative target starts from the base, a leading slash from the package root, and empty or
    // "." segments drop out. So "../media/./x//a.png" from "word" climbs to the root and gives
    // media/x/a.png, while "../../a.png" climbs past it and gives nothing. A target that ends at
    // the root itself, such as "..", names no part and gives nothing too. Percent escapes stay
    // undecoded.
    auto got = resolveInPackageTarget(c.base, c.target);
    if (c.want) {
      EXPECT_EQ(got.value_or("<none>"), c.want) << c.target;
    } else {
      EXPECT_FALSE(got) << c.target << " gave " << got.value_or("");
    }
  }
}

TEST(Routines, ContentTypes) {
  auto ct = parseContentTypes(
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\".PNG\" ContentType=\"image/x-png\"/><Default Extension=\"xml\" "
      "ContentType=\"application/xml\"/>"
      "<Override PartName=\"/word/media/a.png\" ContentType=\"image/special\"/></Types>");
  struct Case {
    const char* part;
    const char* want;
  } cases[] = {
      {"word/media/a.png", "image/special"},
      {"/word/media/a.png", "image/special"},
      {"word/media/b.PNG", "image/x-png"},
      {"word/media/c.JpG", "image/jpeg"},
      {"word/document.xml", "application/xml"},
      {"word/media/noext", ""},
      {"word.d/file", ""},
      {"a.gif", ""},
  };
  // An override wins over a default, with or without a leading slash in the part name. Extensions
  // match in any case and without the dot the part wrote, so ".PNG" serves b.PNG. A dot in a
  // folder name, as in word.d/file, starts no extension.
  for (const auto& c : cases) EXPECT_EQ(ct.lookup(c.part), c.want) << c.part;
  // Broken or foreign parts leave only the built-in defaults.
  for (const char* bad :
       {"<Types xmlns=\"urn:other\"><Default Extension=\"xml\" ContentType=\"x\"/></Types>", "<Types", ""}) {
    auto d = parseContentTypes(bad);
    EXPECT_EQ(d.lookup("a.xml"), "") << bad;
    EXPECT_EQ(d.lookup("a.jpg"), "image/jpeg") << bad;
  }
  // The document form keeps what was read before a failure.
  auto [doc, err] = decodeContentTypesDoc(
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"a\" "
      "ContentType=\"x/a\"/><Override PartName=\"/p\" ContentType=\"x/p\"/><Default Extension=\"b\" ");
  EXPECT_TRUE(err);
  // The second Default is cut off inside its tag, so only the first one counts.
  ASSERT_EQ(doc.Defaults.size(), 1u);
  EXPECT_EQ(doc.Overrides[0].PartName, "/p");
  EXPECT_EQ(marshalContentTypes(doc),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"a\" "
            "ContentType=\"x/a\"></Default><Override PartName=\"/p\" ContentType=\"x/p\"></Override></Types>");
}

TEST(Routines, Relationships) {
  auto rels = parseRelationships(
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"t1\" Target=\"a.xml\"/><Relationship Id=\"rId2\" Type=\"t2\" "
      "Target=\"http://x\" TargetMode=\"External\"/><Relationship Id=\"rId1\" Type=\"t3\" Target=\"b.xml\"/>"
      "</Relationships>");
  ASSERT_TRUE(rels);
  // Three elements but two entries: the later rId1 replaces the earlier one.
  EXPECT_EQ(rels->size(), 2u);
  EXPECT_EQ(rels->at("rId1").Target, "b.xml");
  EXPECT_EQ(rels->at("rId2").TargetMode, "External");
  EXPECT_TRUE(parseRelationships("")->empty());
  for (const char* bad : {"<Relationships>", "<Relationships xmlns=\"urn:x\"/>",
                          "<Other xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>"}) {
    auto r = parseRelationships(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Is(ErrNotOOXML));
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // decoder's own wording open.
    EXPECT_EQ(r.error().Message().rfind("not an Office Open XML package: invalid relationships XML: ", 0), 0u)
        << r.error().Message();
  }
  EXPECT_EQ(marshalRelationships({{"rId1", "t&1", "a.xml", ""}, {"rId2", "t2", "http://x?a=1&b=2", "External"}}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
            "Type=\"t&amp;1\" Target=\"a.xml\"></Relationship><Relationship Id=\"rId2\" Type=\"t2\" "
            "Target=\"http://x?a=1&amp;b=2\" TargetMode=\"External\"></Relationship></Relationships>");
}

TEST(Routines, SmallReaders) {
  struct ColorCase {
    const char* in;
    const char* want;
  } colors[] = {{" #ff0000 ", "FF0000"}, {"auto", ""},   {"None", ""}, {"", ""}, {"#", ""},
                {"yellow", "YELLOW"},    {"##12", "#12"}};
  // Only one # goes and nothing asks for hex digits: "##12" keeps its second #, and "yellow" is
  // merely put in upper case.
  for (const auto& c : colors) EXPECT_EQ(cleanHexColor(c.in), c.want) << c.in;

  struct BoolCase {
    const char* xml;
    bool want;
  } bools[] = {{"<b/>", true},
               {"<b val=\"0\"/>", false},
               {"<b w:val=\"FALSE\"/>", false},
               {"<b val=\"off\"/>", false},
               {"<b val=\"on\"/>", true},
               {"<b val=\"\"/>", true}};
  for (const auto& c : bools) EXPECT_EQ(boolXMLProp(tree(c.xml).root), c.want) << c.xml;

  struct TwipCase {
    const char* xml;
    std::optional<double> want;
  } twips[] = {{"<s before=\"120\"/>", 6},
               {"<s w:before=\"12240\"/>", 612},
               {"<s before=\"7\"/>", 0.35},
               {"<s before=\"-30\"/>", -1.49},
               {"<s before=\"1e3\"/>", 50},
               {"<s before=\"\"/>", std::nullopt},
               {"<s before=\"12pt\"/>", std::nullopt},
               {"<s after=\"1\"/>", std::nullopt}};
  // Twenty twips make a point, so 120 gives 6. Adding 0.5 and then truncating toward zero treats
  // negatives unevenly: -30 is -1.5 points, -150 + 0.5 = -149.5 is cut to -149, hence -1.49.
  for (const auto& c : twips) EXPECT_EQ(parseTwipAttr(tree(c.xml).root, "before"), c.want) << c.xml;

  EXPECT_EQ(round2(10.005), 10.01);
  EXPECT_EQ(round2(1.15 * 240 / 240), 1.15);
  // Byte order puts upper case first: B is 0x42, a is 0x61.
  EXPECT_EQ(sortedKeys({"b", "B", "a"}), (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_TRUE(sortedKeys({}).empty());
}

TEST(Routines, FindBlipRelDepthFirst) {
  auto t = tree(
      "<inline><docPr/><graphic><graphicData><pic><nvPicPr><blip/></nvPicPr><blipFill><blip r:embed=\"rId5\" "
      "r:link=\"rId6\"/></blipFill></pic></graphicData></graphic><blip r:embed=\"rId9\"/></inline>");
  // The blip under nvPicPr has no ids and is passed over; rId5 lies deeper than rId9 but comes
  // first in document order.
  EXPECT_EQ(findBlipRel(t.root), (std::pair<std::string, std::string>{"rId5", "rId6"}));
  EXPECT_EQ(findBlipRel(tree("<a><b/></a>").root), (std::pair<std::string, std::string>{"", ""}));
  // The node passed in is examined itself, and one id is enough.
  EXPECT_EQ(findBlipRel(tree("<blip link=\"L\"/>").root), (std::pair<std::string, std::string>{"", "L"}));
}

}  // namespace
}  // namespace zz::interchange::ooxml
