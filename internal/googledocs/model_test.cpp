#include "internal/googledocs/model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace zz;
using namespace zz::googledocs;

namespace {

// A body paragraph of one text run.
std::string P(const std::string& text, int start = 1, const std::string& extra = "") {
  // The added 1 counts the newline appended below: P("a", 1) covers 1 to 3, so the next paragraph
  // starts at 3. The size is in bytes, which equals Docs' UTF-16 units for ASCII text only.
  int end = start + static_cast<int>(text.size()) + 1;
  // The extra text lands inside paragraphStyle, after namedStyleType, so it must start with a
  // comma. Dumping the text through Json escapes its newline and quotes.
  return R"({"startIndex":)" + std::to_string(start) + R"(,"endIndex":)" + std::to_string(end) +
         R"(,"paragraph":{"elements":[{"textRun":{"content":)" + Json(text + "\n").dump() +
         R"(}}],"paragraphStyle":{"namedStyleType":"NORMAL_TEXT")" + extra + "}}}";
}
// A body paragraph of the given elements and paragraph keys.
std::string PE(const std::string& elements, const std::string& more = "", int start = 1) {
  // The span is always 2, whatever the elements hold, so callers step start by 2 to keep
  // neighbours adjacent. The further keys land beside paragraphStyle, not inside it as in P.
  return R"({"startIndex":)" + std::to_string(start) + R"(,"endIndex":)" + std::to_string(start + 2) +
         R"(,"paragraph":{"elements":[)" + elements + R"(],"paragraphStyle":{"namedStyleType":"NORMAL_TEXT"})" + more +
         "}}";
}
// Unlike P, this adds no newline; a caller that wants the paragraph's final line break writes it
// into the content.
std::string run(const std::string& content, const std::string& style = "{}") {
  return R"({"textRun":{"content":)" + Json(content).dump() + R"(,"textStyle":)" + style + "}}";
}
// The further keys become siblings of body at the top level, which is where lists, inlineObjects,
// namedRanges, headers and tabs belong.
std::string body(const std::string& content, const std::string& more = "") {
  return R"({"revisionId":"rev-1","body":{"content":[)" + content + "]}" + more + "}";
}

// A failed decode is recorded with EXPECT because ASSERT cannot be used in a function that returns
// a value. The empty Document then lets the caller go on and report its own mismatches.
Document convert(const std::string& json) {
  auto raw = decodeDocument(json);
  EXPECT_TRUE(raw) << (raw ? "" : raw.error().Message()) << "\n" << json;
  return raw ? toDocument(*raw) : Document{};
}

// Marks a pointer that must not exist in the output. It is matched by value, so no case can expect
// this very text as a real field value.
const Json kAbsent = "<absent>";

// The wanted value is compared whole, so an object here also proves that no further keys were
// written. In the brace lists, pairs led by a string form an object, and one more brace level
// makes an array holding it.
struct Check {
  std::string pointer;
  Json want;
};
struct Case {
  std::string name;
  std::string input;
  std::vector<Check> checks;
};

void runCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The assignment serializes the Document through to_json, so checks use the JSON key names,
    // such as targetedEditOk, and not the C++ member names.
    Json got = convert(c.input);
    for (const auto& ch : c.checks) {
      Json::json_pointer ptr(ch.pointer);
      if (ch.want == kAbsent) {
        EXPECT_FALSE(got.contains(ptr)) << ch.pointer << " in " << got.dump();
        continue;
      }
      // The presence test has to come before got[ptr], since indexing a mutable Json by pointer
      // can create the missing value. A failed ASSERT leaves runCases, so the remaining cases of
      // that table do not run.
      ASSERT_TRUE(got.contains(ptr)) << ch.pointer << " in " << got.dump();
      EXPECT_EQ(got[ptr], ch.want) << ch.pointer;
    }
  }
}

// A file that cannot be opened reads as an empty string. Binary mode keeps line endings as stored,
// which the byte-for-byte golden comparison needs.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

