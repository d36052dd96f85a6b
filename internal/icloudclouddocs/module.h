#pragma once
// The "icloud-clouddocs" module of the "icloud-cloudkit" cluster: the documents
// service over the CloudKit sign-in, provided under "icloud-clouddocs.Service".

#include <memory>

#include "internal/icloudauth/module.h"
#include "internal/icloudclouddocs/service.h"

namespace zz::icloudclouddocs {

inline constexpr const char* kModuleName = "icloud-clouddocs";

// "icloud-clouddocs.Service".
const zividiv::Key<std::shared_ptr<Service>>& ServiceKey();

using Module = icloudauth::ClientModule<Service>;
std::shared_ptr<Module> NewModule();

}  // namespace zz::icloudclouddocs
