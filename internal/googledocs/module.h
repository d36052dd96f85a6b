#pragma once
// The "google-docs" module of the "google" cluster: the Docs client around
// the sign-in service, provided under "google-docs.Service".

#include <memory>
#include <string>

#include "internal/googleauth/module.h"
#include "internal/googledocs/service.h"

namespace zz::googledocs {

inline constexpr const char* kModuleName = "google-docs";

// "google-docs.Service".
const zividiv::Key<std::shared_ptr<Service>>& ServiceKey();

class Module final : public googleauth::ClientModule<Service> {
 public:
  // docsBaseURL: the Docs API root; driveBaseURL: the Drive API root
  // (googlehttp::Endpoints::Docs and ::Drive).
  Module(std::string docsBaseURL, std::string driveBaseURL)
      : ClientModule(kModuleName, ServiceKey(),
                     [docs = std::move(docsBaseURL),
                      drive = std::move(driveBaseURL)](std::shared_ptr<googleauth::Service> auth) {
                       return std::make_shared<Service>(std::move(auth), docs, drive);
                     }) {}
};

}  // namespace zz::googledocs
