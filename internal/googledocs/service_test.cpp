// The Docs client against the fake Google server.
#include "internal/googledocs/service.h"

#include <gtest/gtest.h>

#include "internal/googlehttp/test_support.h"
#include "tests/fake_google/fake_google.h"

namespace zz::googledocs {
namespace {

using googlehttp::testing::requestsTo;

// One top-level paragraph of a Docs resource.
Json paragraph(int start, int end, const std::string& style, const std::string& text) {
  // Indexes are half-open and count UTF-16 units from the start of the body, and the text must
  // carry its own closing newline. The helper checks none of this, so each call has to add up:
  // "abcd\n" is 5 units and therefore spans 1 to 6, and the next paragraph starts at 6.
  return {{"startIndex", start},
          {"endIndex", end},
          {"paragraph",
           {{"elements", Json::array({{{"startIndex", start}, {"endIndex", end}, {"textRun", {{"content", text}}}}})},
            {"paragraphStyle", {{"namedStyleType", style}}}}}};
}

Json driveDoc(const std::string& id, const std::string& name, const std::string& modified,
              Json extra = Json::object()) {
  Json f = {{"id", id},
            {"name", name},
            {"mimeType", kDocMimeType},
            {"modifiedTime", modified},
            {"parents", Json::array({"root"})}};
  // Assignment by key lets extra replace a default as well as add to it. The listing test depends
  // on this to move a file out of "root" by passing its own "parents".
  for (auto it = extra.begin(); it != extra.end(); ++it) f[it.key()] = *it;
  return f;
}

// Every test gets its own fake server and its own service, so seeded state, scripted rules and the
// request log start empty each time. One server plays both APIs, told apart by path: Docs under
// /v1 and Drive under /drive/v3.
class DocsAgainstFake : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    svc_ = std::make_shared<Service>(std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken()),
                                     fake_.BaseURL() + "/v1", fake_.BaseURL() + "/drive/v3");
  }
  void seed(const Json& state) { ASSERT_TRUE(fake_.Seed(state)); }
  Json log() const { return fake_.Requests(); }
  // The fallback to an empty array lets a test ask for the batches before one has been recorded.
  // Refused batches do not show up here, which is how the tests prove that nothing was written.
  Json batches() const { return fake_.State().value("batchUpdates", Json::array()); }
  Context ctx_ = Context::Background();
  fake_google::FakeGoogle fake_;
  std::shared_ptr<Service> svc_;
};

// A conflict has to stay distinguishable from other refusals, because the user's remedy, reloading
// the document, fits only that case.
TEST_F(DocsAgainstFake, ARevisionConflictIsItsOwnErrorAndOtherRefusalsAreStatusErrors) {
  seed({{"documents", {{{"documentId", "d1"}, {"title", "D"}, {"revisionId", "rev-now"}}}}});
  // The Doc is seeded at "rev-now", so a batch that requires "rev-old" is refused by the server,
  // and the client must turn that refusal into the sentinel.
  auto stale = svc_->batchUpdate(ctx_, "d1", Json::array({{{"insertText", Json::object()}}}), "rev-old");
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().Is(errDocumentChanged));
  EXPECT_EQ(stale.error().Message(), errDocumentChanged.text);

  auto missing = svc_->batchUpdate(ctx_, "nope", Json::array(), "");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().Is(errDocumentChanged));
  // rfind with position 0 equals 0 only when the message starts with the given text. The rest of
  // the message is the server's own and is left open.
  EXPECT_EQ(missing.error().Message().rfind("google docs API returned HTTP 404: ", 0), 0u) << missing.error().Message();

  // The missing id is reported by name instead of as an HTTP status. The check after it confirms
  // that none of the three calls left a batch behind.
  EXPECT_EQ(svc_->batchUpdate(ctx_, "", Json::array(), "").error().Message(), "fileID is required");
  EXPECT_TRUE(batches().empty());
}

