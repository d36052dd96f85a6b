// Whole-body and tab replacement on the fake's body simulator: the tests
// assert the bodies that result, not only the requests sent.
#include "internal/googledocs/replace.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "internal/googledocs/docs_test_support.h"

namespace zz::googledocs {
namespace {

using googlehttp::testing::requestsTo;
using testing::BodyBuilder;
using testing::insertText;

// The numbers passed here count UTF-16 units from 1. The callers pass the index just after the
// text they insert first: "Title\n" fills 1 to 6, so its table goes in at 7. The insertion puts a
// line break ahead of the table, which is why the expected bodies show an empty line there.
Json insertTable(int index, int rows, int columns) {
  return {{"insertTable", {{"location", {{"index", index}}}, {"rows", rows}, {"columns", columns}}}};
}

// The index is the zero-based place of the table among those the new content inserts, not a
// position in the body. A string of the input becomes a cell with one NORMAL_TEXT paragraph
// holding one run.
TableFill fillOf(int index, const std::vector<std::vector<std::string>>& cells) {
  TableFill f{index, {}};
  for (const auto& r : cells) {
    f.Rows.emplace_back();
    for (const auto& c : r) {
      Paragraph p;
      p.Style = "NORMAL_TEXT";
      p.Runs.push_back(TextRun{.Text = c});
      f.Rows.back().push_back({{p}});
    }
  }
  return f;
}

// The name appears twice because the document's map holds one object per name, and that object
// lists the ranges, which carry the name again. The end is exclusive.
Json codeRange(const std::string& lang, int start, int end) {
  const std::string name = "zariva-code:" + lang;
  Json range = {{"startIndex", start}, {"endIndex", end}};
  Json entry = {{"name", name}, {"ranges", Json::array({range})}};
  return {{"name", name}, {"namedRanges", Json::array({entry})}};
}

class Replace : public testing::DocsFakeTest {};

// Four sizes of old body show where the deletion starts to be needed. With an end index of 1 or 2
// there is nothing before the final break, and a delete request would have an empty range. In
// "long", the heading fills 1 to 5, the one-cell table 5 to 11 and "Last\n" 11 to 16, so 1 to 15
// goes and the break at 15 stays.
TEST_F(Replace, OneBatchEmptiesTheBodyButItsFinalBreakAndWritesTheNewContent) {
  struct Case {
    const char* id;
    BodyBuilder body;
    Json firstRequests;  // what the batch holds before the new content
  };
  std::vector<Case> cases;
  cases.push_back({"end1", BodyBuilder(), Json::array()});
  cases.push_back({"end2", BodyBuilder().para("\n"), Json::array()});
  cases.push_back({"end3", BodyBuilder().para("a\n"),
                   Json::parse(R"([{"deleteContentRange":{"range":{"startIndex":1,"endIndex":2}}}])")});
  cases.push_back({"long", BodyBuilder().para("One\n", "HEADING_1").table({{"x"}}).para("Last\n"),
                   Json::parse(R"([{"deleteContentRange":{"range":{"startIndex":1,"endIndex":15}}}])")});
  Json docs = Json::array();
  for (const auto& c : cases) docs.push_back(c.body.document(c.id, std::string("rev-") + c.id));
  docs[0]["body"]["content"] = Json::array();  // no element at all: the end index is 1
  seed({{"documents", docs}});

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    ASSERT_TRUE(svc_->UpdateDocStructure(ctx_, c.id, Json::array({insertText(1, "New\n")}), {})) << c.id;
    // One batch per save, so the batch at position i belongs to case i.
    ASSERT_EQ(batches().size(), i + 1);
    Json want = c.firstRequests;
    want.push_back(insertText(1, "New\n"));
    EXPECT_EQ(batches()[i]["requests"], want) << c.id;
    // The batch names the revision that was read, so the API refuses it if the document has
    // changed since.
    EXPECT_EQ(batches()[i]["writeControl"], Json({{"requiredRevisionId", std::string("rev-") + c.id}}));
    // The old body's last line break ends the document, right after the new content.
    EXPECT_EQ(body(c.id), "New\n\n") << c.id;
  }
  // The read asks for end indexes and named ranges but no text, as that is what the deletions are
  // worked out from.
  EXPECT_EQ(requestsTo(fake_.Requests(), "GET", "/v1/documents/end1")[0]["query"],
            Json({{"fields", "revisionId,body.content.endIndex,namedRanges"}}));
}

// An empty request list is a success that sends no batch. With fills it is an error instead, since
// there would be no new table to put them in. The last call shows that the file ID is checked
// before the empty list is accepted.
TEST_F(Replace, NothingToSendSucceedsButFillsNeedContent) {
  seed({{"documents", {BodyBuilder().para("\n").document("d", "r1")}}});
  EXPECT_TRUE(svc_->UpdateDocStructure(ctx_, "d", Json::array(), {}));
  auto fills = svc_->UpdateDocStructure(ctx_, "d", Json::array(), {fillOf(0, {{"a"}})});
  ASSERT_FALSE(fills);
  EXPECT_EQ(fills.error().Message(), "a table fill was given with no content to write");
  EXPECT_TRUE(batches().empty());
  EXPECT_EQ(svc_->UpdateDocStructure(ctx_, "", Json::array(), {}).error().Message(), "fileID is required");
}

// The two-batch path end to end: new content with a table ahead of an old
// body that has a table of its own, code ranges, an old image sent back as
// a sentinel and a new uploaded picture.
TEST_F(Replace, TablesAreFilledAndTheOldBodyDroppedInASecondGuardedBatch) {
  BodyBuilder old;
  old.para("Old\n").table({{"keep?"}}).image("kix.old").para("tail\n", "HEADING_3");
  Json doc = old.document("d", "r1");
  // Two names have a range and one has an empty list. The first batch must delete the two and skip
  // the third. The deletions come in name order, go before python, although python is written
  // first here.
  doc["namedRanges"] = {{"zariva-code:python", codeRange("python", 1, 4)},
                        {"zariva-code:go", codeRange("go", 1, 2)},
                        {"zariva-code:sql", {{"name", "zariva-code:sql"}, {"namedRanges", Json::array()}}}};
  doc["inlineObjects"] = {
      {"kix.old",
       {{"inlineObjectProperties",
         {{"embeddedObject", {{"imageProperties", {{"contentUri", "https://content.example/old"}}}}}}}}}};
  seed({{"documents", {doc}}, {"files", uploadedPicture()}});

  // Written for an empty body: "Title", a 2x2 table, then both images.
  Json requests =
      Json::array({insertText(1, "Title\n"),
                   insertTable(7, 2, 2),
                   {{"insertInlineImage", {{"location", {{"index", 1}}}, {"uri", "zariva-object:kix.old"}}}},
                   {{"insertInlineImage", {{"location", {{"index", 1}}}, {"uri", uploadedImageURL("pic")}}}}});
  // A copy to compare with later: resolving the sentinel must not write into the caller's
  // requests.
  const Json sent = requests;
  auto saved = svc_->UpdateDocStructure(ctx_, "d", requests, {fillOf(0, {{"a", "b"}, {"c", "d"}})});
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(requests, sent);

  // The two leading # are the images, both inserted at index 1 and so ahead of the title. The
  // final break comes from the old body.
  EXPECT_EQ(body("d"), "##Title\n\n[a|b/c|d]\n");
  const Json after = document("d");
  const Json& last = after["body"]["content"].back()["paragraph"];
  EXPECT_EQ(last["paragraphStyle"]["namedStyleType"], "HEADING_3") << "the old final line break stays last";
  EXPECT_FALSE(after["namedRanges"].contains("zariva-code:go"));
  EXPECT_FALSE(after["namedRanges"].contains("zariva-code:python"));

  ASSERT_EQ(batches().size(), 2u);
  const Json first = batches()[0]["requests"];
  EXPECT_EQ(first[0], Json::parse(R"({"deleteNamedRange":{"name":"zariva-code:go"}})"));
  EXPECT_EQ(first[1], Json::parse(R"({"deleteNamedRange":{"name":"zariva-code:python"}})"));
  // Two range deletions and the four content requests. A deletion of the old body would make it
  // seven.
  EXPECT_EQ(first.size(), 6u) << "the old body stays through the first batch";
  // Position 4 follows the two deletions, the text and the table. The sentinel has become the
  // content address that the document gave for kix.old.
  EXPECT_EQ(first[4]["insertInlineImage"]["uri"], "https://content.example/old");
  const Json second = batches()[1];
  // The new content takes 21 units: 6 for the title line, 2 for the images, and 13 for the empty
  // 2x2 table with the break before it. The old body therefore starts at 22, and its 20 units
  // before the final break end at 42. It lies behind the new table, so deleting it first leaves
  // the cell positions as they were read.
  EXPECT_EQ(second["requests"][0], Json::parse(R"({"deleteContentRange":{"range":{"startIndex":22,"endIndex":42}}})"));
  auto reads = requestsTo(fake_.Requests(), "GET", "/v1/documents/d");
  ASSERT_EQ(reads.size(), 3u);  // the images, the body state, the new tables
  EXPECT_EQ(reads[2]["query"], Json({{"fields", "revisionId,body.content"}}));
  EXPECT_EQ(batches()[0]["writeControl"]["requiredRevisionId"], "r1");
  // The default of "r1" makes a missing revision fail this check too, not just a stale one.
  EXPECT_NE(second["writeControl"].value("requiredRevisionId", "r1"), "r1") << "guarded by the revision read between";

  EXPECT_EQ(permissionsOf("pic"), Json::array()) << "the upload's public link goes once the save succeeded";
}

// The fill asks for a second table where the new content has one, which shows up after the first
// batch is written. The save must then take its own content out again and report the reason behind
// the errSaveLeftUnchanged text.
TEST_F(Replace, AFailedSecondStepIsRolledBackAndSaysTheDocumentIsUnchanged) {
  seed({{"documents", {BodyBuilder().para("Keep me\n").document("d", "r1")}}, {"files", uploadedPicture()}});
  const std::string before = body("d");
  Json requests =
      Json::array({insertText(1, "New\n"),
                   insertTable(5, 1, 1),
                   {{"insertInlineImage", {{"location", {{"index", 1}}}, {"uri", uploadedImageURL("pic")}}}}});

  auto failed = svc_->UpdateDocStructure(ctx_, "d", requests, {fillOf(1, {{"x"}})});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(errSaveLeftUnchanged));
  EXPECT_EQ(failed.error().Message(),
            std::string(errSaveLeftUnchanged.text) + ": table fill 1 has no matching table in the document (1 found)");
  EXPECT_EQ(body("d"), before);
  ASSERT_EQ(batches().size(), 2u);
  // The first batch added 11 units: 4 for "New\n", 6 for the one-cell table with its leading
  // break, and 1 for the image. Deleting 1 to 12 removes just those and leaves the old text.
  EXPECT_EQ(batches()[1]["requests"],
            Json::parse(R"([{"deleteContentRange":{"range":{"startIndex":1,"endIndex":12}}}])"));
  EXPECT_TRUE(batches()[1]["writeControl"].contains("requiredRevisionId")) << "the rollback is guarded";
  EXPECT_EQ(permissionsOf("pic"), Json::array({anyoneReader()})) << "no withdrawal after a rollback";

