// Image sentinels and the withdrawal of uploaded pictures' public links,
// against the fake Google server.
#include "internal/googledocs/images.h"

#include <gtest/gtest.h>

#include "internal/googledocs/docs_test_support.h"

namespace zz::googledocs {
namespace {

using googlehttp::testing::requestsTo;

// The size is there to show that swapping the URI leaves the other fields of the request alone.
Json image(const std::string& uri, int index) {
  return {{"insertInlineImage",
           {{"location", {{"index", index}}},
            {"uri", uri},
            {"objectSize", {{"width", {{"magnitude", 40}, {"unit", "PT"}}}}}}}};
}

// Either URI may be empty, which lets a test choose between the content URI, the fallback to the
// source URI and neither.
Json imageObject(const std::string& content, const std::string& source) {
  return {{"inlineObjectProperties",
           {{"embeddedObject", {{"imageProperties", {{"contentUri", content}, {"sourceUri", source}}}}}}}};
}

using ImagesAgainstFake = testing::DocsFakeTest;

// Calls the resolver three times against one document: with a plain list, with a mix of sentinels,
// and with a read that fails. The order matters, because the counts of recorded requests build on
// the earlier calls.
TEST_F(ImagesAgainstFake, SentinelsBecomeFreshURIsOrASpaceAndPlainListsCauseNoRead) {
  // The three objects stand for the cases of the map: "kix.a" has both URIs, "kix.b" only a source
  // URI, and "kix.draw" is a drawing without image properties.
  ASSERT_TRUE(fake_.Seed({{"documents",
                           {{{"documentId", "d"},
                             {"revisionId", "r1"},
                             {"inlineObjects",
                              {{"kix.a", imageObject("https://content.example/a", "https://source.example/a")},
                               {"kix.b", imageObject("", "https://source.example/b")},
                               {"kix.draw",
                                {{"inlineObjectProperties",
                                  {{"embeddedObject", {{"embeddedDrawingProperties", Json::object()}}}}}}}}}}}}}));
  // The second request has no location; it only has to come back unchanged, as the whole list
  // does.
  const Json plain = Json::array({image("https://x.example/p.png", 1), {{"insertText", {{"text", "a"}}}}});
  auto same = svc_->resolveImageSentinels(ctx_, "d", plain);
  ASSERT_TRUE(same) << same.error().Message();
  EXPECT_EQ(*same, plain);
  EXPECT_TRUE(requestsTo(fake_.Requests(), "GET", "/v1/documents/d").empty());

  // Requests 3 to 5 cannot be resolved, each for another reason: an id the document lacks, an
  // empty id, and an object that is no image. The last one has an ordinary URI and must pass
  // through.
  const Json requests = Json::array({image("zariva-object:kix.a", 1), image("zariva-object:kix.b", 2),
                                     image("zariva-object:kix.gone", 3), image("zariva-object:", 4),
                                     image("zariva-object:kix.draw", 5), image("https://x.example/p.png", 6)});
  auto resolved = svc_->resolveImageSentinels(ctx_, "d", requests);
  ASSERT_TRUE(resolved) << resolved.error().Message();
  // Starting from a copy means that whatever is not changed below, sizes and places included, must
  // come back exactly as sent.
  Json want = requests;
  want[0]["insertInlineImage"]["uri"] = "https://content.example/a";
  want[1]["insertInlineImage"]["uri"] = "https://source.example/b";
  // List positions count from 0 and the document indexes above from 1, so position 2 expects a
  // space at index 3.
  for (int i : {2, 3, 4}) want[i] = {{"insertText", {{"location", {{"index", i + 1}}}, {"text", " "}}}};
  EXPECT_EQ(*resolved, want);
  auto reads = requestsTo(fake_.Requests(), "GET", "/v1/documents/d");
  // Two calls have been made by now, but only the one with sentinels read the document, and it did
  // so once for all five of them.
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0]["query"], Json({{"fields", "inlineObjects"}}));

  // The scripted 404 takes the place of the seeded document for the next read.
  fake_.Script({"GET", "/v1/documents/d", 1, 404, R"({"error":{"code":404,"message":"gone"}})"});
  auto failed = svc_->resolveImageSentinels(ctx_, "d", requests);
  ASSERT_FALSE(failed);
  // rfind with position 0 tests for a prefix: the step that failed has to come first, followed by
  // the API's own error, and the rest of the message is left open.
  EXPECT_EQ(failed.error().Message().rfind("failed to refresh image URIs: google docs API returned HTTP 404", 0), 0u)
      << failed.error().Message();
}

