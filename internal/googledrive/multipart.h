#pragma once
// multipart/related bodies of Drive uploads: a JSON metadata part, then the
// content part, built once in memory so every retry sends the same bytes.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zz::googledrive {

struct MultipartBody {
  std::string boundary;
  std::shared_ptr<const std::string> bytes;
  // "multipart/related; boundary=" + boundary.
  std::string ContentType() const { return "multipart/related; boundary=" + boundary; }
};

// The metadata part is typed "application/json; charset=UTF-8" and ends in
// one line feed; the content part carries contentType. The boundary is
// random and occurs in neither part.
Result<MultipartBody> buildMultipartRelated(std::string_view metadataJson, std::string_view contentType,
                                            std::string_view content);

}  // namespace zz::googledrive