  // A first batch that grew nothing needs no rollback batch.
  Json style = {{"updateParagraphStyle",
                 {{"range", {{"startIndex", 1}, {"endIndex", 2}}},
                  {"paragraphStyle", {{"namedStyleType", "HEADING_1"}}},
                  {"fields", "namedStyleType"}}}};
  auto grewNothing = svc_->UpdateDocStructure(ctx_, "d", Json::array({style}), {fillOf(0, {{"x"}})});
  ASSERT_FALSE(grewNothing);
  EXPECT_TRUE(grewNothing.error().Is(errSaveLeftUnchanged));
  // Two batches came from the save above, and this one adds its first batch alone.
  EXPECT_EQ(batches().size(), 3u);

  // A rejected second batch is rolled back too.
  fake_.Script({"POST", "/v1/documents/d:batchUpdate", 1, 0, "", {}, 1});
  // The scripted answers are used in order. The entry before this one lets the first batch
  // through, this one refuses the second, and the rollback batch meets no script and is applied.
  fake_.Script({"POST", "/v1/documents/d:batchUpdate", 1, 400, R"({"error":{"code":400,"message":"fill refused"}})"});
  auto refused = svc_->UpdateDocStructure(ctx_, "d", Json::array({insertText(1, "A\n"), insertTable(3, 1, 1)}),
                                          {fillOf(0, {{"x"}})});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(errSaveLeftUnchanged)) << refused.error().Message();
  EXPECT_NE(refused.error().Message().find("fill refused"), std::string::npos);
  EXPECT_EQ(body("d"), before);
}

