#pragma once
// Keeps the container's API token and the user's web-auth token out of
// error texts: both travel in the query of every CloudKit request, and the
// HTTP client quotes the request's URL in its failures.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zz::icloudauth {

// Every "ckAPIToken=<value>" and "ckWebAuthToken=<value>" with the value
// (up to "&", white space or a quote) replaced by REDACTED.
std::string scrubTokens(std::string_view text);

// "<prefix>: <cause>" for a request to url that got no answer, the cause's
// text showing url without its query (or, when url does not parse, with
// both token values REDACTED) and no token anywhere. The cause stays
// reachable for Is.
Error redactedRequestError(std::string_view prefix, std::string_view url, const Error& err);

}  // namespace zz::icloudauth
