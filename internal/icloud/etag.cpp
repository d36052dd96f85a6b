/*
 * Converts ETags between their header and inside forms and uses them to guard an overwrite.
 * putICalObjectIfMatch checks the tag, sends it quoted in If-Match and turns the status into a
 * result or an error; when a successful answer carries no tag, it asks fetchETag for one. Both
 * send through sendOnce, which sets the same limits for either request.
 */
#include "internal/icloud/etag.h"

#include "base/text.h"
#include "internal/icloud/webdav.h"

namespace zz::icloud {

Result<> validateETag(std::string_view etag) {
  if (etag.empty()) return errETagRequired;
  if (etag.size() > kMaxETagBytes) return errETagMalformed;
  for (std::size_t i = 0; i < etag.size();) {
    std::size_t len = 1;
    // An invalid byte decodes to a negative value and passes both ranges. A test on raw bytes
    // would wrongly refuse valid letters whose UTF-8 form contains a byte from 0x80 to 0x9F.
    std::int32_t r = base::DecodeRune(etag, i, len);
    if ((r >= 0 && r <= 0x1F) || (r >= 0x7F && r <= 0x9F)) return errETagMalformed;
    i += len;
  }
  return {};
}

std::string quoteETag(std::string_view etag) {
  if (etag.starts_with("W/") || etag.starts_with("w/")) return fmt::format("W/\"{}\"", etag.substr(2));
  return fmt::format("\"{}\"", etag);
}

std::string unquoteETag(std::string_view header) {
  std::string_view prefix;
  if (header.starts_with("W/")) {
    prefix = header.substr(0, 2);
    header.remove_prefix(2);
  }
  // The size test keeps a lone quote from counting as both the opening and the closing one.
  if (header.size() >= 2 && header.front() == '"' && header.back() == '"') header = header.substr(1, header.size() - 2);
  return std::string(prefix) + std::string(header);
}

std::string printableOnly(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    std::int32_t r = base::DecodeRune(text, i, len);
    if (r < 0) r = 0xFFFD;
    // A carriage return is not listed and gets dropped, so "a\r\nb" becomes "a b" with a single
    // space.
    if (r == '\n' || r == '\t') {
      out += ' ';
    } else if (base::IsPrint(r)) {
      base::AppendRune(out, r);
    }
    i += len;
  }
  return out;
}

namespace {

// One request through http with no redirect followed.
Result<platform::HttpResponse> sendOnce(const Context& ctx, platform::HttpClient& http, platform::HttpRequest req) {
  // A 301 thus reaches the caller as a status, and the write is not repeated at another address.
  req.maxRedirects = 0;
  req.maxResponseBytes = kMaxResponseBytes;
  req.maxErrorBodyBytes = kErrorExcerptBytes;
  return http.Do(ctx, req);
}

}  // namespace

Result<std::string> fetchETag(const Context& ctx, platform::HttpClient& http, const std::string& url) {
  platform::HttpRequest req;
  req.url = url;
  // The object itself is not wanted, only its headers.
  req.onData = [](std::string_view) -> Result<> { return {}; };
  auto resp = sendOnce(ctx, http, std::move(req));
  // The write has already succeeded when putICalObjectIfMatch calls this, so a failed GET is
  // reported as saved without an ETag and not as a failed write.
  if (!resp) return resp.error().Wrap(errSavedWithoutETag);
  if (resp->status < 200 || resp->status > 299) return errSavedWithoutETag;
  std::string etag = unquoteETag(resp->Header("ETag"));
  if (etag.empty()) return errSavedWithoutETag;
  return etag;
}

Result<std::string> putICalObjectIfMatch(const Context& ctx, platform::HttpClient& http, const std::string& url,
                                         std::string_view object, std::string_view etag) {
  TRY(validateETag(etag));
  platform::HttpRequest req;
  req.method = "PUT";
  req.url = url;
  req.headers = {{"Content-Type", kCalendarContentType}, {"If-Match", quoteETag(etag)}};
  req.body = std::string(object);
  auto resp = sendOnce(ctx, http, std::move(req));
  if (!resp) return resp.error().Wrap("failed to PUT calendar object");
  const int s = resp->status;
  if (s >= 200 && s <= 299) {
    std::string fresh = unquoteETag(resp->Header("ETag"));
    if (!fresh.empty()) return fresh;
    return fetchETag(ctx, http, url);
  }
  if (s == 404 || s == 410) return errRemoteObjectGone;
  if (s == 412) return errRemoteObjectChanged;
  return Errorf("unexpected status {} from the CalDAV server: {}", s, bodyExcerpt(resp->body))
      .WithDetail(platform::HttpStatus{s});
}

}  // namespace zz::icloud
