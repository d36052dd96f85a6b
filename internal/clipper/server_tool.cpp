// The clipper's API server as a program, for the browser and API tests: a
// token store in a given file, a developer extension id, and with a vault
// the real routes over it (an opened note is printed as "opened=<path>"),
// without one clip routes that only count.
//   zz_clipper_serve STORE DEV_ID [PORT [VAULT]]
// Prints "port=<port>" once listening; each line "code" on standard input
// prints a fresh pairing code; end of input stops it.

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "base/fs.h"
#include "internal/clipper/server.h"

int main(int argc, char** argv) {
  using namespace zz::clipper;
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s STORE DEV_ID [PORT [VAULT]]\n", argv[0]);
    return 2;
  }
  auto store = std::make_shared<TokenStore>(argv[1]);
  ServerConfig cfg;
  cfg.TokenStore = store;
  const std::string dev = argv[2];
  cfg.DevExtensionID = [dev] { return dev; };
  std::atomic<int> clips{0};
  std::mutex outMu;
  if (argc == 5) {
    const std::string vault = argv[4];
    cfg.VaultPath = [vault] { return vault; };
    cfg.ReadNote = [](const std::filesystem::path& p) { return zz::base::readWholeFile(p); };
    cfg.OpenNote = [&outMu](const std::filesystem::path& p) -> zz::Result<> {
      std::lock_guard lock(outMu);
      std::printf("opened=%s\n", p.c_str());
      std::fflush(stdout);
      return {};
    };
  } else {
    cfg.Routes.createClip = [&clips](const zz::platform::LoopbackRequest& req, const PairedToken&) {
      return WriteJSON(201, {{"id", std::to_string(++clips)}, {"bytes", req.body.size()}, {"status", "saved"}});
    };
  }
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
      std::lock_guard lock(outMu);
      std::printf("%s\n", code ? code->code.c_str() : "error");
      std::fflush(stdout);
    }
  }
  (void)server.Stop();
  return 0;
}
