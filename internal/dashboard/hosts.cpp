/*
 * Brings https URLs and host texts to comparable forms and checks them against lists of allowed
 * hosts. NormalizeHostPort produces the short form, lower case and without port 443.
 * HostMatchesAllowList splits both sides through splitHostPort, so a missing port equals 443.
 * validAllowHost accepts only text that is already in the short form.
 */
#include "internal/dashboard/hosts.h"

#include "base/netip.h"
#include "base/text.h"

namespace zz::dashboard {

bool isIPLiteral(std::string_view host) { return base::IPAddr::Parse(host).has_value(); }

Result<std::string> NormalizeHostPort(const base::URL& url) {
  if (base::AsciiLower(url.scheme) != "https") return ErrHTTPSOnly;
  if (url.user) return ErrURLCredentials;
  std::string host = base::ToLower(base::TrimSpace(url.Hostname()));
  if (host.empty()) return ErrURLNoHost;
  // An IPv6 address gets its brackets back, so that its own colons cannot be mistaken for the one
  // before the port.
  if (auto ip = base::IPAddr::Parse(host); ip && ip->Is6()) host = "[" + ip->String() + "]";
  const std::string port = url.Port();
  if (!port.empty() && port != "443") host += ":" + port;
  return host;
}

std::pair<std::string, std::string> splitHostPort(std::string_view s) {
  if (!s.empty() && s.front() == '[') {
    const std::size_t close = s.find(']');
    if (close != std::string_view::npos) {
      const std::string host(s.substr(0, close + 1));
      // At least one character must follow the colon: "[::1]:8443" gives port 8443, while "[::1]:"
      // falls back to 443.
      if (close + 2 < s.size() && s[close + 1] == ':') {
        return {host, std::string(s.substr(close + 2))};
      }
      return {host, "443"};
    }
    return {std::string(s), "443"};
  }
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon + 1 == s.size()) return {std::string(s), "443"};
  return {std::string(s.substr(0, colon)), std::string(s.substr(colon + 1))};
}

bool HostMatchesAllowList(std::string_view hostPort, const std::vector<std::string>& allowList) {
  const auto want = splitHostPort(base::ToLower(base::TrimSpace(hostPort)));
  for (const std::string& entry : allowList) {
    if (splitHostPort(base::ToLower(base::TrimSpace(entry))) == want) return true;
  }
  return false;
}

bool validAllowHost(std::string_view text) {
  if (text.empty() || text.find_first_of("/\\ \t@#?") != std::string_view::npos) return false;
  auto url = base::ParseURL("https://" + std::string(text));
  if (!url) return false;
  auto normal = NormalizeHostPort(*url);
  // The round trip rejects other spellings of a host, such as "Feed.Test" or "feed.test:443",
  // which normalise to "feed.test".
  if (!normal || *normal != text) return false;
  const std::string host = url->Hostname();
  if (isIPLiteral(host)) return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label =
        std::string_view(host).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Catches a leading, doubled or trailing dot: in "a..b" the second label is empty.
    if (label.empty()) return false;
    for (char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

}  // namespace zz::dashboard
