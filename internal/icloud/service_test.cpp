// The CalDAV account against real servers (radicale; xandikos behind the
// checking proxy) and, for what they cannot be made to do, the scripted
// fake. The credentials go to the private keyring of this test.
#include "internal/icloud/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "internal/icloud/testing/peers.h"
#include "platform/secret_store.h"

namespace zz::icloud {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kUser[] = "alice@example.com";
constexpr char kPassword[] = "right-pw-4711";
// Differs from the accepted password in its text, so a test can search an error message for it and
// show that the rejected password is not repeated there.
constexpr char kWrong[] = "wrong-pw-0815";

// Reduces the calendars to (path, name) pairs in path order, so a comparison does not depend on
// the order in which a server lists them. Duplicates are kept and would make a comparison fail.
std::vector<std::pair<std::string, std::string>> sorted(const std::vector<Calendar>& cs) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& c : cs) out.emplace_back(c.Path, c.Name);
  std::sort(out.begin(), out.end());
  return out;
}

// Gives a test both the credential store the Service uses and the secret store beneath it, so
// entries can be checked or planted without going through the Service. secrets must stay declared
// before store, whose initializer uses it. The constructor clears the entry left by an earlier
// test, and ignores the result because there may be nothing to delete.
struct Keyring {
  std::shared_ptr<platform::SecretStore> secrets = platform::NewSecretServiceStore();
  std::shared_ptr<KeyringCredentialStore> store = std::make_shared<KeyringCredentialStore>(secrets);
  Keyring() { (void)secrets->Delete(kCredentialService, kCredentialAccount); }
  // Returns the raw text of the entry, not the parsed credentials. A failed read also gives "", so
  // an empty result means only that nothing could be read.
  std::string stored() {
    auto s = secrets->Read(kCredentialService, kCredentialAccount);
    return s ? *s : "";
  }
};

// Runs each TEST_P once per server named in the instantiation below. Members are destroyed in
// reverse order, so the Service goes before the peer it talks to.
class ServiceOnPeer : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    auto p = GetParam() == "radicale" ? testing::startRadicale({{kUser, kPassword}})
                                      : testing::startXandikos(kUser, kPassword);
    // A fatal failure in SetUp keeps the test body from running, so the bodies may use peer and
    // svc without a null check.
    ASSERT_TRUE(p) << p.error().Message();
    peer = std::move(*p);
    // Built only after the peer has started, because base() contains the port chosen at start.
    svc = std::make_unique<Service>(keyring.store, peer->base(), platform::NewHttpClient());
  }
  Keyring keyring;
  std::unique_ptr<testing::CalDAVPeer> peer;
  std::unique_ptr<Service> svc;
  Context ctx = Context::Background();
};

TEST_P(ServiceOnPeer, ConnectStoresOnlyVerifiedCredentialsAndKeepsTheOldOnAFailure) {
  // The first attempt runs against an empty keyring, so Connected() being false afterwards shows
  // that a rejected password was not stored.
  auto wrong = svc->Connect(ctx, kUser, kWrong);
  ASSERT_FALSE(wrong);
  EXPECT_THAT(wrong.error().Message(), StartsWith("could not verify iCloud credentials: "));
  EXPECT_THAT(wrong.error().Message(), HasSubstr("401"));
  EXPECT_THAT(wrong.error().Message(), ::testing::Not(HasSubstr(kWrong)));
  EXPECT_FALSE(svc->Connected());

  ASSERT_TRUE(svc->Connect(ctx, kUser, kPassword));
  EXPECT_TRUE(svc->Connected());
  EXPECT_EQ(svc->ConnectedAppleID(), kUser);
  // Compares the raw entry, which pins the JSON key names and their order. A renamed key would
  // make entries already in a keyring unreadable, and a round trip through the store would not
  // notice.
  EXPECT_EQ(keyring.stored(), R"({"AppleID":"alice@example.com","AppPassword":"right-pw-4711"})");

  // Now an entry exists. It survives because Connect verifies first and writes only on success;
  // storing first would replace the working password with the rejected one.
  auto again = svc->Connect(ctx, kUser, kWrong);
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().Message(), ::testing::Not(HasSubstr(kWrong)));
  EXPECT_EQ(keyring.stored(), R"({"AppleID":"alice@example.com","AppPassword":"right-pw-4711"})");

  ASSERT_TRUE(svc->Disconnect());
  EXPECT_FALSE(svc->Connected());
  EXPECT_EQ(svc->ConnectedAppleID(), "");
}

