/*
 * Runs the Jira connector against a scripted fake server and a secret store supplied by the shared
 * connector fixture. JiraTest clears the stored entry and seeds one account, two projects and
 * three issues before each test; most tests then connect, call the service and compare the
 * results, the recorded requests and the stored entry. Errors and the final status are also handed
 * to the fixture's Saw and SawError helpers. NormalizeSiteDomain needs no server and is tested
 * without the fixture.
 */
#include "internal/synchub/connectors/jira/jira.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "internal/synchub/connectors/testing/connector_test.h"

namespace zz::synchub::connectors::jira {
namespace {

const Context& bg() {
  static const Context c = Context::Background();
  return c;
}

constexpr const char* kToken = "ATATT3xFfGF0-jira-secret-token-81f3";
constexpr const char* kSite = "myteam.atlassian.net";
constexpr const char* kEmail = "ann@example.com";

// Builds the nesting that ListIssues walks: fields, then status, then statusCategory and its key.
// Pass an empty updated to get an issue whose JSON has no updatedAt.
Json issue(const char* id, const char* key, const char* summary, const char* status, const char* category,
           const char* updated = "2026-12-01T10:00:00.000+0000") {
  return {{"id", id},
          {"key", key},
          {"fields",
           {{"summary", summary},
            {"updated", updated},
            {"status", {{"name", status}, {"statusCategory", {{"key", category}}}}}}}};
}

class JiraTest : public testing::ConnectorTest {
 protected:
  void SetUp() override {
    ConnectorTest::SetUp();
    Secret(kToken);
    // Each test starts without a stored entry. Deleting must succeed even when there is nothing to
    // delete, or the set-up itself would fail.
    ASSERT_TRUE(store_->Delete());
    seedJira();
  }
  void TearDown() override {
    // Hands over the status as the test left it, before the base class does its own tear-down, so
    // the last state is covered without each test asking for it.
    Saw(DumpJson(statusJSON()));
    ConnectorTest::TearDown();
  }
  Json statusJSON() const {
    auto s = service_.Status();
    return {{"connected", s.Connected}, {"site", s.SiteDomain}, {"email", s.Email}, {"name", s.DisplayName}};
  }
  // Returns void because ASSERT_TRUE can only be used in such functions. After it, the request log
  // holds just the calls the test itself makes, so the /myself request does not disturb checks on
  // requests().
  void connect() {
    auto c = service_.Connect(bg(), kSite, kEmail, kToken);
    ASSERT_TRUE(c) << c.error().Message();
    fake().Reset();  // an empty request log
    seedJira();
  }
  // The data is uneven on purpose: spaces around the display name, a summary and a status test the
  // trimming, "Done" with a capital tests the case-blind category match, and the last issue has an
  // empty update time.
  static void seedJira() {
    seed({{"jira",
           {{"accounts", Json::array({{{"email", kEmail}, {"apiToken", kToken}, {"displayName", " Ann Lee "}}})},
            {"projects", Json::array({{{"id", "10000"}, {"key", "OPS"}, {"name", "Operations"}},
                                      {{"id", "10001"}, {"key", "WEB"}, {"name", "Website"}}})},
            {"issues", Json::array({issue("1", "OPS-12", "  Renew certificate ", " In Progress ", "indeterminate"),
                                    issue("2", "OPS-9", "Rotate keys", "Closed", "Done"),
                                    issue("3", "WEB-4", "Fix footer", "To Do", "new", "")})}}}});
  }
  // The JQL of every search the fake received.
  static std::vector<std::string> searches() {
    std::vector<std::string> out;
    // Filters by path, so a project listing made in between does not count as a search.
    for (const auto& r : requests()) {
      if (r["path"] == "/rest/api/3/search/jql") out.push_back(r["body"]["jql"]);
    }
    return out;
  }

