/*
 * Tests the retry loop, the explanation of refusals, the page loops and the Drive query escaping.
 * Most loop tests pair a ScriptedClient, which plays fixed outcomes and records what it was sent,
 * with a Clock, which records waits instead of sleeping, so they run without network or delay. One
 * test lets the real sleep meet a deadline, and another sends real HTTP to a local fake Google
 * server. The tables give the expected number of sends as well as the result, since a wrong extra
 * attempt matters as much as a wrong answer.
 */
#include "internal/googlehttp/googlehttp.h"

#include <gtest/gtest.h>

#include <deque>

#include "base/text.h"
#include "internal/googlehttp/drive_query.h"
#include "internal/googlehttp/json_call.h"
#include "tests/fake_google/fake_google.h"

using namespace zz;
using namespace zz::googlehttp;
using namespace std::chrono;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::TransportFailure;

namespace {

// One scripted outcome of a send: an answer, or a transport failure.
struct Step {
  int status = 0;  // 0: fail with `failure`
  std::string retryAfter;
  TransportFailure failure{};
};

Step answer(int status, std::string retryAfter = "") { return {status, std::move(retryAfter), {}}; }
// The connected flag decides the outcome for a POST: the cases below expect a repeat only where it
// is false.
Step fail(int curlCode, bool connected) { return {0, "", {curlCode, connected}}; }

// An HttpClient that plays a script and records what it was sent.
class ScriptedClient : public platform::HttpClient {
 public:
  explicit ScriptedClient(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}
  Result<HttpResponse> Do(const Context&, const HttpRequest& req) override {
    // The body is collected from the string and from the reader, so a test sees what would have
    // gone out whichever way the request carries it.
    std::string body = req.body;
    if (req.bodyReader) {
      char buf[64];
      auto reader = req.bodyReader;
      for (;;) {
        auto n = reader(buf, sizeof buf);
        // A read error ends the collection just as the end of the stream does.
        if (!n || *n == 0) break;
        body.append(buf, *n);
      }
    }
    // Recorded before the script is consulted, so bodies.size() counts each send, including those
    // that fail or run past the script.
    bodies.push_back(body);
    errorCaps.push_back(req.maxErrorBodyBytes);
    if (steps_.empty()) return Error("script ran out");
    Step s = steps_.front();
    steps_.pop_front();
    // The detail is what neverSent looks for; without it the loop would assume that the request
    // may have been sent.
    if (s.status == 0) return Error("transport failed").WithDetail(s.failure);
    HttpResponse r;
    r.status = s.status;
    // The status in the body lets a test tell which of several answers came back.
    r.body = "body " + std::to_string(s.status);
    if (!s.retryAfter.empty()) r.headers.emplace_back("Retry-After", s.retryAfter);
    return r;
  }
  std::vector<std::string> bodies;
  std::vector<std::size_t> errorCaps;

 private:
  std::deque<Step> steps_;
};

// 2026-03-02 08:15:04 UTC, a Monday.
const SysTime kNow = sys_days(year(2026) / 3 / 2) + hours(8) + minutes(15) + seconds(4);

// Stands in for the passage of time: its sleep returns at once and appends the requested wait to
// waits. The Timing it hands out points back to this object, so the Clock must outlive each call
// that uses it.
struct Clock {
  std::vector<milliseconds> waits;
  bool cancelOnWait = false;
  Timing timing() {
    Timing t = Timing::Real();  // the real jitter, so its range is exercised
    t.now = [] { return kNow; };
    t.sleep = [this](const Context&, milliseconds d) -> Result<> {
      waits.push_back(d);
      // Acts as a context that is cancelled during the wait; the wait itself is still recorded.
      if (cancelOnWait) return Error(ErrCanceled);
      return {};
    };
    return t;
  }
};

// Curl result codes; the cases use the first two with connected false and the last with connected
// true.
constexpr int kResolve = 6, kRefused = 7, kRecvError = 56;

}  // namespace

