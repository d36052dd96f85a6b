#include "base/url_escape.h"

#include <cstring>

namespace zz::base {

namespace {

// The parts of a URL, each with its own set of bytes that may stand raw.
enum class Mode { kPath, kPathSegment, kHost, kUserPassword, kQueryComponent, kFragment };

bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// RFC 3986's sub-delimiters.
bool subDelimiter(unsigned char c) { return c != 0 && std::strchr("!$&'()*+,;=", c) != nullptr; }

bool shouldEscape(unsigned char c, Mode m) {
  if (isAlnum(c)) return false;
  // In a host: sub-delimiters, ":" of the port, brackets of an IPv6 literal,
  // and the three that the parser would refuse escaped.
  if (m == Mode::kHost && (subDelimiter(c) || std::strchr(":[]<>\"", c) != nullptr) && c != 0) return false;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~': return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (m) {
        case Mode::kPath: return c == '?';
        case Mode::kPathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent: return true;
        case Mode::kFragment: return false;
        case Mode::kHost: return true;
      }
      return true;
    default: break;
  }
  if (m == Mode::kFragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

std::string escape(std::string_view s, Mode m) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (!shouldEscape(c, m)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && m == Mode::kQueryComponent) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Whether text already written in URL form may stand as it is: RFC 3986's
// path characters, brackets (which browsers leave alone) and escapes.
bool validEncoded(std::string_view s, Mode m) {
  for (unsigned char c : s) {
    if (subDelimiter(c) || c == ':' || c == '@' || c == '[' || c == ']' || c == '%') continue;
    if (shouldEscape(c, m)) return false;
  }
  return true;
}

}  // namespace

std::string PathEscape(std::string_view s) { return escape(s, Mode::kPathSegment); }
std::string QueryEscape(std::string_view s) { return escape(s, Mode::kQueryComponent); }
std::string EscapeURLPath(std::string_view path) { return escape(path, Mode::kPath); }
std::string EscapeURLFragment(std::string_view fragment) { return escape(fragment, Mode::kFragment); }
std::string EscapeURLHost(std::string_view host) { return escape(host, Mode::kHost); }
std::string EscapeURLUserinfo(std::string_view part) { return escape(part, Mode::kUserPassword); }
bool ValidEncodedURLPath(std::string_view s) { return validEncoded(s, Mode::kPath); }
bool ValidEncodedURLFragment(std::string_view s) { return validEncoded(s, Mode::kFragment); }

std::string EncodeForm(const FormValues& values) {
  std::string out;
  for (const auto& [k, vs] : values) {
    std::string key = QueryEscape(k);
    for (const auto& v : vs) {
      if (!out.empty()) out.push_back('&');
      out += key;
      out.push_back('=');
      out += QueryEscape(v);
    }
  }
  return out;
}

std::optional<std::string> PathUnescape(std::string_view s) {
  auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace zz::base
