#pragma once
// A URL parser with the reference semantics every room relies on: the
// scheme is lower-cased, "localhost:11434" is a scheme with an opaque part
// and no host, a bracketed IPv6 host keeps its brackets in Host, a port is
// only digits, user info is split at the last "@", and the fragment starts at
// the first "#" (a bare trailing "#" leaves it empty). Paths and fragments
// are stored decoded, with their text as written kept beside them when it
// differs from the default encoding, so that String() writes "%2F" back as it
// came. Nothing is resolved and nothing touches the network.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zz::base {

struct URLUser {
  std::string username;
  std::optional<std::string> password;  // present when the user info had a ":"
};

struct URL {
  std::string scheme;  // lower case; empty for a relative reference
  std::string opaque;  // "11434" of "localhost:11434"
  std::optional<URLUser> user;
  std::string host;         // host or host:port, brackets kept ("[::1]:8080")
  std::string path;         // decoded
  std::string rawQuery;     // without the "?"
  std::string fragment;     // decoded, without the "#"
  bool forceQuery = false;  // the text ended in a lone "?"
  bool omitHost = false;    // "scheme:/path": a rooted path and no authority
  std::string rawPath;      // the path as written, when not EscapeURLPath(path)
  std::string rawFragment;  // the fragment as written, when not EscapeURLFragment(fragment)

  // The host without port and brackets ("::1" of "[::1]:8080").
  std::string Hostname() const;
  // The port digits, or empty.
  std::string Port() const;
  // The path in URL form: rawPath when it is valid and stands for path,
  // otherwise path escaped (a space is "%20").
  std::string EscapedPath() const;
  // The fragment in URL form, chosen the same way.
  std::string EscapedFragment() const;
  // The URL written back from its parts: user info and host escaped where
  // they must be, the query as it is, path and fragment as above.
  std::string String() const;
};

// Parses an absolute URL or a relative reference. Failures read
// `parse "<text>": <reason>`.
Result<URL> ParseURL(std::string_view text);

// The URL as error texts and logs may show it: its user info replaced by
// "redacted", and the values of query and fragment parameters whose names
// look like a credential (holding key, token, secret, sig, pass, auth or
// credential, in any case) replaced by "redacted". Read as text, so that a
// URL that does not parse is shown no less safely. Every error text that
// quotes a URL quotes it through here.
std::string RedactURL(std::string_view url);

// True when both texts parse once trimmed of white space, both have a host,
// and their schemes and hosts (with port) are equal ignoring case.
bool sameHTTPHost(std::string_view a, std::string_view b);

// True for "localhost" and for IP literals of the loopback networks
// (127.0.0.0/8, ::1); the argument is a host name without port or brackets.
bool IsLoopbackHostname(std::string_view hostname);

}  // namespace zz::base