TEST(DocsModel, Tabs) {
  std::string tab = R"({"tabProperties":{"tabId":"t.a","title":"One","index":0},"documentTab":{"body":{"content":[)" +
                    P("A") + "]}}}";
  std::string tab2 = R"({"tabProperties":{"tabId":"t.b","title":"Two","index":1},"documentTab":{"body":{"content":[)" +
                     P("B") + "]}}}";
  // Fields at their default, such as bold or locked, are left out of the JSON, so this short
  // object is the complete paragraph. A tab's index and blocks are written even when 0 or empty,
  // as the cases below show.
  Json paraA = {{"style", "NORMAL_TEXT"}, {"runs", {{{"text", "A\n"}}}}, {"startIndex", 1}, {"endIndex", 3}};
  // With tabs present, the top-level blocks come from the first tab and the lone section break
  // yields none. The tab without properties at index 2 gets id t.2 and title Tab 3. Children
  // follow their parent depth-first: p, c, g, then q. In the last case U+00C3 U+00A9 are the two
  // UTF-8 bytes of é read as separate characters, and they are joined again.
  runCases({
      {"empty body, two tabs: the first tab's content",
       R"({"revisionId":"r9","body":{"content":[{"endIndex":1,"sectionBreak":{}}]},"tabs":[)" + tab + "," + tab2 + "]}",
       {{"/blocks", {{{"paragraph", paraA}}}},
        {"/revisionId", "r9"},
        {"/tabs/0", {{"id", "t.a"}, {"title", "One"}, {"index", 0}, {"blocks", {{{"paragraph", paraA}}}}}},
        {"/tabs/1/id", "t.b"},
        {"/tabs/2", kAbsent}}},
      {"no tabs: one tab t.0",
       body(P("A")),
       {{"/tabs", {{{"id", "t.0"}, {"title", "Tab 1"}, {"index", 0}, {"blocks", {{{"paragraph", paraA}}}}}}},
        {"/blocks/0/paragraph", paraA}}},
      {"an untitled, id-less third sibling",
       R"({"tabs":[{"tabProperties":{"tabId":"x","title":"X"}},{"tabProperties":{"tabId":"y","title":"Y","index":1}},)"
       R"({"tabProperties":{"index":2}}]})",
       {{"/tabs/2", {{"id", "t.2"}, {"title", "Tab 3"}, {"index", 2}, {"blocks", Json::array()}}}}},
      {"child tabs right after their parent",
       R"({"tabs":[{"tabProperties":{"tabId":"p","title":"P"},"childTabs":[{"tabProperties":{"tabId":"c","title":"C",)"
       R"("parentTabId":"p","nestingLevel":1,"iconEmoji":"📌"},"childTabs":[{"tabProperties":{"tabId":"g","title":"G",)"
       R"("parentTabId":"c","nestingLevel":2}}]}]},{"tabProperties":{"tabId":"q","title":"Q","index":1}}]})",
       {{"/tabs/0/id", "p"},
        {"/tabs/1",
         {{"id", "c"},
          {"title", "C"},
          {"index", 0},
          {"parentTabId", "p"},
          {"nestingLevel", 1},
          {"iconEmoji", "📌"},
          {"blocks", Json::array()}}},
        {"/tabs/2/id", "g"},
        {"/tabs/3/id", "q"}}},
      {"a mis-decoded tab title is repaired",
       R"({"tabs":[{"tabProperties":{"tabId":"a","title":"Caf\u00c3\u00a9"}}]})",
       {{"/tabs/0/title", "Café"}}},
  });
}

