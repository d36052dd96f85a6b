// zedizedu-fake-model [--host 127.0.0.1|127.0.0.2|::1] [--script FILE] [--dimensions N] [--gateway]
//
// The fake model server as a program, for the node and browser tests (with
// --gateway it also plays the maker's gateway, see fake_gateway.h): prints
// {"port":N} on one line once it listens, then serves until SIGTERM or
// SIGINT, or until the process that started it ends. The script file holds what FakeModelServer::LoadScript takes; the
// request log is served at GET /__fake/requests.
#include <signal.h>

#include <iostream>
#include <optional>
#include <string>

#include "base/fs.h"
#include "tests/support/fake_gateway.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/parent_watch.h"

int main(int argc, char** argv) {
  std::string host = "127.0.0.1", scriptPath;
  int dimensions = 768;
  bool gateway = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 < argc && a == "--host") {
      host = argv[++i];
    } else if (i + 1 < argc && a == "--script") {
      scriptPath = argv[++i];
    } else if (i + 1 < argc && a == "--dimensions") {
      dimensions = std::stoi(argv[++i]);
    } else if (a == "--gateway") {
      gateway = true;
    } else {
      std::cerr << "usage: zedizedu-fake-model [--host H] [--script FILE] [--dimensions N] [--gateway]\n";
      return 2;
    }
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocked before the server's threads start, so only sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  zz::testing::StopWithParent(SIGTERM);

  zz::testing::FakeModelServer server(host, dimensions);
  std::optional<zz::testing::FakeGateway> maker;
  if (gateway) maker.emplace(server);
  if (!scriptPath.empty()) {
    auto loaded = [&]() -> zz::Result<> {
      std::string text = TRY(zz::base::readWholeFile(scriptPath));
      zz::Json script = TRY(zz::ParseJson(text));
      return server.LoadScript(script);
    }();
    if (!loaded) {
      std::cerr << "zedizedu-fake-model: cannot use " << scriptPath << ": " << loaded.error().Message() << "\n";
      return 1;
    }
  }
  std::cout << zz::DumpJson(zz::Json{{"port", server.Port()}}) << std::endl;
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
