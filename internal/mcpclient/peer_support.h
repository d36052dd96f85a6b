#pragma once
// Test support for the real MCP servers from npm (tests/peers): a node
// program started for a test's length. Its tests run in a network namespace
// of their own (tests/support/in-netns): the reference server listens on
// every interface.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/mcpclient/client.h"
#include "internal/mcpclient/test_support.h"
#include "platform/process.h"

extern char** environ;

namespace zz::mcpclient::testing {

inline const char* kEverythingServer = "node_modules/@modelcontextprotocol/server-everything/dist/index.js";

// The folder of the peers, from ZZ_PEERS_DIR.
inline std::string peersDir() {
  const char* d = getenv("ZZ_PEERS_DIR");
  return d ? d : "";
}

// A node program of tests/peers listening on 127.0.0.1:port, stopped by
// ending its context (the runner kills it by its process id).
class NodePeer {
 public:
  NodePeer(std::vector<std::string> args, int port) : port_(port) {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    cancel_ = cancel;
    platform::ProcessSpec spec;
    spec.program = platform::LookPath("node");
    spec.args = std::move(args);
    spec.dir = peersDir();
    spec.outputCap = 1 << 16;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("PORT=" + std::to_string(port));
    spec.env = env;
    thread_ = std::thread([this, ctx = ctx, spec] {
      auto r = platform::NewProcessRunner()->Run(ctx, spec);
      output_ = r ? r->output : r.error().Message();
      done_ = true;
    });
    waitListening();
  }
  ~NodePeer() {
    cancel_();
    thread_.join();
  }
  // A configuration of the server's endpoint under a name the configuration
  // check accepts; LoopbackClient connects it to loopback.
  ServerConfig Config(const std::string& id) const {
    ServerConfig cfg;
    cfg.ID = id;
    cfg.Name = id;
    cfg.Endpoint = "http://mcp-peer.example.com:" + std::to_string(port_) + "/mcp";
    cfg.HomeHubLAN = cfg.AllowInsecureHTTP = true;
    return cfg;
  }
  std::shared_ptr<Client> ClientFor(const std::string& id) const {
    auto c = NewClientWithHTTP(nullptr, std::make_shared<LoopbackClient>(), Config(id));
    EXPECT_TRUE(c) << c.error().Message();
    return *c;
  }

 private:
  void waitListening() {
    auto http = platform::NewHttpClient();
    for (int i = 0; i < 400 && !done_; ++i) {
      platform::HttpRequest probe;
      probe.url = "http://127.0.0.1:" + std::to_string(port_) + "/";
      probe.timeout = std::chrono::milliseconds(500);
      if (auto r = http->Do(Context::Background(), probe); r && r->status > 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "the peer did not start listening: " << output_;
  }

  int port_;
  CancelFunc cancel_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::string output_;
};

}  // namespace zz::mcpclient::testing
