#pragma once
// The "google-tasks" module of the "google" cluster: the Tasks client
// around the sign-in service, provided under "google-tasks.Service".

#include <memory>
#include <string>

#include "internal/googleauth/module.h"
#include "internal/googletasks/googletasks.h"

namespace zz::googletasks {

inline constexpr const char* kModuleName = "google-tasks";

// "google-tasks.Service".
const zividiv::Key<std::shared_ptr<Service>>& ServiceKey();

class Module final : public googleauth::ClientModule<Service> {
 public:
  // baseURL: the Tasks API root (googlehttp::Endpoints::Tasks).
  explicit Module(std::string baseURL)
      : ClientModule(kModuleName, ServiceKey(),
                     [baseURL = std::move(baseURL)](std::shared_ptr<googleauth::Service> auth) {
                       return std::make_shared<Service>(std::move(auth), baseURL);
                     }) {}
};

}  // namespace zz::googletasks
