// ETags and the conditional write: the forms and checks as a table, the
// write's answers on the scripted fake, and the real If-Match on radicale.
#include "internal/icloud/etag.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/icloud/service.h"
#include "internal/icloud/testing/peers.h"
#include "internal/icloud/webdav.h"

namespace zz::icloud {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The object the writes send; the radicale test replaces the word milk in it to get a changed
// version.
constexpr char kObject[] =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//zz//test//EN\r\nBEGIN:VTODO\r\nUID:u1\r\nSUMMARY:milk\r\n"
    "DTSTAMP:20240501T000000Z\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";

// Quoting accepts the weak prefix in either case and writes W/, while unquoting knows only W/, so
// w/"x" comes back whole. The lone quote and the empty text check that nothing is cut from input
// too short to hold a pair.
TEST(ETagForms, QuoteUnquoteAndValidate) {
  const std::pair<std::string, std::string> quoted[] = {
      {"x", "\"x\""}, {"W/x", "W/\"x\""}, {"w/x", "W/\"x\""}, {"a\"b", "\"a\"b\""}};
  for (const auto& [in, want] : quoted) EXPECT_EQ(quoteETag(in), want) << in;
  const std::pair<std::string, std::string> unquoted[] = {
      {"\"x\"", "x"}, {"W/\"x\"", "W/x"}, {"w/\"x\"", "w/\"x\""}, {"x", "x"}, {"\"", "\""}, {"", ""}};
  for (const auto& [in, want] : unquoted) EXPECT_EQ(unquoteETag(in), want) << in;

  // Lengths 256 and 257 sit on either side of kMaxETagBytes. U+0085 arrives as two bytes, so the
  // check has to work on decoded characters.
  struct Case {
    std::string etag;
    const Sentinel* want;  // null: accepted
  } cases[] = {
      {"", &errETagRequired},
      {std::string(256, 'a'), nullptr},
      {std::string(257, 'a'), &errETagMalformed},
      {"a\tb", &errETagMalformed},
      {"a\nb", &errETagMalformed},
      {"a\x7f", &errETagMalformed},
      {"a\xc2\x85", &errETagMalformed},  // U+0085
      {"\xc3\xa9t\xc3\xa9", nullptr},     // non-ASCII letters
      {"a\xff", nullptr},                 // an invalid byte passes as U+FFFD
  };
  for (const auto& c : cases) {
    auto r = validateETag(c.etag);
    if (!c.want) {
      EXPECT_TRUE(r) << c.etag;
    } else {
      ASSERT_FALSE(r) << c.etag;
      EXPECT_TRUE(r.error().Is(*c.want)) << c.etag;
    }
  }
}

TEST(PrintableOnly, KeepsPrintableTextOnOneLine) {
  // Line feed and tab turn into spaces; carriage return, U+0001, the zero-width space U+200B, the
  // no-break space U+00A0 and the line separator U+2028 vanish; the letter U+00E9 stays and the
  // stray byte 0xFF becomes U+FFFD. The literal is split before e and f because a hex escape would
  // otherwise take them in as further digits.
  EXPECT_EQ(printableOnly("a\nb\tc\rd\x01" "e\xe2\x80\x8b" "f\xc2\xa0g\xe2\x80\xa8h \xc3\xa9\xff"),
            "a b cdef" "gh \xc3\xa9\xef\xbf\xbd");
}

// Runs writes against a fake CalDAV server started for each test. SetUp has to succeed before put
// or seen is used, since they depend on the url and the fake it fills in.
class ConditionalWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = testing::FakeCalDAV::start();
    ASSERT_TRUE(f) << f.error().Message();
    fake = std::move(*f);
    url = fake->base() + "/cal/o.ics";
  }
  // The requests the fake saw, as method and If-Match.
  std::vector<std::pair<std::string, std::string>> seen() {
    std::vector<std::pair<std::string, std::string>> out;
    auto all = fake->requests();
    for (const auto& r : *all) {
      // Header names are looked up in lower case; a request without If-Match, such as the GET of
      // fetchETag, gives an empty second element.
      out.emplace_back(r["method"].get<std::string>(), r["headers"].value("if-match", ""));
    }
    return out;
  }
  Result<std::string> put(std::string_view etag) {
    return putICalObjectIfMatch(Context::Background(), *http, url, kObject, etag);
  }
  std::unique_ptr<testing::FakeCalDAV> fake;
  // putICalObjectIfMatch sets no Authorization header itself; this client wraps the plain one to
  // add it.
  std::shared_ptr<platform::HttpClient> http = std::make_shared<BasicAuthClient>(platform::NewHttpClient(), "u", "p");
  std::string url;
};

