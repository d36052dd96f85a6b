#pragma once
// Test fixtures of the MCP client: a loopback HTTP or HTTPS server that
// scripts the answers of an MCP endpoint and records what reached it, a test
// certificate authority made with the openssl command, and HTTP clients
// that reach the loopback server under public-looking names.

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/fs.h"
#include "base/netip.h"
#include "base/testing/temp_dir.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "platform/testing/test_ca.h"

namespace zz::mcpclient::testing {

// A certificate authority and a server certificate for the names below,
// made once per test process in a temporary folder.
struct TestCA {
  std::string dir, caFile, certFile, keyFile;

  static const TestCA& Get() {
    static const base::testing::TempDir folder("zz-mcp-ca");
    static const TestCA ca = make(folder.path().string());
    return ca;
  }

 private:
  static TestCA make(std::string dir) {
    auto made = platform::testing::TestCA::Make(dir, {"mcp.example.com", "other.example.com", "hub.example.com"});
    if (!made) {
      ADD_FAILURE() << made.error().Message();
      return TestCA{dir, "", "", ""};
    }
    return TestCA{made->dir, made->caFile, made->certFile, made->keyFile};
  }
};

// One request as the fake endpoint saw it.
struct SeenRequest {
  std::string method, path, body;
  httplib::Headers headers;
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  bool HasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
};

// A loopback server (plain or TLS with the test CA) whose every request
// goes to `handler`; it records the requests.
class FakeServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit FakeServer(bool tls = false) {
    if (tls) {
      const auto& ca = TestCA::Get();
      srv_ = std::make_unique<httplib::SSLServer>(ca.certFile.c_str(), ca.keyFile.c_str());
    } else {
      srv_ = std::make_unique<httplib::Server>();
    }
    // Without SO_REUSEPORT: a taken port stays taken.
    srv_->set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    auto route = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lk(mu_);
        seen_.push_back({req.method, req.path, req.body, req.headers});
      }
      Handler h;
      {
        std::lock_guard lk(mu_);
        h = handler_;
      }
      if (h) h(req, res);
    };
    srv_->Post(".*", route);
    srv_->Get(".*", route);
    port_ = srv_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_->listen_after_bind(); });
    while (!srv_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~FakeServer() {
    stopping_ = true;
    srv_->stop();
    if (thread_.joinable()) thread_.join();
  }

  void Handle(Handler h) {
    std::lock_guard lk(mu_);
    handler_ = std::move(h);
  }
  std::vector<SeenRequest> Seen() const {
    std::lock_guard lk(mu_);
    return seen_;
  }
  int Port() const { return port_; }
  // True once the server is being torn down: long handlers end then.
  bool Stopping() const { return stopping_; }

 private:
  std::unique_ptr<httplib::Server> srv_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;  // guards seen_ and handler_
  std::vector<SeenRequest> seen_;
  Handler handler_;
};

// A plain HTTP client whose every connection goes to 127.0.0.1 (the port of
// the URL kept), so endpoints can carry names the configuration check
// accepts. It stands for a caller-supplied client: no guard.
class LoopbackClient final : public platform::HttpClient {
 public:
  Result<platform::HttpResponse> Do(const Context& ctx, const platform::HttpRequest& in) override {
    platform::HttpRequest req = in;
    req.noProxy = true;
    req.caFile = TestCA::Get().caFile;
    req.resolve = [](const Context&, const std::string&, int) -> Result<std::vector<std::string>> {
      return std::vector<std::string>{"127.0.0.1"};
    };
    return inner_->Do(ctx, req);
  }

 private:
  std::shared_ptr<platform::HttpClient> inner_ = platform::NewHttpClient();
};

// A JSON-RPC answer carrying the request's id.
inline std::string idOf(const httplib::Request& req) {
  auto pos = req.body.find("\"id\":");
  if (pos == std::string::npos) return "null";
  auto end = req.body.find_first_of(",}", pos);
  return req.body.substr(pos + 5, end - pos - 5);
}

}  // namespace zz::mcpclient::testing
