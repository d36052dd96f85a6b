#pragma once
// The "icloud-clouddrive" module of the "icloud-cloudkit" cluster: the folders
// service over the CloudKit sign-in, provided under "icloud-clouddrive.Service".

#include <memory>

#include "internal/icloudauth/module.h"
#include "internal/icloudclouddrive/service.h"

namespace zz::icloudclouddrive {

inline constexpr const char* kModuleName = "icloud-clouddrive";

// "icloud-clouddrive.Service".
const zividiv::Key<std::shared_ptr<Service>>& ServiceKey();

using Module = icloudauth::ClientModule<Service>;
std::shared_ptr<Module> NewModule();

}  // namespace zz::icloudclouddrive
