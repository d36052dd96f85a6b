// The clipper's API server as a program, for the browser tests: a token store
// in a given file, a developer extension id, and clip routes that only count.
//   zz_clipper_serve STORE DEV_ID [PORT]
// Prints "port=<port>" once listening; each line "code" on standard input
// prints a fresh pairing code; end of input stops it.

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <string>

#include "internal/clipper/server.h"

int main(int argc, char** argv) {
  using namespace zz::clipper;
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s STORE DEV_ID [PORT]\n", argv[0]);
    return 2;
  }
  auto store = std::make_shared<TokenStore>(argv[1]);
  ServerConfig cfg;
  cfg.TokenStore = store;
  const std::string dev = argv[2];
  cfg.DevExtensionID = [dev] { return dev; };
  std::atomic<int> clips{0};
  cfg.Routes.createClip = [&clips](const zz::platform::LoopbackRequest& req, const PairedToken&) {
    return WriteJSON(201, {{"id", std::to_string(++clips)}, {"bytes", req.body.size()}, {"status", "saved"}});
  };
  Server server(cfg);
  const int want = argc == 4 ? std::atoi(argv[3]) : 0;
  auto port = server.StartOnPortRange(want, want);
  if (!port) {
    std::fprintf(stderr, "%s\n", port.error().Message().c_str());
    return 1;
  }
  std::printf("port=%d\n", *port);
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "code") {
      auto code = store->GeneratePairingCode();
      std::printf("%s\n", code ? code->code.c_str() : "error");
      std::fflush(stdout);
    }
  }
  (void)server.Stop();
  return 0;
}