TEST_F(DocsAgainstFake, ListingsEscapeTheFolderAndReadEveryPageInOrder) {
  const std::string folder = R"(it's a \ folder)";
  Json files = Json::array();
  // Document i is modified i seconds after midnight, so doc249 at 00:04:09 is the newest. Even
  // numbers lie in "root" and odd ones in the folder, 125 each.
  for (int i = 0; i < 250; ++i) {
    char t[32];
    std::snprintf(t, sizeof t, "2026-01-01T00:%02d:%02dZ", i / 60, i % 60);
    files.push_back(driveDoc("doc" + std::to_string(i), "Doc " + std::to_string(i), t,
                             {{"parents", Json::array({i % 2 ? folder : "root"})}}));
  }
  // Neither of these two may be listed: the sheet has the wrong type, and the trashed Doc carries
  // the newest date, so it would come first if the trashed filter were lost.
  files.push_back({{"id", "sheet"}, {"name", "Sheet"}, {"mimeType", "application/vnd.google-apps.spreadsheet"}});
  files.push_back(driveDoc("gone", "Gone", "2027-01-01T00:00:00Z", {{"trashed", true}}));
  seed({{"files", files}});

  auto all = svc_->ListDocs(ctx_, "");
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->size(), 250u);
  EXPECT_EQ(all->front().ID, "doc249");
  // Position 100 is the first entry of the second page. Counting down from doc249 it must be
  // doc149, which shows that pages are appended in the order they were read.
  EXPECT_EQ((*all)[100].ID, "doc149");
  EXPECT_EQ(all->back().ID, "doc0");
  auto gets = requestsTo(log(), "GET", "/drive/v3/files");
  // With 100 entries a page, 250 Docs take three reads of 100, 100 and 50. Only the reads after
  // the first carry a token, and the third asks for the page that starts at offset 200.
  ASSERT_EQ(gets.size(), 3u);
  EXPECT_EQ(gets[0]["query"],
            Json({{"fields", "nextPageToken,files(id,name,modifiedTime,webViewLink,capabilities,sharedWithMeTime)"},
                  {"orderBy", "modifiedTime desc"},
                  {"pageSize", "100"},
                  {"q", "mimeType = 'application/vnd.google-apps.document' and trashed = false"}}));
  EXPECT_FALSE(gets[0]["query"].contains("pageToken"));
  EXPECT_EQ(gets[2]["query"]["pageToken"], "page-200");

  // The folder id holds a quote and a backslash, the two characters that would end or distort a
  // quoted string in a Drive query. Each must arrive with a backslash before it. Entry 3 of the
  // log is the first read of this second listing, after the three above.
  auto inFolder = svc_->ListDocs(ctx_, folder);
  ASSERT_TRUE(inFolder) << inFolder.error().Message();
  EXPECT_EQ(inFolder->size(), 125u);
  EXPECT_EQ(
      requestsTo(log(), "GET", "/drive/v3/files")[3]["query"]["q"],
      R"(mimeType = 'application/vnd.google-apps.document' and trashed = false and 'it\'s a \\ folder' in parents)");
}

