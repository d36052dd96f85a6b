#pragma once
// The check that a web address a service dashboard or the widget editor
// gives a web source is HTTPS to a public host, made before any dashboard
// text is written. The fetch checks the addresses it connects to again.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/url.h"

namespace zz::dashboard {

struct ServiceURL {
  std::string url;       // trimmed
  std::string hostPort;  // the allow-list key: host, or host:port
};

// Errors wrap ErrInvalidWidget: "invalid widget: an https:// URL is
// required", "...: invalid URL", "...: invalid or non-public HTTPS host in URL".
Result<ServiceURL> validateServiceHTTPSURL(std::string_view address);

// Refuses (ErrNonPublicAddress) an empty host, localhost and names under
// .localhost or .local, and IP literals that CheckPublicAddr refuses. No
// name is looked up here.
Result<> rejectDisallowedServiceHost(const base::URL& url);

}  // namespace zz::dashboard
