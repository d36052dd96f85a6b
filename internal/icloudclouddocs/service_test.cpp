// The documents service against the fake CloudKit, through the real
// sign-in's Do with a token the fake issued.
#include "internal/icloudclouddocs/service.h"

#include <gtest/gtest.h>

#include "internal/icloudauth/service.h"
#include "internal/icloudclouddocs/module.h"
#include "tests/fake_cloudkit/signed_in.h"
#include "zividiv/manager.h"

namespace zz::icloudclouddocs {
namespace {

Context bg() { return Context::Background(); }

// A started fake, a signed-in service and the documents service on top, made afresh wherever a
// test needs one. The fake is declared first and so destroyed last, after the members that talk to
// it.
struct Fixture {
  fake_cloudkit::FakeCloudKit fake;
  std::shared_ptr<icloudauth::Service> auth;
  std::unique_ptr<Service> docs;
  Fixture() {
    EXPECT_TRUE(fake.Start());
    auth = fake_cloudkit::signedInService(fake);
    docs = std::make_unique<Service>(auth);
  }
  // Adds records to the fake's state, keeping its tokens.
  void seed(Json records, Json extra = Json::object()) {
    Json s = fake.State();
    s["records"] = std::move(records);
    // extra is merged into the top level of the state, which is how a test sets pageSize or
    // keepOnReplace; a "records" key in it would replace the records given.
    s.update(extra);
    ASSERT_TRUE(fake.Seed(s));
  }
  // Picks the logged requests whose path ends in suffix, so the tests need not spell out the
  // container part. They rely on the log being in order of arrival: back() is the latest.
  Json requests(const std::string& suffix) {
    Json out = Json::array();
    for (const auto& r : fake.Requests()) {
      if (r["path"].get<std::string>().ends_with(suffix)) out.push_back(r);
    }
    return out;
  }
};

// Builds a record in the JSON form the fake is seeded with. An empty parent leaves the field out,
// which is how a document at the root looks.
Json doc(const std::string& name, const std::string& title, const std::string& parent = "",
         const std::string& tag = "t1") {
  Json r{{"recordName", name}, {"recordType", "CD_Document"}, {"recordChangeTag", tag},
         {"fields", {{"title", {{"value", title}, {"type", "STRING"}}}}}};
  if (!parent.empty()) {
    r["fields"]["parent"] = {{"value", {{"recordName", parent}, {"action", "NONE"}}}, {"type", "REFERENCE"}};
  }
  return r;
}

TEST(CloudDocs, ListsByFolderWithPagesThatRepeatTheQuery) {
  Fixture f;
  Json records = Json::array();
  // d0, d1 and d2 go into f1, d3 and d4 into f2. At two records a page, the three in f1 take two
  // queries.
  for (int i = 0; i < 5; ++i) records.push_back(doc("d" + std::to_string(i), "Doc", i < 3 ? "f1" : "f2"));
  f.seed(records, {{"pageSize", 2}});
  auto inF1 = f.docs->ListDocs(bg(), "f1");
  ASSERT_TRUE(inF1) << inF1.error().Message();
  EXPECT_EQ(inF1->size(), 3u);
  auto queries = f.requests("/records/query");
  ASSERT_EQ(queries.size(), 2u);
  // The second request repeats the whole query and adds the marker; the marker does not take the
  // query's place.
  EXPECT_EQ(queries[1]["body"]["query"], queries[0]["body"]["query"]);
  EXPECT_TRUE(queries[1]["body"].contains("continuationMarker"));
  EXPECT_EQ(queries[0]["body"]["query"]["filterBy"][0]["fieldValue"].dump(),
            R"({"value":{"recordName":"f1","action":"NONE"},"type":"REFERENCE"})");
  EXPECT_EQ(f.docs->ListDocs(bg(), "")->size(), 5u);  // every folder
  // A folder with no documents is a success with an empty list, and its JSON must be [] and not
  // null.
  auto empty = f.docs->ListDocs(bg(), "nothing-here");
  ASSERT_TRUE(empty);
  EXPECT_EQ(Json(*empty).dump(), "[]");
}

TEST(CloudDocs, TwoHundredPagesWithMarkersFail) {
  // At one record a page, the page count equals the record count. The 200th page is the last one
  // allowed: with 200 records the listing ends there, with 201 more is still to come and it fails.
  // Both cases send exactly 200 queries, and the failing one gives back none of the documents it
  // had read.
  for (int pages : {200, 201}) {
    Fixture f;
    Json records = Json::array();
    for (int i = 0; i < pages; ++i) records.push_back(doc("d" + std::to_string(i), "Doc"));
    f.seed(records, {{"pageSize", 1}});
    auto r = f.docs->ListDocs(bg(), "");
    if (pages == 200) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->size(), 200u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), "icloud docs: exceeded 200 pages while listing, giving up");
    }
    EXPECT_EQ(f.requests("/records/query").size(), 200u);
  }
}