TEST_F(DocsAgainstFake, AFailingPageFailsTheListingAndARepeatedTokenEndsIt) {
  Json files = Json::array();
  for (int i = 0; i < 250; ++i) files.push_back(driveDoc("d" + std::to_string(i), "D", "2026-01-01T00:00:00Z"));
  seed({{"files", files}});
  // The first rule lets two page reads through with the fake's normal answers, and the second then
  // refuses the third page. The two hundred Docs already read must not be returned as if they were
  // the full list.
  fake_.Script({"GET", "/drive/v3/files", 2, 0, "", {}, 1});
  fake_.Script({"GET", "/drive/v3/files", 1, 400, R"({"error":{"code":400,"message":"page three broke"}})"});
  auto broken = svc_->ListDocs(ctx_, "");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().Message().find("page three broke"), std::string::npos) << broken.error().Message();

  // Both scripted replies name the same next page, "again". The second one proves the listing
  // makes no progress, so it must stop with an error and not read forever.
  fake_.Script({"GET", "/drive/v3/files", 2, 200, R"({"files":[{"id":"x","name":"X"}],"nextPageToken":"again"})"});
  auto looping = svc_->ListSharedDocs(ctx_);
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.error().Message(), "google docs: listing did not end");
  auto gets = requestsTo(log(), "GET", "/drive/v3/files");
  EXPECT_EQ(gets.back()["query"]["q"],
            "sharedWithMe = true and mimeType = 'application/vnd.google-apps.document' and trashed = false");
  EXPECT_EQ(gets.back()["query"]["orderBy"], "sharedWithMeTime desc");
  // Three reads for the broken listing plus two for the looping one. A retry of the 400, or a
  // third read with the repeated token, would raise this number.
  EXPECT_EQ(gets.size(), 5u);

  auto none = svc_->ListDocs(ctx_, "empty-folder");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(DocsAgainstFake, CreateDocTitlesWritesAndFilesTheNewDoc) {
  seed({{"files", {{{"id", "folder1"}, {"name", "Work"}, {"mimeType", "application/vnd.google-apps.folder"}}}}});
  // An empty title gets a default name. With no text there is no batch, and with no folder there
  // is no PATCH, so creation alone is enough.
  auto plain = svc_->CreateDoc(ctx_, "", "", "");
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(plain->Title, "Untitled document");
  EXPECT_TRUE(batches().empty());
  EXPECT_TRUE(requestsTo(log(), "PATCH").empty());

  auto filed = svc_->CreateDoc(ctx_, "Notes", "hello\nworld", "folder1");
  ASSERT_TRUE(filed) << filed.error().Message();
  EXPECT_EQ(filed->Title, "Notes");
  ASSERT_EQ(batches().size(), 1u);
  EXPECT_EQ(batches()[0]["requests"],
            Json::parse(R"([{"insertText":{"location":{"index":1},"text":"hello\nworld"}}])"));
  // The write control is empty because the Doc was only just created, and its first text goes in
  // without a revision guard.
  EXPECT_EQ(batches()[0]["writeControl"], Json::object());
  auto patches = requestsTo(log(), "PATCH", "/drive/v3/files/" + filed->ID);
  ASSERT_EQ(patches.size(), 1u);
  // The new Doc starts out in "root", so filing it means adding the folder and removing the root
  // in the same call. Adding alone would leave it with two parents. Drive takes both as query
  // parameters, which is why the PATCH has no body.
  EXPECT_EQ(patches[0]["query"], Json({{"addParents", "folder1"}, {"removeParents", "root"}}));
  EXPECT_TRUE(patches[0]["body"].is_null());
  const Json state = fake_.State();
  for (const auto& f : state["files"]) {
    if (f["id"] == filed->ID) {
      EXPECT_EQ(f["parents"], Json::array({"folder1"}));
    }
  }

  struct Case {
    fake_google::Rule rule;
    std::string want;
  };
  // Each rule breaks one step after the Doc exists: first writing the text, then moving it to the
  // folder. The POST pattern needs a path segment after "documents", so it hits the batch and not
  // the creation itself.
  const std::vector<Case> cases = {
      {{"POST", "/v1/documents/*", 1, 400, R"({"error":{"code":400,"message":"no"}})"},
       "document created but failed to write initial content: google docs API returned HTTP 400: "},
      {{"PATCH", "/drive/v3/files/*", 1, 400, R"({"error":{"code":400,"message":"no"}})"},
       "document created but failed to file it into the folder: google docs API returned HTTP 400: "},
  };
  for (const auto& c : cases) {
    const std::size_t before = fake_.State()["documents"].size();
    fake_.Script(c.rule);
    auto failed = svc_->CreateDoc(ctx_, "Half", "text", "folder1");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Message().rfind(c.want, 0), 0u) << failed.error().Message();
    // The failed call does not clean up after itself. The message tells the caller that a Doc was
    // created, and the count confirms it is still there.
    EXPECT_EQ(fake_.State()["documents"].size(), before + 1) << "the Doc stays";
  }
}

