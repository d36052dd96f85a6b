// The Drive client against the fake Google server.
#include "internal/googledrive/service.h"

#include <gtest/gtest.h>

#include "internal/googledrive/test_fixture.h"

namespace zz::googledrive {
namespace {

using testing::DriveAgainstFake;
using testing::file;
using testing::requestsTo;

// Each file probes one search rule: "b" matches only through its content, "c" is trashed and must
// not appear, "d" has another type, and "e" lives in a shared drive. Results are checked by ID and
// in order, together with the query string that was sent.
TEST_F(DriveAgainstFake, SearchQueries) {
  seed({{"files",
         {file("a", "O'Brien notes"), file("b", "Plan", {{"content", "see O'Brien"}}),
          file("c", "O'Brien old", {{"trashed", true}}), file("d", "O'Brien sheet", {{"mimeType", "x/sheet"}}),
          file("e", "O'Brien shared", {{"driveId", "team"}})}}});

  // A blank search succeeds but holds no list, and no request reaches the server. This differs
  // from a search without hits, which yields an empty list at the end of this test.
  auto none = svc_->SearchFiles(ctx_, "", "", "");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_TRUE(log().empty());

  struct Case {
    std::string driveId, clause;
    std::vector<std::string> ids;
    std::string q;
  };
  // The apostrophe must go out as \' because single quotes delimit the string in Drive's query
  // language. A clause of spaces counts as none. The caller's clause is put in parentheses:
  // without them, the "or" in the third case would let name = 'Plan' match by itself, past the
  // text and trashed conditions.
  const std::vector<Case> cases = {
      {"", "", {"a", "b", "d", "e"}, R"(fullText contains 'O\'Brien' and trashed = false)"},
      {"", "  ", {"a", "b", "d", "e"}, R"(fullText contains 'O\'Brien' and trashed = false)"},
      {"",
       "mimeType = 'x/sheet' or name = 'Plan'",
       {"b", "d"},
       R"(fullText contains 'O\'Brien' and trashed = false and (mimeType = 'x/sheet' or name = 'Plan'))"},
      {"team", "", {"e"}, R"(fullText contains 'O\'Brien' and trashed = false)"},
  };
  for (const auto& c : cases) {
    auto hits = svc_->SearchFiles(ctx_, "O'Brien", c.driveId, c.clause);
    ASSERT_TRUE(hits) << hits.error().Message();
    std::vector<std::string> ids;
    for (const auto& f : hits->value()) ids.push_back(f.ID);
    EXPECT_EQ(ids, c.ids) << c.clause;
    // The last logged GET is the search just made, so this has to be read before the service is
    // called again.
    Json q = lastQuery("/drive/v3/files");
    EXPECT_EQ(q["q"], c.q);
    EXPECT_EQ(q["pageSize"], "30");
    EXPECT_EQ(q["includeItemsFromAllDrives"], "true");
    // The corpora and driveId parameters go together and are sent only when a drive is named.
    // Without one, the search still covers shared drives, which is why "e" is among the first
    // case's results.
    EXPECT_EQ(q.contains("corpora"), !c.driveId.empty());
    if (!c.driveId.empty()) {
      EXPECT_EQ(q["corpora"], "drive");
      EXPECT_EQ(q["driveId"], c.driveId);
    }
  }
  auto nothing = svc_->SearchFiles(ctx_, "zebra", "", "");
  ASSERT_TRUE(nothing);
  // No hits must serialize as [] and not null, unlike the folder listings in the next test.
  EXPECT_EQ(DumpJson(Json(*nothing)), "[]");
}

// An empty folder ID stands for 'root' in both the full listing and the paged one. The seed holds
// 450 plain files and two folders, enough to need several pages.
TEST_F(DriveAgainstFake, FolderListingsDefaultToTheRootAndEmptyOnesAreNull) {
  Json files = Json::array();
  for (int i = 0; i < 450; ++i) files.push_back(file("r" + std::to_string(i), "file " + std::to_string(i)));
  files.push_back(file("sub", "Sub", {{"mimeType", kFolderMimeType}}));
  files.push_back(
      file("empty", "Empty", {{"mimeType", kFolderMimeType}, {"appProperties", {{"zarivaSpace", "true"}}}}));
  seed({{"files", files}});

  auto all = svc_->ListChildren(ctx_, "");
  ASSERT_TRUE(all) << all.error().Message();
  // 450 files plus 2 folders make 452 entries. At 200 per page that takes three requests of 200,
  // 200 and 52, and the third carries the token "page-400".
  ASSERT_EQ((*all)->size(), 452u);
  EXPECT_EQ((*all)->front().ID, "r0");
  auto gets = requestsTo(log(), "GET", "/drive/v3/files");
  ASSERT_EQ(gets.size(), 3u);
  // The whole query is compared, so an added parameter such as orderBy would fail here. The full
  // listing keeps the server's order, hence "r0" comes first.
  EXPECT_EQ(gets[0]["query"],
            Json({{"fields", "nextPageToken,files(id,name,mimeType,parents,starred,webViewLink,size)"},
                  {"pageSize", "200"},
                  {"q", "'root' in parents and trashed = false"}}));
  EXPECT_EQ(gets[2]["query"]["pageToken"], "page-400");

  // The paged variant makes one request, hands the next token to the caller and asks for an order.
  // "Empty" was seeded last, yet it leads because folders sort before files and its name comes
  // before "Sub".
  auto page = svc_->ListChildrenPage(ctx_, "", "", "");
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->Files.size(), 200u);
  EXPECT_EQ(page->Files[0].ID, "empty") << "folders first";
  EXPECT_EQ(page->NextPageToken, "page-200");
  Json q = lastQuery("/drive/v3/files");
  EXPECT_EQ(q["q"], "'root' in parents and trashed = false");
  EXPECT_EQ(q["orderBy"], "folder,name_natural");