TEST(DocsModel, UnsupportedAndLocked) {
  std::string chip = R"({"person":{"personProperties":{"name":"Ann","email":"ann@example.com"}}})";
  // The outer cell holds a paragraph and then an empty table. The inner table is dropped, but it
  // locks the cell while the paragraph's text stays readable.
  std::string nested = R"({"startIndex":10,"endIndex":30,"table":{"tableRows":[{"tableCells":[{"content":[)" + P("in") +
                       R"(,{"table":{"tableRows":[]}}]}]}]}})";
  // The object draw has drawing properties and no image properties, so it locks its paragraph and
  // gives no run; img has image properties and becomes an image run of 40 by 20 points.
  std::string objects =
      R"(,"inlineObjects":{"draw":{"inlineObjectProperties":{"embeddedObject":{"embeddedDrawingProperties":{}}}},)"
      R"("img":{"inlineObjectProperties":{"embeddedObject":{"imageProperties":{"contentUri":"https://img/1"},)"
      R"("size":{"width":{"magnitude":40,"unit":"PT"},"height":{"magnitude":20,"unit":"PT"}}}}}})";
  // An image locks its cell, yet neither its paragraph nor the unsupported list mentions it. The
  // chip locks both its paragraph and its cell, and the plain cell stays open.
  std::string cells = R"({"startIndex":40,"endIndex":60,"table":{"tableRows":[{"tableCells":[)"
                      R"({"content":[)" +
                      PE(R"({"inlineObjectElement":{"inlineObjectId":"img"}})") +
                      R"(]},)"
                      R"({"content":[)" +
                      PE(chip) + R"(]},{"content":[)" + P("plain") + "]}]}]}}";
  // targetedEditOk is true when the unsupported kinds found can all be locked in place. A nested
  // table cannot, so adding one to an equation removes the flag; it is also absent when nothing is
  // unsupported. A locked paragraph may still carry readable runs, as the suggestion and date chip
  // do, and a table of contents becomes an empty locked paragraph that keeps its index range.
  runCases({
      {"equation and smart chip",
       body(PE(R"({"equation":{}})") + "," + PE(chip, "", 3)),
       {{"/unsupported", {"equation", "smartChip"}},
        {"/targetedEditOk", true},
        {"/blocks/0/paragraph/locked", "equation"},
        {"/blocks/0/paragraph/runs", Json::array()},
        {"/blocks/1/paragraph/runs/0", {{"text", "@Ann"}, {"link", "mailto:ann@example.com"}}},
        {"/tabs/0/unsupported", {"equation", "smartChip"}},
        {"/tabs/0/targetedEditOk", true}}},
      {"a table in a cell",
       body(PE(R"({"equation":{}})") + "," + nested),
       {{"/unsupported", {"equation", "nestedTable"}},
        {"/targetedEditOk", kAbsent},
        {"/blocks/1/table/rows/0/0/locked", "nestedTable"},
        {"/blocks/1/table/rows/0/0/paragraphs/0/runs/0/text", "in\n"},
        {"/blocks/1/table/startIndex", 10}}},
      {"nothing unsupported", body(P("x")), {{"/unsupported", kAbsent}, {"/targetedEditOk", kAbsent}}},
      {"locked paragraphs",
       body(PE(R"({"textRun":{"content":"s","suggestedInsertionIds":["i1"]}})") + "," +
                PE(run("p\n"), R"(,"positionedObjectIds":["po"])", 3) + "," +
                PE(R"({"inlineObjectElement":{"inlineObjectId":"draw"}})", "", 5) + "," +
                R"({"startIndex":7,"endIndex":9,"tableOfContents":{}})" + "," +
                PE(R"({"dateElement":{"dateElementProperties":{"displayText":"Jan 1"}}})", "", 9),
            objects),
       {{"/blocks/0/paragraph/locked", "suggestion"},
        {"/blocks/0/paragraph/runs/0/text", "s"},
        {"/blocks/1/paragraph/locked", "positionedImage"},
        {"/blocks/2/paragraph/locked", "drawing"},
        {"/blocks/2/paragraph/runs", Json::array()},
        {"/blocks/3/paragraph",
         {{"style", "NORMAL_TEXT"},
          {"runs", Json::array()},
          {"startIndex", 7},
          {"endIndex", 9},
          {"locked", "tableOfContents"}}},
        {"/blocks/4/paragraph/locked", "dateChip"},
        {"/blocks/4/paragraph/runs/0", {{"text", "Jan 1"}}},
        {"/unsupported", {"dateChip", "drawing", "positionedImage", "suggestion", "tableOfContents"}},
        {"/targetedEditOk", true}}},
      {"locked cells",
       body(cells, objects),
       {{"/blocks/0/table/rows/0/0/locked", "image"},
        {"/blocks/0/table/rows/0/0/paragraphs/0/runs/0/image",
         {{"objectId", "img"}, {"contentUri", "https://img/1"}, {"widthPt", 40.0}, {"heightPt", 20.0}}},
        {"/blocks/0/table/rows/0/0/paragraphs/0/locked", kAbsent},
        {"/blocks/0/table/rows/0/1/locked", "smartChip"},
        {"/blocks/0/table/rows/0/1/paragraphs/0/locked", "smartChip"},
        {"/blocks/0/table/rows/0/2/locked", kAbsent},
        {"/blocks/0/table/rows/0/0/paragraphs/0/startIndex", kAbsent},
        {"/unsupported", {"smartChip"}}}},
  });
}