TEST_F(DocsAgainstFake, UpdateDocContentEmptiesTheBodyUnderTheRevisionItRead) {
  // The section break ends at 1, so text begins at index 1. The last paragraph ends at 10, and
  // that is the end index the deletion below is worked out from.
  Json body = {{"content", Json::array({{{"endIndex", 1}, {"sectionBreak", Json::object()}},
                                        paragraph(1, 6, "NORMAL_TEXT", "abcd\n"),
                                        paragraph(6, 10, "NORMAL_TEXT", "efg\n")})}};
  // Docs nests named ranges twice: the outer map goes by name, and each name holds a list of
  // entries with their own spans. Several ranges may share one name.
  auto marking = [](const char* name, int start, int end) {
    Json range = {{"startIndex", start}, {"endIndex", end}};
    Json entry = {{"name", name}, {"ranges", Json::array({range})}};
    return Json{{"name", name}, {"namedRanges", Json::array({entry})}};
  };
  // A code range that marks nothing any more is left alone.
  Json ranges = {{"zariva-code:python", marking("zariva-code:python", 1, 6)},
                 {"other", marking("other", 1, 6)},
                 {"zariva-code:sql", {{"name", "zariva-code:sql"}, {"namedRanges", Json::array()}}},
                 {"zariva-code:go", marking("zariva-code:go", 6, 10)}};
  // The "empty" Doc still holds one newline, from 1 to 2, because a Docs body cannot be without
  // its final paragraph.
  seed({{"documents",
         {{{"documentId", "full"}, {"revisionId", "rev-7"}, {"body", body}, {"namedRanges", ranges}},
          {{"documentId", "empty"},
           {"revisionId", "rev-1"},
           {"body",
            {{"content", Json::array({{{"endIndex", 1}, {"sectionBreak", Json::object()}},
                                      paragraph(1, 2, "NORMAL_TEXT", "\n")})}}}}}}});

  // Replacing nothing with nothing must not send a batch. The service still needs one read to
  // learn this, and the field mask keeps that read to the revision, the end indexes and the named
  // ranges.
  ASSERT_TRUE(svc_->UpdateDocContent(ctx_, "empty", ""));
  EXPECT_TRUE(batches().empty());
  auto read = requestsTo(log(), "GET", "/v1/documents/empty");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0]["query"], Json({{"fields", "revisionId,body.content.endIndex,namedRanges"}}));

  ASSERT_TRUE(svc_->UpdateDocContent(ctx_, "full", "hi"));
  ASSERT_EQ(batches().size(), 1u);
  // The body ends at 10 but the deletion stops at 9, since Docs refuses to delete the final
  // newline. Code ranges go first, in name order although python was seeded before go. "other"
  // lacks the prefix and sql has no ranges, so neither is touched.
  EXPECT_EQ(batches()[0]["requests"], Json::parse(R"([
    {"deleteNamedRange":{"name":"zariva-code:go"}},
    {"deleteNamedRange":{"name":"zariva-code:python"}},
    {"deleteContentRange":{"range":{"startIndex":1,"endIndex":9}}},
    {"insertText":{"location":{"index":1},"text":"hi"}}])"));
  EXPECT_EQ(batches()[0]["writeControl"], Json({{"requiredRevisionId", "rev-7"}}));

  // Another writer between the read and the batch.
  fake_.Script({"GET", "/v1/documents/full", 1, 200, R"({"revisionId":"rev-7","body":{"content":[{"endIndex":5}]}})"});
  // The scripted read still reports "rev-7", while the save above has already moved the Doc on.
  // The batch is therefore guarded by a stale revision and refused, and the batch count stays at
  // 1.
  auto changed = svc_->UpdateDocContent(ctx_, "full", "again");
  ASSERT_FALSE(changed);
  EXPECT_TRUE(changed.error().Is(errDocumentChanged));
  EXPECT_EQ(batches().size(), 1u);
}

