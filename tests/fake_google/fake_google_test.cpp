/*
 * Runs the fake Google server on a loopback port and drives it over real HTTP, checking the
 * answers a Google client relies on: paging, patch merging, Drive queries, PKCE sign-in, multipart
 * uploads, scripted failures, bearer checks, Docs batches and resource shapes. A test seeds the
 * state it needs, sends requests through the fixture's helpers, then compares the replies, and in
 * some tests also the fake's own state or request log. The fixture holds one server, one client
 * and one bearer token, so requests within a test share state and their order matters. Expected
 * values are written out by hand, which makes the tests a specification of the fake.
 */
#include "tests/fake_google/fake_google.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/url_escape.h"
#include "platform/http_client.h"

using namespace zz;
using fake_google::FakeGoogle;
using platform::HttpRequest;
using platform::HttpResponse;

namespace {

// Googletest builds a new fixture for each test, so state, scripted rules and tokens do not carry
// over from one test to the next. Tests may overwrite token to act as another caller, because
// call() reads it anew for each request.
class FakeGoogleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so a server that could not bind shows
    // up as one failure rather than one for each request.
    ASSERT_TRUE(fake.Start());
    token = fake.GrantToken();
  }
  // Sends one request to the fake and hands back the raw result, so a test can look at error
  // statuses and at transport failures. A result that failed in transport holds no response: check
  // it before using -> wherever a drop is possible. Pass auth = false for routes that must work,
  // or must refuse, without a bearer.
  Result<HttpResponse> call(const std::string& method, const std::string& path, const std::string& body = "",
                            const std::string& contentType = "application/json", bool auth = true) {
    HttpRequest r;
    r.method = method;
    r.url = fake.BaseURL() + path;
    r.body = body;
    // Redirects are left unfollowed so that the OAuth test can read the Location header of the 302
    // itself; the callback address it names has no listener in that test.
    r.maxRedirects = 0;
    if (!body.empty()) r.headers.emplace_back("Content-Type", contentType);
    if (auth) r.headers.emplace_back("Authorization", "Bearer " + token);
    return client->Do(Context::Background(), r);
  }
  // Parses a reply whatever its status, since tests read error bodies through it too. A transport
  // failure or a malformed body is recorded as a test failure and yields a null value, so the test
  // carries on and its later checks may fail as well.
  Json json(const Result<HttpResponse>& r) {
    EXPECT_TRUE(r) << (r ? "" : r.error().Message());
    if (!r) return nullptr;
    auto j = ParseJson(r->body);
    EXPECT_TRUE(j) << r->body;
    return j ? *j : Json();
  }
  // Declared before the client, so it is destroyed after it: members go in reverse order, and the
  // fixture gives up its client before the server ends.
  FakeGoogle fake;
  std::shared_ptr<platform::HttpClient> client = platform::NewHttpClient();
  std::string token;
};

}  // namespace

// Three lists read at two per page give a full page with a token, then one item and no token. The
// absence of nextPageToken is what ends a client's paging loop. The bearer from SetUp still works
// after Seed, as the seeded state names no accessTokens.
TEST_F(FakeGoogleTest, PagesLists) {
  ASSERT_TRUE(fake.Seed({{"taskLists", Json::array({{{"id", "a"}, {"title", "A"}, {"tasks", Json::array()}},
                                                    {{"id", "b"}, {"title", "B"}},
                                                    {{"id", "c"}, {"title", "C"}}})}}));
  auto first = json(call("GET", "/tasks/v1/users/@me/lists?maxResults=2"));
  ASSERT_EQ(first["items"].size(), 2u);
  EXPECT_FALSE(first["items"][0].contains("tasks"));  // the fake's nesting stays inside
  ASSERT_TRUE(first.contains("nextPageToken"));
  // The page size is sent again along with the token, as a client would do for each page.
  auto second = json(
      call("GET", "/tasks/v1/users/@me/lists?maxResults=2&pageToken=" + first["nextPageToken"].get<std::string>()));
  ASSERT_EQ(second["items"].size(), 1u);
  EXPECT_EQ(second["items"][0]["id"], "c");
  EXPECT_FALSE(second.contains("nextPageToken"));
  // An unknown page token has to be refused: treating it as the first page would hide a client
  // that mangles tokens.
  EXPECT_EQ(call("GET", "/tasks/v1/users/@me/lists?pageToken=bogus")->status, 400);

  // @default names the first list; a task made there is listed there.
  auto made = json(call("POST", "/tasks/v1/lists/@default/tasks", R"({"title":"Buy milk"})"));
  // The request gave only a title, so this status is a default filled in by the fake.
  EXPECT_EQ(made["status"], "needsAction");
  auto tasks = json(call("GET", "/tasks/v1/lists/a/tasks"));
  ASSERT_EQ(tasks["items"].size(), 1u);
  EXPECT_EQ(tasks["items"][0]["title"], "Buy milk");
  auto missing = call("GET", "/tasks/v1/lists/nope/tasks");
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(json(missing)["error"]["status"], "NOT_FOUND");
}

