#pragma once
// The Home Assistant tests' set-up: the sync hub fake plays the server on
// its TLS port (port 443 of any address) and its plain-HTTP port (any other
// port); names resolve only through the table here, and every connection's
// vetted address is recorded before it goes to the fake. A black-hole
// listener that never answers stands in for a server that does not reply.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/synchub/appliances/testing/cloud_fixture.h"
#include "internal/synchub/connectors/homeassistant/homeassistant.h"

namespace zz::synchub::connectors::homeassistant::testing {

using appliances::testing::SecretLookup;
using appliances::testing::SecretStoreText;

inline const std::string kKeyringService = "zariva-zedizedu-synchub-homeassistant";

// 2026-12-28T12:00:00Z, the tests' fixed clock.
inline base::SysTime fixedNow() {
  return std::chrono::sys_days{std::chrono::year{2026} / 12 / 28} + std::chrono::hours{12};
}
inline long long fixedUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(fixedNow().time_since_epoch()).count();
}

// A loopback listener that takes connections and never answers.
class BlackHole {
 public:
  BlackHole() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 64) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~BlackHole() { ::close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class HAServer {
 public:
  HAServer() = default;
  appliances::testing::FakeCloud cloud;

  // What a host name resolves to (nothing else resolves).
  void Name(const std::string& host, std::vector<std::string> addrs) {
    std::lock_guard lock(mu_);
    names_[host] = std::move(addrs);
  }
  // Sends every connection to the listener on this port from now on.
  void DivertTo(int port) { divert_ = port; }
  // The vetted "address:port" of every connection, in order.
  std::vector<std::string> Dialled() {
    std::lock_guard lock(mu_);
    return dialled_;
  }

  ClientSeams Seams() {
    ClientSeams s;
    s.lookup = [this](const Context&, const std::string& host) -> Result<std::vector<base::IPAddr>> {
      std::lock_guard lock(mu_);
      std::vector<base::IPAddr> out;
      auto it = names_.find(host);
      if (it == names_.end()) return Errorf("lookup {}: no such host", host);
      for (const auto& a : it->second) out.push_back(*base::IPAddr::Parse(a));
      return out;
    };
    s.dial = [this](const std::string& ip, int port) -> Result<std::pair<std::string, int>> {
      std::lock_guard lock(mu_);
      dialled_.push_back(ip + ":" + std::to_string(port));
      if (divert_) return std::pair<std::string, int>{"127.0.0.1", divert_};
      return std::pair<std::string, int>{"127.0.0.1", port == 443 ? cloud.fake().Port() : cloud.fake().HTTPPort()};
    };
    s.caFile = cloud.fake().CAFile();
    return s;
  }
  Service MakeService(std::chrono::milliseconds signInTimeout = {}) {
    Service::Options o;
    o.signInTimeout = signInTimeout;
    o.clientBuild = [seams = Seams()](const std::string& url, bool lan) {
      return buildHTTPClientWithSeams(url, lan, seams);
    };
    o.clock = fixedNow;
    return Service(std::move(o));
  }
  // The server's state: tokens it takes and the rest of its part.
  void Seed(Json part) { cloud.Seed({{"homeassistant", std::move(part)}}); }
  // The logged requests' "METHOD path" lines.
  std::vector<std::string> Log() const {
    std::vector<std::string> out;
    for (const auto& r : cloud.Requests()) out.push_back(r.value("method", "") + " " + r.value("path", ""));
    return out;
  }

 private:
  std::mutex mu_;  // guards names_ and dialled_; a leaf lock
  std::map<std::string, std::vector<std::string>> names_;
  std::vector<std::string> dialled_;
  int divert_ = 0;
};

// No token of the tests appears in a text.
inline bool tokenFree(std::string_view text) {
  for (const char* t : {"ha-access", "ha-refresh", "ha-long", "ha-wrong"}) {
    if (text.find(t) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace zz::synchub::connectors::homeassistant::testing