// Runs each case through Do with the fake clock and checks the final result, the number of
// requests built and sent, the bodies and the waits. Apart from the exact server waits, a wait is
// checked against a range, because the jitter is real.
TEST(GoogleHttp, AttemptLoop) {
  struct Range {
    // Both ends are allowed values.
    long lo, hi;
  };
  struct Case {
    std::string name, method;
    bool force;
    std::vector<Step> steps;
    int wantStatus;  // 0: an error
    int wantCalls;
    // One range for each wait, which is one fewer than wantCalls.
    std::vector<Range> waits;
  };
  // A range such as 200 to 300 is the base of 200 ms plus up to half of it. Equal bounds mark a
  // wait set by the server, where no jitter is added: "2" gives 2000 ms, and "120" as well as the
  // date a day ahead are capped at 30000 ms. Values that are neither whole positive seconds nor a
  // future date fall back to the loop's own delay. The three accepted date forms name the same
  // moment and must give the same 10000 ms.
  std::vector<Case> cases = {
      {"get 503 503 200", "GET", false, {answer(503), answer(503), answer(200)}, 200, 3, {{200, 300}, {400, 600}}},
      {"get 503 x3", "GET", false, {answer(503), answer(503), answer(503)}, 503, 3, {{200, 300}, {400, 600}}},
      {"delete 500 then 204", "DELETE", false, {answer(500), answer(204)}, 204, 2, {{200, 300}}},
      {"get 404 not retried", "GET", false, {answer(404)}, 404, 1, {}},
      {"post 503 at once", "POST", false, {answer(503)}, 503, 1, {}},
      {"patch 429 at once", "PATCH", false, {answer(429)}, 429, 1, {}},
      {"post resolve failure", "POST", false, {fail(kResolve, false), answer(200)}, 200, 2, {{200, 300}}},
      {"post refused", "POST", false, {fail(kRefused, false), answer(200)}, 200, 2, {{200, 300}}},
      {"post reset after sending", "POST", false, {fail(kRecvError, true), answer(200)}, 0, 1, {}},
      {"post time-out after connecting", "POST", false, {fail(28, true), answer(200)}, 0, 1, {}},
      {"get reset retried", "GET", false, {fail(kRecvError, true), answer(200)}, 200, 2, {{200, 300}}},
      {"get failing x3",
       "GET",
       false,
       {fail(kRefused, false), fail(kRefused, false), fail(kRefused, false)},
       0,
       3,
       {{200, 300}, {400, 600}}},
      {"forced post 429 ra 2", "POST", true, {answer(429, "2"), answer(200)}, 200, 2, {{2000, 2000}}},
      {"forced post 429 ra 120", "POST", true, {answer(429, "120"), answer(200)}, 200, 2, {{30000, 30000}}},
      {"ra 0", "GET", false, {answer(503, "0"), answer(200)}, 200, 2, {{200, 300}}},
      {"ra -1", "GET", false, {answer(503, "-1"), answer(200)}, 200, 2, {{200, 300}}},
      {"ra 10.5", "GET", false, {answer(503, "10.5"), answer(200)}, 200, 2, {{200, 300}}},
      {"ra Sun", "GET", false, {answer(503, "Sun"), answer(200)}, 200, 2, {{200, 300}}},
      {"ra past date", "GET", false, {answer(503, "Mon, 02 Mar 2026 08:15:00 GMT"), answer(200)}, 200, 2, {{200, 300}}},
      {"ra imf date",
       "GET",
       false,
       {answer(503, "Mon, 02 Mar 2026 08:15:14 GMT"), answer(200)},
       200,
       2,
       {{10000, 10000}}},
      {"ra rfc850 date",
       "GET",
       false,
       {answer(503, "Monday, 02-Mar-26 08:15:14 GMT"), answer(200)},
       200,
       2,
       {{10000, 10000}}},
      {"ra asctime date",
       "GET",
       false,
       {answer(503, "Mon Mar  2 08:15:14 2026"), answer(200)},
       200,
       2,
       {{10000, 10000}}},
      {"ra far date",
       "GET",
       false,
       {answer(503, "Tue, 03 Mar 2026 08:15:14 GMT"), answer(200)},
       200,
       2,
       {{30000, 30000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedClient client(c.steps);
    Clock clock;
    // Counted apart from the client's sends, so a request built but never sent would show up as a
    // difference.
    int built = 0;
    // Encoded once and shared by the requests of a case, as RequestBuilder asks of its callers.
    auto bytes = std::make_shared<const std::string>("{\"a\":1}");
    RequestBuilder build = [&]() -> Result<HttpRequest> {
      ++built;
      HttpRequest r;
      r.method = c.method;
      r.url = "http://127.0.0.1:1/x";
      if (c.method != "GET" && c.method != "DELETE") r.SetSharedBody(bytes);
      return r;
    };
    std::vector<CallOption> opts{WithTiming(clock.timing())};
    if (c.force) opts.push_back(ForceIdempotent());
    auto got = Do(Context::Background(), client, build, opts);
    // These are the transport failures the loop gives up on, either at once for a POST that may
    // have been sent or after the third attempt.
    if (c.wantStatus == 0) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->status, c.wantStatus);
      EXPECT_EQ(got->body, "body " + std::to_string(c.wantStatus));  // the last answer, whole
    }
    EXPECT_EQ(built, c.wantCalls);
    EXPECT_EQ(client.bodies.size(), static_cast<std::size_t>(c.wantCalls));
    for (const auto& b : client.bodies) {
      if (c.method == "POST" || c.method == "PATCH") {
        EXPECT_EQ(b, *bytes);  // every attempt sends the body whole
      }
    }
    // The builder leaves the cap unset, so the value seen here must come from the loop.
    for (auto cap : client.errorCaps) EXPECT_EQ(cap, kMaxErrorBodyBytes);
    // This must stop the test on a mismatch, because the loop below indexes both vectors with one
    // counter.
    ASSERT_EQ(clock.waits.size(), c.waits.size());
    for (std::size_t i = 0; i < c.waits.size(); ++i) {
      EXPECT_GE(clock.waits[i].count(), c.waits[i].lo);
      EXPECT_LE(clock.waits[i].count(), c.waits[i].hi);
    }
  }
}

// Covers the ways a call ends between two attempts: a cancelled wait, a builder that fails and a
// real deadline. In the first two, the count of one send shows that the 200 still in the script
// was never reached.
TEST(GoogleHttp, CancelAndBuilderFailures) {
  {
    ScriptedClient client({answer(503), answer(200)});
    Clock clock;
    clock.cancelOnWait = true;
    auto got = Do(Context::Background(), client, [] { return Result<HttpRequest>(HttpRequest{}); },
                  {WithTiming(clock.timing())});
    ASSERT_FALSE(got);
    // The cancellation replaces the 503 that led to the wait.
    EXPECT_TRUE(got.error().Is(ErrCanceled));
    EXPECT_EQ(client.bodies.size(), 1u);
  }
  {
    ScriptedClient client({answer(503), answer(200)});
    Clock clock;
    int built = 0;
    auto got = Do(Context::Background(), client,
                  [&]() -> Result<HttpRequest> {
                    // The postfix increment lets the first build see 0 and succeed; the second
                    // sees 1 and fails, after the 503 has been received.
                    if (built++ == 1) return Error("encoding failed");
                    return HttpRequest{};
                  },
                  {WithTiming(clock.timing())});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "encoding failed");
    EXPECT_EQ(client.bodies.size(), 1u);
  }
  {
    // The real sleep races the context.
    ScriptedClient client({answer(503), answer(200)});
    // 20 ms is far below the shortest first wait of 200 ms, so the deadline passes during the
    // sleep.
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), milliseconds(20));
    // No WithTiming here, so the defaults of Timing::Real are in use.
    auto got = Do(ctx, client, [] { return Result<HttpRequest>(HttpRequest{}); });
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(ErrDeadlineExceeded));
  }
}

