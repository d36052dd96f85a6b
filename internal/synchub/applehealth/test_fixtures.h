#pragma once
// The Apple Health fixtures, written by testdata/make_fixtures.py into a
// temporary folder once per test program.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace zz::synchub::applehealth::testing {

namespace fs = std::filesystem;

struct TempDir {
  fs::path root;
  TempDir() {
    char tmpl[] = "/tmp/applehealth-test-XXXXXX";
    root = fs::canonical(::mkdtemp(tmpl));
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Runs the fixture script into dir; the test fails when it cannot.
inline void makeFixtures(const fs::path& dir, bool bomb = false) {
  const std::string cmd = std::string("/usr/bin/python3 ") + ZZ_APPLEHEALTH_TESTDATA + "/make_fixtures.py '" +
                          dir.string() + "'" + (bomb ? " --bomb" : "");
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

inline const fs::path& fixtures() {
  static TempDir dir;
  static const bool made = [] {
    makeFixtures(dir.root);
    return true;
  }();
  (void)made;
  return dir.root;
}

}  // namespace zz::synchub::applehealth::testing
