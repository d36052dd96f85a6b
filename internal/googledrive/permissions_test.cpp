// Sharing and export of the Drive client against the fake Google server.
#include "internal/googledrive/permissions.h"

#include <gtest/gtest.h>

#include "internal/googledrive/service.h"
#include "internal/googlehttp/test_support.h"
#include "tests/fake_google/fake_google.h"

namespace zz::googledrive {
namespace {

using googlehttp::testing::requestsTo;

// Runs the real Service against a local fake server. gtest builds a new fixture for each test, so
// grants and the request log do not carry over from one test to the next.
class PermissionsAgainstFake : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed start ends SetUp here, and gtest then skips the test body, so svc_ is not used
    // while null.
    ASSERT_TRUE(fake_.Start());
    svc_ = std::make_shared<Service>(std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken()),
                                     fake_.BaseURL() + "/drive/v3", fake_.BaseURL() + "/upload/drive/v3");
  }
  // Sets up a single file, f1, with the given grants and export contents. A failed ASSERT leaves
  // only this helper, not the test that called it.
  void seed(Json permissions, Json exports = Json::object()) {
    ASSERT_TRUE(fake_.Seed({{"files",
                             {{{"id", "f1"},
                               {"name", "Plan"},
                               {"mimeType", "application/vnd.google-apps.document"},
                               {"permissions", std::move(permissions)},
                               {"exports", std::move(exports)}}}}}));
  }
  // Index 0 is f1, the one file that seed() puts there.
  Json permissionsInFake() { return fake_.State()["files"][0]["permissions"]; }
  // Method and path of every request from the from'th on, in order.
  std::vector<std::string> sent(std::size_t from = 0) {
    std::vector<std::string> out;
    Json log = fake_.Requests();
    for (std::size_t i = from; i < log.size(); ++i) {
      out.push_back(log[i]["method"].get<std::string>() + " " + log[i]["path"].get<std::string>());
    }
    return out;
  }
  Context ctx_ = Context::Background();
  fake_google::FakeGoogle fake_;
  std::shared_ptr<Service> svc_;
};

// Seeded beside the other grants to show that link changes and removals leave a plain user's grant
// in place.
const Json kOwner = {{"id", "p-owner"}, {"type", "user"}, {"role", "owner"}, {"emailAddress", "me@example.com"}};

TEST_F(PermissionsAgainstFake, AddPermissionChecksAddressRoleAndNotification) {
  seed(Json::array({kOwner}));
  // The spaces and the tab around the address must be gone from both request and result. A message
  // is passed although notification is off, to show that it is not sent.
  auto added = svc_->AddPermission(ctx_, "f1", "  ann@example.com \t", "commenter", false, "see this");
  ASSERT_TRUE(added) << added.error().Message();
  EXPECT_EQ(added->EmailAddress, "ann@example.com");
  EXPECT_EQ(added->Role, "commenter");
  auto posts = requestsTo(fake_.Requests(), "POST", "/drive/v3/files/f1/permissions");
  ASSERT_EQ(posts.size(), 1u);
  // The body is compared whole, so an extra key would fail the test as well.
  EXPECT_EQ(posts[0]["body"], (Json{{"type", "user"}, {"role", "commenter"}, {"emailAddress", "ann@example.com"}}));
  EXPECT_EQ(posts[0]["query"]["sendNotificationEmail"], "false");
  EXPECT_FALSE(posts[0]["query"].contains("emailMessage"));
  EXPECT_EQ(posts[0]["query"]["supportsAllDrives"], "true");
  // Spelled out here instead of using the constant, so a change to the field list shows up as a
  // failure.
  EXPECT_EQ(posts[0]["query"]["fields"], "id,type,role,emailAddress,displayName,domain,deleted");

  // These two calls become posts[1] and posts[2], as posts[0] is the commenter added above. The
  // first message keeps its outer spaces; the second is blank and must be left out.
  ASSERT_TRUE(svc_->AddPermission(ctx_, "f1", "bo@example.com", "reader", true, "  hello  "));
  ASSERT_TRUE(svc_->AddPermission(ctx_, "f1", "cy@example.com", "reader", true, "   "));
  posts = requestsTo(fake_.Requests(), "POST", "/drive/v3/files/f1/permissions");
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[1]["query"]["sendNotificationEmail"], "true");
  EXPECT_EQ(posts[1]["query"]["emailMessage"], "  hello  ");
  EXPECT_FALSE(posts[2]["query"].contains("emailMessage"));

  // Taken after the three successful calls, so the comparison at the end of the test sees only
  // what the refused ones send.
  const std::size_t before = fake_.Requests().size();
  struct Refusal {
    std::string email, role, message;
  };
  // The first three are forms a mail header would allow, with a name, angle brackets or a comment,
  // but only a bare address passes. The last three have a sound address, so the role is what
  // fails. The third message needs the x delimiter because its text contains a parenthesis
  // followed by a quote, which would end a plain raw string.
  const std::vector<Refusal> refusals = {
      {"Ann <ann@example.com>", "reader", R"("Ann <ann@example.com>" is not a valid email address)"},
      {"<ann@example.com>", "reader", R"("<ann@example.com>" is not a valid email address)"},
      {"ann@example.com (Ann)", "reader", R"x("ann@example.com (Ann)" is not a valid email address)x"},
      {"", "reader", R"("" is not a valid email address)"},
      {"ann@example.com", "Writer", R"(role must be reader, commenter or writer, got "Writer")"},
      {"ann@example.com", "owner", R"(role must be reader, commenter or writer, got "owner")"},
      {"ann@example.com", "organizer", R"(role must be reader, commenter or writer, got "organizer")"},
  };
  for (const auto& r : refusals) {
    auto res = svc_->AddPermission(ctx_, "f1", r.email, r.role, false, "");
    ASSERT_FALSE(res) << r.email << " " << r.role;
    EXPECT_EQ(res.error().Message(), r.message);
  }
  EXPECT_EQ(svc_->AddPermission(ctx_, "", "ann@example.com", "reader", false, "").error().Message(),
            "fileID is required");
  // None of the eight refused calls reached the server.
  EXPECT_EQ(fake_.Requests().size(), before);
}