  auto empty = svc_->ListChildren(ctx_, "empty");
  ASSERT_TRUE(empty);
  // An empty listing becomes JSON null, and so do the drive list and the space folder list below.
  // Code that reads this JSON has to accept null in place of an array.
  EXPECT_EQ(DumpJson(Json(*empty)), "null");
  auto drives = svc_->ListDrives(ctx_);
  ASSERT_TRUE(drives);
  EXPECT_EQ(DumpJson(Json(*drives)), "null");

  auto spaces = svc_->ListSpaceFolders(ctx_);
  ASSERT_TRUE(spaces) << spaces.error().Message();
  ASSERT_EQ((*spaces)->size(), 1u);
  EXPECT_EQ(
      lastQuery("/drive/v3/files")["q"],
      "appProperties has { key='zarivaSpace' and value='true' } and mimeType='application/vnd.google-apps.folder' "
      "and trashed = false");
  ASSERT_TRUE(svc_->SetSpaceFolder(ctx_, "empty", false));
  auto patch = requestsTo(log(), "PATCH", "/drive/v3/files/empty");
  ASSERT_EQ(patch.size(), 1u);
  // Clearing the mark sends an explicit null, which is how Drive removes an appProperties key.
  // Leaving the key out of a PATCH would keep its old value, and the folder would still be found
  // by the next listing.
  EXPECT_EQ(patch[0]["body"], Json::parse(R"({"appProperties":{"zarivaSpace":null}})"));
  EXPECT_EQ(patch[0]["query"], Json({{"fields", "id"}}));
  auto after = svc_->ListSpaceFolders(ctx_);
  ASSERT_TRUE(after);
  EXPECT_EQ(DumpJson(Json(*after)), "null");
  EXPECT_EQ(svc_->SetSpaceFolder(ctx_, "", true).error().Message(), "folderID is required");

