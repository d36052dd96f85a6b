#include "platform/loopback_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "base/text.h"

namespace zz::platform {

std::string QueryValues::First(std::string_view key) const {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return "";
}

namespace {

bool ownHost(std::string_view host, int port) {
  const std::string suffix = fmt::format(":{}", port);
  if (!host.ends_with(suffix)) return false;
  host.remove_suffix(suffix.size());
  return base::EqualFold(host, "127.0.0.1") || base::EqualFold(host, "localhost");
}

}  // namespace

struct LoopbackServer::Impl {
  httplib::Server srv;
  int port = 0;
  std::thread listener;
  bool stopped = false;  // touched only by the owning LoopbackServer
};

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::Listen(int port, std::string path, LoopbackHandler handler,
                                                               LoopbackOptions options) {
  auto impl = std::make_shared<Impl>();
  httplib::Server& srv = impl->srv;
  // cpp-httplib's own options add SO_REUSEPORT, with which a second listener
  // could bind this port and take its connections.
  srv.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    fcntl(sock, F_SETFD, FD_CLOEXEC);
  });
  // A callback needs few workers; one request per connection, so that an idle
  // kept-alive connection never holds up the shut-down.
  srv.new_task_queue = [] { return new httplib::ThreadPool(4); };
  srv.set_keep_alive_max_count(1);
  srv.set_keep_alive_timeout(5);
  srv.set_read_timeout(static_cast<time_t>(options.readTimeout.count()), 0);
  srv.set_write_timeout(static_cast<time_t>(options.writeTimeout.count()), 0);
  srv.set_payload_max_length(64 << 10);
  srv.set_pre_routing_handler(
      [path = std::move(path), handler = std::move(handler), hostOnly = options.requireLoopbackHost,
       impl = impl.get()](const httplib::Request& req, httplib::Response& res) {
        if (hostOnly && !ownHost(req.get_header_value("Host"), impl->port)) {
          res.status = 421;
          res.set_content("misdirected request\n", "text/plain; charset=utf-8");
          return httplib::Server::HandlerResponse::Handled;
        }
        if (req.path != path) return httplib::Server::HandlerResponse::Unhandled;  // 404
        LoopbackRequest in{req.method, req.path, {}};
        for (const auto& [k, v] : req.params) in.query.pairs.emplace_back(k, v);
        LoopbackReply out = handler(in);
        res.status = out.status;
        for (const auto& [k, v] : out.headers) res.set_header(k, v);
        res.set_content(out.body, out.contentType);
        return httplib::Server::HandlerResponse::Handled;
      });

  int bound = port;
  errno = 0;
  if (port == 0) {
    bound = srv.bind_to_any_port("127.0.0.1");
  } else if (!srv.bind_to_port("127.0.0.1", port)) {
    bound = -1;
  }
  if (bound <= 0) {
    int err = errno;
    return Errorf("listen tcp 127.0.0.1:{}: {}", port, err ? std::strerror(err) : "cannot listen");
  }
  impl->port = bound;
  impl->listener = std::thread([&srv] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(impl)));
}

int LoopbackServer::Port() const { return impl_->port; }

void LoopbackServer::Shutdown(std::chrono::milliseconds grace) {
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->srv.stop();
  // The listener ends once its workers have answered what they were reading;
  // a joiner that shares ownership of the server waits for that, so the wait
  // here can give up after the grace without leaving anything dangling.
  std::promise<void> done;
  auto finished = done.get_future();
  std::thread joiner([impl = impl_, done = std::move(done)]() mutable {
    impl->listener.join();
    done.set_value();
  });
  if (finished.wait_for(grace) == std::future_status::ready) {
    joiner.join();
  } else {
    joiner.detach();
  }
}

LoopbackServer::~LoopbackServer() { Shutdown(); }

}  // namespace zz::platform
