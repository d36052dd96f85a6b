#include "internal/app/vault/vault_images.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>

#include "base/text.h"
#include "base/url_escape.h"
#include "internal/vault/guards.h"

namespace zz::app {

namespace {

constexpr std::array<std::string_view, 9> kImageExtensions = {".png", ".jpg",  ".jpeg", ".gif", ".webp",
                                                              ".svg", ".avif", ".bmp",  ".ico"};
// Larger files are no note's picture.
constexpr std::int64_t kMaxImageBytes = std::int64_t{64} << 20;
// An SVG opened as a document (never by the UI) runs nothing and loads
// nothing.
constexpr const char* kImagePolicy = "sandbox; default-src 'none'; img-src data:; style-src 'unsafe-inline'";

platform::AssetResponse notFound() { return platform::ErrorResponse(404, "404 page not found"); }

bool imageExtension(const fs::path& p) {
  const std::string ext = base::AsciiLower(p.extension().string());
  for (auto e : kImageExtensions) {
    if (e == ext) return true;
  }
  return false;
}

}  // namespace

platform::AssetResponse serveVaultImage(const fs::path& vault, const platform::AssetRequest& req) {
  if (req.method != "GET") return platform::ErrorResponse(405, "method not allowed");
  // Only an image load: a frame, a document or a script never gets a vault
  // file. (The window's scheme sends no fetch metadata; browsers do.)
  if (auto dest = req.headers.Get("Sec-Fetch-Dest"); dest && *dest != "image") return notFound();
  if (vault.empty() || req.path.size() <= kVaultImagePrefix.size()) return notFound();
  auto rel = base::PathUnescape(std::string_view(req.path).substr(kVaultImagePrefix.size()));
  if (!rel || rel->find('\0') != std::string::npos || fs::path(*rel).is_absolute()) return notFound();
  auto canonical = vault::requireUserPath(vault, vault / *rel);
  if (!canonical || !imageExtension(*canonical)) return notFound();
  struct stat st {};
  if (::stat(canonical->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxImageBytes) return notFound();

  platform::AssetResponse r;
  r.contentType = platform::MimeTypeFor(canonical->string());
  r.file = canonical->string();
  r.headers.Set("Cache-Control", "no-cache");
  r.headers.Set("X-Content-Type-Options", "nosniff");
  r.headers.Set("Content-Security-Policy", kImagePolicy);
  return r;
}

platform::AssetHandler withVaultImages(std::function<fs::path()> vault, platform::AssetHandler next) {
  return [vault = std::move(vault), next = std::move(next)](const platform::AssetRequest& req) {
    if (std::string_view(req.path).substr(0, kVaultImagePrefix.size()) == kVaultImagePrefix) {
      return serveVaultImage(vault(), req);
    }
    return next(req);
  };
}

}  // namespace zz::app
