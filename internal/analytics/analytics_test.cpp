/*
 * Runs the analytics service against a local HTTP server that records its requests, and checks the
 * state file, the rules for sending and the parameter filter. Each fixture test gets its own
 * directory and collector, and an option supplies credentials and endpoint, so the environment
 * does not decide the outcome. The log folder is set up once before the first test, because one
 * test reads app.log to show that the secret is not in it.
 */
#include "internal/analytics/analytics.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "base/testing/temp_dir.h"
#include "internal/applog/applog.h"

namespace fs = std::filesystem;
using namespace zz::analytics;

namespace {

// A missing file gives an empty string and no failure, so it only shows in the comparison that
// follows.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

constexpr const char* kSecret = "s3cr3t-api-value";

// A loopback collector answering with a chosen status and recording requests.
struct Collector {
  httplib::Server srv;
  int port = 0;
  int status = 204;
  std::vector<std::pair<std::string, std::string>> got;  // query string, body
  std::mutex mu;
  std::thread th;
  Collector() {
    srv.Post("/mp/collect", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on a server thread. It records the request before the answer goes out, so
      // the entry is there once Track has returned.
      std::lock_guard<std::mutex> lk(mu);
      std::string q;
      for (auto& [k, v] : req.params) q += k + "=" + v + ";";
      // The target is the raw path and query, which lets a test compare the order and encoding of
      // the keys.
      got.emplace_back(req.target, req.body);
      res.status = status;
    });
    // The system picks a free port, and binding here makes it known before listening starts.
    port = srv.bind_to_any_port("127.0.0.1");
    // The wait after this line keeps a test from connecting, and the destructor from calling stop,
    // before the server runs.
    th = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Collector() {
    srv.stop();
    // Destroying a thread that is still joinable would end the program; stop makes the listening
    // call return so that the join can finish.
    th.join();
  }
};

// The process logger picks its folder once, so every test shares one.
struct LogHome : ::testing::Environment {
  static inline std::optional<zz::base::testing::TempDir> dir;
  void SetUp() override {
    dir.emplace("analytics-log");
    // Has to come before the Process() call, which settles the folder for the rest of the run.
    setenv("XDG_CONFIG_HOME", dir->path().c_str(), 1);
    zz::applog::Process();
  }
  void TearDown() override { dir.reset(); }
};
// GoogleTest takes ownership of the environment, so nothing deletes it here.
const auto* const kLogHome = ::testing::AddGlobalTestEnvironment(new LogHome);

struct Fixture : ::testing::Test {
  zz::base::testing::TempDir tmp{"analytics-test"};
  // Initialised from tmp, so it has to be declared after it.
  fs::path dir = tmp.path();
  Collector col;
  std::shared_ptr<Service> service(std::string mid = "G-TEST", std::string secret = kSecret) {
    return Service::NewService(
        dir / "cfg", {[&, mid, secret](Service& s) {
          s.setCredentials(mid, secret);
          // The endpoint already holds an old api_secret and an unrelated x, so a test can see the
          // one replaced and the other kept.
          s.setCollectURL("http://127.0.0.1:" + std::to_string(col.port) + "/mp/collect?api_secret=old&x=1");
        }});
  }
};

}  // namespace

TEST_F(Fixture, OptInOutAndTheStateFile) {
  auto s = service();
  EXPECT_FALSE(s->GetStatus().enabled);
  EXPECT_TRUE(s->GetStatus().configured);
  auto on = s->SetEnabled(true);
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->enabled);
  auto first = zz::ParseJson(slurp(dir / "cfg" / "analytics.json"));
  ASSERT_TRUE(first);
  std::string id1 = (*first)["clientId"];
  // A UUID is 36 characters in groups of 8-4-4-4-12. Index 14 is the version digit and index 19
  // the variant, which is 8, 9, a or b.
  EXPECT_EQ(id1.size(), 36u);
  EXPECT_EQ(id1[14], '4');
  EXPECT_NE(std::string("89ab").find(id1[19]), std::string::npos);

  ASSERT_TRUE(s->SetEnabled(false));
  auto off = slurp(dir / "cfg" / "analytics.json");
  // Comparing the whole text proves that the client id is gone after the opt-out.
  EXPECT_EQ(off, "{\n  \"enabled\": false\n}");
  ASSERT_TRUE(s->SetEnabled(true));
  auto again = zz::ParseJson(slurp(dir / "cfg" / "analytics.json"));
  EXPECT_NE((*again)["clientId"].get<std::string>(), id1);

  // A damaged file reads as off, and the next opt-in replaces it.
  std::ofstream(dir / "cfg" / "analytics.json") << "{not json";
  EXPECT_FALSE(s->GetStatus().enabled);
  ASSERT_TRUE(s->SetEnabled(true));
  EXPECT_TRUE(s->GetStatus().enabled);
}

