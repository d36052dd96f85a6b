/*
 * Builds the Slides service key on the first call and returns that same object afterwards.
 */
#include "internal/googleslides/module.h"

namespace zz::googleslides {

const zividiv::Key<std::shared_ptr<Service>>& ServiceKey() {
  static const auto kKey = zividiv::NewKey<std::shared_ptr<Service>>(std::string(kModuleName) + ".Service");
  return kKey;
}

}  // namespace zz::googleslides
