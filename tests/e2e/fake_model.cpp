// zedizedu-fake-model [--host 127.0.0.1|127.0.0.2|::1] [--script FILE] [--dimensions N]
//
// The fake model server as a program, for the node and browser tests: prints
// {"port":N} on one line once it listens, then serves until SIGTERM or
// SIGINT. The script file holds what FakeModelServer::LoadScript takes; the
// request log is served at GET /__fake/requests.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/support/fake_model_server.h"

int main(int argc, char** argv) {
  std::string host = "127.0.0.1", scriptPath;
  int dimensions = 768;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 < argc && a == "--host") {
      host = argv[++i];
    } else if (i + 1 < argc && a == "--script") {
      scriptPath = argv[++i];
    } else if (i + 1 < argc && a == "--dimensions") {
      dimensions = std::stoi(argv[++i]);
    } else {
      std::cerr << "usage: zedizedu-fake-model [--host H] [--script FILE] [--dimensions N]\n";
      return 2;
    }
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocked before the server's threads start, so only sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  zz::testing::FakeModelServer server(host, dimensions);
  if (!scriptPath.empty()) {
    std::ifstream in(scriptPath);
    std::stringstream text;
    text << in.rdbuf();
    auto script = zz::ParseJson(text.str());
    auto loaded = script ? server.LoadScript(*script) : zz::Result<>(script.error());
    if (!in || !loaded) {
      std::cerr << "zedizedu-fake-model: cannot use " << scriptPath << ": "
                << (loaded ? std::string("unreadable") : loaded.error().Message()) << "\n";
      return 1;
    }
  }
  std::cout << zz::DumpJson(zz::Json{{"port", server.Port()}}) << std::endl;
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
