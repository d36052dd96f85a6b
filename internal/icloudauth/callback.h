#pragma once
// The loopback end of the CloudKit sign-in: the browser comes back to
// http://127.0.0.1:<port>/icloud/callback?ckWebAuthToken=<token>.

#include <cstddef>

#include "platform/oauth2.h"

namespace zz::icloudauth {

inline constexpr const char* kCallbackPath = "/icloud/callback";
// A shorter token is not taken for one.
inline constexpr std::size_t kMinTokenBytes = 20;
inline constexpr const char* kConnectedPage =
    "<html><body>iCloud account connected. You can close this tab and return to Zedizedu.</body></html>";

// The first request decides the sign-in: a token of at least kMinTokenBytes
// gets the connected page, anything else 400 and the refusal "missing or
// implausible ckWebAuthToken in iCloud sign-in callback". Later requests get
// their pages and change nothing.
platform::oauth2::CallbackAnswer judgeCallback(const platform::QueryValues& query);

}  // namespace zz::icloudauth
