#pragma once
// The Apple Health fixtures, written by testdata/make_fixtures.py into a
// temporary folder once per test program.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"

namespace zz::synchub::applehealth::testing {

namespace fs = std::filesystem;

// Runs the fixture script into dir; the test fails when it cannot.
inline void makeFixtures(const fs::path& dir, bool bomb = false) {
  const std::string cmd = std::string("/usr/bin/python3 ") + ZZ_APPLEHEALTH_TESTDATA + "/make_fixtures.py '" +
                          dir.string() + "'" + (bomb ? " --bomb" : "");
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

inline const fs::path& fixtures() {
  static base::testing::TempDir dir("zz-applehealth");
  static const bool made = [] {
    makeFixtures(dir.path());
    return true;
  }();
  (void)made;
  return dir.path();
}

}  // namespace zz::synchub::applehealth::testing