// Rolling back by index would damage the other writer's text. The save put 11 units at 1 to 12,
// and "Theirs\n" then moves them to 8 to 19, so deleting 1 to 12 would take the new line and leave
// part of the save behind.
TEST_F(Replace, ARollbackAfterSomeoneElsesEditKeepsTheirTextAndSaysBothContents) {
  seed({{"documents", {BodyBuilder().para("Old\n").document("d", "r1")}}});
  // Reads 1 and 2 (body state, new tables) pass; the rollback's read waits
  // while another writer edits the document.
  fake_.Script({"GET", "/v1/documents/d", 2, 0, "", {}, 1});
  fake_.Script({"GET", "/v1/documents/d", 1, 0, "", {}, 2000});
  // The save runs on its own thread because it blocks in the delayed read while this thread makes
  // the other edit.
  auto save = std::async(std::launch::async, [&] {
    return svc_->UpdateDocStructure(ctx_, "d", Json::array({insertText(1, "Mine\n"), insertTable(6, 1, 1)}),
                                    {fillOf(3, {{"x"}})});
  });
  // The read of the new tables comes after the first batch, so two recorded reads mean that "Mine"
  // is already in the body. The loop gives up after 6000 waits of 5 ms, about 30 seconds.
  for (int i = 0; i < 6000 && requestsTo(fake_.Requests(), "GET", "/v1/documents/d").size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(svc_->batchUpdate(ctx_, "d", Json::array({insertText(1, "Theirs\n")}), ""));
  Result<> failed = save.get();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(errSaveLeftBothContents));
  EXPECT_EQ(failed.error().Message(), std::string(errSaveLeftBothContents.text) +
                                          " (table fill 3 has no matching table in the document (1 found))");
  // The empty brackets are the inserted table, which was not filled. The other writer's line, the
  // saved content and the old body are all still there.
  EXPECT_EQ(body("d"), "Theirs\nMine\n\n[]Old\n");
  EXPECT_NE(logText().find("google docs: failed to roll back a partially written document"), std::string::npos);
}