// A PATCH merges into nested objects instead of replacing them. From {a:1, b:1}, the body {a:null,
// c:3} removes a, leaves b alone and adds c. Fields the body does not mention, such as name, stay
// as they were, while parents change through the addParents query parameter and not through the
// body.
TEST_F(FakeGoogleTest, PatchMergesAndNullRemoves) {
  ASSERT_TRUE(fake.Seed({{"files", Json::array({{{"id", "f1"},
                                                 {"name", "Plan"},
                                                 {"mimeType", "text/plain"},
                                                 {"appProperties", {{"a", "1"}, {"b", "1"}}}}})}}));
  auto before = json(call("GET", "/drive/v3/files/f1"));
  auto after = json(call("PATCH", "/drive/v3/files/f1?addParents=p2", R"({"appProperties":{"a":null,"c":"3"}})"));
  EXPECT_EQ(after["appProperties"], (Json{{"b", "1"}, {"c", "3"}}));
  EXPECT_EQ(after["name"], "Plan");
  EXPECT_EQ(after["parents"], Json::array({"p2"}));
  // Both stamps must move on a change, because a client may compare either one to find out whether
  // its copy is stale.
  EXPECT_NE(after["modifiedTime"], before["modifiedTime"]);
  EXPECT_NE(after["headRevisionId"], before["headRevisionId"]);
  auto gone = call("GET", "/drive/v3/files/f9");
  EXPECT_EQ(gone->status, 404);
  EXPECT_EQ(json(gone)["error"]["message"], "File not found: f9.");
}

// Runs the query parser and its evaluation over three files: 1 has a quote in its name, 2 has a
// backslash and is trashed, 3 carries an app property. Malformed queries must give 400, not an
// empty list, or a client's quoting mistake would pass for "no match".
TEST_F(FakeGoogleTest, DriveQueriesFollowDriveQuoting) {
  ASSERT_TRUE(fake.Seed({{"files", Json::array({{{"id", "1"}, {"name", "O'Brien notes"}, {"parents", {"root"}}},
                                                {{"id", "2"}, {"name", "back\\slash"}, {"trashed", true}},
                                                {{"id", "3"}, {"name", "Other"}, {"appProperties", {{"k", "v"}}}}})}}));
  struct Case {
    std::string q;
    int status;
    std::vector<std::string> ids;
  };
  // The queries are raw strings, so the fake sees each backslash as written: 'back\\slash' arrives
  // with two and stands for the one in the seeded name. "contains" ignores case, as o\'brien finds
  // O'Brien. "not" binds tighter than "and": applied to the whole conjunction, the fourth query
  // would match all three files instead of 3 alone. An empty query filters nothing, so the trashed
  // file is listed too.
  std::vector<Case> cases = {
      {R"(name = 'O\'Brien notes')", 200, {"1"}},
      {R"(name contains 'o\'brien' and 'root' in parents)", 200, {"1"}},
      {R"(name = 'back\\slash' and trashed = true)", 200, {"2"}},
      {R"(not trashed = true and (name = 'Other' or name = 'x'))", 200, {"3"}},
      {R"(appProperties has { key='k' and value='v' })", 200, {"3"}},
      {"", 200, {"1", "2", "3"}},
      {R"(name = 'O'Brien notes')", 400, {}},  // a bare quote ends the string early
      {R"(name = 'O\Brien')", 400, {}},        // only \' and \\ are escapes
      {R"(name = 'open)", 400, {}},
      {R"(title = 'x')", 400, {}},
      {R"(name = 'a' and)", 400, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.q);
    // Quotes, spaces, backslashes and "=" in the query would otherwise break the URL or reach the
    // parser changed.
    auto r = call("GET", "/drive/v3/files?q=" + base::QueryEscape(c.q));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    // An error reply has no files to compare.
    if (c.status != 200) continue;
    std::vector<std::string> ids;
    // The parsed reply needs a name of its own: looping directly over json(r)["files"] would refer
    // into a temporary that may be gone before the first step.
    Json listed = json(r);
    for (const auto& f : listed["files"]) ids.push_back(f["id"]);
    EXPECT_EQ(ids, c.ids);
  }
}

