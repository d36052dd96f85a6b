#pragma once
// The "icloud-auth" module of the "icloud-cloudkit" cluster: builds the
// process's one CloudKit sign-in Service (the token in the OS credential
// store, the sign-in page in the browser) and provides it under
// "icloud-auth.Service" for the documents and folders modules. Init touches
// neither the network nor the credential store.

#include <memory>
#include <string>
#include <vector>

#include "internal/icloudauth/service.h"
#include "platform/secret_store.h"
#include "zividiv/registry.h"
#include "zividiv/services.h"

namespace zz::icloudauth {

inline constexpr const char* kModuleName = "icloud-auth";

// "icloud-auth.Service".
const zividiv::Key<std::shared_ptr<Service>>& ServiceKey();

class Module final : public zividiv::Module {
 public:
  // launcher opens the sign-in page; options say where CloudKit and the
  // callback are (CloudKit's own and 53127 in a release).
  Module(std::shared_ptr<platform::SecretStore> secrets, std::shared_ptr<BrowserLauncher> launcher,
         ServiceOptions options = {});

  std::string Name() const override { return kModuleName; }
  std::vector<std::string> DependsOn() const override { return {}; }
  Result<> Init(const Context& ctx, zividiv::Registry& registry) override;

  // The service Init built; null before.
  std::shared_ptr<icloudauth::Service> Service() const { return service_; }

 private:
  std::shared_ptr<platform::SecretStore> secrets_;
  std::shared_ptr<BrowserLauncher> launcher_;
  ServiceOptions options_;
  std::shared_ptr<icloudauth::Service> service_;
};

}  // namespace zz::icloudauth
