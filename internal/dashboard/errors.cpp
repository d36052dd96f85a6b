/*
 * Builds widget validation errors that callers can match against ErrInvalidWidget.
 */
#include "internal/dashboard/errors.h"

#include <string>

namespace zz::dashboard {

Error invalidWidget(std::string_view message) { return Error::Because(ErrInvalidWidget, std::string(message)); }

}  // namespace zz::dashboard
