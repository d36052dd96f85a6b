// The contacts client and its search tool against the fake Google server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "internal/applog/applog.h"
#include "internal/googlehttp/test_support.h"
#include "internal/googlepeople/googlepeople.h"
#include "tests/fake_google/fake_google.h"

namespace zz::googlepeople {
namespace {

using googlehttp::testing::requestsTo;

// Builds one person as the listings send it. A null name leaves out "names" and an empty list
// leaves out "emailAddresses", so tests can cover absent keys as well as filled ones.
Json person(std::vector<std::string> emails, const char* name = nullptr) {
  Json p = Json::object();
  if (name) p["names"] = {{{"displayName", name}}};
  Json list = Json::array();
  for (const auto& e : emails) list.push_back({{"value", e}});
  if (!emails.empty()) p["emailAddresses"] = list;
  return p;
}

// One scripted answer to the next GET of path.
fake_google::Rule reply(const char* path, int status, std::string body) {
  fake_google::Rule r;
  r.method = "GET";
  r.path = path;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Runs a real Service against a local fake server and keeps its log in a temporary file, so that
// tests can check both the requests sent and the warnings written.
class PeopleAgainstFake : public ::testing::Test {
 protected:
  // The fake has to be started before its base URL is used for the service.
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    logFile_ = std::tmpfile();
    log_ = std::make_shared<applog::Logger>(std::vector<int>{fileno(logFile_)});
    svc_ = std::make_shared<Service>(std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken()),
                                     fake_.BaseURL() + "/v1", log_);
  }
  // Goes through the tool as the assistant would, with raw argument text in and JSON text out; a
  // tool error is passed on unchanged.
  Result<Json> search(const std::string& args) {
    auto r = svc_->Tools()[0].Execute(Context::Background(), args);
    if (!r) return r.error();
    return Json::parse(*r);
  }
  void TearDown() override { std::fclose(logFile_); }
  std::string logText() const {
    std::string out;
    char buf[4096];
    off_t at = 0;
    // pread uses its own offset and leaves the position of the descriptor alone, which the logger
    // shares, so reading does not disturb later log writes.
    for (ssize_t n; (n = ::pread(fileno(logFile_), buf, sizeof buf, at)) > 0; at += n) out.append(buf, n);
    return out;
  }
  // Members are destroyed in reverse order, so the service goes before the server it talks to.
  fake_google::FakeGoogle fake_;
  std::FILE* logFile_ = nullptr;
  std::shared_ptr<applog::Logger> log_;
  std::shared_ptr<Service> svc_;
};

TEST_F(PeopleAgainstFake, MergesBothListingsOneContactPerAddress) {
  ASSERT_TRUE(
      fake_.Seed({{"connections",
                   {person({"ann@x.org", "ann.home@x.org"}, "Ann Lee"), person({}, "No Mail"), person({"nameless@x"})}},
                  {"otherContacts", {person({"ANN@X.ORG"}, "A. Lee"), person({"bo@y"}, "Bo")}}}));
  auto got = svc_->ListContacts(Context::Background());
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(base::ArrayOf(*got), Json::parse(R"([{"email":"ann@x.org","displayName":"Ann Lee"},
      {"email":"ann.home@x.org","displayName":"Ann Lee"},{"email":"nameless@x"},{"email":"bo@y","displayName":"Bo"}])"));
  auto mine = requestsTo(fake_.Requests(), "GET", "/v1/people/me/connections");
  auto other = requestsTo(fake_.Requests(), "GET", "/v1/otherContacts");
  ASSERT_EQ(mine.size(), 1u);
  ASSERT_EQ(other.size(), 1u);
  // The two listings ask for the same fields, but under different parameter names.
  EXPECT_EQ(mine[0]["query"], Json({{"pageSize", "1000"}, {"personFields", "names,emailAddresses"}}));
  EXPECT_EQ(other[0]["query"], Json({{"pageSize", "1000"}, {"readMask", "names,emailAddresses"}}));
  // A full success must not log a warning.
  EXPECT_TRUE(logText().empty()) << logText();
}

TEST_F(PeopleAgainstFake, ALostListingIsReportedAndTheOtherKept) {
  ASSERT_TRUE(fake_.Seed({{"connections", {person({"ann@x.org"}, "Ann")}}}));
  fake_.Script(
      reply("/v1/otherContacts", 403, R"({"error":{"code":403,"message":"denied","status":"PERMISSION_DENIED"}})"));
  auto got = svc_->ListContacts(Context::Background());
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(base::ArrayOf(*got), Json::parse(R"([{"email":"ann@x.org","displayName":"Ann"}])"));
  EXPECT_NE(logText().find("failed to list other contacts"), std::string::npos) << logText();
  EXPECT_NE(logText().find("not allowed to use this item in People"), std::string::npos) << logText();

  // With both listings failing there is nothing to return, so the error carries both messages, the
  // user's contacts first.
  fake_.Script(reply("/v1/people/me/connections", 400, "mine broke"));
  fake_.Script(reply("/v1/otherContacts", 400, "other broke"));
  auto both = svc_->ListContacts(Context::Background());
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().Message(),
            "failed to list contacts: google people API returned HTTP 400: mine broke (other contacts: google people "
            "API returned HTTP 400: other broke)");
}