// Takes three kinds of body through RetryTransport: a stream that can be read once, a shared body
// that can be replayed, and a plain string. The recorded bodies show whether a second send
// happened and whether it was complete.
TEST(GoogleHttp, RetryTransportReplaysOnlyWhatItCan) {
  Clock clock;
  {
    // The later answers should stay unused; a retry would show as a second recorded body.
    auto base = std::make_shared<ScriptedClient>(std::vector<Step>{answer(503), answer(503), answer(200)});
    RetryTransport t(base, false, clock.timing());
    HttpRequest once;
    once.method = "GET";
    // Gives one byte and then zero for the end. No replayBody is set, so even this GET must go out
    // only once.
    once.bodyReader = [n = 0](char* buf, std::size_t) mutable -> Result<std::size_t> {
      if (n++) return std::size_t{0};
      buf[0] = 'x';
      return std::size_t{1};
    };
    auto got = t.Do(Context::Background(), once);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 503);
    EXPECT_EQ(base->bodies, std::vector<std::string>{"x"});
  }
  {
    auto base = std::make_shared<ScriptedClient>(std::vector<Step>{answer(503), answer(200)});
    RetryTransport t(base, false, clock.timing());
    HttpRequest replay;
    replay.method = "GET";
    replay.SetSharedBody(std::make_shared<const std::string>("form=1"));
    auto got = t.Do(Context::Background(), replay);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    // The second copy must be whole; reusing the drained reader would have sent an empty body.
    EXPECT_EQ(base->bodies, (std::vector<std::string>{"form=1", "form=1"}));
  }
  {
    auto base = std::make_shared<ScriptedClient>(std::vector<Step>{answer(503), answer(200)});
    RetryTransport post(base, false, clock.timing());
    HttpRequest r;
    r.method = "POST";
    // A string body has no reader to replay, so this request enters the loop and only its method
    // decides about a retry.
    r.body = "grant_type=refresh_token";
    EXPECT_EQ(post.Do(Context::Background(), r)->status, 503);
    auto base2 = std::make_shared<ScriptedClient>(std::vector<Step>{answer(503), answer(200)});
    // The same POST and the same script, with only the flag changed, now reach the 200.
    RetryTransport forced(base2, true, clock.timing());
    EXPECT_EQ(forced.Do(Context::Background(), r)->status, 200);
    EXPECT_EQ(base2->bodies, (std::vector<std::string>{r.body, r.body}));
  }
}

