#pragma once
// The "google-people" module of the "google" cluster: the contacts client
// around the sign-in service, provided under "google-people.Service".

#include <memory>
#include <string>

#include "internal/googleauth/module.h"
#include "internal/googlepeople/googlepeople.h"

namespace zz::googlepeople {

inline constexpr const char* kModuleName = "google-people";

// "google-people.Service".
const zividiv::Key<std::shared_ptr<Service>>& ServiceKey();

class Module final : public googleauth::ClientModule<Service> {
 public:
  // baseURL: the People API root (googlehttp::Endpoints::People); log as
  // for Service.
  explicit Module(std::string baseURL, std::shared_ptr<applog::Logger> log = nullptr)
      : ClientModule(kModuleName, ServiceKey(),
                     [baseURL = std::move(baseURL), log = std::move(log)](std::shared_ptr<googleauth::Service> auth) {
                       return std::make_shared<Service>(std::move(auth), baseURL, log);
                     }) {}
};

}  // namespace zz::googlepeople
