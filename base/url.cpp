#include "base/url.h"

#include "base/text.h"

namespace zz::base {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Characters a registered name or an IP literal may carry (RFC 3986
// unreserved, sub-delims, percent escapes), plus any byte of a UTF-8
// international name.
bool hostChar(char c) {
  if (isAlpha(c) || isDigit(c) || static_cast<unsigned char>(c) >= 0x80) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '%': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string URL::Hostname() const {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

Result<URL> ParseURL(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Errorf("parse {}: invalid control character in URL", Quote(text));
    }
  }
  URL u;
  std::string_view rest = text;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.hasFragment = true;
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  // A scheme is letters, digits, "+", "-" and "." before the first ":",
  // starting with a letter.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == ':') {
      if (i == 0) return Errorf("parse {}: missing protocol scheme", Quote(text));
      u.scheme = AsciiLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
      break;
    }
    bool ok = isAlpha(c) || (i > 0 && (isDigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) break;
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!HasPrefix(rest, "//")) {
    u.path = std::string(rest);
    return u;
  }
  rest.remove_prefix(2);
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) u.path = std::string(rest.substr(slash));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    u.hasUser = true;
    u.user = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  std::string_view hostPart = authority, portPart;
  bool hasPort = false;
  if (HasPrefix(authority, "[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return Errorf("parse {}: missing ']' in host", Quote(text));
    hostPart = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return Errorf("parse {}: invalid port {} after host", Quote(text), Quote(after));
      hasPort = true;
      portPart = after.substr(1);
    }
    for (char c : hostPart.substr(1, hostPart.size() - 2)) {
      if (!hostChar(c) && c != ':') return Errorf("parse {}: invalid character in host name", Quote(text));
    }
  } else {
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
      hostPart = authority.substr(0, colon);
      portPart = authority.substr(colon + 1);
      hasPort = true;
    }
    for (char c : hostPart) {
      if (!hostChar(c)) return Errorf("parse {}: invalid character in host name", Quote(text));
    }
  }
  if (hasPort) {
    for (char c : portPart) {
      if (!isDigit(c)) return Errorf("parse {}: invalid port {} after host", Quote(text), Quote(":" + std::string(portPart)));
    }
  }
  u.host = std::string(hostPart);
  u.port = std::string(portPart);
  return u;
}

}  // namespace zz::base
