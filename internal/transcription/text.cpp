// The text side of transcription: overlap removal between windows, the
// carried prompt, non-speech markers, file names and content types.

#include <re2/re2.h>

#include "base/text.h"
#include "base/url.h"
#include "internal/transcription/transcription.h"

namespace zz::transcription {

namespace {

// Words are runs of characters other than Unicode white space.
std::vector<std::string_view> words(std::string_view s) {
  // The views point into s, so the caller's text must outlive them. start is npos between words
  // and otherwise the byte where the current word began.
  std::vector<std::string_view> out;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    std::size_t len = 1;
    std::int32_t r = base::DecodeRune(s, i, len);
    // A negative rune counts as part of a word, so bytes that do not decode are kept and not taken
    // for a gap.
    bool space = r >= 0 && base::IsSpace(r);
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  // A word that runs to the end of the text has no space after it to close it.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

}  // namespace

// Compares the last k words of previous with the first k of next, ignoring case, and drops those k
// from next. Without a match next comes back byte for byte; after one, the remaining words are
// joined by single spaces.
std::string dedupeOverlap(std::string_view previous, std::string_view next) {
  auto prev = words(previous);
  auto cur = words(next);
  if (prev.empty() || cur.empty()) return std::string(next);
  std::size_t most = std::min({prev.size(), cur.size(), kMaxOverlapWords});
  // Goes from the longest overlap down, so the first match is the longest. For "a b a b" and "a b
  // a b c" k = 4 leaves "c"; starting from short overlaps, k = 2 would match first and leave "a b
  // c".
  for (std::size_t k = most; k >= 1; --k) {
    bool match = true;
    for (std::size_t i = 0; i < k && match; ++i) match = base::EqualFold(prev[prev.size() - k + i], cur[i]);
    if (!match) continue;
    std::string out;
    for (std::size_t i = k; i < cur.size(); ++i) {
      if (!out.empty()) out += ' ';
      out += cur[i];
    }
    return out;
  }
  return std::string(next);
}

// previous is the text of the last window alone, not the whole transcript, and must still be the
// old one when this is called.
void appendDeduped(std::string& transcript, std::string_view previous, std::string_view next) {
  std::string add = dedupeOverlap(previous, next);
  // Returning before the space is added keeps a fully repeated window from leaving a trailing
  // blank.
  if (add.empty()) return;
  if (!transcript.empty()) transcript += ' ';
  transcript += add;
}

std::string carryOverPrompt(std::string_view previousText) {
  std::string_view t = base::TrimSpace(previousText);
  std::size_t n = base::RuneCount(t);
  if (n <= kCarriedPromptRunes) return std::string(t);
  // Turns a count of code points into a byte offset, so the cut never splits a UTF-8 sequence.
  // With five code points too many, skip is the byte length of the first five.
  std::size_t skip = base::TruncateRunes(t, n - kCarriedPromptRunes).size();
  return std::string(t.substr(skip));
}

std::string stripNonSpeechMarkers(std::string_view text) {
  // The pattern is anchored to a whole line, so "[INAUDIBLE] he said" stays. The two brackets need
  // not be of the same kind. Line breaks are not part of the match: a marker between two lines
  // leaves an empty line there.
  static const RE2 kMarker(
      R"((?mi)^[ \t]*[\[(][ \t]*(blank[_ ]audio|silence|music|noise|inaudible)[ \t]*[\])][ \t]*$)");
  std::string s(text);
  RE2::GlobalReplace(&s, kMarker, "");
  return std::string(base::TrimSpace(s));
}

bool isLoopbackBaseURL(std::string_view baseURL) {
  auto u = base::ParseURL(baseURL);
  if (!u) return false;
  std::string host = base::AsciiLower(u->Hostname());
  // "localhost." is the fully qualified spelling of the same host, so one final dot is dropped
  // before the comparison.
  if (base::HasSuffix(host, ".")) host.pop_back();
  if (host.empty()) return false;
  return base::IsLoopbackHostname(host);
}

// The result includes the dot and is empty when the last path part has none. Both slash kinds end
// the search, so "a.b/c" has no extension on any platform.
std::string fileExtension(std::string_view name) {
  for (std::size_t i = name.size(); i-- > 0;) {
    if (name[i] == '/' || name[i] == '\\') break;
    if (name[i] == '.') return std::string(name.substr(i));
  }
  return {};
}

std::string withWAVExtension(std::string_view name) {
  std::string ext = fileExtension(name);
  // Only the last extension is replaced: "x.tar.gz" becomes "x.tar.wav". A name that is all
  // extension, such as ".hidden", becomes ".wav".
  return std::string(name.substr(0, name.size() - ext.size())) + ".wav";
}

std::string sanitizeFilename(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  // The unsigned type matters: bytes from 128 up would be negative as a signed char, count as less
  // than 32 and break UTF-8 names.
  for (unsigned char c : name) {
    // The percent sign is escaped too, so an escape written here cannot be confused with one
    // already in the name. A line feed, 10, gives the digits 0 and A, hence "%0A".
    if (c < 32 || c == '%' || c == 127) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

// RFC 2045 token characters.
bool tokenChar(unsigned char c) {
  if (c <= 32 || c >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) == std::string_view::npos;
}

// Gives the first position at or after i that is no token character; a result equal to i means
// there was no token.
std::size_t tokenEnd(std::string_view s, std::size_t i) {
  while (i < s.size() && tokenChar(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

std::size_t skipBlanks(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

// Parses "type/subtype; key=value; …" (values tokens or quoted strings, no
// key twice) and gives the media type in lower case, or none.
std::optional<std::string> parseMediaType(std::string_view v) {
  std::size_t semi = v.find(';');
  // With no semicolon, semi is npos and substr takes the whole value.
  std::string media = base::AsciiLower(base::TrimSpace(v.substr(0, semi)));
  std::size_t t = tokenEnd(media, 0);
  if (t == 0) return std::nullopt;
  // A bare word such as "webm" passes here, as the syntax allows a type without a slash;
  // safeContentType turns it down later.
  if (t < media.size()) {
    if (media[t] != '/') return std::nullopt;
    std::size_t sub = tokenEnd(media, t + 1);
    if (sub == t + 1 || sub != media.size()) return std::nullopt;
  }
  if (semi == std::string_view::npos) return media;
  std::vector<std::string> keys;
  std::size_t i = semi;
  // Each round takes one ";" and one key=value pair, with i left just behind the value.
  while (i < v.size()) {
    i = skipBlanks(v, i);
    if (i >= v.size()) break;
    if (v[i] != ';') return std::nullopt;
    i = skipBlanks(v, i + 1);
    if (i >= v.size()) break;  // a trailing ";" is allowed
    std::size_t k = tokenEnd(v, i);
    if (k == i || k >= v.size() || v[k] != '=') return std::nullopt;
    std::string key = base::AsciiLower(v.substr(i, k - i));
    i = k + 1;
    if (i < v.size() && v[i] == '"') {
      ++i;
      for (;; ++i) {
        if (i >= v.size()) return std::nullopt;
        // Steps over the escaped character as well, together with the loop's own increment, so an
        // escaped quote does not end the string.
        if (v[i] == '\\') {
          ++i;
          continue;
        }
        if (v[i] == '"') break;
      }
      ++i;
    } else {
      std::size_t e = tokenEnd(v, i);
      if (e == i) return std::nullopt;
      i = e;
    }
    // Keys were lowered before this, so "A=1; a=2" is a duplicate as well.
    for (const auto& seen : keys) {
      if (seen == key) return std::nullopt;
    }
    keys.push_back(std::move(key));
  }
  return media;
}

}  // namespace

// Gives the value back unchanged when it parses, with its case and parameters, and otherwise the
// general binary type. The lower-case form from parseMediaType serves only for the check.
std::string safeContentType(std::string_view contentType) {
  static const std::string kFallback = "application/octet-stream";
  if (contentType.empty()) return kFallback;
  for (unsigned char c : contentType) {
    // A carriage return or line feed would end the header line early and start another, so control
    // characters, tabs included, rule the value out.
    if (c < 32 || c == 127) return kFallback;
  }
  auto media = parseMediaType(contentType);
  if (!media) return kFallback;
  auto slash = media->find('/');
  if (slash == std::string::npos || slash == 0 || slash == media->size() - 1) return kFallback;
  return std::string(contentType);
}

Result<> validateTranscriptionBaseURL(std::string_view url) {
  std::string_view t = base::TrimSpace(url);
  // Must come before the scheme check, which would refuse the managed local address.
  if (t.empty() || t == kManagedLocalURL) return {};
  auto u = base::ParseURL(t);
  if (!u) return u.error().Wrap(fmt::format("invalid transcription URL {}", Quote(base::RedactURL(t))));
  if (u->host.empty()) {
    return Errorf("invalid transcription URL {}: it needs a scheme and a host, e.g. {}", Quote(base::RedactURL(t)),
                  kOpenAIBaseURL);
  }
  if (u->scheme == "https") return {};
  if (u->scheme == "http") {
    std::string host = base::AsciiLower(u->Hostname());
    // Wider than isLoopbackBaseURL's own test by the ".localhost" suffix: "box.localhost" may use
    // plain http here.
    if (base::IsLoopbackHostname(host) || base::HasSuffix(host, ".localhost")) return {};
    return Errorf(
        "transcription URL {} uses plain http to a remote host, which would send your API key and recordings "
        "unencrypted -- use https:// (plain http is only allowed for a local server such as "
        "http://localhost:8080/v1)",
        Quote(base::RedactURL(t)));
  }
  return Errorf("unsupported transcription URL scheme {} -- use https:// (or http:// for a local server)",
                Quote(u->scheme));
}

}  // namespace zz::transcription
