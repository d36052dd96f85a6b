#pragma once
// Pictures the editors insert into Google Docs by link: stored in the
// application's uploads folder in My Drive and readable by anyone with the
// link until the Doc is saved. And the two properties that tie a diagram's
// picture to the file holding its source. The operations are members of
// Service (uploads.cpp).

#include <cstddef>
#include <string>

#include "base/json.h"
#include "internal/googledrive/records.h"

namespace zz::googledrive {

// Docs refuses to insert larger pictures, so none is uploaded.
inline constexpr std::size_t kMaxImageUploadBytes = 50 << 20;

struct UploadedImage {
  googledrive::File File;
  std::string URL;  // the public link Docs fetches the picture from
};
void to_json(Json& j, const UploadedImage& v);

struct WhiteboardMetadata {
  std::string SourceFileID;
  std::string Kind;  // free text: "excalidraw", "mermaid", "drawio", …
};
void to_json(Json& j, const WhiteboardMetadata& v);

}  // namespace zz::googledrive