// Walks through the authorization code flow: consent, a failed exchange, a good exchange, a
// refresh, then a denied consent. The challenge is computed here rather than with a library
// helper, so that the fake's check is held against a separate calculation.
TEST_F(FakeGoogleTest, OAuthChecksPkce) {
  std::string verifier = "a-verifier-of-enough-length-to-satisfy-the-rules-0123456789";
  // The S256 challenge of the verifier, by hand: BASE64URL(SHA-256).
  std::string hex = base::Sha256Hex(verifier), raw;
  // Two hex digits make one byte, so the 64 digits of a SHA-256 become 32 raw bytes. The challenge
  // encodes these bytes, not the hex text.
  for (std::size_t i = 0; i < hex.size(); i += 2)
    raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  // The URL-safe alphabet: values 62 and 63 are "-" and "_", which need no escaping in the query
  // string.
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string challenge;
  // Packs three bytes into 24 bits and emits them six bits at a time from the top. 32 bytes make
  // ten full groups (40 characters) and a last group of two bytes (3 characters), so the challenge
  // has 43 characters and no "=" padding.
  for (std::size_t i = 0; i < raw.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(raw[i]) << 16;
    if (i + 1 < raw.size()) v |= static_cast<unsigned char>(raw[i + 1]) << 8;
    if (i + 2 < raw.size()) v |= static_cast<unsigned char>(raw[i + 2]);
    int chars = i + 2 < raw.size() ? 4 : (i + 1 < raw.size() ? 3 : 2);
    for (int k = 0; k < chars; ++k) challenge.push_back(abc[(v >> (18 - 6 * k)) & 63]);
  }
  std::string redirect = "http://127.0.0.1:5555/callback";
  // Sent without a bearer, as a browser at the consent page has none. The state is "s 1" with its
  // space escaped, which shows that the fake decodes it and encodes it again when echoing it: it
  // comes back as "s+1".
  auto authorize = [&](const std::string& method) {
    return call("GET",
                "/o/oauth2/auth?client_id=fake-client-id&response_type=code&state=s%201&redirect_uri=" +
                    base::QueryEscape(redirect) + "&code_challenge=" + challenge + "&code_challenge_method=" + method,
                "", "", false);
  };
  // Cuts the code out of the redirect: "...?code=X&state=s+1" gives X. Only for a redirect that
  // granted a code; a denied one has none to cut out.
  auto codeOf = [&](const HttpResponse& r) {
    auto loc = r.Header("Location");
    auto at = loc.find("code=");
    return loc.substr(at + 5, loc.find('&', at) - at - 5);
  };
  // The redirect_uri is the same one sent to authorize, and the verifier is a parameter so that
  // the caller can send a wrong one.
  auto exchange = [&](const std::string& code, const std::string& v) {
    base::FormValues form{{"grant_type", {"authorization_code"}},
                          {"code", {code}},
                          {"code_verifier", {v}},
                          {"redirect_uri", {redirect}},
                          {"client_id", {"fake-client-id"}},
                          {"client_secret", {"fake-client-secret"}}};
    return call("POST", "/token", base::EncodeForm(form), "application/x-www-form-urlencoded", false);
  };

  // Only the S256 method is accepted; the plain one is refused before any code is issued.
  EXPECT_EQ(authorize("plain")->status, 400);
  auto consent = authorize("S256");
  ASSERT_EQ(consent->status, 302);
  EXPECT_EQ(consent->Header("Location").rfind(redirect + "?code=", 0), 0u);
  EXPECT_NE(consent->Header("Location").find("state=s+1"), std::string::npos);
  // A wrong verifier fails the exchange and also uses up the code, so the next try fails even with
  // the right verifier.
  auto wrong = exchange(codeOf(*consent), verifier + "x");
  EXPECT_EQ(wrong->status, 400);
  EXPECT_EQ(json(wrong)["error"], "invalid_grant");
  EXPECT_EQ(exchange(codeOf(*consent), verifier)->status, 400);  // the code is spent

  // A new consent is needed here, as the first code can no longer be exchanged.
  consent = authorize("S256");
  auto granted = json(exchange(codeOf(*consent), verifier));
  ASSERT_TRUE(granted.contains("access_token"));
  // Replaces the token from SetUp, so the userinfo call proves that the issued access token is
  // accepted by the API routes.
  token = granted["access_token"];
  EXPECT_EQ(call("GET", "/oauth2/v2/userinfo")->status, 200);
  base::FormValues refresh{{"grant_type", {"refresh_token"}},
                           {"refresh_token", {granted["refresh_token"]}},
                           {"client_id", {"fake-client-id"}},
                           {"client_secret", {"fake-client-secret"}}};
  auto renewed = json(call("POST", "/token", base::EncodeForm(refresh), "application/x-www-form-urlencoded", false));
  EXPECT_NE(renewed["access_token"], granted["access_token"]);

  // Seeding only consentError leaves the client id usable, since authorize still gets its
  // redirect. Denial is reported through that redirect, with the error and the echoed state but no
  // code.
  ASSERT_TRUE(fake.Seed({{"oauth", {{"consentError", "access_denied"}}}}));
  auto denied = authorize("S256");
  EXPECT_EQ(denied->Header("Location"), redirect + "?error=access_denied&state=s+1");
}

