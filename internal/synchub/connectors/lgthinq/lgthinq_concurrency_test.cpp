// A poll while the country changes: the country is read under its lock, so
// ThreadSanitizer (make test-tsan) sees no race. An in-memory credential
// store keeps this test out of the keyring's session.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/synchub/appliances/testing/cloud_fixture.h"
#include "internal/synchub/connectors/lgthinq/lgthinq.h"

namespace zz::synchub::connectors::lgthinq {
namespace {

TEST(LGThinQConcurrency, APollAndSetCountryAtOnce) {
  appliances::testing::FakeCloud cloud;
  cloud.Seed({{"lgthinq",
               {{"token", "lg-token-1"},
                {"devices", Json::array({{{"deviceId", "d1"}, {"alias", "A"}}, {{"deviceId", "d2"}, {"alias", "B"}}})},
                {"states", {{"d1", {{"cycleCount", 30}}}, {"d2", Json::object()}}}}}});
  auto secrets = std::make_shared<platform::MemorySecretStore>();
  Service svc{std::make_shared<KeyringCredentialStore>(secrets), cloud.Client(), "https://api-aic.lgthinq.com"};
  ASSERT_TRUE(svc.Connect(Context::Background(), "lg-token-1"));

  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int i = 0; !done.load(); ++i) {
      ASSERT_TRUE(svc.SetCountry(i % 2 ? "de" : "kr"));
      ASSERT_TRUE(svc.Connect(Context::Background(), "lg-token-1"));
    }
  });
  for (int i = 0; i < 5; ++i) {
    auto r = svc.PollConsumableAlerts(Context::Background());
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->size(), 1u);
  }
  done = true;
  setter.join();
  const std::string c = svc.Country();
  EXPECT_TRUE(c == "DE" || c == "KR") << c;
}

}  // namespace
}  // namespace zz::synchub::connectors::lgthinq
