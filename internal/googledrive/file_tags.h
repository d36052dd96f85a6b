#pragma once
// Tags the user puts on any Drive file, kept in the file's own properties:
// one "zz_" key per tag, the tags as written, and a marker that lets one
// query find every tagged file. The operations are members of Service
// (file_tags.cpp).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "internal/googledrive/records.h"

namespace zz::googledrive {

// One entry of the tagged-file listing; Tags is null when the file's tag
// text is missing or blank.
struct TaggedFile {
  googledrive::File File;
  std::optional<std::vector<std::string>> Tags;
};
void to_json(Json& j, const TaggedFile& v);

// The property key of a tag: "zz_" and the tag trimmed, lower-cased, blanks
// as "-", commas removed, cut to 60 bytes. A character the cut splits leaves
// one U+FFFD per remaining byte, so the key is always valid UTF-8.
std::string normalizeTagKey(std::string_view tag);
// The tags of a joined text: split at commas, each trimmed, empty ones
// dropped; none for a blank text.
std::optional<std::vector<std::string>> SplitTags(std::string_view joined);

}  // namespace zz::googledrive
