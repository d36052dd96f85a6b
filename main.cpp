// Process entry: hands the embedded UI and the icon to the application.
#include "internal/applog/applog.h"
#include "internal/version/version.h"

int main() {
  zz::applog::Info("starting", "version", zz::version::Get());
  return 0;
}
