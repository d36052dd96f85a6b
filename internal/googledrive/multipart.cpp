/*
 * Builds the two-part body of a Drive upload and attaches it to a request as a stream.
 * buildMultipartRelated settles the boundary and the bytes around the content, and SetOn hands out
 * readers that walk head, content and tail by one running offset. Readers share the text but each
 * has its own offset, so a replay starts again at byte zero.
 */
#include "internal/googledrive/multipart.h"

#include <algorithm>
#include <cstring>

#include "internal/randhex/randhex.h"

namespace zz::googledrive {

namespace {

// Searches by length, so zero bytes in binary content do not end the search early.
bool occursIn(std::string_view hay, std::string_view needle) {
  return memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace

Result<MultipartBody> buildMultipartRelated(std::string_view metadataJson, std::string_view contentType,
                                            std::string_view content) {
  std::string boundary;
  // A random boundary practically never occurs in the parts; check anyway
  // and draw again, since a boundary inside the content would cut it short.
  for (int attempt = 0;; ++attempt) {
    auto r = randhex::Generate(30);
    if (!r) return r.error().Wrap("failed to build upload body");
    boundary = std::move(*r);
    if (!occursIn(content, boundary) && !occursIn(metadataJson, boundary)) break;
    // Attempts count from 0, so the ninth colliding draw gives up.
    if (attempt == 8) return Error("failed to build upload body: no boundary fits the content");
  }
  const std::string dash = "--" + boundary;
  auto head = std::make_shared<std::string>();
  head->append(dash).append("\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n");
  head->append(metadataJson).append("\n\r\n");
  head->append(dash).append("\r\nContent-Type: ").append(contentType).append("\r\n\r\n");
  auto tail = std::make_shared<std::string>("\r\n" + dash + "--\r\n");
  return MultipartBody{std::move(boundary), std::move(head), std::move(tail), content};
}

void MultipartBody::SetOn(platform::HttpRequest& r) const {
  // Captures the shared pointers and not this, so the readers may outlive the MultipartBody.
  auto reader = [head = head, tail = tail, content = content]() -> platform::BodyReader {
    return [head, tail, content, off = std::size_t{0}](char* buf, std::size_t len) mutable -> Result<std::size_t> {
      std::size_t wrote = 0;
      const std::string_view pieces[] = {*head, content, *tail};
      std::size_t start = 0;
      for (std::string_view p : pieces) {
        if (wrote == len) break;
        // With a 10-byte head and off at 12, the content starts at 10 and copying resumes at its
        // byte 2. One call can fill the buffer from several pieces.
        if (off < start + p.size()) {
          std::size_t from = off - start, n = std::min(len - wrote, p.size() - from);
          std::memcpy(buf + wrote, p.data() + from, n);
          wrote += n;
          off += n;
        }
        start += p.size();
      }
      // Once all pieces are used up this is 0, which marks the end.
      return wrote;
    };
  };
  r.body.clear();
  r.bodyLength = static_cast<long long>(Size());
  r.bodyReader = reader();
  r.replayBody = [reader]() -> Result<platform::BodyReader> { return reader(); };
  // Appends and does not replace, so a second call on the same request would add a second
  // Content-Type.
  r.headers.emplace_back("Content-Type", ContentType());
}

std::string MultipartBody::Bytes() const {
  std::string out;
  out.reserve(Size());
  out.append(*head).append(content).append(*tail);
  return out;
}

}  // namespace zz::googledrive