TEST_F(ImagesAgainstFake, ATabsOwnImageWinsOverTheDocuments) {
  // "kix.a" exists in the document and in the tab with different URIs, "kix.b" only in the
  // document. One resolve call thus shows both which entry wins and that the other is kept.
  Json doc = {
      {"revisionId", "r1"},
      {"inlineObjects",
       {{"kix.a", imageObject("https://doc.example/a", "")}, {"kix.b", imageObject("https://doc.example/b", "")}}},
      {"tabs",
       {{{"tabProperties", {{"tabId", "t.1"}}},
         {"documentTab", {{"inlineObjects", {{"kix.a", imageObject("https://tab.example/a", "")}}}}}}}}};
  // The reply is scripted, so the fake returns exactly this JSON, with objects at both levels.
  fake_.Script({"GET", "/v1/documents/d", 2, 200, doc.dump()});
  const Json requests = Json::array({image("zariva-object:kix.a", 1), image("zariva-object:kix.b", 2)});
  auto resolved = svc_->resolveTabImageSentinels(ctx_, "d", "t.1", requests);
  ASSERT_TRUE(resolved) << resolved.error().Message();
  EXPECT_EQ((*resolved)[0]["insertInlineImage"]["uri"], "https://tab.example/a");
  EXPECT_EQ((*resolved)[1]["insertInlineImage"]["uri"], "https://doc.example/b");
  // The tab variant asks for the tabs' content and sets no field mask, unlike the read for the
  // whole document, which asks for inlineObjects alone.
  EXPECT_EQ(requestsTo(fake_.Requests(), "GET", "/v1/documents/d")[0]["query"], Json({{"includeTabsContent", "true"}}));

  // An unknown tab leaves the document's own objects.
  auto other = svc_->resolveTabImageSentinels(ctx_, "d", "t.9", requests);
  ASSERT_TRUE(other) << other.error().Message();
  // The lookup of "t.9" finds nothing, so no tab entry replaces the document's "kix.a". That is no
  // error.
  EXPECT_EQ((*other)[0]["insertInlineImage"]["uri"], "https://doc.example/a");
}

