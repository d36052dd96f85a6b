#pragma once
// Small helpers the benchmarks share.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace zz::bench {

// The p-quantile (0..1) of the samples, nearest rank.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The first number a command prints (a peer's own timing), or -1.
inline double firstNumberOf(const std::string& command) {
  double v = -1;
  if (FILE* p = popen(command.c_str(), "r")) {
    if (fscanf(p, "%lf", &v) != 1) v = -1;
    pclose(p);
  }
  return v;
}

}  // namespace zz::bench
