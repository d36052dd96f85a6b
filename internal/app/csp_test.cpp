#include "internal/app/csp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zz::app {
namespace {

using platform::AssetRequest;
using platform::AssetResponse;

// The next handler: every path exists, so only the middleware refuses.
AssetResponse okHandler(const AssetRequest&) {
  AssetResponse r;
  r.text = "ok";
  return r;
}

AssetRequest request(std::string path, std::optional<std::string> dest = {}, std::optional<std::string> origin = {}) {
  AssetRequest r;
  r.path = std::move(path);
  if (dest) r.headers.Set("Sec-Fetch-Dest", *dest);
  if (origin) r.headers.Set("Origin", *origin);
  return r;
}

TEST(FrameRequestAllowed, Cases) {
  struct Case {
    std::string path;
    std::optional<std::string> dest;
    bool allowed;
  };
  const Case cases[] = {
      {"/drawio/editor.html", "iframe", true},
      {"/drawio/js/app.min.js", "frame", true},
      {"/drawio/", "iframe", false},
      {"/drawio/sub/", "iframe", false},
      {"/drawio/index.html", "iframe", false},
      {"/drawio/sub/index.html", "frame", false},
      {"/drawio/x.html", "iframe", true},  // shorter than "/index.html" after the prefix
      {"/drawio", "iframe", false},
      {"/index.html", "iframe", false},
      {"/", "iframe", false},
      {"/assets/index-abc.js", "frame", false},
      {"/index.html", std::nullopt, true},
      {"/assets/index-abc.js", "script", true},
      {"/drawio/", "document", true},
      {"/index.html", "IFRAME", true},  // case-sensitive: not a frame load
      {"/index.html", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frameRequestAllowed(request(c.path, c.dest)), c.allowed) << c.path << " dest=" << c.dest.value_or("-");
  }
}

struct MiddlewareCase {
  const char* name;
  std::optional<std::string> enforceEnv;  // nullopt: unset
  std::string path;
  std::optional<std::string> dest;
  std::optional<std::string> origin;
  int status;
  // Expected header values; nullopt: the header must be absent.
  std::optional<std::string_view> csp;
  std::optional<std::string_view> reportOnly;
  std::optional<std::string_view> allowOrigin;
};

TEST(CspMiddleware, Cases) {
  const MiddlewareCase cases[] = {
      {"unset env reports only", std::nullopt, "/", {}, {}, 200, std::nullopt, kAppPolicy, std::nullopt},
      {"empty env reports only", "", "/index.html", {}, {}, 200, std::nullopt, kAppPolicy, std::nullopt},
      {"env 0 enforces", "0", "/assets/a.js", "script", {}, 200, kAppPolicy, std::nullopt, std::nullopt},
      {"env 1 enforces", "1", "/", {}, {}, 200, kAppPolicy, std::nullopt, std::nullopt},
      {"diagram editor in a frame",
       std::nullopt,
       "/drawio/editor.html",
       "iframe",
       {},
       200,
       kDiagramPolicy,
       std::nullopt,
       std::nullopt},
      {"diagram policy enforced whatever the env",
       "",
       "/drawio/js/a.js",
       {},
       {},
       200,
       kDiagramPolicy,
       std::nullopt,
       std::nullopt},
      {"sandboxed frame origin",
       std::nullopt,
       "/drawio/js/a.js",
       {},
       "null",
       200,
       kDiagramPolicy,
       std::nullopt,
       "null"},
      {"other origin gets no CORS",
       std::nullopt,
       "/drawio/js/a.js",
       {},
       "zedizedu://app",
       200,
       kDiagramPolicy,
       std::nullopt,
       std::nullopt},
      {"null origin outside drawio",
       std::nullopt,
       "/index.html",
       {},
       "null",
       200,
       std::nullopt,
       kAppPolicy,
       std::nullopt},
      {"drawio index in a frame",
       std::nullopt,
       "/drawio/index.html",
       "iframe",
       {},
       403,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"app page in a frame", "1", "/index.html", "frame", {}, 403, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.enforceEnv) {
      setenv("ZEDIZEDU_CSP_ENFORCE", c.enforceEnv->c_str(), 1);
    } else {
      unsetenv("ZEDIZEDU_CSP_ENFORCE");
    }
    auto handler = cspMiddleware(okHandler);
    AssetResponse r = handler(request(c.path, c.dest, c.origin));
    EXPECT_EQ(r.status, c.status);
    auto csp = r.headers.Get("Content-Security-Policy");
    if (c.status == 403) {
      EXPECT_EQ(r.Body(), "forbidden\n");
      EXPECT_EQ(r.contentType, "text/plain; charset=utf-8");
      EXPECT_EQ(r.headers.Get("X-Content-Type-Options"), std::optional<std::string_view>("nosniff"));
      continue;
    }
    EXPECT_EQ(csp, c.csp);
    EXPECT_EQ(r.headers.Get("Content-Security-Policy-Report-Only"), c.reportOnly);
    EXPECT_EQ(r.headers.Get("Access-Control-Allow-Origin"), c.allowOrigin);
    EXPECT_EQ(r.Body(), "ok");
  }
  unsetenv("ZEDIZEDU_CSP_ENFORCE");
}

TEST(CspMiddleware, PolicyTextsHaveTheirLengths) {
  EXPECT_EQ(kAppPolicy.size(), 190u);
  EXPECT_EQ(kDiagramPolicy.size(), 247u);
}

}  // namespace
}  // namespace zz::app
