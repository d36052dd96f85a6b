#pragma once
// Files of the backup tests: read one whole, or put one (with its folders).
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zz::backup::testing {

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void put(const std::filesystem::path& p, const std::string& text = "x") {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace zz::backup::testing