// Runs each answer through ClassifyAPIError and StatusError, which must agree: either both name
// the same kind, or there is no APIError and the generic status text comes out.
TEST(GoogleHttp, Classification) {
  struct Case {
    int status;
    std::string body;
    const Sentinel* kind;  // nullptr: not classified
  };
  // The order of the checks matters in several rows. A 401 stays a rejected sign-in even with a
  // quota reason in its body, and a 403 that names both a quota and a disabled API is left
  // unclassified. Reasons and the scope message are matched without regard to case. An empty body,
  // an HTML page and an "error" that is a string give no reasons, so those 403s become
  // ErrNoAccess.
  std::vector<Case> cases = {
      {401, "", &ErrSignInRejected},
      {401, R"({"error":{"errors":[{"reason":"rateLimitExceeded"}]}})", &ErrSignInRejected},
      {403, R"({"error":{"errors":[{"reason":"userRateLimitExceeded"},{"reason":"accessNotConfigured"}]}})", nullptr},
      {403, R"({"error":{"message":"x","details":[{"reason":"RATE_LIMIT_EXCEEDED"}]}})", nullptr},
      {403, R"({"error":{"errors":[{"reason":"DailyLimitExceeded"}]}})", nullptr},
      {403, R"({"error":{"details":[{"reason":"SERVICE_DISABLED"}]}})", &ErrAPIDisabled},
      {403, R"({"error":{"errors":[{"reason":"accessNotConfigured"}]}})", &ErrAPIDisabled},
      {403, R"({"error":{"details":[{"reason":"access_token_scope_insufficient"}]}})", &ErrScopeMissing},
      {403, R"({"error":{"message":"Request had INSUFFICIENT Authentication Scopes."}})", &ErrScopeMissing},
      {403, R"({"error":{"errors":[{"reason":"forbidden"}],"message":"The caller does not have permission"}})",
       &ErrNoAccess},
      {403, "", &ErrNoAccess},
      {403, "<html>Forbidden</html>", &ErrNoAccess},
      {403, R"({"error":"access_denied"})", &ErrNoAccess},
      {404, R"({"error":{"code":404}})", nullptr},
      {500, "", nullptr},
  };
  // Each kind is tried on every classified case, so an error that answered to two kinds would
  // fail.
  const Sentinel* all[] = {&ErrSignInRejected, &ErrScopeMissing, &ErrAPIDisabled, &ErrNoAccess};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    auto api = ClassifyAPIError("Docs", c.status, c.body);
    Error e = StatusError("Docs", c.status, c.body);
    if (!c.kind) {
      EXPECT_FALSE(api);
      // The bodies in the table are shorter than the quoting cap, so they appear whole; the
      // service label is in lower case here, unlike in the classified texts.
      EXPECT_EQ(e.Message(), "google docs API returned HTTP " + std::to_string(c.status) + ": " + c.body);
      // Callers can still read the status from an unclassified error through this detail.
      ASSERT_NE(e.As<platform::HttpStatus>(), nullptr);
      EXPECT_EQ(e.As<platform::HttpStatus>()->code, c.status);
      continue;
    }
    ASSERT_TRUE(api);
    EXPECT_EQ(api->Service, "Docs");
    EXPECT_EQ(api->Status, c.status);
    EXPECT_EQ(e.Message(), api->Error());
    for (const Sentinel* s : all) {
      // Both the detail and the Error that carries it must match the expected kind and no other.
      EXPECT_EQ(api->Is(*s), s == c.kind);
      EXPECT_EQ(e.Is(*s), s == c.kind);
    }
  }
}

