// File tags: their keys, their split form, and their writes and listing
// against the fake Google server.
#include <gtest/gtest.h>

#include "internal/googledrive/test_fixture.h"

namespace zz::googledrive {
namespace {

using testing::DriveAgainstFake;
using testing::file;
using testing::keyed;
using testing::requestsTo;

// The last two cases place a character at byte 59 and at byte 58, so the cut at 60 leaves one and
// two of its bytes, which the UTF-8 repair then replaces.
TEST(FileTags, KeysAreNormalisedAndCutToSixtyBytes) {
  const std::string letters70(70, 'a');
  struct Case {
    std::string tag, key;
  };
  const std::vector<Case> cases = {
      {" Deep Work ", "zz_deep-work"},
      {"Q1,Q2", "zz_q1q2"},
      {"WORK", "zz_work"},
      {"\u00c9T\u00c9", "zz_\u00e9t\u00e9"},
      {letters70, "zz_" + letters70.substr(0, 60)},
      // The cut splits the two bytes of é: its first byte stands alone.
      {std::string(59, 'a') + "\u00e9", "zz_" + std::string(59, 'a') + "\ufffd"},
      // ... and of a three-byte character two bytes stay, each replaced.
      {std::string(58, 'a') + "\u20ac", "zz_" + std::string(58, 'a') + "\ufffd\ufffd"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeTagKey(c.tag), c.key) << c.tag;
}

// The first text splits into "a", "", "b" and "", and the empty pieces vanish. The last case shows
// that text of commas alone is an empty list, not a null one.
TEST(FileTags, SplitTags) {
  EXPECT_EQ(SplitTags(" a , , b ,"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(SplitTags("Deep Work"), (std::vector<std::string>{"Deep Work"}));
  EXPECT_FALSE(SplitTags("   "));
  EXPECT_FALSE(SplitTags(""));
  EXPECT_EQ(SplitTags(",,"), std::vector<std::string>{});
}

TEST_F(DriveAgainstFake, FileTagsReplaceTheWholeSet) {
  seed(
      {{"files",
        {file("f", "Plan",
              {{"appProperties",
                {{"zz_old", "1"}, {"zarivaTags", "Old"}, {"zarivaHasTags", "true"}, {"zarivaEncrypted", "true"}}}})}}});
  const std::string letters70(70, 'x');
  // Six inputs make three tags: "work" and "WORK" share the key of " Work ", "a,b" loses its
  // comma, and "," is empty once cleaned.
  ASSERT_TRUE(svc_->SetFileTags(ctx_, "f", {" Work ", "work", "WORK", "a,b", ",", letters70}));
  auto patch = requestsTo(log(), "PATCH", "/drive/v3/files/f");
  ASSERT_EQ(patch.size(), 1u);
  EXPECT_EQ(patch[0]["query"], Json({{"fields", "id"}, {"supportsAllDrives", "true"}}));
  // The old tag is sent as null. The long tag is cut only in its key, while the joined text
  // carries all 70 letters. "zarivaEncrypted" is not in the patch, so Drive leaves it alone.
  EXPECT_EQ(keyed(patch[0]["body"]["appProperties"]), keyed({{"zz_old", nullptr},
                                                             {"zz_work", "1"},
                                                             {"zz_ab", "1"},
                                                             {"zz_" + letters70.substr(0, 60), "1"},
                                                             {"zarivaTags", "Work,ab," + letters70},
                                                             {"zarivaHasTags", "true"}}));
  EXPECT_EQ(*svc_->GetFileTags(ctx_, "f"), (std::vector<std::string>{"Work", "ab", letters70}));

  // No tags: every tag key and both markers go, other properties stay.
  ASSERT_TRUE(svc_->SetFileTags(ctx_, "f", {}));
  EXPECT_EQ(keyed(stored("f")["appProperties"]), keyed({{"zarivaEncrypted", "true"}}));
  // Two layers are checked: the call succeeds, and the list inside it is null.
  auto none = svc_->GetFileTags(ctx_, "f");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // An empty ID is refused before any request goes out, so the log must not grow.
  const std::size_t before = log().size();
  EXPECT_EQ(svc_->SetFileTags(ctx_, "", {"a"}).error().Message(), "fileID is required");
  EXPECT_EQ(svc_->GetFileTags(ctx_, "").error().Message(), "fileID is required");
  EXPECT_EQ(log().size(), before);
  // A failed read writes nothing.
  EXPECT_FALSE(svc_->SetFileTags(ctx_, "gone", {"a"}));
  // The properties are read before the change is built, so an unknown file fails at the GET.
  EXPECT_TRUE(requestsTo(log(), "PATCH", "/drive/v3/files/gone").empty());
}

TEST_F(DriveAgainstFake, TaggedFilesAreListedByName) {
  auto tagged = [](const std::string& tags) {
    return Json{{"appProperties", {{"zarivaTags", tags}, {"zarivaHasTags", "true"}}}};
  };
  // "gamma" has the marker but blank tag text, so it is listed with null tags. "untagged" lacks
  // the marker and "trashed" is ruled out by the query, which leaves three entries.
  seed({{"files",
         {file("b", "beta", tagged("x")), file("g", "gamma", tagged(" ")), file("a", "Alpha", tagged("y, z")),
          file("u", "untagged"),
          file("t", "trashed", {{"trashed", true}, {"appProperties", {{"zarivaHasTags", "true"}}}})}}});
  auto list = svc_->ListTaggedFiles(ctx_);
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_TRUE(*list);
  Json got = Json(**list);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]["file"]["name"], "Alpha");
  EXPECT_EQ(got[0]["tags"], Json({"y", "z"}));
  // ListTaggedFiles empties the properties after reading the tags, and an empty map leaves no
  // field in the JSON.
  EXPECT_FALSE(got[0]["file"].contains("appProperties"));
  EXPECT_EQ(got[1]["file"]["name"], "beta");
  EXPECT_EQ(got[2]["file"]["name"], "gamma");
  EXPECT_TRUE(got[2]["tags"].is_null());
  Json q = lastQuery("/drive/v3/files");
  EXPECT_EQ(q["q"], "appProperties has { key='zarivaHasTags' and value='true' } and trashed = false");
  EXPECT_EQ(q["pageSize"], "1000");
}

}  // namespace
}  // namespace zz::googledrive
