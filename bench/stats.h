#pragma once
// Small helpers the benchmarks share.

#include <algorithm>
#include <vector>

namespace zz::bench {

// The p-quantile (0..1) of the samples, nearest rank.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace zz::bench
