#pragma once
// The "google-drive" module of the "google" cluster: the Drive client around
// the sign-in service, provided under "google-drive.Service".

#include <memory>
#include <string>

#include "internal/googleauth/module.h"
#include "internal/googledrive/service.h"

namespace zz::googledrive {

inline constexpr const char* kModuleName = "google-drive";

// "google-drive.Service".
const zividiv::Key<std::shared_ptr<Service>>& ServiceKey();

class Module final : public googleauth::ClientModule<Service> {
 public:
  // baseURL: the Drive API root; uploadBaseURL: the Drive upload root
  // (googlehttp::Endpoints::Drive and ::DriveUpload).
  Module(std::string baseURL, std::string uploadBaseURL)
      : ClientModule(
            kModuleName, ServiceKey(),
            [base = std::move(baseURL), upload = std::move(uploadBaseURL)](std::shared_ptr<googleauth::Service> auth) {
              return std::make_shared<Service>(std::move(auth), base, upload);
            }) {}
};

}  // namespace zz::googledrive