TEST_F(PeopleAgainstFake, ListingReadsAtMostTenPages) {
  // Every page offers a further token, so only the page limit can end the listing.
  for (int i = 1; i <= 11; ++i) {
    Json page = {{"connections", {person({"p" + std::to_string(i) + "@x"})}},
                 {"nextPageToken", "t" + std::to_string(i)}};
    fake_.Script(reply("/v1/people/me/connections", 200, page.dump()));
  }
  auto got = svc_->ListContacts(Context::Background());
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->size(), 10u);
  auto mine = requestsTo(fake_.Requests(), "GET", "/v1/people/me/connections");
  ASSERT_EQ(mine.size(), 10u);
  // The tenth request carries the token from the ninth reply.
  EXPECT_EQ(mine[9]["query"]["pageToken"], "t9");

  // Both listings are given a wrong shape, since a single failure would only be logged and would
  // not reach the returned error.
  fake_.Script(reply("/v1/otherContacts", 200, R"({"otherContacts":[{"names":{"displayName":"not a list"}}]})"));
  fake_.Script(reply("/v1/people/me/connections", 200, R"({"connections":[],"nextPageToken":7})"));
  auto bad = svc_->ListContacts(Context::Background());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("failed to list contacts: failed to decode nextPageToken: ", 0), 0u)
      << bad.error().Message();
  EXPECT_NE(bad.error().Message().find("(other contacts: failed to decode otherContacts: "), std::string::npos)
      << bad.error().Message();
}

TEST_F(PeopleAgainstFake, SearchMatchesNameOrAddressAndCapsAtTwentyFive) {
  // 32 contacts in all: 30 share the name "Someone", one matches "ann" by address only and one by
  // name only.
  Json mine = Json::array();
  for (int i = 0; i < 30; ++i) mine.push_back(person({"user" + std::to_string(i) + "@x"}, "Someone"));
  mine.push_back(person({"joANNa@x"}));
  mine.push_back(person({"z@x"}, "Hannah"));
  ASSERT_TRUE(fake_.Seed({{"connections", mine}}));

  auto ann = search(R"({"query":"ANN"})");
  ASSERT_TRUE(ann) << ann.error().Message();
  EXPECT_EQ(*ann, Json::parse(R"({"contacts":[{"email":"joANNa@x"},{"email":"z@x","displayName":"Hannah"}],
                                  "truncated":false})"));
  // Missing, empty and null arguments all mean no filter, so the first 25 of the 32 come back in
  // listing order.
  for (const char* args : {"{}", R"({"query":""})", "null"}) {
    auto all = search(args);
    ASSERT_TRUE(all) << args << ": " << all.error().Message();
    ASSERT_EQ((*all)["contacts"].size(), 25u) << args;
    EXPECT_EQ((*all)["contacts"][0]["email"], "user0@x");
    EXPECT_EQ((*all)["contacts"][24]["email"], "user24@x");
    EXPECT_EQ((*all)["truncated"], true);
  }
  // Thirty names match, which shows that the limit also applies to filtered results.
  auto many = search(R"({"query":"someone"})");
  ASSERT_TRUE(many);
  EXPECT_EQ((*many)["contacts"].size(), 25u);
  EXPECT_EQ((*many)["truncated"], true);
  // A query of the wrong type is an error, not an empty query that would list everything.
  auto bad = search(R"({"query":3})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("invalid arguments: ", 0), 0u);
}

}  // namespace
}  // namespace zz::googlepeople
