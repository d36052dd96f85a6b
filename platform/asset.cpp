/*
 * Answers asset requests from a file tree reached through a lookup function. The handler checks
 * the method, undoes percent-escapes, turns the path into a name relative to the tree and asks the
 * lookup for its bytes; refusals go out through ErrorResponse. A found file gets its type from its
 * extension, and its body is a view of the lookup's bytes, not a copy. Header names are lowered
 * only for comparing, so fields keep the spelling they were set with.
 */
#include "platform/asset.h"

#include <array>

#include "base/text.h"

namespace zz::platform {

// The view points into the stored value, so a later Set can leave it dangling.
std::optional<std::string_view> AssetHeaders::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (base::AsciiLower(k) == base::AsciiLower(name)) return std::string_view(v);
  }
  return std::nullopt;
}

void AssetHeaders::Set(std::string_view name, std::string value) {
  // Erasing before appending keeps at most one field per name; a replaced field moves to the end.
  std::erase_if(fields_, [&](const auto& f) { return base::AsciiLower(f.first) == base::AsciiLower(name); });
  fields_.emplace_back(std::string(name), std::move(value));
}

AssetResponse ErrorResponse(int status, std::string_view text) {
  AssetResponse r;
  r.status = status;
  r.contentType = "text/plain; charset=utf-8";
  r.headers.Set("X-Content-Type-Options", "nosniff");
  r.text = std::string(text) + "\n";
  return r;
}

std::string MimeTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".wasm", "application/wasm"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".avif", "image/avif"},
      {".bmp", "image/bmp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot counts only after the last slash: in "v1.2/LICENSE" it belongs to the folder, so the
  // type falls through to application/octet-stream.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string ext = base::AsciiLower(path.substr(dot));
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return std::string(type);
    }
  }
  return "application/octet-stream";
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes percent-escapes; nothing when an escape is malformed.
std::optional<std::string> unescapePath(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '%') {
      out += p[i];
      continue;
    }
    // Both digits must be present: "/assets/%2" has ten characters with '%' at index 8, and 8 + 2
    // reaches the end, so it is refused.
    if (i + 2 >= p.size()) return std::nullopt;
    const int hi = hexValue(p[i + 1]), lo = hexValue(p[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

AssetHandler NewFileServer(FileLookup lookup) {
  return [lookup = std::move(lookup)](const AssetRequest& req) {
    if (req.method != "GET" && req.method != "HEAD") return ErrorResponse(405, "method not allowed");
    auto path = unescapePath(req.path);
    // Checked after unescaping, so the leading slash that substr(1) drops is known to be there.
    if (!path || path->empty() || path->front() != '/') return ErrorResponse(404, "404 page not found");
    std::string rel = path->substr(1);
    if (rel.empty() || rel.back() == '/') rel += "index.html";
    auto bytes = lookup(rel);
    if (!bytes) return ErrorResponse(404, "404 page not found");
    AssetResponse r;
    r.contentType = MimeTypeFor(rel);
    // Body() chooses data by its pointer, so a null view is swapped for an empty one with a
    // non-null pointer.
    r.data = bytes->data() ? *bytes : std::string_view("", 0);
    return r;
  };
}

}  // namespace zz::platform
