#pragma once
// The file name of a clip note, from the page title.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs.h"

namespace zz::ingest {

inline constexpr std::string_view kUntitledClip = "Untitled Clip";
inline constexpr std::size_t kTitleMaxChars = 120;
inline constexpr std::size_t kTitleMaxBytes = 200;

// The title cleaned for a file name: control characters and runs of
// < > : " / \ | ? * made one space, white space collapsed, dots and spaces
// trimmed at both ends, at most 120 characters and 200 bytes; "Untitled
// Clip" when nothing is left.
std::string sanitizeFilenameTitle(std::string_view title);

// The first free note name in the folder: the name and ".md", else with
// " (2)" up to " (9999)" before ".md". A name whose status cannot be read
// counts as taken.
Result<std::string> nextAvailableNoteName(const base::Dir& dir, std::string_view name);

}  // namespace zz::ingest