TEST(DocsModel, ParagraphStyles) {
  // A level's glyph decides the list type: in dot, level 0 has a symbol and gives a bullet, while
  // level 1 has the type ALPHA and gives a number. A list with no levels, or an unknown list id,
  // gives no list type.
  std::string lists = R"(,"lists":{"num":{"listProperties":{"nestingLevels":[{"glyphType":"DECIMAL"}]}},)"
                      R"("dot":{"listProperties":{"nestingLevels":[{"glyphSymbol":"●"},{"glyphType":"ALPHA"}]}},)"
                      R"("none":{"listProperties":{"nestingLevels":[]}}})";
  // Level 12 of num is capped to 8 and still counts as numbered, although that list defines a
  // single level. Level 0 is left out of the JSON.
  auto bullet = [](const std::string& list, int level) {
    return R"(,"bullet":{"listId":")" + list + R"(","nestingLevel":)" + std::to_string(level) + "}";
  };
  // The left border makes the paragraph a blockquote, whose own 18 points are taken off the
  // indent: 36 leaves 18 and 18 leaves 0, which is omitted. An indent of 10 is below 18 and stays
  // 10.
  auto quote = [](int indent) {
    return R"(,"paragraphStyle":{"namedStyleType":"NORMAL_TEXT","borderLeft":{"width":{"magnitude":1.5,"unit":"PT"}},)"
           R"("indentStart":{"magnitude":)" +
           std::to_string(indent) + R"(,"unit":"PT"}})";
  };
  // A bottom border turns a paragraph of blank text into a horizontal rule and drops its runs.
  // With an image inside, the paragraph is kept as content instead.
  std::string rule = R"(,"paragraphStyle":{"namedStyleType":"NORMAL_TEXT","borderBottom":{"width":{"magnitude":1}}})";
  std::string img = R"(,"inlineObjects":{"i":{"inlineObjectProperties":{"embeddedObject":{"imageProperties":{}}}}})";
  // The cut ends at the first closing brace, which is right only while the style being replaced
  // has no nested object. Apply it once to PE output, not to a paragraph that already has a quote
  // or rule style.
  auto with = [](std::string p, const std::string& key) {  // replaces the paragraph style of PE
    auto at = p.find(R"(,"paragraphStyle")");
    auto end = p.find('}', at) + 1;
    return p.replace(at, end - at, key);
  };
  // In the colour case, 0.5 times 255 is 127.5 and rounds to 128, hex 80; 1.2 is clamped to ff and
  // -0.1 to 00. The background has a colour without an RGB value, so its key is missing.
  runCases({
      {"list levels",
       body(PE(run("a\n"), bullet("num", 12)) + "," + PE(run("b\n"), bullet("dot", 1), 3) + "," +
                PE(run("c\n"), bullet("dot", 0), 5) + "," + PE(run("d\n"), bullet("nope", 1), 7) + "," +
                PE(run("e\n"), bullet("none", 1), 9),
            lists),
       {{"/blocks/0/paragraph/listType", "number"},
        {"/blocks/0/paragraph/listLevel", 8},
        {"/blocks/1/paragraph/listType", "number"},
        {"/blocks/1/paragraph/listLevel", 1},
        {"/blocks/2/paragraph/listType", "bullet"},
        {"/blocks/2/paragraph/listLevel", kAbsent},
        {"/blocks/3/paragraph/listType", kAbsent},
        {"/blocks/4/paragraph/listType", kAbsent}}},
      {"blockquote indents",
       body(with(PE(run("q\n")), quote(36)) + "," + with(PE(run("q\n"), "", 3), quote(18)) + "," +
            with(PE(run("q\n"), "", 5), quote(10))),
       {{"/blocks/0/paragraph/blockquote", true},
        {"/blocks/0/paragraph/indentStartPt", 18.0},
        {"/blocks/1/paragraph/indentStartPt", kAbsent},
        {"/blocks/2/paragraph/indentStartPt", 10.0}}},
      {"horizontal rule",
       body(with(PE(run(" \n")), rule) + "," +
                with(PE(R"({"inlineObjectElement":{"inlineObjectId":"i"}})", "", 3), rule),
            img),
       {{"/blocks/0/paragraph/horizontalRule", true},
        {"/blocks/0/paragraph/runs", Json::array()},
        {"/blocks/1/paragraph/horizontalRule", kAbsent},
        {"/blocks/1/paragraph/runs/0/image", {{"objectId", "i"}}}}},
      {"colour channels",
       body(PE(run("c", R"({"foregroundColor":{"color":{"rgbColor":{"red":0.5,"green":1.2,"blue":-0.1}}},)"
                        R"("backgroundColor":{"color":{}}})"))),
       {{"/blocks/0/paragraph/runs/0", {{"text", "c"}, {"foregroundColor", "#80ff00"}}}}},
      {"style, alignment and spacing are copied",
       body(with(PE(run("h\n")),
                 R"(,"paragraphStyle":{"namedStyleType":"HEADING_2","alignment":"CENTER","lineSpacing":115})")),
       {{"/blocks/0/paragraph/style", "HEADING_2"},
        {"/blocks/0/paragraph/alignment", "CENTER"},
        {"/blocks/0/paragraph/lineSpacing", 115.0}}},
  });
}