  // Must stay declared before service_, whose initializer copies this pointer; members are
  // initialized in the order of declaration.
  std::shared_ptr<KeyringCredentialStore> store_ = std::make_shared<KeyringCredentialStore>(secrets());
  Service service_{store_, client()};
};

TEST(NormalizeSiteDomain, OneLabelBelowTheSuffix) {
  auto ok = NormalizeSiteDomain(" HTTPS://MyTeam.atlassian.net/ ");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(*ok, "myteam.atlassian.net");
  EXPECT_EQ(*NormalizeSiteDomain("a.atlassian.net"), "a.atlassian.net");
  // 63 characters is the longest label allowed; the list below holds the same site with 64.
  EXPECT_EQ(*NormalizeSiteDomain(std::string(63, 'x') + ".atlassian.net"), std::string(63, 'x') + ".atlassian.net");
  for (const std::string& bad : std::vector<std::string>{
           "myteam.atlassian.net/jira", "192.168.1.10", "https://[::1]/", "myteam.example.com",
           std::string(64, 'x') + ".atlassian.net", "-team.atlassian.net", "team-.atlassian.net", "a.b.atlassian.net",
           ".atlassian.net", "my_team.atlassian.net", "myteam.atlassian.net//", "http://myteam.atlassian.net", ""}) {
    auto r = NormalizeSiteDomain(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(),
              "jira site must look like your-team.atlassian.net (a workspace name followed by .atlassian.net)")
        << bad;
  }
}

TEST_F(JiraTest, ProjectKeysAreCheckedBeforeAnyRequest) {
  connect();
  // The refused keys cover a leading digit, a hyphen, an inner space and excess length: the last
  // one has 34 characters where 32 are allowed. The errors show the key as typed, so " a b " keeps
  // its spaces and lower case.
  struct Case {
    const char* key;
    const char* jql;    // sent; null: refused
    const char* error;  // when refused
  } cases[] = {
      {"ops", "project = \"OPS\" AND assignee = currentUser() ORDER BY updated DESC", nullptr},
      {" Web_2 ", "project = \"WEB_2\" AND assignee = currentUser() ORDER BY updated DESC", nullptr},
      {"", "assignee = currentUser() ORDER BY updated DESC", nullptr},
      {"  ", "assignee = currentUser() ORDER BY updated DESC", nullptr},
      {"1AB", nullptr, "invalid Jira project key \"1AB\""},
      {"A-B", nullptr, "invalid Jira project key \"A-B\""},
      {" a b ", nullptr, "invalid Jira project key \" a b \""},
      {"A234567890123456789012345678901234", nullptr,
       "invalid Jira project key \"A234567890123456789012345678901234\""},
  };
  for (const auto& c : cases) {
    // Clears the log for each case; otherwise the searches of earlier cases would still be counted
    // below.
    fake().Reset();
    seedJira();
    auto r = service_.ListIssues(bg(), c.key);
    if (c.jql) {
      ASSERT_TRUE(r) << c.key << ": " << r.error().Message();
      EXPECT_EQ(searches(), std::vector<std::string>{c.jql}) << c.key;
    } else {
      ASSERT_FALSE(r) << c.key;
      EXPECT_EQ(SawError(r.error()), c.error);
      // The key is refused while the query text is being built, before doJSON is called, so
      // nothing may have reached the server.
      EXPECT_TRUE(requests().empty()) << c.key;
    }
  }
}

TEST_F(JiraTest, IssuesAreMappedInTheOrderReceived) {
  connect();
  auto all = service_.ListIssues(bg(), "");
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->size(), 3u);
  const Issue& a = (*all)[0];
  EXPECT_EQ(a.ID, "1");
  EXPECT_EQ(a.Key, "OPS-12");
  EXPECT_EQ(a.Summary, "Renew certificate");
  EXPECT_EQ(a.Status, "In Progress");
  EXPECT_FALSE(a.Completed);
  EXPECT_EQ(a.UpdatedAt, "2026-12-01T10:00:00.000+0000");
  EXPECT_EQ((*all)[1].Key, "OPS-9");
  // The status name here is "Closed"; only the category makes the issue completed.
  EXPECT_TRUE((*all)[1].Completed) << "status category key \"Done\"";
  // This issue was seeded with an empty update time, so updatedAt must be missing, not present as
  // an empty string. The text comparison also fixes the order of the members.
  EXPECT_EQ(DumpJson(Json((*all)[2])),
            R"({"id":"3","key":"WEB-4","summary":"Fix footer","status":"To Do","completed":false})");
  // Taken before ListProjects is called below, which adds a newer request to the log.
  const auto search = requests().back();
  EXPECT_EQ(search["method"], "POST");
  EXPECT_EQ(search["host"], kSite);
  EXPECT_EQ(search["headers"]["content-type"], "application/json");
  EXPECT_EQ(search["body"], Json::parse(R"({"jql":"assignee = currentUser() ORDER BY updated DESC","maxResults":50,
                                             "fields":["summary","status","updated"]})"));

