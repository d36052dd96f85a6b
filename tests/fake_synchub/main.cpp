// zedizedu-fake-synchub [--port N] [--seed FILE]: the fake of the sync
// hub's outside services for node and browser tests, its state seeded from
// the JSON of FILE when given. Prints
// {"port": N, "httpPort": M, "token": "...", "ca": "FILE"} on one line,
// then serves until SIGINT or SIGTERM, or until the process that started
// it ends.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fs.h"
#include "base/json.h"
#include "tests/fake_synchub/fake_synchub.h"
#include "tests/support/parent_watch.h"

int main(int argc, char** argv) {
  zz::fake_synchub::Options o;
  const char* seed = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = argv[++i];
      continue;
    }
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      char* end = nullptr;
      long v = std::strtol(argv[++i], &end, 10);
      if (*end || v < 0 || v > 65535) {
        std::fprintf(stderr, "zedizedu-fake-synchub: bad port %s\n", argv[i]);
        return 2;
      }
      o.port = static_cast<int>(v);
    } else {
      std::fprintf(stderr, "usage: zedizedu-fake-synchub [--port N] [--seed FILE]\n");
      return 2;
    }
  }
  zz::testing::StopSignals stop;  // before the servers' threads start

  zz::fake_synchub::FakeSyncHub fake(o);
  if (auto ok = fake.Start(); !ok) {
    std::fprintf(stderr, "zedizedu-fake-synchub: %s\n", ok.error().Message().c_str());
    return 1;
  }
  if (seed) {
    auto text = zz::base::readWholeFile(seed);
    auto state = text ? zz::ParseJson(*text) : zz::Result<zz::Json>(text.error());
    auto ok = state ? fake.Seed(*state) : zz::Result<>(state.error());
    if (!ok) {
      std::fprintf(stderr, "zedizedu-fake-synchub: seed %s: %s\n", seed, ok.error().Message().c_str());
      return 1;
    }
  }
  std::printf("%s\n", zz::DumpJson(zz::Json{{"port", fake.Port()},
                                            {"httpPort", fake.HTTPPort()},
                                            {"token", fake.Token()},
                                            {"ca", fake.CAFile()}})
                          .c_str());
  std::fflush(stdout);
  stop.Wait();
  fake.Stop();
  return 0;
}