// Fixes the exact wording for both readers, one case for each kind, then checks what UserFacing
// keeps and what it drops.
TEST(GoogleHttp, TextsAndUserFacing) {
  struct Case {
    int status;
    std::string body, error, user;
  };
  std::vector<Case> cases = {
      {403, R"({"error":{"details":[{"reason":"ACCESS_TOKEN_SCOPE_INSUFFICIENT"}]}})",
       "Google Drive access has not been granted to the connected account. This cannot succeed until the user "
       "reconnects their Google account in Settings; do not retry.",
       "Google Drive access hasn't been granted yet. Reconnect your Google account in Settings to turn it on."},
      {403, R"({"error":{"details":[{"reason":"SERVICE_DISABLED"}]}})",
       "Google Drive is not enabled for this app, which is a configuration problem that reconnecting does not fix. "
       "Tell the user this feature is unavailable; do not retry.",
       "Google Drive isn't available in this version of the app."},
      {401, "",
       "Google rejected the saved sign-in while using Drive. The user needs to reconnect their Google account in "
       "Settings; do not retry.",
       "Your Google sign-in has expired. Reconnect your Google account in Settings to use Drive."},
      {403, "",
       "The connected Google account is not allowed to use this item in Drive (for example it is not shared with "
       "that account). Tell the user; do not retry.",
       "Your Google account can't open this item in Drive."},
  };
  for (const auto& c : cases) {
    auto api = ClassifyAPIError("Drive", c.status, c.body);
    ASSERT_TRUE(api);
    EXPECT_EQ(api->Error(), c.error);
    EXPECT_EQ(api->UserMessage(), c.user);
  }

  // The extra layer puts the APIError further down the chain, where UserFacing must still find it.
  Error wrapped = StatusError("Sheets", 403, "").Wrap("google sheets");
  Error user = UserFacing(wrapped);
  EXPECT_EQ(user.Message(), "Your Google account can't open this item in Sheets.");
  EXPECT_FALSE(user.Cause());
  EXPECT_FALSE(user.Is(ErrNoAccess));  // the chain ends at the user's text
  Error other = Error("google sheets: network down");
  // An error without an APIError must come back as itself, with its identity intact and not just
  // its text.
  EXPECT_TRUE(UserFacing(other).Is(other));
  EXPECT_EQ(UserFacing(other).Message(), other.Message());
}

