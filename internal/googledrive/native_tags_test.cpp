// Native tags and the task-list link against the fake Google server.
#include <gtest/gtest.h>

#include <algorithm>

#include "internal/googledrive/test_fixture.h"

namespace zz::googledrive {
namespace {

using testing::DriveAgainstFake;
using testing::file;
using testing::keyed;
using testing::requestsTo;

// Gives an order-free copy for comparing. A null list comes back as an empty vector, so a check
// that must tell null from empty has to look at the list itself.
std::vector<std::string> sorted(NullableList<std::string> names) {
  std::vector<std::string> out = names ? *names : std::vector<std::string>{};
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(DriveAgainstFake, NativeTagsAreReplacedInOnePatch) {
  // Three starting points: doc has one tag among two unrelated properties, plain has no tag, and
  // odd has a tag whose value is not "true" and a key that is the bare prefix.
  seed({{"files",
         {file("doc", "Doc", {{"appProperties", {{"tag:c", "true"}, {"zarivaTags", "Keep"}, {"zz_keep", "1"}}}}),
          file("plain", "Plain", {{"appProperties", {{"zarivaEncrypted", "true"}}}}),
          file("odd", "Odd", {{"appProperties", {{"tag:x", "yes"}, {"tag:", "true"}}}})}}});

  // Four names go in, but the repeated "a" and the empty name are dropped, so two tags are
  // written.
  ASSERT_TRUE(svc_->SetNativeTags(ctx_, "doc", {"a", "b", "a", ""}));
  auto patches = requestsTo(log(), "PATCH", "/drive/v3/files/doc");
  ASSERT_EQ(patches.size(), 1u);
  // The body is a difference, not the full set. Drive merges appProperties and deletes a key sent
  // as null, so the stale tag:c has to be named, while zarivaTags and zz_keep survive by being
  // left out.
  EXPECT_EQ(keyed(patches[0]["body"]["appProperties"]),
            keyed(Json::parse(R"({"tag:a":"true","tag:b":"true","tag:c":null})")));
  EXPECT_EQ(patches[0]["query"], Json({{"fields", "id"}, {"supportsAllDrives", "true"}}));
  // Element 0 is the read SetNativeTags makes to learn which tags are stale; GetNativeTags has not
  // run yet.
  EXPECT_EQ(requestsTo(log(), "GET", "/drive/v3/files/doc")[0]["query"],
            Json({{"fields", "appProperties"}, {"supportsAllDrives", "true"}}));
  EXPECT_EQ(keyed(stored("doc")["appProperties"]),
            keyed({{"tag:a", "true"}, {"tag:b", "true"}, {"zarivaTags", "Keep"}, {"zz_keep", "1"}}));
  EXPECT_EQ(sorted(*svc_->GetNativeTags(ctx_, "doc")), (std::vector<std::string>{"a", "b"}));

  // Names differing in case are different tags.
  ASSERT_TRUE(svc_->SetNativeTags(ctx_, "doc", {"Work", "work"}));
  // std::sort compares bytes, so the capital W comes first.
  EXPECT_EQ(sorted(*svc_->GetNativeTags(ctx_, "doc")), (std::vector<std::string>{"Work", "work"}));

  // Nothing to remove and nothing to add: no write at all.
  ASSERT_TRUE(svc_->SetNativeTags(ctx_, "plain", {}));
  // A list holding only the empty name shrinks to an empty list and must skip the write in the
  // same way.
  ASSERT_TRUE(svc_->SetNativeTags(ctx_, "plain", {""}));
  EXPECT_TRUE(requestsTo(log(), "PATCH", "/drive/v3/files/plain").empty());
  auto none = svc_->GetNativeTags(ctx_, "plain");
  ASSERT_TRUE(none);
  // Without tags the result is a null list and not an empty one; sorted() would hide that
  // difference.
  EXPECT_EQ(DumpJson(Json(*none)), "null");

  // Any value counts, and a bare prefix is the empty name.
  EXPECT_EQ(sorted(*svc_->GetNativeTags(ctx_, "odd")), (std::vector<std::string>{"", "x"}));
  // Clearing must also catch the key with the odd value and the bare prefix, so both appear as
  // null in the patch.
  ASSERT_TRUE(svc_->SetNativeTags(ctx_, "odd", {}));
  EXPECT_EQ(keyed(requestsTo(log(), "PATCH", "/drive/v3/files/odd").back()["body"]["appProperties"]),
            keyed(Json::parse(R"({"tag:":null,"tag:x":null})")));
}

TEST_F(DriveAgainstFake, NativeTagFailures) {
  seed({{"files", {file("doc", "Doc")}}});
  // Counted after seeding, so the comparison below covers just the two refused calls.
  const std::size_t before = log().size();
  EXPECT_EQ(svc_->SetNativeTags(ctx_, "", {"a"}).error().Message(), "fileID is required");
  EXPECT_EQ(svc_->GetNativeTags(ctx_, "").error().Message(), "fileID is required");
  EXPECT_EQ(log().size(), before);

  // The write is absolute, so a refused attempt is sent again.
  fake_.Script({"PATCH", "/drive/v3/files/doc", 1, 503, R"({"error":{"code":503,"message":"busy"}})"});
  // The call succeeds although its first PATCH gets the scripted 503. The log then holds two
  // patches, the refused one and its repeat.
  ASSERT_TRUE(svc_->SetNativeTags(ctx_, "doc", {"a"}));
  EXPECT_EQ(requestsTo(log(), "PATCH", "/drive/v3/files/doc").size(), 2u);
  EXPECT_EQ(stored("doc")["appProperties"], Json({{"tag:a", "true"}}));

  // A failed read writes nothing.
  auto missing = svc_->SetNativeTags(ctx_, "gone", {"a"});
  ASSERT_FALSE(missing);
  // The HTTP status has to survive into the message, and the whole message is printed if it does
  // not.
  EXPECT_NE(missing.error().Message().find("404"), std::string::npos) << missing.error().Message();
  EXPECT_TRUE(requestsTo(log(), "PATCH", "/drive/v3/files/gone").empty());
}

TEST_F(DriveAgainstFake, TaskListLink) {
  seed({{"files", {file("folder", "Projects", {{"mimeType", kFolderMimeType}})}}});
  auto unlinked = svc_->GetZedizeduTaskListID(ctx_, "folder");
  ASSERT_TRUE(unlinked) << unlinked.error().Message();
  // A folder that was never linked is a success with an empty ID, not an error.
  EXPECT_EQ(*unlinked, "");

  // Each missing argument has its own message and must be caught before a request goes out.
  const std::size_t before = log().size();
  EXPECT_EQ(svc_->GetZedizeduTaskListID(ctx_, "").error().Message(), "folderID is required");
  EXPECT_EQ(svc_->SetZedizeduTaskListID(ctx_, "", "list").error().Message(), "folderID is required");
  EXPECT_EQ(svc_->SetZedizeduTaskListID(ctx_, "folder", "").error().Message(), "taskListID is required");
  EXPECT_EQ(log().size(), before);

  ASSERT_TRUE(svc_->SetZedizeduTaskListID(ctx_, "folder", "list-1"));
  // The second link overwrites the first under the same property key, so back() below picks the
  // patch carrying list-2.
  ASSERT_TRUE(svc_->SetZedizeduTaskListID(ctx_, "folder", "list-2"));
  auto patch = requestsTo(log(), "PATCH", "/drive/v3/files/folder").back();
  EXPECT_EQ(patch["body"], Json::parse(R"({"appProperties":{"zarivaTaskListId":"list-2"}})"));
  // The query is compared whole: unlike the tag calls, the link calls send no supportsAllDrives,
  // neither here nor on the read checked at the end.
  EXPECT_EQ(patch["query"], Json({{"fields", "id"}}));
  EXPECT_EQ(*svc_->GetZedizeduTaskListID(ctx_, "folder"), "list-2");
  EXPECT_EQ(lastQuery("/drive/v3/files/folder"), Json({{"fields", "appProperties"}}));
}

}  // namespace
}  // namespace zz::googledrive
