// Targeted edits around locked content, on the fake's body simulator: every
// case checks the body that results as well as the outcome.
#include "internal/googledocs/segments.h"

#include <gtest/gtest.h>

#include <random>

#include "internal/googledocs/docs_test_support.h"

namespace zz::googledocs {
namespace {

using googlehttp::testing::requestsTo;
using testing::BodyBuilder;
// Short name for the request builder, since almost every case below needs it. The index it takes
// is local when the request goes into seg.
constexpr auto ins = testing::insertText;

// Bolds [start, end), with end exclusive as in the Docs API, so style(1, 4) covers local indexes
// 1, 2 and 3.
Json style(int start, int end) {
  return {
      {"updateTextStyle",
       {{"range", {{"startIndex", start}, {"endIndex", end}}}, {"textStyle", {{"bold", true}}}, {"fields", "bold"}}}};
}
// An inline image takes up one index and brings no line break, so a segment that ends with one has
// no final line feed.
Json image(int index) {
  return {{"insertInlineImage", {{"location", {{"index", index}}}, {"uri", "https://img.example/p.png"}}}};
}

// start and end are document indexes, while the requests count from 1 at the segment's start. With
// no requests the edit is a pure deletion; with start equal to end it is an insertion.
SegmentEdit seg(int start, int end, std::vector<Json> requests = {}) {
  SegmentEdit e;
  e.Start = start;
  e.End = end;
  for (auto& r : requests) e.Requests.push_back(std::move(r));
  return e;
}

// Start and End stay 0, because a cell edit is found by its table's start index, row and column.
// Rows and columns count from 0.
SegmentEdit cell(int tableStart, int row, int column, const std::string& text) {
  Paragraph p;
  p.Style = "NORMAL_TEXT";
  p.Runs.push_back(TextRun{.Text = text});
  SegmentEdit e;
  e.Cell = CellEdit{tableStart, row, column, {{p}}};
  return e;
}

// Intro\n [1,7) heading; Item one\n [7,16) bulleted; a 1x2 table [16,25)
// with cells at 19 and 22; Note^x\n [25,32) holding a footnote; Last\n [32,37).
BodyBuilder mainBody() {
  // The table's nine indexes are one for its start, one for the row, three for each cell (its
  // marker, one letter, its line break) and one for the end. From 16 that puts the first cell's
  // text at 16 + 3 = 19 and the second's at 22.
  BodyBuilder b;
  b.para("Intro\n", "HEADING_1").para("Item one\n", "NORMAL_TEXT", true).table({{"a", "b"}});
  b.footnote("Note", "x").para("Last\n");
  return b;
}
// How the fixture's body() prints mainBody: a table as [cell|cell], a footnote reference as ^, an
// inline image as #. A refused edit must leave exactly this text.
const char* kMain = "Intro\nItem one\n[a|b]Note^x\nLast\n";

// abc\n [1,5); xyz\n [5,9); \n [9,10); q\n [10,12); f^\n [12,15).
BodyBuilder boundaryBody() {
  // No table here, so segments can meet at a plain paragraph boundary. The footnote at the end is
  // what makes the body one with locked content, which a segment save needs.
  BodyBuilder b;
  b.para("abc\n").para("xyz\n").para("\n").para("q\n").footnote("f", "");
  return b;
}

// Runs each edit list through the real service call against the fake, so planning, sending and the
// simulated result are tested together.
class Segments : public testing::DocsFakeTest {
 protected:
  // Seeds one Doc "d" at revision "r1" and saves the edits on it.
  Result<> save(const BodyBuilder& body, const std::vector<SegmentEdit>& edits, const std::string& tab = "") {
    // Every save seeds the Doc afresh at "r1", the same revision it passes to the service. Cases
    // therefore don't build on each other, and the tests can read their batch as batches()[0].
    Json doc = body.document("d", "r1");
    doc["inlineObjects"] = Json::object();
    seed({{"documents", {doc}}});
    // A fatal assertion inside seed only returns from seed, so it has to be checked here before
    // the edit runs against a half-prepared fake.
    if (::testing::Test::HasFatalFailure()) return Error("seed failed");
    return svc_->UpdateDocSegments(ctx_, "d", tab, "r1", edits);
  }
};

// A table of cases, each giving one edit list and either the resulting text or the exact reason
// for refusal.
TEST_F(Segments, EditsAroundLockedContentGiveTheExpectedBody) {
  // A refusal's message is the sentinel's text, a colon and a space, then the reason. The cases
  // list the reason alone.
  const std::string refused = std::string(errLockedContentEdit.text) + ": ";
  struct Case {
    const char* name;
    BodyBuilder body;
    std::vector<SegmentEdit> edits;
    std::string error;  // empty: saved
    std::string want;   // the body after (unchanged when refused)
  };
  // Four bytes in UTF-8 but two UTF-16 units, the unit of document indexes. With a line feed the
  // inserted length is n = 3, so a style may end at 4 and is refused at 5.
  const std::string emoji = "\xF0\x9F\x98\x80";
  // The cases hinge on what must stay behind. Deleting [7,16) in front of the table leaves an
  // empty paragraph, since the line break before a table cannot go, while deleting [1,7) in front
  // of a paragraph leaves nothing. Position 37 is the body's end rather than a paragraph's start,
  // so nothing can be inserted there. In the trailing image case "A\n" fills local indexes 1 and
  // 2, which makes index 3 valid, but the content then ends with the image and is refused for
  // that.
  const std::vector<Case> cases = {
      {"a paragraph up to a table",
       mainBody(),
       {seg(7, 16, {ins(1, "New item\n")})},
       "",
       "Intro\nNew item\n[a|b]Note^x\nLast\n"},
      {"two paragraphs up to a table", mainBody(), {seg(1, 16, {ins(1, "A\nB\n")})}, "", "A\nB\n[a|b]Note^x\nLast\n"},
      {"the body's last paragraph",
       mainBody(),
       {seg(32, 37, {ins(1, "Final\n")})},
       "",
       "Intro\nItem one\n[a|b]Note^x\nFinal\n"},
      {"an insertion at the start", mainBody(), {seg(1, 1, {ins(1, "Top\n")})}, "", std::string("Top\n") + kMain},
      {"an insertion between paragraphs",
       mainBody(),
       {seg(7, 7, {ins(1, "Mid\n")})},
       "",
       "Intro\nMid\nItem one\n[a|b]Note^x\nLast\n"},
      {"an insertion at the body's end",
       mainBody(),
       {seg(37, 37, {ins(1, "x\n")})},
       "segment 37-37 does not line up with the document's paragraphs",
       kMain},
      {"an insertion before a table",
       mainBody(),
       {seg(16, 16, {ins(1, "x\n")})},
       "text cannot be inserted directly before a table or contents block at 16",
       kMain},
      {"an insertion before a locked paragraph",
       mainBody(),
       {seg(25, 25, {ins(1, "Pre\n")})},
       "",
       "Intro\nItem one\n[a|b]Pre\nNote^x\nLast\n"},
      {"covering the locked paragraph",
       mainBody(),
       {seg(25, 32, {ins(1, "N\n")})},
       "segment 25-32 overlaps a locked block, table or contents block",
       kMain},
      {"covering a table",
       mainBody(),
       {seg(7, 25, {ins(1, "N\n")})},
       "segment 7-25 overlaps a locked block, table or contents block",
       kMain},
      {"inside a paragraph",
       mainBody(),
       {seg(2, 7, {ins(1, "N\n")})},
       "segment 2-7 does not line up with the document's paragraphs",
       kMain},
      {"touching segments",
       boundaryBody(),
       {seg(10, 12, {ins(1, "N\n")}), seg(5, 10, {ins(1, "M\n")})},
       "",
       "abc\nM\nN\nf^\n"},
      {"overlapping segments",
       boundaryBody(),
       {seg(5, 10, {ins(1, "M\n")}), seg(9, 12, {ins(1, "N\n")})},
       "segments 5-10 and 9-12 overlap",
       "abc\nxyz\n\nq\nf^\n"},
      {"a deleteContentRange",
       mainBody(),
       {seg(1, 7, {{{"deleteContentRange", {{"range", {{"startIndex", 1}, {"endIndex", 2}}}}}}})},
       R"(request kind "deleteContentRange" is not supported next to locked content)",
       kMain},
      {"two kinds in one request",
       mainBody(),
       {seg(1, 7,
            {{{"insertText", ins(1, "x\n")["insertText"]}, {"updateTextStyle", style(1, 2)["updateTextStyle"]}}})},
       "a request must name exactly one kind",
       kMain},
      {"a style up to n + 1 (a character above U+FFFF counts 2)",
       mainBody(),
       {seg(1, 7, {ins(1, emoji + "\n"), style(1, 4)})},
       "",
       emoji + "\nItem one\n[a|b]Note^x\nLast\n"},
      {"a style up to n + 2",
       mainBody(),
       {seg(1, 7, {ins(1, emoji + "\n"), style(1, 5)})},
       "updateTextStyle range 1-5 is outside the edited paragraphs",
       kMain},
      {"an insertion past what is inserted",
       mainBody(),
       {seg(1, 7, {ins(2, "x\n")})},
       "insertText at index 2 is outside the edited paragraphs",
       kMain},
      {"a trailing image",
       mainBody(),
       {seg(1, 7, {ins(1, "A\n"), image(3)})},
       "edited paragraphs must end with a line break",
       kMain},
      {"text without a final line feed",
       mainBody(),
       {seg(1, 7, {ins(1, "A")})},
       "edited paragraphs must end with a line break",
       kMain},
      {"a pure deletion", mainBody(), {seg(1, 7)}, "", "Item one\n[a|b]Note^x\nLast\n"},
      {"a pure deletion before a table", mainBody(), {seg(7, 16)}, "", "Intro\n\n[a|b]Note^x\nLast\n"},
      {"one cell", mainBody(), {cell(16, 0, 1, "B!")}, "", "Intro\nItem one\n[a|B!]Note^x\nLast\n"},
      {"the same cell twice",
       mainBody(),
       {cell(16, 0, 0, "x"), cell(16, 0, 0, "y")},
       "table cell 0,0 is edited twice",
       kMain},
      {"a cell holding an image",
       BodyBuilder().para("p\n").table({{"a", "#b"}}).footnote("f", ""),
       {cell(3, 0, 1, "x")},
       "table cell 0,1 holds image content the editor cannot preserve",
       "p\n[a|#b]f^\n"},
      {"a cell that does not exist", mainBody(), {cell(16, 0, 2, "x")}, "table cell 0,2 does not exist", kMain},
      {"no table at the index", mainBody(), {cell(17, 0, 0, "x")}, "no table starts at index 17", kMain},
      {"cells and segments together",
       mainBody(),
       {seg(1, 7, {ins(1, "One\n")}), cell(16, 0, 1, "B!"), seg(32, 37, {ins(1, "End\n")}), cell(16, 0, 0, "A!")},
       "",
       "One\nItem one\n[A!|B!]Note^x\nEnd\n"},
      {"an end-of-segment location",
       mainBody(),
       {seg(1, 7, {{{"insertText", {{"endOfSegmentLocation", Json::object()}, {"text", "x\n"}}}}})},
       "request insertText addresses content outside the edited paragraphs",
       kMain},
      {"a location in a footer",
       mainBody(),
       {seg(1, 7, {{{"insertText", {{"location", {{"index", 1}, {"segmentId", "kix.f"}}}, {"text", "x\n"}}}}})},
       "request insertText addresses content outside the edited paragraphs",
       kMain},
      {"a range in another tab",
       mainBody(),
       {seg(1, 7,
            {ins(1, "x\n"),
             {{"updateTextStyle",
               {{"range", {{"startIndex", 1}, {"endIndex", 2}, {"tabId", "t.2"}}},
                {"textStyle", Json::object()},
                {"fields", "bold"}}}}})},
       "request updateTextStyle addresses content outside the edited paragraphs",
       kMain},
      {"an insertion without a location",
       mainBody(),
       {seg(1, 7, {{{"insertText", {{"text", "x\n"}}}}})},
       "request insertText addresses content outside the edited paragraphs",
       kMain},
  };
  // One test body serves all cases, so the trace names the case that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = save(c.body, c.edits);
    // A saved list must go out as exactly one batch, whatever number of edits it holds, so that it
    // applies as a whole or not at all.
    if (c.error.empty()) {
      EXPECT_TRUE(saved) << saved.error().Message();
      EXPECT_EQ(batches().size(), 1u);
    } else {
      // This returns from the whole test, as the error cannot be read from a successful result.
      // The cases after it then don't run.
      ASSERT_FALSE(saved);
      EXPECT_TRUE(saved.error().Is(errLockedContentEdit));
      EXPECT_EQ(saved.error().Message(), refused + c.error);
      // A refusal has to come before anything is sent, even when other edits in the list are
      // valid.
      EXPECT_TRUE(batches().empty());
    }
    // Checked for both outcomes: a refused case lists the original text as its expected body.
    EXPECT_EQ(body("d"), c.want);
  }
}

// Pins the exact requests for a segment whose last line break has to stay, and the order of
// anchors across the batch.
TEST_F(Segments, AKeptLineBreakLosesItsStyleAndBulletsAndThePlanIsExact) {
  ASSERT_TRUE(save(mainBody(), {seg(7, 16, {ins(1, "New item\n")})}));
  // The segment [7,16) ends at the table, so only [7,15) is deleted and the line feed at 15 slides
  // to 7. It still carries the old bullet and style, hence the two resets on [7,8). The new text
  // goes in last and without its own line feed, because the kept one ends the paragraph; sending
  // both would leave an extra empty paragraph.
  EXPECT_EQ(batches()[0]["requests"], Json::parse(R"([
    {"deleteContentRange":{"range":{"startIndex":7,"endIndex":15}}},
    {"deleteParagraphBullets":{"range":{"startIndex":7,"endIndex":8}}},
    {"updateParagraphStyle":{"range":{"startIndex":7,"endIndex":8},"paragraphStyle":{"namedStyleType":"NORMAL_TEXT"},
      "fields":"namedStyleType,alignment,lineSpacing,indentStart,indentFirstLine,borderLeft,borderBottom,shading"}},
    {"insertText":{"location":{"index":7},"text":"New item"}}])"));
  // The revision the edits were made on travels with the batch, so the server rejects it if the
  // Doc has changed since.
  EXPECT_EQ(batches()[0]["writeControl"], Json({{"requiredRevisionId", "r1"}}));
  // Element 0 of the content comes before the first paragraph, so element 2 is the second
  // paragraph, the one whose line break was kept.
  const Json kept = document("d")["body"]["content"][2]["paragraph"];
  EXPECT_FALSE(kept.contains("bullet"));
  EXPECT_EQ(kept["paragraphStyle"]["namedStyleType"], "NORMAL_TEXT");

  // A single empty paragraph before a table gets the resets alone.
  BodyBuilder b;
  // "x\n" takes [1,3), so the empty heading is [3,4) and the table starts at 4. The segment is
  // nothing but the line break that must stay, and a deleteContentRange of [3,3) would be empty,
  // so none is sent.
  b.para("x\n").para("\n", "HEADING_2", true).table({{"c"}}).footnote("f", "");
  ASSERT_TRUE(save(b, {seg(3, 4)}));
  Json sent = batches()[0]["requests"];
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].contains("deleteParagraphBullets"));
  EXPECT_TRUE(sent[1].contains("updateParagraphStyle"));
  EXPECT_EQ(body("d"), "x\n\n[c]f^\n");
  const Json reset = document("d")["body"]["content"][2]["paragraph"];
  EXPECT_FALSE(reset.contains("bullet"));
  EXPECT_EQ(reset["paragraphStyle"]["namedStyleType"], "NORMAL_TEXT");

  // Later positions first: the segment at 32, the cell at 22, the segment at 1.
  ASSERT_TRUE(save(mainBody(), {seg(1, 7, {ins(1, "One\n")}), cell(16, 0, 1, "B!"), seg(32, 37, {ins(1, "E\n")})}));
  // Collects the anchors in the order sent. The input lists 1, the cell and then 32, so the
  // descending result has to come from the planner. Working from the back keeps the indexes of the
  // edits still to come valid.
  std::vector<int> anchors;
  // Held in a local so that the loop below doesn't depend on how long the result of batches()
  // lives.
  const Json sentLast = batches()[0]["requests"];
  for (const auto& r : sentLast) {
    if (r.contains("insertText")) anchors.push_back(r["insertText"]["location"]["index"].get<int>());
  }
  EXPECT_EQ(anchors, (std::vector<int>{32, 22, 1}));
}

