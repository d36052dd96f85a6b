/*
 * Registers encryption, migration and office application operations on the app registry alone.
 */
#include "internal/app/googleapp/feature.h"

namespace zz::app {

void GoogleAppFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  encryption_.bind(app);
  migration_.bind(app);
  apps_.bind(app);
}

}  // namespace zz::app
