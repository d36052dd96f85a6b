/*
 * Checks the in-memory file server, the header list and the rule for which addresses the window
 * may navigate to. The server test runs a table of requests against a small map standing in for
 * the embedded files, comparing status, type and body. The other two tests call their subjects
 * directly and need no server.
 */
#include "platform/asset.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/webview.h"

namespace zz::platform {
namespace {

TEST(FileServer, ServesTheTree) {
  // The transparent std::less<> lets find take a string_view without building a string first.
  const std::map<std::string, std::string, std::less<>> tree = {
      {"index.html", "<!doctype html>"},
      {"assets/index-abc.js", "js"},
      {"assets/index-abc.css", "css"},
      {"assets/z.wasm", "wasm"},
      {"assets/f.woff2", "font"},
      {"assets/i.svg", "<svg/>"},
      {"assets/I.PNG", "png"},
      {"drawio/index.html", "drawio"},
      {"drawio/editor.html", "editor"},
      {"assets/a b.js", "spaced"},
      {"LICENSE", "text"},
  };
  // The returned views point into the map's strings, so the tree has to stay alive and unchanged
  // while responses are read.
  auto server = NewFileServer([&](std::string_view p) -> std::optional<std::string_view> {
    auto it = tree.find(p);
    if (it == tree.end()) return std::nullopt;
    return std::string_view(it->second);
  });
  struct Case {
    std::string method, path;
    int status;
    std::string type, body;
  };
  // The table covers folder paths with and without an index.html, an upper-case extension, a name
  // with no extension, an escaped space, malformed escapes and an empty path. "/assets/" becomes
  // "assets/index.html", which the tree lacks, hence 404.
  const Case cases[] = {
      {"GET", "/", 200, "text/html; charset=utf-8", "<!doctype html>"},
      {"GET", "/index.html", 200, "text/html; charset=utf-8", "<!doctype html>"},
      {"HEAD", "/", 200, "text/html; charset=utf-8", "<!doctype html>"},
      {"GET", "/assets/index-abc.js", 200, "text/javascript; charset=utf-8", "js"},
      {"GET", "/assets/index-abc.css", 200, "text/css; charset=utf-8", "css"},
      {"GET", "/assets/z.wasm", 200, "application/wasm", "wasm"},
      {"GET", "/assets/f.woff2", 200, "font/woff2", "font"},
      {"GET", "/assets/i.svg", 200, "image/svg+xml", "<svg/>"},
      {"GET", "/assets/I.PNG", 200, "image/png", "png"},
      {"GET", "/drawio/", 200, "text/html; charset=utf-8", "drawio"},
      {"GET", "/drawio/editor.html", 200, "text/html; charset=utf-8", "editor"},
      {"GET", "/assets/a%20b.js", 200, "text/javascript; charset=utf-8", "spaced"},
      {"GET", "/LICENSE", 200, "application/octet-stream", "text"},
      {"GET", "/missing.js", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"GET", "/assets/", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"GET", "/assets/%zz.js", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"GET", "/assets/%2", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"GET", "", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"POST", "/", 405, "text/plain; charset=utf-8", "method not allowed\n"},
  };
  for (const auto& c : cases) {
    AssetRequest req;
    req.method = c.method;
    req.path = c.path;
    AssetResponse r = server(req);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.contentType, c.type) << c.path;
    // Body() is compared because files arrive in data while error replies arrive in text.
    EXPECT_EQ(r.Body(), c.body) << c.path;
  }
}

TEST(AssetHeaders, SetReplacesWhateverTheCase) {
  AssetHeaders h;
  h.Set("Content-Type", "a");
  h.Set("content-type", "b");
  h.Set("X-Other", "c");
  // The two spellings of Content-Type share one field, and X-Other is the second.
  EXPECT_EQ(h.All().size(), 2u);
  EXPECT_EQ(h.Get("CONTENT-TYPE"), std::optional<std::string_view>("b"));
  EXPECT_EQ(h.Get("Missing"), std::nullopt);
}

TEST(NavigationGuard, MainFrameStaysOnTheAppOrigin) {
  const std::pair<const char*, bool> cases[] = {
      {"zedizedu://app/", true},       {"zedizedu://app/drawio/editor.html", true},
      {"about:blank", true},           {"zedizedu://app.evil/", false},
      {"zedizedu://other/", false},    {"zedizedu://app", false},
      {"https://example.org/", false}, {"file:///home/u/dropped.md", false},
      {"data:text/html,hi", false},    {"", false},
  };
  for (const auto& [uri, ok] : cases) EXPECT_EQ(navigationAllowed(uri), ok) << uri;
}

}  // namespace
}  // namespace zz::platform
