#pragma once
// The "google-slides" module of the "google" cluster: the Slides client
// around the sign-in service, provided under "google-slides.Service".

#include <memory>
#include <string>

#include "internal/googleauth/module.h"
#include "internal/googleslides/googleslides.h"

namespace zz::googleslides {

inline constexpr const char* kModuleName = "google-slides";

// "google-slides.Service".
const zividiv::Key<std::shared_ptr<Service>>& ServiceKey();

class Module final : public googleauth::ClientModule<Service> {
 public:
  // baseURL: the Slides API root (googlehttp::Endpoints::Slides).
  explicit Module(std::string baseURL)
      : ClientModule(kModuleName, ServiceKey(),
                     [baseURL = std::move(baseURL)](std::shared_ptr<googleauth::Service> auth) {
                       return std::make_shared<Service>(std::move(auth), baseURL);
                     }) {}
};

}  // namespace zz::googleslides