// A multipart upload carries the JSON metadata in its first part and the file's bytes in its
// second. The metadata names no type, so the file takes text/plain from the second part's header.
// The bytes are left out of the metadata reply and come back only through alt=media.
TEST_F(FakeGoogleTest, SplitsMultipartUploads) {
  std::string body =
      "--b0\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n{\"name\":\"a.txt\",\"parents\":[\"p\"]}\r\n"
      "--b0\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b0--\r\n";
  auto made = json(call("POST", "/upload/drive/v3/files?uploadType=multipart", body, "multipart/related; boundary=b0"));
  EXPECT_EQ(made["name"], "a.txt");
  EXPECT_EQ(made["mimeType"], "text/plain");
  EXPECT_FALSE(made.contains("content"));
  auto media = call("GET", "/drive/v3/files/" + made["id"].get<std::string>() + "?alt=media");
  EXPECT_EQ(media->body, "hello");
  Json logged = fake.Requests().back();
  // The last entry in the log is the media download, so the upload is the one before it. Its body
  // is logged as an array of parts: the JSON part parsed, the text part as a string.
  logged = fake.Requests()[fake.Requests().size() - 2];
  ASSERT_EQ(logged["body"].size(), 2u);
  EXPECT_EQ(logged["body"][0]["body"]["name"], "a.txt");
  EXPECT_EQ(logged["body"][1]["body"], "hello");
  EXPECT_EQ(logged["query"]["uploadType"], "multipart");
  // The body never contains the boundary the header announces, so there are no parts to split and
  // the upload is refused.
  EXPECT_EQ(
      call("POST", "/upload/drive/v3/files?uploadType=multipart", "junk", "multipart/related; boundary=b0")->status,
      400);
}

// A scripted rule answers in place of the route until its count runs out, and a drop rule closes
// the connection without a reply. Both let a client's retry logic be tested against a real socket.
TEST_F(FakeGoogleTest, ScriptedFailures) {
  ASSERT_TRUE(fake.Seed({{"calendars", Json::array({{{"id", "primary-cal"}, {"primary", true}}})}}));
  fake_google::Rule busy;
  busy.method = "GET";
  busy.path = "/calendar/v3/users/me/*";
  // Two matching requests get the 503 and the third reaches the route, which the 200 below the
  // loop confirms. The trailing * in the path matches calendarList.
  busy.times = 2;
  busy.status = 503;
  busy.body = R"({"error":{"code":503}})";
  busy.headers = {{"Retry-After", "1"}};
  fake.Script(busy);
  for (int i = 0; i < 2; ++i) {
    auto r = call("GET", "/calendar/v3/users/me/calendarList");
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->Header("Retry-After"), "1");
  }
  EXPECT_EQ(call("GET", "/calendar/v3/users/me/calendarList")->status, 200);

  // Either kind of drop must look the same to the client: no response, and a TransportFailure that
  // says the connection had been made.
  for (const char* when : {"before", "after"}) {
    auto rule = fake_google::RuleFromJson(
        {{"method", "POST"}, {"path", "/calendar/v3/calendars/primary/events"}, {"drop", when}});
    ASSERT_TRUE(rule);
    fake.Script(*rule);
    auto dropped = call("POST", "/calendar/v3/calendars/primary/events",
                        R"({"start":{"date":"2026-01-01"},"end":{"date":"2026-01-02"}})");
    ASSERT_FALSE(dropped) << when;
    const auto* f = dropped.error().As<platform::TransportFailure>();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->connected);  // the request left: a client must not send it again
  }
  // Neither dropped POST left an event behind. The default covers a calendar that has no "events"
  // key at all.
  EXPECT_EQ(fake.State()["calendars"][0].value("events", Json::array()).size(), 0u);
  // An unknown drop value is refused when the rule is read, so a typo in a script cannot turn into
  // a rule that does nothing.
  EXPECT_FALSE(fake_google::RuleFromJson({{"path", "/x"}, {"drop", "sometimes"}}));
}