// When several edits are bad, the reported one must not depend on chance. Each expectation here
// has at least two faults and names the one that wins.
TEST_F(Segments, RefusalsComeCellsFirstThenSegmentRangesByStartThenTheirRequests) {
  // Its range is a valid paragraph; only the request kind is refused, so it fails in the last
  // stage of checks.
  const SegmentEdit badRequests = seg(32, 37, {{{"deleteContentRange", Json::object()}}});
  const SegmentEdit badRange = seg(25, 32, {ins(1, "x\n")});
  const SegmentEdit badCell = cell(16, 0, 9, "x");
  // Cuts off the sentinel's text and the two characters of ": " so that the expectations compare
  // the reason alone.
  auto reason = [&](const std::vector<SegmentEdit>& edits) {
    auto r = save(mainBody(), edits);
    return r ? std::string("saved") : r.error().Message().substr(std::string(errLockedContentEdit.text).size() + 2);
  };
  // The cell comes last in the list and still wins, as cells are checked before any segment.
  EXPECT_EQ(reason({badRequests, badRange, badCell}), "table cell 0,9 does not exist");
  // The range at 25 is reported ahead of the bad request at 32, which shows that all ranges are
  // checked before any requests.
  EXPECT_EQ(reason({badRequests, badRange}), "segment 25-32 overlaps a locked block, table or contents block");
  // Both ranges are fine and both request lists are bad, so the segment that starts at 1 is
  // reported although it was given second.
  EXPECT_EQ(reason({badRequests, seg(1, 7, {ins(1, "x")})}), "edited paragraphs must end with a line break");
  // Cells go in input order: the missing column in the second edit is found before the third
  // repeats the first one's cell.
  EXPECT_EQ(reason({cell(16, 0, 0, "x"), cell(16, 0, 9, "x"), cell(16, 0, 0, "y")}), "table cell 0,9 does not exist");
}