// A person chip without a name shows its email, and a rich link without a title shows its address.
// Mis-decoded text is repaired from both Latin-1 and Windows-1252 readings: the chip title and the
// last case spell the bytes of a dash and an apostrophe in those two ways.
TEST(DocsModel, Runs) {
  // The ranges match the four paragraphs of the code case exactly, at 1, 3, 5 and 7. Only sql fits
  // the language pattern: SQL is upper case, the third language is empty, and 33 letters exceed
  // the limit of 32.
  std::string code =
      R"(,"namedRanges":{)"
      R"("zariva-code:sql":{"namedRanges":[{"name":"zariva-code:sql","ranges":[{"startIndex":1,"endIndex":3}]}]},)"
      R"("zariva-code:SQL":{"namedRanges":[{"ranges":[{"startIndex":3,"endIndex":5}]}]},)"
      R"("zariva-code:":{"namedRanges":[{"ranges":[{"startIndex":5,"endIndex":7}]}]},)"
      R"("zariva-code:)" +
      std::string(33, 'a') + R"(":{"namedRanges":[{"ranges":[{"startIndex":7,"endIndex":9}]}]}})";
  // The run holding nothing but a byte order mark becomes empty and is dropped, so four runs give
  // three. Courier New sets code and no fontFamily; a baseline offset of NONE and a size not in PT
  // are left out.
  runCases({
      {"line breaks and controls",
       body(PE(run("a\r\nb\vc") + "," + run("d\re\f") + "," + run("\xEF\xBB\xBF") + "," + run("x\x01\xEE\x80\x80y"))),
       {{"/blocks/0/paragraph/runs", {{{"text", "a\nb c"}}, {{"text", "d\ne "}}, {{"text", "xy"}}}}}},
      {"fonts, sizes, offsets and links",
       body(PE(run("k", R"({"weightedFontFamily":{"fontFamily":"Courier New"},"bold":true})") + "," +
               run("g", R"({"weightedFontFamily":{"fontFamily":"Georgia"},"fontSize":{"magnitude":14,"unit":"PT"},)"
                        R"("baselineOffset":"SUPERSCRIPT","link":{"url":"https://x.test"}})") +
               "," + run("n", R"({"baselineOffset":"NONE","fontSize":{"magnitude":14,"unit":"EM"},"italic":true})"))),
       {{"/blocks/0/paragraph/runs/0", {{"text", "k"}, {"bold", true}, {"code", true}}},
        {"/blocks/0/paragraph/runs/1",
         {{"text", "g"},
          {"baselineOffset", "SUPERSCRIPT"},
          {"link", "https://x.test"},
          {"fontFamily", "Georgia"},
          {"fontSizePt", 14.0}}},
        {"/blocks/0/paragraph/runs/2", {{"text", "n"}, {"italic", true}}}}},
      {"chips",
       body(PE(
           R"({"person":{"personProperties":{"email":"bo@example.com"}}},)"
           R"({"richLink":{"richLinkProperties":{"uri":"https://docs.test/d"}}},)"
           R"({"richLink":{"richLinkProperties":{"title":"Plan \u00e2\u0080\u0093 v2","uri":"https://docs.test/p"}}})")),
       {{"/blocks/0/paragraph/runs",
         {{{"text", "@bo@example.com"}, {"link", "mailto:bo@example.com"}},
          {{"text", "https://docs.test/d"}, {"link", "https://docs.test/d"}},
          {{"text", "Plan – v2"}, {"link", "https://docs.test/p"}}}}}},
      {"code ranges",
       body(P("a", 1) + "," + P("b", 3) + "," + P("c", 5) + "," + P("d", 7), code),
       {{"/blocks/0/paragraph/codeLanguage", "sql"},
        {"/blocks/1/paragraph/codeLanguage", kAbsent},
        {"/blocks/2/paragraph/codeLanguage", kAbsent},
        {"/blocks/3/paragraph/codeLanguage", kAbsent}}},
      {"mis-decoded run text", body(P("it\u00e2\u20ac\u2122s")), {{"/blocks/0/paragraph/runs/0/text", "it’s\n"}}},
  });
}

TEST(DocsModel, PlainTextAndHeaders) {
  std::string numbered = R"(,"lists":{"n":{"listProperties":{"nestingLevels":[{"glyphType":"DECIMAL"}]}}})";
  std::string table = R"({"startIndex":5,"endIndex":20,"table":{"tableRows":[{"tableCells":[{"content":[)" + P("a") +
                      "]},{\"content\":[" + P("b") + "," + P("b2") + "]}]}]}}";
  auto raw = decodeDocument(body(PE(run("one\n"), R"(,"bullet":{"listId":"n"})") + "," + table, numbered));
  ASSERT_TRUE(raw);
  // Numbered items also print as "- ". Two paragraphs in one cell stay on separate lines, so b2
  // follows b after a line break and not after a bar.
  EXPECT_EQ(toDocument(*raw).PlainText(), "- one\na | b\nb2\n");
  // Paragraphs inside table cells are not counted. The returned pointers are used only within this
  // expression, while the temporary Document still exists.
  EXPECT_EQ(toDocument(*raw).Paragraphs().size(), 1u);

  auto hf = decodeDocument(body(P("x"), R"(,"headers":{"h1":{"content":[)" + P("Top #plan") +
                                            R"(]}},"footers":{"f1":{"content":[)" + P("Foot") + "," +
                                            PE(run("no newline")) + R"(]}})"));
  ASSERT_TRUE(hf);
  // Headers come before footers, and a paragraph whose text lacks a final newline is given one.
  EXPECT_EQ(headerFooterText(*hf), "Top #plan\nFoot\nno newline\n");
}

TEST(DocsModel, FindTab) {
  auto raw = decodeDocument(
      R"({"body":{"content":[]},"lists":{"top":{}},"tabs":[{"tabProperties":{"tabId":"a"},"childTabs":[)"
      R"({"tabProperties":{"tabId":"b"},"documentTab":{"body":{"content":[{"startIndex":1,"endIndex":2,"paragraph":{}}]}}}]}]})");
  ASSERT_TRUE(raw);
  // The result holds pointers, so raw has to outlive b. The search goes into child tabs, since b
  // sits below a.
  auto b = findTab(*raw, "b");
  ASSERT_TRUE(b.found);
  EXPECT_EQ(b.body->size(), 1u);
  EXPECT_TRUE(b.lists->empty());  // the tab's own maps, no fall-back
  // Tab ids are matched by exact case.
  EXPECT_FALSE(findTab(*raw, "B").found);
  auto flat = decodeDocument(body(P("x")));
  ASSERT_TRUE(flat);
  // A resource without tabs answers to any id with its top-level content.
  EXPECT_TRUE(findTab(*flat, "anything").found);
}

TEST(DocsModel, DecodeErrorsAndCaps) {
  EXPECT_FALSE(decodeDocument("{"));
  EXPECT_FALSE(decodeDocument(R"({"revisionId":5})"));
  // A null value counts as an absent key, and unknown keys are skipped, provided their nesting
  // stays within the JSON cap.
  auto ok = decodeDocument(R"({"revisionId":null,"body":null,"extra":{"deep":[[[[1]]]]}})");
  ASSERT_TRUE(ok);

  // 10,000 nested child tabs and 100,000 nested arrays: refused, no crash.
  std::string tabs;
  // Each child tab adds two JSON levels, an object and an array, so this is refused far beyond the
  // cap of 256. The second input shows that nesting under an unknown key counts too.
  for (int i = 0; i < 10000; ++i) tabs += R"({"tabProperties":{"tabId":"t"},"childTabs":[)";
  for (int i = 0; i < 10000; ++i) tabs += "]}";
  std::string arrays = R"({"unknown":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  for (const auto& hostile : {R"({"tabs":[)" + tabs + "]}", arrays}) {
    auto r = decodeDocument(hostile);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrNestedTooDeeply));
    EXPECT_EQ(r.error().Message(), "google docs: document structure is nested too deeply");
  }
  // Within the JSON cap, child tabs past the tab cap are ignored.
  rawDocument d;
  // Building the mirror by hand bypasses the JSON cap, so only the tab cap is tested. The loop
  // leaves 41 tabs, t0 to t39 and a last one without an id.
  d.tabs.emplace_back();
  rawTab* t = &d.tabs.back();
  for (int i = 0; i < 40; ++i) {
    t->tabProperties.tabId = "t" + std::to_string(i);
    t->childTabs.emplace_back();
    // Each childTabs vector receives a single element, so no later growth moves the tab that t
    // points to.
    t = &t->childTabs.back();
  }
  auto doc = toDocument(d);
  // The root is depth 0, so depths 0 to 32 give 33 tabs: t32 is the last one reached and t33 the
  // first ignored.
  EXPECT_EQ(doc.Tabs.size(), static_cast<std::size_t>(kMaxTabDepth + 1));
  EXPECT_FALSE(findTab(d, "t39").found);
  EXPECT_TRUE(findTab(d, "t32").found);
}