TEST_F(PermissionsAgainstFake, UpdateAndRemove) {
  // p2 is seeded after the owner, so it sits at index 1 when the stored role is read back below.
  seed(Json::array({kOwner, {{"id", "p2"}, {"type", "user"}, {"role", "reader"}, {"emailAddress", "a@b.c"}}}));
  for (const char* role : {"Writer", "owner", "organizer"}) {
    EXPECT_EQ(svc_->UpdatePermission(ctx_, "f1", "p2", role).error().Message(),
              std::string("role must be reader, commenter or writer, got \"") + role + "\"");
  }
  // The log is empty from its very start, so the refused roles sent nothing; it also shows that
  // seeding is not logged as a request.
  EXPECT_TRUE(sent().empty());
  // One missing ID is enough for the shared message, whichever of the two it is.
  EXPECT_EQ(svc_->UpdatePermission(ctx_, "f1", "", "writer").error().Message(), "fileID and permissionID are required");
  EXPECT_EQ(svc_->RemovePermission(ctx_, "", "p2").error().Message(), "fileID and permissionID are required");

  ASSERT_TRUE(svc_->UpdatePermission(ctx_, "f1", "p2", "commenter"));
  EXPECT_EQ(permissionsInFake()[1]["role"], "commenter");
  auto patch = requestsTo(fake_.Requests(), "PATCH", "/drive/v3/files/f1/permissions/p2");
  ASSERT_EQ(patch.size(), 1u);
  EXPECT_EQ(patch[0]["body"], (Json{{"role", "commenter"}}));
  EXPECT_EQ(patch[0]["query"]["supportsAllDrives"], "true");

  ASSERT_TRUE(svc_->RemovePermission(ctx_, "f1", "p2"));
  // Only the owner's grant is left.
  EXPECT_EQ(permissionsInFake().size(), 1u);
  // Removing a grant that is already gone is reported as an error carrying the 404, not taken as
  // success.
  auto missing = svc_->RemovePermission(ctx_, "f1", "p2");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("404"), std::string::npos) << missing.error().Message();
}

TEST_F(PermissionsAgainstFake, ListIncludesDeletedAndEveryPage) {
  Json perms = Json::array({kOwner});
  // One owner, 120 users and one domain make 122 grants, more than one page of 100, so the listing
  // has to ask twice.
  for (int i = 0; i < 120; ++i) {
    perms.push_back({{"id", "u" + std::to_string(i)}, {"type", "user"}, {"role", "reader"}, {"deleted", i == 7}});
  }
  perms.push_back({{"id", "d1"}, {"type", "domain"}, {"role", "reader"}, {"domain", "example.com"}});
  seed(perms);
  auto list = svc_->ListPermissions(ctx_, "f1");
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 122u);
  // The owner holds index 0, so user u7 is at index 8. Deleted grants stay in the list and are
  // marked, not filtered out.
  EXPECT_TRUE((*list)[8].Deleted);
  EXPECT_FALSE((*list)[9].Deleted);
  // Empty members are left out of the JSON, and the keys come in the order to_json assigns them.
  EXPECT_EQ(DumpJson(Json((*list)[8])), R"({"id":"u7","type":"user","role":"reader","deleted":true})");
  EXPECT_EQ(DumpJson(Json(list->back())), R"({"id":"d1","type":"domain","role":"reader","domain":"example.com"})");
  auto gets = requestsTo(fake_.Requests(), "GET", "/drive/v3/files/f1/permissions");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0]["query"]["fields"],
            "nextPageToken,permissions(id,type,role,emailAddress,displayName,domain,deleted)");
  EXPECT_EQ(gets[0]["query"]["pageSize"], "100");
  // The first request must carry no page token at all, and the second must carry the one the first
  // reply returned.
  EXPECT_FALSE(gets[0]["query"].contains("pageToken"));
  EXPECT_TRUE(gets[1]["query"].contains("pageToken"));

  seed(Json::array());
  auto none = svc_->ListPermissions(ctx_, "f1");
  ASSERT_TRUE(none);
  // A file without grants gives an empty array, not null.
  EXPECT_EQ(DumpJson(Json(*none)), "[]");
}

