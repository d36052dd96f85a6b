// The CloudKit sign-in in the application: its operations without the
// cluster, and with the cluster on the fake CloudKit (the sign-in page going
// to the host's URL opener, the account's Apple identity).
#include "internal/app/icloud/feature.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/testing/scoped_env.h"
#include "internal/icloud/testing/peers.h"
#include "internal/icloudauth/token_store.h"
#include "platform/dialogs.h"
#include "platform/url_opener.h"
#include "tests/fake_cloudkit/fake_cloudkit.h"

namespace zz::app {
namespace {

using base::testing::ScopedEnv;

Context bg() { return Context::Background(); }

// Two features lack the sign-in in different ways: the first is given a null service, the second a
// module list that cannot start. Both must give the same answers, so a caller need not tell the
// cases apart.
TEST(ICloudAuthOperations, WithoutTheSignInEachAnswersAsUnavailable) {
  Host host({std::make_shared<platform::ScriptedDialogs>(), nullptr, nullptr}, {});
  // A cluster whose one module needs a sign-in that is not there fails.
  struct Needy final : zividiv::Module {
    std::string Name() const override { return "icloud-clouddocs"; }
    std::vector<std::string> DependsOn() const override { return {"icloud-auth"}; }
    // Init succeeds, so the failure comes from the absent dependency named in DependsOn and not
    // from this module's own code.
    Result<> Init(const Context&, zividiv::Registry&) override { return {}; }
  };
  std::vector<std::unique_ptr<ICloudFeature>> features;
  features.push_back(std::make_unique<ICloudFeature>(host, std::shared_ptr<icloud::Service>()));
  features.push_back(std::make_unique<ICloudFeature>(host, ICloudFeature::Modules{std::make_shared<Needy>()}));
  for (const auto& feature : features) {
    feature->Start(bg());
    EXPECT_FALSE(feature->ICloudAuthConfigured());
    EXPECT_FALSE(feature->ICloudAuthStatus());
    EXPECT_FALSE(feature->Connected());
    const std::string unavailable = "iCloud CloudKit integration is unavailable in this session";
    EXPECT_EQ(feature->ICloudAuthConnect(bg()).error().Message(), unavailable);
    EXPECT_EQ(feature->ICloudAuthDisconnect().error().Message(), unavailable);
    EXPECT_EQ(feature->ICloudAuthCurrentUser(bg()).error().Message(), unavailable);
    EXPECT_EQ(feature->IdentityToken(bg()).error().Message(), unavailable);
    EXPECT_EQ(feature->Disconnect(bg()).error().Message(), unavailable);
    feature->Stop(bg());
  }
}

TEST(ICloudAuthOperations, SignInThroughTheHostsOpenerIsTheAccountsAppleIdentity) {
  fake_cloudkit::FakeCloudKit fake;
  ASSERT_TRUE(fake.Start());
  // The same port goes into the fake's seed and into the cloudkit_callback peer below; with
  // different numbers the redirect would miss the host.
  const int callback = icloud::testing::freePort();
  ASSERT_TRUE(fake.Seed({{"callbackPort", callback}, {"user", {{"userRecordName", "_ada"}}}}));
  ScopedEnv container("ICLOUD_CLOUDKIT_CONTAINER", "iCloud.com.example.notes");
  ScopedEnv token("ICLOUD_CLOUDKIT_API_TOKEN", fake_cloudkit::kDefaultAPIToken);
  ScopedEnv environment("ICLOUD_CLOUDKIT_ENVIRONMENT", std::nullopt);

  // The test keeps its own references because the platform is moved into the host; it later reads
  // the opened URLs and the stored secrets through them.
  auto urls = std::make_shared<platform::RecordingUrlOpener>();
  auto secrets = std::make_shared<platform::MemorySecretStore>();
  AppPlatform p{std::make_shared<platform::ScriptedDialogs>(), urls, nullptr};
  p.secrets = secrets;
  ASSERT_TRUE(p.peers.add("cloudkit", fake.BaseURL()));
  ASSERT_TRUE(p.peers.add("cloudkit_callback", "http://127.0.0.1:" + std::to_string(callback)));
  Host host(std::move(p), {});
  ICloudFeature feature(host, ICloudFeature::cloudKitModules(host, {}));
  feature.Start(bg());
  ASSERT_TRUE(feature.ICloudAuthConfigured());
  EXPECT_FALSE(feature.Connected());

  // The browser: the page the host was asked to open, followed back to the
  // callback.
  std::thread browser([&] {
    // Waits at most 200 x 20 ms, about 4 seconds, for the sign-in URL. A failed ASSERT after it
    // leaves only this lambda, not the test.
    for (int i = 0; i < 200 && urls->Opened().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(urls->Opened().size(), 1u);
    platform::HttpRequest r;
    r.url = urls->Opened()[0];
    // One redirect is enough: from the sign-in page to the callback.
    r.maxRedirects = 1;
    auto page = platform::NewHttpClient()->Do(bg(), r);
    ASSERT_TRUE(page) << page.error().Message();
    EXPECT_EQ(page->status, 200);
  });
  // Runs while the other thread plays the browser, since the sign-in needs its page followed to
  // finish.
  auto connected = feature.ICloudAuthConnect(bg());
  // Joined before the ASSERT below: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the process.
  browser.join();
  ASSERT_TRUE(connected) << connected.error().Message();
  EXPECT_TRUE(urls->Opened()[0].starts_with(fake.BaseURL() + "/signin"));
  EXPECT_TRUE(feature.Connected());
  EXPECT_EQ(feature.ICloudAuthCurrentUser(bg())->RecordName, "_ada");
  auto stored = secrets->Read(icloudauth::kKeyringService, icloudauth::kKeyringAccount);
  ASSERT_TRUE(stored);
  // Looks for the token inside the stored text, so the test does not depend on the rest of that
  // entry's format.
  EXPECT_NE(stored->find(feature.IdentityToken(bg()).value()), std::string::npos);

  EXPECT_TRUE(feature.Disconnect(bg()));
  EXPECT_FALSE(feature.ICloudAuthStatus());
  // Disconnecting must also remove the saved secret, not just clear the status.
  EXPECT_TRUE(secrets->Entries().empty());
  feature.Stop(bg());
}

}  // namespace
}  // namespace zz::app
