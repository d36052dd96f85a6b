// The Slides client against the fake Google server.
#include <gtest/gtest.h>

#include "internal/googlehttp/test_support.h"
#include "internal/googleslides/googleslides.h"
#include "tests/fake_google/fake_google.h"

namespace zz::googleslides {
namespace {

using googlehttp::testing::requestsTo;

class SlidesAgainstFake : public ::testing::Test {
 protected:
  // The service needs the running server's address and a token from it, so the start comes first;
  // if it fails, the test body is skipped.
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    svc_ = std::make_shared<Service>(std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken()),
                                     fake_.BaseURL() + "/v1");
  }
  // A presentation "p" of n slides "g1" ... "gN"; later requests only are
  // counted by thumbnailRequests.
  void seed(int n) {
    Json slides = Json::array();
    for (int i = 1; i <= n; ++i) slides.push_back({{"objectId", "g" + std::to_string(i)}});
    // Moved on each seeding, so requests made for an earlier deck in the same test are not counted
    // again.
    mark_ = fake_.Requests().size();
    ASSERT_TRUE(fake_.Seed({{"presentations", {{{"presentationId", "p"}, {"title", "Roadmap"}, {"slides", slides}}}}}));
  }
  std::vector<Json> thumbnailRequests() {
    std::vector<Json> out;
    const Json log = fake_.Requests();
    // The log keeps the query apart from the path, so the path ends in "/thumbnail" even though
    // the request carries a size parameter.
    for (std::size_t i = mark_; i < log.size(); ++i)
      if (log[i].value("path", "").ends_with("/thumbnail")) out.push_back(log[i]);
    return out;
  }
  Context ctx_ = Context::Background();
  fake_google::FakeGoogle fake_;
  std::shared_ptr<Service> svc_;
  std::size_t mark_ = 0;
};

TEST_F(SlidesAgainstFake, FiftySlidesAtMost) {
  seed(50);
  auto fifty = svc_->GetDeck(ctx_, "p");
  ASSERT_TRUE(fifty) << fifty.error().Message();
  EXPECT_EQ(fifty->Title, "Roadmap");
  ASSERT_EQ(fifty->Slides.size(), 50u);
  EXPECT_FALSE(fifty->Truncated);
  EXPECT_EQ(fifty->Slides[0].ObjectID, "g1");
  EXPECT_EQ(fifty->Slides[0].URL, fake_.BaseURL() + "/thumbnails/p/g1.png");
  auto meta = requestsTo(fake_.Requests(), "GET", "/v1/presentations/p");
  // One metadata read for the whole deck; the thumbnail requests have longer paths and are not
  // among these.
  ASSERT_EQ(meta.size(), 1u);
  EXPECT_EQ(meta[0]["query"].value("fields", ""), "title,slides(objectId)");
  EXPECT_EQ(thumbnailRequests()[0]["query"].value("thumbnailProperties.thumbnailSize", ""), "MEDIUM");

  // One slide over the limit: the deck still holds 50, but is now marked as cut.
  seed(51);
  auto more = svc_->GetDeck(ctx_, "p");
  ASSERT_TRUE(more) << more.error().Message();
  EXPECT_EQ(more->Slides.size(), 50u);
  EXPECT_EQ(more->Slides.back().ObjectID, "g50");
  EXPECT_TRUE(more->Truncated);
  auto thumbs = thumbnailRequests();
  EXPECT_EQ(thumbs.size(), 50u);
  // The slide past the limit must not cost a request, not merely be missing from the result.
  for (const auto& t : thumbs) EXPECT_EQ(t.value("path", "").find("/g51/"), std::string::npos);
  EXPECT_EQ(Json(*more).value("truncated", false), true);
}

TEST_F(SlidesAgainstFake, EmptyDeckFailedThumbnailAndMissingId) {
  seed(0);
  auto empty = svc_->GetDeck(ctx_, "p");
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_EQ(Json(*empty), Json::parse(R"({"title":"Roadmap","slides":[],"truncated":false})"));
  // The metadata read is the only request when there are no slides.
  EXPECT_EQ(fake_.Requests().size(), mark_ + 1);

  // The seventh of nine thumbnails is refused: g1 to g6 succeed, g7 ends the call, and g8 and g9
  // are never asked for, which makes seven requests.
  seed(9);
  fake_google::Rule refuse;
  refuse.method = "GET";
  refuse.path = "/v1/presentations/p/pages/g7/thumbnail";
  refuse.status = 404;
  refuse.body = R"({"error":{"code":404,"message":"Requested entity was not found.","status":"NOT_FOUND"}})";
  fake_.Script(refuse);
  auto failed = svc_->GetDeck(ctx_, "p");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message().rfind("google slides API returned HTTP 404: ", 0), 0u) << failed.error().Message();
  EXPECT_EQ(thumbnailRequests().size(), 7u);

  // An empty id is refused before a request is sent, so the count stays the same.
  const auto before = fake_.Requests().size();
  EXPECT_EQ(svc_->GetDeck(ctx_, "").error().Message(), "presentationID is required");
  EXPECT_EQ(fake_.Requests().size(), before);
}

}  // namespace
}  // namespace zz::googleslides