// The members of extra are placed inside documentTab beside the body, where a tab keeps its own
// named ranges.
Json tabOf(const std::string& id, const BodyBuilder& body, Json extra = Json::object()) {
  Json dt = {{"body", {{"content", body.content()}}}};
  for (auto it = extra.begin(); it != extra.end(); ++it) dt[it.key()] = *it;
  return {{"tabProperties", {{"tabId", id}, {"title", id}}}, {"documentTab", dt}};
}

// Both tabs hold a range of the same name, so a deletion by name without a tab would reach t.1 as
// well. The edited tab is the second one because a position without a tab ID is taken to mean the
// first, and a forgotten ID would then change t.1.
TEST_F(Replace, ATabSaveChangesThatTabAlone) {
  Json ranges = {{"zariva-code:go", codeRange("go", 1, 3)}};
  seed({{"documents",
         {{{"documentId", "d"},
           {"revisionId", "r1"},
           {"tabs",
            {tabOf("t.1", BodyBuilder().para("One\n"), {{"namedRanges", ranges}}),
             tabOf("t.2", BodyBuilder().para("Two\n").para("more\n"), {{"namedRanges", ranges}})}}}}}});

  // One batch, with an insertion at the end of the segment.
  Json requests = Json::array(
      {insertText(1, "New\n"), {{"insertText", {{"endOfSegmentLocation", Json::object()}, {"text", "end"}}}}});
  ASSERT_TRUE(svc_->UpdateDocTabStructure(ctx_, "d", "t.2", requests, {}));
  EXPECT_EQ(body("d", "t.1"), "One\n");
  EXPECT_EQ(body("d", "t.2"), "New\nend\n");
  // The tab ID goes into a copy of the requests, and the caller's list stays without it.
  EXPECT_FALSE(requests[1]["insertText"]["endOfSegmentLocation"].contains("tabId"));
  Json d = document("d");
  EXPECT_TRUE(d["tabs"][0]["documentTab"]["namedRanges"].contains("zariva-code:go"));
  EXPECT_FALSE(d["tabs"][1]["documentTab"].value("namedRanges", Json::object()).contains("zariva-code:go"));

  // Two batches, with a table fill.
  ASSERT_TRUE(svc_->UpdateDocTabStructure(ctx_, "d", "t.2", Json::array({insertText(1, "T\n"), insertTable(3, 1, 2)}),
                                          {fillOf(0, {{"p", "q"}})}));
  EXPECT_EQ(body("d", "t.1"), "One\n");
  EXPECT_EQ(body("d", "t.2"), "T\n\n[p|q]\n");
  const Json last = batches().back();
  // A request is an object with a single member, so its first value is the request body. Kinds
  // that have neither place are passed over.
  for (const auto& r : last["requests"]) {
    const Json& b = r.begin().value();
    for (const char* place : {"range", "location"}) {
      if (b.contains(place)) {
        EXPECT_EQ(b[place]["tabId"], "t.2");
      }
    }
  }

  // An unknown tab must be refused before a batch is sent, so the count may not grow.
  const std::size_t sent = batches().size();
  auto unknown = svc_->UpdateDocTabStructure(ctx_, "d", "t.9", requests, {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), R"(tab "t.9" not found in document)");
  EXPECT_EQ(batches().size(), sent);
}

