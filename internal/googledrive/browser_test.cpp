// The in-app browser's operations against the fake Google server.
#include <gtest/gtest.h>

#include "base/digest.h"
#include "internal/googledrive/test_fixture.h"

namespace zz::googledrive {
namespace {

using testing::DriveAgainstFake;
using testing::file;
using testing::requestsTo;

const Json folderType = {{"mimeType", kFolderMimeType}};

// Walks one file through the changes in turn, so each step depends on the state the previous one
// left in the fake server.
TEST_F(DriveAgainstFake, StarsMovesAndRenames) {
  seed({{"files",
         {file("f", "Plan", {{"starred", true}, {"parents", {"old"}}}), file("s", "Sheet", {{"starred", true}}),
          file("old", "Old", folderType), file("new", "New", folderType)}}});

  ASSERT_TRUE(svc_->SetStarred(ctx_, "f", false));
  // The log keeps growing over the test, so back() picks the latest PATCH to this file.
  EXPECT_EQ(requestsTo(log(), "PATCH", "/drive/v3/files/f").back()["body"], Json({{"starred", false}}));
  auto starred = svc_->ListStarred(ctx_);
  ASSERT_TRUE(starred) << starred.error().Message();
  // Both "f" and "s" were seeded with a star. One result shows that the change to "f" reached the
  // server before the listing.
  ASSERT_EQ((*starred)->size(), 1u);
  EXPECT_EQ((*starred)->front().ID, "s");
  EXPECT_EQ(lastQuery("/drive/v3/files")["q"], "starred = true and trashed = false");

  // Without a parent to leave the file only gains one.
  ASSERT_TRUE(svc_->MoveFile(ctx_, "f", "", "new"));
  auto move = requestsTo(log(), "PATCH", "/drive/v3/files/f").back();
  EXPECT_FALSE(move["query"].contains("removeParents"));
  EXPECT_EQ(move["body"], Json::object());
  EXPECT_EQ(stored("f")["parents"], Json({"old", "new"}));
  // After the previous move the file has the parents "old" and "new". Adding "root" and removing
  // "old" leaves "new" and "root", so a parent that is not named stays.
  ASSERT_TRUE(svc_->MoveFile(ctx_, "f", "old", "root"));
  EXPECT_EQ(
      requestsTo(log(), "PATCH", "/drive/v3/files/f").back()["query"],
      Json(
          {{"addParents", "root"}, {"fields", "id,parents"}, {"removeParents", "old"}, {"supportsAllDrives", "true"}}));
  EXPECT_EQ(stored("f")["parents"], Json({"new", "root"}));

  ASSERT_TRUE(svc_->RenameFile(ctx_, "f", "  Plan 2 "));
  EXPECT_EQ(stored("f")["name"], "  Plan 2 ");

  // The log size is taken before the refused calls and compared after them, which shows that none
  // of them sent a request.
  const std::size_t before = log().size();
  EXPECT_EQ(svc_->RenameFile(ctx_, "f", " \t ").error().Message(), "fileID and name are required");
  EXPECT_EQ(svc_->RenameFile(ctx_, "", "x").error().Message(), "fileID and name are required");
  EXPECT_EQ(svc_->MoveFile(ctx_, "f", "old", "").error().Message(), "fileID and toParentID are required");
  EXPECT_EQ(svc_->SetStarred(ctx_, "", true).error().Message(), "fileID is required");
  EXPECT_EQ(log().size(), before);
}

TEST_F(DriveAgainstFake, BlankFilesGoToTheRootWithoutParents) {
  seed({{"files", {file("dir", "Dir", folderType)}}});
  const std::string doc = "application/vnd.google-apps.document";
  // The empty parent and "root" must both send a body without "parents"; a real folder id must be
  // sent as a one-element array.
  for (const std::string parent : {"", "root", "dir"}) {
    auto made = svc_->CreateBlankFile(ctx_, "Notes", parent, doc);
    ASSERT_TRUE(made) << made.error().Message();
    EXPECT_EQ(made->MimeType, doc);
    Json body = requestsTo(log(), "POST", "/drive/v3/files").back()["body"];
    if (parent == "dir") {
      EXPECT_EQ(body["parents"], Json({"dir"}));
    } else {
      EXPECT_FALSE(body.contains("parents")) << parent;
    }
  }
  EXPECT_EQ(svc_->CreateBlankFile(ctx_, "  ", "", doc).error().Message(), "name and mimeType are required");
  EXPECT_EQ(svc_->CreateBlankFile(ctx_, "x", "", "").error().Message(), "name and mimeType are required");
}

// Checks the built query, the skipping of empty ids and the reading of further pages, counting
// requests through the log as it goes.
TEST_F(DriveAgainstFake, ChildrenOfManyFoldersInOneQuery) {
  Json files = {file("a", "A", folderType), file("q", "O'Brien", folderType), file("x", "in a", {{"parents", {"a"}}}),
                file("y", "in q", {{"parents", {"q"}}}), file("z", "trashed", {{"parents", {"a"}}, {"trashed", true}})};
  // These 1500 children, with "x" and "y", make 1502 matches, more than one page of 1000 can hold.
  // The trashed "z" must not be counted.
  for (int i = 0; i < 1500; ++i) files.push_back(file("m" + std::to_string(i), "many", {{"parents", {"a"}}}));
  seed({{"files", files}});

  // This case has to come before the other listings, because it expects the log to be empty. The
  // call succeeds and holds a null list.
  auto none = svc_->ListChildrenOfMany(ctx_, {"", ""}, "");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_TRUE(log().empty());

  // The empty id is dropped but the single space stays in the query, since ids are tested for
  // emptiness without trimming.
  auto kids = svc_->ListChildrenOfMany(ctx_, {"a", "", "q'", " "}, "team");
  ASSERT_TRUE(kids) << kids.error().Message();
  auto gets = requestsTo(log(), "GET", "/drive/v3/files");
  ASSERT_EQ(gets.size(), 1u) << "the shared drive holds none of them";
  EXPECT_EQ(gets[0]["query"]["q"], R"(('a' in parents or 'q\'' in parents or ' ' in parents) and trashed = false)");
  EXPECT_EQ(gets[0]["query"]["corpora"], "drive");
  EXPECT_EQ(gets[0]["query"]["driveId"], "team");

  kids = svc_->ListChildrenOfMany(ctx_, {"a", "q"}, "");
  ASSERT_TRUE(kids) << kids.error().Message();
  EXPECT_EQ((*kids)->size(), 1502u);
  gets = requestsTo(log(), "GET", "/drive/v3/files");
  // One request from the shared drive listing plus two for this one: the first page brings 1000
  // files and the second the other 502.
  ASSERT_EQ(gets.size(), 3u);
  EXPECT_EQ(gets[2]["query"]["pageToken"], "page-1000");
  // Results keep the seeded order, so "x" from folder "a" is at 0 and "y" from folder "q" at 1.
  EXPECT_EQ((*kids)->at(1).ID, "y");
  EXPECT_EQ((*kids)->at(1).Parents, std::vector<std::string>{"q"});

  // A refused listing must come back as an error, not as the null list that stands for no folders.
  fake_.Script({"GET", "/drive/v3/files", 1, 400, R"({"error":{"code":400,"message":"bad"}})"});
  EXPECT_FALSE(svc_->ListChildrenOfMany(ctx_, {"a"}, ""));
}

// Tests both sides of the limit, 50 << 20 = 52428800 bytes, and both places where it is applied.
TEST_F(DriveAgainstFake, PreviewsUpToFiftyMebibytes) {
  const std::int64_t limit = 50 << 20;
  // "size" is what the metadata reports and "contentLength" how much content is served. "edge"
  // sits exactly on the limit and "big" one byte over, while "liar" reports 10 bytes but serves
  // one too many.
  seed({{"files",
         {file("small", "hello.pdf", {{"mimeType", "application/pdf"}, {"content", "hello"}, {"size", "5"}}),
          file("edge", "edge.bin", {{"contentLength", limit}, {"size", std::to_string(limit)}}),
          file("big", "big.bin", {{"contentLength", limit + 1}, {"size", std::to_string(limit + 1)}}),
          file("liar", "liar.bin", {{"contentLength", limit + 1}, {"size", "10"}})}}});

  auto small = svc_->DownloadFileBase64(ctx_, "small");
  ASSERT_TRUE(small) << small.error().Message();
  Json j = *small;
  EXPECT_EQ(j, Json({{"name", "hello.pdf"}, {"mimeType", "application/pdf"}, {"size", 5}, {"base64", "aGVsbG8="}}));
  EXPECT_TRUE(j["size"].is_number());

  auto edge = svc_->DownloadFileBase64(ctx_, "edge");
  ASSERT_TRUE(edge) << edge.error().Message();
  EXPECT_EQ(edge->Size, limit);
  // The limit is not a multiple of three, so the last group is padded: (52428800 + 2) / 3 * 4 =
  // 69905068 characters.
  EXPECT_EQ(edge->Base64.size(), static_cast<std::size_t>((limit + 2) / 3 * 4));

  EXPECT_EQ(svc_->DownloadFileBase64(ctx_, "big").error().Message(),
            "file is 52428801 bytes, over the 52428800 byte in-app preview limit");
  // The single GET is the metadata request.
  EXPECT_TRUE(requestsTo(log(), "GET", "/drive/v3/files/big").size() == 1u) << "the content is never asked for";

  EXPECT_EQ(svc_->DownloadFileBase64(ctx_, "liar").error().Message(), "file content exceeds the in-app preview limit");
  // The two GETs are the metadata, which passes with its size of 10, and the content, which stops
  // at the limit.
  EXPECT_EQ(requestsTo(log(), "GET", "/drive/v3/files/liar").size(), 2u) << "not asked for again";
  EXPECT_EQ(svc_->DownloadFileBase64(ctx_, "").error().Message(), "fileID is required");
  // An unknown id already fails at the metadata request, and the HTTP status has to remain in the
  // message.
  EXPECT_NE(svc_->DownloadFileBase64(ctx_, "gone").error().Message().find("404"), std::string::npos);
}

}  // namespace
}  // namespace zz::googledrive
