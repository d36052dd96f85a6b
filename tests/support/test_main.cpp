// The main of every test executable: before any test runs, HOME and the XDG
// folders point into a fresh temporary folder, so no test (and no logger
// built on first use) ever touches the real home folder. Tests that need
// their own folders still set the variables themselves.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>

#include "base/testing/temp_dir.h"

int main(int argc, char** argv) {
  zz::base::testing::TempDir home("zz-test-home");
  const std::string r = home.path().string();
  setenv("HOME", r.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (r + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (r + "/.local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (r + "/.cache").c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