// The Apple ID's "@" travels percent-encoded in the principal's href and
// comes back decoded, once, in the collection paths; a display name with
// "&" and a path with a space survive the round trip.
TEST_P(ServiceOnPeer, ListsCalendarCollectionsUnderThePercentEncodedPrincipal) {
  ASSERT_TRUE(svc->Connect(ctx, kUser, kPassword));
  const std::string path = peer->home(kUser) + "work and home/";
  ASSERT_TRUE(peer->mkcalendar(kUser, kPassword, path, "Work & Home", {"VEVENT", "VTODO"}));
  auto cals = svc->ListCalendars(ctx);
  ASSERT_TRUE(cals) << cals.error().Message();
  auto lists = svc->ListReminderLists(ctx);
  ASSERT_TRUE(lists) << lists.error().Message();
  // One expectation serves both lists, because the collection is created with both components.
  const std::vector<std::pair<std::string, std::string>> want = {{path, "Work & Home"}};
  EXPECT_EQ(sorted(*cals), want);
  EXPECT_EQ(sorted(*lists), want);
  // Checks the expectation itself: the path compared above really holds a decoded "@", not "%40".
  EXPECT_THAT(path, StartsWith("/alice@example.com/"));
}

// The lambda makes the server's name the suffix of the test name, as in ".../radicale"; without it
// the suffixes would be the indexes 0 and 1.
INSTANTIATE_TEST_SUITE_P(Peers, ServiceOnPeer, ::testing::Values("radicale", "xandikos"),
                         [](const auto& info) { return info.param; });

// xandikos ignores the component set given to MKCALENDAR, so the filter is
// shown on radicale.
TEST(ServiceOnRadicale, FiltersCollectionsByComponent) {
  Keyring keyring;
  auto peer = testing::startRadicale({{kUser, kPassword}});
  ASSERT_TRUE(peer) << peer.error().Message();
  Service svc(keyring.store, (*peer)->base(), platform::NewHttpClient());
  auto ctx = Context::Background();
  ASSERT_TRUE(svc.Connect(ctx, kUser, kPassword));
  const std::string home = (*peer)->home(kUser);
  // Three collections cover the filter: one belongs only to the calendars, one only to the
  // reminder lists, and the third must turn up in both.
  ASSERT_TRUE((*peer)->mkcalendar(kUser, kPassword, home + "events/", "Events", {"VEVENT"}));
  ASSERT_TRUE((*peer)->mkcalendar(kUser, kPassword, home + "tasks/", "Tasks", {"VTODO"}));
  ASSERT_TRUE((*peer)->mkcalendar(kUser, kPassword, home + "both/", "Both", {"VEVENT", "VTODO"}));
  auto cals = svc.ListCalendars(ctx);
  auto lists = svc.ListReminderLists(ctx);
  ASSERT_TRUE(cals && lists);
  // The home set is the principal here and answers the depth-1 listing
  // too; it is no calendar.
  EXPECT_EQ(sorted(*cals), (std::vector<std::pair<std::string, std::string>>{{home + "both/", "Both"},
                                                                            {home + "events/", "Events"}}));
  EXPECT_EQ(sorted(*lists), (std::vector<std::pair<std::string, std::string>>{{home + "both/", "Both"},
                                                                             {home + "tasks/", "Tasks"}}));
}

TEST(ServiceOnXandikos, ListingCostsThreeRequests) {
  Keyring keyring;
  auto peer = testing::startXandikos(kUser, kPassword);
  ASSERT_TRUE(peer) << peer.error().Message();
  Service svc(keyring.store, (*peer)->base(), platform::NewHttpClient());
  ASSERT_TRUE(svc.Connect(Context::Background(), kUser, kPassword));
  ASSERT_TRUE(svc.ListReminderLists(Context::Background()));
  // Counted by the proxy, which saw the connect's request first.
  platform::HttpRequest req;
  // The URL is absolute, so request() sends it as it stands. The proxy answers this route itself
  // with its log of requests.
  req.url = (*peer)->base() + "/__fake/requests";
  auto seen = (*peer)->request(kUser, kPassword, req);
  ASSERT_TRUE(seen);
  auto j = ParseJson(seen->body);
  ASSERT_TRUE(j);
  // One request from Connect plus three from the listing (principal, home set, collections) make
  // 4. A larger number means the listing has gained a round trip.
  EXPECT_EQ(j->size(), 4u);
}

