#pragma once
// The request routine the Google REST clients share: one JSON call through
// Do with a fresh request per attempt, the body encoded once, and a refused
// call turned into StatusError under the client's own names. And the page
// loop of the listings.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/googlehttp/googlehttp.h"

namespace zz::googlehttp {

// How a client names itself in its errors.
struct ClientNames {
  std::string_view client;   // "google tasks": "google tasks: <provider's error>"
  std::string_view service;  // "Tasks": the label StatusError is given
};

// Sends method to url with the optional JSON body (Content-Type
// application/json) and decodes a 2xx answer's body into out when given.
// Errors: "<client>: %w" when the provider gives no client, "<client>
// request failed: %w", "failed to decode response: %w", and for any other status StatusError(service, ...), which
// keeps the status as a detail.
Result<> CallJSON(const Context& ctx, HTTPClientProvider& auth, ClientNames names, const std::string& method,
                  const std::string& url, const std::optional<Json>& body, Json* out);

// The listings' page loop: fetch gets the page token ("" for the first page)
// and gives the next one. The loop ends at an empty next token, at a token
// already seen (a peer that loops would never end otherwise) and after
// maxPages pages; a failing page ends it with that page's error.
Result<> ForEachPage(const std::function<Result<std::string>(const std::string& pageToken)>& fetch,
                     int maxPages = 1000);
// The same loop for listings that must be whole: a repeated token, or a
// next token still there after maxPages pages, ends it with `endless`.
Result<> ForEveryPage(const std::function<Result<std::string>(const std::string& pageToken)>& fetch,
                      const Error& endless, int maxPages = 1000);

}  // namespace zz::googlehttp