TEST_F(PermissionsAgainstFake, LinkSharing) {
  const std::string list = "GET /drive/v3/files/f1/permissions";
  struct Case {
    const char* name;
    Json permissions;
    std::string role;
    std::vector<std::string> requests;
    Json after;  // the roles of the "anyone" permissions afterwards
  };
  // Both links start as readers under different IDs, so the request paths show which one was
  // touched.
  const Json link = {{"id", "anyoneWithLink"}, {"type", "anyone"}, {"role", "reader"}};
  const Json link2 = {{"id", "anyone2"}, {"type", "anyone"}, {"role", "reader"}};
  // Each case starts with one listing. An equal role then needs no write, a new role patches the
  // first link alone, and switching off deletes the links in the order they were listed.
  const std::vector<Case> cases = {
      {"on", Json::array({kOwner}), "reader", {list, "POST /drive/v3/files/f1/permissions"}, {"reader"}},
      {"same role", Json::array({kOwner, link}), "reader", {list}, {"reader"}},
      {"changed role",
       Json::array({kOwner, link, link2}),
       "writer",
       {list, "PATCH /drive/v3/files/f1/permissions/anyoneWithLink"},
       {"writer", "reader"}},
      {"off without a link", Json::array({kOwner}), "", {list}, Json::array()},
      {"off",
       Json::array({kOwner, link, link2}),
       "",
       {list, "DELETE /drive/v3/files/f1/permissions/anyoneWithLink", "DELETE /drive/v3/files/f1/permissions/anyone2"},
       Json::array()},
  };
  for (const auto& c : cases) {
    // Seeding again replaces the grants, so no case depends on the one before.
    seed(c.permissions);
    // Taken after seeding and before the call, so sent(from) holds this case's requests only.
    const std::size_t from = fake_.Requests().size();
    ASSERT_TRUE(svc_->SetLinkSharing(ctx_, "f1", c.role)) << c.name;
    EXPECT_EQ(sent(from), c.requests) << c.name;
    Json roles = Json::array();
    for (const auto& p : permissionsInFake()) {
      if (p["type"] == "anyone") roles.push_back(p["role"]);
    }
    EXPECT_EQ(roles, c.after) << c.name;
  }
  const std::size_t from = fake_.Requests().size();
  for (const char* role : {"Writer", "owner", "organizer"}) {
    // A bad role is refused before the listing, so not even a GET is sent.
    EXPECT_EQ(svc_->SetLinkSharing(ctx_, "f1", role).error().Message(),
              std::string("role must be reader, commenter or writer, got \"") + role + "\"");
  }
  EXPECT_EQ(svc_->SetLinkSharing(ctx_, "", "reader").error().Message(), "fileID is required");
  EXPECT_TRUE(sent(from).empty());
}

TEST_F(PermissionsAgainstFake, ExportRepairsTextOnly) {
  // "café" read as Latin-1 and written back as UTF-8.
  const std::string garbled = "caf\xc3\x83\xc2\xa9 notes";
  // The letter é is c3 a9 in UTF-8. Read as Latin-1 that is two characters, which become c3 83 and
  // c2 a9 when written again. All four exports hold the same garbled text, so a difference in the
  // result comes from the format alone.
  seed(Json::array(), {{"application/pdf", "%PDF " + garbled},
                       {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "PK " + garbled},
                       {"text/markdown", "# " + garbled},
                       {"text/plain", garbled}});
  struct Case {
    std::string format, want;
  };
  // The binary formats must come back still garbled, while the two text formats come back with c3
  // a9 restored.
  const std::vector<Case> cases = {{"pdf", "%PDF " + garbled},
                                   {"docx", "PK " + garbled},
                                   {"md", "# caf\xc3\xa9 notes"},
                                   {"txt", "caf\xc3\xa9 notes"}};
  for (const auto& c : cases) {
    auto got = svc_->ExportFile(ctx_, "f1", c.format);
    ASSERT_TRUE(got) << c.format << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.format;
    // The log grows with each round, so the last export request is the one just made.
    auto req = requestsTo(fake_.Requests(), "GET", "/drive/v3/files/f1/export").back();
    EXPECT_EQ(req["query"]["mimeType"], ExportFormats().at(c.format).MimeType);
    // Unlike the permission calls, an export sends no supportsAllDrives.
    EXPECT_FALSE(req["query"].contains("supportsAllDrives"));
  }
  const std::size_t before = fake_.Requests().size();
  // The format key is matched by exact case, and an unknown one is refused before any request.
  EXPECT_EQ(svc_->ExportFile(ctx_, "f1", "PDF").error().Message(), R"(unsupported export format "PDF")");
  EXPECT_EQ(svc_->ExportFile(ctx_, "", "pdf").error().Message(), "fileID is required");
  EXPECT_EQ(fake_.Requests().size(), before);
}

}  // namespace
}  // namespace zz::googledrive
