#pragma once
// Small helpers the benchmarks share.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// A line of /proc/self/status in MiB ("VmRSS", "VmHWM"), or 0.
inline double statusMiB(const char* key) {
  double v = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    const std::string want = std::string(key) + ":";
    while (std::fgets(line, sizeof line, f)) {
      if (want.compare(0, want.size(), line, want.size()) == 0) {
        v = std::strtod(line + want.size(), nullptr) / 1024;
        break;
      }
    }
    std::fclose(f);
  }
  return v;
}

// Starts the peak resident set (VmHWM) again from the current one.
inline void resetPeakRss() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// The process's I/O so far, from /proc/self/io: bytes passed to read and
// write calls (rchar, wchar) and bytes the storage layer was asked for
// (read_bytes, and write_bytes less cancelled_write_bytes: pages dirtied
// and not dropped before write-back).
struct IoBytes {
  double rchar = 0, wchar = 0, readBytes = 0, writeBytes = 0;
};

inline IoBytes ioNow() {
  IoBytes io;
  if (FILE* f = std::fopen("/proc/self/io", "r")) {
    char key[64];
    double v = 0, cancelled = 0;
    while (std::fscanf(f, "%63[^:]: %lf\n", key, &v) == 2) {
      const std::string k = key;
      if (k == "rchar") io.rchar = v;
      if (k == "wchar") io.wchar = v;
      if (k == "read_bytes") io.readBytes = v;
      if (k == "write_bytes") io.writeBytes = v;
      if (k == "cancelled_write_bytes") cancelled = v;
    }
    io.writeBytes -= cancelled;
    std::fclose(f);
  }
  return io;
}

}  // namespace zz::bench