TEST(CloudDocs, CreateRenameAndConditionalWrite) {
  Fixture f;
  auto created = f.docs->CreateDoc(bg(), "", "");
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ(created->Title, "Untitled document");
  Json sent = f.requests("/records/modify").back()["body"]["operations"][0];
  EXPECT_EQ(sent["operationType"], "create");
  // The whole record is compared to show what is absent too: no name, no change tag, and no parent
  // for an empty folder ID.
  EXPECT_EQ(sent["record"].dump(), R"({"recordType":"CD_Document","fields":{"title":{"value":"Untitled document","type":"STRING"}}})");

  // The three calls that follow lack an argument and must be refused locally, so the number of
  // requests may not grow.
  const std::size_t before = f.fake.Requests().size();
  EXPECT_EQ(f.docs->RenameDoc(bg(), created->ID, "").error().Message(), "newTitle is required");
  EXPECT_EQ(f.docs->UpdateDocContentIfUnchanged(bg(), created->ID, "x", "").error().Message(),
            "icloud docs: an expected record change tag is required for a conditional write: icloud: record changed "
            "since it was last fetched");
  EXPECT_EQ(f.docs->GetDoc(bg(), "").error().Message(), "id is required");
  EXPECT_EQ(f.fake.Requests().size(), before);

  auto stale = f.docs->UpdateDocContentIfUnchanged(bg(), created->ID, "text", "old-tag");
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().Is(ErrRecordChanged));
  // The text for this case wraps the sentinel's own text, so nearly the same phrase stands in the
  // message twice.
  EXPECT_EQ(stale.error().Message(), "icloud docs: record " + created->ID +
                                         " changed since it was last fetched: icloud: record changed since it was "
                                         "last fetched");
  // The refused write changed nothing, so the tag from the create still holds. The tag returned
  // must equal the one a later lookup shows, which lets a caller chain writes without fetching in
  // between.
  auto tag = f.docs->UpdateDocContentIfUnchanged(bg(), created->ID, "text", created->RecordChangeTag);
  ASSERT_TRUE(tag) << tag.error().Message();
  auto got = f.docs->GetDoc(bg(), created->ID);
  EXPECT_EQ(got->Content, "text");
  EXPECT_EQ(got->RecordChangeTag, *tag);
}

TEST(CloudDocs, UnknownFieldsAndMembersSurviveARename) {
  Fixture f;
  Json r = doc("d1", "Old", "f1");
  // Neither zoneID nor CD_extra has a place in Doc. A rename that rebuilt the record from a Doc
  // would lose both; sending the fetched record back keeps them.
  r["fields"]["parent"]["value"]["zoneID"] = {{"zoneName", "_defaultZone"}};
  r["fields"]["CD_extra"] = {{"value", {1, 2}}, {"type", "INT64_LIST"}};
  f.seed(Json::array({r}));
  ASSERT_TRUE(f.docs->RenameDoc(bg(), "d1", "New"));
  Json sent = f.requests("/records/modify").back()["body"]["operations"][0]["record"];
  EXPECT_EQ(sent["fields"]["parent"], r["fields"]["parent"]);
  EXPECT_EQ(sent["fields"]["CD_extra"], r["fields"]["CD_extra"]);
  EXPECT_EQ(sent["fields"]["title"]["value"], "New");
  // t1 is the tag the lookup found. Sending it is what lets the server notice a change made
  // between the lookup and the write.
  EXPECT_EQ(sent["recordChangeTag"], "t1");
}

TEST(CloudDocs, MoveToTheRootReplacesWhenTheUpdateKeepsTheParent) {
  Fixture f;
  f.seed(Json::array({doc("d1", "Doc", "f1")}));
  auto moved = f.docs->MoveDoc(bg(), "d1", "");
  ASSERT_TRUE(moved) << moved.error().Message();
  EXPECT_EQ(moved->FolderID, "");
  // The update leaves the parent in place, so the lookup after it still finds one and the replace
  // has to follow, in that order.
  auto modifies = f.requests("/records/modify");
  ASSERT_EQ(modifies.size(), 2u);
  EXPECT_EQ(modifies[0]["body"]["operations"][0]["operationType"], "update");
  EXPECT_EQ(modifies[1]["body"]["operations"][0]["operationType"], "replace");

  Fixture g;
  // Here the parent survives the replace as well, so the last lookup still finds it and the move
  // must be reported as failed.
  g.seed(Json::array({doc("d1", "Doc", "f1")}), {{"keepOnReplace", {"parent"}}});
  auto stuck = g.docs->MoveDoc(bg(), "d1", "");
  ASSERT_FALSE(stuck);
  EXPECT_TRUE(stuck.error().Is(ErrParentNotCleared));
  EXPECT_EQ(stuck.error().Message(),
            "icloud docs: document d1: icloud docs: could not clear the document's parent reference; it was not "
            "moved to the root");
}

