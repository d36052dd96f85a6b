#pragma once
// The dashboard package's errors that callers test for by identity.

#include "base/error.h"

namespace zz::dashboard {

inline constexpr Sentinel ErrNotDashboard{"note is not a dashboard"};
// Wraps every widget validation message: "invalid widget: <message>".
inline constexpr Sentinel ErrInvalidWidget{"invalid widget"};
inline constexpr Sentinel ErrTooManyRows{"too many rows"};

// "invalid widget: <message>", wrapping ErrInvalidWidget.
Error invalidWidget(std::string_view message);

}  // namespace zz::dashboard
