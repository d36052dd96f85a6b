#pragma once
// Helpers shared by the settings tests: a temporary folder, file reading and
// modes, and a temporary HOME for code that finds its own folders.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "base/testing/temp_dir.h"

namespace zz::vault::testutil {

namespace fs = std::filesystem;

using TempDir = base::testing::TempDir;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline unsigned modeOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Points HOME and XDG_CONFIG_HOME into a temporary folder for the lifetime
// of the object and puts the old values back afterwards.
class ScopedHome {
 public:
  ScopedHome() : home_(saved("HOME")), config_(saved("XDG_CONFIG_HOME")) {
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / ".config").c_str(), 1);
  }
  ~ScopedHome() {
    restore("HOME", home_);
    restore("XDG_CONFIG_HOME", config_);
  }
  const fs::path& root() const { return dir_.path(); }
  fs::path appConfigDir() const { return dir_.path() / ".config" / "zariva-zedizedu"; }

 private:
  static std::optional<std::string> saved(const char* name) {
    const char* v = ::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name, v->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  TempDir dir_;
  std::optional<std::string> home_;
  std::optional<std::string> config_;
};

}  // namespace zz::vault::testutil