// Builds one rule for the fake's script; its path has to match the one SetUp puts into url.
Json answer(std::string method, int status, Json headers = Json::object(), std::string body = {}) {
  return Json{{"method", std::move(method)}, {"path", "/cal/o.ics"}, {"status", status},
              {"headers", std::move(headers)}, {"body", std::move(body)}, {"times", 1}};
}

// A refused tag must fail before the network is touched. The fake is scripted to accept the PUT
// even then, so the empty request list is what shows that nothing was sent.
TEST_F(ConditionalWrite, SendsTheETagItMaySendAndNothingElse) {
  struct Case {
    std::string etag;
    std::string ifMatch;  // empty: no request
  } cases[] = {
      {std::string(256, 'e'), "\"" + std::string(256, 'e') + "\""},
      {std::string(257, 'e'), ""},
      {"a\tb", ""},
      {"w/x", "W/\"x\""},
      {"strong", "\"strong\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.etag.substr(0, 10));
    // Clears the previous case, so that seen() holds this case's requests alone.
    ASSERT_TRUE(fake->reset());
    ASSERT_TRUE(fake->script(Json::array({answer("PUT", 201, {{"ETag", "\"new\""}})})));
    auto r = put(c.etag);
    if (c.ifMatch.empty()) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Is(errETagMalformed));
      EXPECT_TRUE(seen().empty());
    } else {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(*r, "new");
      EXPECT_EQ(seen(), (std::vector<std::pair<std::string, std::string>>{{"PUT", c.ifMatch}}));
      auto body = (*fake->requests())[0];
      EXPECT_EQ(body["body"], kObject);
      EXPECT_EQ(body["headers"]["content-type"], "text/calendar; charset=utf-8");
      EXPECT_EQ(body["headers"]["authorization"], "Basic dTpw");
    }
  }
}