  auto projects = service_.ListProjects(bg());
  ASSERT_TRUE(projects) << projects.error().Message();
  ASSERT_EQ(projects->size(), 2u);
  EXPECT_EQ(DumpJson(Json((*projects)[0])), R"({"id":"10000","key":"OPS","name":"Operations"})");
  EXPECT_EQ((*projects)[1].Key, "WEB");
  // The limit is part of the path given to doJSON, and the fake reports query values as strings,
  // hence "50" and not 50.
  EXPECT_EQ(requests().back()["query"], Json({{"maxResults", "50"}}));
}

TEST_F(JiraTest, ConnectVerifiesWithBasicAuthenticationAndStores) {
  // Each typed value carries blanks, and the site also a scheme, capitals and a slash. The checks
  // below expect the cleaned forms in the result, in the request and in the store.
  auto c =
      service_.Connect(bg(), " https://MyTeam.atlassian.net/ ", " ann@example.com ", std::string(" ") + kToken + "\t");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->SiteDomain, kSite);
  EXPECT_EQ(c->Email, kEmail);
  EXPECT_EQ(c->APIToken, kToken);
  EXPECT_EQ(c->DisplayName, "Ann Lee");
  const auto req = requests().at(0);
  EXPECT_EQ(req["path"], "/rest/api/3/myself");
  // The header must be built from the trimmed e-mail and token; a blank left on either would
  // change the Base64 text.
  EXPECT_EQ(req["headers"]["authorization"], "Basic " + base::Base64Encode(std::string(kEmail) + ":" + kToken));
  EXPECT_EQ(req["headers"]["accept"], "application/json");
  EXPECT_EQ(Json::parse(lookup(kCredentialService)),
            Json({{"siteDomain", kSite}, {"email", kEmail}, {"apiToken", kToken}, {"displayName", "Ann Lee"}}));
  EXPECT_EQ(statusJSON(), Json({{"connected", true}, {"site", kSite}, {"email", kEmail}, {"name", "Ann Lee"}}));
}

TEST_F(JiraTest, AnEmptyEmailAddressKeepsTheTypedOneAndAGivenOneReplacesIt) {
  // A blank reply keeps the typed address. The second reply loses its outer spaces but keeps its
  // capitals, as an e-mail is trimmed and not lower-cased.
  const std::pair<const char*, const char*> cases[] = {{"", kEmail}, {" Ann.Lee@Example.com ", "Ann.Lee@Example.com"}};
  for (auto [replied, want] : cases) {
    // The account still signs in with kEmail; only the address it reports back differs. It has no
    // displayName, which leads to the empty name checked below.
    Json account = {{"email", kEmail}, {"apiToken", kToken}, {"emailAddress", replied}};
    seed({{"jira", {{"accounts", Json::array({account})}}}});
    auto c = service_.Connect(bg(), kSite, kEmail, kToken);
    ASSERT_TRUE(c) << c.error().Message();
    EXPECT_EQ(c->Email, want);
    EXPECT_EQ(c->DisplayName, "");
    // Save leaves an empty name out altogether, so the raw stored text is searched for the
    // member's name.
    EXPECT_EQ(lookup(kCredentialService).find("displayName"), std::string::npos);
  }
}

TEST_F(JiraTest, AFailedConnectLeavesTheEarlierEntry) {
  connect();
  const std::string before = lookup(kCredentialService);
  // Guards the comparisons below: with an empty text here they would hold even if nothing had ever
  // been stored.
  ASSERT_NE(before, "");
  // The wrong token is refused by the server and so gets the "verify" prefix. The other cases fail
  // on the input checks before a request is made, and their errors have no prefix.
  struct Case {
    const char* site;
    const char* email;
    const char* token;
    const char* error;
  } cases[] = {
      {kSite, kEmail, "wrong-token-1234", "verify Jira Cloud account: jira authentication rejected (HTTP 401)"},
      {kSite, " ", kToken, "jira email and API token are required"},
      {kSite, kEmail, "  ", "jira email and API token are required"},
      {"example.com", kEmail, kToken,
       "jira site must look like your-team.atlassian.net (a workspace name followed by .atlassian.net)"},
  };
  for (const auto& c : cases) {
    auto r = service_.Connect(bg(), c.site, c.email, c.token);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(SawError(r.error()), c.error);
    // Compares the whole stored text, so a partial overwrite would show as well.
    EXPECT_EQ(lookup(kCredentialService), before) << c.error;
  }
}

