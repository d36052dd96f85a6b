#pragma once
// What the maker's account needs of its neighbours: the Google and iCloud
// sign-ins (each counts as being signed in, proves who the user is to the
// gateway, and ends at log-out) and the dashboards' cache of remote source
// results, emptied when the Google account goes.

#include <string>

#include "base/context.h"
#include "base/error.h"

namespace zz::app {

class IdentitySignIn {
 public:
  virtual ~IdentitySignIn() = default;
  // An account is connected (and its token has not expired).
  virtual bool Connected() = 0;
  // What proves the user to the gateway: Google's OpenID ID token, iCloud's
  // CloudKit web-auth token.
  virtual Result<std::string> IdentityToken(const Context& ctx) = 0;
  // Forgets the account and its stored token.
  virtual Result<> Disconnect(const Context& ctx) = 0;
};

class RemoteSourceCache {
 public:
  virtual ~RemoteSourceCache() = default;
  virtual void clear() = 0;
};

}  // namespace zz::app