// Shows that the cut at the cap leaves valid UTF-8 and adds nothing, such as an ellipsis, after
// the quoted part.
TEST(GoogleHttp, GenericTextQuotesACappedBody) {
  // 4094 ASCII bytes and then a three-byte character across the cap.
  std::string body = std::string(4094, 'a') + "\xE2\x82\xAC" + std::string(10000, 'b');
  Error e = StatusError("Drive", 500, body);
  std::string prefix = "google drive API returned HTTP 500: ";
  ASSERT_EQ(e.Message().rfind(prefix, 0), 0u);
  // Two bytes of the character would still fit under the cap of 4096, but they go with the rest of
  // it.
  EXPECT_EQ(e.Message().substr(prefix.size()), std::string(4094, 'a'));
  EXPECT_TRUE(base::ValidUTF8(e.Message()));
  // A body below the cap is quoted unchanged.
  EXPECT_EQ(StatusError("Drive", 404, "{}").Message(), "google drive API returned HTTP 404: {}");
}

// Sends through the platform's HTTP client to the fake server in three stages: a retried GET, a
// POST that must not be repeated, and a refusal passed on to StatusError. The request counts add
// up over the stages, so their order matters.
TEST(GoogleHttp, OverTheWireToTheFake) {
  fake_google::FakeGoogle fake;
  ASSERT_TRUE(fake.Start());
  std::string auth = "Bearer " + fake.GrantToken();
  auto client = platform::NewHttpClient();
  Clock clock;
  // Sets no method and relies on the request's default; the retries expected below need it to be
  // an idempotent one.
  auto get = [&]() -> Result<HttpRequest> {
    HttpRequest r;
    r.url = fake.BaseURL() + "/drive/v3/files";
    r.headers = {{"Authorization", auth}};
    return r;
  };
  fake_google::Rule busy;
  busy.path = "/drive/v3/files";
  // The rule covers the first two requests; the third gets the fake's normal 200.
  busy.times = 2;
  busy.status = 503;
  // Three MiB against a cap of one, so the loop has to go on after a body that was only partly
  // read.
  busy.body = std::string(3 << 20, 'x');  // drained only to the cap, its connection dropped
  busy.headers = {{"Retry-After", "1"}};
  fake.Script(busy);
  auto got = Do(Context::Background(), *client, get, {WithTiming(clock.timing())});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(fake.Requests().size(), 3u);
  // Both waits are the server's one second exactly; the loop's own delays would have been 200 to
  // 300 ms and 400 to 600 ms.
  EXPECT_EQ(clock.waits, (std::vector<milliseconds>{milliseconds(1000), milliseconds(1000)}));

  // A POST whose connection drops after the request left is not sent again.
  auto drop = fake_google::RuleFromJson({{"method", "POST"}, {"path", "/drive/v3/files"}, {"drop", "after"}});
  ASSERT_TRUE(drop);
  fake.Script(*drop);
  auto post = Do(Context::Background(), *client,
                 [&]() -> Result<HttpRequest> {
                   // Starts from the same URL and authorization header as the GET, so only the
                   // method and the body differ.
                   HttpRequest r = *get();
                   r.method = "POST";
                   r.headers.emplace_back("Content-Type", "application/json");
                   r.SetSharedBody(std::make_shared<const std::string>(R"({"name":"once"})"));
                   return r;
                 },
                 {WithTiming(clock.timing())});
  EXPECT_FALSE(post);
  // Three from the first stage and one POST; a repeat would make it five.
  EXPECT_EQ(fake.Requests().size(), 4u);
  // The fake holds no file either, so the POST left nothing behind.
  EXPECT_TRUE(fake.State()["files"].empty());

  // The 403 of a disabled API comes back as a response; StatusError explains it.
  fake_google::Rule disabled;
  disabled.path = "/drive/v3/files";
  disabled.status = 403;
  disabled.body = R"({"error":{"code":403,"details":[{"reason":"SERVICE_DISABLED"}]}})";
  fake.Script(disabled);
  // A 403 is not a status the loop retries, and it arrives as a successful Result because Do does
  // not judge statuses.
  auto refused = Do(Context::Background(), *client, get, {WithTiming(clock.timing())});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_TRUE(StatusError("Drive", refused->status, refused->body).Is(ErrAPIDisabled));
}

