/*
 * Builds the folders service's registry key once, on first use, and gives that same key to
 * NewModule and to callers of ServiceKey.
 */
#include "internal/icloudclouddrive/module.h"

namespace zz::icloudclouddrive {

const zividiv::Key<std::shared_ptr<Service>>& ServiceKey() {
  static const auto kKey = zividiv::NewKey<std::shared_ptr<icloudclouddrive::Service>>("icloud-clouddrive.Service");
  return kKey;
}

std::shared_ptr<Module> NewModule() { return std::make_shared<Module>(kModuleName, ServiceKey()); }

}  // namespace zz::icloudclouddrive
