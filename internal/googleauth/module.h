#pragma once
// The "google-auth" module of the "google" cluster: builds the process's one
// sign-in Service (the client from the environment, the token in the OS
// credential store under the default entry, consent in the system browser)
// and provides it under "google-auth.Service" for every other Google module.
// Init touches neither the network nor the credential store.

#include <functional>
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

// A client module of the cluster (Tasks, Calendar, People, ...): it depends
// on "google-auth" alone, and its Init gives the sign-in service to `make`
// and provides the client it makes under `key`.
template <class Client>
class ClientModule : public zividiv::Module {
 public:
  using Make = std::function<std::shared_ptr<Client>(std::shared_ptr<Service> auth)>;
  ClientModule(std::string name, const zividiv::Key<std::shared_ptr<Client>>& key, Make make)
      : name_(std::move(name)), key_(key), make_(std::move(make)) {}

  std::string Name() const override { return name_; }
  std::vector<std::string> DependsOn() const override { return {kModuleName}; }
  Result<> Init(const Context&, zividiv::Registry& registry) override {
    auto auth = TRY(zividiv::Resolve(registry, ServiceKey()));
    service_ = make_(auth);
    return zividiv::Provide(registry, key_, service_);
  }

  // The client Init made; null before.
  std::shared_ptr<Client> service() const { return service_; }

 private:
  std::string name_;
  zividiv::Key<std::shared_ptr<Client>> key_;
  Make make_;
  std::shared_ptr<Client> service_;
};

}  // namespace zz::googleauth
