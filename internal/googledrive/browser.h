#pragma once
// The record of the in-app Drive browser's file preview. The browser's
// operations (stars, moves, renames, new empty files, folders expanded
// together, previews) are members of Service (browser.cpp).

#include <cstdint>
#include <string>

#include "base/json.h"

namespace zz::googledrive {

// Previews are refused above this size, by Drive's reported size and by the
// bytes received.
inline constexpr std::int64_t kMaxPreviewBytes = 50 << 20;

// One file's content for a preview. JSON "size" is a number (the bytes
// received), unlike a File's decimal string; "base64" is padded standard
// Base64.
struct FileData {
  std::string Name;
  std::string MimeType;
  std::int64_t Size = 0;
  std::string Base64;
};
void to_json(Json& j, const FileData& v);

}  // namespace zz::googledrive
