// zz-dashboard-schema: prints the widget schema as the JSON document the
// user interface's widget editor keeps as its copy of the catalogue.
//   zz-dashboard-schema > frontend/src/lib/dashboard/widgetSchema.json

#include <iostream>

#include "internal/dashboard/schema.h"

int main() {
  std::cout << zz::dashboard::SchemaDocument().dump(2) << "\n";
  return 0;
}
