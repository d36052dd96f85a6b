// Stands in for the program in the relaunch test. Started by the test, it
// relaunches itself as an update would and exits 500 ms later, writing its
// exit time to $ZZ_PROBE_OUT.parent. The relaunched copy waits for it as the
// real entry does and writes the time it went on to $ZZ_PROBE_OUT.child.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "base/userdirs.h"
#include "internal/updater/updater.h"

namespace {
long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
}  // namespace

int main() {
  const char* out = std::getenv("ZZ_PROBE_OUT");
  if (!out) return 2;
  bool child = std::getenv("ZEDIZEDU_UPDATE_WAIT_PID") != nullptr;
  if (child) {
    zz::updater::WaitForPreviousInstance();
    std::ofstream(std::string(out) + ".child")
        << nowMs() << " " << (std::getenv("ZEDIZEDU_UPDATE_WAIT_PID") ? "still-set" : "cleared");
    return 0;
  }
  auto installer = zz::updater::Installer::NewInstaller();
  auto self = zz::base::ExecutablePath();
  if (!self) return 3;
  if (!installer->Relaunch(*self)) return 4;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::ofstream(std::string(out) + ".parent") << nowMs();
  return 0;
}