  // Two replies in a row carry the same next token, so following it would go round forever. The
  // listing has to end with an error and not return a partial result.
  fake_.Script({"GET", "/drive/v3/files", 2, 200, R"({"files":[{"id":"x","name":"X"}],"nextPageToken":"again"})"});
  EXPECT_EQ(svc_->ListChildren(ctx_, "sub").error().Message(), "google drive: listing did not end");
}

// The feed holds 5050 changes and is read in pages of 100. One call stops after 50 pages, so the
// first covers 5000 changes and the second the remaining 50.
TEST_F(DriveAgainstFake, TheChangeFeedStopsAfterFiftyPagesAndContinues) {
  Json changes = Json::array();
  for (int i = 0; i < 5050; ++i) changes.push_back({{"fileId", "f" + std::to_string(i)}, {"removed", i % 2 == 0}});
  seed({{"changes", changes}});
  EXPECT_EQ(svc_->ListChanges(ctx_, "").error().Message(), "pageToken is required (use GetStartPageToken first)");

  auto first = svc_->ListChanges(ctx_, "1");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_TRUE(first->Partial);
  EXPECT_EQ(first->Changes.size(), 5000u);
  // Token "1" starts at f0, so after 5000 changes the next position is 5001. A partial result
  // returns that position as its new start token, and passing it back continues without a gap or a
  // repeat.
  EXPECT_EQ(first->NewStartToken, "5001");
  EXPECT_EQ(requestsTo(log(), "GET", "/drive/v3/changes").size(), 50u);

  auto rest = svc_->ListChanges(ctx_, first->NewStartToken);
  ASSERT_TRUE(rest) << rest.error().Message();
  EXPECT_FALSE(rest->Partial);
  ASSERT_EQ(rest->Changes.size(), 50u);
  EXPECT_EQ(rest->Changes.back().FileID, "f5049");
  // The end of the feed is one past the last change, 5050 + 1 = 5051, the same value
  // GetStartPageToken returns.
  EXPECT_EQ(rest->NewStartToken, "5051");
  auto start = svc_->GetStartPageToken(ctx_);
  ASSERT_TRUE(start);
  EXPECT_EQ(*start, "5051");
  auto quiet = svc_->ListChanges(ctx_, "5051");
  ASSERT_TRUE(quiet);
  // With nothing new, the changes are null, the token stays as it was, and no partial flag is
  // written at all.
  EXPECT_EQ(DumpJson(Json(*quiet)), R"({"changes":null,"newStartToken":"5051"})");

  // A page with neither token leaves no position to continue from. It must be an error, since the
  // caller would otherwise have nothing to store for its next call.
  fake_.Script({"GET", "/drive/v3/changes", 1, 200, R"({"changes":[{"fileId":"x"}]})"});
  EXPECT_EQ(svc_->ListChanges(ctx_, "1").error().Message(),
            "change feed returned neither newStartPageToken nor nextPageToken");
}

// An upload body has two parts, the JSON metadata first and the content second. The order matters
// to the server, and the checks below read the logged parts by index.
TEST_F(DriveAgainstFake, UploadsSendTwoTypedPartsAndKeepTheirBytesForARetry) {
  auto made = svc_->CreatePlainTextFile(ctx_, "n.md", "", "# Hello\n");
  ASSERT_TRUE(made) << made.error().Message();
  // An empty parent ID puts the file in the root, and the metadata part names that parent
  // explicitly.
  EXPECT_EQ(made->Parents, std::vector<std::string>{"root"});
  auto post = requestsTo(log(), "POST", "/upload/drive/v3/files");
  ASSERT_EQ(post.size(), 1u);
  const Json& parts = post[0]["body"];
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]["headers"]["content-type"], "application/json; charset=UTF-8");
  EXPECT_EQ(parts[0]["body"], Json::parse(R"({"name":"n.md","parents":["root"]})"));
  EXPECT_EQ(parts[1]["headers"]["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(parts[1]["body"], "# Hello\n");
  EXPECT_EQ(post[0]["query"]["fields"], "id,name,mimeType,parents,starred,webViewLink,size");

  auto sealed = svc_->CreateOpaqueFile(ctx_, "secret.md", "folder", "-----BEGIN PGP MESSAGE-----");
  ASSERT_TRUE(sealed) << sealed.error().Message();
  EXPECT_TRUE(sealed->IsEncryptedNote());
  EXPECT_EQ(sealed->Parents, std::vector<std::string>{"folder"});

  // A stale expected time uploads nothing; an empty one always uploads.
  const std::string stamp = fake_.State()["files"][0]["modifiedTime"];
  // The expected time differs from the stored one, so the call fails with ErrFileModified before
  // any PATCH, and the content stays as it was.
  auto stale = svc_->UpdateFileContent(ctx_, made->ID, "lost", "2000-01-01T00:00:00Z");
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().Is(ErrFileModified));
  EXPECT_EQ(fake_.State()["files"][0]["content"], "# Hello\n");
  EXPECT_TRUE(requestsTo(log(), "PATCH").empty());

  // One 503 is scripted for the first PATCH. The log should then hold three: the failed "second",
  // its retry, and "third", which passes no expected time and so skips the check.
  fake_.Script({"PATCH", "/upload/drive/v3/files/" + made->ID, 1, 503, R"({"error":{"code":503}})"});
  ASSERT_TRUE(svc_->UpdateFileContent(ctx_, made->ID, "second", stamp));
  ASSERT_TRUE(svc_->UpdateFileContent(ctx_, made->ID, "third", ""));
  Json state = fake_.State();
  EXPECT_EQ(state["files"][0]["content"], "third");
  EXPECT_EQ(state["files"][0]["name"], "n.md");
  auto patches = requestsTo(log(), "PATCH", "/upload/drive/v3/files/" + made->ID);
  ASSERT_EQ(patches.size(), 3u);
  EXPECT_EQ(patches[0]["body"], patches[1]["body"]) << "the retry sends the same bytes";
  // A multipart content type carries the boundary, so equal headers show that the retry reuses the
  // boundary its body was built with.
  EXPECT_EQ(patches[0]["headers"]["content-type"], patches[1]["headers"]["content-type"]);
  EXPECT_EQ(patches[0]["body"][0]["body"], Json::object()) << "the metadata part leaves the name alone";
  EXPECT_EQ(patches[1]["body"][1]["body"], "second");
}