// The account with nothing to do with a server.
TEST(ServiceStore, EmptyPasswordNothingStoredAndAnUnreadableEntry) {
  Keyring keyring;
  auto fake = testing::FakeCalDAV::start();
  ASSERT_TRUE(fake) << fake.error().Message();
  Service svc(keyring.store, (*fake)->base(), platform::NewHttpClient());
  auto ctx = Context::Background();
  // Each pair leaves out one half of the credentials. Both must give the same message, and the
  // check has to come before any network use, as the empty request log below confirms.
  for (auto [id, pw] : {std::pair{kUser, ""}, std::pair{"", kPassword}}) {
    auto r = svc.Connect(ctx, id, pw);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "apple ID and app-specific password are required");
  }
  EXPECT_EQ((*fake)->requests()->size(), 0u);
  EXPECT_EQ(keyring.stored(), "");

  // Disconnecting with nothing stored counts as success, so a caller need not ask Connected()
  // first.
  EXPECT_TRUE(svc.Disconnect());
  EXPECT_FALSE(svc.Connected());
  EXPECT_EQ(svc.ConnectedAppleID(), "");
  auto none = svc.ListCalendars(ctx);
  ASSERT_FALSE(none);
  // The added prefix must wrap the cause, not replace it: callers can still tell "nothing stored"
  // from other failures with Is().
  EXPECT_TRUE(none.error().Is(platform::ErrSecretNotFound));
  EXPECT_THAT(none.error().Message(), StartsWith("no iCloud account connected: "));

  // Written through the secret store directly, since the credential store would only produce valid
  // JSON. An unreadable entry counts as not connected, yet the listing's error still reports the
  // parse failure.
  ASSERT_TRUE(keyring.secrets->Write(kCredentialService, kCredentialAccount, "not json"));
  EXPECT_FALSE(svc.Connected());
  EXPECT_EQ(svc.ConnectedAppleID(), "");
  auto bad = svc.ListCalendars(ctx);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(),
              StartsWith("no iCloud account connected: failed to unmarshal stored credentials: "));
  EXPECT_EQ((*fake)->requests()->size(), 0u);
}

// Builds a 207 answer naming path as the current user's principal, the step that both Connect and
// a listing begin with. The path is spliced into the XML unescaped, so it must already be fit for
// an href.
Json principalAt(const std::string& path) {
  return Json{{"status", 207},
              {"headers", {{"Content-Type", "application/xml"}}},
              {"body", R"(<d:multistatus xmlns:d="DAV:"><d:response><d:href>/</d:href><d:propstat><d:prop>)"
                       R"(<d:current-user-principal><d:href>)" +
                           path + R"(</d:href></d:current-user-principal></d:prop>)"
                                  R"(<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>)"}};
}

// Adds to an answer the method and path it is given for. The answer is taken by value, so the
// caller's copy stays unchanged and can be reused.
Json rule(std::string method, std::string path, Json answer) {
  answer["method"] = std::move(method);
  answer["path"] = std::move(path);
  return answer;
}

// Builds a rule for PROPFIND alone, the method used for discovery. The target may be a path or an
// absolute URL, as it goes into Location unchanged.
Json redirect(std::string path, int status, std::string to) {
  return Json{{"method", "PROPFIND"}, {"path", std::move(path)}, {"status", status}, {"headers", {{"Location", to}}}};
}

// Starts a fresh scripted fake and Service for each test, so a request log begins empty and holds
// only what that test caused.
class ServiceOnFake : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = testing::FakeCalDAV::start();
    ASSERT_TRUE(f) << f.error().Message();
    fake = std::move(*f);
    svc = std::make_unique<Service>(keyring.store, fake->base(), platform::NewHttpClient());
  }
  // The paths of the recorded requests in the order they arrived, which lets a test check both
  // what was asked and what was not.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    // The result needs a name: looping over a dereferenced temporary would leave the loop reading
    // a destroyed object.
    auto all = fake->requests();
    for (const auto& r : *all) out.push_back(r["path"].get<std::string>());
    return out;
  }
  Keyring keyring;
  std::unique_ptr<testing::FakeCalDAV> fake;
  std::unique_ptr<Service> svc;
  Context ctx = Context::Background();
};

