/*
 * Builds the Sheets service's key on the first call and returns it afterwards.
 */
#include "internal/googlesheets/module.h"

namespace zz::googlesheets {

const zividiv::Key<std::shared_ptr<Service>>& ServiceKey() {
  static const auto kKey = zividiv::NewKey<std::shared_ptr<Service>>(std::string(kModuleName) + ".Service");
  return kKey;
}

}  // namespace zz::googlesheets
