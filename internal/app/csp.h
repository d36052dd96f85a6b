#pragma once
// The content-security rules of the embedded UI: policy headers on every
// response and the refusal of frame loads outside the diagram editor.

#include <string_view>

#include "platform/asset.h"

namespace zz::app {

inline constexpr std::string_view kAppPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob: https:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

inline constexpr std::string_view kDiagramPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; "
    "form-action 'none'; frame-ancestors 'self'";

// True when the request may be answered: anything that is not a frame load,
// and frame loads of files under /drawio/ other than its index pages.
bool frameRequestAllowed(const platform::AssetRequest& req);

// Wraps the asset handler with the policy headers. ZEDIZEDU_CSP_ENFORCE is
// read once, here: any non-empty value enforces the application policy,
// otherwise it is sent report-only.
platform::AssetHandler cspMiddleware(platform::AssetHandler next);

}  // namespace zz::app