// Pure string checks, so no fake server is needed.
TEST(UploadedImages, OnlyTheUploadLinkFormIsRecognised) {
  struct Case {
    std::string uri;
    std::optional<std::string> id;
  };
  // The first three are accepted: a built link read back, a repeated id where the first counts,
  // and plain http. The others each miss a rule: another path, a trailing slash, another host, a
  // port, no id, an empty id, a sentinel, and no URI at all.
  const std::vector<Case> cases = {
      {uploadedImageURL("a b/c"), "a b/c"},
      {"https://drive.google.com/uc?export=view&id=f1&id=f2", "f1"},
      {"http://drive.google.com/uc?id=f1", "f1"},
      {"https://drive.google.com/file/d/f1/view?id=f1", std::nullopt},
      {"https://drive.google.com/uc/?id=f1", std::nullopt},
      {"https://other.example/uc?export=view&id=f1", std::nullopt},
      {"https://drive.google.com:8443/uc?id=f1", std::nullopt},
      {"https://drive.google.com/uc?export=view", std::nullopt},
      {"https://drive.google.com/uc?export=view&id=", std::nullopt},
      {"zariva-object:kix.a", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(uploadedImageFileID(c.uri), c.id) << c.uri;
  // The round trip above would also hold if both directions used some other escaping, so the exact
  // text is fixed here: a space becomes "+" and a slash "%2F".
  EXPECT_EQ(uploadedImageURL("a b/c"), "https://drive.google.com/uc?export=view&id=a+b%2Fc");
}

// One call covers files in the current folder, the former one, the root and a nested folder, plus
// a delete that is refused. revokeUploadedImageAccess returns nothing, so its effect is read from
// the fake's permissions, log and requests.
TEST_F(ImagesAgainstFake, AccessIsWithdrawnOnlyFromUploadsAndAFailureIsLoggedAndPassedOver) {
  const Json anyone = {{"id", "anyoneWithLink"}, {"type", "anyone"}, {"role", "reader"}};
  // This permission has to survive wherever the public one is removed.
  const Json user = {{"id", "perm-ada"}, {"type", "user"}, {"role", "writer"}, {"emailAddress", "ada@example.com"}};
  auto file = [&](const std::string& id, const std::string& parent, Json perms) {
    return Json{{"id", id}, {"name", id}, {"mimeType", "image/png"}, {"parents", {parent}}, {"permissions", perms}};
  };
  const char* folder = "application/vnd.google-apps.folder";
  // The folder "nested" has the right name but lies in "up" and not in the root, so the folder
  // query must not find it and "deep" stays public. The files "first" and "second" hold the same
  // two permissions in opposite order.
  ASSERT_TRUE(
      fake_.Seed({{"files",
                   {{{"id", "up"}, {"name", "Zarovarazuvu Uploads"}, {"mimeType", folder}, {"parents", {"root"}}},
                    {{"id", "legacy"}, {"name", "Zariva Uploads"}, {"mimeType", folder}, {"parents", {"root"}}},
                    {{"id", "nested"}, {"name", "Zarovarazuvu Uploads"}, {"mimeType", folder}, {"parents", {"up"}}},
                    file("first", "up", {anyone, user}),
                    file("second", "up", {user, anyone}),
                    file("old", "legacy", {anyone}),
                    file("mine", "root", {anyone}),
                    file("deep", "nested", {anyone})}}}));
  // The refused delete hits the picture that comes first in the list, so the results for "second"
  // and "old" show that the loop went on.
  fake_.Script({"DELETE", "/drive/v3/files/first/permissions/*", 1, 400, R"({"error":{"code":400,"message":"no"}})"});
  // Five different files are recognised. "second" appears twice to test that repeats are merged,
  // and the link on the other host names it once more without counting.
  const Json requests = Json::array({
      image(uploadedImageURL("first"), 1),
      image(uploadedImageURL("second"), 2),
      image(uploadedImageURL("second"), 3),
      image(uploadedImageURL("old"), 4),
      image(uploadedImageURL("mine"), 5),
      image(uploadedImageURL("deep"), 6),
      image("https://other.example/uc?export=view&id=second", 7),
      {{"insertText", {{"location", {{"index", 1}}}, {"text", "x"}}}},
  });
  svc_->revokeUploadedImageAccess(ctx_, requests);

  EXPECT_EQ(permissionsOf("first"), Json::array({anyone, user})) << "the failed delete changed nothing";
  // The public entry stood last here, so it was picked by its type and not by its position.
  EXPECT_EQ(permissionsOf("second"), Json::array({user}));
  // An empty array, not null: the file is still there and only its permission is gone.
  EXPECT_EQ(permissionsOf("old"), Json::array());
  EXPECT_EQ(permissionsOf("mine"), Json::array({anyone})) << "a picture outside the uploads folder keeps its link";
  EXPECT_EQ(permissionsOf("deep"), Json::array({anyone}));
  const std::string log = logText();
  EXPECT_NE(log.find("failed to revoke public access on uploaded image"), std::string::npos) << log;
  EXPECT_NE(log.find("file_id=first"), std::string::npos) << log;
  // The log entry has to carry the cause as well, with the step that revokeAnyonePermission puts
  // before the API's error.
  EXPECT_NE(log.find("failed to delete anyone permission: google docs API returned HTTP 400"), std::string::npos)
      << log;
  auto lookups = requestsTo(fake_.Requests(), "GET", "/drive/v3/files");
  // One lookup for each of the two folder names, although five files were checked against them.
  ASSERT_EQ(lookups.size(), 2u) << "the folders are looked up once per save";
  EXPECT_EQ(lookups[0]["query"]["q"],
            "name='Zarovarazuvu Uploads' and mimeType='application/vnd.google-apps.folder' and trashed = false and "
            "'root' in parents");
  // The picture stands in the list twice, yet its permissions are listed once.
  EXPECT_EQ(requestsTo(fake_.Requests(), "GET", "/drive/v3/files/second/permissions").size(), 1u);
  EXPECT_EQ(requestsTo(fake_.Requests(), "GET", "/drive/v3/files/second/permissions")[0]["query"],
            Json({{"fields", "permissions(id,type)"}}));

  // Nothing recognised: no request at all.
  const std::size_t before = fake_.Requests().size();
  svc_->revokeUploadedImageAccess(ctx_, Json::array({image("https://x.example/p.png", 1)}));
  // Comparing the total count also rules out the folder lookups, not just the calls for a file.
  EXPECT_EQ(fake_.Requests().size(), before);
}

}  // namespace
}  // namespace zz::googledocs