namespace zz::googlehttp {
namespace {

// Drives ForEachPage and ForEveryPage with the same scripted tokens. Both must stop after the same
// number of pages; they differ in the result, since ForEveryPage returns the caller's error when
// the listing was cut short and ForEachPage succeeds regardless.
TEST(GoogleHttp, PageLoopsEndOnAnEmptyTokenAndGuardAgainstEndlessPeers) {
  struct Case {
    std::vector<std::string> tokens;  // the next token after each page; then "t<n>" forever
    int maxPages;
    int pages;
    bool whole;  // ForEveryPage succeeds
  };
  // An empty token ends a listing, and does so even on the last page allowed, as the case with a
  // limit of 3 shows. In "a", "b", "a" the third page repeats a token already given, so the loop
  // stops there without coming near the limit of 1000. With no scripted tokens each page yields a
  // new one, and only the limit ends the loop. With "a", "b", "c" and a limit of 3, a token is
  // left over, so the listing counts as incomplete.
  const std::vector<Case> cases = {
      {{"a", "b", ""}, 1000, 3, true}, {{"a", "b", "a"}, 1000, 3, false}, {{}, 1000, 1000, false},
      {{"a", "b", ""}, 3, 3, true},    {{"a", "b", "c"}, 3, 3, false},
  };
  for (const auto& c : cases) {
    for (bool every : {false, true}) {
      int pages = 0;
      auto fetch = [&](const std::string&) -> Result<std::string> {
        ++pages;
        // pages has already been incremented, so the first fetch takes tokens[0].
        if (static_cast<std::size_t>(pages) <= c.tokens.size()) return c.tokens[pages - 1];
        return "t" + std::to_string(pages);
      };
      Result<> r =
          every ? ForEveryPage(fetch, Error("listing did not end"), c.maxPages) : ForEachPage(fetch, c.maxPages);
      EXPECT_EQ(pages, c.pages) << every;
      // With every false the left side is true, so ForEachPage must succeed in each case.
      EXPECT_EQ(r.has_value(), !every || c.whole) << every << " " << c.pages;
      if (!r) {
        EXPECT_EQ(r.error().Message(), "listing did not end");
      }
    }
  }
  int calls = 0;
  // Appending "x" makes each token new and not empty, so only the failure of the second fetch can
  // stop the loop.
  auto failing = ForEveryPage(
      [&](const std::string& token) -> Result<std::string> {
        if (++calls == 2) return Error("page two broke");
        return token + "x";
      },
      Error("endless"));
  // The error of the fetch comes through unchanged and is not replaced by the one for endless
  // listings.
  EXPECT_EQ(failing.error().Message(), "page two broke");
}

TEST(GoogleHttp, DriveQueryValuesEscapeBackslashesThenQuotes) {
  // The row with a backslash followed by a quote shows why both are escaped: the two characters
  // become four, a doubled backslash and then an escaped quote. Escaping the quote alone would
  // give two backslashes and a bare quote, which would end the quoted term early.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"plain", "plain"}, {"O'Brien", R"(O\'Brien)"}, {R"(a\b)", R"(a\\b)"}, {R"(\')", R"(\\\')"}, {"", ""}}) {
    EXPECT_EQ(escapeDriveQueryValue(in), out) << in;
  }
}

}  // namespace
}  // namespace zz::googlehttp