// Each case checks the outcome and also the list of methods, which shows that a GET follows a 2xx
// answer without an ETag and no other.
TEST_F(ConditionalWrite, ReadsEveryAnswer) {
  // 256 repeats of a 7-byte line make 1792 bytes. Cleaned for the message, a line shrinks to 6
  // characters: tab and line feed become spaces and U+0001 is dropped.
  const std::string big = [] {
    std::string s;
    for (int i = 0; i < 2048 / 8; ++i) s += "line\t\x01\n";
    return s;
  }();
  struct Case {
    std::string name;
    Json rules;
    std::string etag;            // the result when it succeeds
    const Sentinel* sentinel;    // or this sentinel
    std::string message;         // or a message starting so
    std::vector<std::string> methods;
  };
  const std::vector<Case> cases = {
      {"201 weak", Json::array({answer("PUT", 201, {{"ETag", "W/\"x\""}})}), "W/x", nullptr, "", {"PUT"}},
      {"204 then GET", Json::array({answer("PUT", 204), answer("GET", 200, {{"ETag", "\"later\""}}, kObject)}),
       "later", nullptr, "", {"PUT", "GET"}},
      {"204 then GET 404", Json::array({answer("PUT", 204), answer("GET", 404)}), "", &errSavedWithoutETag, "",
       {"PUT", "GET"}},
      {"204 then GET without ETag", Json::array({answer("PUT", 204), answer("GET", 200)}), "", &errSavedWithoutETag,
       "", {"PUT", "GET"}},
      {"412", Json::array({answer("PUT", 412)}), "", &errRemoteObjectChanged, "", {"PUT"}},
      {"404", Json::array({answer("PUT", 404)}), "", &errRemoteObjectGone, "", {"PUT"}},
      {"410", Json::array({answer("PUT", 410)}), "", &errRemoteObjectGone, "", {"PUT"}},
      {"301", Json::array({answer("PUT", 301, {{"Location", "/cal/elsewhere.ics"}}, "moved\r\naway")}), "", nullptr,
       "unexpected status 301 from the CalDAV server: moved away", {"PUT"}},
      {"500", Json::array({answer("PUT", 500, Json::object(), big)}), "", nullptr,
       "unexpected status 500 from the CalDAV server: line  line  ", {"PUT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fake->reset());
    ASSERT_TRUE(fake->script(c.rules));
    // Any valid tag will do here, as the scripted answer decides the outcome.
    auto r = put("old");
    if (!c.etag.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(*r, c.etag);
    } else {
      ASSERT_FALSE(r);
      if (c.sentinel) {
        EXPECT_TRUE(r.error().Is(*c.sentinel)) << r.error().Message();
      }
      if (!c.message.empty()) {
        EXPECT_THAT(r.error().Message(), StartsWith(c.message));
        const std::string prefix = "unexpected status 500 from the CalDAV server: ";
        if (c.name == "500") {
          // The upper bound shows that the long body was cut, the lower one that a good part of it
          // is still reported.
          EXPECT_LE(r.error().Message().size() - prefix.size(), 512u);
          EXPECT_GT(r.error().Message().size() - prefix.size(), 300u);
          EXPECT_EQ(r.error().Message().find_first_of("\t\n\x01"), std::string::npos);
        }
      }
    }
    std::vector<std::string> methods;
    for (const auto& [m, _] : seen()) methods.push_back(m);
    EXPECT_EQ(methods, c.methods);
  }
}

// The same write against a real server, which compares If-Match itself. The steps build on each
// other: create, change with the first ETag, try that ETag again once it is stale, then use the
// current one with a wrong password.
TEST(ConditionalWriteOnRadicale, StaleIfMatchAndWrongPassword) {
  auto peer = testing::startRadicale({{"alice@example.com", "pw"}});
  ASSERT_TRUE(peer) << peer.error().Message();
  auto& p = **peer;
  ASSERT_TRUE(p.mkcalendar("alice@example.com", "pw", "/alice@example.com/tasks/", "Tasks", {"VTODO"}));
  platform::HttpRequest create;
  create.method = "PUT";
  create.url = "/alice@example.com/tasks/u1.ics";
  create.headers = {{"Content-Type", kCalendarContentType}};
  create.body = kObject;
  auto made = p.request("alice@example.com", "pw", create);
  ASSERT_TRUE(made && made->status == 201) << (made ? made->body : made.error().Message());
  // radicale answers an ETag and no Location.
  const std::string first = unquoteETag(made->Header("ETag"));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(made->Header("Location"), "");

  // An absolute URL with the @ of the user name as %40, since putICalObjectIfMatch passes the url
  // on as given.
  const std::string url = p.base() + "/alice%40example.com/tasks/u1.ics";
  auto ctx = Context::Background();
  BasicAuthClient http(platform::NewHttpClient(), "alice@example.com", "pw");
  std::string changed = kObject;
  changed.replace(changed.find("milk"), 4, "oat milk");
  auto second = putICalObjectIfMatch(ctx, http, url, changed, first);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_NE(*second, first);

  auto stale = putICalObjectIfMatch(ctx, http, url, kObject, first);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().Is(errRemoteObjectChanged));

  BasicAuthClient wrong(platform::NewHttpClient(), "alice@example.com", "nope");
  // The current ETag is passed, so that only the password can be the cause of the refusal.
  auto denied = putICalObjectIfMatch(ctx, wrong, url, kObject, *second);
  ASSERT_FALSE(denied);
  EXPECT_THAT(denied.error().Message(), StartsWith("unexpected status 401 from the CalDAV server: "));
  EXPECT_THAT(denied.error().Message(), ::testing::Not(HasSubstr("nope")));
}

}  // namespace
}  // namespace zz::icloud
