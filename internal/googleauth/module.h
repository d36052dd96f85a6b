#pragma once
// The "google-auth" module of the "google" cluster: builds the process's one
// sign-in Service (the client from the environment, the token in the OS
// credential store under the default entry, consent in the system browser)
// and provides it under "google-auth.Service" for every other Google module.
// Init touches neither the network nor the credential store.

#include <memory>
#include <string>
#include <vector>

#include "internal/googleauth/googleauth.h"
#include "platform/secret_store.h"
#include "platform/url_opener.h"
#include "zividiv/registry.h"
#include "zividiv/services.h"

namespace zz::googleauth {

inline constexpr const char* kModuleName = "google-auth";

// "google-auth.Service".
const zividiv::Key<std::shared_ptr<Service>>& ServiceKey();

class Module final : public zividiv::Module {
 public:
  // options.endpoints say where the sign-in goes (Google's own in a release).
  Module(std::shared_ptr<platform::SecretStore> secrets, std::shared_ptr<platform::UrlOpener> browser,
         ServiceOptions options = {});

  std::string Name() const override { return kModuleName; }
  std::vector<std::string> DependsOn() const override { return {}; }
  Result<> Init(const Context& ctx, zividiv::Registry& registry) override;

  // The service Init built; null before.
  std::shared_ptr<googleauth::Service> service() const { return service_; }

 private:
  std::shared_ptr<platform::SecretStore> secrets_;
  std::shared_ptr<platform::UrlOpener> browser_;
  ServiceOptions options_;
  std::shared_ptr<googleauth::Service> service_;
};

}  // namespace zz::googleauth
