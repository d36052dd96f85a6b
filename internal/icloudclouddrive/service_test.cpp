// The folders service against the fake CloudKit, through the real sign-in.
#include "internal/icloudclouddrive/service.h"

#include <gtest/gtest.h>

#include "internal/icloudauth/service.h"
#include "tests/fake_cloudkit/signed_in.h"

namespace zz::icloudclouddrive {
namespace {

Context bg() { return Context::Background(); }

// parent is the raw value of the reference and not a folder name, so a test can pass a malformed
// one; null leaves the field out.
Json folder(const std::string& name, const std::string& title, const Json& parent = nullptr) {
  Json r{{"recordName", name}, {"recordType", "CD_Folder"}, {"recordChangeTag", "t"},
         {"fields", {{"name", {{"value", title}, {"type", "STRING"}}}}}};
  if (!parent.is_null()) r["fields"]["parent"] = {{"value", parent}, {"type", "REFERENCE"}};
  return r;
}

TEST(CloudDrive, RootFoldersLeaveOutAnyWithAParentAndCreateWorks) {
  fake_cloudkit::FakeCloudKit fake;
  ASSERT_TRUE(fake.Start());
  Service drive(fake_cloudkit::signedInService(fake));
  Json s = fake.State();
  // f1 is at the top, f3 lies in f1, and f2 has a parent that is a mere string. f2 reads back with
  // an empty ParentID, yet it may not appear among the root folders, because the field is present.
  s["records"] = Json::array({folder("f1", "Work"), folder("f2", "Odd", "not-an-object"),
                              folder("f3", "Inside", {{"recordName", "f1"}, {"action", "NONE"}})});
  ASSERT_TRUE(fake.Seed(s));

  auto root = drive.ListChildren(bg(), "");
  ASSERT_TRUE(root) << root.error().Message();
  ASSERT_EQ(root->size(), 1u);
  EXPECT_EQ(Json((*root)[0]).dump(), R"({"id":"f1","name":"Work"})");
  auto inside = drive.ListChildren(bg(), "f1");
  ASSERT_EQ(inside->size(), 1u);
  EXPECT_EQ((*inside)[0].ParentID, "f1");
  EXPECT_EQ(drive.GetFolder(bg(), "f2")->ParentID, "");  // a parent that is not an object

  EXPECT_EQ(drive.CreateFolder(bg(), "", "").error().Message(), "name is required");
  auto made = drive.CreateFolder(bg(), "Plans", "f1");
  ASSERT_TRUE(made) << made.error().Message();
  // CreateFolder builds its result from the server's answer, so these checks show that name and
  // parent were sent and came back.
  EXPECT_EQ(made->Name, "Plans");
  EXPECT_EQ(made->ParentID, "f1");
  // rfind from position 0 can match only at the start, so this checks for the prefix the service
  // gives its record client.
  EXPECT_EQ(drive.GetFolder(bg(), "missing").error().Message().rfind("icloud drive: ", 0), 0u);
}

}  // namespace
}  // namespace zz::icloudclouddrive