// API routes accept only bearers that the fake granted or that were seeded; the same made-up token
// goes from 401 to 200 once it is seeded.
TEST_F(FakeGoogleTest, WantsItsOwnBearer) {
  auto none = call("GET", "/drive/v3/files", "", "", false);
  EXPECT_EQ(none->status, 401);
  EXPECT_EQ(json(none)["error"]["status"], "UNAUTHENTICATED");
  token = "made-up";
  EXPECT_EQ(call("GET", "/drive/v3/files")->status, 401);
  ASSERT_TRUE(fake.Seed({{"accessTokens", {"made-up"}}}));
  EXPECT_EQ(call("GET", "/drive/v3/files")->status, 200);

  // Control routes want the control token, not a bearer.
  HttpRequest r;
  r.url = fake.BaseURL() + "/__fake/state";
  // The control routes are reached without the fixture's call(), which would add a bearer header.
  // With no X-Fake-Token the answer is 403, not the 401 of the API routes.
  EXPECT_EQ(client->Do(Context::Background(), r)->status, 403);
  r.headers = {{"X-Fake-Token", fake.Token()}};
  // The state lists the seeded token alone, although SetUp had been granted one before.
  EXPECT_EQ(json(client->Do(Context::Background(), r))["accessTokens"], Json::array({"made-up"}));
}

// requiredRevisionId works as an optimistic lock: a batch applies only if the document is still at
// the revision the client read. Here r0 is stale and refused, while r1 matches and is applied.
TEST_F(FakeGoogleTest, DocsBatchUpdateChecksTheRevision) {
  ASSERT_TRUE(fake.Seed({{"documents", Json::array({{{"documentId", "d1"}, {"title", "T"}, {"revisionId", "r1"}}})}}));
  // Index 1 is the first place where text can go, as the element that opens the body takes up
  // index 0.
  const std::string insert = R"({"insertText":{"location":{"index":1},"text":"x"}})";
  auto stale = call("POST", "/v1/documents/d1:batchUpdate",
                    R"({"requests":[)" + insert + R"(],"writeControl":{"requiredRevisionId":"r0"}})");
  EXPECT_EQ(stale->status, 400);
  EXPECT_NE(stale->body.find("does not match the latest revision"), std::string::npos);
  auto ok = json(call("POST", "/v1/documents/d1:batchUpdate",
                      R"({"requests":[)" + insert + R"(],"writeControl":{"requiredRevisionId":"r1"}})"));
  EXPECT_EQ(ok["replies"].size(), 1u);
  auto doc = json(call("GET", "/v1/documents/d1"));
  // An applied batch gives the document a new revision, and the reply carries it so that a client
  // can chain the next batch without reading the document again.
  EXPECT_NE(doc["revisionId"], "r1");
  EXPECT_EQ(ok["writeControl"]["requiredRevisionId"], doc["revisionId"]);
  // Two batches were sent but only the accepted one is recorded, with its requests exactly as they
  // came.
  ASSERT_EQ(fake.State()["batchUpdates"].size(), 1u);
  EXPECT_EQ(fake.State()["batchUpdates"][0]["requests"][0], Json::parse(insert));
}

