#include "internal/googledrive/multipart.h"

#include "internal/randhex/randhex.h"

namespace zz::googledrive {

Result<MultipartBody> buildMultipartRelated(std::string_view metadataJson, std::string_view contentType,
                                            std::string_view content) {
  std::string boundary;
  // A random boundary practically never occurs in the parts; check anyway
  // and draw again, since a boundary inside the content would cut it short.
  for (int attempt = 0;; ++attempt) {
    auto r = randhex::Generate(30);
    if (!r) return r.error().Wrap("failed to build upload body");
    boundary = std::move(*r);
    if (content.find(boundary) == std::string_view::npos && metadataJson.find(boundary) == std::string_view::npos)
      break;
    if (attempt == 8) return Error("failed to build upload body: no boundary fits the content");
  }
  const std::string dash = "--" + boundary;
  auto body = std::make_shared<std::string>();
  body->reserve(content.size() + metadataJson.size() + contentType.size() + 3 * dash.size() + 128);
  body->append(dash).append("\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n");
  body->append(metadataJson).append("\n\r\n");
  body->append(dash).append("\r\nContent-Type: ").append(contentType).append("\r\n\r\n");
  body->append(content).append("\r\n");
  body->append(dash).append("--\r\n");
  return MultipartBody{std::move(boundary), std::move(body)};
}

}  // namespace zz::googledrive
