// The Drive operations of GoogleAPI against the fake Google server: the
// image decoding, the whiteboard sources, the gate, and tag writes of one
// file one at a time.
#include "internal/app/google/drive_api.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/digest.h"
#include "internal/googlehttp/test_support.h"
#include "tests/fake_google/fake_google.h"

namespace zz::app {
namespace {

using googlehttp::testing::requestsTo;

// Every test runs its own fake server and frame. Members are built in the order written, which
// matters: `frame` takes a lambda over `permissions`, and `api` keeps a reference to `frame`.
struct DriveOperations : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    // Only the Drive client is filled in. The fake has to be started by now, because both the base
    // URL and the upload URL are taken from it.
    GoogleClients s;
    s.drive =
        std::make_shared<googledrive::Service>(std::make_shared<googlehttp::testing::BearerProvider>(fake.GrantToken()),
                                               fake.BaseURL() + "/drive/v3", fake.BaseURL() + "/upload/drive/v3");
    frame.setServices(s);
  }
  Json files() { return fake.State()["files"]; }
  Json stored(const std::string& id) {
    // An unknown id gives JSON null, so a comparison with the expected value fails instead of
    // matching some other file.
    for (const auto& f : files()) {
      if (f["id"] == id) return f;
    }
    return nullptr;
  }
  std::size_t changesSent() {
    std::size_t n = 0;
    // The comparison adds 1 for each request that is not a GET and 0 otherwise.
    for (const auto& r : fake.Requests()) n += r["method"] != "GET";
    return n;
  }

  fake_google::FakeGoogle fake;
  vault::PermissionsConfig permissions;
  // The lambda reads `permissions` when it is called, so a test can change the member after the
  // frame is built and the next operation sees it.
  GoogleAPI frame{GoogleAPI::Deps{[this] { return permissions; }, {}}};
  GoogleDriveApi api{frame};
  Context ctx = Context::Background();
};

// Seeding this folder gives uploads a place to land, so an image's parent is the known id "up" and
// not one the server makes up.
const Json kUploads = {{"id", "up"},
                       {"name", "Zarovarazuvu Uploads"},
                       {"mimeType", "application/vnd.google-apps.folder"},
                       {"parents", {"root"}}};

TEST_F(DriveOperations, ImagesArriveAsStrictBase64) {
  ASSERT_TRUE(fake.Seed({{"files", {kUploads}}}));
  // One case for each way to be wrong: characters outside the alphabet, a missing pad ("aGVsbG8"
  // has 7 characters, and "hello" needs the 8 of "aGVsbG8="), and a line break inside otherwise
  // valid text.
  for (const std::string bad : {"not base64!", "aGVsbG8", "aGVs\nbG8="}) {
    auto r = api.GoogleDriveUploadImage(ctx, "a.png", "image/png", bad);
    ASSERT_FALSE(r) << bad;
    // rfind with position 0 matches only at the start, so the end of the message may differ from
    // case to case.
    EXPECT_EQ(r.error().Message().rfind("invalid image data: illegal base64 data", 0), 0u) << r.error().Message();
  }
  // Decoding comes before any traffic, so a bad picture does not even cause a lookup of the
  // uploads folder.
  EXPECT_TRUE(fake.Requests().empty());

  auto img = api.GoogleDriveUploadImage(ctx, "a.png", "image/png", base::Base64Encode("\x89PNG"));
  ASSERT_TRUE(img) << img.error().Message();
  EXPECT_EQ(stored(img->File.ID)["content"], "\x89PNG");
  EXPECT_EQ(stored(img->File.ID)["parents"], Json({"up"}));
}

