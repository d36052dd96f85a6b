// How the settings recognise endpoints of the managed server.

#include "base/text.h"
#include "base/url.h"
#include "internal/localtranscription/localtranscription.h"

namespace zz::localtranscription {

bool isAppWrittenEphemeralLoopbackURL(std::string_view url) {
  auto u = base::ParseURL(base::TrimSpace(url));
  // The path must match in full, so a trailing slash (/v1/) or a token in front (/tok/v1) is
  // refused.
  if (!u || u->scheme != "http" || u->Hostname() != "127.0.0.1" || u->path != "/v1") return false;
  std::string port = u->Port();
  // At most five characters keeps the number well inside an int; 65536 passes here and is refused
  // by the range below.
  if (port.empty() || port.size() > 5) return false;
  int p = std::stoi(port);
  return p >= 32768 && p <= 65535;
}

bool isReachableLoopbackURL(std::string_view url) {
  auto u = base::ParseURL(base::TrimSpace(url));
  if (!u || u->Hostname().empty() || (u->scheme != "http" && u->scheme != "https")) return false;
  static const auto client = platform::NewHttpClient();
  platform::HttpRequest req;
  req.url = std::string(base::TrimSpace(url));
  req.timeout = std::chrono::milliseconds(300);
  req.connectTimeout = std::chrono::milliseconds(300);
  req.maxRedirects = 0;  // a redirect is itself the answer
  req.maxErrorBodyBytes = 1;
  req.maxResponseBytes = 1 << 20;
  // The status is not looked at, so a 404 counts as reachable just as a 200 does.
  return static_cast<bool>(client->Do(Context::Background(), req));
}

}  // namespace zz::localtranscription