TEST_F(ServiceOnFake, RedirectsStayOnTheEndpointsOrigin) {
  const std::string other = "http://localhost:" + std::to_string(fake->port());
  struct Case {
    std::string name;
    Json rules;
    std::string error;  // empty: connects
    std::vector<std::string> paths;
  };
  Json chain = Json::array();
  // Rule 0 sends "/" to "/r1", rule 1 sends "/r1" to "/r2", and so on. Twelve links exceed the
  // limit of 10, so the limit ends the chain before the rules run out.
  for (int i = 0; i < 12; ++i) chain.push_back(redirect(i ? "/r" + std::to_string(i) : "/", 307, "/r" + std::to_string(i + 1)));
  std::vector<std::string> chainPaths = {"/"};
  // Expects "/" and "/r1" to "/r9", ten requests in total. The tenth answer points to "/r10",
  // which must not be requested.
  for (int i = 1; i < 10; ++i) chainPaths.push_back("/r" + std::to_string(i));
  const std::vector<Case> cases = {
      {"same origin", Json::array({redirect("/", 301, "/moved/"), rule("PROPFIND", "/moved/", principalAt("/p/"))}),
       "", {"/", "/moved/"}},
      {"another host", Json::array({redirect("/", 302, other + "/evil/")}), "a redirect to another origin is not followed",
       {"/"}},
      {"the tenth redirect", chain, "stopped after 10 redirects", chainPaths},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case first; otherwise its requests would appear in this case's path
    // comparison.
    ASSERT_TRUE(fake->reset());
    ASSERT_TRUE(fake->script(c.rules));
    auto r = svc->Connect(ctx, kUser, kPassword);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().Message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error().Message(), StartsWith("could not verify iCloud credentials: "));
      EXPECT_THAT(r.error().Message(), HasSubstr(c.error));
    }
    // The error alone would not prove that the request was held back; the log shows that the
    // refused target was not contacted.
    EXPECT_EQ(paths(), c.paths);
  }
}

TEST_F(ServiceOnFake, ListsOnlyCalendarCollectionsThatDeclareTheComponentExactly) {
  const std::string collection = R"(<d:response><d:href>%s</d:href><d:propstat><d:prop>)"
                                 R"(<d:resourcetype><d:collection/>%s</d:resourcetype><d:displayname>%s</d:displayname>%s)"
                                 R"(</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>)";
  // Builds one response of a listing. Empty comps leaves out the whole component-set element,
  // which means "declares nothing" and puts the calendar in both lists.
  auto resp = [&](std::string href, bool calendar, std::string name, std::string comps) {
    std::string out = collection;
    // Each pass replaces the first "%s" still left, so the values must come in template order:
    // href, calendar marker, name, components. The "%20" in an href does not match "%s".
    for (const std::string& v :
         {href, std::string(calendar ? "<c:calendar/>" : ""), name,
          comps.empty() ? std::string() : "<c:supported-calendar-component-set>" + comps + "</c:supported-calendar-component-set>"}) {
      out.replace(out.find("%s"), 2, v);
    }
    return out;
  };
  // Each entry tests one rule: "/home/" is a plain collection and no calendar, "vtodo" in lower
  // case matches neither component, and "None" declares nothing. The last has an absolute href,
  // which must be reduced to its decoded path, and an escaped "&" in its name.
  const std::string listing =
      R"(<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">)" +
      resp("/home/", false, "home", "") + resp("/home/ev/", true, "Events", R"(<c:comp name="VEVENT"/>)") +
      resp("/home/lower/", true, "lower", R"(<c:comp name="vtodo"/>)") + resp("/home/none/", true, "None", "") +
      resp("http://127.0.0.1/home/both%20lists/", true, "Both &amp; more",
           R"(<c:comp name="VEVENT"/><c:comp name="VTODO"/>)") +
      "</d:multistatus>";
  // Binds the CalDAV namespace to "C" where the listing uses "c", so elements have to be matched
  // by namespace and not by prefix.
  const std::string home = R"(<d:multistatus xmlns:d="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav"><d:response>)"
                           R"(<d:href>/p/</d:href><d:propstat><d:prop><C:calendar-home-set><d:href>/home/</d:href>)"
                           R"(</C:calendar-home-set></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>)"
                           R"(</d:response></d:multistatus>)";
  // The three rules form the discovery chain: "/" names the principal "/p/", which names the home
  // set "/home/", which returns the listing.
  ASSERT_TRUE(fake->script(Json::array({rule("PROPFIND", "/", principalAt("/p/")),
                                        rule("PROPFIND", "/p/", Json{{"status", 207}, {"body", home}}),
                                        rule("PROPFIND", "/home/", Json{{"status", 207}, {"body", listing}})})));
  ASSERT_TRUE(svc->Connect(ctx, kUser, kPassword));
  auto cals = svc->ListCalendars(ctx);
  auto lists = svc->ListReminderLists(ctx);
  ASSERT_TRUE(cals && lists) << (cals ? lists.error() : cals.error()).Message();
  EXPECT_EQ(sorted(*cals), (std::vector<std::pair<std::string, std::string>>{
                               {"/home/both lists/", "Both & more"}, {"/home/ev/", "Events"}, {"/home/none/", "None"}}));
  EXPECT_EQ(sorted(*lists), (std::vector<std::pair<std::string, std::string>>{{"/home/both lists/", "Both & more"},
                                                                             {"/home/none/", "None"}}));
  // Every call asks again: principal, home set, listing.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/", "/", "/p/", "/home/", "/", "/p/", "/home/"}));
}