// Checks what is settled before any planning, then that an edit in one tab leaves the other alone.
TEST_F(Segments, ChecksBeforePlanningAndTheTabScope) {
  // Both tabs hold the same body, so an edit sent to the wrong tab would succeed and show up only
  // in the comparison of both bodies.
  seed({{"documents",
         {{{"documentId", "d"},
           {"revisionId", "r2"},
           {"tabs",
            {{{"tabProperties", {{"tabId", "t.1"}}}, {"documentTab", {{"body", {{"content", mainBody().content()}}}}}},
             {{"tabProperties", {{"tabId", "t.2"}}},
              {"documentTab", {{"body", {{"content", mainBody().content()}}}}}}}}}}}});
  // Covers the footnote paragraph, so planning would refuse it. Any other error below therefore
  // shows that an earlier check answered first.
  const std::vector<SegmentEdit> overlapping = {seg(25, 32)};
  // The Doc stands at "r2", so saving on "r1" has to report a changed document, not the overlap.
  auto stale = svc_->UpdateDocSegments(ctx_, "d", "t.2", "r1", overlapping);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().Is(errDocumentChanged));
  auto unknown = svc_->UpdateDocSegments(ctx_, "d", "t.9", "r2", overlapping);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), R"(tab "t.9" not found in document)");
  EXPECT_EQ(svc_->UpdateDocSegments(ctx_, "", "", "r2", overlapping).error().Message(), "fileID is required");
  EXPECT_EQ(svc_->UpdateDocSegments(ctx_, "d", "", "", overlapping).error().Message(), "revisionID is required");
  // An empty edit list succeeds without sending a batch, as the next expectation confirms.
  EXPECT_TRUE(svc_->UpdateDocSegments(ctx_, "d", "", "r2", {}));
  EXPECT_TRUE(batches().empty());
  // The Doc has to be read with its tabs included, or the body of "t.2" would not be in the reply
  // to plan against.
  EXPECT_EQ(requestsTo(fake_.Requests(), "GET", "/v1/documents/d")[0]["query"], Json({{"includeTabsContent", "true"}}));

  // The segment and the cell take different paths through the planner, so one of each is needed to
  // show that both carry the tab's id.
  ASSERT_TRUE(svc_->UpdateDocSegments(ctx_, "d", "t.2", "r2", {seg(1, 7, {ins(1, "Two\n")}), cell(16, 0, 0, "z")}));
  EXPECT_EQ(body("d", "t.1"), kMain);
  EXPECT_EQ(body("d", "t.2"), "Two\nItem one\n[z|b]Note^x\nLast\n");

  // A body without locked content is saved whole, never by segments.
  seed({{"documents", {BodyBuilder().para("plain\n").document("p", "r1")}}});
  auto plain = svc_->UpdateDocSegments(ctx_, "p", "", "r1", {seg(1, 7)});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Message(),
            std::string(errLockedContentEdit.text) + ": this document holds content no locked block can hold");
}

