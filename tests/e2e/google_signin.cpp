// zedizedu-google-signin --google-base http://127.0.0.1:PORT: signs in to
// the fake Google server as the application would, playing the consenting
// browser itself, and leaves the token in the session's credential store
// (the screenshot tool runs it under with-keyring before the window starts,
// so the window starts signed in). Test builds only; exit 0 on success.
#include <cstdio>
#include <cstring>

#include "internal/googleauth/googleauth.h"
#include "platform/http_client.h"
#include "platform/secret_store.h"

namespace {

using namespace zz;

// Follows the consent page's redirect to the sign-in's loopback callback.
class ConsentingBrowser final : public googleauth::BrowserLauncher {
 public:
  void OpenURL(const Context& ctx, const std::string& url) override {
    auto client = platform::NewHttpClient();
    platform::HttpRequest consent;
    consent.url = url;
    consent.maxRedirects = 0;
    auto page = client->Do(ctx, consent);
    if (!page || page->status != 302) return;
    platform::HttpRequest callback;
    callback.url = page->Header("Location");
    (void)client->Do(ctx, callback);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--google-base") != 0) {
    std::fprintf(stderr, "usage: zedizedu-google-signin --google-base http://127.0.0.1:PORT\n");
    return 2;
  }
  auto endpoints = googlehttp::Endpoints::Loopback(argv[2]);
  if (!endpoints) {
    std::fprintf(stderr, "zedizedu-google-signin: %s\n", endpoints.error().Message().c_str());
    return 2;
  }
  googleauth::ServiceOptions options;
  options.endpoints = *endpoints;
  auto svc =
      googleauth::NewServiceFromEnv(std::make_shared<googleauth::KeyringTokenStore>(platform::NewSecretServiceStore()),
                                    std::make_shared<ConsentingBrowser>(), options);
  if (auto ok = svc->Connect(Context::Background()); !ok) {
    std::fprintf(stderr, "zedizedu-google-signin: %s\n", ok.error().Message().c_str());
    return 1;
  }
  return 0;
}
