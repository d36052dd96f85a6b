#pragma once
// Who may call the clipper's loopback interface: the peer address, the
// Origin rules for the browser extensions, and the bearer token's header.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/loopback_server.h"

namespace zz::clipper {

inline constexpr std::string_view kBuiltinChromeID = "aaaabbbbccccddddeeeeffffgggghhhh";

struct OriginPolicy {
  std::vector<std::string> publishedChromeIDs;
  std::function<std::vector<std::string>()> publishedChromeIDsFunc;  // replaces the list when set
  std::function<std::string()> devExtensionID;
};

bool isLoopbackRemoteAddr(std::string_view addr);
// origin trimmed and not empty.
bool isAllowedOrigin(std::string_view origin, const OriginPolicy& policy);
// A request without Origin: a GET carrying "X-Zariva-Protocol: 1" that is
// not a navigation.
bool isAllowedEmptyOriginRequest(const platform::LoopbackRequest& req);
// The token of "Authorization: Bearer <token>" (this letter case); only this
// header ever carries one.
std::optional<std::string> extractBearerToken(const platform::LoopbackRequest& req);

}  // namespace zz::clipper
