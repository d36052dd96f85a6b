#include "internal/app/csp.h"

#include <cstdlib>
#include <string>

namespace zz::app {

namespace {
constexpr std::string_view kDrawioPrefix = "/drawio/";
constexpr std::string_view kIndexSuffix = "/index.html";
}  // namespace

bool frameRequestAllowed(const platform::AssetRequest& req) {
  auto dest = req.headers.Get("Sec-Fetch-Dest");
  if (!dest || (*dest != "iframe" && *dest != "frame")) return true;
  std::string_view p = req.path;
  if (!p.starts_with(kDrawioPrefix)) return false;
  if (p.ends_with('/')) return false;
  if (p.ends_with(kIndexSuffix)) return false;
  return true;
}

platform::AssetHandler cspMiddleware(platform::AssetHandler next) {
  const char* enforce = std::getenv("ZEDIZEDU_CSP_ENFORCE");
  const std::string appHeader =
      (enforce && *enforce) ? "Content-Security-Policy" : "Content-Security-Policy-Report-Only";
  return [next = std::move(next), appHeader](const platform::AssetRequest& req) {
    if (!frameRequestAllowed(req)) return platform::ErrorResponse(403, "forbidden");
    platform::AssetResponse resp = next(req);
    if (std::string_view(req.path).starts_with(kDrawioPrefix)) {
      resp.headers.Set("Content-Security-Policy", std::string(kDiagramPolicy));
      if (auto origin = req.headers.Get("Origin"); origin && *origin == "null") {
        resp.headers.Set("Access-Control-Allow-Origin", "null");
      }
    } else {
      resp.headers.Set(appHeader, std::string(kAppPolicy));
    }
    return resp;
  };
}

}  // namespace zz::app
