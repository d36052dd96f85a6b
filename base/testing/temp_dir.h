#pragma once
// The one temporary-folder helper of the tests.

#include <filesystem>
#include <string_view>

namespace zz::base::testing {

namespace fs = std::filesystem;

// A fresh folder (mode 0700) under the system's temporary folder, removed
// with everything in it when the object goes. Its path is canonical, so it
// compares equal to the paths the code under test resolves.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "zz-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rest) const { return path_ / rest; }

 private:
  fs::path path_;
};

}  // namespace zz::base::testing