TEST_F(ServiceOnFake, RefusesAMultistatusWithADoctype) {
  Json evil = principalAt("/p/");
  // Only the declaration is added to an otherwise valid answer, and its entity is not used in the
  // body. The refusal therefore rests on the declaration alone.
  evil["body"] = R"(<!DOCTYPE d:multistatus [<!ENTITY x "y">]>)" + evil["body"].get<std::string>();
  ASSERT_TRUE(fake->script(Json::array({rule("PROPFIND", "/", evil)})));
  auto r = svc->Connect(ctx, kUser, kPassword);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), HasSubstr("document type declaration"));
}

TEST(ResolveURL, StaysOnTheEndpointsHost) {
  // Null store and client suffice here, because resolving a path needs only the base URL.
  Service svc(nullptr, "https://caldav.example.com/", nullptr);
  // Inputs are decoded paths, not URL references. Ordinary reference resolution would let
  // "//evil/x" or a full URL change the host; here both remain path text. A "%" is literal too, so
  // "%40" becomes "%2540", and a leading slash is added where there is none.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/alice@example.com/", "https://caldav.example.com/alice@example.com/"},
      {"//evil/x", "https://caldav.example.com//evil/x"},
      {"https://evil.example/x", "https://caldav.example.com/https://evil.example/x"},
      {"cal/a b/", "https://caldav.example.com/cal/a%20b/"},
      {"/already%40encoded/", "https://caldav.example.com/already%2540encoded/"},
  };
  for (const auto& [path, want] : cases) {
    auto got = svc.resolveURL(path);
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(*got, want) << path;
  }
}

TEST(SameOriginRedirectsOnly, ComparesWithTheFirstRequest) {
  const std::vector<std::string> one = {"https://h.example/a"};
  // via lists the requests already made, oldest first. Scheme, host and port each count towards
  // the origin: port 8443 differs from the default 443. In the last case the origin matches, but
  // ten earlier requests exhaust the limit.
  struct Case {
    std::string next;
    std::vector<std::string> via;
    std::string error;
  } cases[] = {
      {"https://h.example/b", one, ""},
      {"https://h.example/c", {"https://h.example/a", "https://h.example/b"}, ""},
      {"http://h.example/b", one, "another origin"},
      {"https://h.example:8443/b", one, "another origin"},
      {"https://other.example/b", one, "another origin"},
      {"https://h.example/k", std::vector<std::string>(10, "https://h.example/a"), "stopped after 10 redirects"},
  };
  for (const auto& c : cases) {
    auto r = sameOriginRedirectsOnly(c.next, c.via);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.next;
    } else {
      ASSERT_FALSE(r) << c.next;
      EXPECT_THAT(r.error().Message(), HasSubstr(c.error)) << c.next;
    }
  }
}

TEST(BasicGuard, PlainHttpCarriesCredentialsOnlyToLoopback) {
  Keyring keyring;
  // A plain http URL with a host that is not loopback. The peers in the other tests also use http,
  // and are accepted because they listen on 127.0.0.1.
  Service svc(keyring.store, "http://caldav.example.com/", platform::NewHttpClient());
  auto r = svc.Connect(Context::Background(), kUser, kPassword);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), HasSubstr("refusing to send iCloud credentials"));
  EXPECT_EQ(keyring.stored(), "");
}

}  // namespace
}  // namespace zz::icloud