TEST(CloudDocs, PerRecordCodes) {
  Fixture f;
  f.seed(Json::array({doc("d1", "Doc")}));
  const std::string conflict = R"({"records":[{"recordName":"d1","serverErrorCode":"conflict","reason":"oplock"}]})";
  // RenameDoc sends a lookup and then a modify, and the conflict is meant for the modify. Its code
  // is in lower case and must still be recognised.
  f.fake.Script({"POST", "/database/1/*", 1, 200, conflict, {}, 0, "", 1});  // the lookup passes
  auto r = f.docs->RenameDoc(bg(), "d1", "New");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrRecordChanged));
  EXPECT_EQ(r.error().Message(), "icloud docs: oplock: icloud: record changed since it was last fetched");

  // The same code in answer to a lookup is no changed record, since nothing was being written: it
  // stays an ordinary error showing code and reason.
  f.fake.Script({"POST", "/database/1/*", 1, 200, conflict});
  auto lookup = f.docs->GetDoc(bg(), "d1");
  ASSERT_FALSE(lookup);
  EXPECT_FALSE(lookup.error().Is(ErrRecordChanged));
  EXPECT_EQ(lookup.error().Message(), "icloud docs: conflict: oplock");

  // This answer carries no recordName, so the error has to be recognised from its code alone.
  f.fake.Script({"POST", "/database/1/*", 1, 200,
                 R"({"records":[{"serverErrorCode":"AUTHENTICATION_REQUIRED","reason":"sign in"}]})"});
  auto reauth = f.docs->GetDoc(bg(), "d1");
  EXPECT_TRUE(reauth.error().Is(ErrReauthRequired));
  EXPECT_EQ(reauth.error().Message(), "icloud docs: sign in: icloud: re-authentication required");
  EXPECT_TRUE(f.auth->Connected());  // only a request-level refusal signs out

  // An answer that is no JSON, or whose records are no list, is refused.
  for (const char* body : {"{\"records\": [", R"({"records": {"recordName": "d1"}})"}) {
    f.fake.Script({"POST", "/database/1/*", 1, 200, body});
    auto broken = f.docs->GetDoc(bg(), "d1");
    ASSERT_FALSE(broken) << body;
    EXPECT_TRUE(broken.error().Message().starts_with("failed to decode response: ")) << broken.error().Message();
  }

  // The body has 605 characters: "busy", one control character and 600 z. The message keeps "busy"
  // and 507 z, which with the dropped control character makes 512, so the cut comes before the
  // control character is removed.
  f.fake.Script({"POST", "/database/1/*", 1, 503, std::string("busy\x01") + std::string(600, 'z')});
  auto busy = f.docs->GetDoc(bg(), "d1");
  EXPECT_EQ(busy.error().Message(), "icloud docs API returned HTTP 503: busy" + std::string(507, 'z'));
}

TEST(CloudDocs, TimestampsAndParents) {
  ckenvelope::Record r;
  r.RecordName = "d";
  r.Modified = ckenvelope::Timestamp{1700000000500};
  // A reference whose value is a string and not an object gives an empty FolderID, not an error.
  r.SetField("parent", {Json("not-an-object"), "REFERENCE"});
  // recordToDoc takes its record by value and empties that copy, so r is still whole for the
  // second call below.
  Doc d = recordToDoc(r);
  EXPECT_EQ(d.ModifiedTime, "2023-11-14T22:13:20Z");
  EXPECT_EQ(d.FolderID, "");
  r.Modified.reset();
  EXPECT_FALSE(Json(recordToDoc(r)).contains("modifiedTime"));
}

TEST(CloudDocs, TheModuleNeedsTheSignIn) {
  auto mgr = zividiv::NewManager();
  ASSERT_TRUE(mgr);
  // Registered without "icloud-auth": the manager refuses the dependency.
  struct FakeAuth final : zividiv::Module {
    std::string Name() const override { return "icloud-auth"; }
    std::vector<std::string> DependsOn() const override { return {}; }
    Result<> Init(const Context&, zividiv::Registry&) override { return {}; }  // provides nothing
  };
  // FakeAuth has the name "icloud-auth" but provides no service, so both modules register and the
  // failure appears only in InitModules, as a service that is not found.
  ASSERT_TRUE((*mgr)->RegisterModule(std::make_shared<FakeAuth>()));
  ASSERT_TRUE((*mgr)->RegisterModule(NewModule()));
  auto init = (*mgr)->InitModules(bg());
  ASSERT_FALSE(init);
  EXPECT_NE(init.error().Message().find("service not found"), std::string::npos) << init.error().Message();
}

}  // namespace
}  // namespace zz::icloudclouddocs