TEST_F(DocsAgainstFake, FindDocByNameLooksOnlyAmongTheUsersOwnDocs) {
  // The shared Doc has the same name and a later date, so it would win if the query did not ask
  // for the user's own files.
  seed({{"files",
         {driveDoc("shared", "_Daily", "2026-05-02T00:00:00Z",
                   {{"owners", Json::array({{{"emailAddress", "eve@example.com"}, {"me", false}}})}}),
          driveDoc("mine", "_Daily", "2026-05-01T00:00:00Z",
                   {{"owners", Json::array({{{"emailAddress", "ada@example.com"}, {"me", true}}})}})}}});
  auto found = svc_->FindDocByName(ctx_, "_Daily");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_TRUE(found->found);
  EXPECT_EQ(found->doc.ID, "mine");
  auto q = requestsTo(log(), "GET", "/drive/v3/files").back()["query"];
  EXPECT_EQ(q["q"],
            "name = '_Daily' and mimeType = 'application/vnd.google-apps.document' and trashed = false and 'me' in "
            "owners");
  EXPECT_EQ(q["pageSize"], "1");

  // One trailing space is enough to miss, since the name is matched exactly and not trimmed. No
  // match is a success with found false, while an empty name is an error.
  auto none = svc_->FindDocByName(ctx_, "_Daily ");
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_FALSE(none->found);
  EXPECT_EQ(svc_->FindDocByName(ctx_, "").error().Message(), "name is required");
}

TEST_F(DocsAgainstFake, MetadataRenameAndTrash) {
  // The title is UTF-8 read as single bytes and encoded again: "é" is the bytes C3 A9, which turn
  // into "Ã" and "©". GetDoc has to undo this and give "Café".
  seed({{"files",
         {driveDoc("d", "CafÃ©", "2026-05-01T00:00:00Z",
                   {{"webViewLink", "https://docs.example/d"}, {"capabilities", {{"canEdit", true}}}})}}});
  auto doc = svc_->GetDoc(ctx_, "d");
  ASSERT_TRUE(doc) << doc.error().Message();
  // The Doc has no share time, and the JSON form leaves that key out instead of writing an empty
  // string.
  EXPECT_EQ(Json(*doc), Json::parse(R"({"id":"d","title":"Café","modifiedTime":"2026-05-01T00:00:00Z",
    "webViewLink":"https://docs.example/d","capabilities":{"canEdit":true}})"));
  auto renamed = svc_->RenameDoc(ctx_, "d", "Plan");
  ASSERT_TRUE(renamed) << renamed.error().Message();
  EXPECT_EQ(renamed->Title, "Plan");
  EXPECT_EQ(svc_->RenameDoc(ctx_, "d", "").error().Message(), "newTitle is required");
  EXPECT_EQ(svc_->RenameDoc(ctx_, "", "x").error().Message(), "fileID is required");
  ASSERT_TRUE(svc_->TrashDoc(ctx_, "d"));
  EXPECT_EQ(fake_.State()["files"][0]["trashed"], true);
}

