#pragma once
// multipart/related bodies of Drive uploads: a JSON metadata part, then the
// content part. The content is not copied: every attempt streams the same
// prepared head, the caller's content and the same tail, so a retry sends
// the very bytes of the first attempt and a large upload is held once.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/http_client.h"

namespace zz::googledrive {

struct MultipartBody {
  std::string boundary;
  // Everything before the content and everything after it.
  std::shared_ptr<const std::string> head, tail;
  // The caller's content; must outlive every request the body is set on.
  std::string_view content;

  // "multipart/related; boundary=" + boundary.
  std::string ContentType() const { return "multipart/related; boundary=" + boundary; }
  std::size_t Size() const { return head->size() + content.size() + tail->size(); }
  // Sets the body on r as a replayable stream, with its Content-Type.
  void SetOn(platform::HttpRequest& r) const;
  // The whole body as one text (for tests).
  std::string Bytes() const;
};

// The metadata part is typed "application/json; charset=UTF-8" and ends in
// one line feed; the content part carries contentType. The boundary is
// random and occurs in neither part.
Result<MultipartBody> buildMultipartRelated(std::string_view metadataJson, std::string_view contentType,
                                            std::string_view content);

}  // namespace zz::googledrive
