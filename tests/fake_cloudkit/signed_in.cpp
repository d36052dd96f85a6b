/*
 * Builds an iCloud auth service that is already signed in to a given fake, by storing a token the
 * fake has just issued.
 */
#include "tests/fake_cloudkit/signed_in.h"

#include <string_view>

#include "internal/icloudauth/token_store.h"
#include "platform/secret_store.h"

namespace zz::fake_cloudkit {

namespace {

// Opening a page does nothing, so no sign-in can complete through it.
struct NoBrowser final : icloudauth::BrowserLauncher {
  void OpenURL(const Context&, const std::string&) override {}
};

}  // namespace

std::shared_ptr<icloudauth::Service> signedInService(FakeCloudKit& fake) {
  auto store = std::make_shared<icloudauth::KeyringTokenStore>(std::make_shared<platform::MemorySecretStore>());
  (void)store->Save({fake.IssueToken(), 0, 0});
  icloudauth::ServiceOptions o;
  // Holds the port, so the fake must have been started first.
  o.endpoint = fake.BaseURL();
  // Settings come from here, not the process's environment.
  o.env = [](const char* n) -> std::string {
    if (std::string_view(n) == "ICLOUD_CLOUDKIT_CONTAINER") return kTestContainer;
    if (std::string_view(n) == "ICLOUD_CLOUDKIT_API_TOKEN") return kDefaultAPIToken;
    return "";
  };
  return icloudauth::Service::NewServiceFromEnv(store, std::make_shared<NoBrowser>(), o);
}

}  // namespace zz::fake_cloudkit
