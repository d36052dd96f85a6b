#pragma once
// The "google-meet" module of the "google" cluster: the Meet transcript
// client around the sign-in service, provided under "google-meet.Service".

#include <memory>
#include <string>

#include "internal/googleauth/module.h"
#include "internal/googlemeet/googlemeet.h"

namespace zz::googlemeet {

inline constexpr const char* kModuleName = "google-meet";

// "google-meet.Service".
const zividiv::Key<std::shared_ptr<Service>>& ServiceKey();

class Module final : public googleauth::ClientModule<Service> {
 public:
  // baseURL: the Meet API root (googlehttp::Endpoints::Meet).
  explicit Module(std::string baseURL, std::shared_ptr<applog::Logger> log = nullptr)
      : ClientModule(kModuleName, ServiceKey(),
                     [baseURL = std::move(baseURL), log = std::move(log)](std::shared_ptr<googleauth::Service> auth) {
                       return std::make_shared<Service>(std::move(auth), baseURL, log);
                     }) {}
};

}  // namespace zz::googlemeet