TEST_F(JiraTest, StatusAndDisconnectWithoutAnEntry) {
  EXPECT_EQ(statusJSON(), Json({{"connected", false}, {"site", ""}, {"email", ""}, {"name", ""}}));
  auto none = service_.ListProjects(bg());
  ASSERT_FALSE(none);
  EXPECT_EQ(SawError(none.error()), "jira cloud is not connected");
  connect();
  EXPECT_TRUE(service_.Disconnect());
  // The second call finds nothing to delete and must still succeed.
  EXPECT_TRUE(service_.Disconnect());
  EXPECT_EQ(lookup(kCredentialService), "");
  EXPECT_FALSE(service_.Status().Connected);

  // The stored text is cut off before its closing quote and brace, and it contains the token. The
  // error checked below must therefore be the fixed wording, without any piece of the entry.
  ASSERT_TRUE(secrets()->Write(kCredentialService, "credentials", std::string("{\"apiToken\": 7, \"x\": \"") + kToken));
  auto bad = store_->Load();
  ASSERT_FALSE(bad);
  EXPECT_EQ(SawError(bad.error()), "unmarshal jira credentials: the stored value is not the JSON record");
  // The damaged entry is still stored, yet Status reports no connection because Load fails.
  EXPECT_FALSE(service_.Status().Connected);
}

TEST_F(JiraTest, StatusesAndRepliesBecomeTheirErrors) {
  connect();
  // Each rule makes the fake answer one project listing in a special way. 304 is an error because
  // only 200 to 299 count as success. In "wrong shape" the id is a number where a string is read.
  // 2097153 bytes is 2 * 1024 * 1024 plus one, just over the limit, and its error is the one
  // transport message that comes through unchanged.
  struct Case {
    const char* name;
    Json rule;
    const char* error;
  } cases[] = {
      {"401",
       {{"path", "/rest/api/3/project/search"}, {"status", 401}, {"body", "{}"}},
       "jira authentication rejected (HTTP 401)"},
      {"403",
       {{"path", "/rest/api/3/project/search"}, {"status", 403}, {"body", "{}"}},
       "jira authentication rejected (HTTP 403)"},
      {"500", {{"path", "/rest/api/3/project/search"}, {"status", 500}, {"body", "{}"}}, "jira returned HTTP 500"},
      {"304", {{"path", "/rest/api/3/project/search"}, {"status", 304}}, "jira returned HTTP 304"},
      {"not JSON",
       {{"path", "/rest/api/3/project/search"}, {"status", 200}, {"body", "<html>"}},
       "invalid JSON response from Jira"},
      {"wrong shape",
       {{"path", "/rest/api/3/project/search"}, {"status", 200}, {"body", R"({"values":[{"id":1}]})"}},
       "invalid JSON response from Jira"},
      {"values not a list",
       {{"path", "/rest/api/3/project/search"}, {"status", 200}, {"body", R"({"values":{}})"}},
       "invalid JSON response from Jira"},
      {"2 MiB + 1",
       {{"path", "/rest/api/3/project/search"}, {"status", 200}, {"bodyBytes", 2097153}},
       "connector response exceeded 2097152 bytes"},
      {"other origin",
       {{"path", "/rest/api/3/project/search"}, {"redirect", "https://evil.atlassian.net/x"}},
       "jira request failed"},
      // Twice: a GET over a kept connection that closes before any answer is
      // sent once more on a fresh one.
      {"dropped", {{"path", "/rest/api/3/project/search"}, {"drop", "before"}, {"times", 2}}, "jira request failed"},
  };
  for (const auto& c : cases) {
    // The rule is set right before the single call meant to use it up; a leftover would spoil the
    // next case.
    script(c.rule);
    auto r = service_.ListProjects(bg());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(SawError(r.error()), c.error) << c.name;
  }
  // Shows that the failures above left no lasting mark: the same service with the same stored
  // entry lists projects again.
  auto big = service_.ListProjects(bg());  // the scripts are used up
  EXPECT_TRUE(big) << big.error().Message();
}

}  // namespace
}  // namespace zz::synchub::connectors::jira
