#pragma once
// What tests see of the package layer beyond its interface.

#include <cstddef>

#include "internal/interchange/ooxml/package.h"

namespace zz::interchange::ooxml {

// The largest buffer one entry read held, and that read's limit.
struct OpenStats {
  std::size_t peakReadBuffer = 0;
  std::uint64_t limitOfPeak = 0;
  bool withinLimits = true;  // no read held more than its limit + 1 bytes
};

Result<Package> openWithStats(std::string_view data, const Caps& caps, OpenStats* stats);

}  // namespace zz::interchange::ooxml
