#include "internal/dashboard/errors.h"

#include <string>

namespace zz::dashboard {

Error invalidWidget(std::string_view message) {
  return Error(ErrInvalidWidget).WrapAs(std::string(ErrInvalidWidget.text) + ": " + std::string(message));
}

}  // namespace zz::dashboard
