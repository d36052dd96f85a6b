// Picture uploads and whiteboard metadata against the fake Google server.
#include <gtest/gtest.h>

#include "internal/googledrive/test_fixture.h"

namespace zz::googledrive {
namespace {

using testing::DriveAgainstFake;
using testing::file;
using testing::keyed;
using testing::requestsTo;

// Sets the type after taking extra, so a folder stays a folder whatever extra holds. extra is a
// copy, so the caller's object is untouched.
Json folder(const std::string& id, const std::string& name, Json extra = Json::object()) {
  extra["mimeType"] = kFolderMimeType;
  return file(id, name, extra);
}

TEST_F(DriveAgainstFake, TheUploadsFolderIsFoundOrMade) {
  struct Case {
    std::string name;
    Json files;
    std::string want;  // "" for a new folder
  };
  // The last case shows that the name alone is not enough: a folder inside another folder and one
  // in the bin are both passed over, so a new one is made.
  const std::vector<Case> cases = {
      {"both names", {folder("legacy", "Zariva Uploads"), folder("current", "Zarovarazuvu Uploads")}, "current"},
      {"only the old name", {folder("legacy", "Zariva Uploads")}, "legacy"},
      {"neither", Json::array(), ""},
      {"nested or trashed only",
       {folder("dir", "Dir"), folder("nested", "Zarovarazuvu Uploads", {{"parents", {"dir"}}}),
        folder("bin", "Zarovarazuvu Uploads", {{"trashed", true}})},
       ""},
  };
  for (const auto& c : cases) {
    seed({{"files", c.files}});
    // Only requests from this index on are examined, so seeding and earlier cases do not count.
    const std::size_t start = log().size();
    auto id = svc_->EnsureUploadsFolder(ctx_);
    ASSERT_TRUE(id) << c.name << ": " << id.error().Message();
    Json since = Json::array();
    for (std::size_t i = start; i < log().size(); ++i) since.push_back(log()[i]);
    auto posts = requestsTo(since, "POST", "/drive/v3/files");
    // An empty want expects exactly one create request. Its body names root as parent although
    // EnsureUploadsFolder passes an empty one.
    if (c.want.empty()) {
      ASSERT_EQ(posts.size(), 1u) << c.name;
      EXPECT_EQ(posts[0]["body"],
                Json({{"name", "Zarovarazuvu Uploads"}, {"mimeType", kFolderMimeType}, {"parents", {"root"}}}));
      EXPECT_EQ(stored(*id)["name"], "Zarovarazuvu Uploads");
    } else {
      EXPECT_EQ(*id, c.want) << c.name;
      EXPECT_TRUE(posts.empty()) << c.name;
    }
  }
  // Entry 0 is the first lookup of the first case, so this also proves that the current name is
  // asked for before the old one.
  EXPECT_EQ(requestsTo(log(), "GET", "/drive/v3/files")[0]["query"],
            Json({{"fields", "files(id)"},
                  {"pageSize", "1"},
                  {"q",
                   "name='Zarovarazuvu Uploads' and mimeType='application/vnd.google-apps.folder' and trashed = false "
                   "and 'root' in parents"}}));
}

TEST_F(DriveAgainstFake, UploadedImagesAreLinkReadable) {
  seed({{"files", {folder("up", "Zarovarazuvu Uploads")}}});
  // The length is given because the data holds a zero byte, at which a plain C string would end
  // after 6 of the 8 bytes.
  auto img = svc_->UploadImage(ctx_, "", "image/png", std::string("\x89PNG\r\n\0x", 8));
  ASSERT_TRUE(img) << img.error().Message();
  Json f = stored(img->File.ID);
  EXPECT_EQ(f["name"], "");
  EXPECT_EQ(f["mimeType"], "image/png");
  EXPECT_EQ(f["parents"], Json({"up"}));
  EXPECT_EQ(f["content"], std::string("\x89PNG\r\n\0x", 8));
  ASSERT_EQ(f["permissions"].size(), 1u);
  EXPECT_EQ(f["permissions"][0]["type"], "anyone");
  EXPECT_EQ(f["permissions"][0]["role"], "reader");
  // The URL is built from the id that the upload returned, not from the picture's name, which is
  // empty here.
  EXPECT_EQ(img->URL, "https://drive.google.com/uc?export=view&id=" + img->File.ID);
  auto upload = requestsTo(log(), "POST", "/upload/drive/v3/files")[0];
  EXPECT_EQ(upload["query"],
            Json({{"fields", "id,name,mimeType,parents,starred,webViewLink,size"}, {"uploadType", "multipart"}}));

  // The link carries the id query-escaped.
  fake_.Script({"POST", "/upload/drive/v3/files", 1, 200, R"({"id":"a b&c","name":"x"})"});
  fake_.Script({"POST", "/drive/v3/files/*", 1, 200, R"({"id":"anyoneWithLink"})"});
  auto odd = svc_->UploadImage(ctx_, "x", "image/png", "x");
  ASSERT_TRUE(odd) << odd.error().Message();
  EXPECT_EQ(odd->URL, "https://drive.google.com/uc?export=view&id=a+b%26c");

  // A refused permission leaves the private file in the folder.
  const std::size_t files = fake_.State()["files"].size();
  // Only the permission call is scripted to fail. The upload before it reaches the fake's store,
  // hence one file more at the end.
  fake_.Script({"POST", "/drive/v3/files/*", 1, 403, R"({"error":{"code":403,"message":"no sharing"}})"});
  auto unshared = svc_->UploadImage(ctx_, "y.png", "image/png", "y");
  ASSERT_FALSE(unshared);
  EXPECT_EQ(unshared.error().Message().rfind("uploaded but failed to make link-readable: ", 0), 0u)
      << unshared.error().Message();
  EXPECT_EQ(fake_.State()["files"].size(), files + 1);
}

TEST_F(DriveAgainstFake, UploadsAreRefusedBeforeAnyRequest) {
  // One byte over the limit: 50 << 20 is 52428800, so this string has 52428801 bytes, the figure
  // the expected message shows.
  const std::string tooBig((50 << 20) + 1, 'x');
  struct Case {
    std::string mime, bytes, message;
  };
  const std::vector<Case> cases = {
      {"image/png", "", "image data and mimeType are required"},
      {"", "x", "image data and mimeType are required"},
      {"image/png", tooBig, "image is 52428801 bytes, over the 52428800 byte upload limit"},
  };
  for (const auto& c : cases) EXPECT_EQ(svc_->UploadImage(ctx_, "a", c.mime, c.bytes).error().Message(), c.message);
  // An empty log means the checks come even before the lookup of the uploads folder.
  EXPECT_TRUE(log().empty());
}

TEST_F(DriveAgainstFake, WhiteboardMetadata) {
  // The picture starts with an unrelated property, which must survive both writes below.
  seed({{"files", {file("pic", "pic.png", {{"appProperties", {{"zarivaTags", "Keep"}}}})}}});
  auto empty = svc_->GetWhiteboardMetadata(ctx_, "pic");
  ASSERT_TRUE(empty);
  // A file without whiteboard properties gives two empty strings and no error.
  EXPECT_EQ(Json(*empty), Json({{"sourceFileId", ""}, {"kind", ""}}));

  ASSERT_TRUE(svc_->SetWhiteboardMetadata(ctx_, "pic", "src-1", "mermaid"));
  // The second write must replace both values of the first, not add to them.
  ASSERT_TRUE(svc_->SetWhiteboardMetadata(ctx_, "pic", "src-2", "excalidraw"));
  EXPECT_EQ(Json(*svc_->GetWhiteboardMetadata(ctx_, "pic")), Json({{"sourceFileId", "src-2"}, {"kind", "excalidraw"}}));
  EXPECT_EQ(
      keyed(stored("pic")["appProperties"]),
      keyed({{"zarivaTags", "Keep"}, {"zarivaWhiteboardSourceId", "src-2"}, {"zarivaWhiteboardKind", "excalidraw"}}));
  EXPECT_EQ(requestsTo(log(), "PATCH", "/drive/v3/files/pic").back()["query"],
            Json({{"fields", "id"}, {"supportsAllDrives", "true"}}));

  const std::size_t before = log().size();
  // Each row blanks one of the three arguments, so each must be refused on its own.
  for (const auto& [id, src, kind] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{"", "s", "k"}, {"f", "", "k"}, {"f", "s", ""}}) {
    EXPECT_EQ(svc_->SetWhiteboardMetadata(ctx_, id, src, kind).error().Message(),
              "fileID, sourceFileID, and kind are all required");
  }
  EXPECT_EQ(svc_->GetWhiteboardMetadata(ctx_, "").error().Message(), "fileID is required");
  // None of the refused calls may have sent a request.
  EXPECT_EQ(log().size(), before);
}

}  // namespace
}  // namespace zz::googledrive