TEST_F(DriveOperations, WhiteboardSourcesAreNewFilesAndOverwritesNeedNoCheck) {
  auto first = api.GoogleDriveSaveWhiteboardSource(ctx, "diagram.mmd", "graph TD; A-->B");
  auto second = api.GoogleDriveSaveWhiteboardSource(ctx, "diagram.mmd", "graph TD; A-->C");
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_TRUE(second) << second.error().Message();
  // The same name twice gives two ids: a save does not look for an earlier file to replace.
  EXPECT_NE(*first, *second);
  // The uploads folder was made once, by the first save.
  Json folder = nullptr;
  for (const auto& f : files()) {
    if (f["name"] == "Zarovarazuvu Uploads") folder = f;
  }
  ASSERT_FALSE(folder.is_null());
  // This single POST is the folder's, so the second save found the folder and reused it.
  EXPECT_EQ(requestsTo(fake.Requests(), "POST", "/drive/v3/files").size(), 1u);
  EXPECT_EQ(stored(*first)["parents"], Json({folder["id"]}));
  EXPECT_EQ(stored(*second)["parents"], Json({folder["id"]}));

  // Changed elsewhere since it was read: the overwrite still wins.
  ASSERT_TRUE(api.GoogleDriveRenameFile(ctx, *first, "renamed.mmd"));
  ASSERT_TRUE(api.GoogleDriveUpdateWhiteboardSource(ctx, *first, "graph LR; X"));
  EXPECT_EQ(*api.GoogleDriveGetFileContent(ctx, *first), "graph LR; X");
  EXPECT_EQ(stored(*first)["name"], "renamed.mmd");
}

TEST_F(DriveOperations, AMoveWithoutAParentToLeaveOnlyAdds) {
  // "f" starts in root, so an empty source must leave root in place and append "up" after it.
  ASSERT_TRUE(fake.Seed({{"files", {kUploads, {{"id", "f"}, {"name", "F"}, {"parents", {"root"}}}}}}));
  ASSERT_TRUE(api.GoogleDriveMoveFile(ctx, "f", "", "up"));
  EXPECT_EQ(stored("f")["parents"], Json({"root", "up"}));
}

TEST_F(DriveOperations, TheWriteGateSendsNothingWhileReadsStillAnswer) {
  ASSERT_TRUE(fake.Seed({{"files", {kUploads}}}));
  permissions.googleWriteAllowed = false;
  const std::string off = "google workspace write access is turned off (Settings → Permissions & Privacy)";
  EXPECT_EQ(api.GoogleDriveSetStarred(ctx, "up", true).error().Message(), off);
  EXPECT_EQ(api.GoogleDriveCreateFolder(ctx, "x", "").error().Message(), off);
  // "!!" is not Base64 either, yet the gate's message is expected: the gate is asked before the
  // picture is decoded.
  EXPECT_EQ(api.GoogleDriveUploadImage(ctx, "a", "image/png", "!!").error().Message(), off);
  EXPECT_EQ(api.GoogleDriveSetFileTags(ctx, "up", {"a"}).error().Message(), off);
  EXPECT_EQ(api.GoogleDriveSaveWhiteboardSource(ctx, "a", "b").error().Message(), off);
  // Refused calls send no reads either, such as the one a tag write makes first.
  EXPECT_TRUE(fake.Requests().empty());
  // The empty folder id lists root, whose one child is the seeded uploads folder.
  auto listed = api.GoogleDriveListChildren(ctx, "");
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_EQ((*listed)->size(), 1u);
  EXPECT_EQ(changesSent(), 0u);
}

TEST_F(DriveOperations, TagWritesOfOneFileDoNotInterleave) {
  ASSERT_TRUE(fake.Seed({{"files", {{{"id", "f"}, {"name", "F"}}}}}));
  // Both reads wait, so two unguarded writes would each keep the other's key.
  fake_google::Rule slow;
  slow.method = "GET";
  slow.path = "/drive/v3/files/f";
  // Two uses cover the read of each write. The 200 ms delay holds the first read open long enough
  // for the other thread to start its own if nothing stops it.
  slow.times = 2;
  slow.delayMs = 200;
  fake.Script(slow);
  Result<> a, b;
  std::thread ta([&] { a = api.GoogleDriveSetFileTags(ctx, "f", {"alpha"}); });
  std::thread tb([&] { b = api.GoogleDriveSetFileTags(ctx, "f", {"beta"}); });
  // `a` and `b` are each written by one thread, so they may be read only after both joins.
  ta.join();
  tb.join();
  ASSERT_TRUE(a) << a.error().Message();
  ASSERT_TRUE(b) << b.error().Message();
  Json props = stored("f")["appProperties"];
  const bool alpha = props.contains("zz_alpha"), beta = props.contains("zz_beta");
  // Either thread may go last, so the test accepts either winner but requires exactly one key to
  // remain.
  EXPECT_NE(alpha, beta) << props.dump();
  // The list and the key must come from the same write; "alpha" beside zz_beta would be a mix of
  // both.
  EXPECT_EQ(props["zarivaTags"], alpha ? "alpha" : "beta");
}

}  // namespace
}  // namespace zz::app