TEST_F(Fixture, TrackGatesAllowListAndAnswers) {
  auto ctx = zz::Context::Background();
  auto s = service();
  auto refused = s->Track(ctx, "page_view", {});
  ASSERT_FALSE(refused);  // refused even while off
  EXPECT_EQ(refused.error().Message(), "analytics event is not in the ADR 013 allowlist: \"page_view\"");
  auto offSend = s->Track(ctx, "welcome_tour_start", {});
  ASSERT_TRUE(offSend);
  EXPECT_FALSE(*offSend);
  EXPECT_TRUE(col.got.empty());

  ASSERT_TRUE(s->SetEnabled(true));
  // Only step_index survives, trimmed to "3": email is not an allowed name, and the surface value
  // holds a slash.
  auto sent = s->Track(ctx, "  welcome_tour_skip ", {{"step_index", " 3 "}, {"email", "a@b"}, {"surface", "a/b"}});
  ASSERT_TRUE(sent) << sent.error().Message();
  EXPECT_TRUE(*sent);
  ASSERT_EQ(col.got.size(), 1u);
  // The keys come out sorted, with the new secret in place of "old" and x untouched.
  EXPECT_EQ(col.got[0].first, "/mp/collect?api_secret=s3cr3t-api-value&measurement_id=G-TEST&x=1");
  auto body = zz::ParseJson(col.got[0].second);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["events"][0]["name"], "welcome_tour_skip");
  EXPECT_EQ((*body)["events"][0]["params"], zz::Json({{"step_index", "3"}}));

  ASSERT_TRUE(s->Track(ctx, "welcome_tour_complete", {{"provider", ""}}));
  auto noParams = zz::ParseJson(col.got[1].second);
  // The blank provider was the only parameter, so the key is absent and not an empty object.
  EXPECT_FALSE((*noParams)["events"][0].contains("params"));

  col.status = 400;
  auto bad = s->Track(ctx, "welcome_tour_complete", {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "analytics endpoint returned HTTP 400");

  // An unreachable collector: the error and the log never carry the secret.
  auto dead = Service::NewService(dir / "cfg", {[](Service& sv) {
                                    sv.setCredentials("G-TEST", kSecret);
                                    sv.setCollectURL("http://127.0.0.1:1/mp/collect");
                                  }});
  // This service shares the state file and so finds analytics switched on; while off, Track would
  // return false without trying to connect.
  auto down = dead->Track(ctx, "welcome_tour_complete", {});
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().Message(), "send analytics event: network request failed");
  auto log = slurp(LogHome::dir->path() / "zariva-zedizedu" / "app.log");
  EXPECT_NE(log.find("analytics measurement protocol non-2xx status\" event=welcome_tour_complete status=400"),
            std::string::npos);
  EXPECT_NE(log.find("analytics measurement protocol request failed"), std::string::npos);
  // The two searches above show that the log was really read; an empty text would pass this check
  // as well.
  EXPECT_EQ(log.find(kSecret), std::string::npos);

  auto unconfigured = service("G-TEST", "");
  EXPECT_TRUE(unconfigured->GetStatus().enabled);
  EXPECT_FALSE(unconfigured->GetStatus().configured);
  // The shared state file says enabled, but the empty secret makes Track answer false without an
  // error.
  EXPECT_FALSE(*unconfigured->Track(ctx, "welcome_tour_complete", {}));
}

TEST(Sanitize, ParamTable) {
  struct Case {
    Params in;
    std::optional<Params> want;
  };
  // The limit lies between 48 and 49 bytes. Values are trimmed before the check but keys are not,
  // so " provider" is an unknown name.
  std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{"provider", std::string(48, 'a')}}, Params{{"provider", std::string(48, 'a')}}},
      {{{"provider", std::string(49, 'a')}}, std::nullopt},
      {{{"provider", "   "}}, std::nullopt},
      {{{"provider", "x?y"}, {"surface", "back\\slash"}}, std::nullopt},
      {{{" provider", "keys are exact"}}, std::nullopt},
      {{{"other", "v"}, {"surface", " settings "}}, Params{{"surface", "settings"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeParams(c.in), c.want);
}