// Covers the two image sources a segment can name: an object already in the Doc, and a picture
// uploaded for this edit.
TEST_F(Segments, ImagesInSegmentsAreResolvedAndUploadsWithdrawnAfterTheSave) {
  Json doc = mainBody().document("d", "r1");
  // The object's contentUri is what the reference to "kix.old" has to be turned into, as Docs
  // inserts images by a URL it can fetch.
  doc["inlineObjects"] = {
      {"kix.old",
       {{"inlineObjectProperties",
         {{"embeddedObject", {{"imageProperties", {{"contentUri", "https://content.example/old"}}}}}}}}}};
  seed({{"documents", {doc}}, {"files", uploadedPicture()}});
  // The image fills local index 1, so the line break that must end the segment goes in at 2.
  auto img = [](int index, const std::string& uri) {
    return Json{{"insertInlineImage", {{"location", {{"index", index}}}, {"uri", uri}}}};
  };
  ASSERT_TRUE(svc_->UpdateDocSegments(ctx_, "d", "", "r1",
                                      {seg(1, 7, {img(1, "zariva-object:kix.old"), ins(2, "\n")}),
                                       seg(32, 37, {img(1, uploadedImageURL("pic")), ins(2, "\n")})}));
  EXPECT_EQ(body("d"), "#\nItem one\n[a|b]Note^x\n#\n");
  // The uploaded file must end up with no permissions, so that it is not left shared once the
  // batch has gone through.
  EXPECT_EQ(permissionsOf("pic"), Json::array());
}