TEST_F(DocsAgainstFake, FixEnlargedTextResetsSentenceParagraphsInOneGuardedBatch) {
  auto content = [](Json extra) {
    // Only the last two paragraphs are expected to change. "Plan" has the same heading style but
    // is a short title and must survive, and "intro" is normal text already.
    Json c = Json::array({paragraph(1, 6, "HEADING_2", "Plan\n"), paragraph(6, 12, "NORMAL_TEXT", "intro\n"),
                          paragraph(12, 32, "HEADING_2", "This is a sentence.\n"),
                          paragraph(32, 53, "HEADING_2", "Another one is here.\n")});
    for (auto& e : extra) c.push_back(e);
    return c;
  };
  Json tabbed = {
      {"documentId", "tabbed"},
      {"revisionId", "rev-3"},
      {"tabs",
       {{{"tabProperties", {{"tabId", "t.first"}, {"title", "One"}}},
         {"documentTab", {{"body", {{"content", content(Json::array())}}}}}},
        {{"tabProperties", {{"tabId", "t.plain"}, {"title", "Two"}}},
         {"documentTab", {{"body", {{"content", Json::array({paragraph(1, 4, "NORMAL_TEXT", "ok\n")})}}}}}}}}};
  // This Doc has a plain body and no tabs, so the requests for it must not name a tab.
  Json flat = {{"documentId", "flat"}, {"revisionId", "rev-9"}, {"body", {{"content", content(Json::array())}}}};
  seed({{"documents", {tabbed, flat}}});

  // A tab with nothing to reset yields 0 and sends no batch, whereas a tab id that does not exist
  // is an error and not a quiet 0.
  auto none = svc_->FixEnlargedText(ctx_, "tabbed", "t.plain");
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_EQ(*none, 0);
  EXPECT_TRUE(batches().empty());
  EXPECT_EQ(svc_->FixEnlargedText(ctx_, "tabbed", "t.nope").error().Message(), R"(tab "t.nope" not found)");
  EXPECT_EQ(svc_->FixEnlargedText(ctx_, "", "").error().Message(), "fileID is required");

  // A null tab leaves tabId out of the range altogether. The field mask names only the style type,
  // so the paragraph's other settings, such as alignment, are kept.
  auto request = [](int start, int end, const char* tab) {
    Json range = {{"startIndex", start}, {"endIndex", end}};
    if (tab) range["tabId"] = tab;
    return Json{
        {"updateParagraphStyle",
         {{"range", range}, {"paragraphStyle", {{"namedStyleType", "NORMAL_TEXT"}}}, {"fields", "namedStyleType"}}}};
  };
  // An empty tab id picks the first tab, and the requests then name it as "t.first". Both
  // paragraphs go in one batch under the revision the read returned. Restyling moves no text, so
  // the second range stays valid after the first request.
  auto fixed = svc_->FixEnlargedText(ctx_, "tabbed", "");
  ASSERT_TRUE(fixed) << fixed.error().Message();
  EXPECT_EQ(*fixed, 2);
  auto flatFixed = svc_->FixEnlargedText(ctx_, "flat", "");
  ASSERT_TRUE(flatFixed) << flatFixed.error().Message();
  EXPECT_EQ(*flatFixed, 2);
  ASSERT_EQ(batches().size(), 2u);
  EXPECT_EQ(batches()[0]["requests"], Json::array({request(12, 32, "t.first"), request(32, 53, "t.first")}));
  EXPECT_EQ(batches()[0]["writeControl"], Json({{"requiredRevisionId", "rev-3"}}));
  EXPECT_EQ(batches()[1]["requests"], Json::array({request(12, 32, nullptr), request(32, 53, nullptr)}));
  EXPECT_EQ(batches()[1]["writeControl"], Json({{"requiredRevisionId", "rev-9"}}));
  // Without this parameter Docs returns only the first tab's content, in the legacy body field,
  // and the other tabs could not be found.
  EXPECT_EQ(requestsTo(log(), "GET", "/v1/documents/tabbed")[0]["query"], Json({{"includeTabsContent", "true"}}));
}

// The provider fails before any request can be made, and its message must reach the caller with
// the client's prefix, for Drive and Docs calls alike.
TEST_F(DocsAgainstFake, WithoutASignInEveryCallSaysSo) {
  auto auth = std::make_shared<googlehttp::testing::BearerProvider>("t");
  auth->failWith(Error("not signed in"));
  Service svc(auth, fake_.BaseURL() + "/v1", fake_.BaseURL() + "/drive/v3");
  EXPECT_EQ(svc.ListDocs(ctx_, "").error().Message(), "google docs: not signed in");
  EXPECT_EQ(svc.GetDocStructure(ctx_, "d").error().Message(), "google docs: not signed in");
}

}  // namespace
}  // namespace zz::googledocs
