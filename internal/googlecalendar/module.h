#pragma once
// The "google-calendar" module of the "google" cluster: the Calendar client
// around the sign-in service, provided under "google-calendar.Service".

#include <memory>
#include <string>

#include "internal/googleauth/module.h"
#include "internal/googlecalendar/googlecalendar.h"

namespace zz::googlecalendar {

inline constexpr const char* kModuleName = "google-calendar";

// "google-calendar.Service".
const zividiv::Key<std::shared_ptr<Service>>& ServiceKey();

class Module final : public googleauth::ClientModule<Service> {
 public:
  // baseURL: the Calendar API root (googlehttp::Endpoints::Calendar).
  explicit Module(std::string baseURL)
      : ClientModule(kModuleName, ServiceKey(),
                     [baseURL = std::move(baseURL)](std::shared_ptr<googleauth::Service> auth) {
                       return std::make_shared<Service>(std::move(auth), baseURL);
                     }) {}
};

}  // namespace zz::googlecalendar