// ---- Property: random valid edits on random bodies ----

struct Block {
  // A kText block's text includes its line break. A kLocked block's text is just the words before
  // the footnote reference; the reference and the line break come from build and renderBlocks.
  enum Kind { kText, kLocked, kTable } kind;
  std::string text;                // a paragraph's text, with its line break
  std::vector<std::string> cells;  // a one-row table's cells
};

// Turns the model into the document that is saved. renderBlocks must describe the same body, or
// the comparison at the end of a round means nothing.
BodyBuilder build(const std::vector<Block>& blocks) {
  BodyBuilder b;
  for (const auto& bl : blocks) {
    if (bl.kind == Block::kText) b.para(bl.text);
    if (bl.kind == Block::kLocked) b.footnote(bl.text, "");
    if (bl.kind == Block::kTable) b.table({bl.cells});
  }
  return b;
}

// Prints the model in the notation of the fixture's body(), so the expected text is worked out
// without the planner or the simulator.
std::string renderBlocks(const std::vector<Block>& blocks) {
  std::string out;
  for (const auto& b : blocks) {
    if (b.kind == Block::kText) out += b.text;
    if (b.kind == Block::kLocked) out += b.text + "^\n";
    if (b.kind == Block::kTable) {
      out += "[";
      // The separator goes before each cell but the first.
      for (std::size_t i = 0; i < b.cells.size(); ++i) out += (i ? "|" : "") + b.cells[i];
      out += "]";
    }
  }
  return out;
}