TEST(DocsModel, GoldenFixtures) {
  const char* dir = ZZ_GOOGLEDOCS_TESTDATA;
  // The variable's mere presence switches to update mode, even with an empty value. That mode
  // rewrites the golden files and compares nothing, so run the test again without it to check the
  // result.
  bool update = std::getenv("ZZ_UPDATE_GOLDEN") != nullptr;
  for (std::string name : {"tabs_locked", "no_tabs", "headers_footers"}) {
    SCOPED_TRACE(name);
    std::string base = std::string(dir) + "/" + name;
    auto raw = decodeDocument(readFile(base + ".json"));
    ASSERT_TRUE(raw) << raw.error().Message();
    Json got = toDocument(*raw);
    // The right side is built from the old value of got before the assignment replaces it, which
    // is how the document ends up nested under its own key.
    got = Json{
        {"document", got}, {"plainText", toDocument(*raw).PlainText()}, {"headerFooterText", headerFooterText(*raw)}};
    // The final newline is part of the stored golden text, so writing and comparing must both use
    // this same string.
    std::string text = DumpJson(got, 2) + "\n";
    if (update) {
      std::ofstream(base + ".golden.json", std::ios::binary) << text;
      continue;
    }
    EXPECT_EQ(text, readFile(base + ".golden.json"));
  }
}
