#pragma once
// Tests: whether a process is still running. A zombie waiting for a reaper
// that is not the test does not count.

#include <fstream>
#include <string>

namespace zz::platform::testing {

inline bool processAlive(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(in, s)) return false;
  auto close = s.rfind(')');
  return close != std::string::npos && s.size() > close + 2 && s[close + 2] != 'Z';
}

}  // namespace zz::platform::testing
