/*
 * Puts a fake xdg-open first in PATH, opens a URL through the system opener, and checks that the
 * background process it started survives and that the URL arrived intact.
 */
#include "platform/url_opener.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/testing/temp_dir.h"

using namespace std::chrono_literals;

namespace {
bool alive(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(in, s)) return false;
  // The command name in parentheses may itself contain ')', so the last one is sought; the state
  // letter follows after a space.
  auto close = s.rfind(')');
  return close != std::string::npos && s.size() > close + 2 && s[close + 2] != 'Z';
}
}  // namespace

// An opener that starts its handler in the background and returns at once:
// the handler keeps running.
TEST(SystemUrlOpener, TheHandlerOutlivesTheOpener) {
  zz::base::testing::TempDir tmp("url-opener");
  const std::string dir = tmp.path().string();
  {
    std::ofstream script(dir + "/xdg-open");
    // The pid is written last, so once it can be read the url file is complete.
    script << "#!/bin/sh\nsleep 30 &\necho \"$1\" > '" << dir << "/url'\necho $! > '" << dir << "/pid'\n";
  }
  ::chmod((dir + "/xdg-open").c_str(), 0755);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
  auto opened = zz::platform::NewSystemUrlOpener()->Open("https://example.org/a b");
  ::setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(opened) << opened.error().Message();

  int pid = 0;
  for (int i = 0; i < 250 && pid == 0; ++i) {
    std::this_thread::sleep_for(20ms);
    std::ifstream in(dir + "/pid");
    if (!(in >> pid)) pid = 0;
  }
  ASSERT_GT(pid, 0) << "the opener did not run";
  // Gives the opener time to exit, and a kill of its group time to reach the handler, well within
  // the 30 s sleep.
  std::this_thread::sleep_for(800ms);
  EXPECT_TRUE(alive(pid)) << "the handler was killed with its opener";
  std::ifstream url(dir + "/url");
  std::string got;
  std::getline(url, got);
  EXPECT_EQ(got, "https://example.org/a b");
  ::kill(pid, SIGKILL);
}