TEST_F(DriveAgainstFake, ContentReadsAreCapped) {
  seed(
      {{"files",
        {file("big", "big.txt", {{"content", std::string(3 << 20, 'x')}}),
         file("doc", "Doc",
              {{"mimeType", "application/vnd.google-apps.document"}, {"exports", {{"text/plain", "Itâ€™s here"}}}})}}});
  // The file is 3 << 20 bytes and the cap here is 2 << 20, so the read fails outright and does not
  // return a shortened text. The "2 MB" in the message matches the cap passed in. GetFileContent
  // below reads the same file whole.
  auto capped = svc_->getMedia(ctx_, "/files/big?alt=media", 2 << 20);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().Message(), "google drive: file is larger than the 2 MB this operation reads");
  auto whole = svc_->GetFileContent(ctx_, "big");
  ASSERT_TRUE(whole) << whole.error().Message();
  EXPECT_EQ(whole->size(), std::size_t{3} << 20);
  auto exported = svc_->ExportFileAsPlainText(ctx_, "doc");
  ASSERT_TRUE(exported) << exported.error().Message();
  // The seeded text holds a curly apostrophe whose UTF-8 bytes E2 80 99 were read as three
  // Windows-1252 characters. The export has to turn them back into the single character.
  EXPECT_EQ(*exported, "It’s here");
  auto missing = svc_->GetFileContent(ctx_, "nope");
  ASSERT_FALSE(missing);
  // Finding the text at position 0 is a prefix test; what follows the status code is left open.
  EXPECT_EQ(missing.error().Message().rfind("google drive API returned HTTP 404", 0), 0u) << missing.error().Message();
}

// Deleted items must vanish on both levels: comment "c2" from the list, and reply "r2" from inside
// "c1", which moves "r3" up to index 1.
TEST_F(DriveAgainstFake, CommentsAndReplies) {
  Json replies = Json::array({{{"id", "r1"}, {"content", "a"}, {"author", {{"displayName", "Bo"}}}},
                              {{"id", "r2"}, {"content", "b"}, {"deleted", true}},
                              {{"id", "r3"}, {"content", "c"}, {"author", {{"displayName", "Cy"}}}}});
  seed({{"files",
         {file("f", "F",
               {{"comments", Json::array({{{"id", "c1"}, {"content", "Look"}, {"replies", replies}},
                                          {{"id", "c2"}, {"content", "old"}, {"deleted", true}}})}}),
          file("quiet", "Q")}}});
  auto list = svc_->ListComments(ctx_, "f");
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 1u);
  ASSERT_EQ((*list)[0].Replies.size(), 2u);
  EXPECT_EQ((*list)[0].Replies[1].ID, "r3");
  EXPECT_EQ(lastQuery("/drive/v3/files/f/comments")["includeDeleted"], "false");
  auto none = svc_->ListComments(ctx_, "quiet");
  ASSERT_TRUE(none);
  EXPECT_EQ(DumpJson(base::ArrayOf(*none)), "[]");

  auto added = svc_->AddComment(ctx_, "f", "New");
  ASSERT_TRUE(added) << added.error().Message();
  EXPECT_EQ(added->Content, "New");
  EXPECT_TRUE(added->AuthorIsMe);
  EXPECT_EQ(svc_->AddComment(ctx_, "f", "").error().Message(), "fileID and content are required");

  // The count is taken before the refused replies, so an unchanged log proves that their arguments
  // are checked before anything is sent.
  const std::size_t before = log().size();
  struct Case {
    std::string file, comment, content, action, error;
  };
  for (const Case& c : std::vector<Case>{
           {"", "c1", "x", "", "fileID and commentID are required"},
           {"f", "c1", "x", "close", R"(action must be empty, "resolve", or "reopen", got "close")"},
           {"f", "c1", "", "", "a reply needs content or an action"},
       }) {
    EXPECT_EQ(svc_->ReplyToComment(ctx_, c.file, c.comment, c.content, c.action).error().Message(), c.error);
  }
  EXPECT_EQ(log().size(), before) << "refused before any request";
  // An action alone is a valid reply. Its body then holds only the action, with no empty content
  // field.
  ASSERT_TRUE(svc_->ReplyToComment(ctx_, "f", "c1", "", "resolve"));
  auto post = requestsTo(log(), "POST", "/drive/v3/files/f/comments/c1/replies");
  ASSERT_EQ(post.size(), 1u);
  EXPECT_EQ(post[0]["body"], Json({{"action", "resolve"}}));
  EXPECT_EQ(post[0]["query"], Json({{"fields", "id"}}));
}