// The cases cover a place directly in the request, one nested inside tableCellLocation, and the
// tab list of a range deletion, which is replaced and not added to. A request whose body is not an
// object passes through unchanged.
TEST(ScopeRequestsToTab, EveryPlaceGetsTheTabAndTheInputStaysAsItWas) {
  const Json in = Json::parse(R"([
    {"insertText":{"location":{"index":5},"text":"a"}},
    {"insertTable":{"endOfSegmentLocation":{},"rows":1,"columns":1}},
    {"deleteContentRange":{"range":{"startIndex":1,"endIndex":2}}},
    {"insertTableRow":{"tableCellLocation":{"tableStartLocation":{"index":9},"rowIndex":0},"insertBelow":true}},
    {"updateTableColumnProperties":{"tableStartLocation":{"index":9},"columnIndices":[0]}},
    {"deleteNamedRange":{"name":"n","tabsCriteria":{"tabIds":["t.1"]}}},
    {"odd":5}])");
  const Json copy = in;
  Json out = scopeRequestsToTab(in, "t.2");
  EXPECT_EQ(in, copy);
  EXPECT_EQ(out, Json::parse(R"([
    {"insertText":{"location":{"index":5,"tabId":"t.2"},"text":"a"}},
    {"insertTable":{"endOfSegmentLocation":{"tabId":"t.2"},"rows":1,"columns":1}},
    {"deleteContentRange":{"range":{"startIndex":1,"endIndex":2,"tabId":"t.2"}}},
    {"insertTableRow":{"tableCellLocation":{"tableStartLocation":{"index":9,"tabId":"t.2"},"rowIndex":0},"insertBelow":true}},
    {"updateTableColumnProperties":{"tableStartLocation":{"index":9,"tabId":"t.2"},"columnIndices":[0]}},
    {"deleteNamedRange":{"name":"n","tabsCriteria":{"tabIds":["t.2"]}}},
    {"odd":5}])"));
  // With no tab given, the requests come back as they were.
  EXPECT_EQ(scopeRequestsToTab(in, ""), in);
}

}  // namespace
}  // namespace zz::googledocs
