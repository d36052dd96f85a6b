#pragma once
// Entity tags and the conditional write of a whole calendar object. Inside
// the system an ETag is its opaque text without the surrounding double
// quotes; a weak one keeps its prefix ("W/xyz").

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "platform/http_client.h"

namespace zz::icloud {

inline constexpr Sentinel errETagRequired{"icloud: a non-empty ETag is required for a conditional write"};
inline constexpr Sentinel errETagMalformed{"icloud: the ETag is malformed"};
inline constexpr Sentinel errRemoteObjectGone{"icloud: remote calendar object no longer exists"};
inline constexpr Sentinel errRemoteObjectChanged{"icloud: remote calendar object changed since it was last read"};
inline constexpr Sentinel errSavedWithoutETag{
    "icloud: saved, but the server returned no ETag; reload before editing again"};

inline constexpr std::size_t kMaxETagBytes = 256;
inline constexpr char kCalendarContentType[] = "text/calendar; charset=utf-8";

// errETagRequired when empty; errETagMalformed when longer than 256 bytes
// or holding a control character (U+0000–U+001F, U+007F–U+009F).
Result<> validateETag(std::string_view etag);
// The header form: "x" → "\"x\"", "W/x" and "w/x" → "W/\"x\"".
std::string quoteETag(std::string_view etag);
// The inside form: the quotes of a strong or a weak ("W/" only) tag
// removed; anything else as it came.
std::string unquoteETag(std::string_view header);
// Newline and tab become a space, printable characters stay, every other
// character is dropped; invalid UTF-8 counts as U+FFFD.
std::string printableOnly(std::string_view text);

// Writes the encoded calendar object to url only if the server still holds
// the version of etag, through http (authenticated; no redirect followed),
// and returns the new ETag: the answer's, or one GET's when the answer has
// none. Fails with errETagRequired or errETagMalformed before any request,
// errRemoteObjectChanged on 412, errRemoteObjectGone on 404 or 410,
// "unexpected status %d from the CalDAV server: %s" on any other non-2xx,
// and errSavedWithoutETag when the write succeeded but no ETag could be
// learned.
Result<std::string> putICalObjectIfMatch(const Context& ctx, platform::HttpClient& http, const std::string& url,
                                         std::string_view object, std::string_view etag);
// The ETag of one GET without conditions, or errSavedWithoutETag.
Result<std::string> fetchETag(const Context& ctx, platform::HttpClient& http, const std::string& url);

}  // namespace zz::icloud
