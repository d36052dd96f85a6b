// Tabs and footer tags; the footer writes on the fake's body simulator.
#include "internal/googledocs/tabs_tags.h"

#include <gtest/gtest.h>

#include "internal/googledocs/docs_test_support.h"

namespace zz::googledocs {
namespace {

using googlehttp::testing::requestsTo;
using testing::BodyBuilder;
using testing::render;

TEST(Hashtags, TheOneRuleOfWhatATagIs) {
  struct Case {
    std::string text;
    std::vector<std::string> tags;
  };
  // The first text covers trimming, repeats, case and a doubled "#". A letter outside ASCII ends a
  // tag, so the second gives "na". A "#" within a word starts a tag as well, as "mail#x" shows.
  const std::vector<Case> cases = {
      {"Plan #work-item_ and #work-item, #Work-item, #-- and ##x", {"work-item", "Work-item", "x"}},
      {"#na\xC3\xAFve", {"na"}},
      {"mail#x", {"x"}},
      {"# x and #", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractHashtags(c.text), c.tags) << c.text;
  EXPECT_EQ(footerTagsText({"a", "b"}), "#a #b\n");
  EXPECT_EQ(footerTagsText({}), "");
}

// A footer's content: one paragraph per line of text.
Json footerContent(const std::vector<std::string>& lines) {
  BodyBuilder b;
  for (const auto& l : lines) b.para(l);
  Json content = b.content();
  content.erase(content.begin());  // a footer has no section break; it counts from 0
  // Every paragraph keeps its length while its start moves to the end of the one before. "old
  // footer\n" and "more\n" become [0,11) and [11,16), and the text element inside each paragraph
  // gets the same range as the paragraph.
  int at = 0;
  for (auto& el : content) {
    const int len = el["endIndex"].get<int>() - el["startIndex"].get<int>();
    el["startIndex"] = at;
    el["paragraph"]["elements"][0]["startIndex"] = at;
    at += len;
    el["endIndex"] = at;
    el["paragraph"]["elements"][0]["endIndex"] = at;
  }
  return content;
}

class Tags : public testing::DocsFakeTest {
 protected:
  // The body holds a hashtag on purpose: if tags were read from it, "notatag" would turn up in a
  // result. Empty footers or style are left out of the document altogether, as for a Doc without
  // them.
  void seedDoc(Json footers, Json style = Json::object()) {
    Json doc = BodyBuilder().para("Body #notatag\n").document("d", "r1");
    if (!footers.empty()) doc["footers"] = std::move(footers);
    if (!style.empty()) doc["documentStyle"] = std::move(style);
    seed({{"documents", {doc}}});
  }
  std::string footer(const std::string& id) const { return render(document("d")["footers"][id]["content"]); }
  // Counts reads as well as writes, whereas batches() holds just the batch updates.
  std::size_t calls() const { return fake_.Requests().size(); }
};

TEST_F(Tags, TheFooterBecomesOneLineOfTags) {
  seedDoc({{"kix.f", {{"content", footerContent({"old footer\n", "more\n"})}}}});
  auto set = svc_->SetFooterTags(ctx_, "d", {"a", "b"});
  ASSERT_TRUE(set) << set.error().Message();
  // The second line feed is the footer's own final break, which the deletion leaves in place after
  // the inserted line.
  EXPECT_EQ(footer("kix.f"), "#a #b\n\n");
  ASSERT_EQ(batches().size(), 1u);
  // The old text is 11 + 5 = 16 units long, so the deletion ends at 15.
  EXPECT_EQ(batches()[0]["requests"], Json::parse(R"([
    {"deleteContentRange":{"range":{"segmentId":"kix.f","startIndex":0,"endIndex":15}}},
    {"insertText":{"location":{"segmentId":"kix.f","index":0},"text":"#a #b\n"}}])"));
  // The batch must carry the revision that the read returned, here the seeded "r1".
  EXPECT_EQ(batches()[0]["writeControl"], Json({{"requiredRevisionId", "r1"}}));
  EXPECT_EQ(requestsTo(fake_.Requests(), "GET", "/v1/documents/d")[0]["query"],
            Json({{"fields", "revisionId,footers,documentStyle.defaultFooterId"}}));

  // No tags: the footer is emptied, then left alone.
  ASSERT_TRUE(svc_->SetFooterTags(ctx_, "d", {}));
  EXPECT_EQ(footer("kix.f"), "\n");
  ASSERT_TRUE(svc_->SetFooterTags(ctx_, "d", {}));
  EXPECT_EQ(batches().size(), 2u);
}

TEST_F(Tags, WithoutAFooterOneIsCreatedOnlyForTags) {
  seedDoc(Json::object());
  ASSERT_TRUE(svc_->SetFooterTags(ctx_, "d", {}));
  // The single request is the read that finds no footer.
  EXPECT_EQ(calls(), 1u);
  EXPECT_TRUE(batches().empty());

  ASSERT_TRUE(svc_->SetFooterTags(ctx_, "d", {"x"}));
  const Json log = fake_.Requests();
  // One read from the call without tags, then four requests: read, create the footer, read again,
  // insert the line.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[1]["method"], "GET");
  EXPECT_EQ(log[2]["method"], "POST");
  EXPECT_EQ(log[3]["method"], "GET");
  EXPECT_EQ(log[4]["method"], "POST");
  ASSERT_EQ(batches().size(), 2u);
  EXPECT_EQ(batches()[0]["requests"], Json::parse(R"([{"createFooter":{"type":"DEFAULT"}}])"));
  EXPECT_EQ(batches()[0]["writeControl"], Json({{"requiredRevisionId", "r1"}}));
  // Creating the footer gave the document a new revision, and the insertion has to be bound to
  // that one.
  EXPECT_NE(batches()[1]["writeControl"]["requiredRevisionId"], "r1");
  const std::string id = document("d")["documentStyle"]["defaultFooterId"];
  EXPECT_EQ(footer(id), "#x\n\n");
  Json tags = Json(*svc_->GetTags(ctx_, "d"));
  EXPECT_EQ(tags, Json::array({"x"}));
}

TEST_F(Tags, TheDefaultFooterTakesTheTagsAndAConflictChangesNothing) {
  // "kix.a" is the smaller id and would be the fallback choice, so tags landing in "kix.b" show
  // that defaultFooterId decides.
  seedDoc({{"kix.a", {{"content", footerContent({"first page\n"})}}},
           {"kix.b", {{"content", footerContent({"every page\n"})}}}},
          {{"defaultFooterId", "kix.b"}, {"firstPageFooterId", "kix.a"}});
  ASSERT_TRUE(svc_->SetFooterTags(ctx_, "d", {"t"}));
  EXPECT_EQ(footer("kix.a"), "first page\n");
  EXPECT_EQ(footer("kix.b"), "#t\n\n");

  // Someone else writes between the read and the batch.
  Json stale = document("d");
  stale["revisionId"] = "r-old";
  fake_.Script({"GET", "/v1/documents/d", 1, 200, stale.dump()});
  auto conflict = svc_->SetFooterTags(ctx_, "d", {"u"});
  ASSERT_FALSE(conflict);
  EXPECT_TRUE(conflict.error().Is(errDocumentChanged));
  EXPECT_EQ(footer("kix.b"), "#t\n\n");

  EXPECT_EQ(svc_->SetFooterTags(ctx_, "", {"u"}).error().Message(), "fileID is required");
}

TEST_F(Tags, GetTagsReadsHeadersThenFooters) {
  Json doc = BodyBuilder().para("#body\n").document("d", "r1");
  // "alpha" stands in both the header and the footer: it is reported once, at its place in the
  // header, ahead of "beta". "#body" must not appear at all.
  doc["headers"] = {{"kix.h", {{"content", footerContent({"Top #alpha\n"})}}}};
  doc["footers"] = {{"kix.f", {{"content", footerContent({"#beta #alpha\n"})}}}};
  seed({{"documents", {doc}}});
  auto tags = svc_->GetTags(ctx_, "d");
  ASSERT_TRUE(tags) << tags.error().Message();
  EXPECT_EQ(*tags, (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(requestsTo(fake_.Requests(), "GET", "/v1/documents/d")[0]["query"],
            Json({{"fields", "headers,footers,lists"}}));
  EXPECT_EQ(svc_->GetTags(ctx_, "").error().Message(), "fileID is required");
}

TEST_F(Tags, TabsAreAddedRenamedAndDeleted) {
  seed({{"documents", {BodyBuilder().para("one\n").document("d", "r1")}}});
  // A title of blanks counts as none, so the request has empty properties. The index is 1 because
  // the document already has its first tab.
  auto untitled = svc_->AddDocTab(ctx_, "d", "   ", "");
  ASSERT_TRUE(untitled) << untitled.error().Message();
  EXPECT_EQ(batches()[0]["requests"], Json::parse(R"([{"addDocumentTab":{"tabProperties":{}}}])"));
  EXPECT_EQ(untitled->Title, "Untitled tab");
  EXPECT_EQ(untitled->Index, 1);
  EXPECT_EQ(Json(*untitled)["blocks"], Json::array());

  auto child = svc_->AddDocTab(ctx_, "d", " Notes ", untitled->ID);
  ASSERT_TRUE(child) << child.error().Message();
  EXPECT_EQ(child->Title, "Notes");
  EXPECT_EQ(child->ParentTabID, untitled->ID);
  EXPECT_EQ(child->NestingLevel, 1);

  // The count of requests is compared before and after to show that bad arguments are refused
  // without a call to the service.
  const std::size_t before = calls();
  EXPECT_EQ(svc_->RenameDocTab(ctx_, "d", child->ID, "  ").error().Message(), "newTitle is required");
  EXPECT_EQ(svc_->RenameDocTab(ctx_, "d", "", "x").error().Message(), "tabID is required");
  EXPECT_EQ(svc_->DeleteDocTab(ctx_, "d", "").error().Message(), "tabID is required");
  EXPECT_EQ(svc_->AddDocTab(ctx_, "", "x", "").error().Message(), "fileID is required");
  EXPECT_EQ(calls(), before);

  ASSERT_TRUE(svc_->RenameDocTab(ctx_, "d", child->ID, " Minutes "));
  auto doc = svc_->GetDocStructure(ctx_, "d");
  ASSERT_TRUE(doc) << doc.error().Message();
  // The original tab, the untitled one and its child, which comes last. Its new title was trimmed
  // like that of an added tab.
  ASSERT_EQ(doc->Tabs.size(), 3u);
  EXPECT_EQ(doc->Tabs[2].Title, "Minutes");
  ASSERT_TRUE(svc_->DeleteDocTab(ctx_, "d", child->ID));
  EXPECT_EQ(svc_->GetDocStructure(ctx_, "d")->Tabs.size(), 2u);

  // A successful status whose reply has no addDocumentTab member must end in an error, not in a
  // tab with an empty id.
  fake_.Script({"POST", "/v1/documents/d:batchUpdate", 1, 200, R"({"replies":[{}]})"});
  EXPECT_EQ(svc_->AddDocTab(ctx_, "d", "x", "").error().Message(), "addDocumentTab did not return a tabId");
}

}  // namespace
}  // namespace zz::googledocs