TEST_F(DriveAgainstFake, FoldersSharingAndTrash) {
  auto folder = svc_->CreateFolder(ctx_, "Work", "");
  ASSERT_TRUE(folder) << folder.error().Message();
  EXPECT_TRUE(folder->IsFolder());
  EXPECT_EQ(folder->Parents, std::vector<std::string>{"root"});
  auto got = svc_->GetFile(ctx_, folder->ID);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Name, "Work");
  auto modified = svc_->GetFileModifiedTime(ctx_, folder->ID);
  ASSERT_TRUE(modified);
  EXPECT_FALSE(modified->empty());

  EXPECT_EQ(svc_->ShareFileWithUser(ctx_, folder->ID, "", "reader").error().Message(), "email is required");
  EXPECT_EQ(svc_->ShareFileWithUser(ctx_, folder->ID, "a@b", "owner").error().Message(),
            R"(role must be "reader" or "writer", got "owner")");
  ASSERT_TRUE(svc_->ShareFileWithUser(ctx_, folder->ID, "a@b", "writer"));
  auto share = requestsTo(log(), "POST", "/drive/v3/files/" + folder->ID + "/permissions");
  // A single logged request also shows that the empty address and the "owner" role above were
  // refused without reaching the server.
  ASSERT_EQ(share.size(), 1u);
  EXPECT_EQ(share[0]["query"], Json({{"sendNotificationEmail", "false"}}));
  EXPECT_EQ(share[0]["body"], Json({{"type", "user"}, {"role", "writer"}, {"emailAddress", "a@b"}}));

  ASSERT_TRUE(svc_->TrashFile(ctx_, folder->ID));
  EXPECT_EQ(fake_.State()["files"][0]["trashed"], true);
  for (auto* op : {"GetFile", "TrashFile"}) {
    auto r = std::string(op) == "GetFile" ? svc_->GetFile(ctx_, "").error() : svc_->TrashFile(ctx_, "").error();
    EXPECT_EQ(r.Message(), "fileID is required") << op;
  }

  // A provider that fails to sign in stands in for the working one, on a second service at the
  // same fake server. Listing, upload and content read each have to pass its error on with the
  // "google drive" prefix.
  auto auth = std::make_shared<googlehttp::testing::BearerProvider>("t");
  auth->failWith(Error("not signed in"));
  Service offline(auth, fake_.BaseURL() + "/drive/v3", fake_.BaseURL() + "/upload/drive/v3");
  EXPECT_EQ(offline.ListChildren(ctx_, "").error().Message(), "google drive: not signed in");
  EXPECT_EQ(offline.CreatePlainTextFile(ctx_, "a", "", "b").error().Message(), "google drive: not signed in");
  EXPECT_EQ(offline.GetFileContent(ctx_, "a").error().Message(), "google drive: not signed in");
}

}  // namespace
}  // namespace zz::googledrive
