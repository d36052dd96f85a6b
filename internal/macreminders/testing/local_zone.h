#pragma once
// Tests: the machine's local time zone set for a scope (TZ, read again by
// the C library), then put back.

#include <time.h>

#include <optional>
#include <string>

#include "base/testing/scoped_env.h"

namespace zz::macreminders::testing {

class LocalZone {
 public:
  explicit LocalZone(const std::string& zone) : env_(std::in_place, "TZ", zone) { ::tzset(); }
  ~LocalZone() {
    env_.reset();
    ::tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<base::testing::ScopedEnv> env_;
};

}  // namespace zz::macreminders::testing
