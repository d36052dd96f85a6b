#pragma once
// The "google-sheets" module of the "google" cluster: the Sheets client
// around the sign-in service, provided under "google-sheets.Service".

#include <memory>
#include <string>

#include "internal/googleauth/module.h"
#include "internal/googlesheets/googlesheets.h"

namespace zz::googlesheets {

inline constexpr const char* kModuleName = "google-sheets";

// "google-sheets.Service".
const zividiv::Key<std::shared_ptr<Service>>& ServiceKey();

class Module final : public googleauth::ClientModule<Service> {
 public:
  // baseURL: the Sheets API root (googlehttp::Endpoints::Sheets).
  explicit Module(std::string baseURL)
      : ClientModule(kModuleName, ServiceKey(),
                     [baseURL = std::move(baseURL)](std::shared_ptr<googleauth::Service> auth) {
                       return std::make_shared<Service>(std::move(auth), baseURL);
                     }) {}
};

}  // namespace zz::googlesheets