// A paragraph or table without its indexes, to compare across edits.
Json withoutIndexes(Json j) {
  // Works on its own copy, so the caller's document keeps its indexes. Nested elements carry
  // indexes too, hence the recursion.
  if (j.is_object()) {
    j.erase("startIndex");
    j.erase("endIndex");
    for (auto& [k, v] : j.items()) v = withoutIndexes(v);
  } else if (j.is_array()) {
    for (auto& v : j) v = withoutIndexes(v);
  }
  return j;
}

// Returns one entry for each footnote reference in the top-level paragraphs, in document order. A
// lost, changed or reordered locked paragraph therefore makes the before and after lists differ.
std::vector<Json> lockedParagraphs(const Json& content) {
  std::vector<Json> out;
  for (const auto& el : content) {
    if (!el.contains("paragraph")) continue;
    for (const auto& e : el["paragraph"]["elements"]) {
      if (e.contains("footnoteReference")) out.push_back(withoutIndexes(el));
    }
  }
  return out;
}

// Each round builds a random body, picks disjoint valid edits and works out the expected blocks
// beside them, then saves and compares. Since all edits are valid, a refusal is a failure as well.
TEST_F(Segments, RandomValidEditListsGiveTheExpectedTextAndKeepLockedParagraphs) {
  // The fixed seed lets a failing round be repeated on the same build.
  std::mt19937 rng(20260517);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // The non-ASCII words make byte counts and document indexes differ: the accented word is five
  // bytes but three UTF-16 units, the emoji four bytes but two units.
  const char* words[] = {"alpha", "beta", "gamma", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80", "delta", "x"};
  auto words2 = [&] {
    std::string s = words[pick(7)];
    if (pick(2)) s += std::string(" ") + words[pick(7)];
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A body of 3 to 12 blocks with at least one locked paragraph; a table
    // never comes last, as a Doc always ends with a paragraph.
    std::vector<Block> blocks;
    // Gives 3 to 12.
    const int n = 3 + pick(10);
    for (int i = 0; i < n; ++i) {
      // Out of ten, 0 to 5 make a text paragraph, 6 and 7 a locked one, 8 and 9 a table. The last
      // block is text whatever the draw. One text paragraph in five is empty.
      int k = pick(10);
      if (k < 6 || i == n - 1) {
        blocks.push_back({Block::kText, pick(5) ? words2() + "\n" : "\n", {}});
      } else if (k < 8) {
        blocks.push_back({Block::kLocked, words2(), {}});
      } else {
        blocks.push_back({Block::kTable, "", {words2(), words2()}});
      }
      // Half of the tables get a text paragraph straight after them. It counts towards n, hence
      // the extra step of i.
      if (blocks.back().kind == Block::kTable && i + 1 < n && pick(2)) {
        blocks.push_back({Block::kText, words2() + "\n", {}});
        ++i;
      }
    }
    // A body without locked content is refused for segment saves, so one locked paragraph is put
    // in if the draw gave none. The position is at most size - 1, which places it in front of an
    // existing block and keeps the text block last.
    if (std::none_of(blocks.begin(), blocks.end(), [](const Block& b) { return b.kind == Block::kLocked; })) {
      blocks.insert(blocks.begin() + pick(static_cast<int>(blocks.size())), {Block::kLocked, "fn", {}});
    }
    // Block boundaries in document indexes.
    std::vector<int> start(blocks.size() + 1);
    {
      // The body's first paragraph starts at index 1. The extra last entry of start is the body's
      // end, so start[i + 1] is the end of block i for every block.
      int at = 1;
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        start[i] = at;
        const auto& b = blocks[i];
        if (b.kind == Block::kText) at += static_cast<int>(base::UTF16Length(b.text));
        // The two extra indexes are the footnote reference and the line break.
        if (b.kind == Block::kLocked) at += static_cast<int>(base::UTF16Length(b.text)) + 2;
        if (b.kind == Block::kTable) {
          // Three for the table's start, its one row's start and its end, then for each cell a
          // marker and a line break around the text. Cells "a" and "b" give 3 + 3 + 3 = 9, the
          // size of the table in mainBody.
          at += 3;
          for (const auto& c : b.cells) at += 2 + static_cast<int>(base::UTF16Length(c));
        }
      }
      start[blocks.size()] = at;
    }

    // Walk the blocks once, choosing disjoint edits and building the expected blocks.
    std::vector<SegmentEdit> edits;
    std::vector<Block> want;
    // Each branch moves i past the blocks it used, so no two edits overlap.
    for (std::size_t i = 0; i < blocks.size();) {
      const Block& b = blocks[i];
      // Tables only get cell edits. An insertion at a table's start would be refused, so none is
      // drawn here.
      if (b.kind == Block::kTable) {
        Block t = b;
        for (int c = 0; c < 2; ++c) {
          // Each cell has a one in three chance, so a table may get no edit, one or two.
          if (pick(3) == 0) {
            t.cells[c] = words2();
            edits.push_back(cell(start[i], 0, c, t.cells[c]));
          }
        }
        want.push_back(t);
        ++i;
        continue;
      }
      // 0 inserts and 1 replaces; 2 and 3 leave the paragraph alone, as does 1 on a locked one.
      const int choice = pick(4);
      if (choice == 0) {  // an insertion in front of this paragraph
        // Allowed in front of a locked paragraph too, since that doesn't touch it. The branch
        // falls through, so the paragraph itself is added to want after the new ones.
        std::string text = words2() + "\n" + (pick(2) ? words2() + "\n" : "");
        edits.push_back(seg(start[i], start[i], {ins(1, text)}));
        // Splits the text into one block per paragraph. The text ends with a line feed, so find
        // always succeeds.
        for (std::size_t p = 0, q; p < text.size(); p = q + 1) {
          q = text.find('\n', p);
          want.push_back({Block::kText, text.substr(p, q - p + 1), {}});
        }
      }
      if (choice == 1 && b.kind == Block::kText) {  // a run of unlocked paragraphs replaced
        // Extends the run over following text blocks by coin flips. A locked paragraph or a table
        // stops it.
        std::size_t j = i;
        while (j + 1 < blocks.size() && blocks[j + 1].kind == Block::kText && pick(2)) ++j;
        // The line break before a table or at the body's end cannot be deleted.
        const bool keepsBreak = j + 1 == blocks.size() || blocks[j + 1].kind == Block::kTable;
        std::vector<Json> reqs;
        std::string text;
        // One time in four there are no requests, which makes a pure deletion.
        if (pick(4)) {
          text = words2() + "\n" + (pick(2) ? words2() + "\n" : "");
          reqs.push_back(ins(1, text));
          const int len = static_cast<int>(base::UTF16Length(text));
          // The end falls between 2 and len + 1, the last value a style range may have.
          if (pick(2)) reqs.push_back(style(1, 1 + pick(len) + 1));
          if (pick(2)) {
            reqs.push_back({{"updateParagraphStyle",
                             {{"range", {{"startIndex", 1}, {"endIndex", len}}},
                              {"paragraphStyle", {{"namedStyleType", "HEADING_2"}}},
                              {"fields", "namedStyleType"}}}});
          }
        }
        edits.push_back(seg(start[i], start[j + 1], reqs));
        // The line break that stays behind shows as one empty paragraph.
        if (text.empty() && keepsBreak) text = "\n";
        for (std::size_t p = 0, q; p < text.size(); p = q + 1) {
          q = text.find('\n', p);
          want.push_back({Block::kText, text.substr(p, q - p + 1), {}});
        }
        i = j + 1;
        continue;
      }
      want.push_back(b);
      ++i;
    }
    // The planner has to sort the edits itself, so the outcome must not depend on the order in
    // which they are given.
    std::shuffle(edits.begin(), edits.end(), rng);

    const BodyBuilder doc = build(blocks);
    // Checks the index arithmetic above against the builder, so that a slip in the test is not
    // taken for a planner error.
    ASSERT_EQ(doc.end(), start[blocks.size()]);
    // Compared without indexes, because edits further up move the locked paragraphs.
    const auto lockedBefore = lockedParagraphs(doc.content());
    auto saved = save(doc, edits);
    ASSERT_TRUE(saved) << saved.error().Message() << "\n" << renderBlocks(blocks);
    EXPECT_EQ(body("d"), renderBlocks(want)) << renderBlocks(blocks);
    EXPECT_EQ(lockedParagraphs(document("d")["body"]["content"]), lockedBefore);
  }
}

}  // namespace
}  // namespace zz::googledocs
