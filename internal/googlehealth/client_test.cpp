/*
 * Drives the Health client over HTTP against a fake Google on a loopback address, and calls the
 * value, sleep and date helpers directly. In the fixture tests, seeded data or scripted replies
 * set what the fake answers, a fetch or a revocation runs, and then the result and the requests
 * the fake recorded are compared. The fixture's clients share one bearer object, so a fresh
 * sign-in after a reset also reaches clients built earlier. Local dates depend on the process-wide
 * TZ variable, which the fixture sets to UTC and the zone-change test switches and puts back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "internal/googlehealth/googlehealth.h"
#include "internal/googlehttp/endpoints.h"
#include "tests/fake_google/fake_google.h"

namespace zz::googlehealth {
namespace {

using date::days;
using date::sys_days;
using namespace date::literals;

// Sends every request with a bearer token the fake accepts; after calls
// requests, runs onAfter (a test's way to end the context mid-fetch).
class Bearer final : public platform::HttpClient {
 public:
  explicit Bearer(std::string token) : token(std::move(token)) {}
  Result<platform::HttpResponse> Do(const Context& ctx, const platform::HttpRequest& req) override {
    // The header goes onto a copy: the request is const, and sending the same one again must not
    // pile up Authorization headers.
    platform::HttpRequest r = req;
    r.headers.emplace_back("Authorization", "Bearer " + token);
    auto res = base_->Do(ctx, r);
    // Runs once the reply is in, so the caller gets a complete response together with an ended
    // context. The && counts calls only while onAfter is set, so requests made before a test
    // installs it do not use up afterCalls.
    if (onAfter && ++calls_ == afterCalls) onAfter();
    return res;
  }
  // Read on each request, which lets the fixture swap in a new token under a client that already
  // exists.
  std::string token;
  std::function<void()> onAfter;
  int afterCalls = 1;

 private:
  std::shared_ptr<platform::HttpClient> base_ = platform::NewHttpClient();
  int calls_ = 0;
};

// Real timing except for the sleep, which returns at once with the state of the context. Retries
// then cost no time, yet a cancelled context still ends the loop at its next wait.
googlehttp::Timing noWaits() {
  auto t = googlehttp::Timing::Real();
  t.sleep = [](const Context& ctx, std::chrono::milliseconds) { return ctx.Check(); };
  return t;
}

// FetchDays takes instants and reduces them to local dates; midday stays well inside the intended
// date.
SysTime noon(sys_days d) { return SysTime(d) + std::chrono::hours(12); }

// Cuts year, month and day from fixed positions of a YYYY-MM-DD string. It does not check that the
// day exists, which lets a case below pass in 30 February; text that is not numeric makes
// std::stoi throw.
Json civilStart(std::string_view date) {
  int y = std::stoi(std::string(date.substr(0, 4))), m = std::stoi(std::string(date.substr(5, 2))),
      d = std::stoi(std::string(date.substr(8, 2)));
  return {{"date", {{"year", y}, {"month", m}, {"day", d}}}};
}

Json point(std::string_view date, const char* key, Json value) {
  return {{"civilStartTime", civilStart(date)}, {key, std::move(value)}};
}

// Without civilEnd the interval has only its two timestamps, so the wake date has to come from
// endTime. The civil end has the same shape as a civil start, hence the shared helper.
Json session(std::string start, std::string end, Json stages, std::optional<std::string> civilEnd = std::nullopt) {
  Json interval{{"startTime", start}, {"endTime", end}};
  if (civilEnd) interval["civilEndTime"] = civilStart(*civilEnd);
  return {{"interval", interval}, {"stages", std::move(stages)}};
}

Json stage(std::string start, std::string end, const char* type) {
  return {{"startTime", start}, {"endTime", end}, {"type", type}};
}

class HealthClientTest : public ::testing::Test {
 protected:
  // The zone is set first because day boundaries are taken in local time, and tzset makes the C
  // library pick up the change. The server must be running before client() asks for its address.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    ASSERT_TRUE(fake_.Start());
    bearer_ = std::make_shared<Bearer>(fake_.GrantToken());
  }
  Client client() {
    ClientOptions o;
    // The extra slash makes each fetch through this client depend on trailing slashes being cut
    // off; the scripted paths hold single slashes.
    o.baseURL = googlehttp::Endpoints::Loopback(fake_.BaseURL())->Health + "/";
    o.timing = noWaits();
    return Client(bearer_, o);
  }
  // Empties the fake (its tokens too) and signs in again.
  void reset() {
    // The order matters: a token granted before the reset would be wiped with the others, and the
    // next request would be refused.
    fake_.Reset();
    bearer_->token = fake_.GrantToken();
  }
  // Matches a substring of the path, so callers put slashes around a type name to keep it from
  // matching inside a longer one. The result keeps the order in which the fake lists its requests.
  std::vector<Json> requests(std::string_view pathPart) {
    std::vector<Json> out;
    for (const auto& r : fake_.Requests()) {
      if (r["path"].get<std::string>().find(pathPart) != std::string::npos) out.push_back(r);
    }
    return out;
  }
  // Scripted replies take precedence over seeded data: a later test gets a 404 for steps although
  // steps points are seeded. times is how many requests the rule answers.
  void script(std::string path, int status, std::string body, int times = 1) {
    fake_google::Rule r;
    r.path = std::move(path);
    r.status = status;
    r.body = std::move(body);
    r.times = times;
    fake_.Script(r);
  }

  fake_google::FakeGoogle fake_;
  std::shared_ptr<Bearer> bearer_;
};

TEST_F(HealthClientTest, RangesAreCutIntoWindowsAndBodiesKeepTheirKeyOrder) {
  auto c = client();
  ASSERT_TRUE(c.FetchDays(Context::Background(), noon(2024_y / 3 / 1), noon(2024_y / 3 / 7), noon(2024_y / 3 / 7)));
  int rollupCalls = 0;
  for (const auto& type : rollupTypes()) {
    auto got = requests("/dataTypes/" + std::string(type.dataType) + "/");
    ASSERT_EQ(got.size(), 1u) << type.dataType;
    EXPECT_EQ(got[0]["method"], "POST");
    EXPECT_EQ(got[0]["headers"]["content-type"], "application/json");
    // Compared as text, not as JSON values, so a change in key order fails too. The end date is
    // exclusive: a range up to 7 March is sent as ending on 8 March.
    EXPECT_EQ(DumpJson(got[0]["body"]),
              R"({"range":{"start":{"date":{"year":2024,"month":3,"day":1}},"end":{"date":{"year":2024,"month":3,)"
              R"("day":8}}},"windowSizeDays":1,"pageSize":14})");
    ++rollupCalls;
  }
  // Pins the size of the table, since the loop above would pass just as well over a shortened or
  // empty one.
  EXPECT_EQ(rollupCalls, 7);
  auto sleep = requests("/dataTypes/sleep/dataPoints");
  ASSERT_EQ(sleep.size(), 1u);
  EXPECT_EQ(DumpJson(sleep[0]["query"]),
            R"({"filter":"sleep.interval.civil_end_time >= \"2024-03-01\" AND sleep.interval.civil_end_time < )"
            R"(\"2024-03-08\"","pageSize":"25"})");

  // Clears the recorded requests, so that the steps calls of the fetch above are not counted among
  // the windows below.
  reset();
  // Thirty days at 14 a window make 14 + 14 + 2. Each window's exclusive end is the next one's
  // start, so no day is missed or asked for twice, and the last ends on 31 March, the day after
  // the range.
  ASSERT_TRUE(c.rollups(Context::Background(), "steps", 2024_y / 3 / 1, 2024_y / 3 / 30));
  std::vector<std::pair<std::string, std::string>> windows;
  for (const auto& r : requests("/steps/")) {
    auto d = [&](const char* end) {
      const Json& x = r["body"]["range"][end]["date"];
      return fmt::format("{}-{}", x["month"].get<int>(), x["day"].get<int>());
    };
    windows.emplace_back(d("start"), d("end"));
  }
  EXPECT_EQ(windows,
            (std::vector<std::pair<std::string, std::string>>{{"3-1", "3-15"}, {"3-15", "3-29"}, {"3-29", "3-31"}}));
}

TEST_F(HealthClientTest, PagesFollowTokensUpToTheirCaps) {
  // 20 points for a week at 14 a page: two pages, the second with the token.
  Json steps = Json::array();
  // Seven days cannot fill more than one page with a point each, so points 7 to 19 all fall on 7
  // March. Points sharing a date must all come back, as rollups does not merge them.
  for (int i = 0; i < 20; ++i) {
    steps.push_back(point(i < 7 ? fmt::format("2024-03-0{}", i + 1) : "2024-03-07", "steps",
                          {{"countSum", std::to_string(1000 + i)}}));
  }
  ASSERT_TRUE(fake_.Seed({{"healthRollups", {{"steps", steps}}}}));
  auto c = client();
  auto got = c.rollups(Context::Background(), "steps", 2024_y / 3 / 1, 2024_y / 3 / 7);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->size(), 20u);
  auto sent = requests("/steps/");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0]["body"].contains("pageToken"));
  EXPECT_EQ(sent[1]["body"]["pageToken"], "page-14");

  // A peer that never stops handing out tokens: 15 pages a window, 20 sleep
  // pages, neither an error; the sleep cap is logged.
  reset();
  // The count of 1000 is far above both caps, so the client's own limit is what stops the paging,
  // not the end of the script.
  script("/v4/users/me/dataTypes/steps/dataPoints:dailyRollUp", 200,
         R"({"rollupDataPoints":[],"nextPageToken":"again"})", 1000);
  script("/v4/users/me/dataTypes/sleep/dataPoints", 200, R"({"dataPoints":[],"nextPageToken":"again"})", 1000);
  EXPECT_TRUE(c.rollups(Context::Background(), "steps", 2024_y / 3 / 1, 2024_y / 3 / 20));
  // Twenty days make two windows, and the page cap applies to each separately: 2 x 15 = 30
  // requests.
  EXPECT_EQ(requests("/steps/").size(), 30u);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(c.sleepDays(Context::Background(), 2024_y / 3 / 1, 2024_y / 3 / 7));
  std::string log = ::testing::internal::GetCapturedStderr();
  auto sleepCalls = requests("/sleep/");
  ASSERT_EQ(sleepCalls.size(), 20u);
  EXPECT_EQ(sleepCalls[1]["query"]["pageToken"], "again");
  EXPECT_NE(log.find("google health: sleep list cut at the page cap"), std::string::npos) << log;
  EXPECT_NE(log.find("pages=20"), std::string::npos) << log;
}

TEST(HealthExtraction, RollupValues) {
  // Looks the type up in the table that the client itself uses. An unlisted name gives no value,
  // just as a point without data does, so a case must spell its type exactly as the table does.
  auto extract = [](const char* dataType, const Json& p) {
    for (const auto& t : rollupTypes()) {
      if (t.dataType == dataType) return t.extract(p);
    }
    return std::optional<double>();
  };
  // Minutes are passed as strings, as the replies carry them, so that a case can also hold one
  // that is not a number.
  auto levels = [](std::vector<std::pair<const char*, const char*>> ls) {
    Json a = Json::array();
    for (auto [level, mins] : ls) a.push_back({{"activityLevel", level}, {"activeMinutesSum", mins}});
    return Json{{"activeMinutes", {{"activeMinutesRollupByActivityLevel", a}}}};
  };
  struct Case {
    const char* name;
    const char* dataType;
    Json point;
    std::optional<double> want;
  };
  // Some expected values need working out. Of the mixed activity levels only 20 and 15 count: the
  // light and blank levels are left out and "n/a" adds nothing. A heart-rate end of 0 counts as
  // absent, so 55 and 0 give 55, not 27.5. The midpoint of 55.04 and 55.05 is 55.045, which
  // becomes 55.0 at one decimal. 72345 g is 72.345 kg, which becomes 72.35. No active minutes is a
  // real 0, while a weight of 0 is no value.
  const std::vector<Case> cases = {
      {"steps with blanks", "steps", {{"steps", {{"countSum", " 8123 "}}}}, 8123},
      {"steps not an integer", "steps", {{"steps", {{"countSum", "8123.5"}}}}, std::nullopt},
      {"no steps object", "steps", Json::object(), std::nullopt},
      {"kcal as given", "active-energy-burned", {{"activeEnergyBurned", {{"kcalSum", 412.25}}}}, 412.25},
      {"light and sedentary only", "active-minutes", levels({{"LIGHT", "40"}, {"sedentary", "600"}}), 0},
      {"active levels summed", "active-minutes",
       levels({{"moderately_active", "20"}, {"VERY", "15"}, {"FAIRLY_LIGHT", "9"}, {"", "5"}, {"X", "n/a"}}), 35},
      {"resting hr one end",
       "daily-resting-heart-rate",
       {{"restingHeartRatePersonalRange", {{"beatsPerMinuteMin", 55}, {"beatsPerMinuteMax", 0}}}},
       55},
      {"resting hr both ends",
       "daily-resting-heart-rate",
       {{"restingHeartRatePersonalRange", {{"beatsPerMinuteMin", 55}, {"beatsPerMinuteMax", 62}}}},
       58.5},
      {"resting hr rounded",
       "daily-resting-heart-rate",
       {{"restingHeartRatePersonalRange", {{"beatsPerMinuteMin", 55.04}, {"beatsPerMinuteMax", 55.05}}}},
       55},
      {"hrv high end only",
       "daily-heart-rate-variability",
       {{"heartRateVariabilityPersonalRange", {{"averageHeartRateVariabilityMillisecondsMax", 41.37}}}},
       41.37},
      {"hrv nothing",
       "daily-heart-rate-variability",
       {{"heartRateVariabilityPersonalRange", Json::object()}},
       std::nullopt},
      {"weight rounded half away", "weight", {{"weight", {{"weightGramsAvg", 72345}}}}, 72.35},
      {"weight zero", "weight", {{"weight", {{"weightGramsAvg", 0}}}}, std::nullopt},
      {"water", "hydration-log", {{"hydrationLog", {{"amountConsumed", {{"millilitersSum", 1750}}}}}}, 1750},
      {"water without amount", "hydration-log", {{"hydrationLog", Json::object()}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = extract(c.dataType, c.point);
    // Asserts rather than expects, because the dereference of want below is only valid when both
    // sides agree on having a value.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.want) << c.name;
    }
  }
}

TEST(HealthExtraction, SleepSessionsAndWakeDates) {
  // The interval runs 375 minutes, and that whole span is the time in bed. Sleep is deep 60 +
  // light 200 + REM 90 = 350; the 20 awake minutes get their own metric, and the 5 out of bed get
  // none. The type names mix upper and lower case on purpose of matching either.
  Json staged = session("2024-03-05T23:00:00Z", "2024-03-06T05:15:00Z",
                        {stage("2024-03-05T23:00:00Z", "2024-03-06T00:00:00Z", "DEEP"),
                         stage("2024-03-06T00:00:00Z", "2024-03-06T03:20:00Z", "light"),
                         stage("2024-03-06T03:20:00Z", "2024-03-06T04:50:00Z", "REM"),
                         stage("2024-03-06T04:50:00Z", "2024-03-06T05:10:00Z", "AWAKE"),
                         stage("2024-03-06T05:10:00Z", "2024-03-06T05:10:00Z", "DEEP"),  // empty: ignored
                         stage("2024-03-06T05:10:00Z", "2024-03-06T05:15:00Z", "OUT_OF_BED")},
                        "2024-03-06");
  auto [date, m] = sessionMetrics(staged);
  EXPECT_EQ(date, "2024-03-06");
  EXPECT_EQ(m, (Metrics{{"sleep_deep_min", 60},
                        {"sleep_light_min", 200},
                        {"sleep_rem_min", 90},
                        {"sleep_awake_min", 20},
                        {"sleep_in_bed_min", 375},
                        {"sleep_hours", 350}}));
  // With no stages to add up, the whole interval counts as sleep and no per-stage metric appears.
  staged["stages"] = Json::array();
  EXPECT_EQ(sessionMetrics(staged).second, (Metrics{{"sleep_in_bed_min", 375}, {"sleep_hours", 375}}));

  struct Case {
    const char* name;
    Json interval;
    std::string want;
  };
  // In the first case -28800s is eight hours back, so 06:30 UTC becomes 22:30 on the 5th. With an
  // unreadable offset the date is taken from the text: 01:30+05:00 stays on the 6th although it is
  // still the 5th in UTC. Half a second before midnight plus one hour lands on the 7th, so
  // fractions of a second must parse.
  const std::vector<Case> cases = {
      {"offset shifts UTC back a day",
       {{"endTime", "2024-03-06T06:30:00Z"}, {"endUtcOffset", "-28800s"}},
       "2024-03-05"},
      {"civil end wins",
       {{"endTime", "2024-03-06T06:30:00Z"}, {"civilEndTime", civilStart("2024-03-07")}},
       "2024-03-07"},
      {"invalid civil end falls back",
       {{"endTime", "2024-03-06T06:30:00Z"}, {"civilEndTime", civilStart("2024-02-30")}},
       "2024-03-06"},
      {"bad offset: the date as written",
       {{"endTime", "2024-03-06T01:30:00+05:00"}, {"endUtcOffset", "soon"}},
       "2024-03-06"},
      {"fractional end time", {{"endTime", "2024-03-06T23:59:59.5Z"}, {"endUtcOffset", "1h"}}, "2024-03-07"},
      {"no end time", {{"endUtcOffset", "0s"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wakeDate(Json{{"interval", c.interval}}), c.want) << c.name;
  EXPECT_TRUE(sessionMetrics(Json{{"interval", {{"endTime", "never"}}}}).second.empty());
  // 90 seconds are 1.5 minutes and round up to 2; 89.9 seconds stay just under the half and give
  // 1. A reversed pair gives 0, not a negative number.
  EXPECT_EQ(minutesBetween("2024-03-06T00:00:00Z", "2024-03-06T00:01:30Z"), 2);
  EXPECT_EQ(minutesBetween("2024-03-06T00:00:00Z", "2024-03-06T00:01:29.9Z"), 1);
  EXPECT_EQ(minutesBetween("2024-03-06T00:01:00Z", "2024-03-06T00:00:00Z"), 0);
}

TEST_F(HealthClientTest, FetchBuildsValidatedDaysAndSumsSessionsPerWakeDate) {
  // Each odd entry checks one filter: the February point lies outside the range asked for, the
  // 1200 kg weight fails validation without taking that day's steps with it, and the sleep entry
  // without a session is passed over.
  Json seed = {
      {"healthRollups",
       {{"steps",
         {point("2024-03-05", "steps", {{"countSum", "8123"}}), point("2024-03-06", "steps", {{"countSum", "900"}}),
          point("2024-02-20", "steps", {{"countSum", "1"}})}},
        {"weight",
         {point("2024-03-05", "weight", {{"weightGramsAvg", 1200000}}),  // 1200 kg: dropped
          point("2024-03-06", "weight", {{"weightGramsAvg", 72345}})}},
        {"daily-heart-rate-variability",
         {point("2024-03-06", "heartRateVariabilityPersonalRange",
                {{"averageHeartRateVariabilityMillisecondsMin", 30},
                 {"averageHeartRateVariabilityMillisecondsMax", 50}})}}}},
      {"healthSleep",
       {{{"sleep", session("2024-03-05T23:00:00Z", "2024-03-06T06:00:00Z", Json::array(), "2024-03-06")}},
        {{"sleep", session("2024-03-06T13:00:00Z", "2024-03-06T13:25:00Z", Json::array(), "2024-03-06")}},
        {{"other", true}}}},
  };
  ASSERT_TRUE(fake_.Seed(seed));
  auto stamp = noon(2024_y / 3 / 7);
  auto got = client().FetchDays(Context::Background(), noon(2024_y / 3 / 1), noon(2024_y / 3 / 7), stamp);
  ASSERT_TRUE(got) << got.error().Message();
  // Seven dates are asked for but only two have metrics; a date with none gets no record.
  ASSERT_EQ(got->size(), 2u);
  const auto& d5 = (*got)[0];
  EXPECT_EQ(d5.Date, "2024-03-05");
  EXPECT_EQ(d5.Source, "google_health");
  EXPECT_EQ(d5.Metrics, (Metrics{{"steps", 8123}}));
  // The method is set only along with an HRV value, which this day lacks. The next day has one,
  // the midpoint of 30 and 50.
  EXPECT_EQ(d5.HRVMethod, "");
  const auto& d6 = (*got)[1];
  EXPECT_EQ(d6.Date, "2024-03-06");
  // A night of 420 and a nap of 25 minutes: 445 minutes, rounded once.
  EXPECT_EQ(
      d6.Metrics,
      (Metrics{
          {"steps", 900}, {"weight_kg", 72.35}, {"hrv_ms", 40}, {"sleep_in_bed_min", 445}, {"sleep_hours", 7.42}}));
  EXPECT_EQ(d6.HRVMethod, "rmssd");
  EXPECT_EQ(d6.UpdatedAt, stamp);

  EXPECT_EQ(
      client().FetchDays(Context::Background(), noon(2024_y / 3 / 2), noon(2024_y / 3 / 1), stamp).error().Message(),
      "google health: range ends before it starts");
}

TEST_F(HealthClientTest, FailuresSkipOrEndTheFetch) {
  const auto from = noon(2024_y / 3 / 1), to = noon(2024_y / 3 / 7);
  ASSERT_TRUE(fake_.Seed({{"healthRollups", {{"steps", {point("2024-03-02", "steps", {{"countSum", "10"}})}}}}}));

  // No data for one type, the API switched off for another: the rest stays.
  script("/v4/users/me/dataTypes/hydration-log/dataPoints:dailyRollUp", 404, R"({"error":{"code":404}})");
  script("/v4/users/me/dataTypes/weight/dataPoints:dailyRollUp", 403,
         R"({"error":{"code":403,"message":"Google Health API has not been used","status":"PERMISSION_DENIED",)"
         R"("details":[{"reason":"SERVICE_DISABLED"}]}})");
  auto got = client().FetchDays(Context::Background(), from, to, to);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Metrics.at("steps"), 10);

  // Every call skipped: the first error.
  script("/v4/users/me/dataTypes/*", 404, "{}", 8);
  // Eight scripted replies cover one call for each of the seven roll-up types and one for sleep.
  // When nothing succeeds the result is an error and not an empty list, and it names steps because
  // that type is fetched first.
  got = client().FetchDays(Context::Background(), from, to, to);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrNoData));
  EXPECT_EQ(got.error().Message(), "google health steps: google health: no data of this type (HTTP 404)");

  // A rejected sign-in ends it at once.
  reset();
  // Scripted for all eight calls although one is expected, so a client that went on after the 401
  // would show up in the request count.
  script("/v4/users/me/dataTypes/*", 401, R"({"error":{"code":401}})", 8);
  got = client().FetchDays(Context::Background(), from, to, to);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(googlehttp::ErrSignInRejected));
  EXPECT_EQ(fake_.Requests().size(), 1u);

  // A server that keeps failing: three attempts, then the fetch fails; the
  // message quotes only the start of a huge body.
  reset();
  script("/v4/users/me/dataTypes/steps/dataPoints:dailyRollUp", 500, "boom", 2);
  // Answers the third and last attempt, whose body is the one quoted in the error; the two before
  // it say "boom".
  script("/v4/users/me/dataTypes/steps/dataPoints:dailyRollUp", 500, std::string(kMaxReplyBytes, 'x'));
  got = client().FetchDays(Context::Background(), from, to, to);
  ASSERT_FALSE(got);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(got.error().Message().rfind("google health steps: google health API returned HTTP 500: xxx", 0), 0u);
  // The 100 bytes leave room for the fixed wording around the quoted part of the body.
  EXPECT_LE(got.error().Message().size(), 100 + googlehttp::kMaxQuotedBodyBytes);
  // All three are attempts at steps, so no other type was asked for after the failure.
  EXPECT_EQ(fake_.Requests().size(), 3u);

  // An undecodable reply is no skip either.
  reset();
  script("/v4/users/me/dataTypes/steps/dataPoints:dailyRollUp", 200, "<html>");
  got = client().FetchDays(Context::Background(), from, to, to);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message().rfind("google health steps: unexpected response: ", 0), 0u) << got.error().Message();

  // The context ends while a skippable failure comes back: its own error.
  reset();
  script("/v4/users/me/dataTypes/steps/dataPoints:dailyRollUp", 404, "{}");
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Cancels right after the first reply. The 404 alone would be skipped and the next type fetched,
  // so the context has to be checked before the skip is decided.
  bearer_->onAfter = cancel;
  got = client().FetchDays(ctx, from, to, to);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(base::ErrCanceled)) << got.error().Message();
  EXPECT_EQ(fake_.Requests().size(), 1u);

  // No options are passed, so the base URL is Google's own, but without an HTTP client nothing is
  // sent.
  EXPECT_EQ(Client(nullptr).FetchDays(Context::Background(), from, to, to).error().Message(),
            "google health steps: not connected");
}

TEST_F(HealthClientTest, RevokeForgetsTheTokenAndTakesAnUnknownOneAsDone) {
  const std::string url = googlehttp::Endpoints::Loopback(fake_.BaseURL())->RevokeURL;
  auto http = platform::NewHttpClient();
  const std::string token = fake_.GrantToken();
  // The blanks around the token must be trimmed before sending; the body compared below holds the
  // bare token. A plain HTTP client is enough, as the token travels in the form body.
  ASSERT_TRUE(Revoke(Context::Background(), *http, " " + token + "\n", url));
  auto sent = requests("/revoke");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["headers"]["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(sent[0]["body"], "token=" + token);
  // Revoked already: the fake answers 400, which counts as done.
  EXPECT_TRUE(Revoke(Context::Background(), *http, token, url));
  EXPECT_TRUE(Revoke(Context::Background(), *http, "  \t", url));
  // The blank token sent nothing, so only the first two revocations were recorded.
  EXPECT_EQ(requests("/revoke").size(), 2u);
  script("/revoke", 500, "down");
  EXPECT_EQ(Revoke(Context::Background(), *http, token, url).error().Message(), "google revoke returned HTTP 500");
}

TEST(HealthDays, TheWalkYieldsEveryLocalDateOnceAcrossZoneChanges) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  for (auto [from, to, want] : {std::tuple{sys_days{2024_y / 3 / 9}, sys_days{2024_y / 3 / 11}, 3},
                                {sys_days{2024_y / 11 / 2}, sys_days{2024_y / 11 / 4}, 3}}) {
    MetricsByDate store;
    // The store reaches two days past each end, seven dates in all, so a walk that overshoots its
    // range would find metrics and yield extra records.
    for (sys_days d = from - days{2}; d <= to + days{2}; d += days{1}) {
      store[date::format("%F", d)] = {{"steps", 1}};
    }
    // Local midnight and late evening of the first and last days.
    std::tm a{}, b{};
    date::year_month_day fa{from}, tb{to};
    // std::tm counts years from 1900 and months from 0. An isdst of -1 leaves it to mktime to
    // decide whether daylight time applies on that date.
    a.tm_year = static_cast<int>(fa.year()) - 1900, a.tm_mon = static_cast<unsigned>(fa.month()) - 1;
    a.tm_mday = static_cast<int>(static_cast<unsigned>(fa.day())), a.tm_isdst = -1;
    // Copied before mktime runs on a, because mktime writes the resolved isdst back. In March that
    // would carry winter time over to the 11th and turn 23:00 into midnight of the 12th.
    b = a;
    b.tm_year = static_cast<int>(tb.year()) - 1900, b.tm_mon = static_cast<unsigned>(tb.month()) - 1;
    b.tm_mday = static_cast<int>(static_cast<unsigned>(tb.day())), b.tm_hour = 23;
    const auto first = dayStart(std::chrono::system_clock::from_time_t(std::mktime(&a)));
    // 23:00 on 11 March in New York is already 03:00 on the 12th in UTC, so the date has to be
    // taken in the local zone.
    const auto last = dayStart(std::chrono::system_clock::from_time_t(std::mktime(&b)));
    EXPECT_EQ(first, from);
    EXPECT_EQ(last, to);
    // The walk goes by calendar dates, not by 24-hour steps of an instant: 3 November has 25 hours
    // there, so midnight plus 24 hours is 23:00 on the same date, which would then come up twice.
    auto built = buildDays(store, first, last, SysTime{});
    std::vector<std::string> dates;
    for (const auto& d : built) dates.push_back(d.Date);
    std::vector<std::string> expected;
    for (sys_days d = from; d <= to; d += days{1}) expected.push_back(date::format("%F", d));
    EXPECT_EQ(dates, expected);
    EXPECT_EQ(static_cast<int>(dates.size()), want);
  }
  // The variable outlives this test and the plain tests have no SetUp to set it. The checks above
  // only expect and never assert, so a failed one still gets here.
  setenv("TZ", "UTC", 1);
  tzset();
}

}  // namespace
}  // namespace zz::googlehealth
