// zedizedu-fake-cloudkit [--port N]: the fake CloudKit for node and
// browser tests. Prints {"port": N, "token": "..."} on one line, then serves
// until SIGINT or SIGTERM, or until the process that started it ends.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/json.h"
#include "tests/fake_cloudkit/fake_cloudkit.h"
#include "tests/support/parent_watch.h"

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      char* end = nullptr;
      long v = std::strtol(argv[++i], &end, 10);
      if (*end || v < 0 || v > 65535) {
        std::fprintf(stderr, "zedizedu-fake-cloudkit: bad port %s\n", argv[i]);
        return 2;
      }
      port = static_cast<int>(v);
    } else {
      std::fprintf(stderr, "usage: zedizedu-fake-cloudkit [--port N]\n");
      return 2;
    }
  }
  zz::testing::StopSignals stop;  // before the servers' threads start

  zz::fake_cloudkit::FakeCloudKit fake(port);
  if (auto ok = fake.Start(); !ok) {
    std::fprintf(stderr, "zedizedu-fake-cloudkit: %s\n", ok.error().Message().c_str());
    return 1;
  }
  std::printf("%s\n", zz::DumpJson(zz::Json{{"port", fake.Port()}, {"token", fake.Token()}}).c_str());
  std::fflush(stdout);
  stop.Wait();
  fake.Stop();
  return 0;
}
