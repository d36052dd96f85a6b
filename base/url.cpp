#include "base/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "base/url_escape.h"

namespace zz::base {

namespace {

enum class Mode { kPath, kHost, kZone, kUserPassword, kFragment };

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Whether the byte may not stand unescaped in a host (or zone).
bool hostNeedsEscape(unsigned char c) {
  if (isAlnum(c)) return false;
  // clang-format off
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
    case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
    case '-': case '_': case '.': case '~':
      return false;
    default:
      return true;
  }
  // clang-format on
}

Result<std::string> unescape(std::string_view s, Mode mode) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        std::string_view bad = s.substr(i, 3);
        return Error("invalid URL escape " + Quote(bad));
      }
      std::string_view seq = s.substr(i, 3);
      // A host may escape only non-ASCII bytes (and the zone's "%25").
      if (mode == Mode::kHost && unhex(s[i + 1]) < 8 && seq != "%25") {
        return Error("invalid URL escape " + Quote(seq));
      }
      if (mode == Mode::kZone) {
        unsigned char v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
        if (seq != "%25" && v != ' ' && hostNeedsEscape(v)) return Error("invalid URL escape " + Quote(seq));
      }
      i += 3;
      continue;
    }
    if ((mode == Mode::kHost || mode == Mode::kZone) && c < 0x80 && hostNeedsEscape(c)) {
      return Error("invalid character " + Quote(s.substr(i, 1)) + " in host name");
    }
    ++i;
  }
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out.push_back(static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool validUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (isAlnum(c)) continue;
    if (std::strchr("-._:~!$&'()*+,;=%@", c) && c != 0) continue;
    return false;
  }
  return true;
}

Result<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error("missing ']' in host");
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) return Error("invalid port " + Quote(colonPort) + " after host");
    std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      std::string a = TRY(unescape(host.substr(0, zone), Mode::kHost));
      std::string b = TRY(unescape(host.substr(zone, close - zone), Mode::kZone));
      std::string c = TRY(unescape(host.substr(close), Mode::kHost));
      return a + b + c;
    }
  } else if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) return Error("invalid port " + Quote(colonPort) + " after host");
  }
  return unescape(host, Mode::kHost);
}

Result<> parseAuthority(std::string_view authority, URL& u) {
  std::size_t at = authority.rfind('@');
  u.host = TRY(parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1)));
  if (at == std::string_view::npos) return {};
  std::string_view info = authority.substr(0, at);
  if (!validUserinfo(info)) return Error("net/url: invalid userinfo");
  URLUser user;
  std::size_t colon = info.find(':');
  user.username = TRY(unescape(info.substr(0, colon), Mode::kUserPassword));
  if (colon != std::string_view::npos) user.password = TRY(unescape(info.substr(colon + 1), Mode::kUserPassword));
  u.user = std::move(user);
  return {};
}

// Splits "scheme:rest"; no scheme when the text does not begin with one.
Result<std::pair<std::string_view, std::string_view>> splitScheme(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::pair{std::string_view(), raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error("missing protocol scheme");
      return std::pair{raw.substr(0, i), raw.substr(i + 1)};
    }
    return std::pair{std::string_view(), raw};
  }
  return std::pair{std::string_view(), raw};
}

Result<URL> parse(std::string_view raw) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return Error("net/url: invalid control character in URL");
  }
  URL u;
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  auto [scheme, rest] = TRY(splitScheme(raw));
  u.scheme = AsciiLower(scheme);
  if (HasSuffix(rest, "?") && rest.find('?') == rest.size() - 1) {
    u.forceQuery = true;
    rest.remove_suffix(1);
  } else if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!HasPrefix(rest, "/")) {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);  // a rootless path
      return u;
    }
    // "cache_object:foo/bar" would otherwise read as a path.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Error("first path segment in URL cannot contain colon");
    }
  }
  if ((!u.scheme.empty() || !HasPrefix(rest, "///")) && HasPrefix(rest, "//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    TRY(parseAuthority(authority, u));
  } else if (!u.scheme.empty() && HasPrefix(rest, "/")) {
    u.omitHost = true;
  }
  u.path = TRY(unescape(rest, Mode::kPath));
  if (EscapeURLPath(u.path) != rest) u.rawPath = std::string(rest);
  return u;
}

// host:port split at the last colon when what follows is a valid port.
std::pair<std::string_view, std::string_view> splitHostPort(std::string_view hostPort) {
  std::string_view host = hostPort, port;
  std::size_t colon = hostPort.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(hostPort.substr(colon))) {
    host = hostPort.substr(0, colon);
    port = hostPort.substr(colon + 1);
  }
  if (HasPrefix(host, "[") && HasSuffix(host, "]")) host = host.substr(1, host.size() - 2);
  return {host, port};
}

}  // namespace

std::string URL::Hostname() const { return std::string(splitHostPort(host).first); }
std::string URL::Port() const { return std::string(splitHostPort(host).second); }

