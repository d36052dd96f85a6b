#pragma once
// A URL split into its parts by the generic syntax (scheme://user@host:port
// /path?query#fragment), for checks on addresses that users type in. Nothing
// is resolved, normalised or unescaped beyond lowercasing the scheme.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zz::base {

struct URL {
  std::string scheme;    // lowercased; empty for a reference without one
  bool hasUser = false;  // an "@" in the authority, even with nothing before it
  std::string user;      // the user information as written
  std::string host;      // as written, IPv6 in brackets, without the port
  std::string port;      // digits after the host's ":", or empty
  std::string path;
  std::string rawQuery;
  bool hasFragment = false;  // a "#" was present
  std::string fragment;      // the text after "#", possibly empty

  // The host without brackets.
  std::string Hostname() const;
};

// Fails on control characters, a malformed scheme, a port that is not all
// digits, an unclosed IPv6 bracket or a blank or other character that a host
// name cannot hold.
Result<URL> ParseURL(std::string_view text);

}  // namespace zz::base