// The body simulator: a new table's empty cells, an image's one unit, a
// refused batch changing nothing, masks and the text export.
TEST_F(FakeGoogleTest, DocsBatchesChangeTheBodyWithDocsIndexes) {
  // The document and the Drive file share the id d1: the Docs routes edit the one, and the Drive
  // export serves its text under the other.
  ASSERT_TRUE(fake.Seed({{"documents", Json::array({{{"documentId", "d1"}, {"revisionId", "r1"}}})},
                         {"files", Json::array({{{"id", "d1"}, {"name", "D"}}})}}));
  auto batch = [&](const std::string& requests) {
    return call("POST", "/v1/documents/d1:batchUpdate", R"({"requests":)" + requests + "}");
  };
  // After "Hi\n" the last paragraph starts at 4. The table request puts a line break there and
  // starts the table at 5; each row and cell opening takes one index, so the cell texts start at
  // 8, 10, 13 and 15. Filling them from the last to the first keeps the earlier indexes valid. The
  // image then shifts everything by one, so "Hi" sits at 2 to 4, which is what the named range
  // covers.
  auto ok = json(batch(R"([
    {"insertText":{"location":{"index":1},"text":"Hi\n"}},
    {"insertTable":{"location":{"index":4},"rows":2,"columns":2}},
    {"insertText":{"location":{"index":15},"text":"d"}},
    {"insertText":{"location":{"index":13},"text":"c"}},
    {"insertText":{"location":{"index":10},"text":"b"}},
    {"insertText":{"location":{"index":8},"text":"a"}},
    {"insertInlineImage":{"location":{"index":1},"uri":"https://img.example/p.png"}},
    {"createNamedRange":{"name":"zariva-code:go","range":{"startIndex":2,"endIndex":4}}}])"));
  ASSERT_EQ(ok["replies"].size(), 8u);
  const std::string imageId = ok["replies"][6]["insertInlineImage"]["objectId"];
  // The field mask cuts the reply down to the end indexes. The empty table would end at 17; four
  // letters and the image add 5, giving 22, and the closing paragraph ends at 23.
  auto ends = json(call("GET", "/v1/documents/d1?fields=body.content.endIndex"));
  EXPECT_EQ(ends, Json::parse(R"({"body":{"content":[{"endIndex":1},{"endIndex":5},{"endIndex":6},
    {"endIndex":22},{"endIndex":23}]}})"));
  auto doc = json(call("GET", "/v1/documents/d1"));
  // Element 3 is the table, after the opening element, the paragraph with the image and "Hi", and
  // the empty paragraph that the table insertion made.
  const Json& table = doc["body"]["content"][3]["table"];
  EXPECT_EQ(table["rows"], 2);
  std::vector<std::string> cells;
  for (const auto& r : table["tableRows"]) {
    for (const auto& c : r["tableCells"]) {
      cells.push_back(c["content"][0]["paragraph"]["elements"][0]["textRun"]["content"]);
    }
  }
  EXPECT_EQ(cells, (std::vector<std::string>{"a\n", "b\n", "c\n", "d\n"}));
  EXPECT_EQ(doc["body"]["content"][1]["paragraph"]["elements"][0]["inlineObjectElement"]["inlineObjectId"], imageId);
  EXPECT_EQ(doc["inlineObjects"][imageId]["inlineObjectProperties"]["embeddedObject"]["imageProperties"]["contentUri"],
            "https://img.example/p.png");
  EXPECT_EQ(doc["namedRanges"]["zariva-code:go"]["namedRanges"][0]["ranges"][0],
            Json({{"startIndex", 2}, {"endIndex", 4}}));
  // The image adds nothing to the text. The two empty paragraphs around the table give the blank
  // lines, and each cell ends with its own line break.
  EXPECT_EQ(call("GET", "/drive/v3/files/d1/export?mimeType=text%2Fplain")->body, "Hi\n\na\nb\nc\nd\n\n");

  const std::string revision = doc["revisionId"];
  struct Refused {
    const char* requests;
    const char* why;
  };
  // Indexes refer to the layout above: the table covers 6 to 22, the empty paragraph before it is
  // 5 to 6 and the last one is 22 to 23. So 6 is the table's own start and not inside a paragraph,
  // and 5 to 8 would take only a piece of the table. The replaceAllText case begins with a valid
  // insert, which must be undone when the second request is refused.
  const Refused refused[] = {
      {R"([{"insertText":{"location":{"index":6},"text":"x"}}])", "must be inside the bounds of an existing paragraph"},
      {R"([{"deleteContentRange":{"range":{"startIndex":5,"endIndex":8}}}])", "part of a table"},
      {R"([{"deleteContentRange":{"range":{"startIndex":22,"endIndex":23}}}])", "last line break"},
      {R"([{"deleteContentRange":{"range":{"startIndex":4,"endIndex":6}}}])", "line break before a table"},
      {R"([{"insertText":{"location":{"index":2},"text":"ok"}},{"replaceAllText":{}}])", "not simulated"},
      {R"([{"insertInlineImage":{"location":{"index":2},"uri":"zariva-object:kix.1"}}])", "could not be retrieved"},
      // A Drive link of a file nobody but its owner may read.
      {R"([{"insertInlineImage":{"location":{"index":2},"uri":"https://drive.google.com/uc?export=view&id=d1"}}])",
       "could not be retrieved"},
  };
  for (const auto& r : refused) {
    auto res = batch(r.requests);
    EXPECT_EQ(res->status, 400) << r.requests;
    EXPECT_NE(res->body.find(r.why), std::string::npos) << res->body;
  }
  // Comparing the whole document also covers the revision, which must not move on a refusal.
  EXPECT_EQ(json(call("GET", "/v1/documents/d1")), doc) << "a refused batch changes nothing";

  // Deleting the first paragraph's text joins nothing and moves the range.
  ASSERT_EQ(batch(R"([{"deleteContentRange":{"range":{"startIndex":1,"endIndex":3}}}])")->status, 200);
  auto after = json(call("GET", "/v1/documents/d1?fields=revisionId,namedRanges"));
  EXPECT_NE(after["revisionId"], revision);
  EXPECT_EQ(after["namedRanges"]["zariva-code:go"]["namedRanges"][0]["ranges"][0],
            Json({{"startIndex", 1}, {"endIndex", 2}}));
}