std::string URL::EscapedPath() const {
  if (!rawPath.empty() && ValidEncodedURLPath(rawPath)) {
    if (auto p = unescape(rawPath, Mode::kPath); p && *p == path) return rawPath;
  }
  if (path == "*") return "*";
  return EscapeURLPath(path);
}

std::string URL::EscapedFragment() const {
  if (!rawFragment.empty() && ValidEncodedURLFragment(rawFragment)) {
    if (auto f = unescape(rawFragment, Mode::kFragment); f && *f == fragment) return rawFragment;
  }
  return EscapeURLFragment(fragment);
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) {
    out += scheme;
    out += ':';
  }
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if ((!scheme.empty() || !host.empty() || user) && !(omitHost && host.empty() && !user)) {
      if (!host.empty() || !path.empty() || user) out += "//";
      if (user) {
        out += EscapeURLUserinfo(user->username);
        if (user->password) {
          out += ':';
          out += EscapeURLUserinfo(*user->password);
        }
        out += '@';
      }
      out += EscapeURLHost(host);
    }
    std::string p = EscapedPath();
    if (!p.empty() && p[0] != '/' && !host.empty()) out += '/';
    // A relative path whose first segment holds a colon would read as a
    // scheme.
    if (out.empty() && std::string_view(p).substr(0, p.find('/')).find(':') != std::string_view::npos) out += "./";
    out += p;
  }
  if (forceQuery || !rawQuery.empty()) {
    out += '?';
    out += rawQuery;
  }
  if (!fragment.empty()) {
    out += '#';
    out += EscapedFragment();
  }
  return out;
}

Result<URL> ParseURL(std::string_view text) {
  std::size_t hash = text.find('#');
  std::string_view body = text.substr(0, hash);
  auto u = parse(body);
  if (!u) return u.error().Wrap("parse " + Quote(RedactURL(body)));
  if (hash != std::string_view::npos && hash + 1 < text.size()) {
    auto frag = unescape(text.substr(hash + 1), Mode::kFragment);
    if (!frag) return frag.error().Wrap("parse " + Quote(RedactURL(text)));
    u->fragment = std::move(*frag);
    if (std::string_view raw = text.substr(hash + 1); EscapeURLFragment(u->fragment) != raw) u->rawFragment = raw;
  }
  return u;
}

bool sameHTTPHost(std::string_view a, std::string_view b) {
  auto ua = ParseURL(TrimSpace(a));
  auto ub = ParseURL(TrimSpace(b));
  if (!ua || !ub || ua->host.empty() || ub->host.empty()) return false;
  return EqualFold(ua->scheme, ub->scheme) && EqualFold(ua->host, ub->host);
}

bool IsLoopbackHostname(std::string_view hostname) {
  if (AsciiLower(hostname) == "localhost") return true;
  std::string h(hostname);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

namespace {

// Parameter names that carry a credential: keys, tokens, secrets,
// signatures, passwords, authorizations.
bool credentialName(std::string_view name) {
  const std::string n = AsciiLower(name);
  for (std::string_view part : {"key", "token", "secret", "sig", "pass", "auth", "credential"}) {
    if (n.find(part) != std::string::npos) return true;
  }
  return false;
}

// "name=value&..." with the values of credential names redacted.
std::string redactParams(std::string_view params) {
  std::string out;
  out.reserve(params.size());
  for (std::size_t start = 0;;) {
    const std::size_t amp = params.find('&', start);
    std::string_view pair = params.substr(start, amp == std::string_view::npos ? params.npos : amp - start);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && eq + 1 < pair.size() && credentialName(pair.substr(0, eq))) {
      out.append(pair.substr(0, eq + 1)).append("redacted");
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) return out;
    out += '&';
    start = amp + 1;
  }
}

}  // namespace

std::string RedactURL(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  std::size_t pos = 0;
  // The user info of the authority (everything before its last "@").
  if (std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    const std::size_t start = scheme + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const std::size_t at = url.substr(start, end - start).rfind('@');
    out.append(url.substr(0, start));
    if (at != std::string_view::npos) {
      out.append("redacted");
      pos = start + at;
    } else {
      pos = start;
    }
  }
  const std::size_t query = url.find('?', pos), hash = url.find('#', pos);
  const std::size_t queryEnd = hash == std::string_view::npos ? url.size() : hash;
  if (query != std::string_view::npos && query < queryEnd) {
    out.append(url.substr(pos, query + 1 - pos)).append(redactParams(url.substr(query + 1, queryEnd - query - 1)));
    pos = queryEnd;
  }
  if (hash != std::string_view::npos && hash >= pos) {
    out.append(url.substr(pos, hash + 1 - pos)).append(redactParams(url.substr(hash + 1)));
    return out;
  }
  out.append(url.substr(pos));
  return out;
}

}  // namespace zz::base