// One request per row against a single seeded state, touching each API briefly. The rows run in
// order and build on each other, so a new row that writes has to be placed with care.
TEST_F(FakeGoogleTest, ResourceRoutesAnswerInGoogleShapes) {
  ASSERT_TRUE(fake.Seed(ParseJson(R"({
    "calendars": [{"id": "me@example.com", "summary": "Me", "primary": true, "events": [
      {"id": "e1", "summary": "early", "start": {"dateTime": "2026-03-02T08:00:00Z"}, "end": {"dateTime": "2026-03-02T09:00:00Z"}},
      {"id": "e2", "summary": "late", "start": {"dateTime": "2026-03-02T18:00:00Z"}, "end": {"dateTime": "2026-03-02T19:00:00Z"}},
      {"id": "e0", "summary": "all day", "start": {"date": "2026-03-02"}, "end": {"date": "2026-03-03"}}]}],
    "connections": [{"resourceName": "people/c1"}, {"resourceName": "people/c2"}],
    "otherContacts": [{"resourceName": "otherContacts/o1"}],
    "spreadsheets": [{"spreadsheetId": "s1", "properties": {"title": "Budget"}, "sheets": [
      {"properties": {"sheetId": 0, "title": "Q1 plan"}, "values": [["a", "b", "c"], ["1", "2", "3"], ["4", "5", ""]]}]}],
    "presentations": [{"presentationId": "p1", "title": "Deck", "slides": [{"objectId": "g1"}]}],
    "conferenceRecords": [{"name": "conferenceRecords/r1", "meetingCode": "abc-mnop-xyz", "space": "spaces/s",
      "transcripts": [{"name": "conferenceRecords/r1/transcripts/t1", "entries": [{"text": "hello"}]}],
      "participants": [{"name": "conferenceRecords/r1/participants/u1"}]}],
    "files": [{"id": "doc1", "name": "Notes", "mimeType": "application/vnd.google-apps.document",
               "exports": {"text/plain": "plain notes"}}],
    "drives": [{"id": "d1", "name": "Team"}]
  })")
                            .value()));
  // The pointer picks the value to compare. An empty pointer means the whole body as plain text, a
  // null want checks the status only, and "<absent>" demands that the pointer leads nowhere.
  struct Case {
    std::string method, path, body;
    int status;
    std::string pointer;
    Json want;
  };
  // The event window from 12:00 to midnight drops e1, which ended at 09:00, and keeps the all-day
  // e0, which sorts before e2. B2:C3 yields {"2","3"} and {"5"}, as an empty cell at a row's end
  // is left out; a range without a sheet name reads the first sheet. The change token is read
  // before the folder is made and doc1 is deleted, so those two are changes 0 and 1.
  std::vector<Case> cases = {
      {"GET", "/calendar/v3/users/me/calendarList", "", 200, "/items/0/id", "me@example.com"},
      {"GET",
       "/calendar/v3/calendars/me%40example.com/events?timeMin=2026-03-02T12:00:00Z&timeMax=2026-03-03T00:00:00Z"
       "&singleEvents=true&orderBy=startTime",
       "", 200, "/items/1/id", "e2"},
      {"GET", "/calendar/v3/calendars/primary/events?timeMin=2026-03-02T12:00:00Z&timeMax=2026-03-03T00:00:00Z", "",
       200, "/items/2", "<absent>"},
      {"GET", "/calendar/v3/calendars/primary/events?timeMin=2026-03-02T12:00:00Z&orderBy=startTime", "", 200,
       "/items/0/id", "e0"},
      {"GET", "/calendar/v3/calendars/primary/events?timeMin=bad", "", 400, "/error/code", 400},
      {"GET", "/v1/people/me/connections?pageSize=1&personFields=names", "", 200, "/nextPageToken", "page-1"},
      {"GET", "/v1/otherContacts?readMask=names", "", 200, "/otherContacts/0/resourceName", "otherContacts/o1"},
      {"GET", "/v4/spreadsheets/s1", "", 200, "/sheets/0/values", "<absent>"},
      {"GET",
       "/v4/spreadsheets/s1/values/" + base::PathEscape("'Q1 plan'!B2:C3"),
       "",
       200,
       "/values",
       {{"2", "3"}, {"5"}}},
      {"GET", "/v4/spreadsheets/s1/values/A1:A2", "", 200, "/values", {{"a"}, {"1"}}},
      {"GET", "/v4/spreadsheets/s1/values/Nope!A1", "", 400, "/error/status", "INVALID_ARGUMENT"},
      {"GET", "/v4/spreadsheets/s9", "", 404, "/error/status", "NOT_FOUND"},
      {"GET", "/v1/presentations/p1/pages/g1/thumbnail?thumbnailProperties.thumbnailSize=MEDIUM", "", 200, "/width",
       800},
      {"GET", "/v2/conferenceRecords?filter=space.meeting_code%20%3D%20%22abc-mnop-xyz%22&pageSize=10", "", 200,
       "/conferenceRecords/0/name", "conferenceRecords/r1"},
      {"GET", "/v2/conferenceRecords?filter=space.meeting_code%20%3D%20%22other%22", "", 200, "/conferenceRecords",
       Json::array()},
      {"GET", "/v2/conferenceRecords/r1/transcripts?pageSize=10", "", 200, "/transcripts/0/entries", "<absent>"},
      {"GET", "/v2/conferenceRecords/r1/transcripts/t1/entries?pageSize=100", "", 200, "/transcriptEntries/0/text",
       "hello"},
      {"GET", "/v2/conferenceRecords/r1/participants?pageSize=100", "", 200, "/totalSize", 1},
      {"GET", "/drive/v3/files/doc1/export?mimeType=text%2Fplain", "", 200, "", "plain notes"},
      {"GET", "/drive/v3/files/doc1?alt=media", "", 403, "/error/errors/0/reason", "fileNotDownloadable"},
      {"POST", "/drive/v3/files/doc1/permissions", R"({"type":"anyone","role":"reader"})", 200, "/id",
       "anyoneWithLink"},
      {"GET", "/drive/v3/files/doc1/permissions", "", 200, "/permissions/0/role", "reader"},
      {"POST", "/drive/v3/files/doc1/comments", R"({"content":"Looks good"})", 200, "/content", "Looks good"},
      {"GET", "/drive/v3/drives", "", 200, "/drives/0/name", "Team"},
      {"GET", "/drive/v3/changes/startPageToken", "", 200, "/startPageToken", "1"},
      {"POST", "/drive/v3/files", R"({"name":"Folder","mimeType":"application/vnd.google-apps.folder"})", 200, "/name",
       "Folder"},
      {"GET", "/drive/v3/changes?pageToken=1", "", 200, "/changes/0/file/name", "Folder"},
      {"DELETE", "/drive/v3/files/doc1", "", 204, "", nullptr},
      {"GET", "/drive/v3/changes?pageToken=1", "", 200, "/changes/1/removed", true},
      {"PUT", "/drive/v3/files", "", 405, "/error/code", 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto r = call(c.method, c.path, c.body);
    // A transport failure ends the whole test, since there is no response to look at; a wrong
    // status is only recorded and the remaining rows still run.
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, c.status) << r->body;
    if (c.want.is_null()) continue;
    if (c.pointer.empty()) {
      EXPECT_EQ(r->body, c.want.get<std::string>());
      continue;
    }
    Json got = json(r);
    Json::json_pointer ptr(c.pointer);
    if (c.want == "<absent>") {
      EXPECT_FALSE(got.contains(ptr)) << got.dump();
    } else {
      // Must come before the indexing below: on a value that is not const, operator[] with a
      // pointer can create the missing member, and the failure would then show a null instead of
      // the reply.
      ASSERT_TRUE(got.contains(ptr)) << got.dump();
      EXPECT_EQ(got[ptr], c.want);
    }
  }
}
